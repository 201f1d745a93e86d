// The header the output path writes, and the option rules of both paths,
// against known answers and tables of cases.
#include "InetcoreLibFixture.h"

#include "Ip4Wire.h"

#include <Library/BaseMemoryLib.h>

#include <vector>

namespace {

using ip4wire::Bytes;
using ip4wire::Ip;

// Checks the IPv4 header code by direct calls: writing a header in front of a packet's payload,
// judging options for sending and receiving, choosing the options of later fragments, and testing
// a station address against its mask. Expected results are literal bytes or tables of cases, so
// none is computed by the code under test. The header test releases its packets before it checks
// that no pool stays taken.
class Ip4HeaderTest : public InetcoreLibTest {};

// RFC 1071 and the classic example header: 4500 0073 0000 4000 4011 [b861]
// c0a8 0001 c0a8 00c7.
TEST_F(Ip4HeaderTest, TheHeaderWrittenCarriesTheKnownChecksum) {
  NetBuf *Packet = NbufAlloc(IP4_MAX_HEADLEN + 0x73 - 20);
  ASSERT_NE(Packet, nullptr);
  // The header goes into free room before the payload, so that room is reserved before the 95
  // payload bytes (0x73 = 115 in total, less 20) are claimed.
  NbufReserveHead(Packet, IP4_MAX_HEADLEN);
  ASSERT_NE(NbufClaimSpace(Packet, 0x73 - 20, FALSE), nullptr);
  Ip4Header Head = {};
  Head.Tos = 0;
  Head.Id = 0;
  Head.Fragment = IP4_HEAD_DF_MASK;
  Head.Ttl = 0x40;
  Head.Protocol = 0x11;
  Head.Src = Ip("192.168.0.1");
  Head.Dst = Ip("192.168.0.199");
  // Head is given no length or checksum; the call supplies them. The other header words add up to
  // 0x2479C, which folds to 0x479E, and the complement is 0xB861.
  ASSERT_EQ(Ip4BuildHeader(Packet, &Head, nullptr, 0), EFI_SUCCESS);
  const Bytes Expected = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                          0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
  Bytes Written(20);
  NbufCopyOut(Packet, 0, 20, Written.data());
  EXPECT_EQ(Written, Expected);
  // The packet must now begin at the new header, and its header pointer must name that same byte.
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Packet->Ip.Ip4), NbufByteAt(Packet, 0, nullptr));
  NbufRelease(Packet);

  // No room in front: the header cannot be written.
  NetBuf *Tight = NbufAlloc(8);
  ASSERT_NE(NbufClaimSpace(Tight, 8, FALSE), nullptr);
  EXPECT_EQ(Ip4BuildHeader(Tight, &Head, nullptr, 0), EFI_BAD_BUFFER_SIZE);
  NbufRelease(Tight);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(Ip4HeaderTest, OptionsAreValidOnlyInsideTheirArea) {
  // The route options hold type, length, pointer and then four-byte addresses, with the pointer
  // counted from 1: in a 7-byte option, 4 is the only slot and 8 lies just past it. A source route
  // must stand at 4 to be sent and past its end to be received, so pointer 8 in an 11-byte option
  // fails both ways. Record route passes both ways with either pointer.
  struct Case {
    Bytes Options;
    bool Sent, Received;
    const char *What;
  } Cases[] = {
      {{}, true, true, "no options"},
      {{1, 1, 1, 0}, true, true, "padding and end"},
      {{0, 0x44, 0xFF}, true, true, "the end ends the walk"},
      {{7, 7, 4, 0, 0, 0, 0}, true, true, "record route, room for one address"},
      {{7, 7, 8, 1, 2, 3, 4}, true, true, "record route, full"},
      {{7, 8, 4, 0, 0, 0, 0, 0}, false, false, "record route length not 3 + 4n"},
      {{7, 7, 5, 0, 0, 0, 0}, false, false, "pointer not a multiple of 4"},
      {{7, 7, 12, 0, 0, 0, 0}, false, false, "pointer past the option"},
      {{0x83, 7, 4, 1, 2, 3, 4}, true, false, "loose source route not yet followed"},
      {{0x83, 7, 8, 1, 2, 3, 4}, false, true, "loose source route completed"},
      {{0x89, 7, 8, 1, 2, 3, 4}, false, true, "strict source route completed"},
      {{0x89, 11, 8, 1, 2, 3, 4, 5, 6, 7, 8}, false, false, "strict source route half way"},
      {{0x44, 1}, false, false, "length below 2"},
      {{0x44, 9, 5, 0}, false, false, "length past the area"},
      {{1, 0x44}, false, false, "a type without its length byte"},
      {{0x94, 4, 0, 0}, true, true, "router alert"},
  };
  for (const Case &C : Cases) {
    // The last argument picks the path: FALSE applies the rules for sending, TRUE those for
    // receiving.
    EXPECT_EQ((bool)Ip4OptionsValid(C.Options.data(), (UINT32)C.Options.size(), FALSE), C.Sent) << C.What;
    EXPECT_EQ((bool)Ip4OptionsValid(C.Options.data(), (UINT32)C.Options.size(), TRUE), C.Received) << C.What;
  }
}

TEST_F(Ip4HeaderTest, LaterFragmentsCarryOnlyTheOptionsMarkedForCopy) {
  // Record route (no copy bit), no-op, router alert (copy bit).
  const Bytes Options = {7, 7, 4, 0, 0, 0, 0, 1, 0x94, 4, 0, 0};
  UINT8 Out[IP4_MAX_OPTION_LEN];
  // Length is the room in Out on entry and the bytes used or needed on return, so it is set again
  // before a call that depends on the room.
  UINT32 Length = sizeof Out;
  ASSERT_EQ(Ip4OptionsForFragment(Options.data(), (UINT32)Options.size(), TRUE, Out, &Length), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out, Out + Length), Options);

  Length = sizeof Out;
  // FALSE means a later fragment. Record route lacks the copy bit 0x80 and is dropped, while the
  // no-op stays without it; 1 + 4 bytes are then padded to 8.
  ASSERT_EQ(Ip4OptionsForFragment(Options.data(), (UINT32)Options.size(), FALSE, Out, &Length), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out, Out + Length), (Bytes{1, 0x94, 4, 0, 0, 0, 0, 0})) << "padded with an end byte";

  const Bytes NoCopy = {7, 3, 4};
  Length = sizeof Out;
  ASSERT_EQ(Ip4OptionsForFragment(NoCopy.data(), 3, FALSE, Out, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 0u) << "nothing to copy: a 20-byte header";
  Length = 3;
  EXPECT_EQ(Ip4OptionsForFragment(NoCopy.data(), 3, TRUE, Out, &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 4u) << "three option bytes need four";
  Length = 4;
  ASSERT_EQ(Ip4OptionsForFragment(NoCopy.data(), 3, TRUE, Out, &Length), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out, Out + 4), (Bytes{7, 3, 4, 0}));
  // One byte more than the 40 an IPv4 header can carry, which is 60 less the fixed 20.
  Bytes TooLong(41, 1);
  EXPECT_EQ(Ip4OptionsForFragment(TooLong.data(), 41, TRUE, Out, &Length), EFI_INVALID_PARAMETER);
}

TEST_F(Ip4HeaderTest, StationAddressesMustBeUnicastOnTheirSubnet) {
  struct Case {
    const char *Address, *Mask;
    bool Ok;
  } Cases[] = {
      {"192.168.1.1", "255.255.255.0", true},   {"192.168.1.0", "255.255.255.0", false},
      {"192.168.1.255", "255.255.255.0", false}, {"10.255.255.255", "255.0.0.0", false},
      {"10.1.255.255", "255.255.0.0", false},    {"10.1.255.255", "255.0.0.0", true},
      {"0.0.0.0", "0.0.0.0", true},              {"192.168.1.1", "0.0.0.0", false},
      {"224.0.0.5", "255.255.255.0", false},     {"240.0.0.5", "255.255.255.0", false},
      {"192.168.1.1", "255.0.255.0", false},     {"192.168.1.1", "255.255.255.255", false},
      {"172.16.0.1", "255.255.255.252", true},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ((bool)Ip4StationAddressOk(Ip(C.Address), Ip(C.Mask)), C.Ok) << C.Address << "/" << C.Mask;
  }
}

}  // namespace
