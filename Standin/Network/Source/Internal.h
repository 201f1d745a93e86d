// What the network stand-in's files share: the wire, the NIC with its
// simple network, the managed-network services (one per NIC and per VLAN)
// with their children, and the ARP services.
#pragma once

#include <HostFirmware/Harness.h>
#include <NetworkStandin/NetworkStandin.h>

#include <Protocol/Arp.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/VlanConfig.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace netstandin {

// The records behind the protocol pointers the stand-in hands out: a
// pointer it did not hand out finds nothing.
template <typename Key, typename Record>
std::map<Key *, Record *> &Registry() {
  static auto *Map = new std::map<Key *, Record *>;
  return *Map;
}

template <typename Key, typename Record>
Record *Lookup(Key *Pointer) {
  auto &Map = Registry<Key, Record>();
  auto Found = Pointer == nullptr ? Map.end() : Map.find(Pointer);
  return Found == Map.end() ? nullptr : Found->second;
}

// The children of a service: records on the service's Children whose
// Protocol their Handle carries, known in the registry by that pointer.

// Installs a new child's protocol on *ChildHandle (a new handle when NULL)
// and takes the child on; one that cannot be installed is deleted.
template <typename Owner, typename Child>
EFI_STATUS AdoptChild(Owner *Service, Child *Made, EFI_GUID *Protocol, EFI_HANDLE *ChildHandle) {
  EFI_STATUS Status = hostfw::SystemTable()->BootServices->InstallProtocolInterface(
      ChildHandle, Protocol, EFI_NATIVE_INTERFACE, &Made->Protocol);
  if (EFI_ERROR(Status)) {
    delete Made;
    return Status;
  }
  Made->Handle = *ChildHandle;
  Registry<decltype(Made->Protocol), Child>()[&Made->Protocol] = Made;
  Service->Children.push_back(Made);
  return EFI_SUCCESS;
}

// Forgets and deletes a child whose protocol is gone from its handle.
template <typename Owner, typename Child>
void DropChild(Owner *Service, Child *Gone) {
  Service->Children.remove(Gone);
  Registry<decltype(Gone->Protocol), Child>().erase(&Gone->Protocol);
  delete Gone;
}

// DestroyChild: the protocol comes off the child on ChildHandle first
// (EFI_UNSUPPORTED when the service made none there), then Release lets the
// child go and it is dropped.
template <typename Owner, typename ReleaseFn>
EFI_STATUS RemoveChild(Owner *Service, EFI_HANDLE ChildHandle, EFI_GUID *Protocol, ReleaseFn Release) {
  auto Found = std::find_if(Service->Children.begin(), Service->Children.end(),
                            [&](const auto *Child) { return Child->Handle == ChildHandle; });
  if (Found == Service->Children.end()) {
    return EFI_UNSUPPORTED;
  }
  auto *Child = *Found;
  EFI_STATUS Status =
      hostfw::SystemTable()->BootServices->UninstallProtocolInterface(ChildHandle, Protocol, &Child->Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Release(Child);
  DropChild(Service, Child);
  return EFI_SUCCESS;
}

// A TAP device (IFF_TAP | IFF_NO_PI, non-blocking) in the process's network
// namespace; its descriptor, or -1 with the reason in *Error.
int OpenTapDevice(const std::string &Name, std::string *Error);

constexpr uint16_t kEtherTypeIp4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr size_t kMediaHeader = 14;
constexpr size_t kVlanTag = 4;
// Frames a child's queue keeps while it has no receive token.
constexpr size_t kChildQueueLimit = 128;

// Where frames go and come from.
struct Wire {
  virtual ~Wire() = default;
  // One frame from the wire, if there is one (never blocks).
  virtual bool Read(Frame *Out) = 0;
  virtual void Write(const uint8_t *Bytes, size_t Length) = 0;
  // A descriptor to wait on, or -1.
  virtual int Fd() const = 0;
  virtual void SetCarrier(bool Present) {}
  // The in-memory wire's queues (nullptr for a TAP).
  virtual std::deque<Frame> *SentQueue() { return nullptr; }
  virtual std::deque<Frame> *IncomingQueue() { return nullptr; }
};

std::unique_ptr<Wire> OpenTap(const std::string &Name, std::string *Error);
std::unique_ptr<Wire> OpenMemoryWire();

struct Nic;
struct MnpService;
struct ArpService;

// A received frame (its VLAN tag taken off) while children hold it.
struct HeldFrame {
  Nic *Card = nullptr;
  Frame Bytes;
  uint16_t EtherType = 0;
  bool Broadcast = false;
  bool Multicast = false;
  int Holders = 0;
};
using FramePtr = std::shared_ptr<HeldFrame>;

struct QueuedFrame {
  FramePtr Held;
  bool Promiscuous = false;
};

struct MnpChild {
  EFI_MANAGED_NETWORK_PROTOCOL Protocol;
  MnpService *Service = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  bool Internal = false;  // the ARP service's own child
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  std::vector<EFI_MAC_ADDRESS> Groups;
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> RxTokens;
  std::deque<QueuedFrame> Queue;
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> TxDone;
};

struct MnpService {
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  Nic *Card = nullptr;
  uint16_t VlanId = 0;
  uint8_t Priority = 0;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;  // VLAN handles only
  std::list<MnpChild *> Children;
  ArpService *Arp = nullptr;
};

struct Nic {
  NicOptions Options;
  std::unique_ptr<Wire> Line;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  EFI_SIMPLE_NETWORK_PROTOCOL Snp = {};
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  EFI_VLAN_CONFIG_PROTOCOL VlanConfig = {};
  std::unique_ptr<MnpService> Untagged;
  std::map<uint16_t, std::unique_ptr<MnpService>> Vlans;
  EFI_EVENT PollTimer = nullptr;
  size_t HeldBuffers = 0;
  Counters Count;
  TxCompletion Completion = TxCompletion::Alternate;
  uint64_t Transmits = 0;
};

// Managed network (ManagedNetwork.cpp).
std::unique_ptr<MnpService> NewMnpService(Nic *Card, uint16_t VlanId, EFI_HANDLE Handle);
// Uninstalls the service binding and destroys the children left.
void DestroyMnpService(MnpService *Service);
EFI_STATUS CreateMnpChild(MnpService *Service, EFI_HANDLE *ChildHandle, bool Internal);
EFI_STATUS DestroyMnpChild(MnpService *Service, EFI_HANDLE ChildHandle);
MnpChild *MnpChildOf(EFI_MANAGED_NETWORK_PROTOCOL *Protocol);
// One poll of a NIC: completions due, frames from the wire, ARP retries.
void PollNic(Nic *Card);
// Puts a frame (payload behind the media header) on the wire of Service.
EFI_STATUS SendFrame(MnpService *Service, const EFI_MAC_ADDRESS *Destination, const EFI_MAC_ADDRESS *Source,
                     uint16_t EtherType, const std::vector<uint8_t> &Payload);
size_t UserChildren(MnpService *Service);
// The handles of the children that drivers above made.
std::vector<EFI_HANDLE> UserChildHandles(MnpService *Service);
void ReleaseHold(const FramePtr &Held);

// ARP (Arp.cpp).
ArpService *NewArpService(MnpService *Mnp);
// Uninstalls the ARP service binding, destroys its children and frees it.
void DestroyArpService(ArpService *Service);
void ArpTick(ArpService *Service);
size_t ArpChildren(ArpService *Service);
std::vector<EFI_HANDLE> ArpChildHandles(ArpService *Service);
void ArpSetEntry(ArpService *Service, uint32_t Ip, const MacAddress &Mac);
bool ArpGetEntry(ArpService *Service, uint32_t Ip, MacAddress *Mac);
void ArpFlush(ArpService *Service);

// Installs the managed-network service binding of Service and the ARP
// service over it on the service's handle.
EFI_STATUS InstallServiceBindings(MnpService *Service);

bool IsBroadcast(const uint8_t *Mac);
bool IsMulticast(const uint8_t *Mac);

}  // namespace netstandin
