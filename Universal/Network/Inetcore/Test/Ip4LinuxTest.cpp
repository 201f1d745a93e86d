// Inetcore against the Linux kernel's IP stack over a TAP device, in a
// network namespace of the test's own.
#include "InetcoreFixture.h"

#include <NetworkStandin/LinuxPeer.h>

namespace {

using namespace ip4test;
using ip4wire::Ip;

std::string gTap;

class LinuxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(linuxpeer::EnterOwnNamespace(&Error)) << Error;
    gTap = linuxpeer::UniqueName("q16t");
  }
};

const auto *const gEnvironment = ::testing::AddGlobalTestEnvironment(new LinuxEnvironment);

class Ip4LinuxTest : public InetcoreFixture {
 protected:
  netstandin::NicOptions Nic() override {
    netstandin::NicOptions Options;
    Options.TapName = gTap;
    return Options;
  }

  void SetUp() override {
    InetcoreFixture::SetUp();
    Sh("ip addr add 192.0.2.1/24 dev " + gTap + " && ip link set " + gTap + " up");
  }

  void Sh(const std::string &Command) {
    auto Result = linuxpeer::Run(Command);
    ASSERT_EQ(Result.ExitCode, 0) << Command << ": " << Result.Output;
  }

  // Runs a peer command while the firmware answers; its exit code.
  int Peer(const std::string &Command, std::chrono::milliseconds Deadline = std::chrono::seconds(20)) {
    linuxpeer::Background Process;
    EXPECT_TRUE(Process.Start(Command));
    netstandin::PumpUntil([&] { return !Process.Running(); }, Deadline);
    int Exit = Process.Stop();
    LastOutput = Process.Output();
    return Exit;
  }

  std::string LastOutput;
};

TEST_F(Ip4LinuxTest, LinuxPingsTheFirmware) {
  SetStatic(Ip("192.0.2.2"), Ip("255.255.255.0"));
  EXPECT_EQ(Peer("ping -c 3 -i 0.2 -W 2 192.0.2.2"), 0) << LastOutput;
}

}  // namespace
