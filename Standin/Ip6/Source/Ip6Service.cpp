// The IPv6 service binding and children, and the IPv6 configuration
// protocol, over the kernel's stack on one interface.
#include "Internal.h"

#include <NetworkStandin/ChildBinding.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <net/route.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ip6standin {

// Presents the kernel's IPv6 stack on one network interface as UEFI protocols: a configuration
// protocol and service bindings for IPv6 and DNSv6 children. Install creates a Service in
// gServices and puts its protocols on a handle; Uninstall takes them off and destroys it.
// ConfigSetData keeps what is written in the Service, passes addresses and gateways on to the
// kernel by ioctl, and signals the events registered for that type. IPv6 children move no packets;
// they report addresses and routes read from /proc at each call. Duplicate address detection takes
// time, so a periodic timer watches manual addresses and signals when it is over.
struct Ip6Child {
  // Must stay the first member: ChildOf casts the protocol pointer a driver passes straight to
  // Ip6Child.
  EFI_IP6_PROTOCOL Protocol{};
  uint64_t Magic = 0;
  Service *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_IP6_CONFIG_DATA Config{};
};

// A DNSv6 child as its binding holds it: the resolver goes with it.
struct Dns6Slot {
  explicit Dns6Slot(Service *Owner) : Resolver(NewDns6Child(Owner)) {}
  ~Dns6Slot() { DeleteDns6Child(Resolver); }
  // A copied slot would delete the same resolver twice.
  Dns6Slot(const Dns6Slot &) = delete;
  Dns6Slot &operator=(const Dns6Slot &) = delete;
  Dns6Child *Resolver;
};

// One interface's state. Its address must not change while it lives: the child factories capture
// it, the timer has it as context, and the firmware holds pointers to Config and both bindings.
// That is why gServices owns it through a unique_ptr.
struct Service {
  Service();
  EFI_IP6_CONFIG_PROTOCOL Config{};
  EFI_HANDLE Controller = nullptr;
  std::string Name;
  int Index = 0;
  uint8_t Mac[6] = {};
  netstandin::ChildBinding<Ip6Child> IpChildren;
  netstandin::ChildBinding<Dns6Slot> DnsChildren;

  // A new service starts automatic, so a caller has to set the manual policy before ConfigSetData
  // accepts addresses.
  EFI_IP6_CONFIG_POLICY Policy = Ip6ConfigPolicyAutomatic;
  // Addresses the kernel accepted. DetectionRunning takes out those that fail detection, so
  // reading this list back shows which ones survived.
  std::vector<EFI_IP6_CONFIG_MANUAL_ADDRESS> Manual;
  std::vector<EFI_IPv6_ADDRESS> Gateways;
  std::vector<EFI_IPv6_ADDRESS> DnsServers;
  // Indexed by data type, so a type must be checked against Ip6ConfigDataTypeMaximum before it is
  // used here. The events belong to whoever registered them and are not closed with the service.
  std::vector<EFI_EVENT> Notify[Ip6ConfigDataTypeMaximum];
  // Created at the first wait for detection, then cancelled and re-armed as needed; Uninstall
  // closes it.
  EFI_EVENT DadTimer = nullptr;
};

namespace {

// The kernel's request to add an IPv6 address (linux/ipv6.h).
struct In6Ifreq {
  // The ioctl reads this struct as raw memory, so the order and widths of the fields are fixed by
  // the kernel.
  in6_addr Address;
  uint32_t PrefixLength;
  int Index;
};

constexpr uint64_t kChildMagic = 0x444C494836505149ULL;  // "IQP6HILD"
// Bits of the flags column in /proc/net/if_inet6: detection still running, and detection that
// found a duplicate.
constexpr unsigned kTentative = 0x40, kDadFailed = 0x08;

std::list<std::unique_ptr<Service>> gServices;
Settings gSettings;
Counters gStats;

// Compares addresses and never reads through This, so a null or unknown pointer simply yields
// nullptr.
Service *ServiceOfConfig(EFI_IP6_CONFIG_PROTOCOL *This) {
  for (auto &Entry : gServices) {
    if (&Entry->Config == This) {
      return Entry.get();
    }
  }
  return nullptr;
}

Ip6Child *ChildOf(EFI_IP6_PROTOCOL *This) {
  auto *Child = reinterpret_cast<Ip6Child *>(This);
  return This != nullptr && Child->Magic == kChildMagic ? Child : nullptr;
}

// Turns exactly two hex digits per byte into bytes, so 16 bytes need 32 characters and "fe80" at
// the start gives 0xFE, 0x80. Any other length is refused before Into is touched. The characters
// must be hex digits, as std::stoul throws where it can convert nothing.
bool ParseHex(const std::string &Text, uint8_t *Into, size_t Bytes) {
  if (Text.size() != Bytes * 2) {
    return false;
  }
  for (size_t Index = 0; Index < Bytes; Index++) {
    Into[Index] = (uint8_t)std::stoul(Text.substr(Index * 2, 2), nullptr, 16);
  }
  return true;
}

struct KernelAddress {
  EFI_IPv6_ADDRESS Address;
  uint8_t PrefixLength;
  unsigned Flags;
};

// The interface's addresses as the kernel holds them.
std::vector<KernelAddress> KernelAddresses(const Service &On) {
  std::vector<KernelAddress> Found;
  // If the file cannot be opened, the loop never runs and the list comes back empty.
  std::ifstream File("/proc/net/if_inet6");
  std::string Line;
  while (std::getline(File, Line)) {
    std::istringstream Fields(Line);
    std::string Hex, Index, Prefix, Scope, Flags, Name;
    Fields >> Hex >> Index >> Prefix >> Scope >> Flags >> Name;
    KernelAddress Entry{};
    if (Name == On.Name && ParseHex(Hex, Entry.Address.Addr, 16)) {
      // The kernel prints this column in hex: "40" is a prefix of 64 bits.
      Entry.PrefixLength = (uint8_t)std::stoul(Prefix, nullptr, 16);
      Entry.Flags = (unsigned)std::stoul(Flags, nullptr, 16);
      Found.push_back(Entry);
    }
  }
  return Found;
}

// Reads the routes of this interface from the kernel's table. A default route appears with
// destination :: and length 0 and passes the filter below.
std::vector<EFI_IP6_ROUTE_TABLE> KernelRoutes(const Service &On) {
  std::vector<EFI_IP6_ROUTE_TABLE> Found;
  std::ifstream File("/proc/net/ipv6_route");
  std::string Line;
  while (std::getline(File, Line)) {
    std::istringstream Fields(Line);
    std::string Destination, DestinationLength, Source, SourceLength, NextHop, Metric, Ref, Use, Flags, Name;
    Fields >> Destination >> DestinationLength >> Source >> SourceLength >> NextHop >> Metric >> Ref >> Use >> Flags >>
        Name;
    EFI_IP6_ROUTE_TABLE Entry{};
    if (Name == On.Name && ParseHex(Destination, Entry.Destination.Addr, 16) &&
        ParseHex(NextHop, Entry.Gateway.Addr, 16)) {
      // Hex again: "80" is 128, a route to a single address, which the next check leaves out.
      Entry.PrefixLength = (uint8_t)std::stoul(DestinationLength, nullptr, 16);
      // Multicast and local-address routes are no routes to a server.
      if (Entry.Destination.Addr[0] != 0xFF && Entry.PrefixLength != 128) {
        Found.push_back(Entry);
      }
    }
  }
  return Found;
}

// Copies a list into pool memory that the caller of the protocol has to free. Returns nullptr for
// an empty list and for a failed allocation alike, so callers must report a count of 0 whenever
// the pointer is null. The bytes are copied raw, which suits plain structs only.
template <typename T>
T *PoolCopy(const std::vector<T> &Items) {
  if (Items.empty()) {
    return nullptr;
  }
  VOID *Copy = nullptr;
  if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Items.size() * sizeof(T), &Copy))) {
    return nullptr;
  }
  std::memcpy(Copy, Items.data(), Items.size() * sizeof(T));
  return static_cast<T *>(Copy);
}

EFI_STATUS EFIAPI IpGetModeData(EFI_IP6_PROTOCOL *This, EFI_IP6_MODE_DATA *Mode, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                EFI_SIMPLE_NETWORK_MODE *) {
  Ip6Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a Mode there is nothing to fill in; the call then only confirms that the child is
  // valid.
  if (Mode == nullptr) {
    return EFI_SUCCESS;
  }
  std::memset(Mode, 0, sizeof *Mode);
  Mode->IsStarted = Child->Configured;
  Mode->IsConfigured = Child->Configured;
  // An Ethernet payload of 1500 bytes less the 40-byte IPv6 header leaves 1460.
  Mode->MaxPacketSize = 1500 - 40;
  Mode->ConfigData = Child->Config;
  std::vector<EFI_IP6_ADDRESS_INFO> Addresses;
  for (const KernelAddress &Entry : KernelAddresses(*Child->Owner)) {
    // An address still in detection, or found to be a duplicate, cannot be used as a source yet,
    // so it is not reported.
    if ((Entry.Flags & (kTentative | kDadFailed)) == 0) {
      Addresses.push_back({Entry.Address, Entry.PrefixLength});
    }
  }
  std::vector<EFI_IP6_ROUTE_TABLE> Routes = KernelRoutes(*Child->Owner);
  Mode->AddressList = PoolCopy(Addresses);
  // The count follows the pointer, so a failed allocation never leaves a count above 0 beside a
  // null list.
  Mode->AddressCount = Mode->AddressList == nullptr ? 0 : (UINT32)Addresses.size();
  Mode->RouteTable = PoolCopy(Routes);
  Mode->RouteCount = Mode->RouteTable == nullptr ? 0 : (UINT32)Routes.size();
  return EFI_SUCCESS;
}

// Stores the configuration for IpGetModeData to report; nothing reaches the kernel. Null data
// resets the child to unconfigured and clears the stored copy.
EFI_STATUS EFIAPI IpConfigure(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Data) {
  Ip6Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child->Configured = Data != nullptr;
  Child->Config = Data != nullptr ? *Data : EFI_IP6_CONFIG_DATA{};
  return EFI_SUCCESS;
}

// The kernel does the receiving by itself, so polling has no work of its own. The real sleep gives
// the kernel time and keeps a caller's polling loop from spinning.
EFI_STATUS EFIAPI IpPoll(EFI_IP6_PROTOCOL *This) {
  if (ChildOf(This) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  usleep(gSettings.PollWaitUs);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IpGroups(EFI_IP6_PROTOCOL *, BOOLEAN, EFI_IPv6_ADDRESS *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI IpRoutes(EFI_IP6_PROTOCOL *, BOOLEAN, EFI_IPv6_ADDRESS *, UINT8, EFI_IPv6_ADDRESS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IpNeighbors(EFI_IP6_PROTOCOL *, BOOLEAN, EFI_IPv6_ADDRESS *, EFI_MAC_ADDRESS *, UINT32, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
// Fills the transmit, receive and cancel slots of the protocol table, which share this signature.
EFI_STATUS EFIAPI IpToken(EFI_IP6_PROTOCOL *, EFI_IP6_COMPLETION_TOKEN *) { return EFI_UNSUPPORTED; }

void SignalChange(Service *On, EFI_IP6_CONFIG_DATA_TYPE Type) {
  for (EFI_EVENT Event : On->Notify[Type]) {
    Bs()->SignalEvent(Event);
  }
}

bool SameAddress(const EFI_IPv6_ADDRESS &A, const EFI_IPv6_ADDRESS &B) { return std::memcmp(&A, &B, 16) == 0; }

// Manual addresses still in detection; addresses the kernel found in use
// leave the list.
bool DetectionRunning(Service *On) {
  bool Running = false;
  std::vector<KernelAddress> Kernel = KernelAddresses(*On);
  // With flags 0xC0 an address has the tentative bit and keeps detection running; with 0x80 it is
  // settled and stays in the list; with 0xC8 the failed bit is set and it is erased, whatever the
  // tentative bit says.
  for (auto At = On->Manual.begin(); At != On->Manual.end();) {
    auto Found = std::find_if(Kernel.begin(), Kernel.end(),
                              [&](const KernelAddress &Entry) { return SameAddress(Entry.Address, At->Address); });
    // An address the kernel no longer lists is dropped as well, otherwise the list would name
    // addresses the interface does not have.
    if (Found == Kernel.end() || (Found->Flags & kDadFailed) != 0) {
      At = On->Manual.erase(At);
      continue;
    }
    Running |= (Found->Flags & kTentative) != 0;
    ++At;
  }
  return Running;
}

// Checks at each timer period whether detection has ended. The signal comes even when addresses
// were dropped, so listeners must read the list back to learn the outcome.
VOID EFIAPI OnDadTimer(EFI_EVENT, VOID *Context) {
  auto *On = static_cast<Service *>(Context);
  if (!DetectionRunning(On)) {
    // Cancelled before signalling: a listener may set new addresses in response and re-arm this
    // timer, which a later cancel would stop.
    Bs()->SetTimer(On->DadTimer, TimerCancel, 0);
    SignalChange(On, Ip6ConfigDataTypeManualAddress);
  }
}

bool AddKernelAddress(const Service &On, const EFI_IP6_CONFIG_MANUAL_ADDRESS &Manual) {
  // The socket sends nothing; it is only the descriptor the ioctl needs.
  int Fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    return false;
  }
  In6Ifreq Request{};
  std::memcpy(&Request.Address, Manual.Address.Addr, 16);
  // A prefix length of 0 means the caller left the choice open, so the configured default applies.
  Request.PrefixLength = Manual.PrefixLength == 0 ? gSettings.DefaultPrefixLength : Manual.PrefixLength;
  Request.Index = On.Index;
  // An address already present counts as added, so the same setting can be applied again. errno is
  // read before close, which could overwrite it.
  bool Added = ioctl(Fd, SIOCSIFADDR, &Request) == 0 || errno == EEXIST;
  close(Fd);
  return Added;
}

bool AddDefaultRoute(const Service &On, const EFI_IPv6_ADDRESS &Gateway) {
  int Fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    return false;
  }
  // Zero initialisation leaves destination and prefix length at ::/0, which is what makes this a
  // default route.
  in6_rtmsg Route{};
  std::memcpy(&Route.rtmsg_gateway, Gateway.Addr, 16);
  Route.rtmsg_flags = RTF_UP | RTF_GATEWAY;
  Route.rtmsg_metric = 1;
  Route.rtmsg_ifindex = On.Index;
  bool Added = ioctl(Fd, SIOCADDRT, &Route) == 0 || errno == EEXIST;
  close(Fd);
  return Added;
}

// Checks the size of the data for its type, replaces the stored value and signals that type's
// listeners. Manual addresses can finish later: the call then returns EFI_NOT_READY and OnDadTimer
// signals in its place.
EFI_STATUS EFIAPI ConfigSetData(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type, UINTN Size, VOID *Data) {
  Service *On = ServiceOfConfig(This);
  if (On == nullptr || Type >= Ip6ConfigDataTypeMaximum || (Size != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
    case Ip6ConfigDataTypePolicy:
      if (Size != sizeof(EFI_IP6_CONFIG_POLICY)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      On->Policy = *static_cast<EFI_IP6_CONFIG_POLICY *>(Data);
      SignalChange(On, Type);
      return EFI_SUCCESS;
    case Ip6ConfigDataTypeManualAddress: {
      // A size of 0 passes: the list is emptied, no detection is running, and listeners are
      // signalled at once.
      if (Size % sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS) != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      if (On->Policy != Ip6ConfigPolicyManual) {
        return EFI_WRITE_PROTECTED;
      }
      auto *List = static_cast<EFI_IP6_CONFIG_MANUAL_ADDRESS *>(Data);
      On->Manual.clear();
      for (size_t Index = 0; Index < Size / sizeof *List; Index++) {
        if (!AddKernelAddress(*On, List[Index])) {
          return EFI_DEVICE_ERROR;
        }
        On->Manual.push_back(List[Index]);
      }
      if (!DetectionRunning(On)) {
        SignalChange(On, Type);
        return EFI_SUCCESS;
      }
      gStats.DadWaits++;
      // An existing timer is reused, so repeated sets do not pile up events.
      if (On->DadTimer == nullptr &&
          EFI_ERROR(Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDadTimer, On, &On->DadTimer))) {
        return EFI_OUT_OF_RESOURCES;
      }
      // Timer units are 100 ns, so 100000 means a check every 10 ms.
      Bs()->SetTimer(On->DadTimer, TimerPeriodic, 100000);
      return EFI_NOT_READY;
    }
    case Ip6ConfigDataTypeGateway: {
      if (Size % sizeof(EFI_IPv6_ADDRESS) != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      auto *List = static_cast<EFI_IPv6_ADDRESS *>(Data);
      // A size of 0 gives an empty range here, which clears the list.
      On->Gateways.assign(List, List + Size / sizeof *List);
      for (const EFI_IPv6_ADDRESS &Gateway : On->Gateways) {
        AddDefaultRoute(*On, Gateway);
      }
      SignalChange(On, Type);
      return EFI_SUCCESS;
    }
    case Ip6ConfigDataTypeDnsServer: {
      if (Size % sizeof(EFI_IPv6_ADDRESS) != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      auto *List = static_cast<EFI_IPv6_ADDRESS *>(Data);
      // Kept in the service only; the kernel is not told. The DNSv6 side can read them through
      // ConfiguredDnsServers.
      On->DnsServers.assign(List, List + Size / sizeof *List);
      SignalChange(On, Type);
      return EFI_SUCCESS;
    }
    default:
      return EFI_WRITE_PROTECTED;
  }
}

// Follows the usual two-call pattern: a first call with too small a buffer learns the size, a
// second gets the data. Two 16-byte addresses offered 16 bytes set *Size to 32 and return
// EFI_BUFFER_TOO_SMALL. An empty list is EFI_NOT_FOUND and leaves *Size alone.
template <typename T>
EFI_STATUS GiveList(const std::vector<T> &Items, UINTN *Size, VOID *Data) {
  if (Items.empty()) {
    return EFI_NOT_FOUND;
  }
  UINTN Needed = Items.size() * sizeof(T);
  if (*Size < Needed || Data == nullptr) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, Items.data(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigGetData(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type, UINTN *Size,
                                VOID *Data) {
  Service *On = ServiceOfConfig(This);
  if (On == nullptr || Size == nullptr || Type >= Ip6ConfigDataTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
    case Ip6ConfigDataTypePolicy:
      // Wrapped in a list of one to share GiveList; it is never empty, so a policy is always
      // found.
      return GiveList(std::vector<EFI_IP6_CONFIG_POLICY>{On->Policy}, Size, Data);
    case Ip6ConfigDataTypeManualAddress:
      return GiveList(On->Manual, Size, Data);
    case Ip6ConfigDataTypeGateway:
      return GiveList(On->Gateways, Size, Data);
    case Ip6ConfigDataTypeDnsServer:
      return GiveList(On->DnsServers, Size, Data);
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS EFIAPI ConfigRegister(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type, EFI_EVENT Event) {
  Service *On = ServiceOfConfig(This);
  if (On == nullptr || Event == nullptr || Type >= Ip6ConfigDataTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  // An event may be registered once per type; the same event under another type is accepted.
  if (std::find(On->Notify[Type].begin(), On->Notify[Type].end(), Event) != On->Notify[Type].end()) {
    return EFI_ACCESS_DENIED;
  }
  On->Notify[Type].push_back(Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigUnregister(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type, EFI_EVENT Event) {
  Service *On = ServiceOfConfig(This);
  if (On == nullptr || Event == nullptr || Type >= Ip6ConfigDataTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  auto At = std::find(On->Notify[Type].begin(), On->Notify[Type].end(), Event);
  if (At == On->Notify[Type].end()) {
    return EFI_NOT_FOUND;
  }
  On->Notify[Type].erase(At);
  return EFI_SUCCESS;
}

// Tells whether the firmware still knows this service. The interface pointer is compared too,
// because in a newly started firmware the old handle value could belong to something else.
bool StillInstalled(const Service &Entry) {
  VOID *Found = nullptr;
  return !EFI_ERROR(Bs()->HandleProtocol(Entry.Controller, &gEfiIp6ConfigProtocolGuid, &Found)) &&
         Found == &Entry.Config;
}

}  // namespace

Service::Service()
    : IpChildren({&gEfiIp6ProtocolGuid,
                  [this] {
                    auto Child = std::make_unique<Ip6Child>();
                    // Positional: the order must match the members of EFI_IP6_PROTOCOL, with
                    // IpToken standing in three neighbouring slots.
                    Child->Protocol = {IpGetModeData, IpConfigure, IpGroups, IpRoutes, IpNeighbors,
                                       IpToken,       IpToken,     IpToken,  IpPoll};
                    Child->Magic = kChildMagic;
                    Child->Owner = this;
                    return Child;
                  },
                  [](Ip6Child &Child) -> VOID * { return &Child.Protocol; },
                  [](Ip6Child &Child, bool) { Child.Magic = 0; }}),
      DnsChildren({&gEfiDns6ProtocolGuid, [this] { return std::make_unique<Dns6Slot>(this); },
                   [](Dns6Slot &Slot) -> VOID * { return Dns6Of(Slot.Resolver); }, nullptr}) {}

std::vector<EFI_IPv6_ADDRESS> ConfiguredDnsServers(Service *Owner) { return Owner->DnsServers; }
uint64_t Now100ns() { return hostfw::NowNs() / 100; }
Counters &MutableStats() { return gStats; }

// Adds a service for a kernel interface and returns its handle, or nullptr when the interface does
// not exist or the protocols cannot be installed. In both failures Entry is still owned here and
// is destroyed on return.
EFI_HANDLE Install(EFI_HANDLE Controller, const std::string &Interface) {
  if (std::none_of(gServices.begin(), gServices.end(), [](const auto &Entry) { return StillInstalled(*Entry); })) {
    // A firmware of its own: the children of the earlier one go with their services.
    gServices.clear();
    // Settings go back to their defaults here, also at the very first Install, when the list is
    // empty. Changes made through Configure therefore have to follow the first Install of a
    // firmware run.
    gSettings = Settings();
    gStats = Counters();
  }
  auto Entry = std::make_unique<Service>();
  Entry->Name = Interface;
  Entry->Index = (int)if_nametoindex(Interface.c_str());
  if (Entry->Index == 0) {
    return nullptr;
  }
  Entry->Config = {ConfigSetData, ConfigGetData, ConfigRegister, ConfigUnregister};
  EFI_HANDLE Handle = Controller;
  if (EFI_ERROR(Bs()->InstallMultipleProtocolInterfaces(&Handle, &gEfiIp6ConfigProtocolGuid, &Entry->Config,
                                                        &gEfiIp6ServiceBindingProtocolGuid, Entry->IpChildren.Protocol(),
                                                        &gEfiDns6ServiceBindingProtocolGuid, Entry->DnsChildren.Protocol(),
                                                        nullptr))) {
    return nullptr;
  }
  // Taken from Handle and not Controller, because a null Controller makes the firmware create a
  // new handle.
  Entry->Controller = Handle;
  gServices.push_back(std::move(Entry));
  return Handle;
}

// Does nothing for a handle that no service has. The order matters: children leave while their
// binding still works, and the timer is closed before the Service it has as context is destroyed.
void Uninstall(EFI_HANDLE Controller) {
  for (auto At = gServices.begin(); At != gServices.end(); ++At) {
    Service *Entry = At->get();
    if (Entry->Controller != Controller) {
      continue;
    }
    Entry->IpChildren.RemoveAll();
    Entry->DnsChildren.RemoveAll();
    if (Entry->DadTimer != nullptr) {
      Bs()->CloseEvent(Entry->DadTimer);
    }
    Bs()->UninstallMultipleProtocolInterfaces(Controller, &gEfiIp6ConfigProtocolGuid, &Entry->Config,
                                              &gEfiIp6ServiceBindingProtocolGuid, Entry->IpChildren.Protocol(),
                                              &gEfiDns6ServiceBindingProtocolGuid, Entry->DnsChildren.Protocol(), nullptr);
    gServices.erase(At);
    // erase has invalidated At, so the loop must not go on.
    return;
  }
}

Settings &Configure() { return gSettings; }
// Returns a copy, a snapshot that later activity does not change, unlike the reference from
// MutableStats.
Counters Stats() { return gStats; }

size_t LiveChildren() {
  size_t Count = 0;
  for (const auto &Entry : gServices) {
    Count += Entry->IpChildren.Count() + Entry->DnsChildren.Count();
  }
  return Count;
}

}  // namespace ip6standin
