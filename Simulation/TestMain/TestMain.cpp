// The main of every host test: a fresh simulated machine before each test.
#include <Sim/Machine.h>
#include <gtest/gtest.h>

namespace {

class FreshMachinePerTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { sim::Machine::Current().Reset(); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests re-run the program instead of forking a process that holds
  // the simulator's state mid-test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::UnitTest::GetInstance()->listeners().Append(new FreshMachinePerTest);
  return RUN_ALL_TESTS();
}
