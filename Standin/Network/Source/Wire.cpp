// The wires under the simple network: a Linux TAP device (IFF_TAP |
// IFF_NO_PI, non-blocking) in the process's network namespace, or two
// queues in memory that a test drives.
#include "Internal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace netstandin {
namespace {

// Carries whole Ethernet frames behind the Wire interface, over either a TAP descriptor or a pair
// of memory queues. OpenTapDevice opens and attaches the descriptor, and OpenTap hands it to a
// TapWire, which owns it and closes it on destruction. Read returns false when it has no frame to
// give, while Write reports no outcome to its caller.
constexpr size_t kLargestFrame = 65536;

class TapWire : public Wire {
 public:
  explicit TapWire(int Fd) : mFd(Fd) {}
  ~TapWire() override { close(mFd); }

  bool Read(Frame *Out) override {
    // A TAP read delivers one frame per call and cuts what does not fit, so the buffer starts at
    // the limit and shrinks to the bytes read.
    Out->resize(kLargestFrame);
    ssize_t Got = read(mFd, Out->data(), Out->size());
    // With O_NONBLOCK an empty queue reads as -1, handled here like an error.
    if (Got <= 0) {
      Out->clear();
      return false;
    }
    Out->resize((size_t)Got);
    return true;
  }

  void Write(const uint8_t *Bytes, size_t Length) override {
    // A full TAP queue drops the frame, as a busy wire would.
    ssize_t Put = write(mFd, Bytes, Length);
    (void)Put;
  }

  int Fd() const override { return mFd; }

  void SetCarrier(bool Present) override {
    int On = Present ? 1 : 0;
    ioctl(mFd, TUNSETCARRIER, &On);
  }

 private:
  int mFd;
};

class MemoryWire : public Wire {
 public:
  bool Read(Frame *Out) override {
    // Out keeps its old content here, whereas TapWire clears it.
    if (Incoming.empty()) {
      return false;
    }
    *Out = std::move(Incoming.front());
    Incoming.pop_front();
    return true;
  }
  void Write(const uint8_t *Bytes, size_t Length) override { Sent.emplace_back(Bytes, Bytes + Length); }
  int Fd() const override { return -1; }
  std::deque<Frame> *SentQueue() override { return &Sent; }
  std::deque<Frame> *IncomingQueue() override { return &Incoming; }

  std::deque<Frame> Incoming;
  std::deque<Frame> Sent;
};

}  // namespace

int OpenTapDevice(const std::string &Name, std::string *Error) {
  int Fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    *Error = std::string("/dev/net/tun: ") + std::strerror(errno);
    return -1;
  }
  struct ifreq Request;
  std::memset(&Request, 0, sizeof Request);
  Request.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::strncpy(Request.ifr_name, Name.c_str(), IFNAMSIZ - 1);
  if (ioctl(Fd, TUNSETIFF, &Request) < 0) {
    *Error = "TUNSETIFF " + Name + ": " + std::strerror(errno);
    // The message is built before this call because close may change errno.
    close(Fd);
    return -1;
  }
  return Fd;
}

std::unique_ptr<Wire> OpenTap(const std::string &Name, std::string *Error) {
  int Fd = OpenTapDevice(Name, Error);
  return Fd < 0 ? nullptr : std::make_unique<TapWire>(Fd);
}

std::unique_ptr<Wire> OpenMemoryWire() { return std::make_unique<MemoryWire>(); }

}  // namespace netstandin
