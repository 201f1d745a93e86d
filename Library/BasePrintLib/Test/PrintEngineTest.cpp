// The print engine's conversions, fill rules, line ends, output widths and
// buffer limits.
#include <Sim/Machine.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// After the host library headers: Base.h defines NULL its own way.
#include <Base.h>
#include <Uefi/UefiBaseType.h>
#include <Library/PrintLib.h>

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// The GUID every UEFI shell user knows; its text is the uuid-module string of
// the same fields, upper-cased.
constexpr EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// Prints Format into a buffer of BufferSize bytes and returns the text. Each argument sits in one
// 64-bit slot, in the order the conversions consume them. The buffer starts out full of '#', so
// the zero that strlen finds was written by the engine, and the returned count must leave that
// terminator out.
std::string Ascii(const char* Format, std::vector<UINT64> Slots, UINTN BufferSize = 256) {
  std::vector<CHAR8> Buffer(BufferSize + 1, '#');
  const UINTN Written = AsciiBufferPrintSlots(Buffer.data(), BufferSize, Format, Slots.data());
  EXPECT_EQ(Written, std::strlen(Buffer.data())) << Format;
  return std::string(Buffer.data());
}

// Goes through UINTN so that the address of a string or a record fits a slot as a plain number.
UINT64 Ptr(const void* Pointer) { return reinterpret_cast<UINTN>(Pointer); }

std::u16string Text16(const CHAR16* Text) { return std::u16string(Text); }

// One format with the slots it consumes; a '*' takes a slot of its own ahead of the value, as in
// "%*d" with {5, 42}.
struct Case {
  const char* Format;
  std::vector<UINT64> Slots;
  const char* Expected;
};

void ExpectCases(const std::vector<Case>& Cases) {
  for (const Case& C : Cases) {
    // A table shares one source line for its failures, so the message carries the format to tell
    // the cases apart.
    EXPECT_EQ(Ascii(C.Format, C.Slots), C.Expected) << "format \"" << C.Format << "\"";
  }
}

// Without 'l' or 'L' a number is the low 32 bits of its slot: UINT64(-1) prints as 4294967295 with
// %u and as 18446744073709551615 with %lu. Zero fill counts the sign within the width, so %05d of
// -12 is "-0012", while a precision counts digits only, so %.3d of -5 is "-005". '+' wins over a
// blank flag, and %u ignores both.
TEST(PrintEngine, DecimalWidthsSignsAndGrouping) {
  ExpectCases({
      {"%5d", {UINT64(-12)}, "  -12"},
      {"%05d", {UINT64(-12)}, "-0012"},
      {"%-5d|", {7}, "7    |"},
      {"%,d", {1234567}, "1,234,567"},
      {"%,d", {UINT64(-1234567)}, "-1,234,567"},
      {"%,d", {1000}, "1,000"},
      {"%,d", {999}, "999"},
      {"%,lu", {~0ULL}, "18,446,744,073,709,551,615"},
      {"%,010d", {1234}, "     1,234"},  // grouping cancels the zero fill
      {"%,.6d", {1234}, "1,234"},        // ... and the precision
      {"%+d", {5}, "+5"},
      {"% d", {5}, " 5"},
      {"%+ d", {5}, "+5"},
      {"% +d", {UINT64(-5)}, "-5"},
      {"%+05d", {3}, "+0003"},
      {"%+u", {5}, "5"},
      {"% u", {5}, "5"},
      {"%u", {UINT64(-1)}, "4294967295"},
      {"%lu", {~0ULL}, "18446744073709551615"},
      {"%ld", {0x8000000000000000ULL}, "-9223372036854775808"},
      {"%Ld", {UINT64(-7)}, "-7"},
      {"%d", {0x80000000}, "-2147483648"},
      {"%d", {0xDEADBEEF00000005ULL}, "5"},  // only the low 32 bits without 'L'
      {"%.3d", {5}, "005"},
      {"%.3d", {UINT64(-5)}, "-005"},
      {"%8.3d|", {5}, "     005|"},
      {"%-8.3d|", {5}, "005     |"},
      {"%08.3d", {5}, "     005"},  // an explicit precision wins over the zero fill
      {"%.0d", {0}, ""},
      {"%+.0d", {0}, "+"},
      {"%.0d", {7}, "7"},
      {"%.d", {0}, "0"},  // '.' without digits leaves the precision at 1
      {"%0d", {0}, "0"},  // a zero-fill width of 0 keeps the digit of a 0
      {"%*d", {5, 42}, "   42"},
      {"%-*d|", {4, 42}, "42  |"},
      {"%*d", {0xFFFFFFFF00000004ULL, 42}, "  42"},  // an int width's upper half is not defined
      {"%.*d", {4, 42}, "0042"},
  });
}

// 'X' differs from 'x' only in filling with zeros up to the width, and left alignment cancels that
// fill. 'p' reads the whole slot without an 'l', fills with zeros as well and drops the sign
// flags, whereas 'x' does put a '+' or a blank in front.
TEST(PrintEngine, HexadecimalIsUpperCaseAndXZeroFills) {
  ExpectCases({
      {"%x", {255}, "FF"},
      {"%4x", {255}, "  FF"},
      {"%04x", {255}, "00FF"},
      {"%4X", {255}, "00FF"},
      {"%-4X|", {255}, "FF  |"},
      {"%X", {0}, "0"},
      {"%0X", {0}, "0"},
      {"%x", {UINT64(-1)}, "FFFFFFFF"},
      {"%lx", {UINT64(-1)}, "FFFFFFFFFFFFFFFF"},
      {"%lX", {0xABCDEF0123456789ULL}, "ABCDEF0123456789"},
      {"%+x", {255}, "+FF"},
      {"% x", {255}, " FF"},
      {"%,x", {0x12345}, "12345"},  // grouping is for decimal digits only
      {"%.4x", {0xA}, "000A"},
      {"%p", {0x1234}, "1234"},
      {"%16p", {0x1234}, "0000000000001234"},
      {"%+ 0Lp", {0x10}, "10"},
      {"%-6p|", {0x10}, "10    |"},
      {"%p", {0xFFFF800000000000ULL}, "FFFF800000000000"},
  });
}

TEST(PrintEngine, TextPrecisionCutsAndPads) {
  const CHAR16 WideText[] = u"wide";
  ExpectCases({
      {"%.3a", {Ptr("abcdef")}, "abc"},
      {"%.5a", {Ptr("ab")}, "   ab"},
      {"%6a|", {Ptr("ab")}, "    ab|"},
      {"%-6a|", {Ptr("ab")}, "ab    |"},
      {"%6.1a|", {Ptr("ab")}, "     a|"},
      {"%.*a", {2, Ptr("abc")}, "ab"},
      {"%a", {Ptr("")}, ""},
      {"%s", {Ptr(u"")}, ""},
      {"%3a|", {Ptr("")}, "   |"},
      {"%-3a|", {Ptr("")}, "   |"},
      {"%.0a", {Ptr("abc")}, ""},
      {"%.2a|", {Ptr("")}, "  |"},  // an explicit precision still pads
      {"%s|%S", {Ptr(WideText), Ptr(WideText)}, "wide|wide"},
      {"%5.2s", {Ptr(u"abc")}, "   ab"},
      {"%a", {0}, "<null string>"},
      {"%s", {0}, "<null string>"},
      {"%15a|", {0}, "  <null string>|"},
      {"%c%c%c", {'a', 'b', 'c'}, "abc"},
      {"[%c]", {0}, "[]"},
      {"[%3c]", {0}, "[   ]"},
      {"[%-3c]", {'x'}, "[x  ]"},
      {"%c", {0xFFFF0041}, "A"},  // the low 16 bits, then the low byte for ASCII output
  });
}

// A line feed becomes "\r\n" and absorbs a carriage return next to it on either side, so "\n\r"
// and "\r\n" are each one line end; a lone '\r' stays as it is. A line end inside an unfinished
// conversion is still printed, and the flags and width before it are dropped. An unknown
// conversion letter prints itself, and a format that ends within a conversion prints nothing for
// it.
TEST(PrintEngine, LineEndsAndLiteralCharacters) {
  ExpectCases({
      {"a\nb", {}, "a\r\nb"},
      {"a\n\rb", {}, "a\r\nb"},
      {"a\r\nb", {}, "a\r\nb"},
      {"a\rb", {}, "a\rb"},
      {"\n\n", {}, "\r\n\r\n"},
      {"\r\r\n", {}, "\r\r\n"},
      {"\n\r\n", {}, "\r\n\r\n"},
      {"%\n", {}, "\r\n"},
      {"%-5\r\nx", {}, "\r\nx"},
      {"100%%", {}, "100%"},
      {"%q", {}, "q"},
      {"%3%", {}, "  %"},
      {"ab%", {}, "ab"},
      {"ab%5", {}, "ab"},
      {"ab%-.L", {}, "ab"},
  });
}

TEST(PrintEngine, GuidTimeAndNullRecords) {
  const EFI_GUID Small = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}};
  // The order is month, day, year, then hour and minute; the 59 seconds do not appear.
  // Single-digit values show that each field is filled to two digits.
  const EFI_TIME Time = {2024, 3, 7, 9, 5, 59, 0, 0, 0, 0, 0};
  // A record at an odd address is read byte by byte.
  alignas(8) UINT8 Unaligned[sizeof(EFI_GUID) + 1];
  // The array starts at a multiple of 8, so one byte further on is surely odd. memcpy places the
  // record there without a misaligned structure access.
  std::memcpy(Unaligned + 1, &kGlobalVariableGuid, sizeof(EFI_GUID));
  ExpectCases({
      {"%g", {Ptr(&kGlobalVariableGuid)}, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {"%g", {Ptr(Unaligned + 1)}, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {"%g", {Ptr(&Small)}, "00000001-0002-0003-0001-020304050607"},
      {"[%38g]", {Ptr(&Small)}, "[  00000001-0002-0003-0001-020304050607]"},
      {"%g", {0}, "<null guid>"},
      {"%t", {Ptr(&Time)}, "03/07/2024  09:05"},
      {"%t", {0}, "<null time>"},
  });
}

// The top bit of a status separates errors from warnings, so number 5 has two texts: "Warning
// Stale Data" and, as an error, "Buffer Too Small". Warnings have texts up to 5 and errors from 1
// to 33. Any other status prints its low 32 bits as eight hexadecimal digits, which drops the
// error bit: error 34 gives "00000022". Width and precision then apply to the result as to other
// text.
TEST(PrintEngine, StatusTextsAndStatusNumbers) {
  ExpectCases({
      {"%r", {0}, "Success"},
      {"%r", {1}, "Warning Unknown Glyph"},
      {"%r", {4}, "Warning Buffer Too Small"},
      {"%r", {5}, "Warning Stale Data"},
      {"%r", {6}, "00000006"},  // a warning beyond the table
      {"%r", {7}, "00000007"},
      {"%r", {ENCODE_ERROR(1)}, "Load Error"},
      {"%r", {ENCODE_ERROR(5)}, "Buffer Too Small"},
      {"%r", {ENCODE_ERROR(13)}, "Media changed"},
      {"%r", {0x800000000000000EULL}, "Not Found"},
      {"%r", {ENCODE_ERROR(17)}, "No mapping"},
      {"%r", {ENCODE_ERROR(28)}, "End of Media"},
      {"%r", {ENCODE_ERROR(29)}, "Reserved (29)"},
      {"%r", {ENCODE_ERROR(30)}, "Reserved (30)"},
      {"%r", {ENCODE_ERROR(31)}, "End of File"},
      {"%r", {ENCODE_ERROR(33)}, "Compromised Data"},
      {"%r", {ENCODE_ERROR(34)}, "00000022"},
      {"%r", {ENCODE_ERROR(100)}, "00000064"},
      {"%r", {ENCODE_ERROR(0)}, "00000000"},
      {"%r", {0x1234567890ABCDEFULL}, "90ABCDEF"},
      {"%-11r|", {EFI_NOT_FOUND}, "Not Found  |"},
      {"%.3r", {EFI_NOT_FOUND}, "Not"},
  });
}

TEST(PrintEngine, VariableArgumentsReadOneSlotEach) {
  CHAR8 Buffer[128];
  // The arguments mix int, 64-bit, pointer and promoted char values. A conversion that took more
  // or less than one slot would shift the ones after it, so the closing %5s also checks those
  // before it.
  const UINTN Written = AsciiBufferPrint(Buffer, sizeof(Buffer), "%d %ld %a %c %x %r|%5s", -3, static_cast<INT64>(-4),
                                         "text", 'z', 0xbeefU, EFI_ACCESS_DENIED, u"w");
  EXPECT_STREQ(Buffer, "-3 -4 text z BEEF Access Denied|    w");
  EXPECT_EQ(Written, std::strlen(Buffer));
}

TEST(PrintEngine, AsciiOutputStopsAtCapacityMinusOne) {
  CHAR8 Buffer[16];
  std::memset(Buffer, '#', sizeof(Buffer));
  // The terminator takes one of the 8 bytes, which leaves room for 7 of the 9 digits. The count is
  // of characters stored, not of those the full text would need.
  EXPECT_EQ(AsciiBufferPrint(Buffer, 8, "%d", 123456789), 7u);
  EXPECT_STREQ(Buffer, "1234567");
  // This is the first byte past the size that was passed, although it still lies inside the array.
  EXPECT_EQ(Buffer[8], '#');

  // Each case ends the buffer inside a different kind of output: between the two characters of a
  // line end, in leading or trailing padding, in zero fill, in precision digits, and in text,
  // status and GUID output. For "abc\n" with size 5, four characters fit, so the '\r' is kept and
  // the '\n' is lost.
  struct Cut { const char* Format; UINT64 Slot; UINTN Size; const char* Expected; };
  for (const Cut& C : {Cut{"abc\n", 0, 5, "abc\r"}, Cut{"%8d", 1, 4, "   "}, Cut{"%-8d|", 1, 4, "1  "},
                       Cut{"%08d", 1, 4, "000"}, Cut{"%.9d", 1, 3, "00"}, Cut{"x%a", Ptr("long text"), 3, "xl"},
                       Cut{"%r", 0, 4, "Suc"}, Cut{"%g", Ptr(&kGlobalVariableGuid), 6, "8BE4D"}}) {
    // Refilled for each case, as text left by an earlier one could hide a missing or a stray
    // write.
    std::memset(Buffer, '#', sizeof(Buffer));
    UINT64 Slots[] = {C.Slot};
    EXPECT_EQ(AsciiBufferPrintSlots(Buffer, C.Size, C.Format, Slots), std::strlen(C.Expected)) << C.Format;
    EXPECT_STREQ(Buffer, C.Expected) << C.Format;
    EXPECT_EQ(Buffer[C.Size], '#') << C.Format;
  }
}

TEST(PrintEngine, BufferSizeZeroWritesNothingAndOneWritesTheTerminator) {
  CHAR8 Buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(AsciiBufferPrint(Buffer, 0, "text"), 0u);
  // A null buffer is accepted when the size is 0; with a size of 4 it is an assertion, as the
  // precondition test below shows.
  EXPECT_EQ(AsciiBufferPrint(nullptr, 0, "text"), 0u);
  EXPECT_EQ(Buffer[0], '#');
  EXPECT_EQ(AsciiBufferPrint(Buffer, 1, "text"), 0u);
  EXPECT_EQ(Buffer[0], '\0');
  EXPECT_EQ(Buffer[1], '#');

  CHAR16 Wide[4] = {u'#', u'#', u'#', u'#'};
  // The Unicode size is in bytes. Sizes 0 and 1 hold no CHAR16, so not even the terminator is
  // written; size 2 holds just the terminator.
  EXPECT_EQ(UnicodeBufferPrint(Wide, 0, u"text"), 0u);
  EXPECT_EQ(UnicodeBufferPrint(Wide, 1, u"text"), 0u);  // not even one character fits
  EXPECT_EQ(Wide[0], u'#');
  EXPECT_EQ(UnicodeBufferPrint(Wide, 2, u"text"), 0u);
  EXPECT_EQ(Wide[0], u'\0');
  EXPECT_EQ(Wide[1], u'#');
}

TEST(PrintEngine, UnicodeOutputAndFormats) {
  CHAR16 Wide[64];
  // The count is in characters, not bytes: 17 up to the blank after the colon, 5 for the padded
  // number and 2 for the line end.
  EXPECT_EQ(UnicodeBufferPrint(Wide, sizeof(Wide), u"%s and %a: %5d\n", u"wide", "narrow", -12), 24u);
  EXPECT_EQ(Text16(Wide), u"wide and narrow:   -12\r\n");

  // A format character is a whole UCS-2 unit: U+0125 is not a '%'.
  UnicodeBufferPrint(Wide, sizeof(Wide), u"\u0125d \u4E2D%c%s", 0x4E2D, u"\u00E9");
  // The low byte of U+0125 is 0x25, the code of '%'. Looking at that byte alone would turn the
  // first two characters into a %d and use up the slot meant for %c.
  EXPECT_EQ(Text16(Wide), u"\u0125d \u4E2D\u4E2D\u00E9");

  // ASCII text widens byte for byte.
  UnicodeBufferPrintAsciiFormat(Wide, sizeof(Wide), "%a|%g|%r", "\xE9t\xE9", &kGlobalVariableGuid, EFI_TIMEOUT);
  // 0xE9 has its top bit set; widening it as a signed value would give U+FFE9 instead of U+00E9.
  EXPECT_EQ(Text16(Wide), u"\u00E9t\u00E9|8BE4DF61-93CA-11D2-AA0D-00E098032B8C|Time out");

  // UCS-2 text to ASCII output keeps each character's low byte.
  CHAR8 Narrow[32];
  // U+0142 shrinks to 0x42, 'B', and U+0141 to 0x41, 'A'. This holds for characters of the format
  // as well as for those of an argument.
  EXPECT_EQ(AsciiBufferPrintUnicodeFormat(Narrow, sizeof(Narrow), u"%s-%a\u0141\n", u"\u0142x", "y"), 7u);
  EXPECT_STREQ(Narrow, "Bx-yA\r\n");
}

TEST(PrintEngine, UnicodeCapacityIsHalfTheBufferSize) {
  CHAR16 Wide[8];
  for (CHAR16& C : Wide) C = u'#';
  // 11 bytes hold five whole characters; the odd byte is left over and not used.
  EXPECT_EQ(UnicodeBufferPrint(Wide, 11, u"%d", 123456789), 4u);  // 5 characters: 4 and the 0
  EXPECT_EQ(Text16(Wide), u"1234");
  EXPECT_EQ(Wide[5], u'#');
  EXPECT_EQ(UnicodeBufferPrintAsciiFormat(Wide, 6, "%a", "abcdef"), 2u);
  EXPECT_EQ(Text16(Wide), u"ab");
  // Size 6 holds 'a', 'b' and the terminator, so the fourth character is still the '4' of the
  // previous print.
  EXPECT_EQ(Wide[3], u'4');
}

TEST(PrintEngine, NothingLeaksPastTheBufferWithHugeWidths) {
  CHAR8 Buffer[9];
  Buffer[8] = '#';
  // The first width needs all 32 bits and the '*' width is the largest 32-bit value. The padding
  // alone fills the seven usable bytes, so neither the digit nor the '|' gets through.
  EXPECT_EQ(AsciiBufferPrint(Buffer, 8, "%4000000000d|%*a", 1, 0xFFFFFFFFu, "x"), 7u);
  EXPECT_STREQ(Buffer, "       ");
  EXPECT_EQ(Buffer[8], '#');
  // This width is too large even for 64 bits. Only the count is checked here, not the text.
  EXPECT_EQ(AsciiBufferPrint(Buffer, 8, "%99999999999999999999999d", 5), 7u);
}

TEST(PrintEngine, AHugeBufferSizeStillPrints) {
  // Callers that do not know their room pass the largest size; the end of the
  // buffer must not wrap around the address space.
  CHAR8 Buffer[16];
  EXPECT_EQ(AsciiBufferPrint(Buffer, MAX_UINTN, "%a|%d", "abc", 5), 5u);
  EXPECT_STREQ(Buffer, "abc|5");
  CHAR16 Wide[16];
  EXPECT_EQ(UnicodeBufferPrint(Wide, MAX_UINTN, u"%s|%d", u"wide", 6), 6u);
  EXPECT_EQ(Text16(Wide), u"wide|6");
  // MAX_UINTN is odd and this size is even, so both kinds of huge byte count are halved into
  // characters.
  EXPECT_EQ(UnicodeBufferPrintAsciiFormat(Wide, MAX_UINTN - 1, "%a", "narrow"), 6u);
  EXPECT_EQ(Text16(Wide), u"narrow");
}

// Width is the most characters written, with 0 for no limit; together with PRINT_ZERO_FILL it is
// also the length to fill up to.
struct ValueCase {
  UINTN Flags;
  INT64 Value;
  UINTN Width;
  const char16_t* Expected;
};

// The sign counts towards the width, and a number that is too long keeps its leading characters:
// -12345 at width 3 gives "-12". Fill zeros go in front of the grouped digits without commas of
// their own: "1,234" has 5 characters, so width 8 adds three zeros and gives "0001,234".
// PRINT_LEFT_ALIGN cancels the fill. 37 is the largest width accepted.
TEST(PrintValueToText, SignZeroFillGroupingAndWidthLimit) {
  const ValueCase Cases[] = {
      {0, 0, 0, u"0"},
      {0, -42, 0, u"-42"},
      {0, 42, 5, u"42"},  // never blanks
      {PRINT_HEX, 255, 0, u"FF"},
      {PRINT_HEX, -1, 0, u"FFFFFFFFFFFFFFFF"},
      {PRINT_HEX | PRINT_ZERO_FILL, 0xAB, 4, u"00AB"},
      {PRINT_ZERO_FILL, 42, 5, u"00042"},
      {PRINT_ZERO_FILL, -42, 5, u"-0042"},
      {PRINT_ZERO_FILL, 42, 0, u"42"},
      {PRINT_ZERO_FILL | PRINT_LEFT_ALIGN, 42, 5, u"42"},
      {PRINT_GROUP_THOUSANDS, 1234567, 0, u"1,234,567"},
      {PRINT_GROUP_THOUSANDS, INT64(0x8000000000000000ULL), 0, u"-9,223,372,036,854,775,808"},
      {PRINT_GROUP_THOUSANDS | PRINT_ZERO_FILL, 1234, 8, u"0001,234"},
      {0, 12345, 3, u"123"},  // Width is the most characters written
      {0, -12345, 3, u"-12"},
      {0, 9223372036854775807LL, 37, u"9223372036854775807"},
  };
  for (const ValueCase& C : Cases) {
    // Left uninitialised on purpose of the check: reading the text back relies on the terminator
    // that the call writes.
    CHAR16 Buffer[PRINT_MAXIMUM_VALUE_WIDTH];
    const UINTN Written = UnicodeValueToText(Buffer, C.Flags, C.Value, C.Width);
    EXPECT_EQ(Text16(Buffer), C.Expected) << "value " << C.Value << " width " << C.Width;
    EXPECT_EQ(Written, std::u16string(C.Expected).size());
  }
}

// Text is the failed condition as the log shows it, and File is the source file that holds the
// assertion.
struct AssertCase {
  const char* File;
  const char* Text;
  std::function<void()> Call;
};

// Each broken precondition stops the caller with its assertion line.
TEST(PrintAssertions, BrokenPreconditionsStopWithTheirText) {
  // Static, so that the lambdas without a capture can name it. The even alignment makes the
  // address one byte further on odd.
  alignas(2) static CHAR16 Wide[8];
  const CHAR16* OddFormat = reinterpret_cast<const CHAR16*>(reinterpret_cast<const CHAR8*>(u"x%d") + 1);
  CHAR16* OddBuffer = reinterpret_cast<CHAR16*>(reinterpret_cast<CHAR8*>(Wide) + 1);
  // The conditions appear with their macros expanded, so NULL reads ((void *) 0) and the flags
  // read as numbers. Changing a flag value, the width limit or the wording of an assertion means
  // changing these strings too.
  const AssertCase Cases[] = {
      {"PrintEngine.cpp", "Buffer != ((void *) 0)", [] { AsciiBufferPrint(nullptr, 4, "x"); }},
      {"PrintEntryPoints.cpp", "(((UINTN) (StartOfBuffer)) & 0x01) == 0",
       [=] { UnicodeBufferPrint(OddBuffer, 4, u"x"); }},
      {"PrintEntryPoints.cpp", "(((UINTN) (FormatString)) & 0x01) == 0",
       [=] { UnicodeBufferPrint(Wide, 4, OddFormat); }},
      {"PrintEntryPoints.cpp", "(((UINTN) (StartOfBuffer)) & 0x01) == 0",
       [=] { UnicodeBufferPrintAsciiFormat(OddBuffer, 4, "x"); }},
      {"PrintEntryPoints.cpp", "(((UINTN) (Buffer)) & 0x01) == 0", [=] { UnicodeValueToText(OddBuffer, 0, 1, 0); }},
      {"PrintValueToText.cpp", "Buffer != ((void *) 0)", [] { UnicodeValueToText(nullptr, 0, 1, 0); }},
      {"PrintValueToText.cpp", "Width < 38", [] { UnicodeValueToText(Wide, 0, 1, 38); }},
      {"PrintValueToText.cpp", "(Flags & ~(0x01 | 0x08 | 0x20 | 0x80)) == 0",
       [] { UnicodeValueToText(Wide, 0x02, 1, 0); }},
      {"PrintValueToText.cpp", "((Flags & 0x08) == 0) || ((Flags & 0x80) == 0)",
       [] { UnicodeValueToText(Wide, PRINT_HEX | PRINT_GROUP_THOUSANDS, 1, 0); }},
  };
  for (const AssertCase& C : Cases) {
    // The log must start empty, because StartsWith looks at its very first characters.
    sim::Machine::Current().ClearDebugLog();
    const sim::Stop S = sim::RunUntilStop(C.Call);
    EXPECT_TRUE(S.Stopped) << C.Text;
    // Together with the EndsWith below, this leaves only the number between the parentheses open.
    EXPECT_THAT(S.DebugLog, StartsWith(std::string("ASSERT Library/BasePrintLib/") + C.File + "("));
    EXPECT_THAT(S.DebugLog, EndsWith(std::string("): ") + C.Text + "\r\n"));
  }
}

// A NULL format is stopped by the size check of the format, whichever width
// it has.
TEST(PrintAssertions, ANullFormatStops) {
  CHAR8 Buffer[8];
  CHAR16 Wide[8];
  const std::function<void()> Calls[] = {
      [&] { AsciiBufferPrint(Buffer, sizeof(Buffer), nullptr); },
      [&] { UnicodeBufferPrint(Wide, sizeof(Wide), nullptr); },
      [&] { UnicodeBufferPrintAsciiFormat(Wide, sizeof(Wide), nullptr); },
  };
  for (const auto& Call : Calls) {
    sim::Machine::Current().ClearDebugLog();
    const sim::Stop S = sim::RunUntilStop(Call);
    EXPECT_TRUE(S.Stopped);
    EXPECT_THAT(S.DebugLog, EndsWith("): String != ((void *) 0)\r\n"));
  }
}

// The output is read back at the end, which bounds it by the string limits:
// 1,000,000 characters pass, one more stops.
TEST(PrintAssertions, OutputIsBoundedByTheStringLimits) {
  // Room for 1,000,001 characters and the terminator. With one element less, the longer output
  // would be cut to 1,000,000 and would pass, so the stop below really comes from the string
  // limit. Both vectors are static so that lambdas without a capture can reach them.
  static std::vector<CHAR8> Narrow(1000002);
  static std::vector<CHAR16> Wide(1000002);
  EXPECT_EQ(AsciiBufferPrint(Narrow.data(), Narrow.size(), "%1000000d", 1), 1000000u);
  EXPECT_EQ(UnicodeBufferPrint(Wide.data(), Wide.size() * sizeof(CHAR16), u"%1000000d", 1), 1000000u);

  sim::Machine::Current().ClearDebugLog();
  sim::Stop S = sim::RunUntilStop([] { AsciiBufferPrint(Narrow.data(), Narrow.size(), "%1000001d", 1); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_THAT(S.DebugLog, EndsWith("): Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength\r\n"));

  sim::Machine::Current().ClearDebugLog();
  S = sim::RunUntilStop([] { UnicodeBufferPrint(Wide.data(), Wide.size() * sizeof(CHAR16), u"%1000001d", 1); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_THAT(S.DebugLog, EndsWith("): Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength\r\n"));
}

}  // namespace
