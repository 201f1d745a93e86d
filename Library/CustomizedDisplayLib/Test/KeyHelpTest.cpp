// The display library alone: the key help of every statement kind, the
// status row, the dialog box on screens too small for its lines, and the
// page clear.
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>

#include <Library/BaseLib.h>
#include <Library/CustomizedDisplayLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "FormviewTestHii.h"

namespace {

using testing::HasSubstr;

// Runs the display library on a simulated console and checks the characters and attributes it
// leaves there. The fixture installs the HII services, runs the library constructors and prepares
// an empty form, to which a test may add hot keys. Tests then call the library and read the result
// back by row and column. The key help and status row tests draw the page frame first and then
// refresh parts of it.
std::string Row(unsigned R) { return hostfw::ToUtf8(hostfw::ScreenRow(R)); }

// The three footer columns of a row at 80 columns: from 2, 26 and 52.
std::vector<std::string> Columns(unsigned R) {
  // The cuts are made in UTF-16, where an arrow is one unit and so one column; in UTF-8 it takes
  // three bytes and would shift the later columns.
  std::u16string Line = hostfw::ScreenRow(R);
  auto Cut = [&](size_t From, size_t Width) {
    std::string Text = hostfw::ToUtf8(Line.substr(From, Width));
    // For a column of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // result is "".
    return Text.substr(0, Text.find_last_not_of(' ') + 1);
  };
  return {Cut(2, 24), Cut(26, 26), Cut(52, 27)};
}

class DisplayLibTest : public hostfw::FirmwareTest {
 public:
  void SetUp() override {
    FirmwareTest::SetUp();
    // Order matters: the HII protocols must exist before UefiHiiServicesLibConstructor looks them
    // up, and the boot services table must be set before the libraries that call through it.
    EFI_HANDLE Image = hostfw::FirmwareImageHandle();
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(UefiBootServicesTableLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(CustomizedDisplayLibConstructor(Image, St()), EFI_SUCCESS);
    static EFI_GUID Strings = {0x5A2C3B74, 0x6D8E, 0x4F90, {0xAB, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72}};
    Form.HiiHandle = HiiAddPackages(&Strings, nullptr, FormviewTestStrings, NULL);
    // Form starts zeroed, so its list heads need valid links before anything is inserted or
    // walked.
    InitListHead(&Form.StatementList);
    InitListHead(&Form.OutsideStatementList);
    InitListHead(&Form.HotKeyList);
    Form.TitleId = STR_TITLE;
  }
  void TearDown() override {
    CustomizedDisplayLibDestructor(hostfw::FirmwareImageHandle(), St());
    FirmwareTest::TearDown();
  }

  // Appends a hot key to the form. The list holds plain pointers: Keys and HotKeys own the objects
  // on the heap, so their addresses stay put when the vectors grow. Help is not copied and must
  // outlive the form's use.
  void AddHotKey(uint16_t Scan, const char16_t *Help) {
    Keys.push_back(std::make_unique<EFI_INPUT_KEY>(EFI_INPUT_KEY{Scan, 0}));
    auto Entry = std::make_unique<BrowserHotKeyEntry>();
    Entry->Signature = BROWSER_HOT_KEY_SIGNATURE;
    Entry->HotKeyData = Keys.back().get();
    Entry->HotKeyAction = BrowserActionExit;
    Entry->HotKeyHelp = const_cast<CHAR16 *>(Help);
    ListInsertTail(&Form.HotKeyList, &Entry->Link);
    HotKeys.push_back(std::move(Entry));
  }

  FormDisplayForm Form{};
  EFI_SCREEN_DESCRIPTOR Area{};
  std::vector<std::unique_ptr<EFI_INPUT_KEY>> Keys;
  std::vector<std::unique_ptr<BrowserHotKeyEntry>> HotKeys;
};

// Goes through a table of statements on one screen without clearing between cases, so a case
// expecting "" also proves that the previous help was wiped. F1, added first, lands in the
// rightmost column and F2 to its left.
TEST_F(DisplayLibTest, EveryStatementKindHasItsKeyHelp) {
  AddHotKey(SCAN_F1, u"F1=First");
  AddHotKey(SCAN_F2, u"F2=Second");
  ASSERT_EQ(DisplayPageFrame(&Form, &Area), EFI_SUCCESS);
  const std::string Arrows = "↑↓=Move Highlight", Select = "<Enter>=Select Entry", Complete = "<Enter>=Complete Entry",
                    ExitEntry = "Esc=Exit Entry", Exit = "Esc=Exit";
  // Upper is expected on row 21 and Lower on row 22, three columns each.
  struct Case {
    uint8_t OpCode;
    uint8_t Flags;  // byte 13
    uint8_t Step;   // a one-byte numeric's step
    bool Selected;
    std::vector<std::string> Upper, Lower;
  } Cases[] = {
      {0, 0, 0, false, {"", "F2=Second", "F1=First"}, {"", "", Exit}},
      {EFI_IFR_SUBTITLE_OP, 0, 0, false, {"", "F2=Second", "F1=First"}, {Arrows, "", Exit}},
      {EFI_IFR_TEXT_OP, 0, 0, false, {"", "F2=Second", "F1=First"}, {Arrows, "", Exit}},
      {EFI_IFR_STRING_OP, 0, 0, false, {"", "F2=Second", "F1=First"}, {Arrows, Select, Exit}},
      {EFI_IFR_STRING_OP, 0, 0, true, {"", "", ""}, {"", Complete, ExitEntry}},
      {EFI_IFR_REF_OP, 0, 0, true, {"", "", ""}, {"", "", ""}},
      {EFI_IFR_ONE_OF_OP, 0, 0, true, {"", "", ""}, {Arrows, Complete, ExitEntry}},
      {EFI_IFR_ORDERED_LIST_OP, 0, 0, true, {"+ =Move Selection Up", "", "- =Move Selection Down"},
       {Arrows, Complete, ExitEntry}},
      {EFI_IFR_NUMERIC_OP, 0, 1, false, {"+/- =Adjust Value", "F2=Second", "F1=First"}, {Arrows, Select, Exit}},
      {EFI_IFR_NUMERIC_OP, 0, 0, false, {"", "F2=Second", "F1=First"}, {Arrows, Select, Exit}},
      {EFI_IFR_NUMERIC_OP, EFI_IFR_DISPLAY_UINT_HEX, 1, true, {"", "0-9 a-f are valid inputs", ""},
       {"", Complete, ExitEntry}},
      // The second column is a third of the screen: the text is cut there.
      {EFI_IFR_NUMERIC_OP, 0, 1, true, {"", "0123456789 are valid input", ""}, {"", Complete, ExitEntry}},
      {EFI_IFR_DATE_OP, 0, 0, false, {"+/- =Adjust Value", "F2=Second", "F1=First"}, {"↑↓→←=Move Highlight", Select, Exit}},
      {EFI_IFR_CHECKBOX_OP, 0, 0, true, {"", "F2=Second", "F1=First"}, {Arrows, "<Spacebar>Toggle Checkbox", Exit}},
  };
  for (const Case &C : Cases) {
    // A question header, the flags byte, then a one-byte minimum, maximum
    // and step (what a numeric of size 1 holds).
    std::vector<uint8_t> OpCode = {C.OpCode, 17, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, C.Flags, 0, 9, C.Step};
    FormDisplayStatement Statement{};
    Statement.Signature = FORM_DISPLAY_STATEMENT_SIGNATURE;
    // The statement only points into the vector, which lives until the end of this pass.
    Statement.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(OpCode.data());
    // Opcode 0 stands for no highlighted statement and is passed as a null pointer.
    RefreshKeyHelp(&Form, C.OpCode == 0 ? nullptr : &Statement, C.Selected);
    EXPECT_EQ(Columns(21), C.Upper) << (int)C.OpCode << (C.Selected ? " selected" : "");
    EXPECT_EQ(Columns(22), C.Lower) << (int)C.OpCode << (C.Selected ? " selected" : "");
  }
}

TEST_F(DisplayLibTest, TheStatusRowShowsAndClearsItsTwoMarks) {
  ASSERT_EQ(DisplayPageFrame(&Form, &Area), EFI_SUCCESS);
  UpdateStatusBar(INPUT_ERROR, TRUE);
  UpdateStatusBar(NV_UPDATE_REQUIRED, TRUE);
  EXPECT_EQ(hostfw::ToUtf8(hostfw::ScreenRow(24).substr(26, 2)), "!!");
  // 0x0C is light red on black; the 0x0E below is yellow on black.
  EXPECT_EQ(hostfw::ScreenAttribute(26, 24), 0x0Cu);
  EXPECT_THAT(Row(24), HasSubstr("Configuration changed"));
  EXPECT_EQ(hostfw::ScreenAttribute(52, 24), 0x0Eu);
  UpdateStatusBar(INPUT_ERROR, FALSE);
  UpdateStatusBar(NV_UPDATE_REQUIRED, FALSE);
  EXPECT_EQ(Row(24), std::string(80, ' '));
}

class SmallScreenDisplayLibTest : public DisplayLibTest {
 public:
  // One text mode, 20 columns by 8 rows, replaces the default screen.
  hostfw::Config Settings() override {
    hostfw::Config Small;
    Small.TextModes = {{20, 8}};
    return Small;
  }
};

TEST_F(SmallScreenDisplayLibTest, ADialogStaysOnTheScreenWhateverItsLines) {
  std::u16string Long(60, u'x');
  // Queued beforehand because the dialog takes a key before it returns.
  hostfw::QueueText(u"q");
  EFI_INPUT_KEY Key{};
  // There are more lines than the 8 rows, and one of 60 characters is wider than the 20 columns;
  // NULL ends the list.
  CreateDialog(&Key, u"", Long.c_str(), u"short", u"", u"", u"", u"", u"", u"", u"", NULL);
  EXPECT_EQ(Key.UnicodeChar, u'q');
  auto Screen = hostfw::Screen();
  ASSERT_EQ(Screen.size(), 8u);
  for (const auto &Line : Screen) EXPECT_EQ(Line.size(), 20u);
  // The corner glyph is three bytes in UTF-8, hence the length 3.
  EXPECT_EQ(Row(0).substr(0, 3), "┌");
  // 18 characters are what 20 columns leave between the two borders.
  EXPECT_THAT(Row(1) + Row(2), HasSubstr("xxxxxxxxxxxxxxxxxx"));
}

TEST_F(DisplayLibTest, PrintingCutsAtItsWidthAndClearingStaysOnTheScreen) {
  EXPECT_EQ(PrintStringAtWithWidth(2, 3, u"abcdef", 4), 4u);
  EXPECT_EQ(Row(3).substr(0, 8), "  abcd  ");
  // The result counts the padding: 2 characters and 1498 blanks.
  EXPECT_EQ(PrintStringAtWithWidth(0, 4, u"ab", 1500), 1500u) << "blanks beyond the space buffer come in pieces";
  // The marks take no column, so the wide glyph's 2 and the narrow 1 give 3. The literal is split
  // before "a" because the hex escape would otherwise take it as another digit.
  EXPECT_EQ(PrintStringAt(0, 5, u"\xFFF1\x4E2D\xFFF0" u"a"), 3u);
  EXPECT_EQ(hostfw::ScreenRow(5).substr(0, 2), u"\x4E2D" u"a");
  // Clamped to the 80 by 25 screen, this blanks columns 70 to 79 of rows 23 and 24, so column 69
  // keeps its old attribute.
  ClearLines(70, 200, 23, 60, 0x17);
  EXPECT_EQ(hostfw::ScreenAttribute(79, 24), 0x17u);
  EXPECT_EQ(hostfw::ScreenAttribute(69, 24), 0x07u);
  ClearDisplayPage();
  EXPECT_EQ(Row(24), std::string(80, ' '));
  EXPECT_EQ(hostfw::ScreenAttribute(0, 0), 0x07u);
}

}  // namespace
