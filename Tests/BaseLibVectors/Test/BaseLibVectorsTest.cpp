// The vectors' debug output on the simulated machine must be exactly the
// expected text, which the QEMU boot of the same code is checked against too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <Sim/Machine.h>

#include "../BaseLibVectors.h"

namespace {

std::string ReadFile(const char* Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

TEST(BaseLibVectors, DebugOutputMatchesExpectedText) {
  RunBaseLibVectors();
  const std::string Actual = sim::Machine::Current().DebugLog();
  // QUIL_UPDATE_VECTORS=1 rewrites the expected text (review the diff!).
  if (std::getenv("QUIL_UPDATE_VECTORS") != nullptr) {
    std::ofstream(QUIL_EXPECTED_VECTORS, std::ios::binary) << Actual;
  }
  EXPECT_EQ(Actual, ReadFile(QUIL_EXPECTED_VECTORS));
}

}  // namespace
