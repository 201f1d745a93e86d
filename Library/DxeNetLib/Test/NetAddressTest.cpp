// IPv4 address tests and the ASCII IPv4/IPv6 parsers.
#include "NetLibTestSupport.h"

#include <Library/NetLib.h>

#include <algorithm>
#include <vector>

namespace {

// Checks the IPv4 mask, class and unicast helpers, the two text parsers and the IPv6 prefix and
// zero tests, mostly through tables of inputs and expected results. The table loops stream the
// address or text into the failure message, so a failing row can be identified. Addresses given as
// integers are in host order: 0xC0A80101 is 192.168.1.1.
class NetAddressTest : public NetLibraryTest {};

TEST_F(NetAddressTest, MasksClassesAndUnicast) {
  EXPECT_EQ(NetMaskPrefixLength(0xFFFFFF00), 24);
  // The one bits are not contiguous, so this is no prefix mask; 33, one past the longest real
  // length, reports that.
  EXPECT_EQ(NetMaskPrefixLength(0xFF00FF00), 33);
  EXPECT_EQ(NetMaskPrefixLength(0), 0);
  EXPECT_EQ(NetMaskPrefixLength(0xFFFFFFFF), 32);
  // Ties the mask table to the function: the mask at index N must have prefix length N.
  for (INTN Length = 0; Length <= 32; Length++) {
    EXPECT_EQ(NetMaskPrefixLength(gIp4AllMasks[Length]), Length);
  }

  // The leading bits decide the class: 0 is A, 10 is B, 110 is C, 1110 is D and 1111 is E. The
  // rows from B to E start at or near the lower edge of their range.
  struct { UINT32 Address; INTN Class; } Classes[] = {
      {0x0A000001, IP4_ADDR_CLASSA}, {0x80000001, IP4_ADDR_CLASSB}, {0xC0A80101, IP4_ADDR_CLASSC},
      {0xE0000001, IP4_ADDR_CLASSD}, {0xF0000001, IP4_ADDR_CLASSE}, {0xFFFFFFFF, IP4_ADDR_CLASSE}};
  for (const auto &C : Classes) {
    EXPECT_EQ(NetIp4AddressClass(C.Address), C.Class) << std::hex << C.Address;
  }

  // With a 24-bit mask, host part FF is the broadcast address and 00 the network itself, so
  // neither is unicast. An all-ones mask leaves no host bits, which also gives FALSE here.
  struct { UINT32 Address, Mask; BOOLEAN Unicast; } Cases[] = {
      {0xC0A801FF, 0xFFFFFF00, FALSE}, {0xC0A80100, 0xFFFFFF00, FALSE}, {0xC0A80101, 0xFFFFFF00, TRUE},
      {0, 0xFFFFFF00, FALSE},          {0xFFFFFFFF, 0xFFFFFF00, FALSE}, {0xC0A80101, 0xFFFFFFFF, FALSE},
      {0x0A000102, 0xFF000000, TRUE}};
  for (const auto &C : Cases) {
    EXPECT_EQ(NetIsIp4Unicast(C.Address, C.Mask), C.Unicast) << std::hex << C.Address;
  }
}

TEST_F(NetAddressTest, ParsesDottedDecimalIpv4) {
  // The twenty-digit part would overflow 32 bits if the range were checked only after the last
  // digit. The rows with '/' show that a prefix may follow the fourth part only and must be
  // numeric.
  struct { const char *Text; bool Valid; UINT8 Bytes[4]; } Cases[] = {
      {"192.168.0.1", true, {192, 168, 0, 1}}, {"10.0.0.1/24", true, {10, 0, 0, 1}},
      {"0.0.0.0", true, {0, 0, 0, 0}},         {"255.255.255.255", true, {255, 255, 255, 255}},
      {"1.2.3", false, {}},                    {"1.2.3.4.5", false, {}},
      {"1.2.3.256", false, {}},                {"1.2.3.99999999999999999999", false, {}},
      {"1..3.4", false, {}},                   {"1.2.3.4 ", false, {}},
      {"a.2.3.4", false, {}},                  {"1.2.3.4/2x", false, {}},
      {"", false, {}},                         {"1.2/3.4", false, {}}};
  for (const auto &C : Cases) {
    EFI_IPv4_ADDRESS Address = {{9, 9, 9, 9}};
    EXPECT_EQ(NetParseAsciiIp4(C.Text, &Address), C.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << C.Text;
    if (C.Valid) {
      EXPECT_EQ(std::vector<UINT8>(Address.Addr, Address.Addr + 4), std::vector<UINT8>(C.Bytes, C.Bytes + 4))
          << C.Text;
    }
  }
  EFI_IPv4_ADDRESS Address;
  EXPECT_EQ(NetParseAsciiIp4(nullptr, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NetParseAsciiIp4("1.2.3.4", nullptr), EFI_INVALID_PARAMETER);
}

// Expands groups into bytes, high byte first: 0xdb8 becomes 0x0d, 0xb8. Expected values are thus
// written out in full, independently of how the parser expands "::".
std::vector<UINT8> Ip6(std::initializer_list<UINT16> Groups) {
  std::vector<UINT8> Out;
  for (UINT16 Group : Groups) {
    Out.push_back((UINT8)(Group >> 8));
    Out.push_back((UINT8)Group);
  }
  return Out;
}

TEST_F(NetAddressTest, ParsesIpv6Groups) {
  // Mixed padding is tried in both orders: "0001:2:..." fixes the padded style first, "...:7:0008"
  // the short one. Seven groups with "::" pass, while eight with "::" fail because nothing is left
  // to compress.
  struct { const char *Text; bool Valid; std::vector<UINT8> Bytes; } Cases[] = {
      {"::1", true, Ip6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"2001:db8::1", true, Ip6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
      {"1:2:3:4:5:6:7:8", true, Ip6({1, 2, 3, 4, 5, 6, 7, 8})},
      {"fe80::1/64", true, Ip6({0xfe80, 0, 0, 0, 0, 0, 0, 1})},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", true, Ip6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
      {"1::", true, Ip6({1, 0, 0, 0, 0, 0, 0, 0})},
      {"::", true, Ip6({0, 0, 0, 0, 0, 0, 0, 0})},
      {"1:2:3:4:5:6:7::", true, Ip6({1, 2, 3, 4, 5, 6, 7, 0})},
      {"1::2::3", false, {}},
      {"1:2:3:4:5:6:7:8:", false, {}},
      {"1:2:3:4:5:6:7:", false, {}},
      {":1:2:3:4:5:6:7", false, {}},
      {"0001:2:3:4:5:6:7:8", false, {}},
      {"1:2:3:4:5:6:7:0008", false, {}},
      {"1:2:3:4:5:6:7", false, {}},
      {"1:2:3:4:5:6:7:8:9", false, {}},
      {"1:2:3:4::5:6:7:8", false, {}},
      {"1::0:2", false, {}},
      {"1:00:3:4:5:6:7:8", false, {}},
      {"1:01:3:4:5:6:7:8", false, {}},
      {"12345::1", false, {}},
      {"1:2:3:4:5:6:7:g", false, {}},
      {":::1", false, {}},
  };
  for (const auto &C : Cases) {
    EFI_IPv6_ADDRESS Address;
    // The pattern would show through in any byte that the parser fails to clear for a "::" gap.
    std::fill(Address.Addr, Address.Addr + 16, 0xAA);
    EXPECT_EQ(NetParseAsciiIp6(C.Text, &Address), C.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << C.Text;
    if (C.Valid) {
      EXPECT_EQ(std::vector<UINT8>(Address.Addr, Address.Addr + 16), C.Bytes) << C.Text;
    }
  }
}

TEST_F(NetAddressTest, Ipv6PrefixesAndZero) {
  // The first four bytes agree and the fifth is F0 against FF, so the addresses share 32 + 4 = 36
  // bits and first differ at bit 37.
  EFI_IPv6_ADDRESS A = {{0x20, 0x01, 0x0d, 0xb8, 0xF0}};
  EFI_IPv6_ADDRESS B = {{0x20, 0x01, 0x0d, 0xb8, 0xFF}};
  EXPECT_TRUE(NetIp6PrefixEqual(&A, &B, 32));
  EXPECT_TRUE(NetIp6PrefixEqual(&A, &B, 36));
  EXPECT_FALSE(NetIp6PrefixEqual(&A, &B, 37));
  // A prefix of length 0 compares no bits, so any two addresses match.
  EXPECT_TRUE(NetIp6PrefixEqual(&A, &B, 0));
  EXPECT_FALSE(NetIp6IsAllZero(&A));
  EFI_IPv6_ADDRESS Zero = {};
  EXPECT_TRUE(NetIp6IsAllZero(&Zero));
  // 128 is the upper limit, where the whole address is compared.
  EXPECT_TRUE(NetIp6PrefixEqual(&Zero, &Zero, 128));
}

}  // namespace
