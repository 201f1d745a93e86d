// UCS-2 and ASCII length, comparison, search and character classes.
#include <gtest/gtest.h>

#include <vector>

#include <Library/BaseLibCore.h>

#include "../BaseLibInternals.h"
#include <TestMain/DeathPattern.h>

namespace {

// Compares the results of the string routines with values worked out by hand, for UCS-2 and ASCII
// text side by side. Sign folds a comparison result to -1, 0 or 1, so that the table of
// comparisons fixes only the direction; exact differences are checked separately where signedness
// shows in them. The death tests at the end cover the preconditions, which stop the program with
// an assertion text instead of returning a status.
INTN Sign(INTN Value) { return (Value > 0) - (Value < 0); }

// Lengths leave out the terminator, and sizes are in bytes and include it: (8 + 1) * 2 = 18 for
// UCS-2, 4 + 1 = 5 for ASCII.
TEST(BaseLibString, LengthsAndSizes) {
  EXPECT_EQ(StrLen(u""), 0u);
  EXPECT_EQ(StrLen(u"firmware"), 8u);
  EXPECT_EQ(StrSize(u"firmware"), 18u);
  EXPECT_EQ(AsciiStrLen(""), 0u);
  EXPECT_EQ(AsciiStrLen("quil"), 4u);
  EXPECT_EQ(AsciiStrSize("quil"), 5u);
}

// Full and Bounded are kept apart because one pair can give both results: "abc" and "abd" differ
// as whole strings but are equal over 2 characters.
struct CompareCase {
  const char16_t* First;
  const char16_t* Second;
  UINTN Length;  // for StrnCmp
  INTN Full;     // sign of StrCmp
  INTN Bounded;  // sign of StrnCmp
};

// The row with length 5 has a bound past the end of both strings, so the comparison has to end at
// the terminator of "ab".
TEST(BaseLibString, Ucs2ComparisonsAreUnsignedAndStopAtLength) {
  const CompareCase Cases[] = {
      {u"abc", u"abc", 3, 0, 0},
      {u"abc", u"abd", 2, -1, 0},
      {u"abc", u"abd", 3, -1, -1},
      {u"ab", u"abc", 5, -1, -1},
      {u"abc", u"ab", 2, 1, 0},
      {u"\xFFFF", u"\x0001", 1, 1, 1},  // 16-bit characters compare unsigned
      {u"x", u"y", 0, -1, 0},           // a length of 0 compares nothing
  };
  for (const CompareCase& Case : Cases) {
    // The index comes from the address of Case, so the loop variable must stay a reference; a copy
    // would not lie in the array.
    SCOPED_TRACE(testing::Message() << "case " << (&Case - Cases));
    EXPECT_EQ(Sign(StrCmp(Case.First, Case.Second)), Case.Full);
    EXPECT_EQ(Sign(StrnCmp(Case.First, Case.Second, Case.Length)), Case.Bounded);
  }
  // The result is the plain difference, 0xFFFF - 1. Sign-extended characters would give -1 - 1 =
  // -2.
  EXPECT_EQ(StrCmp(u"\xFFFF", u"\x0001"), 0xFFFE);
}

// The exact result is -128 - 127 = -255; unsigned bytes would give 128 - 127 = 1.
TEST(BaseLibString, AsciiComparisonsAreSigned) {
  // 0x80 is -128 as a signed 8-bit value: below 0x7F (CompareMem says above).
  EXPECT_EQ(AsciiStrCmp("\x80", "\x7F"), -255);
  EXPECT_LT(AsciiStrnCmp("a\x80", "a\x7F", 2), 0);
  EXPECT_EQ(AsciiStrnCmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(AsciiStrnCmp("abc", "abd", 0), 0);
  EXPECT_EQ(AsciiStrCmp("quil", "quil"), 0);
  EXPECT_GT(AsciiStrCmp("quilt", "quil"), 0);
}

// Letters are compared after both are raised to upper case, so the result is the difference of the
// upper-case letters, here -1.
TEST(BaseLibString, NoCaseComparisonUpperCasesLettersOnly) {
  EXPECT_EQ(AsciiStrCmpNoCase("QuIl", "quil"), 0);
  EXPECT_EQ(AsciiStrCmpNoCase("abc", "ABD"), 'C' - 'D');
  // '[' (0x5B) and '{' (0x7B) differ by 0x20 like a case pair but are not letters.
  EXPECT_EQ(AsciiStrCmpNoCase("[", "{"), '[' - '{');
  EXPECT_GT(AsciiStrCmpNoCase("quilt", "QUIL"), 0);
}

// After the partial match at 1 fails on its third character, the search has to resume early enough
// to find the match at 3. Results are compared as pointers into Text.
TEST(BaseLibString, SearchFindsFirstFullMatch) {
  const char16_t* Text = u"aababc";
  EXPECT_EQ(StrStr(Text, u""), Text);
  EXPECT_EQ(StrStr(Text, u"ab"), Text + 1);
  EXPECT_EQ(StrStr(Text, u"abc"), Text + 3);  // after a partial match at 1
  EXPECT_EQ(StrStr(Text, u"abcd"), nullptr);
  EXPECT_EQ(StrStr(u"", u"a"), nullptr);
}

// The characters that must fail sit right beside the valid ranges: '/' before '0', 'g' after 'f',
// '@' before 'A' and '{' after 'z'.
TEST(BaseLibString, CharacterClasses) {
  EXPECT_EQ(InternalCharToUpper(u'q'), u'Q');
  EXPECT_EQ(InternalCharToUpper(u'{'), u'{');
  EXPECT_EQ(InternalAsciiCharToUpper('z'), 'Z');
  EXPECT_EQ(InternalAsciiCharToUpper('@'), '@');
  const struct { char Char; bool Hex; UINTN Value; } Digits[] = {
      {'0', true, 0}, {'9', true, 9}, {'a', true, 10}, {'F', true, 15}, {'g', false, 0}, {'/', false, 0}};
  for (const auto& Digit : Digits) {
    EXPECT_EQ(InternalAsciiIsHexDigit(Digit.Char), Digit.Hex) << Digit.Char;
    EXPECT_EQ(InternalIsHexDigit((CHAR16)Digit.Char), Digit.Hex) << Digit.Char;
    // Only digits are converted; the Value of the other rows is never read.
    if (Digit.Hex) {
      EXPECT_EQ(InternalHexCharToUintn((CHAR16)Digit.Char), Digit.Value);
      EXPECT_EQ(InternalAsciiHexCharToUintn(Digit.Char), Digit.Value);
    }
  }
}

TEST(BaseLibStringDeathTest, LengthPreconditions) {
  alignas(2) static const char Bytes[8] = {0, 'a', 0, 0, 0, 0, 0, 0};
  EXPECT_DEATH(StrLen(nullptr), AssertText("String != ((void *) 0)"));
  EXPECT_DEATH(StrLen((const CHAR16*)(Bytes + 1)), AssertText("((UINTN) String & 0x00000001) == 0"));
  EXPECT_DEATH(AsciiStrLen(nullptr), AssertText("String != ((void *) 0)"));
}

TEST(BaseLibStringDeathTest, LengthLimitStopsAnUnterminatedString) {
  // One character more than the limit allows.
  std::vector<CHAR16> Wide(FixedPcdGet32(PcdMaximumUnicodeStringLength) + 2, u'w');
  Wide.back() = 0;
  EXPECT_DEATH(StrLen(Wide.data()), AssertText("Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"));
  std::vector<CHAR8> Narrow(FixedPcdGet32(PcdMaximumAsciiStringLength) + 2, 'n');
  Narrow.back() = 0;
  EXPECT_DEATH(AsciiStrLen(Narrow.data()), AssertText("Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"));
  // Exactly the limit is still a string.
  Wide[FixedPcdGet32(PcdMaximumUnicodeStringLength)] = 0;
  EXPECT_EQ(StrLen(Wide.data()), FixedPcdGet32(PcdMaximumUnicodeStringLength));
}

// The strings are equal and one character long, so only the Length argument can break the rule.
TEST(BaseLibStringDeathTest, ComparisonPreconditions) {
  EXPECT_DEATH(StrnCmp(u"a", u"a", FixedPcdGet32(PcdMaximumUnicodeStringLength) + 1),
               AssertText("Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"));
  EXPECT_DEATH(AsciiStrnCmp("a", "a", FixedPcdGet32(PcdMaximumAsciiStringLength) + 1),
               AssertText("Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"));
}

}  // namespace
