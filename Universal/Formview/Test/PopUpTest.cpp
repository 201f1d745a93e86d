// What the engine tells the user outside the form: the browser's status
// messages and the answers they take, the warning that counts down, the
// hot-key confirmation and the question about unsaved changes, in English
// and in French.
#include "FormviewTestSupport.h"

#include <Guid/GlobalVariable.h>

namespace fvtest {
namespace {

using testing::HasSubstr;

Bytes CheckBox() { return Question(EFI_IFR_CHECKBOX_OP, STR_ALPHA, STR_HELP, 1, 0, {0}); }

// A check opcode of the browser's (error string, then the time-out of a
// warning).
Bytes CheckOpCode(uint8_t Code, uint16_t Error, int TimeOut = -1) {
  Bytes Body;
  Put16(Body, Error);
  if (TimeOut >= 0) Body.push_back((uint8_t)TimeOut);
  return Op(Code, Body);
}

struct StatusCase {
  uint32_t Code;
  const char *Message;
  const char *Keys;  // the answer, after keys that are ignored
  uint32_t Action;
};

TEST_F(FormviewTest, EachBrowserStatusShowsItsMessageAndTakesItsAnswer) {
  StatusCase Cases[] = {
      {BROWSER_STATUS_SUBMIT_FAIL, "Failed to Save", "x Enter g", BrowserActionGotoForm},
      {BROWSER_STATUS_SUBMIT_FAIL, "Failed to Save", "Esc D", BrowserActionDiscard},
      {BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF, "NO_SUBMIT_IF check fail.", "g c", BrowserActionGotoForm},
      {BROWSER_STATUS_RECONNECT_SUBMIT_CONFIRM, "Reconnect is required, confirm the changes then exit and reconnect",
       "d y", BrowserActionGotoForm},
      {BROWSER_STATUS_RECONNECT_SUBMIT_CONFIRM, "Reconnect is required", "n", BrowserActionDiscard},
      {BROWSER_STATUS_FORM_NOT_FOUND, "Form not found, return!", "x Esc Enter", 0},
      {BROWSER_STATUS_FORM_SUPPRESSED, "Form is suppressed. Nothing is displayed.", "Enter", 0},
      {BROWSER_STATUS_DEVICE_PATH_FAIL, "Convert string to device path fail.", "Enter", 0},
      {BROWSER_STATUS_RECONNECT_REQUIRED, "Reconnect is required, exit and reconnect", "Enter", 0},
      {BROWSER_STATUS_RECONNECT_FAILED, "Reconnect the controller failed!", "Enter", 0},
      {BROWSER_STATUS_NO_SUBMIT_IF, "Browser met some error, return!", "Enter", 0},
      {0x8000000F, "Browser met some error, return!", "Enter", 0},
  };
  for (const StatusCase &C : Cases) {
    ResetForm();
    Add(CheckBox());
    Form.PendingStatus = C.Code;
    formbrowser::User User;
    std::string Dialog;
    User.Then([&] { Dialog = RowOf(C.Message) >= 0 ? C.Message : Row(12); }, C.Keys);
    UserInputRecord Input{};
    ASSERT_EQ(Show(User, &Input), EFI_SUCCESS) << C.Message;
    EXPECT_EQ(Dialog, C.Message);
    EXPECT_EQ(Input.RequestedAction, C.Action) << C.Message << " " << C.Keys;
  }
}

TEST_F(FormviewTest, TheStatementsErrorStringOutranksTheBrowsersText) {
  FormDisplayStatement Check{};
  Bytes Inconsistent = CheckOpCode(EFI_IFR_INCONSISTENT_IF_OP, STR_ERROR);
  Check.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Inconsistent.data());
  std::u16string Own = u"The browser's own words";
  struct Case {
    uint32_t Code;
    FormDisplayStatement *Statement;
    const char *Shown;
  } Cases[] = {
      {BROWSER_STATUS_INCONSISTENT_IF, &Check, "The value is wrong."},
      {BROWSER_STATUS_NO_SUBMIT_IF, &Check, "The browser's own words"},  // not a no-submit-if opcode
      {BROWSER_STATUS_FORM_SUPPRESSED, nullptr, "The browser's own words"},
  };
  for (const Case &C : Cases) {
    ResetForm();
    Add(CheckBox());
    Form.PendingStatus = C.Code;
    Form.HighlightedStatement = C.Statement;
    Form.StatusText = Own.data();
    formbrowser::User User;
    bool Seen = false;
    User.Then([&] { Seen = RowOf(C.Shown) >= 0; }, "Enter");
    ASSERT_EQ(Show(User), EFI_SUCCESS);
    EXPECT_TRUE(Seen) << C.Shown;
  }
}

TEST_F(FormviewTest, AWarningWithATimeOutCountsDownAndClosesByItself) {
  Bytes Warning = CheckOpCode(EFI_IFR_WARNING_IF_OP, STR_ERROR, 3);
  FormDisplayStatement Check{};
  Check.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Warning.data());
  Add(CheckBox());
  Form.PendingStatus = BROWSER_STATUS_WARNING_IF;
  Form.HighlightedStatement = &Check;
  formbrowser::User User;
  std::vector<std::string> Seconds;
  // The seconds left stand on the dialog's fifth line, below the message.
  auto Look = [&] {
    int Message = RowOf("The value is wrong.");
    if (Message < 0) return;
    std::string Shown;
    for (char C : Row(Message + 3))
      if (C >= '0' && C <= '9') Shown += C;
    if (!Shown.empty() && (Seconds.empty() || Seconds.back() != Shown)) Seconds.push_back(Shown);
  };
  for (int I = 0; I < 40; I++) User.Looks(Look);
  uint64_t Start = hostfw::NowNs();
  ASSERT_EQ(Show(User), EFI_SUCCESS);
  EXPECT_EQ(Seconds, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_GE(hostfw::NowNs() - Start, 3000000000ULL);
  EXPECT_LT(hostfw::NowNs() - Start, 5000000000ULL);

  // Enter ends it at once; a time-out of 0 is an ordinary notice.
  ResetForm();
  Add(CheckBox());
  Form.PendingStatus = BROWSER_STATUS_WARNING_IF;
  Form.HighlightedStatement = &Check;
  Start = hostfw::NowNs();
  ASSERT_EQ(Show("x Enter"), EFI_SUCCESS);
  EXPECT_LT(hostfw::NowNs() - Start, 1000000000ULL);
  Warning = CheckOpCode(EFI_IFR_WARNING_IF_OP, STR_ERROR, 0);
  Check.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Warning.data());
  ASSERT_EQ(Show("Enter"), EFI_SUCCESS);
}

TEST_F(FormviewTest, AHotKeyNamesItsActionsAndWaitsForYesOrNo) {
  struct Case {
    uint32_t Action;
    const char *Sentence;
    const char *Keys;
    bool Confirmed;
  } Cases[] = {
      {BrowserActionDefault | BrowserActionSubmit, "Load default configuration and save configuration changes?", "x y",
       true},
      {BrowserActionSubmit, "Save configuration changes?", "Y", true},
      {BrowserActionDefault, "Load default configuration?", "n", false},
      {BrowserActionDiscard | BrowserActionExit, "Discard configuration changes and exit?", "Esc", false},
      {BrowserActionReset | BrowserActionExit, "Reset and exit?", "y", true},
  };
  for (const Case &C : Cases) {
    ResetForm();
    Add(CheckBox());
    AddHotKey(SCAN_F1, C.Action, u"F1=First", 3);
    formbrowser::User User;
    bool Asked = false;
    User.Types("F1").Then([&] { Asked = RowOf(C.Sentence) >= 0; }, std::string(C.Keys) + (C.Confirmed ? "" : " Esc"));
    UserInputRecord Input{};
    ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
    EXPECT_TRUE(Asked) << C.Sentence;
    EXPECT_EQ(Input.RequestedAction, C.Confirmed ? C.Action : (UINT32)BrowserActionFormExit) << C.Sentence;
    EXPECT_EQ(Input.DefaultStoreId, (C.Confirmed && (C.Action & BrowserActionDefault)) ? 3 : 0);
  }
  // Actions outside the five named ones are not asked about.
  ResetForm();
  AddHotKey(SCAN_F1, BrowserActionGotoForm, u"F1=First");
  UserInputRecord Input{};
  ASSERT_EQ(Show("F1", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionGotoForm);
}

TEST_F(FormviewTest, ConfirmDataChangeTakesOnlyEscYesAndNo) {
  struct Case {
    const char *Keys;
    UINTN Answer;
  } Cases[] = {{"x Enter y", BrowserActionSubmit}, {"N", BrowserActionDiscard}, {"Space Esc", BrowserActionNone}};
  for (const Case &C : Cases) {
    formbrowser::User User;
    std::string Question;
    // The question first reads (and drops) a key typed before it.
    User.Then([&] { Question = Row(RowOf("Changes have not saved")); }, C.Keys);
    EXPECT_EQ(mPrivateData.FormDisplay.ConfirmDataChange(), C.Answer) << C.Keys;
    EXPECT_THAT(Question, HasSubstr("Changes have not saved. Save Changes and exit?"));
  }
  // A key typed before the question is not its answer.
  hostfw::QueueText(u"yn");
  EXPECT_EQ(mPrivateData.FormDisplay.ConfirmDataChange(), (UINTN)BrowserActionDiscard);
}

class FrenchFormviewTest : public FormviewTest {
 public:
  void BeforeEngine() override {
    static const char Language[] = "fr-FR";
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid,
                               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                               sizeof Language, const_cast<char *>(Language)),
              EFI_SUCCESS);
  }
};

// A pop-up as wide as the screen over a form scrolled down: once it closes,
// the option rows show the form alone, in the columns left of the prompts
// (and of the nested prompts, further in) as well.
TEST_F(FormviewTest, AClosedPopUpLeavesNothingOverAScrolledForm) {
  for (uint64_t I = 0; I < 20; I++) Add(CheckBox());
  FormDisplayStatement &Group = Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BETA));
  for (uint64_t I = 0; I < 8; I++) Add(CheckBox(), {}, 0, &Group);
  Form.HighlightedStatement =
      &Add(Question(EFI_IFR_STRING_OP, STR_GAMMA, STR_HELP, 100, 0, {0, 200, 0}), StringValue(Bytes(400, 0)));
  Add(CheckBox());

  auto LeftOfPrompts = [] {
    std::string Columns;
    for (unsigned R = 4; R <= 18; R++) Columns += Text(0, R, 5) + "|";
    return Columns;
  };
  std::string Before, During, After;
  formbrowser::User User;
  User.Then([&] { Before = LeftOfPrompts(); }, "Enter")
      .Then([&] { During = LeftOfPrompts(); }, "Esc")
      .Then([&] { After = LeftOfPrompts(); }, "Esc");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_EQ(Text(55, 3, 1), "↑") << "the form is scrolled";
  EXPECT_THAT(During, HasSubstr("┌")) << "the editor's box reaches the left edge";
  EXPECT_EQ(After, Before);
}

// The string editor's box over the lower rows of a date whose prompt takes
// five: once the box closes, by Esc or by Enter and the form shown again as
// the browser does, those rows show the date alone, left of its prompt and
// in the option column too.
TEST_F(FormviewTest, AClosedPopUpLeavesNothingOnTheRowsOfADate) {
  for (const char *Close : {"Esc", "Enter"}) {
    ResetForm();
    FormDisplayStatement &Group = Add(Statement(EFI_IFR_SUBTITLE_OP, STR_BETA));
    ValueRecord Date{};
    Date.Type = EFI_IFR_TYPE_DATE;
    Date.Value.date = {2024, 3, 5};
    Add(Question(EFI_IFR_DATE_OP, STR_LONG_PROMPT, STR_HELP, 1, 0, {0}), Date, 0, &Group);
    Form.HighlightedStatement =
        &Add(Question(EFI_IFR_STRING_OP, STR_GAMMA, STR_HELP, 2, 0, {0, 200, 0}), StringValue(Bytes(400, 0)));
    Add(CheckBox());

    std::string During;
    formbrowser::User User;
    User.Types("Enter x").Then([&] { During = OptionRows(); }, std::string(Close) + " | Esc");
    UserInputRecord Input{};
    ASSERT_EQ(Show(User, &Input), EFI_SUCCESS) << Close;
    if (std::string(Close) == "Enter") {
      ASSERT_EQ(Input.ChosenStatement, Form.HighlightedStatement);
      ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
    }
    ASSERT_EQ(RowOf("form"), 9) << "the date's last row";

    std::string After = OptionRows();
    EXPECT_THAT(During, HasSubstr("┌")) << "the box stands over the date's rows";
    EXPECT_EQ(After, OptionRowsDrawnAfresh()) << Close;
  }
}

TEST_F(FrenchFormviewTest, ThePlatformLanguageChoosesTheEnginesTexts) {
  Add(Question(EFI_IFR_CHECKBOX_OP, STR_ALPHA, STR_HELP, 1, 0, {0}));
  Form.PendingStatus = BROWSER_STATUS_SUBMIT_FAIL;
  formbrowser::User User;
  bool Failed = false;
  User.Then([&] { Failed = RowOf("Échouer à économiser") >= 0; }, "d");
  ASSERT_EQ(Show(User), EFI_SUCCESS);
  EXPECT_TRUE(Failed);
  Form.PendingStatus = 0;
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  EXPECT_THAT(Row(22), HasSubstr("<Spacebar>Bascule la Case"));
  EXPECT_THAT(Row(22), HasSubstr("Esc=Sortir"));
  EXPECT_EQ(ColumnOf("Formulaire", 1), 34);
  formbrowser::User Asked;
  bool Question = false;
  Asked.Then([&] { Question = RowOf("Enregistrer les modifications et quitter?") >= 0; }, "y");
  EXPECT_EQ(mPrivateData.FormDisplay.ConfirmDataChange(), (UINTN)BrowserActionSubmit);
  EXPECT_TRUE(Question);
}

}  // namespace
}  // namespace fvtest
