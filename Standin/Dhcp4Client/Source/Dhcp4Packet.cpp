// DHCP messages built by the client and read from servers.
#include "Internal.h"

#include <cstring>

namespace dhcp4client {
namespace {

// Builds and reads the raw bytes of DHCPv4 messages. BuildMessage fills the fixed header and
// appends options, while OptionsOf walks the option area of a message and hands back pointers into
// it. ReadReply uses that walk to accept an answer meant for one client and pull out its lease
// values; Describe uses it to log a message in either direction. Numbers are big-endian in the
// message and in host order outside it, and no state is kept between calls.
constexpr uint8_t kMagic[4] = {99, 130, 83, 99};
constexpr uint8_t kTagMessageType = 53;
constexpr uint8_t kTagRequestedIp = 50;
constexpr uint8_t kTagLeaseTime = 51;
constexpr uint8_t kTagRenewalTime = 58;
constexpr uint8_t kTagRebindingTime = 59;

void Put32(Bytes *Out, size_t At, uint32_t Value) {
  for (int I = 0; I < 4; I++) {
    (*Out)[At + I] = (uint8_t)(Value >> (24 - 8 * I));
  }
}

uint32_t Get32(const uint8_t *In) {
  return (uint32_t)In[0] << 24 | (uint32_t)In[1] << 16 | (uint32_t)In[2] << 8 | In[3];
}

// The length is stored in one byte, so Length must not exceed 255.
void PutOption(Bytes *Out, uint8_t Tag, const uint8_t *Data, size_t Length) {
  Out->push_back(Tag);
  Out->push_back((uint8_t)Length);
  Out->insert(Out->end(), Data, Data + Length);
}

// The address is in host order: 0xC0A80001 is written as 192, 168, 0, 1.
void PutAddressOption(Bytes *Out, uint8_t Tag, uint32_t Address) {
  const uint8_t Data[4] = {(uint8_t)(Address >> 24), (uint8_t)(Address >> 16), (uint8_t)(Address >> 8),
                           (uint8_t)Address};
  PutOption(Out, Tag, Data, 4);
}

}  // namespace

// A RequestedIp or ServerId of 0 leaves that option out, which is how one function serves
// discovers, requests, renewals and releases.
Bytes BuildMessage(uint8_t Type, uint32_t Xid, const MacAddress &Mac, uint16_t Seconds, uint32_t RequestedIp,
                   uint32_t ServerId, const EFI_DHCP4_CONFIG_DATA &Config) {
  Bytes Out(kOptionsStart, 0);
  Out[0] = 1;  // BOOTREQUEST
  Out[1] = 1;  // Ethernet
  Out[2] = 6;
  Put32(&Out, 4, Xid);
  Out[8] = (uint8_t)(Seconds >> 8);
  Out[9] = (uint8_t)Seconds;
  // The socket's interface has no address: answers must be broadcast.
  Out[10] = 0x80;
  std::memcpy(&Out[28], Mac.data(), Mac.size());
  std::memcpy(&Out[236], kMagic, sizeof kMagic);
  PutOption(&Out, kTagMessageType, &Type, 1);
  if (RequestedIp != 0) {
    PutAddressOption(&Out, kTagRequestedIp, RequestedIp);
  }
  if (ServerId != 0) {
    PutAddressOption(&Out, DHCP4_TAG_SERVER_ID, ServerId);
  }
  for (UINT32 Index = 0; Index < Config.OptionCount && Config.OptionList != nullptr; Index++) {
    const EFI_DHCP4_PACKET_OPTION *Option = Config.OptionList[Index];
    // The first three tags are this function's own to write, so a caller's copy would duplicate or
    // contradict them; pad and end carry no length byte.
    if (Option == nullptr || Option->OpCode == kTagMessageType || Option->OpCode == kTagRequestedIp ||
        Option->OpCode == DHCP4_TAG_SERVER_ID || Option->OpCode == DHCP4_TAG_PAD || Option->OpCode == DHCP4_TAG_EOP) {
      continue;
    }
    PutOption(&Out, Option->OpCode, Option->Data, Option->Length);
  }
  Out.push_back(DHCP4_TAG_EOP);
  if (Out.size() < kMinimumMessage) {
    Out.resize(kMinimumMessage, 0);
  }
  return Out;
}

// The pointers lead into Message, which must outlive them. On false, the options found before the
// malformed one stay in the list.
bool OptionsOf(const uint8_t *Message, size_t Length, std::vector<const uint8_t *> *Options) {
  Options->clear();
  if (Length < kOptionsStart || std::memcmp(Message + 236, kMagic, sizeof kMagic) != 0) {
    return false;
  }
  size_t At = kOptionsStart;
  while (At < Length) {
    uint8_t Tag = Message[At];
    if (Tag == DHCP4_TAG_PAD) {
      At++;
      continue;
    }
    if (Tag == DHCP4_TAG_EOP) {
      return true;
    }
    // The first test proves that the length byte exists before the second reads it. An option at
    // 300 with 4 data bytes needs a Length of at least 306.
    if (At + 2 > Length || At + 2 + Message[At + 1] > Length) {
      return false;
    }
    Options->push_back(Message + At);
    At += 2 + Message[At + 1];
  }
  // Options that run to the end without the end option are taken as they are.
  return true;
}

bool ReadReply(const Bytes &Message, uint32_t Xid, const MacAddress &Mac, Reply *Out) {
  std::vector<const uint8_t *> Options;
  // The size is checked first because the comparisons after it read at fixed offsets.
  if (Message.size() < kOptionsStart || Message[0] != 2 || Get32(&Message[4]) != Xid ||
      std::memcmp(&Message[28], Mac.data(), Mac.size()) != 0 || !OptionsOf(Message.data(), Message.size(), &Options)) {
    return false;
  }
  *Out = Reply{};
  Out->YourAddress = Get32(&Message[16]);
  for (const uint8_t *Option : Options) {
    uint8_t Tag = Option[0], Length = Option[1];
    const uint8_t *Data = Option + 2;
    if (Tag == kTagMessageType && Length == 1) {
      Out->Type = Data[0];
    } else if (Length >= 4) {
      uint32_t Value = Get32(Data);
      switch (Tag) {
        case DHCP4_TAG_SERVER_ID: Out->ServerId = Value; break;
        // A repeated router option does not replace the first nonzero one, whereas the other
        // values take the last.
        case DHCP4_TAG_ROUTER: Out->Router = Out->Router == 0 ? Value : Out->Router; break;
        case DHCP4_TAG_NETMASK: Out->Mask = Value; break;
        case kTagLeaseTime: Out->LeaseTime = Value; break;
        case kTagRenewalTime: Out->T1 = Value; break;
        case kTagRebindingTime: Out->T2 = Value; break;
        default: break;
      }
    }
  }
  // An answer without a message type is no DHCP answer and is rejected.
  return Out->Type != 0;
}

Message Describe(const Bytes &Bytes) {
  Message Out;
  Out.Xid = Bytes.size() >= 8 ? Get32(&Bytes[4]) : 0;
  std::vector<const uint8_t *> Options;
  // The result is ignored on purpose: a damaged message is still logged with the options that
  // could be read.
  OptionsOf(Bytes.data(), Bytes.size(), &Options);
  for (const uint8_t *Option : Options) {
    Out.Options[Option[0]].assign(Option + 2, Option + 2 + Option[1]);
    if (Option[0] == kTagMessageType && Option[1] == 1) {
      Out.Type = Option[2];
    }
  }
  return Out;
}

}  // namespace dhcp4client
