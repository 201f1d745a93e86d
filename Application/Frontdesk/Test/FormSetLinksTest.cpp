// The front page's links to the form sets of its class: every package list
// that holds one, in handle order and past the first eight, the class
// among several, form-set opcodes too short to name one, and links whose
// owner has no device path or whose strings are missing.
#include "../Frontdesk.h"
#include "LinkTestHii.h"
#include "SetupPageTest.h"

#include <list>

namespace {

using setuptest::Bytes;
using setuptest::FormsBlob;
using setuptest::FormSetGuid;
using setuptest::PutGuid;
using setuptest::Statement;

const EFI_GUID kClass = FRONT_PAGE_CLASS_GUID;
const EFI_GUID kOtherClass = {0x5A1C0E2B, 0x7D34, 0x4B9F, {0x8E, 0x16, 0x2C, 0x4D, 0x6B, 0x80, 0x9A, 0xF1}};

// The scripted browser stands in for the user: each session calls SendForm while the page is
// published, and the gotos read there land in Links, which the tests examine after the session has
// returned.
class FormSetLinksTest : public setuptest::SetupPageTest {
 protected:
  void SetUp() override {
    SetupPageTest::SetUp();
    ASSERT_EQ(RegisterAppStrings(hostfw::FirmwareImageHandle()), EFI_SUCCESS);
    hiisvc::BrowserScript Script;
    Script.SendForm = [this](EFI_HII_HANDLE *Handles, UINTN, EFI_GUID *, EFI_FORM_ID, EFI_BROWSER_ACTION_REQUEST *) {
      Links.clear();
      for (const Statement &S : setuptest::Between(setuptest::FormStatements(Handles[0], FRONT_PAGE_FORM_ID),
                                                   LABEL_FRONT_PAGE_MENU)) {
        if (S.OpCode == EFI_IFR_REF_OP) Links.push_back(S);
      }
      return EFI_SUCCESS;
    };
    ASSERT_EQ(hiisvc::InstallScriptedBrowser(St(), Script), EFI_SUCCESS);
  }
  void TearDown() override {
    UnregisterAppStrings();
    SetupPageTest::TearDown();
  }

  // A package list of one form set; Owner (or none) is its driver handle.
  EFI_HII_HANDLE Register(const Bytes &Forms, EFI_HANDLE Owner = nullptr, bool WithStrings = true) {
    // Numbers from 0x80 up keep the list GUIDs apart from one another and from the form-set GUIDs,
    // for which the tests use 0 to 8.
    EFI_GUID ListGuid = FormSetGuid(uint8_t(0x80 + Registered++));
    Blobs.push_back(Forms);
    return WithStrings ? HiiAddPackages(&ListGuid, Owner, LinkTestStrings, Blobs.back().data(), NULL)
                       : HiiAddPackages(&ListGuid, Owner, Blobs.back().data(), NULL);
  }

  // A handle with a hardware vendor path of its own.
  EFI_HANDLE Owner(uint8_t N) {
    // The vendor GUID carries N, so no two owners in a test have the same path and a link's path
    // text tells whose it is. The bytes serve as the protocol interface itself, so they stay in
    // Paths for the life of the fixture.
    Paths.push_back(hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, [&] {
      Bytes G;
      PutGuid(G, FormSetGuid(N));
      return G;
    }())}));
    EFI_HANDLE Handle = nullptr;
    Bs()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Paths.back().data());
    return Handle;
  }

  std::vector<Statement> Links;
  std::list<Bytes> Blobs, Paths;
  int Registered = 0;
};

TEST_F(FormSetLinksTest, NineFormSetsOfTheClassAreAllLinkedInTheirOrder) {
  for (uint8_t N = 0; N < 9; N++) {
    ASSERT_NE(Register(FormsBlob(FormSetGuid(N), STR_LINKED_TITLE, STR_LINKED_HELP, 1, {kClass}), Owner(N)), nullptr);
  }
  ASSERT_EQ(RunFrontPageSession(TRUE), EFI_SUCCESS);
  ASSERT_EQ(Links.size(), 9u);
  for (uint8_t N = 0; N < 9; N++) {
    SCOPED_TRACE(N);
    // Question ids run on from 0x2000, so the ninth link has 0x2008; a form id of 0 leaves the
    // form set alone as the target.
    EXPECT_EQ(Links[N].QuestionId, 0x2000 + N);
    EXPECT_EQ(Links[N].RefFormId, 0);
    EXPECT_EQ(Links[N].Flags, 0);
    EFI_GUID Expected = FormSetGuid(N);
    EXPECT_TRUE(CompareGuid(&Links[N].RefFormSet, &Expected));
    EXPECT_EQ(Links[N].Prompt, u"Linked Page");
    EXPECT_EQ(Links[N].Help, u"Help of the linked page");
    // Owner ran once per registration, so the Nth stored path belongs to form set N.
    EXPECT_EQ(Links[N].RefDevicePath, hostfw::FromUtf8(hostfw::DevicePathToText(hostfw::AsPath(*std::next(Paths.begin(), N)))));
  }
}

TEST_F(FormSetLinksTest, OnlyFormSetsThatNameTheClassWithinTheirOpcodeAreLinked) {
  // The fixed part of the opcode takes 23 bytes and each class GUID 16. Cut to 23 + 16 = 39, the
  // third case keeps kOtherClass and loses kClass, though its count still says 2; cut to 22, the
  // fourth lacks even the byte with the count.
  struct Case {
    const char *What;
    Bytes Forms;
    bool Linked;
  } Cases[] = {
      {"the class third of three", FormsBlob(FormSetGuid(1), STR_LINKED_TITLE, 0, 3, {kOtherClass, kOtherClass, kClass}), true},
      {"another class", FormsBlob(FormSetGuid(2), STR_LINKED_TITLE, 0, 1, {kOtherClass}), false},
      {"a count of 2 with one class GUID in the opcode",
       FormsBlob(FormSetGuid(3), STR_LINKED_TITLE, 0, 2, {kOtherClass, kClass}, sizeof(EFI_IFR_FORM_SET) + 16), false},
      {"an opcode of 22 bytes", FormsBlob(FormSetGuid(4), STR_LINKED_TITLE, 0, 1, {kClass}, 22), false},
  };
  for (const Case &C : Cases) ASSERT_NE(Register(C.Forms, Owner(uint8_t(Registered))), nullptr) << C.What;
  ASSERT_EQ(RunFrontPageSession(TRUE), EFI_SUCCESS);
  // All four lists are in the database during the same session, so a size of 1 proves the other
  // three were passed over.
  ASSERT_EQ(Links.size(), 1u);
  EFI_GUID Linked = FormSetGuid(1);
  EXPECT_TRUE(CompareGuid(&Links[0].RefFormSet, &Linked));
}

TEST_F(FormSetLinksTest, ALinkWithoutAnOwnerPathOrStringsStillLeadsToItsFormSet) {
  ASSERT_NE(Register(FormsBlob(FormSetGuid(5), STR_LINKED_TITLE, STR_LINKED_HELP, 1, {kClass})), nullptr);
  // 0x77 and 0x78 name no string, as this list is added without a string package; its owner does
  // have a path, so the two gaps are tried apart.
  ASSERT_NE(Register(FormsBlob(FormSetGuid(6), 0x77, 0x78, 1, {kClass}), Owner(6), false), nullptr);
  ASSERT_EQ(RunFrontPageSession(TRUE), EFI_SUCCESS);
  ASSERT_EQ(Links.size(), 2u);
  EXPECT_EQ(Links[0].Prompt, u"Linked Page");
  EXPECT_EQ(Links[0].RefDevicePathId, 0);
  EXPECT_EQ(Links[1].Prompt, u"Missing String");
  EXPECT_EQ(Links[1].Help, u"Missing String");
  EXPECT_NE(Links[1].RefDevicePathId, 0);
}

}  // namespace
