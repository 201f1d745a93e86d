// ARP over the managed network (RFC 826): one service per managed-network
// service with its own child for EtherType 0x0806, a cache its children
// share, requests repeated and then given up, and answers for the
// children's station addresses.
#include "Internal.h"

#include <HostFirmware/Harness.h>

#include <algorithm>
#include <cstring>

namespace netstandin {

// Answers and resolves IPv4 addresses over Ethernet for the children of one ArpService, which
// share its cache and its list of pending requests. ArpRequest serves from the cache or queues an
// ArpPending and broadcasts; LinkReceived passes incoming packets to Received, which updates the
// cache, ends matching requests through Resolve and replies for station addresses. ArpTick has to
// be called regularly, as it repeats requests and gives them up. NewArpService opens the
// managed-network child that carries the traffic, and DestroyArpService removes the children
// before closing it. IPv4 addresses are held in host order inside and converted at the edges.
struct ArpChild {
  EFI_ARP_PROTOCOL Protocol;
  ArpService *Service = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  uint32_t Station = 0;  // host order
  uint32_t RetryCount = 0;
  uint64_t RetryNs = 0;
};

// Someone waiting for an address. Hardware is the caller's own buffer and is written when the
// answer comes, so it must stay valid until Event is signalled or the request is cancelled.
struct ArpWaiter {
  ArpChild *Child;
  EFI_EVENT Event;
  uint8_t *Hardware;
};

// One unanswered address. Later requests for the same address join its Waiters and do not send
// again, so the first requester's retry settings apply to them all.
struct ArpPending {
  uint32_t Ip = 0;
  uint32_t RetriesLeft = 0;
  uint64_t IntervalNs = 0;
  uint64_t NextNs = 0;
  // Copied from the requesting child, so retries do not depend on that child still existing.
  uint32_t Sender = 0;
  std::vector<ArpWaiter> Waiters;
};

struct ArpService {
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  MnpService *Mnp = nullptr;
  std::list<ArpChild *> Children;
  // Keyed by host-order IPv4 address. Entries do not age; they go by ArpDelete, a flush or the end
  // of the service.
  std::map<uint32_t, MacAddress> Cache;
  std::list<ArpPending> Pending;
  EFI_HANDLE LinkHandle = nullptr;
  // Stays null when the managed-network child could not be made; DestroyArpService checks for
  // that.
  EFI_MANAGED_NETWORK_PROTOCOL *Link = nullptr;
  // A single token, queued again after each packet it delivers.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken = {};
};

namespace {

// Maps a binding's address to its service, so that a This pointer is looked up before it is used.
auto &Services() { return Registry<EFI_SERVICE_BINDING_PROTOCOL, ArpService>(); }

EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

constexpr uint16_t kRequest = 1;
constexpr uint16_t kReply = 2;

// Network bytes to a host-order number: C0 A8 01 02 becomes 0xC0A80102. The casts come before the
// shifts because a byte would otherwise be promoted to a signed int, which a shift by 24 can
// overflow.
uint32_t ReadIp(const uint8_t *Bytes) {
  return (uint32_t)Bytes[0] << 24 | (uint32_t)Bytes[1] << 16 | (uint32_t)Bytes[2] << 8 | Bytes[3];
}

void PutIp(std::vector<uint8_t> *Out, uint32_t Ip) {
  Out->insert(Out->end(), {(uint8_t)(Ip >> 24), (uint8_t)(Ip >> 16), (uint8_t)(Ip >> 8), (uint8_t)Ip});
}

// Read from the NIC at each use, so a changed station address takes effect with the next packet.
const uint8_t *StationMac(ArpService *Service) { return Service->Mnp->Card->Mode.CurrentAddress.Addr; }

// Builds and sends a 28-byte packet: 8 bytes of header, then MAC and IPv4 address of the sender
// and of the target. A reply goes straight to TargetMac; a request is broadcast and ignores
// TargetMac, which may then be null.
void Send(ArpService *Service, uint16_t Operation, uint32_t SenderIp, const uint8_t *TargetMac, uint32_t TargetIp) {
  // Hardware type 1 (Ethernet), protocol 0x0800 (IPv4), address lengths 6 and 4, then the
  // operation, whose high byte is 0 for both values in use.
  std::vector<uint8_t> Payload = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, (uint8_t)Operation};
  Payload.insert(Payload.end(), StationMac(Service), StationMac(Service) + 6);
  PutIp(&Payload, SenderIp);
  static const uint8_t kZero[6] = {};
  // The target's MAC is what a request asks for, so that field goes out as zeros.
  const uint8_t *Tha = Operation == kReply ? TargetMac : kZero;
  Payload.insert(Payload.end(), Tha, Tha + 6);
  PutIp(&Payload, TargetIp);
  EFI_MAC_ADDRESS Destination = {};
  if (Operation == kReply) {
    std::memcpy(Destination.Addr, TargetMac, 6);
  } else {
    std::memset(Destination.Addr, 0xFF, 6);
  }
  SendFrame(Service->Mnp, &Destination, nullptr, kEtherTypeArp, Payload);
}

void Resolve(ArpService *Service, uint32_t Ip, const uint8_t *Mac) {
  for (auto It = Service->Pending.begin(); It != Service->Pending.end();) {
    if (It->Ip != Ip) {
      ++It;
      continue;
    }
    // The waiters are moved out and the entry erased before any event fires, so a notify function
    // that calls ArpRequest or ArpCancel cannot change the vector being walked.
    std::vector<ArpWaiter> Waiters = std::move(It->Waiters);
    It = Service->Pending.erase(It);
    for (const ArpWaiter &Waiter : Waiters) {
      // The address must be in the caller's buffer before the signal, since the waiter may read it
      // at once.
      std::memcpy(Waiter.Hardware, Mac, 6);
      Bs()->SignalEvent(Waiter.Event);
    }
  }
}

// Finds the configured child that has this station address. Unconfigured children are passed over,
// as their Station may be stale.
ArpChild *OwnerOf(ArpService *Service, uint32_t Ip) {
  for (ArpChild *Child : Service->Children) {
    if (Child->Configured && Child->Station == Ip) {
      return Child;
    }
  }
  return nullptr;
}

void Received(ArpService *Service, const uint8_t *Packet, size_t Length) {
  // The last field read ends at byte 28, so anything shorter is dropped. Longer packets are fine,
  // because Ethernet pads short frames. The other checks admit only Ethernet with IPv4.
  if (Length < 28 || Packet[0] != 0 || Packet[1] != 1 || Packet[2] != 0x08 || Packet[3] != 0 || Packet[4] != 6 ||
      Packet[5] != 4) {
    return;
  }
  uint16_t Operation = (uint16_t)(Packet[6] << 8 | Packet[7]);
  const uint8_t *SenderMac = Packet + 8;
  uint32_t SenderIp = ReadIp(Packet + 14);
  uint32_t TargetIp = ReadIp(Packet + 24);
  MacAddress Sender;
  std::copy(SenderMac, SenderMac + 6, Sender.begin());

  // RFC 826: update an entry we have; add one when the packet is for us.
  bool Known = Service->Cache.count(SenderIp) != 0;
  ArpChild *Owner = OwnerOf(Service, TargetIp);
  // A sender address of 0 is a probe by a host that has no address yet. It must not enter the
  // cache, though the request itself is still answered below.
  if (SenderIp != 0 && (Known || Owner != nullptr)) {
    Service->Cache[SenderIp] = Sender;
  }
  if (SenderIp != 0) {
    // Runs for replies and requests alike: any packet from the wanted address tells its MAC.
    Resolve(Service, SenderIp, SenderMac);
  }
  if (Owner != nullptr && Operation == kRequest) {
    Send(Service, kReply, Owner->Station, SenderMac, SenderIp);
  }
}

// Handles one received packet and queues the token for the next.
void EFIAPI LinkReceived(EFI_EVENT Event, VOID *Context) {
  auto *Service = static_cast<ArpService *>(Context);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN &Token = Service->RxToken;
  // An error status or a missing packet ends the receive loop, because the token is not queued
  // again.
  if (EFI_ERROR(Token.Status) || Token.Packet.RxData == nullptr) {
    return;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token.Packet.RxData;
  Received(Service, static_cast<const uint8_t *>(Rx->PacketData), Rx->DataLength);
  // Signalled only after Received has finished reading, since this gives the buffer back to the
  // managed network. Without it the buffer would stay held.
  Bs()->SignalEvent(Rx->RecycleEvent);
  Token.Packet.RxData = nullptr;
  Service->Link->Receive(Service->Link, &Token);
}

ArpChild *Checked(EFI_ARP_PROTOCOL *This) { return Lookup<EFI_ARP_PROTOCOL, ArpChild>(This); }

uint32_t TargetOf(const VOID *Address) { return ReadIp(static_cast<const uint8_t *>(Address)); }

// Ends the waiters that Match selects, signalling them unresolved.
size_t DropWaiters(ArpService *Service, const std::function<bool(const ArpPending &, const ArpWaiter &)> &Match) {
  size_t Dropped = 0;
  // Events are collected and signalled after the walk, so notify functions that change Pending do
  // not disturb the iterators.
  std::vector<EFI_EVENT> Signal;
  for (auto It = Service->Pending.begin(); It != Service->Pending.end();) {
    auto &Waiters = It->Waiters;
    for (auto W = Waiters.begin(); W != Waiters.end();) {
      if (Match(*It, *W)) {
        Signal.push_back(W->Event);
        W = Waiters.erase(W);
        Dropped++;
      } else {
        ++W;
      }
    }
    // An entry without waiters goes too, which also ends its retries.
    It = Waiters.empty() ? Service->Pending.erase(It) : std::next(It);
  }
  for (EFI_EVENT Event : Signal) {
    Bs()->SignalEvent(Event);
  }
  return Dropped;
}

// Sets the child's station address and retry behaviour. Null data resets the child, and its
// waiters are signalled with their buffers untouched.
EFI_STATUS EFIAPI ArpConfigure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData) {
  ArpChild *Child = Checked(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ConfigData == nullptr) {
    DropWaiters(Child->Service, [&](const ArpPending &, const ArpWaiter &W) { return W.Child == Child; });
    Child->Configured = false;
    return EFI_SUCCESS;
  }
  if (ConfigData->SwAddressType != kEtherTypeIp4 || ConfigData->SwAddressLength != 4 ||
      ConfigData->StationAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint32_t Station = TargetOf(ConfigData->StationAddress);
  // A configured child must be reset before it can take another address; repeating the same
  // address is allowed and updates the retry values.
  if (Child->Configured && Child->Station != Station) {
    return EFI_ACCESS_DENIED;
  }
  const NicOptions &Options = Child->Service->Mnp->Card->Options;
  Child->Station = Station;
  Child->RetryCount = ConfigData->RetryCount != 0 ? ConfigData->RetryCount : Options.ArpRetryCount;
  // RetryTimeOut counts 100 ns units, so 10000000 becomes 1000000000 ns, one second. The cast
  // keeps the product in 64 bits, as large timeouts would overflow 32.
  Child->RetryNs = ConfigData->RetryTimeOut != 0 ? (uint64_t)ConfigData->RetryTimeOut * 100 : Options.ArpRetryTimeoutNs;
  Child->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpAdd(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress, VOID *TargetHwAddress,
                         UINT32 TimeoutValue, BOOLEAN Overwrite) {
  ArpChild *Child = Checked(This);
  if (Child == nullptr || TargetSwAddress == nullptr || (TargetHwAddress == nullptr && !DenyFlag)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  if (DenyFlag) {
    return EFI_UNSUPPORTED;
  }
  uint32_t Ip = TargetOf(TargetSwAddress);
  if (Child->Service->Cache.count(Ip) != 0 && !Overwrite) {
    return EFI_ACCESS_DENIED;
  }
  MacAddress Mac;
  std::memcpy(Mac.data(), TargetHwAddress, 6);
  // Goes through ArpSetEntry so that requests already waiting for this address are resolved as
  // well.
  ArpSetEntry(Child->Service, Ip, Mac);
  return EFI_SUCCESS;
}

// Lists cache entries that match an IPv4 or a MAC address, or the whole cache when AddressBuffer
// is null. The records come in one pool block that the caller has to free.
EFI_STATUS EFIAPI ArpFind(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer, UINT32 *EntryLength,
                          UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries, BOOLEAN Refresh) {
  ArpChild *Child = Checked(This);
  if (Child == nullptr || (Entries != nullptr && EntryLength == nullptr) || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  std::vector<std::pair<uint32_t, MacAddress>> Found;
  for (const auto &Entry : Child->Service->Cache) {
    bool Match = AddressBuffer == nullptr ||
                 (BySwAddress ? Entry.first == TargetOf(AddressBuffer)
                              : std::memcmp(Entry.second.data(), AddressBuffer, 6) == 0);
    if (Match) {
      Found.push_back(Entry);
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  // The record header is followed directly by 4 bytes of IPv4 address and 6 of MAC. With a 12-byte
  // header that makes 22 bytes, so the second record starts at offset 22.
  const UINT32 Length = sizeof(EFI_ARP_FIND_DATA) + 4 + 6;
  *EntryCount = (UINT32)Found.size();
  // Without Entries the caller only wants the count, and nothing is allocated.
  if (Entries == nullptr) {
    return EFI_SUCCESS;
  }
  *EntryLength = Length;
  VOID *Pool = nullptr;
  if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Length * Found.size(), &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<uint8_t *>(Pool);
  for (size_t Index = 0; Index < Found.size(); Index++) {
    EFI_ARP_FIND_DATA Record = {Length, FALSE, FALSE, 1, kEtherTypeIp4, 6, 4};
    uint8_t *At = Out + Index * Length;
    // Copied and not written through a struct pointer, because records packed at this stride need
    // not be aligned.
    std::memcpy(At, &Record, sizeof Record);
    std::vector<uint8_t> Ip;
    PutIp(&Ip, Found[Index].first);
    std::memcpy(At + sizeof Record, Ip.data(), 4);
    std::memcpy(At + sizeof Record + 4, Found[Index].second.data(), 6);
  }
  *Entries = static_cast<EFI_ARP_FIND_DATA *>(Pool);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpDelete(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer) {
  ArpChild *Child = Checked(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  auto &Cache = Child->Service->Cache;
  // The size before the walk shows afterwards whether anything was deleted.
  size_t Before = Cache.size();
  for (auto It = Cache.begin(); It != Cache.end();) {
    bool Match = AddressBuffer == nullptr || (BySwAddress ? It->first == TargetOf(AddressBuffer)
                                                          : std::memcmp(It->second.data(), AddressBuffer, 6) == 0);
    It = Match ? Cache.erase(It) : std::next(It);
  }
  return Cache.size() == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpFlushMember(EFI_ARP_PROTOCOL *This) {
  ArpChild *Child = Checked(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  if (Child->Service->Cache.empty()) {
    return EFI_NOT_FOUND;
  }
  // The cache is shared, so this empties it for the service's other children too. Pending requests
  // go on.
  Child->Service->Cache.clear();
  return EFI_SUCCESS;
}

// On a cache hit the MAC is written at once and ResolvedEvent is not signalled. Otherwise
// EFI_NOT_READY is returned and the event comes later, both on success and on giving up; after
// giving up the buffer is unchanged, so a caller can tell the two apart by presetting it.
EFI_STATUS EFIAPI ArpRequest(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                             VOID *TargetHwAddress) {
  ArpChild *Child = Checked(This);
  if (Child == nullptr || TargetSwAddress == nullptr || TargetHwAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  ArpService *Service = Child->Service;
  uint32_t Ip = TargetOf(TargetSwAddress);
  auto Cached = Service->Cache.find(Ip);
  if (Cached != Service->Cache.end()) {
    std::memcpy(TargetHwAddress, Cached->second.data(), 6);
    return EFI_SUCCESS;
  }
  auto Pending = std::find_if(Service->Pending.begin(), Service->Pending.end(),
                              [&](const ArpPending &P) { return P.Ip == Ip; });
  if (Pending == Service->Pending.end()) {
    ArpPending Fresh;
    Fresh.Ip = Ip;
    Fresh.RetriesLeft = Child->RetryCount;
    Fresh.IntervalNs = Child->RetryNs;
    Fresh.NextNs = hostfw::NowNs() + Child->RetryNs;
    Fresh.Sender = Child->Station;
    Service->Pending.push_back(Fresh);
    Pending = std::prev(Service->Pending.end());
    // Sent after the entry is queued, so the request is on record before an answer can arrive.
    Send(Service, kRequest, Child->Station, nullptr, Ip);
  }
  // Without an event nobody is told, but the request is still sent and its answer can fill the
  // cache.
  if (ResolvedEvent != nullptr) {
    Pending->Waiters.push_back({Child, ResolvedEvent, static_cast<uint8_t *>(TargetHwAddress)});
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI ArpCancel(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent) {
  ArpChild *Child = Checked(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  // The 0 is never compared: the test below skips the address when TargetSwAddress is null.
  uint32_t Ip = TargetSwAddress == nullptr ? 0 : TargetOf(TargetSwAddress);
  size_t Dropped = DropWaiters(Child->Service, [&](const ArpPending &P, const ArpWaiter &W) {
    // Null arguments act as wildcards, but a child can cancel only its own waiters.
    return W.Child == Child && (TargetSwAddress == nullptr || P.Ip == Ip) &&
           (ResolvedEvent == nullptr || W.Event == ResolvedEvent);
  });
  return Dropped == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

const EFI_ARP_PROTOCOL kArpTemplate = {ArpConfigure, ArpAdd, ArpFind, ArpDelete, ArpFlushMember, ArpRequest, ArpCancel};

ArpService *ServiceOf(EFI_SERVICE_BINDING_PROTOCOL *This) { return Lookup<EFI_SERVICE_BINDING_PROTOCOL, ArpService>(This); }

EFI_STATUS EFIAPI ArpCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  ArpService *Service = ServiceOf(This);
  if (Service == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Child = new ArpChild;
  // A copy for each child, because the address of the Protocol member is what identifies the child
  // in Checked.
  Child->Protocol = kArpTemplate;
  Child->Service = Service;
  return AdoptChild(Service, Child, &gEfiArpProtocolGuid, ChildHandle);
}

// Must run before a child is deleted, or a waiter would keep a dangling Child pointer.
void ForgetWaiters(ArpService *Service, ArpChild *Child) {
  DropWaiters(Service, [&](const ArpPending &, const ArpWaiter &W) { return W.Child == Child; });
}

EFI_STATUS EFIAPI ArpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  ArpService *Service = ServiceOf(This);
  if (Service == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return RemoveChild(Service, ChildHandle, &gEfiArpProtocolGuid,
                     [Service](ArpChild *Child) { ForgetWaiters(Service, Child); });
}

}  // namespace

ArpService *NewArpService(MnpService *Mnp) {
  auto *Service = new ArpService;
  Service->Binding = {ArpCreateChild, ArpDestroyChild};
  Service->Mnp = Mnp;
  // Entered before the protocol is installed, so a caller that finds the binding can already use
  // it.
  Services()[&Service->Binding] = Service;
  Bs()->InstallProtocolInterface(&Mnp->Handle, &gEfiArpServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                 &Service->Binding);

  // Its own managed-network child, for ARP frames to the station and to all.
  if (EFI_ERROR(CreateMnpChild(Mnp, &Service->LinkHandle, true))) {
    // The service remains, without a link: Link is null and no packets are received.
    return Service;
  }
  Bs()->HandleProtocol(Service->LinkHandle, &gEfiManagedNetworkProtocolGuid, (VOID **)&Service->Link);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.ProtocolTypeFilter = kEtherTypeArp;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  Service->Link->Configure(Service->Link, &Config);
  Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, LinkReceived, Service, &Service->RxToken.Event);
  // Starts the receive loop, which LinkReceived then keeps going.
  Service->Link->Receive(Service->Link, &Service->RxToken);
  return Service;
}

// Takes the service down from the children to the link. The checks for a running firmware skip the
// protocol and link calls once it has stopped, while the service's own memory is freed either way.
void DestroyArpService(ArpService *Service) {
  while (!Service->Children.empty()) {
    ArpChild *Child = Service->Children.front();
    if (hostfw::Running()) {
      Bs()->UninstallProtocolInterface(Child->Handle, &gEfiArpProtocolGuid, &Child->Protocol);
    }
    ForgetWaiters(Service, Child);
    DropChild(Service, Child);
  }
  if (hostfw::Running()) {
    if (Service->Link != nullptr) {
      // Resetting the link ends its use of RxToken, so this has to come before the token's event
      // is closed.
      Service->Link->Configure(Service->Link, nullptr);
    }
    if (Service->RxToken.Event != nullptr) {
      Bs()->CloseEvent(Service->RxToken.Event);
    }
    Bs()->UninstallProtocolInterface(Service->Mnp->Handle, &gEfiArpServiceBindingProtocolGuid, &Service->Binding);
    if (Service->LinkHandle != nullptr) {
      DestroyMnpChild(Service->Mnp, Service->LinkHandle);
    }
  }
  Services().erase(&Service->Binding);
  delete Service;
}

// Repeats requests that are due and gives up those without retries left. With 3 retries one second
// apart, ArpRequest sends at 0 s, this function sends at 1, 2 and 3 s, and the waiters are
// signalled unresolved at 4 s.
void ArpTick(ArpService *Service) {
  uint64_t Now = hostfw::NowNs();
  std::vector<EFI_EVENT> GivenUp;
  for (auto It = Service->Pending.begin(); It != Service->Pending.end();) {
    if (It->NextNs > Now) {
      ++It;
      continue;
    }
    if (It->RetriesLeft > 0) {
      It->RetriesLeft--;
      // Counted from now and not from the missed due time, so a late tick does not cause a burst
      // of repeats.
      It->NextNs = Now + It->IntervalNs;
      Send(Service, kRequest, It->Sender, nullptr, It->Ip);
      ++It;
      continue;
    }
    for (const ArpWaiter &Waiter : It->Waiters) {
      GivenUp.push_back(Waiter.Event);
    }
    It = Service->Pending.erase(It);
  }
  // Signalled after the walk, for the same reason as in DropWaiters.
  for (EFI_EVENT Event : GivenUp) {
    Bs()->SignalEvent(Event);
  }
}

size_t ArpChildren(ArpService *Service) { return Service->Children.size(); }

// Returns a separate list, so it stays usable while the caller destroys the children it names.
std::vector<EFI_HANDLE> ArpChildHandles(ArpService *Service) {
  std::vector<EFI_HANDLE> Handles;
  for (ArpChild *Child : Service->Children) {
    Handles.push_back(Child->Handle);
  }
  return Handles;
}

// Adds or replaces an entry and completes the requests waiting for it, as a received answer would.
void ArpSetEntry(ArpService *Service, uint32_t Ip, const MacAddress &Mac) {
  Service->Cache[Ip] = Mac;
  Resolve(Service, Ip, Mac.data());
}

// Leaves *Mac untouched when there is no entry.
bool ArpGetEntry(ArpService *Service, uint32_t Ip, MacAddress *Mac) {
  auto Found = Service->Cache.find(Ip);
  if (Found == Service->Cache.end()) {
    return false;
  }
  *Mac = Found->second;
  return true;
}

void ArpFlush(ArpService *Service) { Service->Cache.clear(); }

}  // namespace netstandin
