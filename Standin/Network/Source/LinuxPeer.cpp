// Helpers of the tests against the Linux kernel (see LinuxPeer.h).
#include <NetworkStandin/LinuxPeer.h>

#include "Internal.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace linuxpeer {
namespace {

using Clock = std::chrono::steady_clock;

// Starts "/bin/sh -c Command" in a process group of its own with stdout
// and stderr on a non-blocking pipe.
pid_t Spawn(const std::string &Command, int *Output) {
  int Pipe[2];
  // Close-on-exec shuts the original pipe ends when the shell starts. The copies dup2 puts on 1
  // and 2 don't carry the flag, so they survive.
  if (pipe2(Pipe, O_CLOEXEC) != 0) {
    return -1;
  }
  pid_t Pid = fork();
  if (Pid == 0) {
    setpgid(0, 0);
    // A peer outlives no test program, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(Pipe[1], 1);
    dup2(Pipe[1], 2);
    int Null = open("/dev/null", O_RDONLY);
    dup2(Null, 0);
    execl("/bin/sh", "sh", "-c", Command.c_str(), (char *)nullptr);
    _exit(127);
  }
  close(Pipe[1]);
  if (Pid < 0) {
    close(Pipe[0]);
    return -1;
  }
  // Parent and child both set the group, so whichever runs first, a later kill(-Pid) finds it.
  setpgid(Pid, Pid);
  fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
  *Output = Pipe[0];
  return Pid;
}

// Reads until the pipe is empty or at its end. Fd must be non-blocking, or the last read would
// wait for more output.
void Drain(int Fd, std::string *Text) {
  char Buffer[4096];
  for (;;) {
    ssize_t Got = read(Fd, Buffer, sizeof Buffer);
    if (Got <= 0) {
      return;
    }
    Text->append(Buffer, (size_t)Got);
  }
}

// Follows the shell's convention for death by signal: SIGKILL, 9, gives 137.
int ExitCodeOf(int Status) {
  if (WIFEXITED(Status)) {
    return WEXITSTATUS(Status);
  }
  return WIFSIGNALED(Status) ? 128 + WTERMSIG(Status) : -1;
}

}  // namespace

// A new network namespace starts with its loopback down, so lo is brought up here. Run's child
// inherits the caller's namespace, so the command acts on the new one.
bool EnterOwnNamespace(std::string *Error) {
  if (unshare(CLONE_NEWNET) != 0) {
    *Error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  Result Up = Run("ip link set lo up");
  if (Up.ExitCode != 0) {
    *Error = "ip link set lo up: " + Up.Output;
    return false;
  }
  return true;
}

// Linux interface names hold at most 15 characters, so the prefix gives way to the digits. Process
// 1234567 yields 34567 and leaves 10 characters for the prefix.
std::string UniqueName(const std::string &Prefix) {
  std::string Digits = std::to_string(getpid() % 100000);
  return Prefix.substr(0, 15 - Digits.size()) + Digits;
}

Result Run(const std::string &Command, std::chrono::milliseconds Deadline) {
  Result Out;
  int Output = -1;
  pid_t Pid = Spawn(Command, &Output);
  if (Pid < 0) {
    Out.Output = "cannot start: " + Command;
    return Out;
  }
  auto End = Clock::now() + Deadline;
  int Status = 0;
  for (;;) {
    // Draining on each round keeps a talkative command from blocking on a full pipe and running
    // into the deadline.
    Drain(Output, &Out.Output);
    pid_t Done = waitpid(Pid, &Status, WNOHANG);
    if (Done == Pid) {
      break;
    }
    if (Clock::now() >= End) {
      // The negative ID kills the whole group, including what the shell started.
      kill(-Pid, SIGKILL);
      waitpid(Pid, &Status, 0);
      Out.TimedOut = true;
      break;
    }
    struct pollfd Wait = {Output, POLLIN, 0};
    poll(&Wait, 1, 5);
  }
  // The command may have written more between the last drain and its exit.
  Drain(Output, &Out.Output);
  close(Output);
  Out.ExitCode = Out.TimedOut ? -1 : ExitCodeOf(Status);
  return Out;
}

Background::~Background() {
  if (mPid > 0) {
    Stop(SIGKILL, std::chrono::seconds(2));
  }
}

// Overwrites mPid and mOutput, so an earlier process must be stopped first.
bool Background::Start(const std::string &Command) {
  mText.clear();
  mExit = -1;
  mPid = Spawn(Command, &mOutput);
  return mPid > 0;
}

const std::string &Background::Output() {
  if (mOutput >= 0) {
    Drain(mOutput, &mText);
  }
  return mText;
}

// Also reaps: once the process has ended, its exit code is kept in mExit and mPid becomes -1, so
// no later call signals or waits for an ID the system may have reused.
bool Background::Running() {
  if (mPid <= 0) {
    return false;
  }
  int Status = 0;
  if (waitpid(mPid, &Status, WNOHANG) == mPid) {
    mExit = ExitCodeOf(Status);
    mPid = -1;
    Output();
    return false;
  }
  return true;
}

// Signals the group, gives the process until Deadline to end, then kills it. For a process that
// Running already reaped, this just collects the output, closes the pipe and returns the saved
// code.
int Background::Stop(int Signal, std::chrono::milliseconds Deadline) {
  if (mPid > 0) {
    kill(-mPid, Signal);
    auto End = Clock::now() + Deadline;
    while (Running() && Clock::now() < End) {
      // Keeps the pipe from filling, which could block a process that prints while shutting down.
      Output();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (mPid > 0) {
      kill(-mPid, SIGKILL);
      int Status = 0;
      waitpid(mPid, &Status, 0);
      mExit = ExitCodeOf(Status);
      mPid = -1;
    }
  }
  Output();
  if (mOutput >= 0) {
    close(mOutput);
    mOutput = -1;
  }
  return mExit;
}

Namespace::~Namespace() {
  if (mPid > 0) {
    close(mRelease);
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
  }
}

// A forked child makes the namespace and stays alive to hold it. One byte on the Ready pipe
// reports the outcome, and closing the Release pipe lets the child go.
bool Namespace::Create(std::string *Error) {
  int Ready[2], Release[2];
  if (pipe2(Ready, O_CLOEXEC) != 0 || pipe2(Release, O_CLOEXEC) != 0) {
    *Error = "pipe";
    return false;
  }
  pid_t Pid = fork();
  if (Pid == 0) {
    // Only the parent's end of the release pipe may keep it open, and the
    // holder goes with the parent however the parent ends.
    close(Release[1]);
    close(Ready[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char Byte = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    if (write(Ready[1], &Byte, 1) != 1) {
      _exit(1);
    }
    // Holds the namespace until the parent lets go (or dies).
    char Ignored;
    while (read(Release[0], &Ignored, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  // With the parent's copy closed, a child that dies before reporting makes the read below return
  // 0 instead of hanging.
  close(Ready[1]);
  close(Release[0]);
  char Byte = 0;
  bool Made = Pid > 0 && read(Ready[0], &Byte, 1) == 1 && Byte == 1;
  close(Ready[0]);
  if (!Made) {
    *Error = "cannot make a second network namespace";
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    close(Release[1]);
    return false;
  }
  // Set before Run because Enter builds its path from mPid. If the loopback step fails, the
  // destructor still ends the child.
  mPid = Pid;
  mRelease = Release[1];
  Result Up = Run(Enter() + "ip link set lo up");
  if (Up.ExitCode != 0) {
    *Error = "loopback in the second namespace: " + Up.Output;
    return false;
  }
  return true;
}

// A command prefix, hence the trailing space. It works only while the holding process lives, as
// the path goes through its /proc entry.
std::string Namespace::Enter() const { return "nsenter --net=/proc/" + std::to_string(mPid) + "/ns/net "; }

VlanRelay::~VlanRelay() {
  if (mTrunk >= 0) {
    close(mTrunk);
  }
  if (mAccess >= 0) {
    close(mAccess);
  }
}

// On failure, descriptors already opened stay in the members for the destructor to close.
bool VlanRelay::Start(const std::string &Trunk, uint16_t VlanId, const std::string &Access, std::string *Error) {
  mVlanId = VlanId;
  unsigned Index = if_nametoindex(Trunk.c_str());
  if (Index == 0) {
    *Error = "no interface " + Trunk;
    return false;
  }
  mTrunk = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (mTrunk < 0) {
    *Error = std::string("packet socket: ") + std::strerror(errno);
    return false;
  }
  struct sockaddr_ll Address;
  std::memset(&Address, 0, sizeof Address);
  Address.sll_family = AF_PACKET;
  Address.sll_protocol = htons(ETH_P_ALL);
  Address.sll_ifindex = (int)Index;
  int On = 1;
  if (bind(mTrunk, (struct sockaddr *)&Address, sizeof Address) != 0 ||
      setsockopt(mTrunk, SOL_PACKET, PACKET_AUXDATA, &On, sizeof On) != 0) {
    *Error = std::string("packet socket on ") + Trunk + ": " + std::strerror(errno);
    return false;
  }
  mAccess = netstandin::OpenTapDevice(Access, Error);
  return mAccess >= 0;
}

// Moves what is waiting in both directions and returns without blocking, so it must be called
// repeatedly to keep traffic flowing.
void VlanRelay::Serve() {
  uint8_t Buffer[65536];
  // Tagged frames crossing the trunk, to the access side untagged. The
  // kernel may have moved the tag into the packet's auxiliary data.
  for (;;) {
    struct sockaddr_ll From;
    char Control[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
    struct iovec Io = {Buffer, sizeof Buffer};
    struct msghdr Message;
    // recvmsg overwrites the name and control lengths, so the header is built afresh for each
    // frame.
    std::memset(&Message, 0, sizeof Message);
    Message.msg_name = &From;
    Message.msg_namelen = sizeof From;
    Message.msg_iov = &Io;
    Message.msg_iovlen = 1;
    Message.msg_control = Control;
    Message.msg_controllen = sizeof Control;
    ssize_t Got = recvmsg(mTrunk, &Message, 0);
    if (Got <= 0) {
      break;
    }
    // Skips frames this host sends out on the trunk, and those too short for an Ethernet header.
    if (From.sll_pkttype == PACKET_OUTGOING || Got < 14) {
      continue;
    }
    int VlanId = -1;
    for (struct cmsghdr *Item = CMSG_FIRSTHDR(&Message); Item != nullptr; Item = CMSG_NXTHDR(&Message, Item)) {
      if (Item->cmsg_level == SOL_PACKET && Item->cmsg_type == PACKET_AUXDATA) {
        struct tpacket_auxdata Aux;
        std::memcpy(&Aux, CMSG_DATA(Item), sizeof Aux);
        if ((Aux.tp_status & TP_STATUS_VLAN_VALID) != 0) {
          // The low 12 bits are the VLAN ID; the priority bits above are dropped. 0x6064 gives
          // 0x064, VLAN 100.
          VlanId = Aux.tp_vlan_tci & 0x0FFF;
        }
      }
    }
    std::vector<uint8_t> Frame(Buffer, Buffer + Got);
    // Here the tag is still in the frame: two addresses (12 bytes), the tag (4) and the inner
    // EtherType (2) need 18 bytes. Erasing bytes 12 to 15 moves the inner EtherType back behind
    // the addresses.
    if (VlanId < 0 && Frame.size() >= 18 && Frame[12] == 0x81 && Frame[13] == 0x00) {
      VlanId = (Frame[14] << 8 | Frame[15]) & 0x0FFF;
      Frame.erase(Frame.begin() + 12, Frame.begin() + 16);
    }
    // An untagged frame still has -1 here, so it isn't relayed.
    if (VlanId == mVlanId) {
      if (write(mAccess, Frame.data(), Frame.size()) > 0) {
        mRelayed++;
      }
    }
  }
  // The kernel's frames on the access side go out tagged on the trunk.
  for (;;) {
    ssize_t Got = read(mAccess, Buffer, sizeof Buffer);
    if (Got < 14) {
      break;
    }
    std::vector<uint8_t> Frame(Buffer, Buffer + Got);
    // The tag goes between the addresses and the EtherType, high byte first: VLAN 300 (0x012C)
    // becomes 81 00 01 2C. The ID must stay within 12 bits, or it would spill into the priority
    // bits.
    Frame.insert(Frame.begin() + 12, {0x81, 0x00, (uint8_t)(mVlanId >> 8), (uint8_t)mVlanId});
    if (send(mTrunk, Frame.data(), Frame.size(), 0) > 0) {
      mRelayed++;
    }
  }
}

}  // namespace linuxpeer
