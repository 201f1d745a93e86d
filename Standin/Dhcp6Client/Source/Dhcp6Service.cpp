// The DHCPv6 service binding of the stand-in, the interface lookup, the
// packet records and the clock helpers.
#include "Internal.h"

#include <NetworkStandin/ChildBinding.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dhcp6client {
namespace {

// Each Service ties one network interface to an installed DHCPv6 service binding, while settings,
// counters and the idle clock are shared by all of them. Install looks the interface up, builds a
// Service whose ChildBinding makes and ends the children, and publishes its protocol on a handle;
// Uninstall finds the Service again by that handle. The record helpers pack and unpack messages,
// and IdleStep is the wait in which real packets and virtual timers both get their turn.
struct Service {
  // The child factory captures this, so a Service must keep its address; gServices holds it by
  // unique_ptr.
  explicit Service(const Interface &Found)
      : On(Found),
        Clients({&gEfiDhcp6ProtocolGuid, [this] { return NewDhcp6Child(On); },
                 [](Dhcp6Child &C) -> VOID * { return Dhcp6Of(C); }, EndDhcp6Child}) {}

  EFI_HANDLE Controller = nullptr;
  Interface On;
  netstandin::ChildBinding<Dhcp6Child> Clients;
};

std::list<std::unique_ptr<Service>> gServices;
Settings gSettings;
Counters gStats;
EFI_EVENT gClock = nullptr;

// A successful lookup is not enough: the handle must carry this entry's own protocol, not that of
// another binding.
bool StillInstalled(Service &Entry) {
  VOID *Found = nullptr;
  return !EFI_ERROR(Bs()->HandleProtocol(Entry.Controller, &gEfiDhcp6ServiceBindingProtocolGuid, &Found)) &&
         Found == Entry.Clients.Protocol();
}

// Looks the interface up; false when it does not exist.
bool FindInterface(const std::string &Name, Interface *Found) {
  int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Fd < 0 || Name.empty() || Name.size() >= IFNAMSIZ) {
    if (Fd >= 0) {
      close(Fd);
    }
    return false;
  }
  ifreq Request{};
  // Request is zeroed and the name is shorter than IFNAMSIZ, so the copied name stays
  // null-terminated.
  std::memcpy(Request.ifr_name, Name.c_str(), Name.size());
  bool Ok = ioctl(Fd, SIOCGIFINDEX, &Request) == 0;
  // ifreq keeps its results in a union, so the index must be saved before the next ioctl
  // overwrites it with the hardware address.
  Found->Index = Request.ifr_ifindex;
  Ok = Ok && ioctl(Fd, SIOCGIFHWADDR, &Request) == 0;
  std::memcpy(Found->Mac, Request.ifr_hwaddr.sa_data, 6);
  Found->Name = Name;
  close(Fd);
  return Ok;
}

}  // namespace

Bytes MakeRecord(const Bytes &Message) {
  // A 100-byte message gives a 108-byte record with Size 108 and Length 100.
  Bytes Record(8 + Message.size());
  uint32_t Size = (uint32_t)Record.size(), Length = (uint32_t)Message.size();
  std::memcpy(Record.data(), &Size, 4);
  std::memcpy(Record.data() + 4, &Length, 4);
  if (!Message.empty()) {
    std::memcpy(Record.data() + 8, Message.data(), Message.size());
  }
  return Record;
}

Bytes MessageOfRecord(const void *Record) {
  uint32_t Length;
  // Length is taken as it stands, so Record must point to at least 8 + Length readable bytes.
  std::memcpy(&Length, static_cast<const uint8_t *>(Record) + 4, 4);
  const uint8_t *Start = static_cast<const uint8_t *>(Record) + 8;
  return Bytes(Start, Start + Length);
}

void IdleStep(int Fd) {
  if (Fd >= 0) {
    pollfd Wait{Fd, POLLIN, 0};
    // Seconds stay 0 and the nanoseconds must remain below one second, so PollWaitUs has to be
    // under 1000000; 500 becomes 500000 ns.
    timespec Limit{0, (long)gSettings.PollWaitUs * 1000};
    ppoll(&Wait, 1, &Limit, nullptr);
  }
  // A timer that is never due: checking it lets virtual time pass.
  if (gClock == nullptr) {
    Bs()->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &gClock);
  }
  Bs()->CheckEvent(gClock);
}

uint64_t Now100ns() { return hostfw::NowNs() / 100; }

EFI_HANDLE Install(EFI_HANDLE Controller, const std::string &Name) {
  // Also true for an empty list, so settings changed while no binding is installed return to their
  // defaults here.
  if (std::none_of(gServices.begin(), gServices.end(), [](const auto &Entry) { return StillInstalled(*Entry); })) {
    // A firmware of its own: what the earlier one held went with it.
    for (auto &Entry : gServices) {
      Entry->Clients.Abandon();
    }
    gServices.clear();
    gStats = Counters();
    gSettings = Settings();
    gClock = nullptr;
  }
  Interface On;
  if (!FindInterface(Name, &On)) {
    return nullptr;
  }
  auto Entry = std::make_unique<Service>(On);
  // A null Controller makes InstallProtocolInterface create a new handle, which is why Handle, not
  // Controller, is stored and returned.
  EFI_HANDLE Handle = Controller;
  if (EFI_ERROR(Bs()->InstallProtocolInterface(&Handle, &gEfiDhcp6ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                               Entry->Clients.Protocol()))) {
    return nullptr;
  }
  Entry->Controller = Handle;
  gServices.push_back(std::move(Entry));
  return Handle;
}

void Uninstall(EFI_HANDLE Controller) {
  auto At = std::find_if(gServices.begin(), gServices.end(),
                         [Controller](const auto &Entry) { return Entry->Controller == Controller; });
  if (At == gServices.end()) {
    return;
  }
  (*At)->Clients.RemoveAll();
  // The call needs the protocol pointer from Clients, so the entry is erased only afterwards.
  Bs()->UninstallProtocolInterface(Controller, &gEfiDhcp6ServiceBindingProtocolGuid, (*At)->Clients.Protocol());
  gServices.erase(At);
}

Settings &Configure() { return gSettings; }
// Returns a copy, a snapshot that later counting leaves alone; MutableStats gives the live
// counters.
Counters Stats() { return gStats; }
Counters &MutableStats() { return gStats; }

size_t LiveChildren() {
  size_t Count = 0;
  for (const auto &Entry : gServices) {
    Count += Entry->Clients.Count();
  }
  return Count;
}

}  // namespace dhcp6client
