// The managed network: a service per NIC and per VLAN, children created
// through its service binding, per-child filtering, receive queues and
// buffers held until recycled, and transmission with the 802.1Q tag of the
// service's VLAN.
#include "Internal.h"

#include <DpcStandin/DpcStandin.h>
#include <HostFirmware/Harness.h>
#include <Protocol/Dpc.h>

#include <algorithm>
#include <cstring>

namespace netstandin {
namespace {

// Moves Ethernet frames between a card's wire and the managed-network children of its services. On
// the way in, PollNic reads frames, Classify picks the service and strips the tag, Distribute
// queues one shared HeldFrame on each child that accepts it, and DeliverQueued pairs queued frames
// with waiting receive tokens. A frame counts as a held buffer until each child that took it has
// recycled or dropped it, and PollNic stops reading while too many are held. On the way out,
// MnpTransmit hands the gathered bytes to SendFrame, and its token finishes inside the call or on
// a later poll. A child must be configured before it can send, receive, join groups or poll.
auto &Services() { return Registry<EFI_SERVICE_BINDING_PROTOCOL, MnpService>(); }

EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

// One received frame as a child gets it; lives until its RecycleEvent.
struct Delivery {
  // The receive token is given a pointer to this member, so a Delivery lives on the heap and must
  // not move or go away before its recycle event has run.
  EFI_MANAGED_NETWORK_RECEIVE_DATA RxData = {};
  // Keeps alive the bytes that RxData points into. It stands for one count of Holders, which
  // RecycleDelivery gives back.
  FramePtr Held;
};

// Runs when the receiver signals RxData.RecycleEvent. It gives back the child's hold, closes the
// event and frees the Delivery, so the receiver must not use RxData or signal the event again
// afterwards.
void EFIAPI RecycleDelivery(EFI_EVENT Event, VOID *Context) {
  auto *Given = static_cast<Delivery *>(Context);
  ReleaseHold(Given->Held);
  Bs()->CloseEvent(Event);
  delete Given;
}

// The status is stored before the signal because the token's notify function may read it at once.
// That function may also submit the token again or free it, so callers take the token off their
// list first and leave it alone afterwards.
void Complete(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  Bs()->SignalEvent(Token->Event);
}

// Hands queued frames to waiting receive tokens.
void DeliverQueued(MnpChild *Child) {
  // Both queues are tested anew each round, because a completion may run a notify function that
  // calls MnpReceive and so enters this function again for the same child. With three frames and
  // one token, one frame is delivered and two stay queued.
  while (!Child->Queue.empty() && !Child->RxTokens.empty()) {
    // Frame and token both leave their queues before anything is signalled, so a nested call
    // cannot hand out the same pair twice. The frame entry is copied because pop_front destroys
    // the original.
    QueuedFrame Next = Child->Queue.front();
    Child->Queue.pop_front();
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Child->RxTokens.front();
    Child->RxTokens.pop_front();

    auto *Given = new Delivery;
    // The queue entry's hold passes to the delivery, so Holders stays as it is. It falls when the
    // delivery is recycled, or just below if no event can be created.
    Given->Held = Next.Held;
    EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx = Given->RxData;
    // Without a recycle event the receiver could never give the buffer back, so this child loses
    // the frame, its token ends with EFI_DEVICE_ERROR and the loop goes on with the next pair.
    if (EFI_ERROR(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleDelivery, Given, &Rx.RecycleEvent))) {
      ReleaseHold(Next.Held);
      delete Given;
      Complete(Token, EFI_DEVICE_ERROR);
      continue;
    }
    uint8_t *Bytes = Next.Held->Bytes.data();
    Rx.PacketLength = (UINT32)Next.Held->Bytes.size();
    Rx.HeaderLength = kMediaHeader;
    Rx.AddressLength = 6;
    // Cannot wrap below zero, since Distribute drops frames shorter than the media header. A
    // 60-byte frame with its 14-byte header gives a DataLength of 46.
    Rx.DataLength = Rx.PacketLength - kMediaHeader;
    Rx.BroadcastFlag = Next.Held->Broadcast;
    Rx.MulticastFlag = Next.Held->Multicast;
    Rx.PromiscuousFlag = Next.Promiscuous;
    Rx.ProtocolType = Next.Held->EtherType;
    Rx.DestinationAddress = Bytes;
    Rx.SourceAddress = Bytes + 6;
    Rx.MediaHeader = Bytes;
    Rx.PacketData = Bytes + kMediaHeader;
    Token->Packet.RxData = &Rx;
    Complete(Token, EFI_SUCCESS);
  }
}

bool InGroups(const MnpChild *Child, const uint8_t *Mac) {
  for (const EFI_MAC_ADDRESS &Group : Child->Groups) {
    if (std::memcmp(Group.Addr, Mac, 6) == 0) {
      return true;
    }
  }
  return false;
}

// Whether the child takes the frame, and whether only promiscuously.
bool Accepts(const MnpChild *Child, const HeldFrame &Held, bool *Promiscuous) {
  // The early returns leave *Promiscuous unwritten; Distribute sets it to false beforehand and
  // uses it only when the frame is accepted.
  if (!Child->Configured) {
    return false;
  }
  const EFI_MANAGED_NETWORK_CONFIG_DATA &Config = Child->Config;
  // A filter of 0 lets every type through. The test comes before the address rules, so a
  // promiscuous child that filters on 0x0800 still gets no ARP frame, whose type is 0x0806.
  if (Config.ProtocolTypeFilter != 0 && Config.ProtocolTypeFilter != Held.EtherType) {
    return false;
  }
  const uint8_t *Destination = Held.Bytes.data();
  const uint8_t *Station = Child->Service->Card->Mode.CurrentAddress.Addr;
  bool Wanted = false;
  // Broadcast has to be tested first: its address also has the multicast bit set, and would
  // otherwise be refused unless the child had joined it as a group.
  if (IsBroadcast(Destination)) {
    Wanted = Config.EnableBroadcastReceive;
  } else if (IsMulticast(Destination)) {
    Wanted = Config.EnableMulticastReceive && InGroups(Child, Destination);
  } else if (std::memcmp(Destination, Station, 6) == 0) {
    Wanted = Config.EnableUnicastReceive;
  }
  *Promiscuous = !Wanted && Config.EnablePromiscuousReceive;
  // The promiscuous mark is set only when no ordinary rule took the frame. A child with both
  // unicast and promiscuous receive enabled gets frames for its own address unmarked.
  return Wanted || *Promiscuous;
}

MnpChild *Checked(EFI_MANAGED_NETWORK_PROTOCOL *This) { return MnpChildOf(This); }

// Both outputs are optional and are filled even for an unconfigured child, so EFI_NOT_STARTED does
// not mean that the structures were left untouched.
EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  MnpChild *Child = Checked(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SnpModeData != nullptr) {
    *SnpModeData = Child->Service->Card->Mode;
  }
  if (MnpConfigData != nullptr) {
    *MnpConfigData = Child->Config;
  }
  return Child->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

// Ends what a child has pending, when it is unconfigured or destroyed: waiting tokens complete
// with EFI_ABORTED and undelivered frames give back their holds. Deliveries already handed out are
// not touched and count as held until they are recycled.
void CancelAll(MnpChild *Child) {
  while (!Child->RxTokens.empty()) {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Child->RxTokens.front();
    Child->RxTokens.pop_front();
    // An abort brings no data, so a notify function finds null here instead of a pointer left from
    // an earlier delivery.
    Token->Packet.RxData = nullptr;
    Complete(Token, EFI_ABORTED);
  }
  while (!Child->TxDone.empty()) {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Child->TxDone.front();
    Child->TxDone.pop_front();
    Complete(Token, EFI_ABORTED);
  }
  for (QueuedFrame &Queued : Child->Queue) {
    // Each queue entry owns one hold. Clearing the queue without releasing them would leave
    // HeldBuffers raised, and PollNic could stop reading from the wire for good.
    ReleaseHold(Queued.Held);
  }
  Child->Queue.clear();
}

// A null configuration aborts pending work, leaves all groups and returns the child to the
// unconfigured state; this also succeeds on a child that was never configured. Any other
// configuration replaces the settings but keeps groups, waiting tokens and queued frames.
EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData) {
  MnpChild *Child = Checked(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (MnpConfigData == nullptr) {
    CancelAll(Child);
    Child->Groups.clear();
    Child->Config = {};
    Child->Configured = false;
    return EFI_SUCCESS;
  }
  Child->Config = *MnpConfigData;
  Child->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress,
                                  EFI_MAC_ADDRESS *MacAddress) {
  MnpChild *Child = Checked(This);
  if (Child == nullptr || IpAddress == nullptr || MacAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memset(MacAddress, 0, sizeof *MacAddress);
  // The IPv6 mapping is 33:33 followed by the last four address bytes, so ff02::1:ff00:1234
  // becomes 33:33:FF:00:12:34.
  if (Ipv6Flag) {
    const uint8_t Mac[6] = {0x33, 0x33, IpAddress->v6.Addr[12], IpAddress->v6.Addr[13], IpAddress->v6.Addr[14],
                            IpAddress->v6.Addr[15]};
    std::memcpy(MacAddress->Addr, Mac, 6);
    return EFI_SUCCESS;
  }
  const uint8_t *Ip = IpAddress->v4.Addr;
  // Accepts first bytes 224 to 239, the IPv4 multicast range. On refusal MacAddress has already
  // been zeroed.
  if ((Ip[0] & 0xF0) != 0xE0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t Mac[6] = {0x01, 0x00, 0x5E, (uint8_t)(Ip[1] & 0x7F), Ip[2], Ip[3]};
  std::memcpy(MacAddress->Addr, Mac, 6);
  return EFI_SUCCESS;
}

// Joining needs a multicast address, while leaving with a null address leaves all groups. The list
// is used by Accepts alone; the card's own receive filter settings do not change.
EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS *MacAddress) {
  MnpChild *Child = Checked(This);
  if (Child == nullptr || (JoinFlag && MacAddress == nullptr) ||
      (MacAddress != nullptr && !IsMulticast(MacAddress->Addr))) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  if (MacAddress == nullptr) {
    Child->Groups.clear();
    return EFI_SUCCESS;
  }
  auto Found = std::find_if(Child->Groups.begin(), Child->Groups.end(),
                            [&](const EFI_MAC_ADDRESS &Group) { return std::memcmp(&Group, MacAddress, 6) == 0; });
  if (JoinFlag) {
    if (Found != Child->Groups.end()) {
      return EFI_ALREADY_STARTED;
    }
    EFI_MAC_ADDRESS Group = {};
    std::memcpy(Group.Addr, MacAddress->Addr, 6);
    Child->Groups.push_back(Group);
    return EFI_SUCCESS;
  }
  if (Found == Child->Groups.end()) {
    return EFI_NOT_FOUND;
  }
  Child->Groups.erase(Found);
  return EFI_SUCCESS;
}

// Copies the fragments into one buffer, checks the lengths and sends through SendFrame. Because of
// the copy, the caller's data is no longer read after the return, even when the token completes
// later.
EFI_STATUS EFIAPI MnpTransmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  MnpChild *Child = Checked(This);
  if (Child == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData = Token->Packet.TxData;
  // Without a media header of its own the caller must name a destination. The source may stay
  // null, and SendFrame then uses the station address.
  if (TxData->HeaderLength == 0 && TxData->DestinationAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Bytes;
  uint64_t Total = 0;
  for (UINT16 Index = 0; Index < TxData->FragmentCount; Index++) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA &Fragment = TxData->FragmentTable[Index];
    if (Fragment.FragmentBuffer == nullptr || Fragment.FragmentLength == 0) {
      return EFI_INVALID_PARAMETER;
    }
    const auto *Data = static_cast<const uint8_t *>(Fragment.FragmentBuffer);
    Bytes.insert(Bytes.end(), Data, Data + Fragment.FragmentLength);
    Total += Fragment.FragmentLength;
  }
  // The fragments must add up exactly: HeaderLength 14 and DataLength 100 need 114 bytes. The sum
  // has 64 bits so that large lengths cannot wrap around and seem to match.
  if (Total != (uint64_t)TxData->DataLength + TxData->HeaderLength) {
    return EFI_INVALID_PARAMETER;
  }
  Nic *Card = Child->Service->Card;
  // The limit covers the payload only, so with a MaxPacketSize of 1500 a frame of 1514 bytes
  // including its header passes.
  if (TxData->DataLength > Card->Mode.MaxPacketSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_STATUS Status;
  if (TxData->HeaderLength == 0) {
    Status = SendFrame(Child->Service, TxData->DestinationAddress, TxData->SourceAddress, TxData->ProtocolType, Bytes);
  } else {
    // The caller's own media header: destination, source and type in it.
    if (TxData->HeaderLength != kMediaHeader) {
      return EFI_INVALID_PARAMETER;
    }
    // The header is taken apart instead of being sent as it stands, so that SendFrame can put the
    // service's VLAN tag between source and type. The length check above ensures that at least
    // these 14 bytes are present.
    EFI_MAC_ADDRESS Destination = {}, Source = {};
    std::memcpy(Destination.Addr, Bytes.data(), 6);
    std::memcpy(Source.Addr, Bytes.data() + 6, 6);
    uint16_t Type = (uint16_t)(Bytes[12] << 8 | Bytes[13]);
    Status = SendFrame(Child->Service, &Destination, &Source, Type,
                       std::vector<uint8_t>(Bytes.begin() + kMediaHeader, Bytes.end()));
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Alternate mode uses a counter that all children of the card share: at 4 the token completes
  // inside the call, at 5 it waits. In InsideCall mode the counter does not move, as the
  // right-hand side is not evaluated.
  bool Inside = Card->Completion == TxCompletion::InsideCall ||
                (Card->Completion == TxCompletion::Alternate && (Card->Transmits++ % 2) == 0);
  if (Inside) {
    Complete(Token, EFI_SUCCESS);
  } else {
    // The frame has already been written to the line; only the token's completion waits, for
    // CompleteTransmits on a later poll or for a cancel.
    Token->Status = EFI_NOT_READY;
    Child->TxDone.push_back(Token);
  }
  return EFI_SUCCESS;
}

bool Queued(const std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> &Tokens,
            EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  return std::find(Tokens.begin(), Tokens.end(), Token) != Tokens.end();
}

EFI_STATUS EFIAPI MnpReceive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  MnpChild *Child = Checked(This);
  if (Child == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  // A token may wait only once, and no two waiting tokens may share an event, since a signal could
  // not tell which of them had finished. The lambda's parameter hides the function of the same
  // name.
  if (Queued(Child->RxTokens, Token) ||
      std::any_of(Child->RxTokens.begin(), Child->RxTokens.end(),
                  [&](auto *Queued) { return Queued->Event == Token->Event; })) {
    return EFI_ACCESS_DENIED;
  }
  Child->RxTokens.push_back(Token);
  // Frames may have been queued while no token was waiting, so the new token can complete, and its
  // notify function run, before MnpReceive returns.
  DeliverQueued(Child);
  return EFI_SUCCESS;
}

// With a null token, aborts all waiting receives and transmits but, unlike CancelAll, keeps queued
// frames for later receives. A given token is looked for among the receives first and then among
// the transmits.
EFI_STATUS EFIAPI MnpCancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  MnpChild *Child = Checked(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  if (Token == nullptr) {
    // Takes the front anew each round rather than iterating, because a notify function run by
    // Complete may change the list.
    while (!Child->RxTokens.empty()) {
      auto *Next = Child->RxTokens.front();
      Child->RxTokens.pop_front();
      Next->Packet.RxData = nullptr;
      Complete(Next, EFI_ABORTED);
    }
    while (!Child->TxDone.empty()) {
      auto *Next = Child->TxDone.front();
      Child->TxDone.pop_front();
      Complete(Next, EFI_ABORTED);
    }
    return EFI_SUCCESS;
  }
  for (auto *List : {&Child->RxTokens, &Child->TxDone}) {
    auto Found = std::find(List->begin(), List->end(), Token);
    if (Found != List->end()) {
      List->erase(Found);
      // RxData and TxData share storage in the token's Packet union, so the pointer is cleared for
      // receives only; an aborted transmit keeps its TxData.
      if (List == &Child->RxTokens) {
        Token->Packet.RxData = nullptr;
      }
      Complete(Token, EFI_ABORTED);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Polls the whole card, so frames and completions for other children and other VLANs of the same
// NIC are handled too.
EFI_STATUS EFIAPI MnpPoll(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  MnpChild *Child = Checked(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  PollNic(Child->Service->Card);
  return EFI_SUCCESS;
}

// The entries are positional and must follow the order of the protocol's members. Each child gets
// its own copy, whose address identifies the child in later calls.
const EFI_MANAGED_NETWORK_PROTOCOL kMnpTemplate = {MnpGetModeData, MnpConfigure, MnpMcastIpToMac, MnpGroups,
                                                   MnpTransmit,    MnpReceive,   MnpCancel,       MnpPoll};

MnpService *ServiceOf(EFI_SERVICE_BINDING_PROTOCOL *This) { return Lookup<EFI_SERVICE_BINDING_PROTOCOL, MnpService>(This); }

EFI_STATUS EFIAPI MnpCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  MnpService *Service = ServiceOf(This);
  if (Service == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return CreateMnpChild(Service, ChildHandle, false);
}

EFI_STATUS EFIAPI MnpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  MnpService *Service = ServiceOf(This);
  if (Service == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return DestroyMnpChild(Service, ChildHandle);
}

// Which service of the NIC a frame belongs to; its tag is taken off.
MnpService *Classify(Nic *Card, Frame *Bytes) {
  // The length test comes first so that the tag bytes can be read and removed without running past
  // the end of a short frame.
  if (Bytes->size() >= kMediaHeader + kVlanTag && (*Bytes)[12] == 0x81 && (*Bytes)[13] == 0x00) {
    // The low 12 bits are the VLAN ID and the priority bits above them are dropped: 0x6005 gives
    // VLAN 5.
    uint16_t VlanId = (uint16_t)(((*Bytes)[14] << 8 | (*Bytes)[15]) & 0x0FFF);
    // With the four tag bytes gone, the inner type sits at offset 12, where Distribute expects it
    // in tagged and untagged frames alike.
    Bytes->erase(Bytes->begin() + 12, Bytes->begin() + 16);
    // ID 0 marks a tag that carries only a priority, so the frame belongs to the untagged service.
    if (VlanId == 0) {
      return Card->Untagged.get();
    }
    auto Found = Card->Vlans.find(VlanId);
    return Found == Card->Vlans.end() ? nullptr : Found->second.get();
  }
  return Card->Untagged.get();
}

void Distribute(Nic *Card, Frame Bytes) {
  MnpService *Service = Classify(Card, &Bytes);
  if (Service == nullptr || Bytes.size() < kMediaHeader) {
    Card->Count.Unwanted++;
    return;
  }
  auto Held = std::make_shared<HeldFrame>();
  Held->Card = Card;
  Held->EtherType = (uint16_t)(Bytes[12] << 8 | Bytes[13]);
  Held->Broadcast = IsBroadcast(Bytes.data());
  Held->Multicast = !Held->Broadcast && IsMulticast(Bytes.data());
  Held->Bytes = std::move(Bytes);
  std::vector<MnpChild *> Takers;
  for (MnpChild *Child : Service->Children) {
    bool Promiscuous = false;
    // A child whose queue is full misses this frame, while the other children can still take it.
    if (Accepts(Child, *Held, &Promiscuous) && Child->Queue.size() < kChildQueueLimit) {
      Child->Queue.push_back({Held, Promiscuous});
      Held->Holders++;
      Takers.push_back(Child);
    }
  }
  if (Takers.empty()) {
    Card->Count.Unwanted++;
    return;
  }
  // Counts frames, not children: a frame taken by three children adds one here, and ReleaseHold
  // takes it off when the third lets go. It must be raised before delivery, since a notify
  // function may recycle at once.
  Card->HeldBuffers++;
  // Delivery waits until all holds are counted. If it were done in the loop above, the first child
  // could recycle and bring Holders to 0 while others were still being added.
  for (MnpChild *Child : Takers) {
    DeliverQueued(Child);
  }
}

void CompleteTransmits(MnpService *Service) {
  for (MnpChild *Child : Service->Children) {
    while (!Child->TxDone.empty()) {
      auto *Token = Child->TxDone.front();
      Child->TxDone.pop_front();
      Complete(Token, EFI_SUCCESS);
    }
  }
}

}  // namespace

bool IsBroadcast(const uint8_t *Mac) {
  static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return std::memcmp(Mac, kAllOnes, 6) == 0;
}

// The lowest bit of the first byte marks a group address. It is set for broadcast too, so callers
// that tell the two apart test IsBroadcast first.
bool IsMulticast(const uint8_t *Mac) { return (Mac[0] & 1) != 0; }

MnpChild *MnpChildOf(EFI_MANAGED_NETWORK_PROTOCOL *Protocol) {
  return Lookup<EFI_MANAGED_NETWORK_PROTOCOL, MnpChild>(Protocol);
}

// Gives up one child's hold; the last one frees the card's buffer, so that PollNic may read again.
// It must run exactly once per hold, or the counts go wrong.
void ReleaseHold(const FramePtr &Held) {
  if (--Held->Holders == 0) {
    Held->Card->HeldBuffers--;
  }
}

// The service is registered under the address of its Binding member, so the object must stay in
// place until DestroyMnpService removes the entry. Nothing is installed in the firmware here;
// InstallServiceBindings does that. VlanId 0 stands for untagged traffic.
std::unique_ptr<MnpService> NewMnpService(Nic *Card, uint16_t VlanId, EFI_HANDLE Handle) {
  auto Service = std::make_unique<MnpService>();
  Service->Binding = {MnpCreateChild, MnpDestroyChild};
  Service->Card = Card;
  Service->VlanId = VlanId;
  Service->Handle = Handle;
  Services()[&Service->Binding] = Service.get();
  return Service;
}

// Internal children are left out of UserChildHandles and UserChildren, so VlanRemove neither
// disconnects them nor is refused because of them.
EFI_STATUS CreateMnpChild(MnpService *Service, EFI_HANDLE *ChildHandle, bool Internal) {
  auto *Child = new MnpChild;
  Child->Protocol = kMnpTemplate;
  Child->Service = Service;
  Child->Internal = Internal;
  return AdoptChild(Service, Child, &gEfiManagedNetworkProtocolGuid, ChildHandle);
}

EFI_STATUS DestroyMnpChild(MnpService *Service, EFI_HANDLE ChildHandle) {
  // The protocol goes first: drivers that still hold it are stopped by
  // the firmware, and they may come back here while it goes.
  return RemoveChild(Service, ChildHandle, &gEfiManagedNetworkProtocolGuid, CancelAll);
}

void DestroyMnpService(MnpService *Service) {
  if (Service->Arp != nullptr) {
    DestroyArpService(Service->Arp);
    // Cleared because PollNic tests this pointer before it calls ArpTick.
    Service->Arp = nullptr;
  }
  // The front is fetched anew each round, since destroying one child may take others with it.
  while (!Service->Children.empty()) {
    MnpChild *Child = Service->Children.front();
    // A child whose removal fails is cancelled and dropped all the same, so that the loop can move
    // on.
    if (EFI_ERROR(DestroyMnpChild(Service, Child->Handle))) {
      CancelAll(Child);
      DropChild(Service, Child);
    }
  }
  if (hostfw::Running()) {
    Bs()->UninstallProtocolInterface(Service->Handle, &gEfiManagedNetworkServiceBindingProtocolGuid, &Service->Binding);
  }
  Services().erase(&Service->Binding);
}

// Builds destination, source, optional tag, type and payload into one frame and writes it to the
// line. Payload must not contain a media header, and a null Source means the card's current
// address.
EFI_STATUS SendFrame(MnpService *Service, const EFI_MAC_ADDRESS *Destination, const EFI_MAC_ADDRESS *Source,
                     uint16_t EtherType, const std::vector<uint8_t> &Payload) {
  Nic *Card = Service->Card;
  if (Card->Mode.State != EfiSimpleNetworkInitialized) {
    return EFI_NOT_STARTED;
  }
  std::vector<uint8_t> Bytes(Destination->Addr, Destination->Addr + 6);
  const uint8_t *From = Source != nullptr ? Source->Addr : Card->Mode.CurrentAddress.Addr;
  Bytes.insert(Bytes.end(), From, From + 6);
  if (Service->VlanId != 0) {
    // The priority takes the top three bits and the VLAN ID the low ones: priority 3 on VLAN 5
    // gives 0x6005, sent as 81 00 60 05.
    uint16_t Tci = (uint16_t)(Service->Priority << 13 | Service->VlanId);
    Bytes.insert(Bytes.end(), {0x81, 0x00, (uint8_t)(Tci >> 8), (uint8_t)Tci});
  }
  Bytes.insert(Bytes.end(), {(uint8_t)(EtherType >> 8), (uint8_t)EtherType});
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  Card->Line->Write(Bytes.data(), Bytes.size());
  Card->Count.Sent++;
  return EFI_SUCCESS;
}

// Does one round of the card's work in a fixed order: delayed transmit completions, incoming
// frames, ARP timing, then queued DPCs. Both the poll timer and MnpPoll lead here.
void PollNic(Nic *Card) {
  std::vector<MnpService *> All = {Card->Untagged.get()};
  for (auto &Entry : Card->Vlans) {
    All.push_back(Entry.second.get());
  }
  for (MnpService *Service : All) {
    CompleteTransmits(Service);
  }
  // No more from the wire while every receive buffer is held.
  if (Card->Mode.State == EfiSimpleNetworkInitialized) {
    Frame Bytes;
    // The limit is tested before Read, so a frame that cannot be held stays on the wire. With
    // ReceiveBuffers 2 and two frames held, reading pauses until one is released; frames that
    // nobody takes do not count.
    while (Card->HeldBuffers < Card->Options.ReceiveBuffers && Card->Line->Read(&Bytes)) {
      Card->Count.Received++;
      Distribute(Card, std::move(Bytes));
    }
  }
  for (MnpService *Service : All) {
    if (Service->Arp != nullptr) {
      ArpTick(Service->Arp);
    }
  }
  // Comes last so that procedures queued by notify functions during this round can run before it
  // returns. If the protocol is not found, the step is skipped.
  EFI_DPC_PROTOCOL *Dpc = nullptr;
  if (!EFI_ERROR(Bs()->LocateProtocol(&DpcProtocolGuid, nullptr, (VOID **)&Dpc))) {
    Dpc->DispatchDpc(Dpc);
  }
}

// Returns a snapshot, so the caller can disconnect drivers while the list of children changes
// underneath.
std::vector<EFI_HANDLE> UserChildHandles(MnpService *Service) {
  std::vector<EFI_HANDLE> Handles;
  for (MnpChild *Child : Service->Children) {
    if (!Child->Internal) {
      Handles.push_back(Child->Handle);
    }
  }
  return Handles;
}

size_t UserChildren(MnpService *Service) {
  return (size_t)std::count_if(Service->Children.begin(), Service->Children.end(),
                               [](MnpChild *Child) { return !Child->Internal; });
}

}  // namespace netstandin
