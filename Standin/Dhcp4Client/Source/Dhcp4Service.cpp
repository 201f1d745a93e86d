// The DHCPv4 service binding and its clients: the protocol members, the
// exchange with the server (DISCOVER, OFFER, REQUEST, ACK or NAK), the
// lease's renewal, rebinding and end, all on the harness's virtual clock.
#include "Internal.h"

#include <HostFirmware/Harness.h>
#include <NetworkStandin/ChildBinding.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <functional>
#include <random>

namespace dhcp4client {
namespace {

// Runs DHCPv4 clients as state machines driven by a periodic firmware timer. Install opens a
// service's socket and starts the timer; each tick, Serve drains the socket, passes matching
// replies to Answered and then lets TimeGoesBy act on deadlines. The protocol members start, renew
// or end an exchange by changing a Child's State, and a call without an event drives the same loop
// through Wait. Report runs the caller's callback, which may stop or destroy the client, so code
// after it checks Alive and State before going on. All services and the message logs sit in one
// shared State.
constexpr uint64_t kSecondNs = 1000000000ULL;
// The least time between two repeats of a renewal (RFC 2131 4.4.5).
constexpr uint64_t kLeastRepeatNs = 60 * kSecondNs;
constexpr uint32_t kInfiniteLease = 0xFFFFFFFF;

EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

struct Service;

// One client. State decides which times count: DueNs while an exchange or renewal is waiting, T1Ns
// while bound, T2Ns while renewing, ExpiresNs while renewing or rebinding.
struct Child {
  EFI_DHCP4_PROTOCOL Protocol{};
  Service *Owner = nullptr;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  bool Configured = false;
  // The caller's configuration, with copies of what it points to.
  EFI_DHCP4_CONFIG_DATA Config{};
  // Holds the bytes that OptionList points to, and Config.OptionList points into OptionList in
  // turn, so the three must be rebuilt together.
  std::vector<Bytes> OptionBytes;
  std::vector<EFI_DHCP4_PACKET_OPTION *> OptionList;
  std::vector<uint32_t> DiscoverTimeouts;
  std::vector<uint32_t> RequestTimeouts;
  // The exchange in progress.
  uint32_t Xid = 0;
  uint64_t StartedNs = 0;
  size_t Try = 0;
  uint64_t DueNs = 0;
  // The offers the callback kept for later (EFI_NOT_READY) in this try.
  std::vector<std::pair<Reply, Bytes>> Offers;
  // The selected offer, kept to repeat the REQUEST and to supply the server's address when an ACK
  // lacks it.
  Reply Offer;
  // What a run that gave no lease ends with.
  EFI_STATUS Result = EFI_ABORTED;
  EFI_EVENT Completion = nullptr;
  EFI_EVENT RenewCompletion = nullptr;
  // The lease (host order) and the times its phases end.
  Reply Lease;
  uint64_t T1Ns = 0;
  uint64_t T2Ns = 0;
  uint64_t ExpiresNs = 0;
  Bytes ReplyBuffer;  // an EFI_DHCP4_PACKET holding the last ACK
};

std::unique_ptr<Child> NewChild(Service *Owner);

// The constructor's lambda captures this, so a Service must not move; the list holds it by
// unique_ptr.
struct Service {
  Service() : Clients({&gEfiDhcp4ProtocolGuid, [this] { return NewChild(this); },
                       [](Child &C) -> VOID * { return &C.Protocol; }, nullptr}) {}

  ClientOptions Options;
  EFI_HANDLE Controller = nullptr;
  MacAddress Mac{};
  int Socket = -1;
  EFI_EVENT Poll = nullptr;
  netstandin::ChildBinding<Child> Clients;
};

struct State {
  std::list<std::unique_ptr<Service>> Services;
  std::vector<Message> Sent;
  std::vector<Message> Received;
  std::mt19937 Random{std::random_device{}()};
};

// Made on first use and never destroyed, so it is still there while other static objects are torn
// down.
State &Everything() {
  static auto *S = new State;
  return *S;
}

// Compares addresses without reading through This, so an unknown pointer gives nullptr.
Child *ChildOf(EFI_DHCP4_PROTOCOL *This) {
  for (auto &Owned : Everything().Services) {
    for (Child *C : Owned->Clients.Children()) {
      if (&C->Protocol == This) {
        return C;
      }
    }
  }
  return nullptr;
}

// Asks the services whether they still hold C. It is needed after each step that may run a
// callback, since C may have been destroyed there.
bool Alive(Child *C) {
  return std::any_of(Everything().Services.begin(), Everything().Services.end(),
                     [C](const auto &Owned) { return Owned->Clients.Holds(C); });
}

EFI_IPv4_ADDRESS ToAddress(uint32_t Host) {
  return {{(UINT8)(Host >> 24), (UINT8)(Host >> 16), (UINT8)(Host >> 8), (UINT8)Host}};
}

uint32_t ToHost(const EFI_IPv4_ADDRESS &A) {
  return (uint32_t)A.Addr[0] << 24 | (uint32_t)A.Addr[1] << 16 | (uint32_t)A.Addr[2] << 8 | A.Addr[3];
}

// Message bytes as an EFI_DHCP4_PACKET in a buffer of its own.
Bytes AsPacket(const Bytes &Message) {
  // At least a whole EFI_DHCP4_PACKET is allocated, so reading the structure stays inside the
  // buffer even for a short message. Size covers that padding, Length does not.
  Bytes Out(OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4) + std::max(Message.size(), sizeof(EFI_DHCP4_PACKET)), 0);
  auto *Packet = reinterpret_cast<EFI_DHCP4_PACKET *>(Out.data());
  Packet->Size = (UINT32)(Out.size());
  Packet->Length = (UINT32)Message.size();
  std::memcpy(&Packet->Dhcp4, Message.data(), Message.size());
  return Out;
}

// The caller's callback for one event; EFI_SUCCESS without one. Where
// the caller takes a replacement, a packet the callback names in place of
// the message (NewPacket, the callback's own memory) comes back in
// *Replacement.
EFI_STATUS Report(Child *C, EFI_DHCP4_EVENT Event, const Bytes *Message, Bytes *Replacement = nullptr) {
  if (C->Config.Dhcp4Callback == nullptr) {
    return EFI_SUCCESS;
  }
  // The callback gets a copy that lasts for this call only; changes made to it in place do not
  // reach the message.
  Bytes Packet = Message != nullptr ? AsPacket(*Message) : Bytes{};
  auto *Given = Message != nullptr ? reinterpret_cast<EFI_DHCP4_PACKET *>(Packet.data()) : nullptr;
  EFI_DHCP4_PACKET *NewPacket = nullptr;
  EFI_STATUS Status =
      C->Config.Dhcp4Callback(&C->Protocol, C->Config.CallbackContext, C->State, Event, Given, &NewPacket);
  if (Replacement != nullptr && NewPacket != nullptr && NewPacket != Given) {
    // The packet's own sizes are the caller's bytes: Length must lie inside Size.
    UINT32 Header = OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4);
    UINT32 Room = NewPacket->Size > Header ? NewPacket->Size - Header : 0;
    const uint8_t *Start = reinterpret_cast<const uint8_t *>(&NewPacket->Dhcp4);
    // The smaller of the two sizes wins. With a Header of 8, Size 308 and Length 400 copy 300
    // bytes, and a Size of 8 or less copies none.
    Replacement->assign(Start, Start + std::min(NewPacket->Length, Room));
  }
  return Status;
}

void Send(Child *C, const Bytes &Message) {
  // Logged before sending and whatever sendto returns, so Sent lists attempts.
  Everything().Sent.push_back(Describe(Message));
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_port = htons(kServerPort);
  To.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  sendto(C->Owner->Socket, Message.data(), Message.size(), 0, reinterpret_cast<sockaddr *>(&To), sizeof To);
}

uint16_t SecondsSince(Child *C) {
  uint64_t Elapsed = (hostfw::NowNs() - C->StartedNs) / kSecondNs;
  // The message has 16 bits for the seconds, so long exchanges stay at 65535 instead of wrapping.
  return (uint16_t)std::min<uint64_t>(Elapsed, 0xFFFF);
}

void Signal(EFI_EVENT *Event) {
  if (*Event != nullptr) {
    // Cleared before signalling, so each event is signalled once and a notify function may store a
    // new one.
    EFI_EVENT Done = *Event;
    *Event = nullptr;
    Bs()->SignalEvent(Done);
  }
}

// Ends a run without a lease. State is already Dhcp4Init when the callback hears of it, and Result
// is what a waiting Start returns.
void Fail(Child *C, EFI_STATUS Result) {
  C->Result = Result;
  C->State = Dhcp4Init;
  C->Offers.clear();
  Report(C, Dhcp4Fail, nullptr);
  if (Alive(C)) {
    Signal(&C->Completion);
  }
}

// Tries beyond the list repeat its last value: with 4, 8, 16, 32, try 1 waits 8 s and try 9 waits
// 32 s. The list must not be empty, which Install and Configure ensure.
uint64_t TimeoutNs(const std::vector<uint32_t> &Timeouts, size_t Try) {
  return (uint64_t)Timeouts[std::min(Try, Timeouts.size() - 1)] * kSecondNs;
}

void SendDiscover(Child *C) {
  Bytes Message = BuildMessage(kDiscover, C->Xid, C->Owner->Mac, SecondsSince(C), ToHost(C->Config.ClientAddress), 0,
                               C->Config);
  // Message can be both input and replacement because Report works on its own copy.
  if (EFI_ERROR(Report(C, Dhcp4SendDiscover, &Message, &Message))) {
    Fail(C, EFI_ABORTED);
    return;
  }
  Send(C, Message);
  C->DueNs = hostfw::NowNs() + TimeoutNs(C->DiscoverTimeouts, C->Try);
}

void BeginDiscover(Child *C) {
  // A new transaction id makes late answers to an earlier run fail in ReadReply.
  C->Xid = Everything().Random();
  C->StartedNs = hostfw::NowNs();
  C->Try = 0;
  C->State = Dhcp4Selecting;
  C->Offers.clear();
  SendDiscover(C);
}

// Leaves DueNs alone; the callers set it once the request is out.
void SendRequest(Child *C, uint32_t Address, uint32_t ServerId) {
  Bytes Message = BuildMessage(kRequest, C->Xid, C->Owner->Mac, SecondsSince(C), Address, ServerId, C->Config);
  if (EFI_ERROR(Report(C, Dhcp4SendRequest, &Message, &Message))) {
    Fail(C, EFI_ABORTED);
    return;
  }
  Send(C, Message);
}

// The renewal's request: the server holding the lease answers a broadcast
// REQUEST that names the address (the socket cannot receive the unicast
// answer a REQUEST from the address itself would get).
void SendRenewal(Child *C) {
  // The server id is passed as 0 and so left out, because a renewal is not an answer to one
  // server's offer.
  Bytes Message = BuildMessage(kRequest, C->Xid, C->Owner->Mac, SecondsSince(C), C->Lease.YourAddress, 0, C->Config);
  Send(C, Message);
  uint64_t Now = hostfw::NowNs();
  uint64_t Until = C->State == Dhcp4Renewing ? C->T2Ns : C->ExpiresNs;
  // Waits half the time left to the next phase, but at least 60 s: 1000 s left gives 500 s, 100 s
  // left gives 60 s. A wait that runs past the phase's end does no harm, as TimeGoesBy tests that
  // end first.
  C->DueNs = Now + std::max(kLeastRepeatNs, Until > Now ? (Until - Now) / 2 : 0);
}

// Lease and reply are cleared before the callback, so GetModeData called from there reports no
// address.
void LoseLease(Child *C) {
  C->State = Dhcp4Init;
  C->Lease = Reply{};
  C->ReplyBuffer.clear();
  Report(C, Dhcp4AddressLost, nullptr);
  if (Alive(C)) {
    Signal(&C->RenewCompletion);
  }
}

void TakeLease(Child *C, const Reply &Ack, const Bytes &Message) {
  // Must be read before State becomes Dhcp4Bound, as it decides which of the two events is
  // signalled at the end.
  bool Renewal = C->State == Dhcp4Renewing || C->State == Dhcp4Rebinding;
  C->Lease = Ack;
  if (C->Lease.ServerId == 0) {
    C->Lease.ServerId = C->Offer.ServerId;
  }
  C->ReplyBuffer = AsPacket(Message);
  uint64_t Now = hostfw::NowNs();
  // An infinite or absent lease time puts all three deadlines out of reach, so the client stays
  // bound.
  if (Ack.LeaseTime == kInfiniteLease || Ack.LeaseTime == 0) {
    C->T1Ns = C->T2Ns = C->ExpiresNs = UINT64_MAX;
  } else {
    uint64_t Lease = (uint64_t)Ack.LeaseTime * kSecondNs;
    C->ExpiresNs = Now + Lease;
    // A server's T1 or T2 counts only when nonzero and shorter than the lease. Otherwise the
    // defaults are a half and seven eighths: a lease of 3600 s renews after 1800 s and rebinds
    // after 3150 s.
    C->T1Ns = Now + (Ack.T1 != 0 && Ack.T1 < Ack.LeaseTime ? (uint64_t)Ack.T1 * kSecondNs : Lease / 2);
    C->T2Ns = Now + (Ack.T2 != 0 && Ack.T2 < Ack.LeaseTime ? (uint64_t)Ack.T2 * kSecondNs : Lease / 8 * 7);
  }
  C->State = Dhcp4Bound;
  Report(C, Dhcp4BoundCompleted, &Message);
  if (Alive(C)) {
    Signal(Renewal ? &C->RenewCompletion : &C->Completion);
  }
}

// The offer chosen goes to the callback, which may name another offer of
// this run in its place; EFI_NOT_READY refuses it, and the client goes on
// asking in the try it is in.
void Select(Child *C, const Reply &Offer, const Bytes &Message) {
  // Starts as the offer itself, so a difference afterwards means that the callback named another
  // packet.
  Bytes Chosen = Message;
  EFI_STATUS Status = Report(C, Dhcp4SelectOffer, &Message, &Chosen);
  // The callback may have called Stop or destroyed the client, and then this selection is void.
  if (!Alive(C) || C->State != Dhcp4Selecting) {
    return;
  }
  // Runs before the refusal check, so a refused selection also drops the offers collected in this
  // try.
  C->Offers.clear();
  if (Status == EFI_NOT_READY) {
    return;
  }
  Reply Taken = Offer;
  // A replacement must pass the same checks as a received reply, including this run's transaction
  // id and MAC address.
  if (EFI_ERROR(Status) || (Chosen != Message && !ReadReply(Chosen, C->Xid, C->Owner->Mac, &Taken))) {
    Fail(C, EFI_ABORTED);
    return;
  }
  C->Offer = Taken;
  C->State = Dhcp4Requesting;
  C->Try = 0;
  SendRequest(C, Taken.YourAddress, Taken.ServerId);
  C->DueNs = hostfw::NowNs() + TimeoutNs(C->RequestTimeouts, C->Try);
}

// Handles a reply that ReadReply has already matched to this client. State decides which types
// matter: an ACK while selecting or an offer while requesting is ignored.
void Answered(Child *C, const Reply &Answer, const Bytes &Message) {
  switch (C->State) {
    case Dhcp4Selecting: {
      if (Answer.Type != kOffer) {
        return;
      }
      EFI_STATUS Status = Report(C, Dhcp4RcvdOffer, &Message);
      if (!Alive(C) || C->State != Dhcp4Selecting) {
        return;
      }
      if (Status == EFI_NOT_READY) {
        // Kept until DueNs, when TimeGoesBy selects the first one collected.
        C->Offers.emplace_back(Answer, Message);
      } else if (EFI_ERROR(Status)) {
        Fail(C, EFI_ABORTED);
      } else {
        Select(C, Answer, Message);
      }
      return;
    }
    case Dhcp4Requesting:
    case Dhcp4Renewing:
    case Dhcp4Rebinding:
      if (Answer.Type == kAck) {
        if (EFI_ERROR(Report(C, Dhcp4RcvdAck, &Message))) {
          Fail(C, EFI_ABORTED);
          return;
        }
        TakeLease(C, Answer, Message);
      } else if (Answer.Type == kNak) {
        Report(C, Dhcp4RcvdNak, &Message);
        if (!Alive(C)) {
          return;
        }
        // A refused request starts over with a new DISCOVER, whereas a refusal during renewal or
        // rebinding ends the lease.
        if (C->State == Dhcp4Requesting) {
          BeginDiscover(C);
        } else {
          LoseLease(C);
        }
      }
      return;
    default:
      return;
  }
}

// Acts on the deadlines of the current state and takes one step at most per phase, so a large jump
// of the clock is worked off over several ticks.
void TimeGoesBy(Child *C) {
  uint64_t Now = hostfw::NowNs();
  switch (C->State) {
    case Dhcp4Selecting:
      if (Now >= C->DueNs) {
        if (!C->Offers.empty()) {
          // Copied, because Select clears Offers and a reference into it would dangle.
          auto First = C->Offers.front();
          Select(C, First.first, First.second);
          // Still selecting means that the callback refused the offer, so the code goes on to the
          // next try.
          if (!Alive(C) || C->State != Dhcp4Selecting) {
            return;
          }
        }
        // With timeouts of 4, 8, 16 and 32 s, four DISCOVERs go out and the run fails after 60 s.
        if (++C->Try >= C->DiscoverTimeouts.size()) {
          Fail(C, EFI_TIMEOUT);
        } else {
          SendDiscover(C);
        }
      }
      return;
    case Dhcp4Requesting:
      if (Now >= C->DueNs) {
        if (++C->Try >= C->RequestTimeouts.size()) {
          Fail(C, EFI_TIMEOUT);
        } else {
          SendRequest(C, C->Offer.YourAddress, C->Offer.ServerId);
          C->DueNs = Now + TimeoutNs(C->RequestTimeouts, C->Try);
        }
      }
      return;
    case Dhcp4Bound:
      if (Now >= C->T1Ns) {
        C->State = Dhcp4Renewing;
        // The renewal is a new transaction, so answers to the original exchange no longer match.
        C->Xid = Everything().Random();
        Report(C, Dhcp4EnterRenewing, nullptr);
        if (Alive(C) && C->State == Dhcp4Renewing) {
          SendRenewal(C);
        }
      }
      return;
    case Dhcp4Renewing:
    case Dhcp4Rebinding:
      // The end of the lease is tested first, since T2 and DueNs may have passed as well by then.
      if (Now >= C->ExpiresNs) {
        LoseLease(C);
      } else if (C->State == Dhcp4Renewing && Now >= C->T2Ns) {
        C->State = Dhcp4Rebinding;
        Report(C, Dhcp4EnterRebinding, nullptr);
        if (Alive(C) && C->State == Dhcp4Rebinding) {
          SendRenewal(C);
        }
      } else if (Now >= C->DueNs) {
        SendRenewal(C);
      }
      return;
    default:
      return;
  }
}

// Reads what the server sent and moves every client of the service on.
void Serve(Service *S) {
  uint8_t Buffer[2048];
  for (;;) {
    ssize_t Got = recv(S->Socket, Buffer, sizeof Buffer, MSG_DONTWAIT);
    if (Got <= 0) {
      break;
    }
    Bytes Message(Buffer, Buffer + Got);
    bool Taken = false;
    for (Child *C : S->Clients.Children()) {
      Reply Answer;
      // Alive comes first because the callback of a client served earlier in this loop may have
      // destroyed this one.
      if (Alive(C) && ReadReply(Message, C->Xid, S->Mac, &Answer)) {
        // A message that matches several clients is logged once.
        if (!Taken) {
          Everything().Received.push_back(Describe(Message));
          Taken = true;
        }
        Answered(C, Answer, Message);
      }
    }
  }
  for (Child *C : S->Clients.Children()) {
    if (Alive(C)) {
      TimeGoesBy(C);
    }
  }
}

void EFIAPI PollService(EFI_EVENT Event, VOID *Context) { Serve(static_cast<Service *>(Context)); }

// Runs the exchange to its end for a caller that gave no event.
void Wait(Child *C, const std::function<bool()> &Done) {
  // Alive must come before Done, whose lambdas read the client's State.
  while (Alive(C) && !Done()) {
    pollfd Wait{C->Owner->Socket, POLLIN, 0};
    // Waits up to 1 ms of real time for the server, then moves the virtual clock on by 1 ms, so
    // deadlines still pass when no answer comes.
    poll(&Wait, 1, 1);
    hostfw::AdvanceTime(1000000);
    Serve(C->Owner);
  }
}

//
// The protocol members.
//

EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
  Child *C = ChildOf(This);
  if (C == nullptr || Mode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Mode = EFI_DHCP4_MODE_DATA{};
  Mode->State = C->State;
  // The option list in this copy still points into the client's storage and is good until the next
  // Configure.
  Mode->ConfigData = C->Config;
  std::memcpy(&Mode->ClientMacAddress, C->Owner->Mac.data(), C->Owner->Mac.size());
  // A filled ReplyBuffer marks a lease; without one the address fields stay zero. ReplyPacket
  // points into that buffer and ends with it.
  if (!C->ReplyBuffer.empty()) {
    Mode->ClientAddress = ToAddress(C->Lease.YourAddress);
    Mode->ServerAddress = ToAddress(C->Lease.ServerId);
    Mode->RouterAddress = ToAddress(C->Lease.Router);
    Mode->SubnetMask = ToAddress(C->Lease.Mask);
    Mode->LeaseTime = C->Lease.LeaseTime;
    Mode->ReplyPacket = reinterpret_cast<EFI_DHCP4_PACKET *>(C->ReplyBuffer.data());
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Data) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Null data resets the client. In Dhcp4Stopped, ticks and replies pass it by and Start is
  // refused until it is configured again.
  if (Data == nullptr) {
    C->State = Dhcp4Stopped;
    C->Configured = false;
    C->Config = EFI_DHCP4_CONFIG_DATA{};
    C->OptionBytes.clear();
    C->OptionList.clear();
    C->Lease = Reply{};
    C->ReplyBuffer.clear();
    return EFI_SUCCESS;
  }
  // Refused while an exchange or renewal runs, because that uses the options and timeouts replaced
  // below.
  if (C->State != Dhcp4Stopped && C->State != Dhcp4Init && C->State != Dhcp4Bound) {
    return EFI_ACCESS_DENIED;
  }
  if ((Data->OptionCount != 0 && Data->OptionList == nullptr) ||
      (Data->DiscoverTryCount != 0 && Data->DiscoverTimeout == nullptr) ||
      (Data->RequestTryCount != 0 && Data->RequestTimeout == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  C->OptionBytes.clear();
  C->OptionList.clear();
  for (UINT32 Index = 0; Index < Data->OptionCount; Index++) {
    const EFI_DHCP4_PACKET_OPTION *Option = Data->OptionList[Index];
    if (Option == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const uint8_t *Raw = reinterpret_cast<const uint8_t *>(Option);
    // An option is its tag byte, its length byte and Length bytes of data, hence the 2.
    C->OptionBytes.emplace_back(Raw, Raw + 2 + Option->Length);
  }
  for (Bytes &Option : C->OptionBytes) {
    C->OptionList.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Option.data()));
  }
  const ClientOptions &Defaults = C->Owner->Options;
  // A count of 0 gives an empty list, which then falls back to the defaults given to Install.
  C->DiscoverTimeouts.assign(Data->DiscoverTimeout, Data->DiscoverTimeout + Data->DiscoverTryCount);
  if (C->DiscoverTimeouts.empty()) {
    C->DiscoverTimeouts = Defaults.DiscoverTimeouts;
  }
  C->RequestTimeouts.assign(Data->RequestTimeout, Data->RequestTimeout + Data->RequestTryCount);
  if (C->RequestTimeouts.empty()) {
    C->RequestTimeouts = Defaults.RequestTimeouts;
  }
  C->Config = *Data;
  // Redirects the copied configuration from the caller's array to the client's own.
  C->Config.OptionList = C->OptionList.empty() ? nullptr : C->OptionList.data();
  // The timeouts now live in the two vectors, so the caller's pointers are dropped and GetModeData
  // cannot pass them on.
  C->Config.DiscoverTimeout = nullptr;
  C->Config.DiscoverTryCount = 0;
  C->Config.RequestTimeout = nullptr;
  C->Config.RequestTryCount = 0;
  C->Configured = true;
  // A bound client keeps its state and its lease.
  if (C->State == Dhcp4Stopped) {
    C->State = Dhcp4Init;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured || C->State == Dhcp4Stopped) {
    return EFI_NOT_STARTED;
  }
  if (C->State != Dhcp4Init) {
    return EFI_ALREADY_STARTED;
  }
  // Stored before the exchange begins, because a callback error on the first DISCOVER signals it
  // at once.
  C->Completion = CompletionEvent;
  C->Result = EFI_ABORTED;
  BeginDiscover(C);
  if (CompletionEvent != nullptr) {
    return EFI_SUCCESS;
  }
  // Without an event the exchange runs here until it is bound, failed or stopped.
  Wait(C, [C] { return C->State != Dhcp4Selecting && C->State != Dhcp4Requesting; });
  if (!Alive(C)) {
    return EFI_ABORTED;
  }
  return C->State == Dhcp4Bound ? EFI_SUCCESS : C->Result;
}

EFI_STATUS EFIAPI RenewRebind(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (C->State != Dhcp4Bound) {
    return C->Configured ? EFI_ACCESS_DENIED : EFI_NOT_STARTED;
  }
  C->RenewCompletion = CompletionEvent;
  // The state chosen also sets the pace: SendRenewal measures the wait against T2 when renewing
  // and against the lease's end when rebinding.
  C->State = RebindRequest ? Dhcp4Rebinding : Dhcp4Renewing;
  C->Xid = Everything().Random();
  SendRenewal(C);
  if (CompletionEvent != nullptr) {
    return EFI_SUCCESS;
  }
  Wait(C, [C] { return C->State != Dhcp4Renewing && C->State != Dhcp4Rebinding; });
  // Any end other than a bound client, a NAK included, is reported as a timeout.
  return Alive(C) && C->State == Dhcp4Bound ? EFI_SUCCESS : EFI_TIMEOUT;
}

EFI_STATUS EFIAPI Release(EFI_DHCP4_PROTOCOL *This) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (C->State != Dhcp4Bound && C->State != Dhcp4Renewing && C->State != Dhcp4Rebinding) {
    return EFI_ACCESS_DENIED;
  }
  // No reply is awaited, so the transaction id is random and not stored in the client.
  Bytes Message = BuildMessage(kRelease, Everything().Random(), C->Owner->Mac, 0, 0, C->Lease.ServerId, C->Config);
  // Copies the leased address from the ACK in network byte order, so it must come before
  // ReplyBuffer is cleared.
  std::memcpy(&Message[12], &C->ReplyBuffer[OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4.Header.YourAddr)], 4);  // ciaddr
  Send(C, Message);
  C->State = Dhcp4Init;
  C->Lease = Reply{};
  C->ReplyBuffer.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This) {
  Child *C = ChildOf(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Stopping drops both events without signalling them. The configuration stays, but Start needs a
  // new Configure to leave Dhcp4Stopped.
  C->State = Dhcp4Stopped;
  C->Result = EFI_ABORTED;
  C->Offers.clear();
  C->Completion = nullptr;
  C->RenewCompletion = nullptr;
  C->Lease = Reply{};
  C->ReplyBuffer.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Build(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *, UINT32, UINT8 *, UINT32, EFI_DHCP4_PACKET_OPTION **,
                        EFI_DHCP4_PACKET **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TransmitReceive(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *) { return EFI_UNSUPPORTED; }

// Meant to be called twice: first to learn the number of options, then with an array that large.
// The pointers returned lead into Packet and last as long as it does.
EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                        EFI_DHCP4_PACKET_OPTION **PacketOptionList) {
  if (ChildOf(This) == nullptr || Packet == nullptr || OptionCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The packet's own sizes are the caller's bytes: Length must lie inside Size.
  size_t Room = Packet->Size >= OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4) ? Packet->Size - OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4) : 0;
  if (Packet->Length > Room) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<const uint8_t *> Options;
  if (!OptionsOf(reinterpret_cast<const uint8_t *>(&Packet->Dhcp4), Packet->Length, &Options)) {
    return EFI_INVALID_PARAMETER;
  }
  // With 5 options and room for 3, OptionCount becomes 5 and the array is left untouched.
  if (PacketOptionList == nullptr || *OptionCount < Options.size()) {
    *OptionCount = (UINT32)Options.size();
    return Options.empty() ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
  }
  *OptionCount = (UINT32)Options.size();
  for (size_t Index = 0; Index < Options.size(); Index++) {
    PacketOptionList[Index] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(const_cast<uint8_t *>(Options[Index]));
  }
  return EFI_SUCCESS;
}

std::unique_ptr<Child> NewChild(Service *Owner) {
  auto C = std::make_unique<Child>();
  C->Owner = Owner;
  // The order follows the members of EFI_DHCP4_PROTOCOL, so entries must not be rearranged.
  C->Protocol = {GetModeData, Configure, Start, RenewRebind, Release, Stop, Build, TransmitReceive, Parse};
  return C;
}

// A UDP socket on port 68 bound to Interface, made inside the network
// namespace of Pid (0: this thread's own), and the interface's MAC
// address; -1 with the reason in *Error.
int OpenClientSocket(const std::string &Interface, pid_t Pid, MacAddress *Mac, std::string *Error) {
  int Own = -1;
  if (Pid != 0) {
    // setns moves the calling thread alone, so that thread's own namespace is held open here for
    // the way back.
    Own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int Target = open(("/proc/" + std::to_string(Pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    bool Entered = Own >= 0 && Target >= 0 && setns(Target, CLONE_NEWNET) == 0;
    if (Target >= 0) {
      close(Target);
    }
    if (!Entered) {
      *Error = std::string("cannot enter the namespace of ") + std::to_string(Pid) + ": " + std::strerror(errno);
      if (Own >= 0) {
        close(Own);
      }
      return -1;
    }
  }
  int Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int One = 1;
  sockaddr_in Local{};
  Local.sin_family = AF_INET;
  Local.sin_port = htons(kClientPort);
  // The first failure skips the rest. SO_REUSEADDR lets several services share port 68, and
  // SO_BROADCAST is required because Send addresses the broadcast address.
  bool Made = Socket >= 0 && setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One) == 0 &&
              setsockopt(Socket, SOL_SOCKET, SO_BROADCAST, &One, sizeof One) == 0 &&
              setsockopt(Socket, SOL_SOCKET, SO_BINDTODEVICE, Interface.c_str(), Interface.size()) == 0 &&
              bind(Socket, reinterpret_cast<sockaddr *>(&Local), sizeof Local) == 0;
  ifreq Request{};
  Made = Made && Interface.size() < IFNAMSIZ;
  if (Made) {
    std::memcpy(Request.ifr_name, Interface.c_str(), Interface.size());
    Made = ioctl(Socket, SIOCGIFHWADDR, &Request) == 0;
    std::memcpy(Mac->data(), Request.ifr_hwaddr.sa_data, Mac->size());
  }
  if (!Made) {
    *Error = "the DHCP client's socket on " + Interface + ": " + std::strerror(errno);
    if (Socket >= 0) {
      close(Socket);
    }
    Socket = -1;
  }
  // Runs after success and failure alike. The socket stays in the namespace it was made in, so it
  // goes on working after the thread returns.
  if (Own >= 0) {
    setns(Own, CLONE_NEWNET);
    close(Own);
  }
  return Socket;
}

}  // namespace

EFI_STATUS Install(EFI_HANDLE Controller, const ClientOptions &Options, std::string *Error) {
  std::string Ignored;
  std::string &Reason = Error != nullptr ? *Error : Ignored;
  if (Controller == nullptr) {
    Reason = "the service needs a controller handle";
    return EFI_INVALID_PARAMETER;
  }
  // TimeoutNs needs at least one entry, and Configure falls back to these lists.
  if (Options.DiscoverTimeouts.empty() || Options.RequestTimeouts.empty()) {
    Reason = "the default tries need one timeout at least";
    return EFI_INVALID_PARAMETER;
  }
  auto S = std::make_unique<Service>();
  S->Options = Options;
  S->Controller = Controller;
  S->Socket = OpenClientSocket(Options.Interface, Options.NamespacePid, &S->Mac, &Reason);
  if (S->Socket < 0) {
    return EFI_DEVICE_ERROR;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (!EFI_ERROR(Bs()->HandleProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Snp)) &&
      Snp->Mode != nullptr) {
    // Replaces the Linux interface's address, so requests carry the controller's own and replies
    // are matched against it.
    std::memcpy(S->Mac.data(), &Snp->Mode->CurrentAddress, S->Mac.size());
  }
  // Known before its binding appears: a driver waiting for it creates a
  // child inside the install.
  Service *Made = S.get();
  Everything().Services.push_back(std::move(S));
  EFI_STATUS Status = Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollService, Made, &Made->Poll);
  if (!EFI_ERROR(Status)) {
    // The period is in 100 ns units, so 10000 is 1 ms.
    Status = Bs()->SetTimer(Made->Poll, TimerPeriodic, 10000);
  }
  if (!EFI_ERROR(Status)) {
    Status = Bs()->InstallProtocolInterface(&Made->Controller, &gEfiDhcp4ServiceBindingProtocolGuid,
                                            EFI_NATIVE_INTERFACE, Made->Clients.Protocol());
  }
  // Undoes the steps in reverse. Made points into the list entry, so the event and socket are
  // closed before pop_back frees it.
  if (EFI_ERROR(Status)) {
    if (Made->Poll != nullptr) {
      Bs()->CloseEvent(Made->Poll);
    }
    close(Made->Socket);
    Everything().Services.pop_back();
    Reason = "the DHCPv4 service binding cannot be installed";
    return Status;
  }
  return EFI_SUCCESS;
}

void RemoveAll() {
  for (auto &S : Everything().Services) {
    // Once the firmware has stopped, its boot services must not be called, so the clients are
    // abandoned instead of being uninstalled.
    if (hostfw::Running()) {
      S->Clients.RemoveAll();
      Bs()->UninstallProtocolInterface(S->Controller, &gEfiDhcp4ServiceBindingProtocolGuid, S->Clients.Protocol());
      Bs()->CloseEvent(S->Poll);
    } else {
      S->Clients.Abandon();
    }
    // Closed after the poll event, so no tick reads from a closed descriptor.
    close(S->Socket);
  }
  Everything().Services.clear();
  ClearSent();
}

size_t ChildCount() {
  size_t Count = 0;
  for (auto &S : Everything().Services) {
    Count += S->Clients.Count();
  }
  return Count;
}

// Returns a copy, which later traffic or ClearSent does not change.
std::vector<Message> Sent() { return Everything().Sent; }
std::vector<Message> Received() { return Everything().Received; }

void ClearSent() {
  Everything().Sent.clear();
  Everything().Received.clear();
}

size_t CountOf(const std::vector<Message> &Messages, uint8_t Type) {
  return (size_t)std::count_if(Messages.begin(), Messages.end(), [Type](const Message &M) { return M.Type == Type; });
}

}  // namespace dhcp4client
