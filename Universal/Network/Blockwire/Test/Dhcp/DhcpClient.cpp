// The test's DHCPv4 client on a Linux UDP socket (see DhcpClient.h).
#include "DhcpClient.h"

#include <HostFirmware/Harness.h>

#include <Protocol/ServiceBinding.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace dhcpclient {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kMagic[4] = {0x63, 0x82, 0x53, 0x63};
// Length of the fixed BOOTP header. The cookie fills bytes 236 to 239, so options start at 240.
constexpr size_t kFixed = 236;
// Values of option 53, the DHCP message type.
enum : uint8_t { kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kNak = 6 };

// One DHCPv4 instance. Configure fills Config, Start moves State and stores Ack, and GetModeData
// reads them back.
struct Child {
  EFI_DHCP4_PROTOCOL Protocol;  // first: This leads back to the child
  EFI_HANDLE Handle = nullptr;
  EFI_DHCP4_CONFIG_DATA Config{};
  bool Configured = false;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  // GetModeData hands out a pointer into this buffer, so that pointer lasts only until a later ACK
  // replaces it or the child is destroyed.
  Bytes Ack;  // the bound lease as an EFI_DHCP4_PACKET
};

// The service binding on one controller, with the children it created. CreateChild and
// DestroyChild cast their This pointer straight to Service, which is why Binding must stay the
// first member.
struct Service {
  EFI_SERVICE_BINDING_PROTOCOL Binding;  // first
  Options Settings;
  EFI_HANDLE Handle = nullptr;
  // Held by pointer because the firmware keeps the address of each child's Protocol; a child must
  // not move once installed.
  std::map<EFI_HANDLE, std::unique_ptr<Child>> Children;
};

std::map<EFI_HANDLE, std::unique_ptr<Service>> &Services() {
  static std::map<EFI_HANDLE, std::unique_ptr<Service>> All;
  return All;
}
// Counts the offers of the latest Start over all its attempts, including those the callback turned
// down.
unsigned gOffers = 0;

EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

Child *ChildOf(EFI_DHCP4_PROTOCOL *This) { return reinterpret_cast<Child *>(This); }
// A child holds no link to its service, so the owner is found by looking for its handle in each
// service; null if none has it.
Service *ServiceOf(Child *C) {
  for (auto &Entry : Services())
    if (Entry.second->Children.count(C->Handle)) return Entry.second.get();
  return nullptr;
}

// The option of a message (after the magic cookie), or nullptr.
const uint8_t *FindOption(const Bytes &Message, uint8_t Code, uint8_t *Length) {
  // Options are a tag byte, a length byte and the data, except the pad tag 0, which is a single
  // byte. The first match wins, and the result points into Message, so it must not outlive it.
  for (size_t At = kFixed + 4; At < Message.size();) {
    uint8_t Tag = Message[At];
    if (Tag == 0) {
      At++;
      continue;
    }
    // The end tag, a lone last byte or an option running past the end stops the search, so the
    // returned bytes lie within the message.
    if (Tag == 255 || At + 1 >= Message.size() || At + 2 + Message[At + 1] > Message.size()) break;
    if (Tag == Code) {
      *Length = Message[At + 1];
      return &Message[At + 2];
    }
    At += 2 + Message[At + 1];
  }
  return nullptr;
}

// A message as the UEFI packet layout holds it: Size, Length, then the message.
Bytes AsPacket(const Bytes &Message) {
  // Size counts these 8 bytes and Length does not: a 300-byte message gives Size 308 and Length
  // 300. Code that needs the raw message again skips the first 8 bytes.
  Bytes Packet(8);
  Packet.insert(Packet.end(), Message.begin(), Message.end());
  uint32_t Size = (uint32_t)Packet.size(), Length = (uint32_t)Message.size();
  std::memcpy(&Packet[0], &Size, 4);
  std::memcpy(&Packet[4], &Length, 4);
  return Packet;
}

// Builds a DISCOVER or REQUEST: fixed header, cookie, message type, the exchange's own options
// from Extra, then the options the caller configured, and the end tag.
Bytes Message(const Options &Settings, uint32_t Xid, uint8_t Type, const EFI_DHCP4_CONFIG_DATA &Config,
              const Bytes &Extra) {
  Bytes M(kFixed, 0);
  M[0] = 1;  // BOOTREQUEST
  M[1] = 1;  // Ethernet
  M[2] = 6;
  // Copied in host order; Receive compares the same four bytes, so only their equality matters.
  std::memcpy(&M[4], &Xid, 4);
  M[10] = 0x80;  // broadcast the answer: the interface has no address yet
  std::memcpy(&M[28], Settings.Mac.data(), 6);
  M.insert(M.end(), kMagic, kMagic + 4);
  M.insert(M.end(), {53, 1, Type});
  M.insert(M.end(), Extra.begin(), Extra.end());
  for (UINT32 I = 0; I < Config.OptionCount; I++) {
    const EFI_DHCP4_PACKET_OPTION *Option = Config.OptionList[I];
    M.push_back(Option->OpCode);
    M.push_back(Option->Length);
    M.insert(M.end(), Option->Data, Option->Data + Option->Length);
  }
  M.push_back(255);
  return M;
}

// The client's UDP socket, closed by the destructor on each way out of Start. Ok must be checked
// before use.
class Socket {
 public:
  explicit Socket(const std::string &Interface) {
    Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int On = 1;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    setsockopt(Fd, SOL_SOCKET, SO_BROADCAST, &On, sizeof On);
    // Binding to the device keeps the exchange on the chosen interface, which may have no address
    // to route by. Ok stays false if the socket, this step or the bind to client port 68 fails.
    Ok = Fd >= 0 &&
         setsockopt(Fd, SOL_SOCKET, SO_BINDTODEVICE, Interface.c_str(), (socklen_t)Interface.size()) == 0;
    sockaddr_in Local = {};
    Local.sin_family = AF_INET;
    Local.sin_port = htons(68);
    Ok = Ok && bind(Fd, (sockaddr *)&Local, sizeof Local) == 0;
  }
  ~Socket() {
    if (Fd >= 0) close(Fd);
  }
  bool Send(const Bytes &M) {
    sockaddr_in To = {};
    To.sin_family = AF_INET;
    To.sin_port = htons(67);
    To.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return sendto(Fd, M.data(), M.size(), 0, (sockaddr *)&To, sizeof To) == (ssize_t)M.size();
  }
  // The next server message of this exchange before the deadline.
  bool Receive(uint32_t Xid, Clock::time_point Deadline, Bytes *Out, uint8_t *Type) {
    for (;;) {
      // Worked out anew in each round, so that ignored packets can't stretch the wait. Less than a
      // whole millisecond left rounds down to 0 and ends it.
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      if (Left <= 0) return false;
      struct pollfd Wait = {Fd, POLLIN, 0};
      // A time-out or an interrupted poll goes back to the deadline test above, which decides
      // whether to give up.
      if (poll(&Wait, 1, (int)Left) <= 0) continue;
      Bytes M(1500);
      ssize_t Got = recv(Fd, M.data(), M.size(), 0);
      // Anything shorter than header plus cookie is dropped; the fixed offsets read below depend
      // on this.
      if (Got < (ssize_t)(kFixed + 4)) continue;
      // Cut to the received size so that the option search does not run on into the unused rest of
      // the buffer.
      M.resize((size_t)Got);
      uint8_t Length = 0;
      const uint8_t *Kind = FindOption(M, 53, &Length);
      // Only a BOOTREPLY (2) with this transaction id, the cookie and a one-byte message type
      // counts; others are skipped and the wait goes on.
      if (M[0] != 2 || std::memcmp(&M[4], &Xid, 4) != 0 || std::memcmp(&M[kFixed], kMagic, 4) != 0 ||
          Kind == nullptr || Length != 1)
        continue;
      *Type = *Kind;
      *Out = M;
      return true;
    }
  }
  bool Ok = false;

 private:
  int Fd = -1;
};

EFI_STATUS Callback(Child *C, EFI_DHCP4_EVENT Event, Bytes &Packet) {
  // Without a callback each event counts as accepted, so the first offer is taken.
  if (C->Config.Dhcp4Callback == nullptr) return EFI_SUCCESS;
  EFI_DHCP4_PACKET *New = nullptr;
  return C->Config.Dhcp4Callback(&C->Protocol, C->Config.CallbackContext, C->State, Event,
                                 reinterpret_cast<EFI_DHCP4_PACKET *>(Packet.data()), &New);
}

// Runs the whole exchange before returning: DISCOVER, collect offers, REQUEST, ACK, up to
// Settings.Discovers times. The configured callback can end it early with its own status;
// otherwise the result is a bound lease or EFI_TIMEOUT.
EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent) {
  Child *C = ChildOf(This);
  Service *S = ServiceOf(C);
  // Only the blocking form exists, so a caller that passes a completion event is refused.
  if (S == nullptr || CompletionEvent != nullptr) return EFI_UNSUPPORTED;
  if (!C->Configured) return EFI_NOT_STARTED;
  Socket Udp(S->Settings.Interface);
  if (!Udp.Ok) return EFI_DEVICE_ERROR;
  gOffers = 0;
  std::mt19937 Random((unsigned)Clock::now().time_since_epoch().count());
  for (unsigned Attempt = 0; Attempt < S->Settings.Discovers; Attempt++) {
    // A new id for each attempt makes Receive drop late answers to an earlier one.
    uint32_t Xid = Random();
    C->State = Dhcp4Selecting;
    if (!Udp.Send(Message(S->Settings, Xid, kDiscover, C->Config, {}))) return EFI_DEVICE_ERROR;
    Bytes Chosen;
    auto Deadline = Clock::now() + std::chrono::milliseconds(S->Settings.OfferWaitMs);
    Bytes Reply;
    uint8_t Type = 0;
    // The wait runs its full time even after an offer was accepted, so the callback sees each
    // offer that arrives and OffersSeen counts it.
    while (Udp.Receive(Xid, Deadline, &Reply, &Type)) {
      if (Type != kOffer) continue;
      gOffers++;
      Bytes Offer = AsPacket(Reply);
      EFI_STATUS Status = Callback(C, Dhcp4RcvdOffer, Offer);
      // The first accepted offer is kept and later ones don't replace it. EFI_NOT_READY means keep
      // looking; any other failure ends Start with that status.
      if (Status == EFI_SUCCESS && Chosen.empty()) {
        Chosen = Offer;
      } else if (Status != EFI_SUCCESS && Status != EFI_NOT_READY) {
        C->State = Dhcp4Init;
        return Status;
      }
    }
    if (Chosen.empty()) continue;

    // The callback sees the chosen offer once more, now as the selected one, and can still call
    // the run off before anything is requested.
    EFI_STATUS Status = Callback(C, Dhcp4SelectOffer, Chosen);
    if (EFI_ERROR(Status)) {
      C->State = Dhcp4Init;
      return Status;
    }
    Bytes Offer(Chosen.begin() + 8, Chosen.end());
    uint8_t Length = 0;
    const uint8_t *Server = FindOption(Offer, 54, &Length);
    // The REQUEST must name the server, so an offer without a 4-byte server identifier costs this
    // attempt and a new DISCOVER follows.
    if (Server == nullptr || Length != 4) continue;
    Bytes Extra = {50, 4};
    Extra.insert(Extra.end(), &Offer[16], &Offer[20]);  // the offered address
    Extra.insert(Extra.end(), {54, 4});
    Extra.insert(Extra.end(), Server, Server + 4);
    C->State = Dhcp4Requesting;
    if (!Udp.Send(Message(S->Settings, Xid, kRequest, C->Config, Extra))) return EFI_DEVICE_ERROR;
    Deadline = Clock::now() + std::chrono::milliseconds(S->Settings.AckWaitMs);
    while (Udp.Receive(Xid, Deadline, &Reply, &Type)) {
      // A NAK ends the wait at once, and like a missing ACK it leads to a new DISCOVER if attempts
      // remain.
      if (Type == kNak) break;
      if (Type != kAck) continue;
      // Stored before the callback runs, but the state turns to bound only after it agrees; a
      // GetModeData call from inside the callback therefore reports no lease yet.
      C->Ack = AsPacket(Reply);
      Status = Callback(C, Dhcp4RcvdAck, C->Ack);
      if (EFI_ERROR(Status)) {
        C->State = Dhcp4Init;
        return Status;
      }
      C->State = Dhcp4Bound;
      return EFI_SUCCESS;
    }
  }
  C->State = Dhcp4Init;
  return EFI_TIMEOUT;
}

EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
  Child *C = ChildOf(This);
  if (Mode == nullptr) return EFI_INVALID_PARAMETER;
  std::memset(Mode, 0, sizeof *Mode);
  Mode->State = C->State;
  Mode->ConfigData = C->Config;
  // Without a lease the caller still gets success, with the state and configuration set and the
  // addresses zero.
  if (C->State != Dhcp4Bound) return EFI_SUCCESS;
  Bytes M(C->Ack.begin() + 8, C->Ack.end());
  std::memcpy(&Mode->ClientAddress, &M[16], 4);
  uint8_t Length = 0;
  if (const uint8_t *Mask = FindOption(M, 1, &Length); Mask != nullptr && Length == 4) std::memcpy(&Mode->SubnetMask, Mask, 4);
  // The router option may list several addresses; the first four bytes are the first router. A
  // missing option leaves the field zero.
  if (const uint8_t *Router = FindOption(M, 3, &Length); Router != nullptr && Length >= 4)
    std::memcpy(&Mode->RouterAddress, Router, 4);
  if (const uint8_t *Server = FindOption(M, 54, &Length); Server != nullptr && Length == 4)
    std::memcpy(&Mode->ServerAddress, Server, 4);
  // Points into the child's own buffer and is not a copy.
  Mode->ReplyPacket = reinterpret_cast<EFI_DHCP4_PACKET *>(C->Ack.data());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Data) {
  Child *C = ChildOf(This);
  // Null data resets the child, and Start then answers EFI_NOT_STARTED until it is configured
  // again.
  if (Data == nullptr) {
    C->Configured = false;
    C->Config = {};
    C->State = Dhcp4Stopped;
    return EFI_SUCCESS;
  }
  // A shallow copy: the option list and callback context stay the caller's and must remain valid
  // while Start uses them.
  C->Config = *Data;
  C->Configured = true;
  C->State = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This) {
  // The configuration is kept, so Start can run again without another Configure.
  ChildOf(This)->State = Dhcp4Stopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *Packet, UINT32 *Count, EFI_DHCP4_PACKET_OPTION *List[]) {
  if (Packet == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  uint8_t *Start = Packet->Dhcp4.Option;
  // The end follows from Length, which counts from the DHCP header on, not from the start of the
  // packet structure.
  uint8_t *End = (uint8_t *)&Packet->Dhcp4 + Packet->Length;
  std::vector<EFI_DHCP4_PACKET_OPTION *> Found;
  for (uint8_t *At = Start; At < End && *At != 255;) {
    if (*At == 0) {
      At++;
      continue;
    }
    if (At + 2 > End || At + 2 + At[1] > End) return EFI_INVALID_PARAMETER;
    // The entries point into the caller's packet, so they are valid only as long as it is.
    Found.push_back((EFI_DHCP4_PACKET_OPTION *)At);
    At += 2 + At[1];
  }
  // The caller's room is saved before Count is overwritten with the number found. With Count 0 and
  // five options the call returns EFI_BUFFER_TOO_SMALL and Count 5, and a second call with room
  // for five fills the list.
  UINT32 Room = *Count;
  *Count = (UINT32)Found.size();
  if (Room < Found.size() || List == nullptr) return Found.empty() ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
  for (size_t I = 0; I < Found.size(); I++) List[I] = Found[I];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RenewRebind(EFI_DHCP4_PROTOCOL *, BOOLEAN, EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Release(EFI_DHCP4_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Build(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *, UINT32, UINT8 *, UINT32, EFI_DHCP4_PACKET_OPTION *[],
                        EFI_DHCP4_PACKET **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TransmitReceive(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Handle) {
  Service *S = reinterpret_cast<Service *>(This);
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child>();
  // Positional, so the order must match the member order of EFI_DHCP4_PROTOCOL.
  C->Protocol = {GetModeData, Configure, Start, RenewRebind, Release, Stop, Build, TransmitReceive, Parse};
  EFI_STATUS Status = Bs()->InstallProtocolInterface(Handle, &gEfiDhcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &C->Protocol);
  // On failure the child is still owned here and is freed on return; it joins the service only
  // once its protocol is installed.
  if (EFI_ERROR(Status)) return Status;
  C->Handle = *Handle;
  S->Children[*Handle] = std::move(C);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Handle) {
  Service *S = reinterpret_cast<Service *>(This);
  auto It = S->Children.find(Handle);
  if (It == S->Children.end()) return EFI_UNSUPPORTED;
  // The interface lives inside the child, so it is uninstalled before the child is erased; if the
  // firmware refuses, the child stays in place.
  EFI_STATUS Status = Bs()->UninstallProtocolInterface(Handle, &gEfiDhcp4ProtocolGuid, &It->second->Protocol);
  if (EFI_ERROR(Status)) return Status;
  S->Children.erase(It);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS Install(const Options &Settings, EFI_HANDLE *Controller) {
  auto S = std::make_unique<Service>();
  S->Binding = {CreateChild, DestroyChild};
  S->Settings = Settings;
  EFI_STATUS Status =
      Bs()->InstallProtocolInterface(Controller, &gEfiDhcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE, &S->Binding);
  if (EFI_ERROR(Status)) return Status;
  S->Handle = *Controller;
  // Moving the pointer leaves the Service itself where it is, so the Binding address installed
  // above remains valid.
  Services()[*Controller] = std::move(S);
  return EFI_SUCCESS;
}

void Uninstall(EFI_HANDLE Controller) {
  auto It = Services().find(Controller);
  // A controller without this service is ignored.
  if (It == Services().end()) return;
  Bs()->UninstallProtocolInterface(Controller, &gEfiDhcp4ServiceBindingProtocolGuid, &It->second->Binding);
  Services().erase(It);
}

int Children() {
  int Count = 0;
  for (auto &Entry : Services()) Count += (int)Entry.second->Children.size();
  return Count;
}

unsigned OffersSeen() { return gOffers; }

}  // namespace dhcpclient
