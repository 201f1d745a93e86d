// Console output, display widths and the pop-up box.
#include "UefiLibTestSupport.h"

#include <Library/UefiLib.h>

#include <string>

namespace {

// Checks console output, width counting and the pop-up box against a simulated console. Tests use
// hostfw to queue keys or failures before a call, then read back the transcript, screen rows,
// cursor or live pool blocks. NarrowConsoleTest swaps in a tiny text mode to reach the path where
// no box is drawn.
class ConsoleTest : public UefiLibraryTest {};

TEST_F(ConsoleTest, PrintsFormattedText) {
  // The newline is written as CR LF and both are counted: x, =, 4, 2, CR and LF make 6.
  EXPECT_EQ(ConsolePrint(u"%s=%d\n", u"x", 42), 6u);
  EXPECT_EQ(AsciiConsolePrint("%a!", "hi"), 3u);
  EXPECT_EQ(hostfw::ConsoleTranscript(), "x=42\r\nhi!");
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(ConsolePrint(u"lost"), 0u);
}

TEST_F(ConsoleTest, StringWidthCountsWideCharactersTwice) {
  const CHAR16 Mixed[] = {u'a', WIDE_CHAR, u'b', u'c', NARROW_CHAR, u'd', 0};
  EXPECT_EQ(ConsoleStringWidth(Mixed, FALSE, 0, nullptr), 2u * (1 + 2 + 2 + 1));
  UINTN Offset = 99;
  // The running total goes 1, 3, 5, and the 5 that breaks the limit is still in the result.
  EXPECT_EQ(ConsoleStringWidth(Mixed, TRUE, 3, &Offset), 2u * 5);
  EXPECT_EQ(Offset, 3u);  // 'c' takes the count past 3
  EXPECT_EQ(ConsoleStringWidth(nullptr, FALSE, 0, nullptr), 0u);
}

TEST_F(ConsoleTest, PopUpOnAnEightyByTwentyFiveGrid) {
  std::u16string Long(100, u'x');
  for (int I = 0; I < 100; ++I) {
    // Changing digits let the check on the wide row show exactly where the text was cut.
    Long[I] = (char16_t)(u'0' + I % 10);
  }
  gST->ConOut->SetCursorPosition(gST->ConOut, 5, 7);
  gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK));
  hostfw::QueueKey(SCAN_ESC);
  EFI_INPUT_KEY Key{};
  CreatePopUp(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE), &Key, u"Short", Long.c_str(), NULL);
  EXPECT_EQ(Key.ScanCode, SCAN_ESC);

  // Two lines, width 78: rows (25 - 5) / 2 = 10 to 13, columns 0 to 79.
  std::u16string Top = hostfw::ScreenRow(10), Wide = hostfw::ScreenRow(12), Bottom = hostfw::ScreenRow(13);
  EXPECT_EQ(Top, u"\u250C" + std::u16string(78, u'\u2500') + u"\u2510");
  EXPECT_EQ(Bottom, u"\u2514" + std::u16string(78, u'\u2500') + u"\u2518");
  // The 100-column line overflows the box at index 78, so 75 characters stay and three dots fill
  // the rest.
  EXPECT_EQ(Wide, u"\u2502" + Long.substr(0, 75) + u"...\u2502");
  // Centred text starts after the border column plus (78 - 5) / 2 = 36, which is column 37.
  EXPECT_EQ(hostfw::ScreenRow(11).substr(37, 5), u"Short");
  EXPECT_EQ(hostfw::ScreenAttribute(0, 10), (unsigned)EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE));
  // Cursor and attribute are back as they were.
  EXPECT_EQ(gST->ConOut->Mode->CursorColumn, 5);
  EXPECT_EQ(gST->ConOut->Mode->CursorRow, 7);
  EXPECT_EQ(gST->ConOut->Mode->Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK));
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
}

class NarrowConsoleTest : public ConsoleTest {
  hostfw::Config Settings() override {
    hostfw::Config C;
    // Two columns and two rows are below the minimum of three, so CreatePopUp draws nothing and
    // the row stays blank.
    C.TextModes = {{2, 2}};
    return C;
  }
};

TEST_F(NarrowConsoleTest, PopUpNeverWrapsItsSizes) {
  CreatePopUp(EFI_TEXT_ATTR(EFI_WHITE, EFI_RED), nullptr, u"Too wide", NULL);
  EXPECT_EQ(hostfw::ScreenRow(0), u"  ");
}

TEST_F(ConsoleTest, PopUpStopsOnAKeyReadError) {
  hostfw::FailKeyReads(EFI_DEVICE_ERROR);
  // Nonzero start values make it visible that CreatePopUp clears the key.
  EFI_INPUT_KEY Key{SCAN_UP, u'z'};
  CreatePopUp(EFI_TEXT_ATTR(EFI_WHITE, EFI_RED), &Key, u"Error", NULL);
  EXPECT_EQ(Key.ScanCode, SCAN_NULL);
  EXPECT_EQ(Key.UnicodeChar, CHAR_NULL);
}

}  // namespace
