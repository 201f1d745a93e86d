// Moving through a form: the highlight skips what cannot be selected and
// wraps at the ends, the screen scrolls by lines and by pages, help texts
// turn pages, and the form ends through Esc, a hot key or a refresh.
#include "FormviewTestSupport.h"

namespace fvtest {
namespace {

using testing::HasSubstr;
using testing::Not;

Bytes CheckBox(uint16_t Prompt = STR_ALPHA, uint16_t Qid = 1) {
  return Question(EFI_IFR_CHECKBOX_OP, Prompt, STR_HELP, Qid, 0, {0});
}

// A numeric of step 0 that shows its value, so that rows tell options apart.
FormDisplayStatement &Counter(FormviewTest &T, uint64_t Value) {
  return T.Add(Numeric(STR_ALPHA, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 255, 0, (uint16_t)(Value + 1)),
               Number(EFI_IFR_TYPE_NUM_SIZE_8, Value));
}

TEST_F(FormviewTest, TheHighlightSkipsWhatCannotBeSelectedAndWrapsAtBothEnds) {
  Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BETA));
  FormDisplayStatement &First = Add(CheckBox(STR_ALPHA, 1));
  Add(CheckBox(STR_GAMMA, 2), {}, FORM_DISPLAY_STATEMENT_GRAYED_OUT);
  Add(CheckBox(STR_GAMMA, 3), {}, FORM_DISPLAY_STATEMENT_READ_ONLY);
  Add(Statement(EFI_IFR_TEXT_OP, STR_BLANK));  // nothing to show
  FormDisplayStatement &Last = Add(CheckBox(STR_DELTA, 4));

  struct Case {
    const char *Keys;
    FormDisplayStatement *Highlighted;
  } Cases[] = {
      {"Esc", &First},
      {"Down Esc", &Last},
      {"Down Down Esc", &First},  // wraps to the top
      {"Up Esc", &Last},          // wraps to the end
      {"v v ^ Esc", &Last},
  };
  for (const Case &C : Cases) {
    UserInputRecord Input{};
    ASSERT_EQ(Show(C.Keys, &Input), EFI_SUCCESS) << C.Keys;
    EXPECT_EQ(Input.ChosenStatement, C.Highlighted) << C.Keys;
  }
  // The grayed option is drawn dark gray, the subtitle blue.
  EXPECT_EQ(Attribute(ColumnOf("Gamma", 6), 6), 0x78u);
  EXPECT_EQ(Attribute(3, 4), 0x71u);
}

TEST_F(FormviewTest, DownScrollsByLinesAndPagesTurnByTheScreen) {
  std::vector<FormDisplayStatement *> Counters;
  for (uint64_t I = 0; I < 40; I++) Counters.push_back(&Counter(*this, I));
  // Rows 4 to 18 hold options: fifteen of them.
  formbrowser::User User;
  std::string TopAfterDown, BottomAfterDown, TopAfterPageDown, TopAfterPageUp, TopAfterSecondPageUp, Arrows;
  User.Then([&] { Arrows = Text(55, 19, 1); }, "Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down")
      .Then([&] {
              TopAfterDown = Text(30, 4, 3);
              BottomAfterDown = Text(30, 18, 4);
              Arrows += Text(55, 3, 1);
            },
            "PageDown")
      .Then([&] { TopAfterPageDown = Text(30, 4, 4); }, "PageUp")
      .Then([&] { TopAfterPageUp = Text(30, 4, 3); }, "PageUp")
      .Then([&] { TopAfterSecondPageUp = Text(30, 4, 3); }, "Esc");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_EQ(Arrows, "↓↑");
  EXPECT_EQ(TopAfterDown, "[1]");
  EXPECT_EQ(BottomAfterDown, "[15]");
  // The option that did not fit starts the next page; a page up walks back
  // over a screenful of rows.
  EXPECT_EQ(TopAfterPageDown, "[16]");
  EXPECT_EQ(TopAfterPageUp, "[1]");
  EXPECT_EQ(TopAfterSecondPageUp, "[0]");
  EXPECT_EQ(Input.ChosenStatement, Counters[0]);
}

// Fifteen counters fill the option rows 4 to 18; the next selectable one
// lies below them, behind empty lines. Down looks one row past the last
// option row (the arrow row): a counter that starts there is highlighted
// and scrolled in, while a longer run of empty lines is scrolled through
// first with the highlight kept.
TEST_F(FormviewTest, DownReachesTheNextSelectableOptionBelowTheScreen) {
  const struct {
    unsigned EmptyLines;
    unsigned Downs;
    unsigned Highlighted;  // counter number
    const char *Top;
  } Cases[] = {
      {0, 15, 15, "[1]"},
      {1, 15, 15, "[2]"},
      {2, 15, 14, "[2]"},  // the lines come first; the highlight stays
      {2, 16, 15, "[3]"},
  };
  for (const auto &C : Cases) {
    ResetForm();
    std::vector<FormDisplayStatement *> Counters;
    for (uint64_t I = 0; I < 15; I++) Counters.push_back(&Counter(*this, I));
    for (unsigned I = 0; I < C.EmptyLines; I++) Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BLANK));
    for (uint64_t I = 15; I < 20; I++) Counters.push_back(&Counter(*this, I));
    std::string Keys;
    for (unsigned I = 0; I < C.Downs; I++) Keys += "Down ";
    std::string Top;
    formbrowser::User User;
    User.Types(Keys).Then([&] { Top = Text(30, 4, 3); }, "Esc");
    UserInputRecord Input{};
    ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
    EXPECT_EQ(Input.ChosenStatement, Counters[C.Highlighted]) << C.EmptyLines << " empty lines, " << C.Downs << " downs";
    EXPECT_EQ(Top, C.Top) << C.EmptyLines << " empty lines, " << C.Downs << " downs";
  }

  // A subtitle that ends the list just below the screen is shown before
  // the highlight wraps to the top.
  ResetForm();
  FormDisplayStatement *First = &Counter(*this, 0);
  for (uint64_t I = 1; I < 15; I++) Counter(*this, I);
  Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BETA));
  std::string Keys;
  for (unsigned I = 0; I < 14; I++) Keys += "Down ";
  std::string Last, Wrapped;
  formbrowser::User User;
  User.Types(Keys + "Down").Then([&] { Last = Text(3, 18, 4); }, "Down").Then([&] { Wrapped = Text(30, 4, 3); }, "Esc");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_EQ(Last, "Beta");
  EXPECT_EQ(Wrapped, "[0]");
  EXPECT_EQ(Input.ChosenStatement, First);
}

TEST_F(FormviewTest, AnEmptyFormLeavesOnEscAndServesHotKeysOnly) {
  AddHotKey(SCAN_F1, BrowserActionSubmit, u"F1=First");
  UserInputRecord Input{};
  ASSERT_EQ(Show("Down Enter Space x PageDown Esc", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionFormExit);
  EXPECT_EQ(Input.ChosenStatement, nullptr);
  ASSERT_EQ(Show("F1 y", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionSubmit);
  EXPECT_THAT(Row(22), HasSubstr("Esc=Exit"));
}

TEST_F(FormviewTest, AModalFormIgnoresEscAndOtherScanCodesAndShowsNoHelp) {
  Form.FormAttributes = FORM_DISPLAY_FORM_MODAL;
  FormDisplayStatement &Box = Add(CheckBox(STR_ALPHA), Number(EFI_IFR_TYPE_BOOLEAN, 0));
  AddHotKey(SCAN_F1, BrowserActionSubmit, u"F1=First");
  UserInputRecord Input{};
  ASSERT_EQ(Show("Esc F1 F5 Space", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, 0u);
  EXPECT_EQ(Input.ChosenStatement, &Box);
  EXPECT_EQ(Input.NewValue.Value.u8, 1);
  EXPECT_EQ(RowOf("Help of the"), -1);
  EXPECT_EQ(RowOf("F1=First"), -1);
  EXPECT_EQ(RowOf("Test Form"), -1);
  // The prompt stands one sixth of the width further in.
  EXPECT_EQ(ColumnOf("Alpha", 4), 3 + 80 / 6);
}

TEST_F(FormviewTest, TheRefreshEventEndsTheDisplayAndTheNextOneKeepsTheHighlight) {
  Add(CheckBox(STR_ALPHA, 1));
  FormDisplayStatement &Second = Add(CheckBox(STR_BETA, 2));
  ASSERT_EQ(Bs()->CreateEvent(0, 0, nullptr, nullptr, &Form.RefreshEvent), EFI_SUCCESS);
  UserInputRecord Input{};
  {
    formbrowser::User User;
    User.Types("Down").Looks([&] { Bs()->SignalEvent(Form.RefreshEvent); });
    ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  }
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionNone);
  EXPECT_EQ(Input.ChosenStatement, &Second);
  ASSERT_EQ(Show("Esc", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.ChosenStatement, &Second);
  Bs()->CloseEvent(Form.RefreshEvent);
}

TEST_F(FormviewTest, TheBrowserNamesTheStatementToHighlight) {
  Add(CheckBox(STR_ALPHA, 1));
  Add(CheckBox(STR_BETA, 2));
  FormDisplayStatement &Third = Add(CheckBox(STR_GAMMA, 3));
  Form.HighlightedStatement = &Third;
  UserInputRecord Input{};
  ASSERT_EQ(Show("Esc", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.ChosenStatement, &Third);
  EXPECT_EQ(Attribute(ColumnOf("[ ]", 6), 6), 0x07u) << "the option carries the highlight";
}

TEST_F(FormviewTest, ADateIsThreeMenuOptionsOnOneRow) {
  ValueRecord Date{};
  Date.Type = EFI_IFR_TYPE_DATE;
  Date.Value.date = {2024, 3, 5};
  FormDisplayStatement &Statement = Add(Question(EFI_IFR_DATE_OP, STR_ALPHA, STR_HELP, 1, 0, {0}), Date);
  Add(CheckBox(STR_BETA, 2));
  formbrowser::User User;
  std::vector<std::pair<UINT16, UINTN>> Parts;
  std::string Shown;
  User.Then(
          [&] {
            for (LIST_ENTRY *L = gMenuOption.ForwardLink; L != &gMenuOption; L = L->ForwardLink) {
              MenuOptionRecord *M = MENU_OPTION_FROM_LINK(L);
              if (M->Statement == &Statement) Parts.push_back({M->EntryIndex, M->RowCount});
            }
            Shown = Text(30, 4, 12);
          },
          "Right Right Left Down Up Esc");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  ASSERT_EQ(Parts.size(), 3u);
  EXPECT_EQ(Parts[0], (std::pair<UINT16, UINTN>{0, 0}));
  EXPECT_EQ(Parts[1], (std::pair<UINT16, UINTN>{0, 0}));
  EXPECT_EQ(Parts[2], (std::pair<UINT16, UINTN>{0, 1}));
  EXPECT_EQ(Shown, "[03/05/2024]");
  // Up lands on the date's first part again.
  EXPECT_EQ(Input.ChosenStatement, &Statement);
  EXPECT_EQ(gHighligthMenuInfo.HLTPart, 0);
}

// A date whose prompt takes five rows beside a help text of as many: moving
// to its other parts and a key that does nothing redraw parts of the date
// alone, and leave the help column as it was.
TEST_F(FormviewTest, ThePartsOfADateOfSeveralRowsKeepToTheOptionColumn) {
  ValueRecord Date{};
  Date.Type = EFI_IFR_TYPE_DATE;
  Date.Value.date = {2024, 3, 5};
  Add(Question(EFI_IFR_DATE_OP, STR_LONG_PROMPT, STR_LONG_HELP, 1, 0, {0}), Date);
  auto Help = [] {
    std::string Rows;
    for (unsigned R = 4; R <= 8; R++) Rows += Text(57, R, 23) + "|";
    return Rows;
  };
  std::string Before, After;
  formbrowser::User User;
  User.Then([&] { Before = Help(); }, "Right Right x").Then([&] { After = Help(); }, "Esc");
  ASSERT_EQ(Show(User), EFI_SUCCESS);
  EXPECT_THAT(Before, HasSubstr("eleven")) << "the help reaches the date's lower rows";
  EXPECT_EQ(After, Before);
}

TEST_F(FormviewTest, AHelpTextLongerThanTheRowsTurnsPages) {
  Add(Question(EFI_IFR_CHECKBOX_OP, STR_ALPHA, STR_LONG_HELP, 1, 0, {0}));
  formbrowser::User User;
  std::vector<std::string> Tops, Bottoms;
  auto Look = [&] {
    Tops.push_back(Text(57, 4, 23));
    Bottoms.push_back(Text(57, 18, 23));
  };
  User.Then(Look, "d").Then(Look, "d d d d d d").Then(Look, "u").Then(Look, "U U U U U U U U").Then(Look, "Esc");
  ASSERT_EQ(Show(User), EFI_SUCCESS);
  // First page: the text and "More (D/d)" at the end, right-aligned.
  EXPECT_THAT(Tops[0], HasSubstr("One two three"));
  EXPECT_EQ(Bottoms[0], "            More (D/d) ");
  EXPECT_EQ(Attribute(78, 18), 0x7Eu);
  // Middle pages have both marks; the last only "More (U/u)" on top.
  EXPECT_EQ(Tops[1], "            More (U/u) ");
  EXPECT_EQ(Bottoms[1], "            More (D/d) ");
  EXPECT_EQ(Tops[2], "            More (U/u) ");
  EXPECT_THAT(Bottoms[2], Not(HasSubstr("More")));
  EXPECT_EQ(Tops[3], "            More (U/u) ");
  EXPECT_THAT(Tops[4], HasSubstr("One two three"));
}

}  // namespace
}  // namespace fvtest
