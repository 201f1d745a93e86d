// The DHCPv4 client of the stand-in: discover, offers, request and ack
// over a packet socket on the interface (RFC 2131), the caller's callback
// at every step.
#include "Internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace dhcpstandin {

// Runs a DHCPv4 client exchange by building and parsing raw IPv4/UDP packets, and presents it as
// an EFI_DHCP4_PROTOCOL. The protocol pointer given to callers leads back to one child record,
// which holds the copied configuration, the state, the socket and the lease. Configure with data
// must come before Start, which opens the socket, runs Exchange to its end and closes the socket
// again. Exchange passes each packet through Notify, so the callback can replace it or end the
// run, and gathers answers through Collect and Receive. GetModeData then reads the lease that
// Exchange left in the child.
struct Dhcp4Child {
  // Must stay the first member: ChildOf casts the protocol pointer straight to the child, so both
  // need the same address.
  EFI_DHCP4_PROTOCOL Protocol{};
  uint64_t Magic = 0;
  Interface On;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  bool Configured = false;
  // Its timeout and option pointers are redirected by CopyConfig into the vectors below, so they
  // don't depend on the caller's memory.
  EFI_DHCP4_CONFIG_DATA Config{};
  // Seconds to wait per try; an empty list makes Exchange use kDefaultTimeouts.
  std::vector<UINT32> DiscoverTimeouts;
  std::vector<UINT32> RequestTimeouts;
  std::vector<Bytes> OptionBytes;
  std::vector<EFI_DHCP4_PACKET_OPTION *> OptionList;
  EFI_IPv4_ADDRESS Client{}, Server{}, Router{}, Mask{};
  UINT32 LeaseTime = 0;
  Bytes Reply;  // the ack as an EFI_DHCP4_PACKET record
  // Open only while Start runs; -1 otherwise.
  int Fd = -1;
};

namespace {

constexpr uint64_t kMagic = 0x3443504844535148ULL;  // "HQSDHPC4"
constexpr uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kNak = 6;
constexpr size_t kHeaderSize = sizeof(EFI_DHCP4_HEADER);
const uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};
// Seconds per try, so a silent server costs 4 + 8 + 16 + 32 = 60 seconds of virtual time before
// EFI_NO_RESPONSE.
const UINT32 kDefaultTimeouts[] = {4, 8, 16, 32};

// Null is tested before Magic is read. Callers turn the nullptr answer into EFI_INVALID_PARAMETER.
Dhcp4Child *ChildOf(EFI_DHCP4_PROTOCOL *This) {
  auto *Child = reinterpret_cast<Dhcp4Child *>(This);
  return This != nullptr && Child->Magic == kMagic ? Child : nullptr;
}

// The pointer is into the vector's buffer, so take it again after anything that may reassign
// Record, as Notify does.
EFI_DHCP4_PACKET *RecordOf(Bytes &Record) { return reinterpret_cast<EFI_DHCP4_PACKET *>(Record.data()); }

// An EFI_DHCP4_PACKET record around a message.

Bytes MessageOf(const EFI_DHCP4_PACKET *Packet) { return MessageOfRecord(Packet); }

// The data of the first option Tag in a message, or nullptr (*Length set).
const uint8_t *FindOption(const Bytes &Message, uint8_t Tag, size_t *Length) {
  // Options start after the fixed header and the 4-byte cookie. With {53, 1, 2} at offset At, the
  // value is at At + 2 and the next option at At + 3.
  for (size_t At = kHeaderSize + 4; At < Message.size();) {
    uint8_t Code = Message[At];
    if (Code == 255) {
      break;
    }
    // A pad byte has no length byte, so it is stepped over alone.
    if (Code == 0) {
      At++;
      continue;
    }
    // An option that claims more bytes than the message has ends the search, so the returned data
    // lies wholly inside the message.
    if (At + 2 > Message.size() || At + 2 + Message[At + 1] > Message.size()) {
      break;
    }
    if (Code == Tag) {
      *Length = Message[At + 1];
      return &Message[At + 2];
    }
    At += 2 + Message[At + 1];
  }
  // *Length is untouched here, so callers must test the pointer first.
  return nullptr;
}

// Extra goes before the configured options, and the end marker 255 comes last because FindOption
// and other parsers stop there. Without Extra or configured options the message is 236 + 4 + 3 + 1
// = 244 bytes.
Bytes NewMessage(Dhcp4Child *Child, uint32_t Xid, uint8_t Type, const Bytes &Extra) {
  Bytes Message(kHeaderSize, 0);
  auto *Header = reinterpret_cast<EFI_DHCP4_HEADER *>(Message.data());
  Header->OpCode = 1;
  Header->HwType = 1;
  Header->HwAddrLen = 6;
  Header->Xid = htonl(Xid);
  Header->Reserved = htons(0x8000);  // broadcast replies: the client has no address yet
  std::memcpy(Header->ClientHwAddr, Child->On.Mac, 6);
  Message.insert(Message.end(), kCookie, kCookie + 4);
  Message.insert(Message.end(), {53, 1, Type});
  Message.insert(Message.end(), Extra.begin(), Extra.end());
  for (const Bytes &Option : Child->OptionBytes) {
    Message.insert(Message.end(), Option.begin(), Option.end());
  }
  Message.push_back(255);
  return Message;
}

uint16_t Checksum(const uint8_t *Data, size_t Length) {
  uint32_t Sum = 0;
  for (size_t At = 0; At + 1 < Length; At += 2) {
    Sum += (uint32_t)(Data[At] << 8 | Data[At + 1]);
  }
  if (Length % 2) {
    Sum += (uint32_t)(Data[Length - 1] << 8);
  }
  // One fold can carry again: 0x2FFFE becomes 0xFFFE + 2 = 0x10000, then 1, and the result is
  // 0xFFFE.
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (uint16_t)~Sum;
}

// The packet socket adds only the link header, so the 20-byte IPv4 and 8-byte UDP headers are
// built here. A 244-byte message gives a total of 272 (0x0110) and a UDP length of 252. The UDP
// checksum stays zero, which in IPv4 means none was computed.
bool Send(Dhcp4Child *Child, const Bytes &Message) {
  Bytes Packet(28 + Message.size(), 0);
  Packet[0] = 0x45;
  uint16_t Total = (uint16_t)Packet.size();
  Packet[2] = (uint8_t)(Total >> 8);
  Packet[3] = (uint8_t)Total;
  Packet[8] = 64;
  Packet[9] = 17;
  std::memset(&Packet[16], 0xFF, 4);  // from 0.0.0.0 to 255.255.255.255
  // Must be computed while bytes 10 and 11 are still zero and after all other header fields are
  // set, since the sum covers the whole header.
  uint16_t Sum = Checksum(Packet.data(), 20);
  Packet[10] = (uint8_t)(Sum >> 8);
  Packet[11] = (uint8_t)Sum;
  uint16_t UdpLength = (uint16_t)(8 + Message.size());
  Packet[20] = 0, Packet[21] = 68, Packet[22] = 0, Packet[23] = 67;
  Packet[24] = (uint8_t)(UdpLength >> 8);
  Packet[25] = (uint8_t)UdpLength;
  std::memcpy(&Packet[28], Message.data(), Message.size());

  sockaddr_ll To{};
  To.sll_family = AF_PACKET;
  To.sll_protocol = htons(ETH_P_IP);
  To.sll_ifindex = Child->On.Index;
  To.sll_halen = 6;
  std::memset(To.sll_addr, 0xFF, 6);
  return sendto(Child->Fd, Packet.data(), Packet.size(), 0, reinterpret_cast<sockaddr *>(&To), sizeof To) ==
         (ssize_t)Packet.size();
}

// A reply to Xid of the given types that arrived, or an empty message.
Bytes Receive(Dhcp4Child *Child, uint32_t Xid) {
  uint8_t Buffer[2048];
  sockaddr_ll From{};
  socklen_t FromSize = sizeof From;
  // Doesn't block; waiting is left to Collect. An empty result means either that nothing was
  // queued or that the packet was not for this exchange.
  ssize_t Got = recvfrom(Child->Fd, Buffer, sizeof Buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&From), &FromSize);
  // A packet socket also sees other traffic on the interface, including the host's own outgoing
  // packets, so only incoming IPv4 carrying UDP passes.
  if (Got < 28 || From.sll_pkttype == PACKET_OUTGOING || (Buffer[0] >> 4) != 4 || Buffer[9] != 17) {
    return {};
  }
  // The header length field counts 4-byte words: 5 means 20 bytes, and IP options make it larger.
  size_t IpLength = (size_t)(Buffer[0] & 0x0F) * 4;
  if (IpLength < 20 || (size_t)Got < IpLength + 8) {
    return {};
  }
  const uint8_t *Udp = Buffer + IpLength;
  size_t UdpLength = (size_t)(Udp[4] << 8 | Udp[5]);
  if ((Udp[2] << 8 | Udp[3]) != 68 || UdpLength < 8 || IpLength + UdpLength > (size_t)Got) {
    return {};
  }
  // Cut by the UDP length rather than by Got, because short Ethernet frames may carry padding
  // after the datagram.
  Bytes Message(Udp + 8, Udp + UdpLength);
  if (Message.size() < kHeaderSize + 4 || Message[0] != 2 ||
      std::memcmp(&Message[kHeaderSize], kCookie, 4) != 0) {
    return {};
  }
  uint32_t Got32;
  std::memcpy(&Got32, &Message[4], 4);
  return ntohl(Got32) == Xid ? Message : Bytes{};
}

// Returns 0 for a missing or malformed type, which matches none of the message types used here.
uint8_t TypeOf(const Bytes &Message) {
  size_t Length = 0;
  const uint8_t *Type = FindOption(Message, 53, &Length);
  return Type != nullptr && Length == 1 ? *Type : 0;
}

// Hands a packet to the callback; a replacement comes back in Record.
EFI_STATUS Notify(Dhcp4Child *Child, EFI_DHCP4_EVENT Event, Bytes &Record) {
  // Without a callback each step counts as accepted, so Exchange takes the first offer at once.
  if (Child->Config.Dhcp4Callback == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_DHCP4_PACKET *Replacement = nullptr;
  EFI_STATUS Status = Child->Config.Dhcp4Callback(&Child->Protocol, Child->Config.CallbackContext, Child->State, Event,
                                                  RecordOf(Record), &Replacement);
  // The replacement's message is copied into a new record, so callers must use Record afterwards
  // and not an earlier pointer into it.
  if (Replacement != nullptr && Replacement != RecordOf(Record)) {
    Record = MakeRecord(MessageOf(Replacement));
  }
  return Status;
}

void ForgetLease(Dhcp4Child *Child) {
  Child->Client = Child->Server = Child->Router = Child->Mask = {};
  Child->LeaseTime = 0;
  Child->Reply.clear();
}

void CopyConfig(Dhcp4Child *Child, const EFI_DHCP4_CONFIG_DATA *Data) {
  // Copies the caller's pointers too; the end of this method replaces them with pointers to the
  // child's copies.
  Child->Config = *Data;
  Child->DiscoverTimeouts.assign(Data->DiscoverTimeout, Data->DiscoverTimeout + (Data->DiscoverTimeout != nullptr
                                                                                      ? Data->DiscoverTryCount : 0));
  Child->RequestTimeouts.assign(Data->RequestTimeout,
                                Data->RequestTimeout + (Data->RequestTimeout != nullptr ? Data->RequestTryCount : 0));
  Child->OptionBytes.clear();
  Child->OptionList.clear();
  for (UINT32 Index = 0; Index < Data->OptionCount && Data->OptionList != nullptr; Index++) {
    const uint8_t *Option = reinterpret_cast<const uint8_t *>(Data->OptionList[Index]);
    // An option is a code byte, a length byte and its data: {55, 2, 1, 3} is copied as 2 + 2 = 4
    // bytes.
    Child->OptionBytes.emplace_back(Option, Option + 2 + Option[1]);
  }
  for (Bytes &Option : Child->OptionBytes) {
    Child->OptionList.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Option.data()));
  }
  Child->Config.DiscoverTimeout = Child->DiscoverTimeouts.empty() ? nullptr : Child->DiscoverTimeouts.data();
  Child->Config.RequestTimeout = Child->RequestTimeouts.empty() ? nullptr : Child->RequestTimeouts.data();
  Child->Config.OptionList = Child->OptionList.empty() ? nullptr : Child->OptionList.data();
}

// Waits up to Seconds of virtual time for replies; each is handed to Take,
// which answers true when the wait is over.
template <typename Handler>
void Collect(Dhcp4Child *Child, uint32_t Xid, uint32_t Seconds, Handler Take) {
  // The clock counts 100 ns units, so 4 seconds are 40,000,000. With Seconds 0 the loop ends
  // without receiving anything.
  uint64_t Deadline = Now100ns() + (uint64_t)Seconds * 10000000ULL;
  while (Now100ns() < Deadline) {
    Bytes Message = Receive(Child, Xid);
    if (!Message.empty()) {
      if (Take(Message)) {
        return;
      }
      // Looks for the next queued packet at once; IdleStep is for when Receive has nothing to
      // give.
      continue;
    }
    IdleStep(Child->Fd);
  }
}

EFI_STATUS Exchange(Dhcp4Child *Child) {
  std::mt19937 Random(std::random_device{}());
  // One Xid serves all tries and the request, so a late offer to an earlier discover still
  // matches.
  uint32_t Xid = (uint32_t)Random();
  std::vector<UINT32> Discover = Child->DiscoverTimeouts;
  if (Discover.empty()) {
    Discover.assign(std::begin(kDefaultTimeouts), std::end(kDefaultTimeouts));
  }

  Child->State = Dhcp4Selecting;
  std::vector<Bytes> Offers;
  Bytes Chosen;
  EFI_STATUS Failure = EFI_SUCCESS;
  for (UINT32 Timeout : Discover) {
    // Built anew for each try, so a replacement made by the callback affects that try alone.
    Bytes Record = MakeRecord(NewMessage(Child, Xid, kDiscover, {}));
    // Any error ends the exchange here, EFI_NOT_READY included; only the offer step below reads
    // that status as "keep collecting".
    if (EFI_ERROR(Failure = Notify(Child, Dhcp4SendDiscover, Record))) {
      return EFI_ABORTED;
    }
    Send(Child, MessageOf(RecordOf(Record)));
    MutableStats().Discovers++;
    Collect(Child, Xid, Timeout, [&](const Bytes &Message) {
      if (TypeOf(Message) != kOffer) {
        return false;
      }
      MutableStats().Offers++;
      Bytes Offer = MakeRecord(Message);
      EFI_STATUS Status = Notify(Child, Dhcp4RcvdOffer, Offer);
      if (Status == EFI_SUCCESS) {
        Chosen = Offer;
        return true;
      }
      if (Status != EFI_NOT_READY) {
        Failure = EFI_ABORTED;
        return true;
      }
      // A kept offer doesn't shorten the wait. With timeouts 4 and 8, an offer at second 5 is held
      // until second 12, and only then does selection begin.
      Offers.push_back(Offer);
      return false;
    });
    if (EFI_ERROR(Failure)) {
      return Failure;
    }
    if (!Chosen.empty() || !Offers.empty()) {
      break;
    }
  }
  if (Chosen.empty()) {
    if (Offers.empty()) {
      return EFI_NO_RESPONSE;
    }
    // Reached only when the callback accepted no offer outright. The first one is proposed, and
    // the callback may swap in another through Notify.
    Chosen = Offers.front();
    if (EFI_ERROR(Notify(Child, Dhcp4SelectOffer, Chosen))) {
      return EFI_ABORTED;
    }
  }

  // The request names the chosen server and the address it offered.
  Bytes Offer = MessageOf(RecordOf(Chosen));
  size_t Length = 0;
  // Points into Offer, which must stay alive and unchanged until the server address is copied
  // after the ack.
  const uint8_t *ServerId = FindOption(Offer, 54, &Length);
  if (ServerId == nullptr || Length != 4) {
    return EFI_ABORTED;
  }
  Bytes Extra = {50, 4};
  Extra.insert(Extra.end(), &Offer[16], &Offer[20]);
  Extra.insert(Extra.end(), {54, 4});
  Extra.insert(Extra.end(), ServerId, ServerId + 4);

  Child->State = Dhcp4Requesting;
  std::vector<UINT32> Request = Child->RequestTimeouts;
  if (Request.empty()) {
    Request.assign(std::begin(kDefaultTimeouts), std::end(kDefaultTimeouts));
  }
  Bytes Answer;
  for (UINT32 Timeout : Request) {
    Bytes Record = MakeRecord(NewMessage(Child, Xid, kRequest, Extra));
    if (EFI_ERROR(Notify(Child, Dhcp4SendRequest, Record))) {
      return EFI_ABORTED;
    }
    Send(Child, MessageOf(RecordOf(Record)));
    MutableStats().Requests4++;
    Collect(Child, Xid, Timeout, [&](const Bytes &Message) {
      uint8_t Type = TypeOf(Message);
      // Late offers carry the same Xid, so they are told apart by type and skipped.
      if (Type == kAck || Type == kNak) {
        Answer = Message;
        return true;
      }
      return false;
    });
    if (!Answer.empty()) {
      break;
    }
  }
  if (Answer.empty()) {
    return EFI_NO_RESPONSE;
  }
  Bytes Record = MakeRecord(Answer);
  if (TypeOf(Answer) == kNak) {
    Notify(Child, Dhcp4RcvdNak, Record);
    return EFI_ABORTED;
  }
  MutableStats().Acks++;
  if (EFI_ERROR(Notify(Child, Dhcp4RcvdAck, Record))) {
    return EFI_ABORTED;
  }

  // The lease is read from the server's Answer, not from Record, so a replacement made at the ack
  // step shows up only in the reply packet.
  std::memcpy(Child->Client.Addr, &Answer[16], 4);
  std::memcpy(Child->Server.Addr, ServerId, 4);
  if (const uint8_t *Mask = FindOption(Answer, 1, &Length); Mask != nullptr && Length == 4) {
    std::memcpy(Child->Mask.Addr, Mask, 4);
  }
  // The option may list several routers; the first is taken.
  if (const uint8_t *Router = FindOption(Answer, 3, &Length); Router != nullptr && Length >= 4) {
    std::memcpy(Child->Router.Addr, Router, 4);
  }
  // Big-endian seconds: {0, 1, 81, 128} is 65536 + 20736 + 128 = 86400, one day. Without the
  // option LeaseTime stays 0.
  if (const uint8_t *Lease = FindOption(Answer, 51, &Length); Lease != nullptr && Length == 4) {
    Child->LeaseTime = (UINT32)(Lease[0] << 24 | Lease[1] << 16 | Lease[2] << 8 | Lease[3]);
  }
  // Reply and State are set before the last callback, so a GetModeData call from inside it already
  // sees the bound lease. That callback's status is ignored.
  Child->Reply = Record;
  Child->State = Dhcp4Bound;
  Notify(Child, Dhcp4BoundCompleted, Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr || Mode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memset(Mode, 0, sizeof *Mode);
  Mode->State = Child->State;
  // The timeout and option pointers handed out here lead into the child's vectors, so they hold
  // only until the next Configure with data.
  Mode->ConfigData = Child->Config;
  Mode->ClientAddress = Child->Client;
  std::memcpy(Mode->ClientMacAddress.Addr, Child->On.Mac, 6);
  Mode->ServerAddress = Child->Server;
  Mode->RouterAddress = Child->Router;
  Mode->SubnetMask = Child->Mask;
  Mode->LeaseTime = Child->LeaseTime;
  // Points into the child's own buffer: the caller must not free it, and it ends when the lease is
  // forgotten.
  Mode->ReplyPacket = Child->Reply.empty() ? nullptr : RecordOf(Child->Reply);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Data) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Data == nullptr) {
    Child->Config = {};
    Child->Configured = false;
    Child->State = Dhcp4Stopped;
    ForgetLease(Child);
    return EFI_SUCCESS;
  }
  // Refuses new data during an exchange, for example from a callback, as Exchange is still using
  // the current configuration.
  if (Child->State != Dhcp4Stopped && Child->State != Dhcp4Init && Child->State != Dhcp4Bound) {
    return EFI_ACCESS_DENIED;
  }
  if ((Data->DiscoverTryCount != 0 && Data->DiscoverTimeout == nullptr) ||
      (Data->RequestTryCount != 0 && Data->RequestTimeout == nullptr) ||
      (Data->OptionCount != 0 && Data->OptionList == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  CopyConfig(Child, Data);
  Child->Configured = true;
  // Only a stopped child changes state. A bound one stays Dhcp4Bound with its lease, which is how
  // the callback and options can be dropped after the exchange.
  if (Child->State == Dhcp4Stopped) {
    Child->State = Dhcp4Init;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  if (Child->State != Dhcp4Init) {
    return EFI_ALREADY_STARTED;
  }
  Child->Fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (Child->Fd < 0) {
    return EFI_DEVICE_ERROR;
  }
  // Ties the socket to the child's interface, so that packets from other interfaces are not
  // received.
  sockaddr_ll Bind{};
  Bind.sll_family = AF_PACKET;
  Bind.sll_protocol = htons(ETH_P_IP);
  Bind.sll_ifindex = Child->On.Index;
  bind(Child->Fd, reinterpret_cast<sockaddr *>(&Bind), sizeof Bind);
  EFI_STATUS Status = Exchange(Child);
  close(Child->Fd);
  Child->Fd = -1;
  // Back to Dhcp4Init with the configuration kept, so Start can be tried again without another
  // Configure.
  if (EFI_ERROR(Status)) {
    Child->State = Dhcp4Init;
    ForgetLease(Child);
  }
  // Signalled after the exchange whether it succeeded or failed, but not on the early returns
  // above. Start blocks even when an event is given.
  if (CompletionEvent != nullptr) {
    Bs()->SignalEvent(CompletionEvent);
  }
  return Status;
}

EFI_STATUS EFIAPI RenewRebind(EFI_DHCP4_PROTOCOL *, BOOLEAN, EFI_EVENT) { return EFI_UNSUPPORTED; }
// Drops the lease locally, with no message to the server, and keeps the configuration, so a
// configured child can Start again directly.
EFI_STATUS EFIAPI Release(EFI_DHCP4_PROTOCOL *This) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ForgetLease(Child);
  Child->State = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ForgetLease(Child);
  // Configure with data takes the child from here back to Dhcp4Init, the state Start requires.
  Child->State = Dhcp4Stopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Build(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *, UINT32, UINT8 *, UINT32,
                        EFI_DHCP4_PACKET_OPTION **, EFI_DHCP4_PACKET **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TransmitReceive(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *, UINT32 *, EFI_DHCP4_PACKET_OPTION **) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// The caller owns the child and ends it with DeleteDhcp4Child. It begins unconfigured, so Start
// answers EFI_NOT_STARTED until Configure is given data.
Dhcp4Child *NewDhcp4Child(const Interface &On) {
  auto *Child = new Dhcp4Child;
  // Filled by position, so the order must match the members of EFI_DHCP4_PROTOCOL.
  Child->Protocol = {GetModeData, Configure, Start, RenewRebind, Release, Stop, Build, TransmitReceive, Parse};
  Child->Magic = kMagic;
  Child->On = On;
  return Child;
}

EFI_DHCP4_PROTOCOL *Dhcp4Of(Dhcp4Child *Child) { return &Child->Protocol; }

void DeleteDhcp4Child(Dhcp4Child *Child, bool) {
  if (Child->Fd >= 0) {
    close(Child->Fd);
  }
  Child->Magic = 0;
  delete Child;
}

}  // namespace dhcpstandin
