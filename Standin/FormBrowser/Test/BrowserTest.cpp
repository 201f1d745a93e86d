// The form browser with the display engine and the sample form driver, all
// three as they run on a platform: a person types, the screen shows the
// forms, and the driver's configuration access gets what was saved.
#include <FormBrowser/FormBrowser.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/FormDisplay.h>

#include <gmock/gmock.h>

#include <cstring>
#include <optional>
#include <string>

#include "FormSample.h"
#include "FormSampleHii.h"

namespace {

using testing::HasSubstr;
using testing::Not;

EFI_GUID kSample = FORM_SAMPLE_GUID;
EFI_GUID kLinked = FORM_SAMPLE_LINKED_GUID;
EFI_GUID kGlobalVariable = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

std::string Utf8(const std::u16string &Text) { return hostfw::ToUtf8(Text); }

// The configuration a driver got, read without the routing protocol:
// "&OFFSET=o&WIDTH=w&VALUE=v" elements (v is the field as one number, its
// last byte first) into a block.
std::vector<uint8_t> Block(const std::u16string &Configuration, size_t Size) {
  // Bytes that no element covers stay zero, and so do those for which an element has too few
  // digits.
  std::vector<uint8_t> Out(Size, 0);
  std::string Text = Utf8(Configuration);
  for (size_t At = Text.find("&OFFSET="); At != std::string::npos; At = Text.find("&OFFSET=", At + 1)) {
    // The number starts after the 8 characters of "&OFFSET=", and stoul stops by itself at the
    // next '&'. WIDTH and VALUE are searched from At, so they belong to this element.
    unsigned long Offset = std::stoul(Text.substr(At + 8), nullptr, 16);
    size_t Width = Text.find("&WIDTH=", At), Value = Text.find("&VALUE=", At);
    unsigned long Bytes = std::stoul(Text.substr(Width + 7), nullptr, 16);
    size_t End = Text.find('&', Value + 1);
    std::string Digits = Text.substr(Value + 7, End == std::string::npos ? std::string::npos : End - Value - 7);
    // Digits are taken in pairs from the end, as the lowest byte is written last: for "13e8" at
    // offset 4, byte 4 gets e8 and byte 5 gets 13, which is 5096 in little-endian order. Bytes
    // past Size are dropped.
    for (unsigned long I = 0; I < Bytes && 2 * I < Digits.size() && Offset + I < Size; I++)
      Out[Offset + I] = (uint8_t)std::stoul(Digits.substr(Digits.size() - 2 * I - 2, 2), nullptr, 16);
  }
  return Out;
}

// The last configuration of a store the driver got, if any.
std::optional<std::u16string> LastRoute(const std::u16string &StoreName) {
  std::optional<std::u16string> Found;
  // A store's name travels as four lower-case hexadecimal digits per character, so "S" is 0053.
  // Closing the pattern with "&PATH=" keeps a name from matching a longer one that begins with it.
  std::u16string Name = u"&NAME=";
  for (char16_t C : StoreName) {
    char Hex[8];
    std::snprintf(Hex, sizeof Hex, "%04x", C);
    for (const char *P = Hex; *P; P++) Name += (char16_t)*P;
  }
  Name += u"&PATH=";
  // Later records overwrite earlier ones, so the newest wins. Calls that the driver answered with
  // an error don't count as saved.
  for (const auto &Record : formbrowser::RouteConfigCalls())
    if (Record.Configuration.find(Name) != std::u16string::npos && !EFI_ERROR(Record.Status)) Found = Record.Configuration;
  return Found;
}

// Without a successful save the structure is all zeros, so a test that must tell "nothing saved"
// from "zeros saved" asks LastRoute() instead.
SampleData SavedData() {
  auto Route = LastRoute(u"SampleData");
  SampleData Data{};
  if (Route) {
    auto Bytes = Block(*Route, sizeof Data);
    std::memcpy(&Data, Bytes.data(), sizeof Data);
  }
  return Data;
}

// Sets up the platform for each test: HII services and browser first, then the display engine and
// the sample driver as loaded images. Tests script a User, call SendFormSet, which returns when
// the display has ended, and then compare what the checks copied from the screen with the recorded
// callbacks and configurations.
class BrowserTest : public hostfw::FirmwareTest {
 public:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(formbrowser::Install(St()), EFI_SUCCESS);
    // The last moment to change the platform before the driver images start; FrenchBrowserTest
    // sets its language here.
    BeforeImages();
    for (const char *Path : {FORMVIEW_IMAGE_PATH, FORM_SAMPLE_IMAGE_PATH}) {
      EFI_HANDLE Image = nullptr;
      ASSERT_EQ(hostfw::LoadImageFile(Path, &Image), EFI_SUCCESS) << Path;
      ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Path;
      // Recorded only once the image has started, so TearDown unloads just the images that run.
      Images.push_back(Image);
    }
  }
  void TearDown() override {
    // Unloads in reverse order of starting, the sample driver before the display engine, while the
    // services installed in SetUp are still there.
    for (auto It = Images.rbegin(); It != Images.rend(); ++It) EXPECT_EQ(Bs()->UnloadImage(*It), EFI_SUCCESS);
    FirmwareTest::TearDown();
  }
  virtual void BeforeImages() {}

  static std::string Row(unsigned R) { return Utf8(hostfw::ScreenRow(R)); }
  // Gives the topmost matching row, or -1. Tests use it both to find a prompt and to ask whether a
  // message is on the screen.
  static int RowOf(const std::string &Needle) {
    auto Screen = hostfw::Screen();
    for (size_t R = 0; R < Screen.size(); R++)
      if (Utf8(Screen[R]).find(Needle) != std::string::npos) return (int)R;
    return -1;
  }
  // The option column's text on the row of a prompt.
  static std::string OptionOf(const std::string &Prompt) {
    // The three blanks before and the one after keep "Count" from matching inside a longer prompt
    // or a help text.
    int R = RowOf("   " + Prompt + " ");
    if (R < 0) return "<none>";
    std::u16string Line = hostfw::ScreenRow(R);
    // The option column starts at 30 and is 26 wide on the default screen. The cut is made on
    // UTF-16 text, where one unit is one column here, and only then converted. A blank column
    // gives an empty string, as npos + 1 wraps to 0.
    std::string Option = Utf8(Line.substr(30, 26));
    return Option.substr(0, Option.find_last_not_of(' ') + 1);
  }
  static unsigned AttributeOf(const std::string &Prompt) {
    int R = RowOf("   " + Prompt);
    // Column 3 is the prompt's first letter, after the three blanks. 0 means the prompt is not on
    // the screen.
    return R < 0 ? 0 : hostfw::ScreenAttribute(3, R);
  }
  // Looks through the recorded calls whatever their order or number; tests that care about order
  // read CallbackCalls() themselves.
  static bool Called(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question) {
    for (const auto &C : formbrowser::CallbackCalls())
      if (C.Action == Action && C.QuestionId == Question) return true;
    return false;
  }

  std::vector<EFI_HANDLE> Images;
};

// The cursor starts on the first question, Enable, so each leading Down moves on by one question
// and Enable keeps its value. All edits stay in the browser until the final F10 y, and Esc then
// leaves without a question because nothing is unsaved.
TEST_F(BrowserTest, EveryQuestionKindIsEditedAndSavedAndTheDriverGetsItsValues) {
  formbrowser::User User;
  std::string Shown;
  User.Types("Down Enter 4 2 Enter")                       // Count
      .Types("Down Enter a b Enter")                       // Mask, hexadecimal
      .Types("Down Enter - 5 0 Enter")                     // Offset, signed
      .Types("Down Enter Down Enter")                      // Mode: Safe
      .Types("Down Enter Down Down + Enter")               // Order: Shell before Network
      .Types("Down Enter 7 Enter")                         // Level
      .Types("Down Enter Backspace Backspace Backspace Backspace \"Abc\" Enter")  // Name
      .Types("Down +")                                     // Size, one step
      .Types("Down Space")                                 // Hidden switch
      .Types("Down Space")                                 // Fast boot, in the EFI variable
      .Types("Down Enter 1 2 Enter")                       // Timeout, a name/value pair
      .Then([&] { Shown = OptionOf("Order") + "|" + OptionOf("Name") + "|" + OptionOf("Offset"); }, "F10 y Esc");
  // 99 is no action request, so the check for NONE below also proves that the browser wrote an
  // answer.
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(formbrowser::SendFormSet(kSample, 0, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  // Read before F10, so this is what the browser shows for edited but unsaved values. Order shows
  // its first entry, Disk, which the move of the third entry left in place.
  EXPECT_EQ(Shown, "<Disk>|Abc|[-50]");

  SampleData Data = SavedData();
  EXPECT_EQ(Data.Enable, 1);
  EXPECT_EQ(Data.Count, 42);
  EXPECT_EQ(Data.Mask, 0xAB);
  // The cast brings back the sign: the field holds 0xFFCE, which is -50 as a 16-bit number.
  EXPECT_EQ((INT16)Data.Offset, -50);
  EXPECT_EQ(Data.Mode, 1);
  // Two Downs reach the third entry of 1, 2, 3, 4 and + moves it up by one, giving 1, 3, 2, 4.
  EXPECT_EQ(std::vector<uint8_t>(Data.Order, Data.Order + 4), (std::vector<uint8_t>{1, 3, 2, 4}));
  EXPECT_EQ(Data.Level, 7);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Data.Name)), u"Abc");
  EXPECT_EQ(Data.Size, 5096u);
  EXPECT_EQ(Data.Hidden, 1);
  // The name/value store went as a pair; the EFI variable store was written.
  bool Timeout = false;
  // The typed 12 travels as the hexadecimal value 000c, in a pair that carries the question's name
  // instead of an offset.
  for (const auto &R : formbrowser::RouteConfigCalls()) Timeout = Timeout || R.Configuration.find(u"&Timeout=000c") != std::u16string::npos;
  EXPECT_TRUE(Timeout);
  UINT8 FastBoot = 0;
  UINTN Size = sizeof FastBoot;
  // Reads the variable itself, since this question's store is an EFI variable and not the driver's
  // configuration.
  ASSERT_EQ(Rt()->GetVariable(const_cast<CHAR16 *>(u"SampleVar"), &kSample, nullptr, &Size, &FastBoot), EFI_SUCCESS);
  EXPECT_EQ(FastBoot, 1);
}

TEST_F(BrowserTest, GrayedAndSuppressedQuestionsFollowTheirConditions) {
  formbrowser::User User;
  unsigned LevelBefore = 0, LevelAfter = 0;
  // Both start with the opposite of the expected result, so the test fails if the steps never run.
  bool HiddenBefore = false, HiddenAfter = true;
  std::string LevelRaised;
  // Each check sees the screen before its own keys. The first looks while Enable is on and then
  // switches it off, the second sees the effect, and the last looks after Enable is on again. "Esc
  // | n" leaves and answers the question about unsaved changes with no.
  User.Then([&] { LevelBefore = AttributeOf("Level"); HiddenBefore = RowOf("Hidden switch") >= 0; }, "Space")
      .Then([&] { LevelAfter = AttributeOf("Level"); HiddenAfter = RowOf("Hidden switch") >= 0; }, "Down Down Down Down Down Down Enter")
      .Then([] {}, "Esc Up Up Up Up Up Up Space")
      .Then([&] { LevelRaised = OptionOf("Level"); }, "Esc | n");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  // Black on light gray; the 0x78 expected after the switch is dark gray on the same background.
  EXPECT_EQ(LevelBefore, 0x70u);
  EXPECT_TRUE(HiddenBefore);
  EXPECT_EQ(LevelAfter, 0x78u) << "grayed out once the extras are off";
  EXPECT_FALSE(HiddenAfter) << "suppressed once the extras are off";
  // Enabling again: the driver raised the level through the browser's data.
  EXPECT_EQ(LevelRaised, "[5]");
  EXPECT_TRUE(Called(EFI_BROWSER_ACTION_CHANGING, QID_ENABLE));
  EXPECT_TRUE(Called(EFI_BROWSER_ACTION_CHANGED, QID_ENABLE));
  EXPECT_FALSE(LastRoute(u"SampleData")) << "discarded on leaving";
}

TEST_F(BrowserTest, DefaultsComeFromTheHotKeyAndTheResetButton) {
  formbrowser::User User;
  // Timeout is not on the same page as Count and Mode, so Manufacturing is built in two checks:
  // first Timeout alone, then, after paging up, Count and Mode are put in front of it.
  std::string Standard, Manufacturing;
  // Count and Mode are changed first, so that F9 has something to bring back and the standard
  // values can't pass for untouched ones.
  User.Types("Down Enter 5 5 Enter Down Down Down Enter Down Down Enter")  // Count 55, Mode Off
      .Then([] {}, "F9 y")
      .Then([&] { Standard = OptionOf("Count") + OptionOf("Mode"); },
            "PageDown PageDown Up Up Up Enter")  // Load manufacturing defaults
      .Then([&] { Manufacturing = OptionOf("Timeout"); }, "PageUp PageUp")
      .Then([&] { Manufacturing = OptionOf("Count") + OptionOf("Mode") + Manufacturing; }, "Esc | n");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  EXPECT_EQ(Standard, "[10]<Fast>");
  EXPECT_EQ(Manufacturing, "[20]<Safe>[5]");
  EXPECT_TRUE(Called(EFI_BROWSER_ACTION_DEFAULT_STANDARD, QID_ENABLE));
  EXPECT_TRUE(Called(EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING, QID_ENABLE));
}

// Covers three kinds of check. 13 is refused when entered, 99 is accepted in the editor but
// refused at F10, and 900000 only raises a warning. The first Enter after each message closes it.
TEST_F(BrowserTest, ChecksRefuseWarnAndStopASave) {
  formbrowser::User User;
  bool Inconsistent = false, NoSubmit = false, Warning = false;
  std::string CountAfter;
  User.Types("Down Enter 1 3 Enter")
      .Then([&] { Inconsistent = RowOf("Thirteen is not allowed.") >= 0; }, "Enter")
      .Then([&] { CountAfter = OptionOf("Count"); }, "Enter 9 9 Enter F10 y")
      .Then([&] { NoSubmit = RowOf("A count of 99 cannot be saved.") >= 0; }, "Enter Enter 8 Enter Down Down Down Down Down Down Down Enter 9 0 0 0 0 0 Enter")
      .Then([&] { Warning = RowOf("Sizes above 500000 are slow.") >= 0; }, "Enter F10 y Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  EXPECT_TRUE(Inconsistent);
  // Read after the message is closed, so the question itself shows its old value again.
  EXPECT_EQ(CountAfter, "[10]") << "the refused value is not kept";
  EXPECT_TRUE(NoSubmit);
  EXPECT_TRUE(Warning);
  SampleData Data = SavedData();
  EXPECT_EQ(Data.Count, 8);
  EXPECT_EQ(Data.Size, 900000u) << "a warning keeps the value";
  size_t Saves = 0;
  // Matches on the name's first letter, 0053 for S, and counts records whatever their status, so
  // even a save that the driver had rejected would show up here.
  for (const auto &R : formbrowser::RouteConfigCalls()) Saves += R.Configuration.find(u"&NAME=0053") != std::u16string::npos;
  EXPECT_EQ(Saves, 1u) << "the refused save sent nothing";
}

TEST_F(BrowserTest, LeavingWithChangesAsksAndActsOnTheAnswer) {
  struct Case {
    const char *Answer;
    bool Saved;
    // The platform is not reset between cases, and the second one really saves its 4. Typing a
    // value that the driver already holds would leave nothing changed, and no question would come
    // up.
    uint8_t Count;  // differs from what the driver holds
  } Cases[] = {{"n", false, 3}, {"y", true, 4}, {"Esc Esc | n", false, 5}};
  for (const Case &C : Cases) {
    // Drops the records of the case before, or its save would be found by LastRoute() in this one.
    // In the third case the first Esc only closes the question, the second asks it again, and n
    // answers it.
    formbrowser::ClearRecords();
    formbrowser::User User;
    bool Asked = false;
    User.Types("Down Enter " + std::to_string(C.Count) + " Enter Esc")
        .Then([&] { Asked = RowOf("Changes have not saved") >= 0; }, C.Answer);
    ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS) << C.Answer;
    EXPECT_TRUE(Asked) << C.Answer;
    EXPECT_EQ(LastRoute(u"SampleData").has_value(), C.Saved) << C.Answer;
    if (C.Saved) EXPECT_EQ(SavedData().Count, C.Count);
  }
}

TEST_F(BrowserTest, TheDriverSeesEveryCallbackKindAndItsRequestsAreCarriedOut) {
  formbrowser::User User;
  bool Inserted = false;
  // Enter on Apply now makes the driver answer with a FORM_APPLY request. Since that saves the
  // count, the Esc that follows leaves without a question.
  User.Types("Down Enter 4 Enter PageDown PageDown")
      .Then([&] { Inserted = RowOf("Inserted at run time") >= 0; }, "Up Up Up Up Enter")  // Apply now: FORM_APPLY saves
      .Types("Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  EXPECT_TRUE(Inserted) << "the driver's form update at FORM_OPEN";
  EXPECT_EQ(SavedData().Count, 4) << "the driver's FORM_APPLY request saved";
  // One question, Apply now, gets all six kinds: four around the form's life and its save, and the
  // two for pressing it.
  for (EFI_BROWSER_ACTION Action : {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE, EFI_BROWSER_ACTION_CHANGING,
                                    EFI_BROWSER_ACTION_CHANGED, EFI_BROWSER_ACTION_SUBMITTED,
                                    EFI_BROWSER_ACTION_FORM_CLOSE})
    EXPECT_TRUE(Called(Action, QID_APPLY)) << "action " << Action;
  auto Calls = formbrowser::CallbackCalls();
  // Order matters only at the ends: nothing may reach the driver before FORM_OPEN or after
  // FORM_CLOSE.
  EXPECT_EQ(Calls.front().Action, (EFI_BROWSER_ACTION)EFI_BROWSER_ACTION_FORM_OPEN);
  EXPECT_EQ(Calls.back().Action, (EFI_BROWSER_ACTION)EFI_BROWSER_ACTION_FORM_CLOSE);
}

TEST_F(BrowserTest, TheDriversActionRequestsAreCarriedOut) {
  // On the second form: choose a request, then have the driver return it.
  struct Case {
    EFI_BROWSER_ACTION_REQUEST Request;
    // The number of Escs tells where the request leaves the person: two from the second form, one
    // from the first, and none when the display has already ended.
    const char *After;  // keys once the request is carried out
    bool Saved;
    EFI_BROWSER_ACTION_REQUEST Answer;  // of SendForm
    bool LeftTheFormSet;
  } Cases[] = {
      {EFI_BROWSER_ACTION_REQUEST_RESET, "", false, EFI_BROWSER_ACTION_REQUEST_RESET, true},
      {EFI_BROWSER_ACTION_REQUEST_SUBMIT, "Esc Esc", true, EFI_BROWSER_ACTION_REQUEST_NONE, false},
      {EFI_BROWSER_ACTION_REQUEST_EXIT, "", false, EFI_BROWSER_ACTION_REQUEST_NONE, true},
      {EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, "Esc", true, EFI_BROWSER_ACTION_REQUEST_NONE, false},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, "Esc", false, EFI_BROWSER_ACTION_REQUEST_NONE, false},
      {EFI_BROWSER_ACTION_REQUEST_FORM_APPLY, "Esc Esc", true, EFI_BROWSER_ACTION_REQUEST_NONE, false},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD, "Esc Esc", false, EFI_BROWSER_ACTION_REQUEST_NONE, false},
      {EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY, "Esc Esc", true, EFI_BROWSER_ACTION_REQUEST_NONE, false},
  };
  for (const Case &C : Cases) {
    // Cases share one platform, so old records must go before each, or a save in one would count
    // for the next.
    formbrowser::ClearRecords();
    formbrowser::User User;
    std::string Form;
    // A change to save first (the driver keeps what earlier cases saved, so
    // each one types a count of its own), then the second form's controls.
    std::string Keys = "Down Enter 3 " + std::to_string(C.Request) + " Enter PageDown PageDown Up Up Enter Down Enter " +
                       std::to_string(C.Request) + " Enter Down Enter";
    User.Types(Keys).Then([&] { Form = Row(1); }, C.After);
    // Set to a value that is no request, so that NONE has to be written by the browser.
    EFI_BROWSER_ACTION_REQUEST Answer = 99;
    ASSERT_EQ(formbrowser::SendFormSet(kSample, 0, &Answer), EFI_SUCCESS) << C.Request;
    EXPECT_EQ(LastRoute(u"SampleData").has_value(), C.Saved) << "request " << C.Request;
    EXPECT_EQ(Answer, C.Answer) << "request " << C.Request;
    // Form holds the title row seen at the first wait after the request. It is not checked when
    // the form set was left, as that step need not have run. The two form exits return to the
    // first form; the others stay on the second.
    if (!C.LeftTheFormSet) EXPECT_THAT(Form, HasSubstr(C.Request == EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT ||
                                                               C.Request == EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT
                                                           ? "Formview Sample"
                                                           : "More options"))
        << "request " << C.Request;
  }
}

TEST_F(BrowserTest, APasswordIsSetThroughTheDriversCallback) {
  formbrowser::User User;
  // Twelve Downs reach the password. The first step sets it, typed twice; the second enters a
  // wrong one; the third closes the message with Enter and leaves.
  User.Types("Down Down Down Down Down Down Down Down Down Down Down Down Enter s e c r e t Enter s e c r e t Enter")
      .Types("Enter w r o n g Enter")
      .Then([] {}, "Enter Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  // Collects the text of each CHANGING call for the password in order. Buffer holds bytes, so its
  // size is halved to get characters.
  std::vector<std::u16string> Typed;
  for (const auto &C : formbrowser::CallbackCalls())
    if (C.QuestionId == QID_PASSWORD && C.Action == EFI_BROWSER_ACTION_CHANGING)
      Typed.push_back(std::u16string(reinterpret_cast<const char16_t *>(C.Buffer.data()), C.Buffer.size() / 2));
  // Is one set (no), the new one, is one set (yes), the old one (wrong).
  EXPECT_EQ(Typed, (std::vector<std::u16string>{u"", u"secret", u"", u"wrong"}));
  EXPECT_THAT(hostfw::ToUtf8(hostfw::ScreenRow(0)), Not(HasSubstr("secret")));
}

TEST_F(BrowserTest, ARefreshingQuestionShowsFreshValuesAsTimePasses) {
  formbrowser::User User;
  std::vector<std::string> Ticks;
  User.Types("PageDown PageDown Up Up Enter");
  // Looks steps type nothing, so each of the six waits can end only by time passing in the
  // display. A value is stored only when it differs from the last one.
  for (int I = 0; I < 6; I++) User.Looks([&] {
    std::string Now = OptionOf("Ticks");
    if (Ticks.empty() || Ticks.back() != Now) Ticks.push_back(Now);
  });
  User.Types("Esc Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  // Three entries mean the first value and at least two changes while no key was pressed.
  EXPECT_GE(Ticks.size(), 3u);
  EXPECT_TRUE(Called(EFI_BROWSER_ACTION_RETRIEVE, QID_TICKS));
}

TEST_F(BrowserTest, FormSetLinksAndNestedSendFormOpenTheLinkedFormSet) {
  formbrowser::User User;
  std::string Linked, Nested, Back;
  // Reaches the linked form set twice: by the link on the first form, then from the second form,
  // where the driver opens it in a nested display. Each time Space toggles its switch and "Esc |
  // y" saves on leaving. The last two Escs leave the second form and then the first.
  User.Then([] {}, "PageDown PageDown Up Enter")
      .Then([&] { Linked = Row(1); }, "Space Esc | y")
      .Then([&] { Back = Row(1); }, "Up Enter Enter")  // More options, Open the linked form set
      .Then([&] { Nested = Row(1); }, "Space Esc | y Esc Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  EXPECT_THAT(Linked, HasSubstr("Linked Sample"));
  EXPECT_THAT(Back, HasSubstr("Formview Sample"));
  EXPECT_THAT(Nested, HasSubstr("Linked Sample"));
  auto Route = LastRoute(u"LinkedData");
  ASSERT_TRUE(Route);
  EXPECT_EQ(Block(*Route, 1)[0], 0) << "toggled on in the link, off again in the nested display";
  size_t LinkedSaves = 0;
  // 004c is L, the first letter of LinkedData, so this counts the saves of the linked form set:
  // one per visit.
  for (const auto &R : formbrowser::RouteConfigCalls()) LinkedSaves += R.Configuration.find(u"&NAME=004c") != std::u16string::npos;
  EXPECT_EQ(LinkedSaves, 2u);
}

// No User is made here: the calls are expected to be refused before a form is shown and keys are
// needed.
TEST_F(BrowserTest, SendFormRefusesWhatItCannotShow) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser), EFI_SUCCESS);
  EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(formbrowser::SendFormSet(Unknown), EFI_NOT_FOUND);
  // A count of one handle with a null array is a bad argument, not a form set that can't be found.
  EXPECT_EQ(Browser->SendForm(Browser, nullptr, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(formbrowser::SendFormSet(kSample, 0x77), EFI_NOT_FOUND) << "no such form";
  UINTN Size = 0;
  EXPECT_EQ(Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, &kSample, u"SampleData"), EFI_NOT_FOUND)
      << "no form set is open";
  auto Sets = formbrowser::FormSets();
  EXPECT_EQ(Sets.size(), 2u);
}

TEST_F(BrowserTest, TheExtensionsHotKeysAreOnEveryForm) {
  FormBrowserExtensionProtocol *Extension = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&FormBrowserExtensionProtocolGuid, nullptr, (VOID **)&Extension), EFI_SUCCESS);
  // Scan code F2 with character 0 is exactly what ParseKeys() makes of "F2", so the scripted key
  // matches the registered one.
  EFI_INPUT_KEY F2 = {SCAN_F2, 0};
  ASSERT_EQ(Extension->RegisterHotKey(&F2, BrowserActionExit, 0, (EFI_STRING)u"F2=Leave"), EFI_SUCCESS);
  formbrowser::User User;
  std::string Footer;
  // Rows 20 and 21 are joined, as the help texts may stand on either of them. The two answers are
  // separate steps, so each y is typed only when the display waits again.
  User.Then([&] { Footer = Row(21) + Row(20); }, "Down Enter 2 Enter F2")
      .Then([] {}, "y")
      .Then([] {}, "y");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  EXPECT_THAT(Footer, HasSubstr("F10=Save"));
  EXPECT_THAT(Footer, HasSubstr("F9=Reset to Defaults"));
  EXPECT_THAT(Footer, HasSubstr("F2=Leave"));
  EXPECT_EQ(SavedData().Count, 2) << "F2 asked to exit; the change was saved on the way out";
  // A null help text removes the hot key. The second try finds nothing to remove, which proves
  // that the first one worked.
  EXPECT_EQ(Extension->RegisterHotKey(&F2, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Extension->RegisterHotKey(&F2, 0, 0, nullptr), EFI_NOT_FOUND);
}

// The same fixture on a screen of 100 columns and 31 rows with French as the platform language.
class FrenchBrowserTest : public BrowserTest {
 public:
  hostfw::Config Settings() override {
    hostfw::Config C;
    C.TextModes = {{100, 31}};
    return C;
  }
  // The size includes the terminating zero, which PlatformLanguage() strips again when GetString()
  // looks for the language.
  void BeforeImages() override {
    static const char Language[] = "fr-FR";
    ASSERT_EQ(Rt()->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &kGlobalVariable,
                                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                sizeof Language, const_cast<char *>(Language)),
              EFI_SUCCESS);
  }
};

TEST_F(FrenchBrowserTest, TheSameFormShowsInFrenchOnAHundredByThirtyOneScreen) {
  formbrowser::User User;
  std::vector<std::string> Screen;
  // Copies the whole screen at the first wait, before Esc ends the display.
  User.Then([&] { for (const auto &R : hostfw::Screen()) Screen.push_back(Utf8(R)); }, "Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
  // Must stop the test on failure, since the rows below are read by index and Screen is empty if
  // the step never ran.
  ASSERT_EQ(Screen.size(), 31u);
  EXPECT_THAT(Screen[1], HasSubstr("Exemple Formview"));
  // Width and columns are counted in UTF-16 units, as a character outside ASCII takes several
  // bytes in UTF-8 and would shift the positions.
  EXPECT_EQ(hostfw::FromUtf8(Screen[0]).size(), 100u);
  EXPECT_THAT(Screen[5], HasSubstr("Activer les extras"));
  EXPECT_THAT(Screen[9], HasSubstr("<Rapide>"));
  // 100 columns: option at 3 + 99 - 2 * 33 = 36, help at 100 - 30 = 70.
  EXPECT_EQ(hostfw::FromUtf8(Screen[5]).find(u"[X]"), 36u);
  EXPECT_EQ(hostfw::FromUtf8(Screen[4]).find(u"Montre"), 70u);
  // The two footer rows are joined so that the check does not depend on which one holds the F10
  // text.
  EXPECT_THAT(Screen[27] + Screen[26], HasSubstr("F10=Économiser"));
  EXPECT_THAT(Screen[28], HasSubstr("Esc=Sortir"));
}

}  // namespace
