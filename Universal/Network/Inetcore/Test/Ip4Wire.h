// The tests' own encoder and decoder of the frames Inetcore exchanges:
// Ethernet (with or without an 802.1Q tag), IPv4 with options, ICMP, IGMP
// and UDP, with RFC 1071 checksums of their own. They share nothing with
// the driver's code, so a layout or checksum fault shows as a mismatch.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ip4wire {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline const Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// "a.b.c.d" in host order.
inline uint32_t Ip(const std::string &Text) {
  unsigned A = 0, B = 0, C = 0, D = 0;
  std::sscanf(Text.c_str(), "%u.%u.%u.%u", &A, &B, &C, &D);
  return A << 24 | B << 16 | C << 8 | D;
}

inline std::string Text(uint32_t Address) {
  return std::to_string(Address >> 24) + "." + std::to_string((Address >> 16) & 0xFF) + "." +
         std::to_string((Address >> 8) & 0xFF) + "." + std::to_string(Address & 0xFF);
}

inline void Put16(Bytes *Out, uint16_t Value) {
  Out->push_back((uint8_t)(Value >> 8));
  Out->push_back((uint8_t)Value);
}

inline void Put32(Bytes *Out, uint32_t Value) {
  Put16(Out, (uint16_t)(Value >> 16));
  Put16(Out, (uint16_t)Value);
}

// Assembling the value from single bytes makes it independent of the host's byte order and of
// alignment. The caller must have checked that two bytes are there.
inline uint16_t Get16(const uint8_t *At) { return (uint16_t)(At[0] << 8 | At[1]); }
inline uint32_t Get32(const uint8_t *At) { return (uint32_t)Get16(At) << 16 | Get16(At + 2); }

// RFC 1071: the complement of the one's-complement sum of big-endian words.
inline uint16_t Checksum(const uint8_t *Data, size_t Length) {
  // 64 bits hold the carries of any realistic length, so they can be folded once at the end.
  uint64_t Sum = 0;
  for (size_t At = 0; At + 1 < Length; At += 2) {
    Sum += Get16(Data + At);
  }
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (Length % 2 != 0) {
    Sum += (uint32_t)Data[Length - 1] << 8;
  }
  // One fold can carry again: 0x1FFFF becomes 0x10000, which a second pass turns into 1.
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  // Over a block that already holds its correct checksum the sum is 0xFFFF, so the result is 0.
  // Parse relies on this.
  return (uint16_t)~Sum;
}

// The field is zeroed first because it normally lies within the summed range. Offset counts from
// the beginning of Data, not from Start.
inline void PutChecksum(Bytes *Data, size_t Offset, size_t Start, size_t Length) {
  (*Data)[Offset] = (*Data)[Offset + 1] = 0;
  uint16_t Sum = Checksum(Data->data() + Start, Length);
  (*Data)[Offset] = (uint8_t)(Sum >> 8);
  (*Data)[Offset + 1] = (uint8_t)Sum;
}

// The defaults give a consistent header. The int fields use -1 for "compute it", so that a test
// can force any value, 0 included, and build a malformed packet.
struct Ip4Fields {
  uint8_t Version = 4;
  int HeaderWords = -1;  // -1: from the options
  uint8_t Tos = 0;
  int TotalLength = -1;  // -1: header + payload
  uint16_t Id = 0x1234;
  // For example 0x20B9 is "more fragments" (0x2000) with offset 185, which is byte 1480.
  uint16_t Fragment = 0;  // flags and offset in 8-byte units
  uint8_t Ttl = 64;
  uint8_t Protocol = 1;
  int Checksum = -1;  // -1: correct
  uint32_t Src = 0;
  uint32_t Dst = 0;
  // Ip4 does not pad these, so the size should be a multiple of 4 and at most 40. With 6 bytes the
  // header is 26 long but the computed word count is 6, which covers 24.
  Bytes Options;
  Bytes Payload;
};

inline Bytes Ip4(const Ip4Fields &F) {
  size_t HeaderLength = 20 + F.Options.size();
  int Words = F.HeaderWords >= 0 ? F.HeaderWords : (int)(HeaderLength / 4);
  Bytes Out;
  Out.push_back((uint8_t)(F.Version << 4 | (Words & 0x0F)));
  Out.push_back(F.Tos);
  Put16(&Out, (uint16_t)(F.TotalLength >= 0 ? F.TotalLength : (int)(HeaderLength + F.Payload.size())));
  Put16(&Out, F.Id);
  Put16(&Out, F.Fragment);
  Out.push_back(F.Ttl);
  Out.push_back(F.Protocol);
  // Holds the place of the checksum at offsets 10 and 11 until the rest of the header is written.
  Put16(&Out, 0);
  Put32(&Out, F.Src);
  Put32(&Out, F.Dst);
  Out.insert(Out.end(), F.Options.begin(), F.Options.end());
  if (F.Checksum >= 0) {
    Out[10] = (uint8_t)(F.Checksum >> 8);
    Out[11] = (uint8_t)F.Checksum;
  } else {
    // Sums the header as built, options included, even when HeaderWords claims another length.
    PutChecksum(&Out, 10, 0, HeaderLength);
  }
  Out.insert(Out.end(), F.Payload.begin(), F.Payload.end());
  return Out;
}

// VlanId is written as the whole 16-bit tag, so priority bits may be included: 0xA00A is priority
// 5 on VLAN 10. Short frames are not padded.
inline Bytes Ethernet(const Mac &Dst, const Mac &Src, uint16_t Type, const Bytes &Payload, int VlanId = -1) {
  Bytes Out(Dst.begin(), Dst.end());
  Out.insert(Out.end(), Src.begin(), Src.end());
  if (VlanId >= 0) {
    Put16(&Out, 0x8100);
    Put16(&Out, (uint16_t)VlanId);
  }
  Put16(&Out, Type);
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

// Fourth is the second 32-bit word, bytes 4 to 7, whose meaning depends on Type. The checksum
// covers the data too.
inline Bytes Icmp(uint8_t Type, uint8_t Code, uint32_t Fourth, const Bytes &Data) {
  Bytes Out = {Type, Code, 0, 0};
  Put32(&Out, Fourth);
  Out.insert(Out.end(), Data.begin(), Data.end());
  PutChecksum(&Out, 2, 0, Out.size());
  return Out;
}

inline Bytes IcmpEcho(uint16_t Id, uint16_t Seq, const Bytes &Data, uint8_t Type = 8) {
  return Icmp(Type, 0, (uint32_t)Id << 16 | Seq, Data);
}

inline Bytes Igmp(uint8_t Type, uint8_t MaxResp, uint32_t Group) {
  Bytes Out = {Type, MaxResp, 0, 0};
  Put32(&Out, Group);
  PutChecksum(&Out, 2, 0, Out.size());
  return Out;
}

inline Bytes Udp(uint16_t SrcPort, uint16_t DstPort, const Bytes &Data) {
  Bytes Out;
  Put16(&Out, SrcPort);
  Put16(&Out, DstPort);
  // The UDP length counts its own 8 header bytes: 4 bytes of data give 12.
  Put16(&Out, (uint16_t)(8 + Data.size()));
  Put16(&Out, 0);  // no checksum (RFC 768 allows it for IPv4)
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// A frame as the tests read it back.
struct Parsed {
  bool Ok = false;  // an IPv4 frame whose header sum verifies
  Mac Dst = {}, Src = {};
  int VlanId = -1;
  uint16_t EtherType = 0;
  uint8_t HeaderLength = 0;
  uint8_t Tos = 0;
  uint16_t TotalLength = 0, Id = 0, Fragment = 0;
  uint8_t Ttl = 0, Protocol = 0;
  uint32_t Src4 = 0, Dst4 = 0;
  Bytes Options;
  Bytes Payload;
  Bytes Raw;  // the whole Ethernet payload
};

// Fields are filled as far as the frame allows, so a rejected frame may still carry its addresses
// and EtherType. Options and Payload are set only when Ok is.
inline Parsed Parse(const Bytes &Frame) {
  Parsed P;
  if (Frame.size() < 14) {
    return P;
  }
  std::memcpy(P.Dst.data(), Frame.data(), 6);
  std::memcpy(P.Src.data(), Frame.data() + 6, 6);
  size_t At = 12;
  P.EtherType = Get16(Frame.data() + At);
  // A tagged frame too short for the inner type keeps 0x8100 as its EtherType and so fails the
  // IPv4 test below.
  if (P.EtherType == 0x8100 && Frame.size() >= 18) {
    P.VlanId = Get16(Frame.data() + 14) & 0x0FFF;
    At = 16;
    P.EtherType = Get16(Frame.data() + At);
  }
  At += 2;
  P.Raw.assign(Frame.begin() + (long)At, Frame.end());
  if (P.EtherType != 0x0800 || P.Raw.size() < 20 || (P.Raw[0] >> 4) != 4) {
    return P;
  }
  const uint8_t *H = P.Raw.data();
  P.HeaderLength = (uint8_t)((H[0] & 0x0F) * 4);
  P.Tos = H[1];
  P.TotalLength = Get16(H + 2);
  P.Id = Get16(H + 4);
  P.Fragment = Get16(H + 6);
  P.Ttl = H[8];
  P.Protocol = H[9];
  P.Src4 = Get32(H + 12);
  P.Dst4 = Get32(H + 16);
  // The order matters: the header length is checked against the data before Checksum reads that
  // many bytes.
  if (P.HeaderLength < 20 || P.HeaderLength > P.Raw.size() || P.TotalLength > P.Raw.size() ||
      P.TotalLength < P.HeaderLength || Checksum(H, P.HeaderLength) != 0) {
    return P;
  }
  P.Options.assign(H + 20, H + P.HeaderLength);
  // Ending at TotalLength drops Ethernet padding: of 46 bytes with a TotalLength of 28 and a plain
  // header, 8 are payload. Raw keeps the padding.
  P.Payload.assign(H + P.HeaderLength, H + P.TotalLength);
  P.Ok = true;
  return P;
}

}  // namespace ip4wire
