// Helpers of tests whose peer is the Linux kernel's own network stack:
// a network namespace of the test's own, commands with bounded waits,
// peer processes stopped by their own PIDs, a second namespace held by a
// child process, and a user-space stand-in for a Linux VLAN device.
//
// Everything the tests make lives in namespaces they create, so nothing
// of the host's network changes, and interface names carry the test
// program's PID, so that concurrent runs never meet.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace linuxpeer {

// Moves the calling process into a new network namespace with loopback up;
// every command and TAP made afterwards lives there. When the process
// ends, the namespace goes with it.
bool EnterOwnNamespace(std::string *Error);

// Prefix followed by digits unique to this test program (at most 15
// characters, the longest interface name).
std::string UniqueName(const std::string &Prefix);

struct Result {
  int ExitCode = -1;
  bool TimedOut = false;
  std::string Output;  // stdout and stderr together
};

// Runs "/bin/sh -c Command" to its end or to the deadline (then its whole
// process group is killed).
Result Run(const std::string &Command, std::chrono::milliseconds Deadline = std::chrono::seconds(10));

// A peer process that runs while the test goes on (tcpdump, ping).
class Background {
 public:
  Background() = default;
  Background(const Background &) = delete;
  Background &operator=(const Background &) = delete;
  ~Background();

  bool Start(const std::string &Command);
  // Everything it wrote so far (reads what has arrived, never blocks).
  const std::string &Output();
  bool Running();
  // Sends Signal to its process group and waits up to Deadline for the
  // end, then kills it; the exit code (128 + signal when signalled).
  int Stop(int Signal = SIGINT, std::chrono::milliseconds Deadline = std::chrono::seconds(5));
  int OutputFd() const { return mOutput; }
  pid_t Pid() const { return mPid; }

 private:
  pid_t mPid = -1;
  int mOutput = -1;
  int mExit = -1;
  std::string mText;
};

// A second network namespace, held open by a child process.
class Namespace {
 public:
  Namespace() = default;
  Namespace(const Namespace &) = delete;
  Namespace &operator=(const Namespace &) = delete;
  ~Namespace();

  bool Create(std::string *Error);
  // Command prefix that runs a command inside it.
  std::string Enter() const;
  pid_t Pid() const { return mPid; }

 private:
  pid_t mPid = -1;
  int mRelease = -1;
};

// Stands in for the Linux VLAN device Trunk.VlanId where the kernel has no
// 802.1Q support: frames tagged VlanId that cross Trunk (a TAP whose other
// end the network stand-in holds) go untagged to a second TAP, Access,
// where the kernel's IP stack is configured; the kernel's frames on Access
// come back tagged on Trunk. Serve it from the pump.
class VlanRelay {
 public:
  VlanRelay() = default;
  VlanRelay(const VlanRelay &) = delete;
  VlanRelay &operator=(const VlanRelay &) = delete;
  ~VlanRelay();

  bool Start(const std::string &Trunk, uint16_t VlanId, const std::string &Access, std::string *Error);
  void Serve();
  int TrunkFd() const { return mTrunk; }
  int AccessFd() const { return mAccess; }
  uint64_t Relayed() const { return mRelayed; }

 private:
  int mTrunk = -1;
  int mAccess = -1;
  uint16_t mVlanId = 0;
  uint64_t mRelayed = 0;
};

}  // namespace linuxpeer
