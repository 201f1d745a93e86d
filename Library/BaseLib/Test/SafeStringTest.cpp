// Bounded string routines on the real debug library: what succeeds, and
// that a broken rule stops the machine with its own text and leaves the
// destination as it was. (Statuses and the order of the rules are checked
// with assertions that return, in SafeStringRuleTest.cpp.)
#include <gtest/gtest.h>

#include <Library/BaseLibCore.h>
#include <Sim/Machine.h>

#include <TestMain/DeathPattern.h>

namespace {

constexpr CHAR16 kCanary = 0xAAAA;

template <size_t N>
void Fill(CHAR16 (&Buffer)[N]) {
  for (CHAR16& Char : Buffer) Char = kCanary;
}

template <size_t N>
bool Untouched(const CHAR16 (&Buffer)[N]) {
  for (CHAR16 Char : Buffer) {
    if (Char != kCanary) return false;
  }
  return true;
}

TEST(BaseLibSafeString, CopyNeedsRoomForTheTerminator) {
  CHAR16 Buffer[8];
  Fill(Buffer);
  EXPECT_EQ(SafeStrCpy(Buffer, 5, u"abcd"), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"abcd");
  EXPECT_EQ(Buffer[5], kCanary);  // nothing past the terminator

  Fill(Buffer);
  sim::Stop Stop = sim::RunUntilStop([&] { SafeStrCpy(Buffer, 4, u"abcd"); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("(DestMax > SourceLen)"), std::string::npos) << Stop.DebugLog;
  EXPECT_TRUE(Untouched(Buffer));
}

TEST(BaseLibSafeString, BoundedCopyTakesLengthCharacters) {
  CHAR16 Buffer[8];
  // Length below the source length, and DestMax below it too.
  EXPECT_EQ(SafeStrnCpy(Buffer, 3, u"abcdef", 2), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"ab");
  EXPECT_EQ(SafeStrnCpy(Buffer, 8, u"abc", 6), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"abc");
  EXPECT_EQ(SafeStrnCpy(Buffer, 8, u"abc", 0), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"");

  // A bounded source need not be terminated: only Length characters are read.
  CHAR8 Field[4] = {'w', 'x', 'y', 'z'};
  CHAR8 Narrow[16];
  EXPECT_EQ(SafeAsciiStrnCpy(Narrow, sizeof(Narrow), Field, sizeof(Field)), RETURN_SUCCESS);
  EXPECT_STREQ(Narrow, "wxyz");
}

TEST(BaseLibSafeString, AppendAndBoundedAppend) {
  CHAR16 Buffer[8] = u"ab";
  EXPECT_EQ(SafeStrCat(Buffer, 8, u"cde"), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"abcde");
  EXPECT_EQ(SafeStrnCat(Buffer, 8, u"fghij", 2), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"abcdefg");

  CHAR8 Narrow[6] = "ab";
  EXPECT_EQ(SafeAsciiStrCat(Narrow, sizeof(Narrow), "cde"), RETURN_SUCCESS);
  EXPECT_STREQ(Narrow, "abcde");
  CHAR8 Short[6] = "ab";
  EXPECT_EQ(SafeAsciiStrnCat(Short, sizeof(Short), "cdefgh", 3), RETURN_SUCCESS);
  EXPECT_STREQ(Short, "abcde");

  // An unterminated bounded source: only Length characters are read.
  CHAR8 Field[3] = {'x', 'y', 'z'};
  CHAR8 Room[8] = "ab";
  EXPECT_EQ(SafeAsciiStrnCat(Room, sizeof(Room), Field, sizeof(Field)), RETURN_SUCCESS);
  EXPECT_STREQ(Room, "abxyz");
}

TEST(BaseLibSafeString, BoundedLengths) {
  alignas(2) CHAR16 Unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(SafeStrnLen(Unterminated, 3), 3u);
  EXPECT_EQ(SafeStrnLen(u"ab", 10), 2u);
  EXPECT_EQ(SafeStrnLen(nullptr, 10), 0u);
  EXPECT_EQ(SafeStrnLen(u"ab", 0), 0u);
  EXPECT_EQ(SafeAsciiStrnLen("abc", 2), 2u);
  EXPECT_EQ(SafeAsciiStrnLen(nullptr, 2), 0u);
}

TEST(BaseLibSafeString, Conversions) {
  CHAR16 Wide[8];
  EXPECT_EQ(SafeAsciiStrToStr(Wide, 8, "q\xE9"), RETURN_SUCCESS);
  EXPECT_EQ(Wide[0], u'q');
  EXPECT_EQ(Wide[1], 0x00E9);  // Latin-1, not sign-extended
  EXPECT_EQ(Wide[2], 0);

  CHAR8 Narrow[8];
  EXPECT_EQ(SafeStrToAsciiStr(u"narrow", Narrow, sizeof(Narrow)), RETURN_SUCCESS);
  EXPECT_STREQ(Narrow, "narrow");
  // Latin-1 narrows back to the byte it widened from.
  EXPECT_EQ(SafeStrToAsciiStr(u"q\x00E9", Narrow, sizeof(Narrow)), RETURN_SUCCESS);
  EXPECT_STREQ(Narrow, "q\xE9");
}

TEST(BaseLibSafeStringDeathTest, RuleTexts) {
  CHAR16 Buffer[8] = u"abcdefg";
  EXPECT_DEATH(SafeStrCpy(nullptr, 8, u"a"), AssertText("(Destination != ((void *) 0))"));
  EXPECT_DEATH(SafeStrCpy(Buffer, 2000000, u"a"),
               AssertText("(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"));
  EXPECT_DEATH(SafeStrCat(Buffer, 7, u"a"), AssertText("(CopyLen != 0)"));
  EXPECT_DEATH(SafeStrCpy(Buffer, 8, Buffer + 7),
               AssertText("InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)"));
  CHAR8 Narrow[4];
  EXPECT_DEATH(SafeStrToAsciiStr(u"\x0100", Narrow, sizeof(Narrow)), AssertText("*Source < 0x100"));
}

}  // namespace
