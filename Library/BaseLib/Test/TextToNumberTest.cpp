// Text to number: the asserting conversions and the checked forms for text
// from outside.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <Library/BaseLibCore.h>

#include <TestMain/DeathPattern.h>

namespace {

// Runs tables of texts through the conversion routines, once as 8-bit text and, where a UCS-2 form
// is tested, again as text widened character by character. The asserting conversions return only a
// value and die on overflow, so their overflow cases are death tests. The checked forms report a
// status, a value and an end pointer, and one shared table serves all their variants through
// RunCheckedCases.
std::u16string Widen(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// A copy of Text at the very start of its own heap block, so that a read in
// front of the text is a sanitizer error.
std::unique_ptr<char[]> OwnBlock(const char* Text) {
  // The block has no spare bytes, so a read past the terminator leaves it as well.
  std::unique_ptr<char[]> Block(new char[std::strlen(Text) + 1]);
  std::strcpy(Block.get(), Text);
  return Block;
}

// Value is compared with UINTN results too, so the rows with MAX_UINT64 need a 64-bit UINTN.
struct Conversion {
  const char* Text;
  UINT64 Value;
};

// The row with 20 leading zeros has more than 16 digits but does not overflow, because zeros leave
// the result at 0. "1Fz" ends at the first character that is no digit: 1 * 16 + 15 = 31.
TEST(BaseLibTextToNumber, Hexadecimal) {
  const Conversion Cases[] = {
      {"  0x1F", 31},
      {"  x1F", 0},  // an 'x' needs a zero of the text before it
      {"x1F", 0},
      {"\t0X1f", 31},
      {"000", 0},
      {"0x", 0},
      {"", 0},
      {"zz", 0},
      {"1Fz", 0x1F},
      {"0xffffffffffffffff", MAX_UINT64},
      {"00000000000000000000DeadBeef", 0xDEADBEEF},
  };
  for (const Conversion& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    auto Text = OwnBlock(Case.Text);
    EXPECT_EQ(AsciiStrHexToUint64(Text.get()), Case.Value);
    EXPECT_EQ(AsciiStrHexToUintn(Text.get()), Case.Value);
    EXPECT_EQ(StrHexToUintn(Widen(Case.Text).c_str()), Case.Value);
  }
}

// A sign is no digit, so "-5" gives 0, and "0x10" ends at the 'x'. The largest value just passes
// the assertion: before its last digit the result equals (MAX_UINT64 - 5) / 10.
TEST(BaseLibTextToNumber, Decimal) {
  const Conversion Cases[] = {
      {"00012ab", 12}, {" \t42", 42}, {"", 0}, {"-5", 0}, {"0x10", 0}, {"18446744073709551615", MAX_UINT64},
  };
  for (const Conversion& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(AsciiStrDecToUint64(Case.Text), Case.Value);
    EXPECT_EQ(AsciiStrDecToUintn(Case.Text), Case.Value);
  }
}

// The first text is one more than the maximum. Before its last digit the result is
// 1844674407370955161, but (MAX_UINT64 - 6) / 10 is 1844674407370955160. In hexadecimal, the 17th
// digit finds 2^60 where at most 2^60 - 1 is allowed.
TEST(BaseLibTextToNumberDeathTest, OverflowIsAsserted) {
  EXPECT_DEATH(AsciiStrDecToUint64("18446744073709551616"),
               AssertText("Result <= DivU64x32 (((UINT64) ~0) - (*String - L'0') , 10)"));
  EXPECT_DEATH(AsciiStrDecToUintn("99999999999999999999"),
               AssertText("Result <= ((((UINTN) ~0) - (*String - L'0')) / 10)"));
  EXPECT_DEATH(AsciiStrHexToUint64("10000000000000000"),
               AssertText("Result <= RShiftU64 (((UINT64) ~0) - InternalHexCharToUintn (*String) , 4)"));
  EXPECT_DEATH(StrHexToUintn(u"1ffffffffffffffff"),
               AssertText("Result <= ((((UINTN) ~0) - InternalHexCharToUintn (*String)) >> 4)"));
  EXPECT_DEATH(AsciiStrDecToUint64(nullptr), AssertText("String != ((void *) 0)"));
}

//
// Checked forms: one table, run through every character kind and width.
//
struct CheckedCase {
  const char* Text;
  bool Hexadecimal;
  RETURN_STATUS Status;
  UINT64 Value;
  size_t End;  // offset of *EndPointer
};

// On overflow the value becomes the maximum, yet the end still moves past every digit: 20 for the
// text followed by ";q=1". Blanks alone are not consumed, so their end is 0 and not 2.
const CheckedCase kCheckedCases[] = {
    {"123abc", false, RETURN_SUCCESS, 123, 3},
    {" \t0042 ", false, RETURN_SUCCESS, 42, 6},
    {"abc", false, RETURN_SUCCESS, 0, 0},  // no number: the end is the start
    {"  ", false, RETURN_SUCCESS, 0, 0},
    {"000", false, RETURN_SUCCESS, 0, 3},
    {"18446744073709551615", false, RETURN_SUCCESS, MAX_UINT64, 20},
    {"18446744073709551616;q=1", false, RETURN_UNSUPPORTED, MAX_UINT64, 20},
    {"99999999999999999999999999999999", false, RETURN_UNSUPPORTED, MAX_UINT64, 32},
    {"  0x1Fg", true, RETURN_SUCCESS, 31, 6},
    {"  x1F", true, RETURN_SUCCESS, 0, 0},
    {"0x", true, RETURN_SUCCESS, 0, 1},  // the number is the zero
    {"0Xg", true, RETURN_SUCCESS, 0, 1},
    {"ffffffffffffffff", true, RETURN_SUCCESS, MAX_UINT64, 16},
    {"0x10000000000000000 ", true, RETURN_UNSUPPORTED, MAX_UINT64, 19},
};

// A function type with the EFIAPI calling convention, so that one runner can take every width and
// character kind by pointer.
template <typename CharT, typename ValueT>
using CheckedConversion = RETURN_STATUS EFIAPI (const CharT*, CharT**, ValueT*);

template <typename CharT, typename ValueT>
void RunCheckedCases(CheckedConversion<CharT, ValueT>* Decimal, CheckedConversion<CharT, ValueT>* Hexadecimal) {
  for (const CheckedCase& Case : kCheckedCases) {
    SCOPED_TRACE(Case.Text);
    std::basic_string<CharT> Text(Case.Text, Case.Text + std::strlen(Case.Text));
    CharT* End = nullptr;
    // No row expects 7, so a routine that fails to store its result is noticed even where the
    // result is 0.
    ValueT Value = 7;
    auto* Convert = Case.Hexadecimal ? Hexadecimal : Decimal;
    EXPECT_EQ(Convert(Text.c_str(), &End, &Value), Case.Status);
    EXPECT_EQ(Value, Case.Value);
    // The difference of the pointers counts characters, so the same End fits both character kinds.
    EXPECT_EQ(End - Text.c_str(), (ptrdiff_t)Case.End);
    // The end pointer is optional.
    EXPECT_EQ(Convert(Text.c_str(), nullptr, &Value), Case.Status);
  }
  ValueT Untouched = 7;
  EXPECT_EQ(Decimal(nullptr, nullptr, &Untouched), RETURN_INVALID_PARAMETER);
  // Invalid parameters leave the output alone, unlike overflow, which stores the maximum.
  EXPECT_EQ(Untouched, 7u);
  const CharT One[] = {'1', 0};
  EXPECT_EQ(Hexadecimal(One, nullptr, nullptr), RETURN_INVALID_PARAMETER);
}

TEST(BaseLibTextToNumberChecked, Ascii64) { RunCheckedCases<CHAR8, UINT64>(AsciiStrDecimalToUint64S, AsciiStrHexToUint64S); }
TEST(BaseLibTextToNumberChecked, AsciiNative) { RunCheckedCases<CHAR8, UINTN>(AsciiStrDecimalToUintnS, AsciiStrHexToUintnS); }
TEST(BaseLibTextToNumberChecked, Ucs2_64) { RunCheckedCases<CHAR16, UINT64>(StrDecimalToUint64S, StrHexToUint64S); }
TEST(BaseLibTextToNumberChecked, Ucs2Native) { RunCheckedCases<CHAR16, UINTN>(StrDecimalToUintnS, StrHexToUintnS); }

// Each of these characters would pass for a digit or an 'x' if it were cut to its low byte: 0x0131
// would become 0x31, which is '1'.
TEST(BaseLibTextToNumber, Ucs2CharactersAreNotNarrowed) {
  // U+0131 and U+0130 have the low bytes of '1' and '0'; U+0178 that of 'x'.
  EXPECT_EQ(StrHexToUintn(u"\x0131"), 0u);
  // The literal is split because the hexadecimal escape would otherwise take in the "1F" that
  // follows.
  EXPECT_EQ(StrHexToUintn(u"0\x0178" u"1F"), 0u);
  EXPECT_EQ(StrHexToUintn(u"\x0130x1F"), 0u);
  UINT64 Value = 7;
  CHAR16* End = nullptr;
  const CHAR16* Text = u"1\x0132";
  EXPECT_EQ(StrDecimalToUint64S(Text, &End, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 1u);
  // The end stops before U+0132, whose low byte is that of '2'.
  EXPECT_EQ(End, Text + 1);
  EXPECT_EQ(StrHexToUint64S(u"\x0130x1F", nullptr, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 0u);
}

// An 'x' counts only after a zero of the same text. Here it is the first byte of the block, so
// looking back for that zero without checking for the start would leave the block.
TEST(BaseLibTextToNumberChecked, NeverReadsInFrontOfTheText) {
  auto Text = OwnBlock("x1");
  UINT64 Value = 7;
  EXPECT_EQ(AsciiStrHexToUint64S(Text.get(), nullptr, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 0u);
}

}  // namespace
