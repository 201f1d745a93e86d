// The form's text conversions: dotted addresses and blank-separated lists
// as the user types them, and lists cut to a field.
#include "InetcoreLibFixture.h"

#include <Library/MemoryAllocationLib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the IPv4 form's text conversions in both directions: a dotted string to four address
// bytes, a blank-separated string to a list, and a list back to text cut to a field's size. Each
// test calls the library directly and compares status, count and bytes with fixed answers. The
// parsed list lies in pool memory that the caller frees, so the list test also checks that no pool
// stays taken.
class Ip4FormTextTest : public InetcoreLibTest {};

TEST_F(Ip4FormTextTest, AddressesHaveFourDecimalPartsBelow256) {
  struct Case {
    std::u16string Text;
    bool Valid;
    uint8_t Bytes[4];
  } Cases[] = {
      {u"192.168.10.12", true, {192, 168, 10, 12}},
      {u"1.2.3.4.", true, {1, 2, 3, 4}},   // a dot after the fourth part
      {u"1..3.4", true, {1, 0, 3, 4}},     // an empty part counts as 0
      {u"...", true, {0, 0, 0, 0}},
      {u"255.255.255.255", true, {255, 255, 255, 255}},
      {u"256.1.1.1", false, {}},
      {u"1.2.3.1000", false, {}},
      {u"1.2.3", false, {}},
      {u"1.2.3.4.5", false, {}},
      {u"1.2.3.4..", false, {}},
      {u"", false, {}},
      {u"1.2.3.a", false, {}},
      {u" 1.2.3.4", false, {}},
      {u"1.2.3.4 ", false, {}},
      {u"-1.2.3.4", false, {}},
  };
  for (const Case &C : Cases) {
    EFI_IPv4_ADDRESS Address = {{9, 9, 9, 9}};
    EFI_STATUS Status = Ip4FormStrToAddress((CONST CHAR16 *)C.Text.c_str(), &Address);
    EXPECT_EQ(Status, C.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << hostfw::ToUtf8(C.Text);
    if (C.Valid) {
      EXPECT_EQ(std::memcmp(Address.Addr, C.Bytes, 4), 0) << hostfw::ToUtf8(C.Text);
    }
  }
}

TEST_F(Ip4FormTextTest, ListsAreBlankSeparatedAndAllOrNothing) {
  UINTN Count = 7;
  EFI_IPv4_ADDRESS *List = nullptr;
  ASSERT_EQ(Ip4FormStrToAddressList((CONST CHAR16 *)u"  192.168.10.8   192.168.10.9 ", &Count, &List), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(List[1].Addr[3], 9);
  FreePool(List);
  // List still holds the freed pointer here, so the null check below shows that an empty text,
  // though a success, resets it.
  EXPECT_EQ(Ip4FormStrToAddressList((CONST CHAR16 *)u"", &Count, &List), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(List, nullptr);
  // A good address before a bad word yields no partial list, and the pool check shows that nothing
  // is kept for it.
  EXPECT_EQ(Ip4FormStrToAddressList((CONST CHAR16 *)u"192.168.10.8 abc", &Count, &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(Ip4FormTextTest, ListsAreCutToWholeAddressesThatFitTheirField) {
  EFI_IPv4_ADDRESS List[3] = {{{10, 0, 0, 1}}, {{192, 168, 100, 200}}, {{1, 1, 1, 1}}};
  // The texts take 8, 15 and 7 characters; two blanks and the terminator make 33. At 32 the whole
  // third address is dropped, at 9 the first just fits, and at 8 its terminator does not.
  struct Case {
    UINTN Chars;  // the field, terminator included
    UINTN Written;
    std::u16string Text;
  } Cases[] = {
      {64, 3, u"10.0.0.1 192.168.100.200 1.1.1.1"},
      {33, 3, u"10.0.0.1 192.168.100.200 1.1.1.1"},  // exactly full
      {32, 2, u"10.0.0.1 192.168.100.200"},
      {9, 1, u"10.0.0.1"},
      {8, 0, u""},
      {1, 0, u""},
  };
  for (const Case &C : Cases) {
    // The field lies at the end of its buffer, so that a write past it is seen.
    std::vector<CHAR16> Field(C.Chars, u'#');
    EXPECT_EQ(Ip4FormAddressListToStr(List, 3, Field.data(), Field.size()), C.Written) << C.Chars;
    EXPECT_EQ(std::u16string((char16_t *)Field.data()), C.Text) << C.Chars;
  }
  EFI_IPv4_ADDRESS Contiguous = {{255, 255, 254, 0}}, Holed = {{255, 0, 255, 0}}, None = {{0, 0, 0, 0}};
  // 8 + 8 + 7 leading one bits give 23. A mask with a hole gives 0, the same answer as an empty
  // mask.
  EXPECT_EQ(Ip4FormPrefixLength(Contiguous), 23);
  EXPECT_EQ(Ip4FormPrefixLength(Holed), 0);
  EXPECT_EQ(Ip4FormPrefixLength(None), 0);
}

}  // namespace
