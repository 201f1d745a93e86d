// The page a form is shown on: frame, title, footer with key help and hot
// keys, status row, the three columns, the front page, and screen areas
// from the smallest that is accepted to one that is refused.
#include "FormviewTestSupport.h"

#include <Guid/IfrExtension.h>

namespace fvtest {
namespace {

using testing::HasSubstr;
using testing::Not;

Bytes CheckBox(uint16_t Prompt, uint16_t Qid = 1) { return Question(EFI_IFR_CHECKBOX_OP, Prompt, STR_HELP, Qid, 0, {0}); }

// An IFR extension GUID opcode of one kind with a body after the kind byte.
Bytes Extension(uint8_t Kind, const Bytes &Body) {
  Bytes B(reinterpret_cast<const uint8_t *>(&gIfrExtensionGuid),
          reinterpret_cast<const uint8_t *>(&gIfrExtensionGuid) + sizeof(EFI_GUID));
  B.push_back(Kind);
  B.insert(B.end(), Body.begin(), Body.end());
  return Op(EFI_IFR_GUID_OP, B);
}

Bytes Banner(uint16_t Title, uint16_t Line, uint8_t Column) {
  Bytes Body;
  Put16(Body, Title), Put16(Body, Line);
  Body.push_back(Column);
  return Extension(EFI_IFR_EXTEND_OP_BANNER, Body);
}

TEST_F(FormviewTest, EightyByTwentyFiveWithTwoHotKeysFramesTheStatements) {
  Add(CheckBox(STR_ALPHA), Number(EFI_IFR_TYPE_BOOLEAN, 1));
  AddHotKey(SCAN_F1, BrowserActionExit, u"F1=First");
  AddHotKey(SCAN_F2, BrowserActionExit, u"F2=Second");
  Form.SettingChanged = TRUE;
  UserInputRecord Input{};
  ASSERT_EQ(Show("Esc", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionFormExit);

  EXPECT_EQ(gStatementArea.LeftColumn, 0u);
  EXPECT_EQ(gStatementArea.RightColumn, 80u);
  EXPECT_EQ(gStatementArea.TopRow, 3u);
  EXPECT_EQ(gStatementArea.BottomRow, 20u);
  EXPECT_EQ(gPromptColumnWidth, 27u);
  EXPECT_EQ(gOptionColumnWidth, 27u);
  EXPECT_EQ(gHelpBlockWidth, 23u);

  // Title box rows 0-2, footer box rows 20-23, both white on blue.
  EXPECT_EQ(Text(0, 0, 1), "┌");
  EXPECT_EQ(Text(79, 0, 1), "┐");
  EXPECT_EQ(Text(0, 1, 1), "│");
  EXPECT_EQ(Text(0, 2, 1), "└");
  EXPECT_EQ(ColumnOf("Test Form", 1), 35);
  EXPECT_EQ(Text(0, 20, 1), "┌");
  EXPECT_EQ(Text(79, 21, 1), "│");
  EXPECT_EQ(Text(79, 22, 1), "│");
  EXPECT_EQ(Text(0, 23, 1), "└");
  EXPECT_EQ(Attribute(0, 0), 0x1Fu);
  EXPECT_EQ(Attribute(0, 23), 0x1Fu);

  // Key help on rows 21 and 22, hot keys from the third column leftwards.
  EXPECT_EQ(ColumnOf("F1=First", 21), 52);
  EXPECT_EQ(ColumnOf("F2=Second", 21), 26);
  EXPECT_EQ(ColumnOf("↑↓=Move Highlight", 22), 2);
  EXPECT_EQ(ColumnOf("<Spacebar>Toggle Checkbox", 22), 26);
  EXPECT_EQ(ColumnOf("Esc=Exit", 22), 52);

  // The status row below the footer.
  EXPECT_EQ(ColumnOf("Configuration changed", 24), 52);
  EXPECT_EQ(Attribute(52, 24), 0x0Eu);

  // Prompt, option and help columns on the first option row.
  EXPECT_EQ(ColumnOf("Alpha", 4), 3);
  EXPECT_EQ(ColumnOf("[X]", 4), 30);
  EXPECT_EQ(ColumnOf("Help of the", 4), 57);
  EXPECT_EQ(Attribute(57, 4), 0x71u);
}

TEST_F(FormviewTest, AThirdHotKeyMakesTheFooterOneRowTaller) {
  Add(CheckBox(STR_ALPHA));
  AddHotKey(SCAN_F1, BrowserActionExit, u"F1=First");
  AddHotKey(SCAN_F2, BrowserActionExit, u"F2=Second");
  AddHotKey(SCAN_F3, BrowserActionExit, u"F3=Third");
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  EXPECT_EQ(gFooterHeight, 5u);
  EXPECT_EQ(gStatementArea.BottomRow, 19u);
  EXPECT_EQ(Text(0, 19, 1), "┌");
  EXPECT_EQ(ColumnOf("F1=First", 21), 52);
  EXPECT_EQ(ColumnOf("F2=Second", 21), 26);
  EXPECT_EQ(ColumnOf("F3=Third", 21), 2);
  EXPECT_EQ(ColumnOf("↑↓=Move Highlight", 22), 2);
}

TEST_F(FormviewTest, TheFrontPageHasABannerAndNoTitleAndEscDoesNotLeaveIt) {
  Form.FormSetGuid = FrontPageFormSetGuid;
  Add(Banner(STR_BANNER, 1, 2));
  // Positions outside the six-by-three banner are the form's mistake.
  Add(Banner(STR_ALPHA, 6, 0));
  Add(Banner(STR_BETA, 0, 3));
  Add(CheckBox(STR_GAMMA));
  AddHotKey(SCAN_F1, BrowserActionExit, u"F1=First");
  UserInputRecord Input{};
  ASSERT_EQ(Show("Esc F1 y", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionExit);
  EXPECT_EQ(gFormClass, FORM_CLASS_FRONT_PAGE);
  EXPECT_EQ(gStatementArea.TopRow, 6u);
  EXPECT_EQ(ColumnOf("Banner text", 1), 53);
  EXPECT_EQ(Attribute(0, 0), 0x71u);
  EXPECT_EQ(RowOf("Test Form"), -1);
  EXPECT_EQ(RowOf("Alpha"), -1);
  EXPECT_EQ(RowOf("Beta"), -1);
  EXPECT_EQ(ColumnOf("Gamma", 7), 3);
  // No "Esc=Exit" in the key help of the front page.
  EXPECT_EQ(RowOf("Esc=Exit"), -1);
}

TEST_F(FormviewTest, AnEmptySubtitleBlanksTheRowWhereTheFormBeforeShowedSomething) {
  Add(Statement(EFI_IFR_SUBTITLE_OP, STR_ALPHA));
  Add(CheckBox(STR_GAMMA));
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  ASSERT_EQ(ColumnOf("Gamma", 5), 3);
  // The next form of the same form set is drawn over the first one.
  ResetForm();
  Add(Statement(EFI_IFR_SUBTITLE_OP, STR_ALPHA));
  Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BLANK));
  Add(CheckBox(STR_BETA));
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  EXPECT_EQ(RowOf("Gamma"), -1);
  EXPECT_EQ(ColumnOf("Beta", 6), 3);
}

TEST_F(FormviewTest, GuidOpCodesGetNoMenuOption) {
  Add(Extension(EFI_IFR_EXTEND_OP_LABEL, {0x00, 0x10}));
  Add(CheckBox(STR_ALPHA));
  Add(Extension(EFI_IFR_EXTEND_OP_LABEL, {0xFF, 0xFF}));
  formbrowser::User User;
  size_t Options = 0;
  User.Then([&] { Options = 0; for (LIST_ENTRY *L = gMenuOption.ForwardLink; L != &gMenuOption; L = L->ForwardLink) Options++; },
            "Esc");
  ASSERT_EQ(Show(User), EFI_SUCCESS);
  EXPECT_EQ(Options, 1u);
  EXPECT_EQ(ColumnOf("Alpha", 4), 3);
}

TEST_F(FormviewTest, APendingStatusIsShownInsteadOfTheFormAndAnswered) {
  Add(CheckBox(STR_ALPHA));
  Form.PendingStatus = BROWSER_STATUS_SUBMIT_FAIL;
  formbrowser::User User;
  std::string Dialog;
  User.Then([&] { Dialog = Row(RowOf("Failed to Save")); }, "x Enter g");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionGotoForm);
  EXPECT_THAT(Dialog, HasSubstr("Failed to Save"));
  EXPECT_EQ(RowOf("Alpha"), -1) << "nothing of the form is drawn";
}

TEST_F(FormviewTest, ARowThatNowShowsNothingLosesWhatItShowedBefore) {
  // A driver's list under its heading, shown; then the same form with the
  // list gone, blank statements standing where a check box and a goto were.
  // The form stays the same, so the screen is drawn over, not cleared.
  Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BETA));
  Add(CheckBox(STR_ALPHA, 1), Number(EFI_IFR_TYPE_BOOLEAN, 1));
  Add(Question(EFI_IFR_REF_OP, STR_DELTA, STR_HELP, 2, 0, {0x02, 0x00}));
  Add(CheckBox(STR_GAMMA, 3));
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  ASSERT_EQ(ColumnOf("Alpha", 5), 3);
  ASSERT_EQ(ColumnOf("[X]", 5), 30);
  ASSERT_EQ(ColumnOf("Delta", 6), 3);

  ResetForm();
  Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BETA));
  Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BLANK));
  Add(Statement(EFI_IFR_TEXT_OP, STR_BLANK));
  Add(CheckBox(STR_GAMMA, 3));
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  const std::string Blank(57, ' ');  // all left of the help column
  EXPECT_EQ(Text(0, 5, Blank.size()), Blank) << "the check box's row";
  EXPECT_EQ(Text(0, 6, Blank.size()), Blank) << "the goto's row, its marker too";
  EXPECT_EQ(ColumnOf("Gamma", 7), 3);
}

// A driver's list of ten under its heading, then the same form updated: the
// rows the list took show what the form now holds there and nothing else,
// as on a screen drawn afresh.
TEST_F(FormviewTest, AListThatShrankLeavesNothingBelowWhatTheFormNowHolds) {
  struct Case {
    const char *What;
    bool Date;  // a nested date with a prompt of five rows under the heading
  } Cases[] = {{"the list gone, the heading left", false}, {"a date of five rows in the list's place", true}};
  for (const Case &C : Cases) {
    ResetForm();
    Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BETA));
    Add(CheckBox(STR_ALPHA, 1), Number(EFI_IFR_TYPE_BOOLEAN, 1));
    Add(Question(EFI_IFR_REF_OP, STR_DELTA, STR_HELP, 2, 0, {0x02, 0x00}));
    for (uint16_t Qid = 3; Qid <= 10; Qid++) Add(CheckBox(STR_GAMMA, Qid), Number(EFI_IFR_TYPE_BOOLEAN, 1));
    ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
    ASSERT_EQ(RowOf("Gamma"), 7);
    ASSERT_EQ(ColumnOf("►", 6), 1);

    ResetForm();
    FormDisplayStatement &Heading = Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BETA));
    if (C.Date) {
      ValueRecord Date{};
      Date.Type = EFI_IFR_TYPE_DATE;
      Date.Value.date = {2024, 3, 5};
      Add(Question(EFI_IFR_DATE_OP, STR_LONG_PROMPT, STR_HELP, 11, 0, {0}), Date, 0, &Heading);
    }
    ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
    std::string Drawn = OptionRows();
    EXPECT_EQ(RowOf("Gamma"), -1) << C.What;
    EXPECT_EQ(Drawn, OptionRowsDrawnAfresh()) << C.What;
  }
}

TEST_F(FormviewTest, AScreenAreaTooSmallForTheFooterIsRefusedBeforeAnythingIsDrawn) {
  Add(CheckBox(STR_ALPHA));
  // Footer 4 rows: the area needs more than 14.
  EFI_SCREEN_DESCRIPTOR Area = {0, 40, 0, 14};
  Form.ScreenArea = &Area;
  UserInputRecord Input{};
  EXPECT_EQ(ShowForm(&Form, &Input), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RowOf("Alpha"), -1);
  EFI_SCREEN_DESCRIPTOR Wide = {0, 81, 0, 25};
  Form.ScreenArea = &Wide;
  EXPECT_EQ(ShowForm(&Form, &Input), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShowForm(nullptr, &Input), EFI_INVALID_PARAMETER);
}

TEST_F(FormviewTest, TheSmallestScreenAreaShowsAndEditsWithoutRunningOffItsColumns) {
  // Three columns, fifteen rows: every width is 0, 1 or 2.
  EFI_SCREEN_DESCRIPTOR Area = {0, 3, 0, 15};
  Form.ScreenArea = &Area;
  Add(Question(EFI_IFR_CHECKBOX_OP, STR_LONG_PROMPT, STR_LONG_HELP, 1, 0, {0}));
  FormDisplayStatement &Count = Add(Numeric(STR_LONG_PROMPT, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 200, 1, 2));
  Count.QuestionValue = Number(EFI_IFR_TYPE_NUM_SIZE_8, 7);
  UserInputRecord Input{};
  ASSERT_EQ(Show("Down PageDown PageUp Up Down Enter 4 2 Enter", &Input), EFI_SUCCESS);
  EXPECT_EQ(gHelpBlockWidth, 0u);
  EXPECT_EQ(gOptionColumnWidth, 2u);
  EXPECT_EQ(Input.ChosenStatement, &Count);
  EXPECT_EQ(Input.NewValue.Value.u8, 42);
}

}  // namespace
}  // namespace fvtest
