// What the tests whose peer is the Linux kernel run: shell commands that
// must succeed, and peer commands run to their end while the firmware
// answers (the stand-ins are pumped meanwhile).
#pragma once

#include <NetworkStandin/LinuxPeer.h>
#include <NetworkStandin/NetworkStandin.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ip4test {

class LinuxPeerCalls {
 protected:
  void Sh(const std::string &Command) {
    auto Result = linuxpeer::Run(Command);
    ASSERT_EQ(Result.ExitCode, 0) << Command << ": " << Result.Output;
  }

  // The command's exit code; what it wrote is kept in LastOutput.
  int Peer(const std::string &Command, std::chrono::milliseconds Deadline = std::chrono::seconds(30)) {
    linuxpeer::Background Process;
    EXPECT_TRUE(Process.Start(Command));
    netstandin::PumpUntil([&] { return !Process.Running(); }, Deadline);
    int Exit = Process.Stop();
    LastOutput = Process.Output();
    return Exit;
  }

  std::string LastOutput;
};

}  // namespace ip4test
