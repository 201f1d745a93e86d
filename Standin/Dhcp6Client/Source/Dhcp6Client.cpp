// The DHCPv6 client of the stand-in: solicit, advertisements, request and
// reply over UDP on the interface (RFC 8415), the caller's callback at
// every step. With an IA information event the exchange runs on a 1 ms
// timer of the firmware; without one Start runs it to its end.
#include "Internal.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace dhcp6client {

namespace {

constexpr uint64_t kMagic = 0x3650434844535148ULL;  // "HQSDHCP6"
// Times in this client count 100 ns units, so 10,000,000 make one second. Irt, Mrt and Mrd are
// whole seconds and are multiplied by this before they are compared with the clock.
constexpr uint64_t kSecond = 10000000ULL;
constexpr uint8_t kSolicit = 1, kAdvertise = 2, kRequest = 3, kReply = 7;
constexpr uint16_t kClientId = 1, kServerId = 2, kIaNa = 3, kIaAddr = 5, kElapsed = 8;

// The cast from the protocol pointer to the child works only while Protocol is the first member of
// Dhcp6Child. The magic tells a live child from another pointer; EndDhcp6Child zeroes it, so a
// later call gets nullptr here.
Dhcp6Child *ChildOf(EFI_DHCP6_PROTOCOL *This) {
  auto *Child = reinterpret_cast<Dhcp6Child *>(This);
  return This != nullptr && Child->Magic == kMagic ? Child : nullptr;
}

// Reads network byte order byte by byte, so At needs no alignment: the bytes 01 02 give 258.
uint16_t Get16(const uint8_t *At) { return (uint16_t)(At[0] << 8 | At[1]); }
void Put16(Bytes &Into, uint16_t Value) { Into.insert(Into.end(), {(uint8_t)(Value >> 8), (uint8_t)Value}); }
// The length field counts the data only, not the four bytes of code and length. The elapsed time
// option with two zero bytes becomes 00 08 00 02 00 00.
void PutOption(Bytes &Into, uint16_t Code, const Bytes &Data) {
  Put16(Into, Code);
  Put16(Into, (uint16_t)Data.size());
  Into.insert(Into.end(), Data.begin(), Data.end());
}


// A view into the vector's storage, not a copy: it holds only until Record is reassigned, resized
// or destroyed.
EFI_DHCP6_PACKET *RecordOf(Bytes &Record) { return reinterpret_cast<EFI_DHCP6_PACKET *>(Record.data()); }

Bytes MessageOf(const EFI_DHCP6_PACKET *Packet) { return MessageOfRecord(Packet); }

// The first option Code among the message's options (bounded), or nullptr.
const uint8_t *FindOption(const Bytes &Message, uint16_t Code, size_t *Length, size_t From = 4, size_t To = 0) {
  // To 0 means the end of the message. From starts at 4 by default, behind the message type and
  // the three bytes of transaction id.
  size_t End = To == 0 ? Message.size() : To;
  for (size_t At = From; At + 4 <= End;) {
    size_t OptionLength = Get16(&Message[At + 2]);
    // An option that runs past the end stops the search, so a pointer returned here has all of its
    // Length bytes inside the range. Length is written only on a match; callers set it to 0 first.
    if (At + 4 + OptionLength > End) {
      break;
    }
    if (Get16(&Message[At]) == Code) {
      *Length = OptionLength;
      return &Message[At + 4];
    }
    At += 4 + OptionLength;
  }
  return nullptr;
}

Bytes ClientDuid(const Dhcp6Child *Child) {
  Bytes Duid;
  Put16(Duid, 3);  // DUID-LL
  Put16(Duid, 1);  // Ethernet
  Duid.insert(Duid.end(), Child->On.Mac, Child->On.Mac + 6);
  return Duid;
}

// Xid is 24 bits wide and goes out high byte first: 0xABCDEF becomes AB CD EF behind the type.
// Middle must already be encoded as whole options.
Bytes NewMessage(Dhcp6Child *Child, uint8_t Type, const Bytes &Middle) {
  Bytes Message = {Type, (uint8_t)(Child->Xid >> 16), (uint8_t)(Child->Xid >> 8), (uint8_t)Child->Xid};
  PutOption(Message, kClientId, ClientDuid(Child));
  Message.insert(Message.end(), Middle.begin(), Middle.end());
  PutOption(Message, kElapsed, {0, 0});
  // The caller's options were stored with their code and length, so they are appended as they are,
  // without PutOption.
  for (const Bytes &Option : Child->OptionBytes) {
    Message.insert(Message.end(), Option.begin(), Option.end());
  }
  return Message;
}

// Without a callback each step counts as agreed, so an advertisement is accepted with no
// collecting. With one, its status goes back to the caller, and a replacement packet takes the
// place of Record.
EFI_STATUS Notify(Dhcp6Child *Child, EFI_DHCP6_EVENT Event, Bytes &Record, bool Select = false) {
  if (Child->Config.Dhcp6Callback == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_DHCP6_PACKET *Replacement = nullptr;
  EFI_STATUS Status = Child->Config.Dhcp6Callback(&Child->Protocol, Child->Config.CallbackContext, Child->State, Event,
                                                  RecordOf(Record), &Replacement);
  // A callback may hand back the very packet it was given. That points into Record's own storage,
  // which must be neither copied over itself nor given to FreePool.
  if (Replacement != nullptr && Replacement != RecordOf(Record)) {
    // The copy comes before the free below, since MessageOf still reads the caller's packet.
    Record = MakeRecord(MessageOf(Replacement));
    if (Select) {
      // The selected advertisement is the caller's allocation.
      Bs()->FreePool(Replacement);
    }
  }
  return Status;
}

void Send(Dhcp6Child *Child, Bytes &Record, EFI_DHCP6_EVENT Event) {
  // On a callback error no datagram leaves, but the step and its time-outs stay as the caller set
  // them.
  if (EFI_ERROR(Notify(Child, Event, Record))) {
    return;
  }
  sockaddr_in6 To{};
  To.sin6_family = AF_INET6;
  To.sin6_port = htons(547);
  inet_pton(AF_INET6, "ff02::1:2", &To.sin6_addr);
  // ff02::1:2 is link-local multicast, so the address alone does not say which link is meant; the
  // scope id names the interface.
  To.sin6_scope_id = (uint32_t)Child->On.Index;
  Bytes Message = MessageOf(RecordOf(Record));
  // The result is not looked at: a failed send is treated like a datagram lost on the way, and the
  // next time-out decides what follows.
  sendto(Child->Fd, Message.data(), Message.size(), 0, reinterpret_cast<sockaddr *>(&To), sizeof To);
}

void SendSolicit(Dhcp6Child *Child) {
  // The 12 bytes are the IAID, T1 and T2, four each. T1 and T2 stay 0, which leaves the renewal
  // times to the server.
  Bytes Ia(12, 0);
  std::memcpy(Ia.data(), &Child->Config.IaDescriptor.IaId, 4);
  Bytes Middle;
  PutOption(Middle, kIaNa, Ia);
  Bytes Record = MakeRecord(NewMessage(Child, kSolicit, Middle));
  Send(Child, Record, Dhcp6SendSolicit);
  MutableStats().Solicits++;
}

// The server identifier and the IA, with the addresses offered in it, are copied from the chosen
// advertisement. Chosen and Xid do not change while requesting, so a retransmission asks the same
// server for the same thing.
void SendRequest(Dhcp6Child *Child) {
  size_t Length = 0;
  const uint8_t *Server = FindOption(Child->Chosen, kServerId, &Length);
  size_t IaLength = 0;
  const uint8_t *Ia = FindOption(Child->Chosen, kIaNa, &IaLength);
  Bytes Middle;
  if (Server != nullptr) {
    PutOption(Middle, kServerId, Bytes(Server, Server + Length));
  }
  if (Ia != nullptr) {
    PutOption(Middle, kIaNa, Bytes(Ia, Ia + IaLength));
  }
  Bytes Record = MakeRecord(NewMessage(Child, kRequest, Middle));
  Send(Child, Record, Dhcp6SendRequest);
  MutableStats().Requests++;
}

// Ends an exchange with a result. On success the caller has already set the state to bound; on an
// error it returns to Dhcp6Init, without which Start would refuse another try. The event is
// signalled last, so whoever waits for it finds state, result and addresses settled.
void Finish(Dhcp6Child *Child, EFI_STATUS Result) {
  Child->Result = Result;
  Child->Step = Phase::Idle;
  // Called from the timer's own notify: the timer stops here and is closed later.
  if (Child->Timer != nullptr) {
    Bs()->SetTimer(Child->Timer, TimerCancel, 0);
  }
  if (Child->Fd >= 0) {
    close(Child->Fd);
    // The -1 keeps Cancel from closing the same number again, which could by then belong to
    // another file.
    Child->Fd = -1;
  }
  if (EFI_ERROR(Result)) {
    Child->State = Dhcp6Init;
  }
  if (Child->Config.IaInfoEvent != nullptr) {
    Bs()->SignalEvent(Child->Config.IaInfoEvent);
  }
}

// The addresses an IA_NA of a reply grants.
bool TakeLease(Dhcp6Child *Child, const Bytes &Message) {
  size_t IaLength = 0;
  const uint8_t *Ia = FindOption(Message, kIaNa, &IaLength);
  if (Ia == nullptr || IaLength < 12) {
    return false;
  }
  // The search goes on inside the IA, behind its 12 fixed bytes. With one address the IA is 12 + 4
  // + 24 = 40 bytes: At starts at offset 12, moves on by 28 and ends the loop at 40.
  size_t IaAt = (size_t)(Ia - Message.data());
  Child->Addresses.clear();
  for (size_t At = IaAt + 12; At + 4 <= IaAt + IaLength;) {
    size_t Length = Get16(&Message[At + 2]);
    if (At + 4 + Length > IaAt + IaLength) {
      break;
    }
    // The address option holds 16 bytes of address and two lifetimes of 4, so at least 24. Counted
    // from At, behind the 4 header bytes, they lie at 4, 20 and 24.
    if (Get16(&Message[At]) == kIaAddr && Length >= 24) {
      EFI_DHCP6_IA_ADDRESS Address{};
      std::memcpy(Address.IpAddress.Addr, &Message[At + 4], 16);
      Address.PreferredLifetime = ntohl(*reinterpret_cast<const uint32_t *>(&Message[At + 20]));
      Address.ValidLifetime = ntohl(*reinterpret_cast<const uint32_t *>(&Message[At + 24]));
      Child->Addresses.push_back(Address);
    }
    At += 4 + Length;
  }
  // An IA without an address, such as one carrying only a status code, is no lease.
  return !Child->Addresses.empty();
}

void Receive(Dhcp6Child *Child) {
  uint8_t Buffer[2048];
  ssize_t Got;
  // Step is tested before recv because Finish, called in the loop, closes the socket. An empty
  // socket or a datagram under 4 bytes ends the loop; the 4 bytes are what reading the type and
  // transaction id needs.
  while (Child->Step != Phase::Idle && (Got = recv(Child->Fd, Buffer, sizeof Buffer, MSG_DONTWAIT)) >= 4) {
    Bytes Message(Buffer, Buffer + Got);
    uint32_t Xid = (uint32_t)(Message[1] << 16 | Message[2] << 8 | Message[3]);
    // Also drops late advertisements once the request has begun, since Advance picks a new Xid for
    // it.
    if (Xid != Child->Xid) {
      continue;
    }
    if (Child->Step == Phase::Soliciting && Message[0] == kAdvertise) {
      MutableStats().Advertises++;
      Bytes Record = MakeRecord(Message);
      EFI_STATUS Status = Notify(Child, Dhcp6RcvdAdvertise, Record);
      if (Status == EFI_SUCCESS) {
        // The advertisement taken replaces those collected before, and a FirstRtEnd of 0 lets
        // Advance select it at once instead of waiting for the first time-out.
        Child->Advertisements.assign(1, Record);
        Child->FirstRtEnd = 0;
      } else if (Status == EFI_NOT_READY) {
        Child->Advertisements.push_back(Record);
      } else {
        Finish(Child, EFI_ABORTED);
      }
    } else if (Child->Step == Phase::Requesting && Message[0] == kReply) {
      MutableStats().Replies++;
      Bytes Record = MakeRecord(Message);
      // The lease is read first, so a reply without an address fails the exchange before the
      // callback hears of it. The callback still sees the requesting state.
      if (!TakeLease(Child, Message) || EFI_ERROR(Notify(Child, Dhcp6RcvdReply, Record))) {
        Finish(Child, EFI_ABORTED);
        return;
      }
      Child->Reply = Record;
      Child->State = Dhcp6Bound;
      Finish(Child, EFI_SUCCESS);
    }
  }
}

// One step of the exchange: replies taken, time-outs and retransmissions.
void Advance(Dhcp6Child *Child) {
  Receive(Child);
  uint64_t Now = Now100ns();
  if (Child->Step == Phase::Soliciting) {
    // Needs an advertisement and the end of the first time-out. The retransmission below needs an
    // empty list, so no further solicit goes out once an advertisement is held.
    if (!Child->Advertisements.empty() && Now >= Child->FirstRtEnd) {
      // Works on a copy, because Notify may overwrite it with the caller's replacement.
      Bytes Choice = Child->Advertisements.front();
      if (EFI_ERROR(Notify(Child, Dhcp6SelectAdvertise, Choice, true))) {
        Finish(Child, EFI_ABORTED);
        return;
      }
      Child->Chosen = MessageOf(RecordOf(Choice));
      std::mt19937 Random(std::random_device{}());
      Child->Xid = (uint32_t)Random() & 0xFFFFFF;
      Child->Step = Phase::Requesting;
      Child->State = Dhcp6Requesting;
      Child->PhaseStart = Now;
      Child->Rt = kSecond;
      Child->Sent = 1;
      Child->NextSend = Now + Child->Rt;
      SendRequest(Child);
      return;
    }
    if (Child->Advertisements.empty() && Now >= Child->NextSend) {
      const EFI_DHCP6_RETRANSMISSION &R = Child->Solicit;
      // 0 means no limit, for the count as for the duration. With Mrc 1 the first solicit is the
      // only one, and its time-out ends the exchange.
      bool CountLeft = R.Mrc == 0 || Child->Sent < R.Mrc;
      bool TimeLeft = R.Mrd == 0 || Now - Child->PhaseStart < (uint64_t)R.Mrd * kSecond;
      if (!CountLeft || !TimeLeft) {
        Finish(Child, EFI_NO_RESPONSE);
        return;
      }
      // The wait doubles up to Mrt. With Irt 1 and Mrt 4 the solicits leave at 0, 1, 3, 7 and 11
      // seconds.
      Child->Rt = Child->Rt * 2;
      if (R.Mrt != 0 && Child->Rt > (uint64_t)R.Mrt * kSecond) {
        Child->Rt = (uint64_t)R.Mrt * kSecond;
      }
      Child->Sent++;
      Child->NextSend = Now + Child->Rt;
      SendSolicit(Child);
    }
  } else if (Child->Step == Phase::Requesting && Now >= Child->NextSend) {
    // Ten requests at most. The waits are 1, 2, 4, 8 and 16 seconds, then five of 30, so a silent
    // server fails the exchange after 181 seconds.
    if (Child->Sent >= 10) {
      Finish(Child, EFI_NO_RESPONSE);
      return;
    }
    Child->Rt = Child->Rt * 2 > 30 * kSecond ? 30 * kSecond : Child->Rt * 2;
    Child->Sent++;
    Child->NextSend = Now + Child->Rt;
    SendRequest(Child);
  }
}

VOID EFIAPI OnTimer(EFI_EVENT, VOID *Context) { Advance(static_cast<Dhcp6Child *>(Context)); }

// Drops an exchange without a result and without signalling the event, unlike Finish. The state is
// left to the caller, and a second call does nothing more.
void Cancel(Dhcp6Child *Child) {
  if (Child->Timer != nullptr) {
    Bs()->CloseEvent(Child->Timer);
    Child->Timer = nullptr;
  }
  if (Child->Fd >= 0) {
    close(Child->Fd);
    Child->Fd = -1;
  }
  Child->Step = Phase::Idle;
  Child->Advertisements.clear();
}

EFI_STATUS EFIAPI GetModeData(EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_MODE_DATA *Mode, EFI_DHCP6_CONFIG_DATA *Config) {
  Dhcp6Child *Child = ChildOf(This);
  if (Child == nullptr || (Mode == nullptr && Config == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Config != nullptr) {
    *Config = Child->Config;
  }
  if (Mode == nullptr) {
    return EFI_SUCCESS;
  }
  Bytes Duid = ClientDuid(Child);
  VOID *Id = nullptr;
  if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, sizeof(UINT16) + Duid.size(), &Id))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *ClientId = static_cast<EFI_DHCP6_DUID *>(Id);
  ClientId->Length = (UINT16)Duid.size();
  std::memcpy(ClientId->Duid, Duid.data(), Duid.size());
  // At least one address slot is allocated even when there is no lease, while IaAddressCount still
  // says 0.
  size_t Count = Child->Addresses.empty() ? 1 : Child->Addresses.size();
  VOID *Ia = nullptr;
  if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData,
                                   OFFSET_OF(EFI_DHCP6_IA, IaAddress) + Count * sizeof(EFI_DHCP6_IA_ADDRESS), &Ia))) {
    // Mode is filled in only after both allocations succeed, so a failure hands the caller nothing
    // to free.
    Bs()->FreePool(Id);
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Association = static_cast<EFI_DHCP6_IA *>(Ia);
  std::memset(Association, 0, OFFSET_OF(EFI_DHCP6_IA, IaAddress) + Count * sizeof(EFI_DHCP6_IA_ADDRESS));
  Association->Descriptor = Child->Config.IaDescriptor;
  Association->State = Child->State;
  // Points into the child's own Reply bytes, which Start, Stop and Configure(NULL) clear.
  Association->ReplyPacket = Child->Reply.empty() ? nullptr : RecordOf(Child->Reply);
  Association->IaAddressCount = (UINT32)Child->Addresses.size();
  for (size_t Index = 0; Index < Child->Addresses.size(); Index++) {
    Association->IaAddress[Index] = Child->Addresses[Index];
  }
  Mode->ClientId = ClientId;
  Mode->Ia = Association;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_CONFIG_DATA *Data) {
  Dhcp6Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Stands before the test for a running exchange, so a reset also works in the middle of one.
  if (Data == nullptr) {
    Cancel(Child);
    Child->Configured = false;
    Child->Config = {};
    Child->OptionBytes.clear();
    Child->State = Dhcp6Init;
    Child->Reply.clear();
    Child->Addresses.clear();
    return EFI_SUCCESS;
  }
  if (Child->Step != Phase::Idle) {
    return EFI_ACCESS_DENIED;
  }
  if (Data->OptionCount != 0 && Data->OptionList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child->Config = *Data;
  // The default in field order: first time-out 1 second, no count limit, waits of up to 3600
  // seconds, no limit on the duration.
  Child->Solicit = Data->SolicitRetransmission != nullptr ? *Data->SolicitRetransmission
                                                          : EFI_DHCP6_RETRANSMISSION{1, 0, 3600, 0};
  // The stored configuration points to the child's own copy, so the caller's structure need not
  // outlive this call.
  Child->Config.SolicitRetransmission = &Child->Solicit;
  Child->OptionBytes.clear();
  for (UINT32 Index = 0; Index < Data->OptionCount; Index++) {
    const uint8_t *Option = reinterpret_cast<const uint8_t *>(Data->OptionList[Index]);
    // Each option is copied whole, header included: a length field of 2 gives 6 bytes.
    Child->OptionBytes.emplace_back(Option, Option + 4 + Get16(Option + 2));
  }
  Child->Config.OptionList = nullptr;
  Child->Config.OptionCount = 0;
  Child->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DHCP6_PROTOCOL *This) {
  Dhcp6Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  // A bound child is refused too; Stop or Configure(NULL) must come before a new exchange.
  if (Child->Step != Phase::Idle || Child->State != Dhcp6Init) {
    return EFI_ALREADY_STARTED;
  }
  Child->Fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Child->Fd < 0) {
    return EFI_DEVICE_ERROR;
  }
  int One = 1;
  // Must be set before bind, so that several sockets can share the client port.
  setsockopt(Child->Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  setsockopt(Child->Fd, SOL_SOCKET, SO_BINDTODEVICE, Child->On.Name.c_str(), (socklen_t)Child->On.Name.size());
  setsockopt(Child->Fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &Child->On.Index, sizeof Child->On.Index);
  sockaddr_in6 Local{};
  Local.sin6_family = AF_INET6;
  Local.sin6_port = htons(546);
  if (bind(Child->Fd, reinterpret_cast<sockaddr *>(&Local), sizeof Local) != 0) {
    close(Child->Fd);
    Child->Fd = -1;
    return EFI_DEVICE_ERROR;
  }

  std::mt19937 Random(std::random_device{}());
  Child->Xid = (uint32_t)Random() & 0xFFFFFF;
  Child->Advertisements.clear();
  Child->Reply.clear();
  Child->Addresses.clear();
  // Step, state and times are set before the first solicit, because sending it calls the callback,
  // which is given the state.
  Child->Step = Phase::Soliciting;
  Child->State = Dhcp6Selecting;
  Child->PhaseStart = Now100ns();
  Child->Rt = (uint64_t)(Child->Solicit.Irt == 0 ? 1 : Child->Solicit.Irt) * kSecond;
  Child->FirstRtEnd = Child->PhaseStart + Child->Rt;
  Child->NextSend = Child->FirstRtEnd;
  Child->Sent = 1;
  Child->Result = EFI_NOT_READY;
  SendSolicit(Child);

  if (Child->Config.IaInfoEvent != nullptr) {
    // Finish only stops the timer, so one from an earlier exchange may still be open here.
    if (Child->Timer != nullptr) {
      Bs()->CloseEvent(Child->Timer);
      Child->Timer = nullptr;
    }
    EFI_STATUS Status = Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTimer, Child, &Child->Timer);
    if (!EFI_ERROR(Status)) {
      // 10000 units of 100 ns are 1 ms. The notify runs at TPL_CALLBACK, so the exchange stands
      // still while the caller stays at that level or above.
      Status = Bs()->SetTimer(Child->Timer, TimerPeriodic, 10000);
    }
    if (EFI_ERROR(Status)) {
      Cancel(Child);
      Child->State = Dhcp6Init;
    }
    return Status;
  }
  while (Child->Step != Phase::Idle) {
    Advance(Child);
    // Advance may just have finished and closed the socket, which leaves nothing to wait on.
    if (Child->Step != Phase::Idle) {
      IdleStep(Child->Fd);
    }
  }
  return Child->Result;
}

EFI_STATUS EFIAPI Stop(EFI_DHCP6_PROTOCOL *This) {
  Dhcp6Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The configuration is kept, so Start can follow without another Configure.
  Cancel(Child);
  Child->State = Dhcp6Init;
  Child->Reply.clear();
  Child->Addresses.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InfoRequest(EFI_DHCP6_PROTOCOL *, BOOLEAN, EFI_DHCP6_PACKET_OPTION *, UINT32,
                              EFI_DHCP6_PACKET_OPTION **, EFI_DHCP6_RETRANSMISSION *, EFI_EVENT,
                              EFI_DHCP6_INFO_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RenewRebind(EFI_DHCP6_PROTOCOL *, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Decline(EFI_DHCP6_PROTOCOL *, UINT32, EFI_IPv6_ADDRESS *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Release(EFI_DHCP6_PROTOCOL *, UINT32, EFI_IPv6_ADDRESS *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Parse(EFI_DHCP6_PROTOCOL *, EFI_DHCP6_PACKET *, UINT32 *, EFI_DHCP6_PACKET_OPTION **) {
  return EFI_UNSUPPORTED;
}

}  // namespace

std::unique_ptr<Dhcp6Child> NewDhcp6Child(const Interface &On) {
  auto Child = std::make_unique<Dhcp6Child>();
  // Filled by position, so the order must match the members of EFI_DHCP6_PROTOCOL.
  Child->Protocol = {GetModeData, Configure, Start, InfoRequest, RenewRebind, Decline, Release, Stop, Parse};
  Child->Magic = kMagic;
  Child->On = On;
  return Child;
}

EFI_DHCP6_PROTOCOL *Dhcp6Of(Dhcp6Child &Child) { return &Child.Protocol; }

void EndDhcp6Child(Dhcp6Child &Child, bool FirmwareGone) {
  if (FirmwareGone) {
    // Must come before Cancel, which would otherwise pass the old event to CloseEvent.
    Child.Timer = nullptr;  // went with the firmware
  }
  Cancel(&Child);
  Child.Magic = 0;
}

}  // namespace dhcp6client
