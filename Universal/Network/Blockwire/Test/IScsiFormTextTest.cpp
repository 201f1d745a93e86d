// The texts the configuration form shows and reads: addresses, mask
// prefixes, LUNs (round trip with the LUN parser), ISIDs, the port's
// variable name, bounded narrowing and trimming.
#include "../IScsiConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Both ends of the address range are tried: 15 characters for the widest address and 7 for the
// narrowest.
TEST(FormTextTest, AddressesAndMaskPrefixes) {
  CHAR16 Text[ISCSI_IP_TEXT_LENGTH];
  const uint8_t Widest[4] = {255, 255, 255, 255};
  IScsiIpToText(Widest, Text);
  EXPECT_EQ(std::u16string(Text), u"255.255.255.255");
  // The shortest text goes into the buffer that still holds the longest one, so without its own
  // NUL it would end in remains of the first.
  const uint8_t Zero[4] = {};
  IScsiIpToText(Zero, Text);
  EXPECT_EQ(std::u16string(Text), u"0.0.0.0");

  struct {
    uint8_t Mask[4];
    UINTN Prefix;
  } Masks[] = {
      {{255, 255, 255, 0}, 24}, {{255, 255, 255, 255}, 32}, {{128, 0, 0, 0}, 1}, {{255, 255, 254, 0}, 23},
      {{0, 0, 0, 0}, 0},        {{255, 0, 255, 0}, 0},      {{0, 255, 255, 255}, 0}, {{255, 255, 255, 1}, 0},
  };
  for (const auto &Case : Masks) {
    EXPECT_EQ(IScsiMaskPrefixLength(Case.Mask), Case.Prefix)
        << (int)Case.Mask[0] << "." << (int)Case.Mask[1] << "." << (int)Case.Mask[2] << "." << (int)Case.Mask[3];
  }
}

TEST(FormTextTest, LunsAreShownInTheirShortestFormAndReadBackTheSame) {
  // Each group is two bytes, high byte first, without its leading zeros: 00 09 becomes 9 and 01 27
  // becomes 127. Zero groups are dropped at the end only, since leading ones fix the position of
  // what follows, and an all-zero LUN keeps a single 0.
  struct {
    Bytes Lun;
    std::u16string Text;
  } Cases[] = {
      {{0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99}, u"4752-3A4F-6B7E-2F99"},
      {{0x47, 0x52, 0x3A, 0x4F, 0, 0, 0, 0}, u"4752-3A4F"},
      {{0x67, 0x34, 0x00, 0x09, 0x15, 0x6F, 0x01, 0x27}, u"6734-9-156F-127"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, u"0-0-0-1"},
      {{0, 1, 0, 0, 0, 0, 0, 0}, u"1"},
      {Bytes(8, 0), u"0"},
      {Bytes(8, 0xFF), u"FFFF-FFFF-FFFF-FFFF"},
  };
  for (const auto &Case : Cases) {
    CHAR16 Text[ISCSI_LUN_TEXT_LENGTH];
    std::fill(std::begin(Text), std::end(Text), u'#');
    IScsiLunToText(Case.Lun.data(), Text);
    EXPECT_EQ(std::u16string(Text), Case.Text);
    std::string Narrow(Case.Text.begin(), Case.Text.end());
    // The filler shows whether the parser writes all eight bytes: for "4752-3A4F" the last four
    // must become zero, not stay 0xEE.
    Bytes Back(8, 0xEE);
    ASSERT_EQ(IScsiLunFromText(Narrow.c_str(), Back.data()), EFI_SUCCESS) << Narrow;
    EXPECT_EQ(Back, Case.Lun) << Narrow;
  }
}

TEST(FormTextTest, OnlySixHexDigitsChangeTheLastThreeBytesOfAnIsid) {
  uint8_t Isid[6] = {0x0A, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  CHAR16 Text[ISCSI_ISID_TEXT_LENGTH];
  IScsiIsidToText(Isid, Text);
  EXPECT_EQ(std::u16string(Text), u"0ABBCCDDEEFF");
  EXPECT_EQ(IScsiIsidFromText(u"F07901", Isid), EFI_SUCCESS);
  IScsiIsidToText(Isid, Text);
  EXPECT_EQ(std::u16string(Text), u"0ABBCCF07901");
  EXPECT_EQ(IScsiIsidFromText(u"a0b1c2", Isid), EFI_SUCCESS);
  EXPECT_EQ(Isid[3], 0xA0);
  EXPECT_EQ(Isid[5], 0xC2);

  // Too short, too long, empty, a bad digit, a space, and a whole ISID in place of its last half.
  // "F079G1" starts with two good bytes, so it also catches a parser that stores bytes before it
  // has checked all the digits.
  for (const char16_t *Refused : {u"F0790", u"F079012", u"", u"F079G1", u"F0 901", u"0ABBCCDDEEFF"}) {
    uint8_t Before[6];
    std::memcpy(Before, Isid, 6);
    EXPECT_EQ(IScsiIsidFromText(Refused, Isid), EFI_INVALID_PARAMETER);
    EXPECT_EQ(std::memcmp(Before, Isid, 6), 0) << "the ISID stays as it was";
  }
}

TEST(FormTextTest, PortNamesCarryTheVlanInLowerCaseHex) {
  const uint8_t Mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0xAB};
  CHAR16 Text[ISCSI_MAC_TEXT_LENGTH];
  IScsiMacText(Mac, 6, 0, Text);
  EXPECT_EQ(std::u16string(Text), u"52-54-00-12-34-AB");
  // VLAN 0 adds nothing; any other is a backslash and four digits, so 100 (0x64) becomes 0064. The
  // MAC digits stay in upper case.
  IScsiMacText(Mac, 6, 100, Text);
  EXPECT_EQ(std::u16string(Text), u"52-54-00-12-34-AB\\0064");
  IScsiMacText(Mac, 6, 0xABC, Text);
  EXPECT_EQ(std::u16string(Text), u"52-54-00-12-34-AB\\0abc");

  // The longest MAC on the highest VLAN fills the buffer exactly.
  uint8_t Longest[32];
  std::memset(Longest, 0xEE, sizeof(Longest));
  // 32 bytes make 64 digits and 31 dashes, and the VLAN adds 5 characters: 100 in all, plus the
  // NUL. The '#' in the last place must therefore turn into that NUL.
  std::vector<CHAR16> Exact(ISCSI_MAC_TEXT_LENGTH, u'#');
  IScsiMacText(Longest, sizeof(Longest), 4095, Exact.data());
  EXPECT_EQ(Exact.back(), u'\0');
  EXPECT_EQ(std::u16string(Exact.data()).size(), ISCSI_MAC_TEXT_LENGTH - 1u);
}

TEST(FormTextTest, NarrowingStaysWithinBothFieldsAndRefusesWideCharacters) {
  struct {
    const char *What;
    std::u16string Source;
    size_t SourceLength;  // characters the field holds
    size_t Size;          // bytes of the target
    EFI_STATUS Status;
    const char *Narrow;
  } Cases[] = {
      {"fits", u"abc", 4, 4, EFI_SUCCESS, "abc"},
      {"Latin-1 is kept", u"\u00e9t\u00e9", 4, 4, EFI_SUCCESS, "\xe9t\xe9"},
      {"one too long for the target", u"abcd", 5, 4, EFI_INVALID_PARAMETER, nullptr},
      {"no NUL within the field", u"abcd", 4, 8, EFI_INVALID_PARAMETER, nullptr},
      {"a character above 0xFF", u"a\u0101", 3, 3, EFI_INVALID_PARAMETER, nullptr},
      {"empty", u"", 1, 1, EFI_SUCCESS, ""},
  };
  for (const auto &Case : Cases) {
    // The field has exactly SourceLength characters and gets a NUL only if the source leaves room,
    // which is how "abcd" in a field of 4 ends up without one.
    std::vector<CHAR16> Field(Case.SourceLength, u'x');
    std::copy(Case.Source.begin(), Case.Source.begin() + std::min(Case.Source.size(), Field.size()), Field.begin());
    if (Case.Source.size() < Field.size()) Field[Case.Source.size()] = u'\0';
    std::vector<char> Target(Case.Size, '#');
    EXPECT_EQ(IScsiWideToAscii(Field.data(), Field.size(), Target.data(), Target.size()), Case.Status) << Case.What;
    if (Case.Narrow != nullptr) {
      EXPECT_STREQ(Target.data(), Case.Narrow) << Case.What;
    } else {
      // A refusal must come before the first write: in the case above 0xFF, the leading 'a' would
      // fit but must not appear.
      EXPECT_EQ(Target[0], '#') << "nothing written: " << Case.What;
    }
  }

  std::vector<CHAR16> Wide(4, u'#');
  IScsiAsciiToWide("abcdef", Wide.data(), Wide.size());
  EXPECT_EQ(std::u16string(Wide.data()), u"abc") << "cut to the target, NUL included";
  // Where char is signed, 0xE9 is negative, and widening it directly would give 0xFFE9.
  IScsiAsciiToWide("\xe9", Wide.data(), Wide.size());
  EXPECT_EQ(Wide[0], 0xE9);
}

TEST(FormTextTest, TrimmingRemovesTheCharacterAtBothEndsOnly) {
  struct {
    std::u16string In, Out;
  } Cases[] = {{u"  a b  ", u"a b"}, {u"ab", u"ab"}, {u"    ", u""}, {u"", u""}, {u" x", u"x"}, {u"x ", u"x"}};
  for (const auto &Case : Cases) {
    std::u16string Text = Case.In;
    // The text is trimmed in place and the string object keeps its old size, so the result is read
    // up to its NUL through c_str().
    IScsiTrimChar(Text.data(), u' ');
    EXPECT_EQ(std::u16string(Text.c_str()), Case.Out);
  }
}

}  // namespace
