// The front page as the browser gets it: its menu (languages, links to the
// form sets of the front-page class, Continue, Reset), its answers to the
// browser's callbacks, the language written to PlatformLang, the reset at
// once and the reset reminder, and a page that leaves nothing behind.
#include <Library/BootManagerUiLib.h>
#include <Library/DeviceManagerUiLib.h>

#include "../Frontdesk.h"
#include "SetupPageTest.h"

extern "C" EFI_GUID gEfiCallerIdGuid;
EFI_GUID gEfiCallerIdGuid = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

namespace {

using setuptest::FormStatements;
using setuptest::Statement;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const EFI_GUID kFrontPageFormSet = FRONT_PAGE_FORM_SET_GUID;
const EFI_GUID kDeviceManagerFormSet = {0x3EBFA8E6, 0x511D, 0x4B5B, {0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27}};
const EFI_GUID kBootManagerFormSet = {0x847BC3FE, 0xB974, 0x446D, {0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B}};

// Each test drives a whole session through RunFrontPageSession: the scripted browser calls
// WhileShown at the moment the page is on show, and its result goes back as the browser's action
// request. gFrontPagePrivate is the application's own global, shared by the session and the
// helpers below.
class FrontPageTest : public setuptest::SetupPageTest {
 protected:
  void SetUp() override {
    SetupPageTest::SetUp();
    ASSERT_EQ(RegisterAppStrings(hostfw::FirmwareImageHandle()), EFI_SUCCESS);
    InstallBrowser();
  }
  void TearDown() override {
    // A reset leaves the page published; its buffers belong to this firmware.
    WithdrawFrontPage();
    UnregisterAppStrings();
    SetupPageTest::TearDown();
  }

  // What the browser does while it shows the page; it answers with the
  // action request it returns.
  std::function<EFI_BROWSER_ACTION_REQUEST()> WhileShown = [] { return EFI_BROWSER_ACTION_REQUEST_NONE; };

  void InstallBrowser() {
    hiisvc::BrowserScript Script;
    // The lambda looks WhileShown up through this on each call, so a test can replace it after
    // SetUp without installing the browser again.
    Script.SendForm = [this](EFI_HII_HANDLE *Handles, UINTN Count, EFI_GUID *FormSet, EFI_FORM_ID Form,
                             EFI_BROWSER_ACTION_REQUEST *Request) {
      EXPECT_EQ(Count, 1u);
      EXPECT_TRUE(CompareGuid(FormSet, &kFrontPageFormSet));
      EXPECT_EQ(Form, 0);
      EXPECT_EQ(Handles[0], gFrontPagePrivate.HiiHandle);
      EFI_BROWSER_ACTION_REQUEST Asked = WhileShown();
      if (Request != nullptr) *Request = Asked;
      return EFI_SUCCESS;
    };
    ASSERT_EQ(hiisvc::InstallScriptedBrowser(St(), Script), EFI_SUCCESS);
  }

  // One visit of the front page. (A reset jumps out of the visit: the
  // tests that reset set WhileShown themselves, so that nothing of theirs
  // is left half made on the way.)
  EFI_STATUS Visit(std::function<EFI_BROWSER_ACTION_REQUEST()> While) {
    // The function stays in WhileShown after the visit, with its references to the test's locals,
    // so no session may run once those are gone.
    WhileShown = std::move(While);
    return RunFrontPageSession(TRUE);
  }

  // Works while the page is shown: afterwards HiiHandle is null again, so tests copy the result
  // out from inside WhileShown.
  std::vector<Statement> Menu() {
    return setuptest::Between(FormStatements(gFrontPagePrivate.HiiHandle, FRONT_PAGE_FORM_ID), LABEL_FRONT_PAGE_MENU);
  }

  // Goes through the published protocol as a browser does. The type is fixed to an 8-bit number,
  // so callers pass and read the value in u8.
  EFI_STATUS Callback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE *Value,
                      EFI_BROWSER_ACTION_REQUEST *Request) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = &gFrontPagePrivate.ConfigAccess;
    return Access->Callback(Access, Action, Question, EFI_IFR_TYPE_NUM_SIZE_8, Value, Request);
  }

  // The text keeps the variable's terminating null, which is why the tests compare with
  // std::string("en-US", 6), five characters and the null.
  std::string PlatformLang() {
    setuptest::Bytes Value;
    return GetGlobal(u"PlatformLang", &Value) ? std::string(Value.begin(), Value.end()) : "<absent>";
  }
};

TEST_F(FrontPageTest, TheMenuOffersTheLanguagesTheLinkedPagesContinueAndResetInThatOrder) {
  SetGlobalText(u"PlatformLangCodes", "en-US;fr-FR");
  SetGlobalText(u"PlatformLang", "fr-FR");
  // The two constructors register the form sets that the page links to, so they run before the
  // visit, and their order decides which link gets 0x2000.
  ASSERT_EQ(DeviceManagerUiLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
  ASSERT_EQ(BootManagerUiLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);

  std::vector<Statement> Shown;
  ASSERT_EQ(Visit([&] {
              Shown = Menu();
              return EFI_BROWSER_ACTION_REQUEST_NONE;
            }),
            EFI_SUCCESS);
  // Ten in all: the question, two options and the END that closes its scope (4), a subtitle (5),
  // two links (7), a subtitle (8), Continue and Reset (10). Between leaves the labels out.
  ASSERT_EQ(Shown.size(), 10u);
  // The question, its options in the platform's order, the current one the default.
  EXPECT_EQ(Shown[0].OpCode, EFI_IFR_ONE_OF_OP);
  EXPECT_EQ(Shown[0].QuestionId, 0x1002);
  EXPECT_EQ(Shown[0].Prompt, u"Choisir la Langue");
  EXPECT_EQ(Shown[0].Flags, EFI_IFR_FLAG_CALLBACK);
  EXPECT_EQ(Shown[1].Prompt, u"English");
  EXPECT_EQ(Shown[1].Flags & EFI_IFR_OPTION_DEFAULT, 0);
  EXPECT_EQ(Shown[2].Prompt, u"Français");
  EXPECT_EQ(Shown[2].Flags & EFI_IFR_OPTION_DEFAULT, EFI_IFR_OPTION_DEFAULT);
  // An option's value is its position in PlatformLangCodes: en-US is 0 and fr-FR is 1, the same
  // number that lands in CurrentLanguageIndex.
  EXPECT_EQ(Shown[2].OptionValue, 1u);
  EXPECT_EQ(CurrentLanguageIndex, 1);
  EXPECT_EQ(Shown[3].OpCode, EFI_IFR_END_OP);
  EXPECT_EQ(Shown[4].OpCode, EFI_IFR_SUBTITLE_OP);
  EXPECT_EQ(Shown[4].Prompt, u" ");
  // A goto into each form set of the class, in the order they were registered.
  EXPECT_EQ(Shown[5].OpCode, EFI_IFR_REF_OP);
  EXPECT_EQ(Shown[5].QuestionId, 0x2000);
  EXPECT_EQ(Shown[5].Prompt, u"Device Manager");
  EXPECT_EQ(Shown[5].Help, u"This selection will take you to the Device Manager");
  EXPECT_TRUE(CompareGuid(&Shown[5].RefFormSet, &kDeviceManagerFormSet));
  EXPECT_EQ(Shown[5].RefDevicePath, u"VenHw(102579A0-3686-466E-ACD8-80C087044F4A)");
  EXPECT_EQ(Shown[6].QuestionId, 0x2001);
  EXPECT_EQ(Shown[6].Prompt, u"Boot Manager");
  EXPECT_TRUE(CompareGuid(&Shown[6].RefFormSet, &kBootManagerFormSet));
  EXPECT_EQ(Shown[7].OpCode, EFI_IFR_SUBTITLE_OP);
  EXPECT_EQ(Shown[8].OpCode, EFI_IFR_ACTION_OP);
  EXPECT_EQ(Shown[8].QuestionId, 0x1000);
  EXPECT_EQ(Shown[8].Prompt, u"Continuer");
  EXPECT_EQ(Shown[8].Help, u"Continuer");
  EXPECT_EQ(Shown[9].QuestionId, 0x1001);
  EXPECT_EQ(Shown[9].Prompt, u"Reset");
  EXPECT_EQ(Shown[9].Flags, EFI_IFR_FLAG_CALLBACK);

  BootManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
  DeviceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
}

TEST_F(FrontPageTest, LanguagesAreNamedInTheirOwnLanguageOrByTheirCode) {
  // In the first case the list comes from the platform's default, and en-US is matched to the
  // third option, index 2, although index 0 reads English as well. In the second, de-DE has no
  // name in the application's strings, so the code itself is the text.
  struct Case {
    const char *What;
    const char *Codes;     // nullptr: no PlatformLangCodes
    const char *Current;   // nullptr: no PlatformLang
    std::vector<std::u16string> Names;
    int Default;           // -1: no option is the default
  } Cases[] = {
      {"the platform's default list", nullptr, "en-US", {u"English", u"Français", u"English", u"Français"}, 2},
      {"a language the application has no strings in", "en-US;de-DE", "de-DE", {u"English", u"de-DE"}, 1},
      {"a current language the platform does not offer", "en-US;fr-FR", "es-ES", {u"English", u"Français"}, -1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Zero attributes and zero size delete the variable, so a case without codes does not inherit
    // those of an earlier one. PlatformLang needs no such step, since each case sets it.
    Rt()->SetVariable(const_cast<CHAR16 *>(u"PlatformLangCodes"), &gEfiGlobalVariableGuid, 0, 0, nullptr);
    if (C.Codes != nullptr) SetGlobalText(u"PlatformLangCodes", C.Codes);
    if (C.Current != nullptr) SetGlobalText(u"PlatformLang", C.Current);
    // 7 lies past the longest list here, whose last index is 3, so finding it afterwards shows
    // that the session left the index alone.
    CurrentLanguageIndex = 7;
    std::vector<Statement> Shown;
    ASSERT_EQ(Visit([&] {
                Shown = Menu();
                return EFI_BROWSER_ACTION_REQUEST_NONE;
              }),
              EFI_SUCCESS);
    std::vector<std::u16string> Names;
    int Default = -1;
    for (const Statement &S : Shown) {
      if (S.OpCode != EFI_IFR_ONE_OF_OPTION_OP) continue;
      if (S.Flags & EFI_IFR_OPTION_DEFAULT) Default = (int)Names.size();
      Names.push_back(S.Prompt);
    }
    EXPECT_EQ(Names, C.Names);
    EXPECT_EQ(Default, C.Default);
    // The index follows the default; without one it keeps what it was.
    EXPECT_EQ(CurrentLanguageIndex, C.Default < 0 ? 7 : C.Default);
  }
}

TEST_F(FrontPageTest, CodesWithoutTheirTerminatorAreReadWhole) {
  // Both values end in the last letter of fr-FR, 11 and 5 bytes long, so a reader that took the
  // final byte for a null would see fr-F.
  SetGlobal(u"PlatformLangCodes", setuptest::Bytes{'e', 'n', '-', 'U', 'S', ';', 'f', 'r', '-', 'F', 'R'});
  SetGlobal(u"PlatformLang", setuptest::Bytes{'f', 'r', '-', 'F', 'R'});
  std::vector<Statement> Shown;
  ASSERT_EQ(Visit([&] {
              Shown = Menu();
              return EFI_BROWSER_ACTION_REQUEST_NONE;
            }),
            EFI_SUCCESS);
  ASSERT_GE(Shown.size(), 3u);
  EXPECT_EQ(Shown[2].Prompt, u"Français");
  EXPECT_EQ(Shown[2].Flags & EFI_IFR_OPTION_DEFAULT, EFI_IFR_OPTION_DEFAULT);
}

// The cases run in order within one visit and share its state. French comes last because it
// changes PlatformLang for good, and the cases before it expect en-US.
TEST_F(FrontPageTest, TheBrowserCallbacksAreAnsweredAsThePageDefinesThem) {
  SetGlobalText(u"PlatformLangCodes", "en-US;fr-FR");
  SetGlobalText(u"PlatformLang", "en-US");
  ASSERT_EQ(Visit([&] {
              // Two languages make 0 and 1 the valid values, so 2 is past the last: it is answered
              // with success but writes nothing. Continue asks the browser to exit, and 0x2000 is
              // a link, whose id the page does not handle.
              struct Case {
                const char *What;
                EFI_BROWSER_ACTION Action;
                EFI_QUESTION_ID Question;
                bool WithValue;
                uint8_t Value;
                EFI_STATUS Status;
                EFI_BROWSER_ACTION_REQUEST Request;
                std::string PlatformLangAfter;
              } Cases[] = {
                  {"retrieve the language", EFI_BROWSER_ACTION_RETRIEVE, 0x1002, true, 9, EFI_SUCCESS,
                   EFI_BROWSER_ACTION_REQUEST_NONE, std::string("en-US", 6)},
                  {"retrieve Continue", EFI_BROWSER_ACTION_RETRIEVE, 0x1000, true, 0, EFI_UNSUPPORTED,
                   EFI_BROWSER_ACTION_REQUEST_NONE, std::string("en-US", 6)},
                  {"changing", EFI_BROWSER_ACTION_CHANGING, 0x1002, true, 1, EFI_UNSUPPORTED,
                   EFI_BROWSER_ACTION_REQUEST_NONE, std::string("en-US", 6)},
                  {"changed without a value", EFI_BROWSER_ACTION_CHANGED, 0x1000, false, 0, EFI_INVALID_PARAMETER,
                   EFI_BROWSER_ACTION_REQUEST_NONE, std::string("en-US", 6)},
                  {"a link is not the page's to answer", EFI_BROWSER_ACTION_CHANGED, 0x2000, true, 0, EFI_UNSUPPORTED,
                   EFI_BROWSER_ACTION_REQUEST_NONE, std::string("en-US", 6)},
                  {"Continue", EFI_BROWSER_ACTION_CHANGED, 0x1000, true, 0, EFI_SUCCESS,
                   EFI_BROWSER_ACTION_REQUEST_EXIT, std::string("en-US", 6)},
                  {"a language past the last", EFI_BROWSER_ACTION_CHANGED, 0x1002, true, 2, EFI_SUCCESS,
                   EFI_BROWSER_ACTION_REQUEST_NONE, std::string("en-US", 6)},
                  {"French", EFI_BROWSER_ACTION_CHANGED, 0x1002, true, 1, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_NONE,
                   std::string("fr-FR", 6)},
              };
              for (const Case &C : Cases) {
                SCOPED_TRACE(C.What);
                EFI_IFR_TYPE_VALUE Value{};
                // The successful retrieve starts with 9, which is no language index, so the 0
                // found afterwards must have been written by the callback: en-US is the current
                // choice, at index 0.
                Value.u8 = C.Value;
                EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
                EXPECT_EQ(Callback(C.Action, C.Question, C.WithValue ? &Value : nullptr, &Request), C.Status);
                EXPECT_EQ(Request, C.Request);
                EXPECT_EQ(PlatformLang(), C.PlatformLangAfter);
                if (C.Action == EFI_BROWSER_ACTION_RETRIEVE && C.Status == EFI_SUCCESS) {
                  EXPECT_EQ(Value.u8, 0);
                }
              }
              EXPECT_EQ(CurrentLanguageIndex, 1);
              return EFI_BROWSER_ACTION_REQUEST_NONE;
            }),
            EFI_SUCCESS);
}

TEST_F(FrontPageTest, ALanguageThatCannotBeWrittenIsADeviceErrorWithTheChoiceKept) {
  SetGlobalText(u"PlatformLangCodes", "en-US;fr-FR");
  // A PlatformLang of other attributes cannot be overwritten.
  SetGlobal(u"PlatformLang", setuptest::Bytes{'e', 'n', '-', 'U', 'S', 0}, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  ASSERT_EQ(Visit([&] {
              EFI_IFR_TYPE_VALUE Value{};
              Value.u8 = 1;
              EFI_BROWSER_ACTION_REQUEST Request;
              // SetVariable refuses to change the attributes of an existing variable. The index
              // moves to 1 all the same, so the page's choice and the stored en-US differ
              // afterwards.
              EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, 0x1002, &Value, &Request), EFI_DEVICE_ERROR);
              EXPECT_EQ(CurrentLanguageIndex, 1);
              return EFI_BROWSER_ACTION_REQUEST_NONE;
            }),
            EFI_SUCCESS);
  EXPECT_EQ(PlatformLang(), std::string("en-US", 6));
}

TEST_F(FrontPageTest, ResetResetsColdAtOnceWithoutTheReminder) {
  WhileShown = [this] {
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request;
    Callback(EFI_BROWSER_ACTION_CHANGED, 0x1001, &Value, &Request);
    ADD_FAILURE() << "the reset returned";
    return EFI_BROWSER_ACTION_REQUEST_NONE;
  };
  // RunUntilReset catches the jump out of the session and gives back what was asked for, so the
  // test goes on and can check the type.
  hostfw::ResetRecord Reset = hostfw::RunUntilReset([] { RunFrontPageSession(TRUE); });
  EXPECT_TRUE(Reset.Happened);
  EXPECT_EQ(Reset.Type, EfiResetCold);
  EXPECT_THAT(hostfw::ConsoleTranscript(), ::testing::Not(HasSubstr("Configuration changed")));
}

TEST_F(FrontPageTest, AResetTheBrowserAsksForEndsInTheReminderUntilEnter) {
  // Two keys, so that one wrong key comes before Enter; both must be consumed by the time of the
  // reset.
  hostfw::QueueText(u"x\r");
  // The reset request goes back to the session through SendForm's Request, so here the session
  // resets, after its reminder, and not the callback.
  WhileShown = [] { return EFI_BROWSER_ACTION_REQUEST_RESET; };
  hostfw::ResetRecord Reset = hostfw::RunUntilReset([] { RunFrontPageSession(TRUE); });
  EXPECT_TRUE(Reset.Happened);
  EXPECT_EQ(Reset.Type, EfiResetCold);
  EXPECT_EQ(hostfw::PendingKeys(), 0u);
  // The first key was not Enter: the reminder came a second time.
  const std::string &Shown = hostfw::ConsoleTranscript();
  size_t First = Shown.find("Configuration changed. Reset to apply it Now.");
  ASSERT_NE(First, std::string::npos);
  EXPECT_NE(Shown.find("Configuration changed. Reset to apply it Now.", First + 1), std::string::npos);
  EXPECT_THAT(Shown, HasSubstr("Press ENTER to reset"));
}

TEST_F(FrontPageTest, TheVisitLeavesNothingBehind) {
  SetGlobalText(u"PlatformLangCodes", "en-US;fr-FR");
  // Counts are taken after SetUp and the variable write, so whatever those hold is part of the
  // baseline and not laid to the page.
  size_t Lists = hiisvc::PackageListCount();
  size_t Pool = hostfw::LiveMemory().PoolBlocks;
  // A second round shows that the page can be published again after its withdrawal, and a loss per
  // visit would add up.
  for (int Round = 0; Round < 2; Round++) {
    ASSERT_EQ(Visit([&] {
                EXPECT_EQ(hiisvc::PackageListCount(), Lists + 1);
                return EFI_BROWSER_ACTION_REQUEST_NONE;
              }),
              EFI_SUCCESS);
  }
  EXPECT_EQ(hiisvc::PackageListCount(), Lists);
  EXPECT_EQ(gFrontPagePrivate.DriverHandle, nullptr);
  EXPECT_EQ(gFrontPagePrivate.HiiHandle, nullptr);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool);
}

TEST_F(FrontPageTest, WithoutAFormBrowserNothingIsPublished) {
  // SetUp has installed a browser, so the firmware is started afresh and bound without one. The
  // new HII database lacks the application's strings, hence the second RegisterAppStrings.
  hostfw::Start();
  BindLibraries();
  ASSERT_EQ(RegisterAppStrings(hostfw::FirmwareImageHandle()), EFI_SUCCESS);
  size_t Lists = hiisvc::PackageListCount();
  EXPECT_EQ(RunFrontPageSession(TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(hiisvc::PackageListCount(), Lists);
  EXPECT_EQ(gFrontPagePrivate.DriverHandle, nullptr);
}

}  // namespace
