// A NIC of the stand-in: its handle with device path, simple network,
// service bindings and VLAN configuration; the VLAN child handles; the
// background poll; and the harness controls of NetworkStandin.h.
#include "Internal.h"

#include <HostFirmware/Harness.h>
#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>
#include <poll.h>

namespace netstandin {
namespace {

// Creates and removes NICs, answers their simple network and VLAN protocols, and lets a harness
// drive them. AddNic opens a wire, installs the protocols on the card's handle and starts a
// periodic timer that calls PollNic; VlanSet adds a further handle with its own service for each
// VLAN. The protocol functions find their card by comparing the protocol pointer with members of
// the NICs in one shared State. Pump waits for activity, serves the hooks and then advances
// firmware time, which is what lets the poll timers fire.
EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

// The stand-in's vendor node in front of every NIC's MAC node.
const EFI_GUID kNicVendorGuid = {0x3F6C2B8E, 0x71D4, 0x4A09, {0x9B, 0x35, 0x2E, 0x8F, 0x4C, 0x17, 0xA6, 0xD0}};


struct PumpHook {
  // May be negative: the hook then adds nothing to wait for, but Serve still runs on each Pump.
  int Fd;
  std::function<void()> Serve;
};

struct State {
  // Held by pointer so that a Nic keeps its address when the vector grows. Installed protocols,
  // the poll timer's context and the pointers returned by AddNic all rely on that.
  std::vector<std::unique_ptr<Nic>> Nics;
  std::vector<PumpHook> Hooks;
};

// Created on first use and never deleted, so it stays usable while other static objects are
// destroyed at exit.
State &Everything() {
  static auto *All = new State;
  return *All;
}

// The protocol structure is a member of the Nic, so its address alone identifies the card; a
// pointer that belongs to no card gives null.
Nic *NicOfSnp(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  for (auto &Card : Everything().Nics) {
    if (&Card->Snp == This) {
      return Card.get();
    }
  }
  return nullptr;
}

Nic *NicOfVlan(EFI_VLAN_CONFIG_PROTOCOL *This) {
  for (auto &Card : Everything().Nics) {
    if (&Card->VlanConfig == This) {
      return Card.get();
    }
  }
  return nullptr;
}

// A node starts with type, subtype and a little-endian length that includes these four bytes. A
// 2-byte VLAN ID therefore gives a length of 6, stored as 06 00.
void AppendNode(std::vector<uint8_t> *Path, uint8_t Type, uint8_t SubType, const void *Payload, size_t Size) {
  uint16_t Length = (uint16_t)(4 + Size);
  Path->insert(Path->end(), {Type, SubType, (uint8_t)Length, (uint8_t)(Length >> 8)});
  const auto *Bytes = static_cast<const uint8_t *>(Payload);
  Path->insert(Path->end(), Bytes, Bytes + Size);
}

// Appends the end node. VlanSet relies on its being exactly four bytes when it cuts it off to
// extend a path.
void AppendEnd(std::vector<uint8_t> *Path) { Path->insert(Path->end(), {0x7F, 0xFF, 4, 0}); }

//
// Simple network.
//
EFI_STATUS StateIs(Nic *Card, UINT32 Wanted) {
  // A null card is handled here so that callers can pass on the result of NicOfSnp without testing
  // it.
  if (Card == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Card->Mode.State == Wanted) {
    return EFI_SUCCESS;
  }
  // Tells a stopped NIC from one in another wrong state: SnpShutdown gives EFI_NOT_STARTED on a
  // stopped card but EFI_DEVICE_ERROR on one that is merely started.
  return Card->Mode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
}

// The states go stopped, started, initialized, and back one step at a time. AddNic leaves a card
// initialized, so SnpStart succeeds only after SnpShutdown and SnpStop.
EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *Card = NicOfSnp(This);
  if (Card == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Card->Mode.State != EfiSimpleNetworkStopped) {
    return EFI_ALREADY_STARTED;
  }
  Card->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *Card = NicOfSnp(This);
  EFI_STATUS Status = StateIs(Card, EfiSimpleNetworkStarted);
  if (!EFI_ERROR(Status)) {
    Card->Mode.State = EfiSimpleNetworkStopped;
  }
  return Status;
}

// Only the state changes; the requests for extra receive and transmit space are ignored.
EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRx, UINTN ExtraTx) {
  Nic *Card = NicOfSnp(This);
  EFI_STATUS Status = StateIs(Card, EfiSimpleNetworkStarted);
  if (!EFI_ERROR(Status)) {
    Card->Mode.State = EfiSimpleNetworkInitialized;
  }
  return Status;
}

EFI_STATUS EFIAPI SnpReset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Extended) {
  return StateIs(NicOfSnp(This), EfiSimpleNetworkInitialized);
}

EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *Card = NicOfSnp(This);
  EFI_STATUS Status = StateIs(Card, EfiSimpleNetworkInitialized);
  if (!EFI_ERROR(Status)) {
    // From here on PollNic reads nothing from the wire and SendFrame returns EFI_NOT_STARTED, so
    // the managed network falls quiet too.
    Card->Mode.State = EfiSimpleNetworkStarted;
  }
  return Status;
}

EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                    BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt, EFI_MAC_ADDRESS *MCastFilter) {
  Nic *Card = NicOfSnp(This);
  EFI_STATUS Status = StateIs(Card, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A bit outside ReceiveFilterMask in either argument refuses the whole call before any setting
  // has changed. The count is checked here because the copy below goes into a fixed array.
  if (((Enable | Disable) & ~Card->Mode.ReceiveFilterMask) != 0 || MCastFilterCnt > MAX_MCAST_FILTER_CNT ||
      (MCastFilterCnt != 0 && MCastFilter == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Disable wins where a bit is in both arguments: setting 0x01 with Enable 0x06 and Disable 0x02
  // gives 0x05. The result is only recorded in the mode; SnpReceive and Accepts do not consult it.
  Card->Mode.ReceiveFilterSetting = (Card->Mode.ReceiveFilterSetting | Enable) & ~Disable;
  // A reset empties the list even if new addresses are passed. Without a reset, a count of 0 keeps
  // the old list and any other count replaces it.
  if (ResetMCastFilter) {
    Card->Mode.MCastFilterCount = 0;
  } else if (MCastFilterCnt != 0) {
    Card->Mode.MCastFilterCount = (UINT32)MCastFilterCnt;
    std::memcpy(Card->Mode.MCastFilter, MCastFilter, MCastFilterCnt * sizeof(EFI_MAC_ADDRESS));
  }
  return EFI_SUCCESS;
}

// Refused for any card, in line with MacAddressChangeable being FALSE in the mode that AddNic
// fills in.
EFI_STATUS EFIAPI SnpStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SnpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *Size,
                                EFI_NETWORK_STATISTICS *Table) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SnpMcastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *Ip,
                                  EFI_MAC_ADDRESS *Mac) {
  if (NicOfSnp(This) == nullptr || Ip == nullptr || Mac == nullptr || IPv6) {
    return EFI_INVALID_PARAMETER;
  }
  std::memset(Mac, 0, sizeof *Mac);
  const uint8_t Bytes[6] = {0x01, 0x00, 0x5E, (uint8_t)(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
  std::memcpy(Mac->Addr, Bytes, 6);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpNvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset, UINTN Size,
                            VOID *Buffer) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf) {
  Nic *Card = NicOfSnp(This);
  EFI_STATUS Status = StateIs(Card, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (InterruptStatus != nullptr) {
    *InterruptStatus = 0;
  }
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
  }
  return EFI_SUCCESS;
}

// Sends a caller's buffer without adding a VLAN tag. HeaderSize 0 means that the buffer already
// holds a complete frame; otherwise the header is written into the front of the caller's own
// buffer, which must have left room for it.
EFI_STATUS EFIAPI SnpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer,
                              EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol) {
  Nic *Card = NicOfSnp(This);
  EFI_STATUS Status = StateIs(Card, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Buffer == nullptr || BufferSize < HeaderSize ||
      (HeaderSize != 0 && (HeaderSize != kMediaHeader || DestAddr == nullptr || Protocol == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  if (HeaderSize != 0) {
    std::memcpy(Bytes, DestAddr->Addr, 6);
    std::memcpy(Bytes + 6, SrcAddr != nullptr ? SrcAddr->Addr : Card->Mode.CurrentAddress.Addr, 6);
    // Protocol arrives in host order and goes out high byte first, so 0x0800 becomes 08 00.
    Bytes[12] = (uint8_t)(*Protocol >> 8);
    Bytes[13] = (uint8_t)*Protocol;
  }
  Card->Line->Write(Bytes, BufferSize);
  Card->Count.Sent++;
  return EFI_SUCCESS;
}

// Reads from the same line as PollNic, so a frame goes to whichever reads it first. Frames come as
// they are on the wire, with any VLAN tag, with no filter applied and without counting as held
// buffers.
EFI_STATUS EFIAPI SnpReceive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer,
                             EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol) {
  Nic *Card = NicOfSnp(This);
  EFI_STATUS Status = StateIs(Card, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Frame Bytes;
  if (!Card->Line->Read(&Bytes)) {
    return EFI_NOT_READY;
  }
  if (Bytes.size() > *BufferSize) {
    *BufferSize = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = Bytes.size();
  std::memcpy(Buffer, Bytes.data(), Bytes.size());
  if (HeaderSize != nullptr) {
    *HeaderSize = kMediaHeader;
  }
  // The address and type outputs are filled only when the frame is long enough to contain them;
  // for a shorter one they keep their old contents.
  if (Bytes.size() >= kMediaHeader) {
    if (DestAddr != nullptr) {
      std::memset(DestAddr, 0, sizeof *DestAddr);
      std::memcpy(DestAddr->Addr, Bytes.data(), 6);
    }
    if (SrcAddr != nullptr) {
      std::memset(SrcAddr, 0, sizeof *SrcAddr);
      std::memcpy(SrcAddr->Addr, Bytes.data() + 6, 6);
    }
    if (Protocol != nullptr) {
      *Protocol = (UINT16)(Bytes[12] << 8 | Bytes[13]);
    }
  }
  Card->Count.Received++;
  return EFI_SUCCESS;
}

// The entries are positional and must follow the protocol's layout. The last null is the Mode
// pointer, which AddNic sets in each card's copy.
const EFI_SIMPLE_NETWORK_PROTOCOL kSnpTemplate = {
    EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
    SnpStart,
    SnpStop,
    SnpInitialize,
    SnpReset,
    SnpShutdown,
    SnpReceiveFilters,
    SnpStationAddress,
    SnpStatistics,
    SnpMcastIpToMac,
    SnpNvData,
    SnpGetStatus,
    SnpTransmit,
    SnpReceive,
    nullptr,
    nullptr,
};

//
// VLAN configuration: each VLAN a child handle with services of its own.
//
EFI_STATUS EFIAPI VlanSet(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority) {
  Nic *Card = NicOfVlan(This);
  // ID 0 is refused because untagged traffic has its own service outside the Vlans map. Priority
  // has to fit the three bits that SendFrame gives it in the tag.
  if (Card == nullptr || VlanId == 0 || VlanId > EFI_VLAN_ID_MAX || Priority > 7) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Card->Vlans.find(VlanId);
  // Setting an existing VLAN again changes only its priority and keeps its handle and children.
  // SendFrame reads the priority for each frame, so the next one already uses it.
  if (Found != Card->Vlans.end()) {
    Found->second->Priority = Priority;
    return EFI_SUCCESS;
  }
  auto Service = NewMnpService(Card, VlanId, nullptr);
  Service->Priority = Priority;
  // Leaves out the card's 4-byte end node, so that the VLAN node can follow the vendor and MAC
  // nodes before a new end node closes the path.
  Service->DevicePath.assign(Card->DevicePath.begin(), Card->DevicePath.end() - 4);
  AppendNode(&Service->DevicePath, MESSAGING_DEVICE_PATH, MSG_VLAN_DP, &VlanId, sizeof VlanId);
  AppendEnd(&Service->DevicePath);
  // The null handle makes the firmware create a new one, and the service binding then joins it.
  // The firmware keeps the pointer to these bytes, so DevicePath must not be changed while it is
  // installed.
  EFI_STATUS Status = Bs()->InstallProtocolInterface(&Service->Handle, &gEfiDevicePathProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, Service->DevicePath.data());
  if (!EFI_ERROR(Status)) {
    Status = InstallServiceBindings(Service.get());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The VLAN enters the map only after both installs have succeeded, so Classify cannot route
  // frames to a half-built service.
  Card->Vlans[VlanId] = std::move(Service);
  return EFI_SUCCESS;
}

// A null VlanId lists all VLANs, any other value at most one. When nothing matches, the outputs
// are set to 0 and null and the result is EFI_NOT_FOUND.
EFI_STATUS EFIAPI VlanFind(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId, UINT16 *NumberOfVlan,
                           EFI_VLAN_FIND_DATA **Entries) {
  Nic *Card = NicOfVlan(This);
  if (Card == nullptr || NumberOfVlan == nullptr || Entries == nullptr ||
      (VlanId != nullptr && *VlanId > EFI_VLAN_ID_MAX)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_VLAN_FIND_DATA> Found;
  for (auto &Entry : Card->Vlans) {
    if (VlanId == nullptr || *VlanId == Entry.first) {
      Found.push_back({Entry.first, Entry.second->Priority});
    }
  }
  *NumberOfVlan = (UINT16)Found.size();
  *Entries = nullptr;
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID *Pool = nullptr;
  // The array comes from the firmware's pool because the caller is the one to free it, with
  // FreePool.
  if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_VLAN_FIND_DATA), &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Pool, Found.data(), Found.size() * sizeof(EFI_VLAN_FIND_DATA));
  *Entries = static_cast<EFI_VLAN_FIND_DATA *>(Pool);
  return EFI_SUCCESS;
}

// The service's children and binding go before the device path of the same handle. The path's
// bytes belong to Service, so callers must free the object only after this returns.
void RemoveVlanService(MnpService *Service) {
  DestroyMnpService(Service);
  if (hostfw::Running()) {
    Bs()->UninstallProtocolInterface(Service->Handle, &gEfiDevicePathProtocolGuid, Service->DevicePath.data());
  }
}

EFI_STATUS EFIAPI VlanRemove(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId) {
  Nic *Card = NicOfVlan(This);
  if (Card == nullptr || VlanId > EFI_VLAN_ID_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Card->Vlans.find(VlanId);
  if (Found == Card->Vlans.end()) {
    return EFI_NOT_FOUND;
  }
  // The drivers on the VLAN's children are stopped first, as when the
  // managed-network driver destroys them (each stop may take other
  // children with it); a VLAN whose users hold on stays.
  MnpService *Service = Found->second.get();
  // Each handle is tried once. Without this list, a driver that refuses to let go would be picked
  // again forever.
  std::vector<EFI_HANDLE> Tried;
  for (;;) {
    // The list is built anew each round, because one disconnect can remove other children whose
    // handles would then be stale.
    std::vector<EFI_HANDLE> Users = UserChildHandles(Service);
    if (Service->Arp != nullptr) {
      for (EFI_HANDLE Handle : ArpChildHandles(Service->Arp)) {
        Users.push_back(Handle);
      }
    }
    auto Next = std::find_if(Users.begin(), Users.end(), [&](EFI_HANDLE Handle) {
      return std::find(Tried.begin(), Tried.end(), Handle) == Tried.end();
    });
    if (Next == Users.end()) {
      break;
    }
    Tried.push_back(*Next);
    Bs()->DisconnectController(*Next, nullptr, nullptr);
  }
  // What counts is who is left, not what the disconnect calls returned. On refusal the VLAN stays
  // in place, though some of its drivers may already have been stopped.
  if (UserChildren(Service) != 0 || (Service->Arp != nullptr && ArpChildren(Service->Arp) != 0)) {
    return EFI_ACCESS_DENIED;
  }
  RemoveVlanService(Service);
  // Erasing frees the service, so this has to follow RemoveVlanService, which still uses it.
  Card->Vlans.erase(Found);
  return EFI_SUCCESS;
}

void EFIAPI PollTimer(EFI_EVENT Event, VOID *Context) { PollNic(static_cast<Nic *>(Context)); }

// Takes down the VLAN services, the untagged service, the timer and then the card's own protocols.
// It does not free the Nic; RemoveAll does so afterwards, since the installed interfaces are
// members of it.
void RemoveNic(Nic *Card) {
  for (auto &Entry : Card->Vlans) {
    RemoveVlanService(Entry.second.get());
  }
  Card->Vlans.clear();
  if (Card->Untagged != nullptr) {
    DestroyMnpService(Card->Untagged.get());
    Card->Untagged.reset();
  }
  if (hostfw::Running()) {
    if (Card->PollTimer != nullptr) {
      Bs()->CloseEvent(Card->PollTimer);
    }
    Bs()->UninstallProtocolInterface(Card->Handle, &gEfiVlanConfigProtocolGuid, &Card->VlanConfig);
    Bs()->UninstallProtocolInterface(Card->Handle, &gEfiSimpleNetworkProtocolGuid, &Card->Snp);
    Bs()->UninstallProtocolInterface(Card->Handle, &gEfiDevicePathProtocolGuid, Card->DevicePath.data());
  }
}

// Compares pointer values without following Card, so a pointer to a NIC that has since been
// removed gives null.
Nic *Find(Nic *Card) {
  for (auto &Owned : Everything().Nics) {
    if (Owned.get() == Card) {
      return Card;
    }
  }
  return nullptr;
}

MnpService *ServiceOf(Nic *Card, uint16_t VlanId) {
  if (VlanId == 0) {
    return Card->Untagged.get();
  }
  auto Found = Card->Vlans.find(VlanId);
  return Found == Card->Vlans.end() ? nullptr : Found->second.get();
}

}  // namespace

// Installs on Service->Handle, which the firmware fills in if it is null. The ARP service is made
// only after that succeeds, so Arp can be null and its users test for it.
EFI_STATUS InstallServiceBindings(MnpService *Service) {
  EFI_STATUS Status = Bs()->InstallProtocolInterface(&Service->Handle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &Service->Binding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Service->Arp = NewArpService(Service);
  return EFI_SUCCESS;
}

Nic *AddNic(const NicOptions &Options, std::string *Error) {
  std::string Reason;
  auto Card = std::make_unique<Nic>();
  Card->Options = Options;
  Card->Completion = Options.Completion;
  // An empty tap name selects the in-memory wire. Only OpenTap can supply a Reason, and a failure
  // here returns before anything is listed or installed.
  Card->Line = Options.TapName.empty() ? OpenMemoryWire() : OpenTap(Options.TapName, &Reason);
  if (Card->Line == nullptr) {
    if (Error != nullptr) {
      *Error = Reason;
    }
    return nullptr;
  }

  EFI_SIMPLE_NETWORK_MODE &Mode = Card->Mode;
  // The card starts out initialized, so PollNic and SendFrame work without a driver first calling
  // SnpStart and SnpInitialize.
  Mode.State = EfiSimpleNetworkInitialized;
  Mode.HwAddressSize = 6;
  Mode.MediaHeaderSize = kMediaHeader;
  Mode.MaxPacketSize = Options.MaxPacketSize;
  Mode.ReceiveFilterMask = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                           EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                           EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
  Mode.ReceiveFilterSetting = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::memcpy(Mode.CurrentAddress.Addr, Options.Mac.data(), 6);
  std::memcpy(Mode.PermanentAddress.Addr, Options.Mac.data(), 6);
  std::memset(Mode.BroadcastAddress.Addr, 0xFF, 6);
  Mode.IfType = 1;  // Ethernet
  Mode.MacAddressChangeable = FALSE;
  Mode.MultipleTxSupported = TRUE;
  Mode.MediaPresentSupported = TRUE;
  Mode.MediaPresent = TRUE;

  Card->Snp = kSnpTemplate;
  Card->Snp.Mode = &Card->Mode;
  Card->VlanConfig = {VlanSet, VlanFind, VlanRemove};

  AppendNode(&Card->DevicePath, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, &kNicVendorGuid, sizeof kNicVendorGuid);
  // The MAC node's payload is a 32-byte address field followed by the interface type. A 6-byte
  // address leaves bytes 6 to 31 zero.
  uint8_t MacNode[33] = {};
  std::memcpy(MacNode, Options.Mac.data(), 6);
  MacNode[32] = Mode.IfType;
  AppendNode(&Card->DevicePath, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, MacNode, sizeof MacNode);
  AppendEnd(&Card->DevicePath);

  Nic *Raw = Card.get();
  // The card is listed before anything is installed, because an install can run notify functions
  // that call its protocols, and NicOfSnp finds only listed cards.
  Everything().Nics.push_back(std::move(Card));
  Bs()->InstallProtocolInterface(&Raw->Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                 Raw->DevicePath.data());
  Bs()->InstallProtocolInterface(&Raw->Handle, &gEfiSimpleNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &Raw->Snp);
  Bs()->InstallProtocolInterface(&Raw->Handle, &gEfiVlanConfigProtocolGuid, EFI_NATIVE_INTERFACE, &Raw->VlanConfig);
  // The untagged service shares the NIC's own handle, whereas each VLAN has a separate one.
  Raw->Untagged = NewMnpService(Raw, 0, Raw->Handle);
  InstallServiceBindings(Raw->Untagged.get());
  // The timer comes last because PollNic uses Untagged without testing it, so that service must
  // exist before the first tick.
  Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollTimer, Raw, &Raw->PollTimer);
  // SetTimer counts in units of 100 ns: an interval of 1,000,000 ns becomes 10,000 units, which is
  // one millisecond.
  Bs()->SetTimer(Raw->PollTimer, TimerPeriodic, Options.PollIntervalNs / 100);
  return Raw;
}

// Each card is taken out of the firmware before the list is cleared, as its interfaces and device
// path are memory inside the Nic. The pump hooks go as well, and earlier Nic pointers become
// invalid.
void RemoveAll() {
  for (auto &Card : Everything().Nics) {
    RemoveNic(Card.get());
  }
  Everything().Nics.clear();
  Everything().Hooks.clear();
}

EFI_HANDLE NicHandle(Nic *Card) { return Find(Card) == nullptr ? nullptr : Card->Handle; }

// Null for VLAN 0, whose service sits on the handle that NicHandle returns, and for unknown VLANs.
// Find comes first so that Card is not followed unless it is still listed.
EFI_HANDLE VlanHandle(Nic *Card, uint16_t VlanId) {
  MnpService *Service = Find(Card) == nullptr || VlanId == 0 ? nullptr : ServiceOf(Card, VlanId);
  return Service == nullptr ? nullptr : Service->Handle;
}

// Card must be a NIC that AddNic returned and RemoveAll has not yet removed; unlike NicHandle,
// this does not look it up first.
void SetMediaPresent(Nic *Card, bool Present) {
  Card->Mode.MediaPresent = Present;
  Card->Line->SetCarrier(Present);
}

// Applies to later transmits. Tokens already waiting still complete on the next poll.
void SetTxCompletion(Nic *Card, TxCompletion Completion) { Card->Completion = Completion; }

size_t HeldReceiveBuffers(Nic *Card) { return Card->HeldBuffers; }

// Adds up managed-network and ARP children over the untagged service and all VLANs, leaving out
// internal managed-network children.
size_t ChildCount(Nic *Card) {
  size_t Count = 0;
  std::vector<MnpService *> All = {Card->Untagged.get()};
  for (auto &Entry : Card->Vlans) {
    All.push_back(Entry.second.get());
  }
  for (MnpService *Service : All) {
    Count += UserChildren(Service) + (Service->Arp != nullptr ? ArpChildren(Service->Arp) : 0);
  }
  return Count;
}

Counters CountersOf(Nic *Card) { return Card->Count; }

void SetArpEntry(Nic *Card, uint16_t VlanId, uint32_t Ip, const MacAddress &Mac) {
  MnpService *Service = ServiceOf(Card, VlanId);
  if (Service != nullptr && Service->Arp != nullptr) {
    ArpSetEntry(Service->Arp, Ip, Mac);
  }
}

bool ArpEntry(Nic *Card, uint16_t VlanId, uint32_t Ip, MacAddress *Mac) {
  MnpService *Service = ServiceOf(Card, VlanId);
  return Service != nullptr && Service->Arp != nullptr && ArpGetEntry(Service->Arp, Ip, Mac);
}

void FlushArpCache(Nic *Card, uint16_t VlanId) {
  MnpService *Service = ServiceOf(Card, VlanId);
  if (Service != nullptr && Service->Arp != nullptr) {
    ArpFlush(Service->Arp);
  }
}

// Returns the frames sent so far and empties the queue, so each frame is seen once. A line without
// such a queue gives an empty result.
std::vector<Frame> TakeSent(Nic *Card) {
  std::deque<Frame> *Sent = Card->Line->SentQueue();
  std::vector<Frame> Out;
  if (Sent != nullptr) {
    Out.assign(Sent->begin(), Sent->end());
    Sent->clear();
  }
  return Out;
}

// The frame is only queued; children see it once PollNic reads it. A line without an incoming
// queue ignores the call.
void Inject(Nic *Card, const Frame &Bytes) {
  std::deque<Frame> *Incoming = Card->Line->IncomingQueue();
  if (Incoming != nullptr) {
    Incoming->push_back(Bytes);
  }
}

// Makes one step of the harness loop. The result of poll is not examined: the hooks run in any
// case, and wires are read when the advance of time fires the poll timers.
void Pump(std::chrono::microseconds Wait, std::chrono::nanoseconds Step) {
  std::vector<pollfd> Fds;
  bool InMemory = false;
  for (auto &Card : Everything().Nics) {
    if (Card->Line->Fd() >= 0) {
      Fds.push_back({Card->Line->Fd(), POLLIN, 0});
    } else {
      InMemory = true;
    }
  }
  for (const PumpHook &Hook : Everything().Hooks) {
    if (Hook.Fd >= 0) {
      Fds.push_back({Hook.Fd, POLLIN, 0});
    }
  }
  // Memory wires never wake a poll: their frames are there already.
  int Timeout = InMemory ? 0 : (int)((Wait.count() + 999) / 1000);
  // The wait was rounded up to whole milliseconds, so 1 microsecond waits 1 ms, 1500 wait 2 ms and
  // 0 does not wait. With no descriptors at all there is no wait.
  if (!Fds.empty()) {
    poll(Fds.data(), Fds.size(), Timeout);
  }
  // Works on a copy, so a hook may add hooks or call RemoveAll without disturbing the loop. Hooks
  // added meanwhile first run on the next Pump.
  std::vector<PumpHook> Hooks = Everything().Hooks;
  for (PumpHook &Hook : Hooks) {
    Hook.Serve();
  }
  hostfw::AdvanceTime((uint64_t)Step.count());
}

// The deadline is measured in real time, not in the firmware time that Pump advances. With a
// deadline of 0 the condition is tested but nothing is pumped.
bool PumpUntil(const std::function<bool()> &Done, std::chrono::milliseconds Deadline) {
  auto End = std::chrono::steady_clock::now() + Deadline;
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= End) {
      // Asked once more because the condition may have come true between the loop's test and the
      // look at the clock.
      return Done();
    }
    Pump();
  }
  return true;
}

void AddPumpHook(int Fd, std::function<void()> Hook) { Everything().Hooks.push_back({Fd, std::move(Hook)}); }

}  // namespace netstandin
