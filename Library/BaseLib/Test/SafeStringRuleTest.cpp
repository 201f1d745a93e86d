// The rules of the bounded string routines, with assertions that record and
// return: for each call the one rule that is broken first (by its assertion
// text), the status it returns, and a destination left exactly as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include <Library/BaseLibCore.h>
#include <Library/PcdLib.h>

#include "../BaseLibInternals.h"
#include "RecordingDebugLib.h"

namespace {

// Runs single calls to the bounded string routines and compares the returned status, the recorded
// assertion texts and the bytes of the destination with what is expected. The table rows hold a
// lambda that makes the call, and RunRuleCases gives each row a fresh Arena and an emptied
// gRecordedAssertions before it compares. Tests with a buffer of their own call the routine
// directly and, where they read that shared vector, clear it first. Some rows break several rules
// at once, and the one text they expect shows which rule is checked first.
constexpr UINTN kUnicodeLimit = FixedPcdGet32(PcdMaximumUnicodeStringLength);
// Both limits come from the PCDs, so limit + 1 in the tables stays the first value past the limit
// if the configuration changes.
constexpr UINTN kAsciiLimit = FixedPcdGet32(PcdMaximumAsciiStringLength);

// The destination every rule case writes to: a canary, and one terminator
// in the last character so that sources inside it are strings.
struct alignas(8) Arena {
  // Both views share the same 32 bytes: Wide[15] is Narrow[30] and Narrow[31]. That lets a
  // conversion case place a source of one character kind inside a destination of the other.
  union {
    CHAR16 Wide[16];
    CHAR8 Narrow[32];
  };
  Arena() {
    // No 0xA5 byte is a terminator in either view, so a length scan from the start runs on to the
    // last character: 15 wide characters or 30 narrow ones.
    std::memset(Wide, 0xA5, sizeof(Wide));
    Wide[15] = 0;
  }
  // Compares with a newly built Arena, so the constructor alone defines the pattern. It covers all
  // 32 bytes, not just the part a case names as its destination.
  bool Untouched() const { return std::memcmp(Wide, Arena().Wide, sizeof(Wide)) == 0; }
};

struct RuleCase {
  const char* Name;
  // Takes the Arena by reference because the overlap rows derive both source and destination from
  // the same block.
  std::function<RETURN_STATUS(Arena&)> Call;
  RETURN_STATUS Status;
  const char* Text;  // the one assertion that fails, or nullptr
};

// Cases are independent of each other: the destination and the record of assertions start anew
// each time round.
void RunRuleCases(const RuleCase* Cases, size_t Count) {
  for (size_t Index = 0; Index < Count; Index++) {
    const RuleCase& Case = Cases[Index];
    SCOPED_TRACE(Case.Name);
    Arena Destination;
    // The record is global, so texts left by an earlier case would spoil the count below.
    gRecordedAssertions.clear();
    EXPECT_EQ(Case.Call(Destination), Case.Status);
    // A row without a text is a successful call. It writes to the destination, so the Untouched
    // check is skipped for it.
    if (Case.Text == nullptr) {
      // The streamed front() is evaluated only when the expectation fails, which is when the
      // vector has an element.
      EXPECT_TRUE(gRecordedAssertions.empty()) << gRecordedAssertions.front();
      continue;
    }
    // Exactly one entry proves that the routine gave up at the first broken rule instead of going
    // on to the next. A wrong count leaves the whole function, so later rows do not run; the
    // message handles an empty vector because that is one way to fail.
    ASSERT_EQ(gRecordedAssertions.size(), 1u) << (gRecordedAssertions.empty() ? "none" : gRecordedAssertions.back());
    // The match is exact, spaces and expanded macros included, so rewording an asserted expression
    // in the library means changing the rows here.
    EXPECT_EQ(gRecordedAssertions.front(), Case.Text);
    EXPECT_TRUE(Destination.Untouched());
  }
}

// Four characters plus a terminator need five places, so a DestMax of 4 is the largest that is
// still too small.
const char16_t* const kAbcd = u"abcd";

// The first rows each break a later rule too, which fixes the order: destination, source, size
// limit, length limit, zero size, room, overlap. In the first overlap row the source at Wide + 15
// is an empty string, so it passes the room rule and fails only because its terminator lies in the
// 16 characters of the destination. A bounded length of 2 with DestMax 3 succeeds although the
// source has four characters.
TEST(BaseLibSafeStringRules, CopyUcs2) {
  const RuleCase Cases[] = {
      {"both NULL: destination first", [](Arena&) { return SafeStrCpy(nullptr, 0, nullptr); },
       RETURN_INVALID_PARAMETER, "(Destination != ((void *) 0))"},
      {"NULL source before size rules", [](Arena& A) { return SafeStrCpy(A.Wide, 0, nullptr); },
       RETURN_INVALID_PARAMETER, "(Source != ((void *) 0))"},
      {"limit before zero and length", [](Arena& A) { return SafeStrCpy(A.Wide, kUnicodeLimit + 1, kAbcd); },
       RETURN_INVALID_PARAMETER, "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"zero size", [](Arena& A) { return SafeStrCpy(A.Wide, 0, kAbcd); },
       RETURN_INVALID_PARAMETER, "(DestMax != 0)"},
      {"no room for the terminator", [](Arena& A) { return SafeStrCpy(A.Wide, 4, kAbcd); },
       RETURN_BUFFER_TOO_SMALL, "(DestMax > SourceLen)"},
      {"source inside the destination's whole range", [](Arena& A) { return SafeStrCpy(A.Wide, 16, A.Wide + 15); },
       RETURN_ACCESS_DENIED, "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)"},
      {"length limit after the size limit", [](Arena& A) { return SafeStrnCpy(A.Wide, kUnicodeLimit + 1, kAbcd, kUnicodeLimit + 1); },
       RETURN_INVALID_PARAMETER, "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"length limit before zero size", [](Arena& A) { return SafeStrnCpy(A.Wide, 0, kAbcd, kUnicodeLimit + 1); },
       RETURN_INVALID_PARAMETER, "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"bounded copy: short length needs no room check", [](Arena& A) { return SafeStrnCpy(A.Wide + 8, 3, kAbcd, 2); },
       RETURN_SUCCESS, nullptr},
      {"bounded copy: length at DestMax checks room", [](Arena& A) { return SafeStrnCpy(A.Wide, 4, kAbcd, 4); },
       RETURN_BUFFER_TOO_SMALL, "(DestMax > SourceLen)"},
      {"bounded copy: overlap of the part that is read", [](Arena& A) { return SafeStrnCpy(A.Wide, 16, A.Wide + 12, 1); },
       RETURN_ACCESS_DENIED, "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)"},
  };
  RunRuleCases(Cases, std::size(Cases));
}

// The Arena is a string of 15 characters here, and CopyLen is the room left after it. With DestMax
// 15 no terminator is found, so 15 - 15 leaves 0. The length limit row uses DestMax 8, which would
// leave no room either, so it also shows that the length is checked before the room.
TEST(BaseLibSafeStringRules, AppendUcs2) {
  const RuleCase Cases[] = {
      {"NULL destination", [](Arena&) { return SafeStrCat(nullptr, 8, kAbcd); },
       RETURN_INVALID_PARAMETER, "(Destination != ((void *) 0))"},
      {"zero size", [](Arena& A) { return SafeStrCat(A.Wide, 0, kAbcd); },
       RETURN_INVALID_PARAMETER, "(DestMax != 0)"},
      {"DestMax characters without terminator", [](Arena& A) { return SafeStrCat(A.Wide, 15, kAbcd); },
       RETURN_BAD_BUFFER_SIZE, "(CopyLen != 0)"},
      {"length limit", [](Arena& A) { return SafeStrnCat(A.Wide, 8, kAbcd, kUnicodeLimit + 1); },
       RETURN_INVALID_PARAMETER, "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      // Wide[15] is the terminator: 16 - 15 leaves room for one character.
      {"bounded append: length at the room left checks room", [](Arena& A) { return SafeStrnCat(A.Wide, 16, kAbcd, 1); },
       RETURN_BUFFER_TOO_SMALL, "(CopyLen > SourceLen)"},
  };
  RunRuleCases(Cases, std::size(Cases));
}

// Buffer holds two characters, so DestMax 6 leaves a CopyLen of 4. The four characters of the
// source would need a fifth place for the terminator: 4 > 4 is false and the call is refused.
TEST(BaseLibSafeStringRules, AppendChecksRoomLeftAfterTheString) {
  CHAR16 Buffer[6] = u"ab";
  gRecordedAssertions.clear();
  EXPECT_EQ(SafeStrCat(Buffer, 6, u"xyz1"), RETURN_BUFFER_TOO_SMALL);
  ASSERT_EQ(gRecordedAssertions.size(), 1u);
  EXPECT_EQ(gRecordedAssertions[0], "(CopyLen > SourceLen)");
  EXPECT_EQ(std::u16string(Buffer), u"ab");
  // A length below the room left cuts the source instead.
  EXPECT_EQ(SafeStrnCat(Buffer, 6, u"xyz1", 3), RETURN_SUCCESS);
  // Three characters fill the buffer exactly: 2 + 3 + 1 terminator = 6.
  EXPECT_EQ(std::u16string(Buffer), u"abxyz");
  // The destination's own text is inside the destination.
  EXPECT_EQ(SafeStrCat(Buffer, 6, Buffer + 5), RETURN_ACCESS_DENIED);
  // Buffer + 5 is now the terminator, an empty source. One place is left and 1 > 0 passes the room
  // rule, so the overlap rule is reached. The record was not cleared since the first call, hence
  // back().
  EXPECT_EQ(gRecordedAssertions.back(), "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)");
}

// An append has to measure the destination before it can add to it, and that measure is bounded by
// DestMax. The size limit must therefore be checked first.
TEST(BaseLibSafeStringRules, AppendDoesNotMeasureADestinationOfBadSize) {
  // Unterminated and exactly this long: a measure up to DestMax would run
  // past the block (a sanitizer error) before the size rule could refuse.
  std::unique_ptr<CHAR16[]> Block(new CHAR16[4]{u'a', u'b', u'c', u'd'});
  gRecordedAssertions.clear();
  EXPECT_EQ(SafeStrCat(Block.get(), kUnicodeLimit + 1, u"e"), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(SafeStrnCat(Block.get(), kUnicodeLimit + 1, u"e", 1), RETURN_INVALID_PARAMETER);
  // Two equal entries mean that each call stopped at the size limit and recorded nothing else.
  EXPECT_EQ(gRecordedAssertions, (std::vector<std::string>(2, "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))")));
  EXPECT_EQ(Block[3], u'd');
}

// The 8-bit view of the Arena is 30 characters followed by two zero bytes. Narrow + 30 is thus an
// empty source inside the destination, and an append with DestMax 30 finds no terminator and no
// room.
TEST(BaseLibSafeStringRules, Ascii) {
  const RuleCase Cases[] = {
      {"limit", [](Arena& A) { return SafeAsciiStrCpy(A.Narrow, kAsciiLimit + 1, "ab"); },
       RETURN_INVALID_PARAMETER, "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"length limit", [](Arena& A) { return SafeAsciiStrnCpy(A.Narrow, 4, "ab", kAsciiLimit + 1); },
       RETURN_INVALID_PARAMETER, "(Length <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"no room", [](Arena& A) { return SafeAsciiStrCpy(A.Narrow, 2, "ab"); },
       RETURN_BUFFER_TOO_SMALL, "(DestMax > SourceLen)"},
      {"overlap", [](Arena& A) { return SafeAsciiStrCpy(A.Narrow, 32, A.Narrow + 30); },
       RETURN_ACCESS_DENIED, "InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1)"},
      {"append to a full buffer", [](Arena& A) { return SafeAsciiStrCat(A.Narrow, 30, "a"); },
       RETURN_BAD_BUFFER_SIZE, "(CopyLen != 0)"},
  };
  RunRuleCases(Cases, std::size(Cases));
}

// DestMax counts characters of the destination, while the overlap check works in bytes, so the
// wide side is scaled by sizeof(CHAR16). When widening, Wide + 8 with 8 characters covers bytes 16
// to 31 and the source is byte 30. When narrowing, the destination covers the same bytes and the
// source terminator takes bytes 30 and 31.
TEST(BaseLibSafeStringRules, Conversions) {
  const RuleCase Cases[] = {
      {"widen: NULL destination first", [](Arena&) { return SafeAsciiStrToStr(nullptr, 8, nullptr); },
       RETURN_INVALID_PARAMETER, "(Destination != ((void *) 0))"},
      {"widen: NULL source", [](Arena& A) { return SafeAsciiStrToStr(A.Wide, 8, nullptr); },
       RETURN_INVALID_PARAMETER, "(Source != ((void *) 0))"},
      {"widen: UCS-2 limit first", [](Arena& A) { return SafeAsciiStrToStr(A.Wide, kUnicodeLimit + 1, "ab"); },
       RETURN_INVALID_PARAMETER, "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"widen: no room", [](Arena& A) { return SafeAsciiStrToStr(A.Wide, 2, "ab"); },
       RETURN_BUFFER_TOO_SMALL, "(DestMax > SourceLen)"},
      {"widen: overlap", [](Arena& A) { return SafeAsciiStrToStr(A.Wide + 8, 8, A.Narrow + 30); },
       RETURN_ACCESS_DENIED, "!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1)"},
      // The source comes first in the argument list, but the destination is checked first.
      {"narrow: NULL destination first", [](Arena&) { return SafeStrToAsciiStr(nullptr, nullptr, 8); },
       RETURN_INVALID_PARAMETER, "(Destination != ((void *) 0))"},
      {"narrow: NULL source", [](Arena& A) { return SafeStrToAsciiStr(nullptr, A.Narrow, 8); },
       RETURN_INVALID_PARAMETER, "(Source != ((void *) 0))"},
      {"narrow: ASCII limit first", [](Arena& A) { return SafeStrToAsciiStr(kAbcd, A.Narrow, kAsciiLimit + 1); },
       RETURN_INVALID_PARAMETER, "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"narrow: zero size", [](Arena& A) { return SafeStrToAsciiStr(kAbcd, A.Narrow, 0); },
       RETURN_INVALID_PARAMETER, "(DestMax != 0)"},
      {"narrow: no room", [](Arena& A) { return SafeStrToAsciiStr(kAbcd, A.Narrow, 4); },
       RETURN_BUFFER_TOO_SMALL, "(DestMax > SourceLen)"},
      {"narrow: overlap", [](Arena& A) { return SafeStrToAsciiStr(A.Wide + 15, A.Narrow + 16, 16); },
       RETURN_ACCESS_DENIED, "!InternalSafeStringIsOverlap (Destination, DestMax, (void *)Source, (SourceLen + 1) * sizeof(CHAR16))"},
      // The whole source is checked before anything is written.
      {"narrow: a character past 0xFF after two that fit", [](Arena& A) { return SafeStrToAsciiStr(u"ab\x0100", A.Narrow, 16); },
       RETURN_UNSUPPORTED, "*Source < 0x100"},
      {"narrow: 0xFF fits, 0xFFFF does not", [](Arena& A) { return SafeStrToAsciiStr(u"\x00FF\xFFFF", A.Narrow, 16); },
       RETURN_UNSUPPORTED, "*Source < 0x100"},
  };
  RunRuleCases(Cases, std::size(Cases));
}

TEST(BaseLibSafeStringRules, AlignmentIsAssertedButReturnsNothing) {
  // The alignment makes Bytes + 1 an odd address for certain, which is what the alignment
  // assertion tests.
  alignas(2) CHAR8 Bytes[16] = {};
  gRecordedAssertions.clear();
  // The rules after the alignment checks still run.
  EXPECT_EQ(SafeStrCpy((CHAR16*)(Bytes + 1), 0, u"ab"), RETURN_INVALID_PARAMETER);
  // The order matters: alignment is recorded first, then the size. The zero size also ends the
  // call before anything is written through the misaligned pointer.
  EXPECT_EQ(gRecordedAssertions, (std::vector<std::string>{"((UINTN) Destination & 0x00000001) == 0", "(DestMax != 0)"}));
}

// Ranges are half-open: 0+8 and 8+8 only touch, while 0+9 shares byte 8 with 8+8. Swapped pairs
// show that the order of the arguments does not matter. An empty range strictly inside another
// counts as an overlap (3+0 in 0+8), but two empty ranges at one address do not.
TEST(BaseLibSafeStringRules, OverlapTest) {
  alignas(8) static UINT8 Memory[64];
  const struct {
    size_t Base1, Size1, Base2, Size2;
    bool Overlap;
  } Cases[] = {
      {0, 8, 8, 8, false}, {8, 8, 0, 8, false}, {0, 9, 8, 8, true}, {8, 8, 0, 9, true},
      {4, 1, 0, 8, true},  {0, 8, 4, 1, true},  {0, 0, 0, 0, false}, {3, 0, 0, 8, true},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(InternalSafeStringIsOverlap(Memory + Case.Base1, Case.Size1, Memory + Case.Base2, Case.Size2), Case.Overlap)
        << Case.Base1 << "+" << Case.Size1 << " vs " << Case.Base2 << "+" << Case.Size2;
  }
  // A range that ends exactly at the top of the address space does not wrap.
  EXPECT_FALSE(InternalSafeStringIsOverlap((VOID*)(MAX_UINTN - 15), 16, (VOID*)16, 16));
}

}  // namespace
