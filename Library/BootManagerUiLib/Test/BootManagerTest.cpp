// The boot manager page over Boot#### variables the test writes: which
// options it lists and their question ids, the legacy groups and the
// regrouping of BootOrder (written only when an option moved), booting the
// project's boot target from a FAT disk image made by mkfs.fat and mtools
// (a failing one waits for a key), the callbacks, and each allocation
// failing in turn.
#include <Library/BootManagerUiLib.h>
#include <Storage/DiskImages.h>
#include <Storage/Storage.h>

#include "../BootManager.h"
#include "SetupPageTest.h"

// Drives the boot manager page through its constructor and its config access callback, then checks
// what comes back: the form's statements read from HII, the BootOrder variable and the console
// text. Small builders make the raw bytes of device paths, load options and boot orders, and the
// fixtures store them as global variables. A test writes its variables first, constructs the page
// next and opens the form last, because the list is filled only when the form opens. The boot
// fixture adds a SATA disk image for options that really start something.
extern "C" EFI_GUID gEfiCallerIdGuid;
// EDK II builds normally generate this definition for each module; a host test has no generated
// source, so it defines the module GUID itself.
EFI_GUID gEfiCallerIdGuid = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

namespace {

using setuptest::Bytes;
using setuptest::Statement;
using ::testing::HasSubstr;

// The tag fills all 16 GUID bytes, so each tag gives a distinct path with predictable text: tag 1
// prints as VenHw(01010101-0101-0101-0101-010101010101).
Bytes VendorPath(uint8_t Tag) { return hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Bytes(16, Tag))}); }

// A BBS path of a legacy option of the device type.
Bytes LegacyPath(uint16_t DeviceType) {
  // The five data bytes are the device type, low byte first, a zero status flag and an empty
  // string's terminator. LegacyDeviceTypeOf refuses a node that ends before the status flag.
  return hostfw::PathOf({hostfw::NodeOf(BBS_DEVICE_PATH, BBS_BBS_DP, {uint8_t(DeviceType), uint8_t(DeviceType >> 8), 0, 0, 0})});
}

// The bytes of an EFI_LOAD_OPTION.
Bytes LoadOption(uint32_t Attributes, const std::u16string &Description, const Bytes &Path,
                 const std::u16string &Optional = u"") {
  // The fixed head is 4 bytes of attributes and 2 bytes of path length; the description, path and
  // optional data follow without padding.
  Bytes Out(6);
  std::memcpy(Out.data(), &Attributes, 4);
  uint16_t PathLength = uint16_t(Path.size());
  std::memcpy(Out.data() + 4, &PathLength, 2);
  // The terminator is part of the data here, since it is what marks where the description stops
  // and the path begins.
  for (char16_t C : Description + u'\0') Out.push_back(uint8_t(C)), Out.push_back(uint8_t(C >> 8));
  Out.insert(Out.end(), Path.begin(), Path.end());
  // Optional data gets no terminator: it runs to the end of the variable, so its length comes from
  // the variable's size.
  for (char16_t C : Optional) Out.push_back(uint8_t(C)), Out.push_back(uint8_t(C >> 8));
  return Out;
}

Bytes Order(std::initializer_list<uint16_t> Numbers) {
  Bytes Out;
  for (uint16_t N : Numbers) Out.push_back(uint8_t(N)), Out.push_back(uint8_t(N >> 8));
  return Out;
}

std::u16string BootName(uint16_t Number) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "Boot%04X", Number);
  return hostfw::FromUtf8(Name);
}

class BootManagerTest : public setuptest::SetupPageTest {
 protected:
  // The page is taken down before the base fixture. After the allocation test this is one more
  // destructor call on a page already destroyed, so the destructor has to bear being repeated.
  void TearDown() override {
    BootManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
    SetupPageTest::TearDown();
  }

  EFI_STATUS Construct() { return BootManagerUiLibConstructor(hostfw::FirmwareImageHandle(), St()); }

  void AddOption(uint16_t Number, uint32_t Attributes, const std::u16string &Description, const Bytes &Path,
                 const std::u16string &Optional = u"") {
    // A failed ASSERT leaves only this helper; the calling test carries on, with the failure
    // recorded.
    ASSERT_EQ(SetGlobal(BootName(Number), LoadOption(Attributes, Description, Path, Optional)), EFI_SUCCESS);
  }

  // Goes in through the protocol's function pointer, as a form browser would. WithValue set to
  // false passes a null value pointer, and the action request the page returns is dropped.
  EFI_STATUS Call(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, bool WithValue = true) {
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = &gBootManagerPrivate.ConfigAccess;
    return Access->Callback(Access, Action, Question, EFI_IFR_TYPE_ACTION, WithValue ? &Value : nullptr, &Request);
  }
  EFI_STATUS Open() { return Call(EFI_BROWSER_ACTION_FORM_OPEN, BOOT_MANAGER_OPEN_QUESTION_ID); }

  // Reads the form back from the HII database, so Construct must have set HiiHandle before this is
  // called.
  std::vector<Statement> Listed() {
    return setuptest::Between(setuptest::FormStatements(gBootManagerPrivate.HiiHandle, BOOT_MANAGER_FORM_ID),
                              LABEL_BOOT_OPTION);
  }
  // "OP qid prompt" per statement, for the group tests.
  std::vector<std::string> Outline() {
    // A subtitle opens a group and an end opcode closes it, so the lines show which options lie
    // inside which title. Only actions carry their question id.
    std::vector<std::string> Out;
    for (const Statement &S : Listed()) {
      std::string Line = S.OpCode == EFI_IFR_ACTION_OP ? "action " + std::to_string(S.QuestionId) + " "
                         : S.OpCode == EFI_IFR_SUBTITLE_OP ? "group "
                         : S.OpCode == EFI_IFR_END_OP      ? "end"
                                                           : "other ";
      Out.push_back(Line + hostfw::ToUtf8(S.Prompt));
    }
    return Out;
  }
  Bytes BootOrder() {
    Bytes Value;
    GetGlobal(u"BootOrder", &Value);
    return Value;
  }
};

// A question id is the option's index in BootOrder plus one, and skipped options still use up
// their number: with 2 hidden and 3 inactive, the list holds ids 1 and 4.
TEST_F(BootManagerTest, TheListShowsActiveVisibleOptionsNumberedByTheirPlaceInBootOrder) {
  AddOption(1, LOAD_OPTION_ACTIVE, u"First", VendorPath(1));
  AddOption(2, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden", VendorPath(2));
  AddOption(3, 0, u"Inactive", VendorPath(3));
  AddOption(4, LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, u"Fourth", VendorPath(4));
  SetGlobal(u"BootOrder", Order({1, 2, 3, 4}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_TRUE(Listed().empty());
  ASSERT_EQ(Open(), EFI_SUCCESS);
  std::vector<Statement> Shown = Listed();
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[0].OpCode, EFI_IFR_ACTION_OP);
  EXPECT_EQ(Shown[0].QuestionId, 1);
  EXPECT_EQ(Shown[0].Prompt, u"First");
  EXPECT_EQ(Shown[0].Help, u"Device Path : VenHw(01010101-0101-0101-0101-010101010101)");
  EXPECT_EQ(Shown[0].Flags, EFI_IFR_FLAG_CALLBACK);
  EXPECT_EQ(Shown[1].QuestionId, 4);
  EXPECT_EQ(Shown[1].Prompt, u"Fourth");
  // Opened again: built afresh, not added to.
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(BootManagerTest, LegacyOptionsOfOneTypeAreRegroupedInBootOrderAndListedUnderTheirTitle) {
  AddOption(1, LOAD_OPTION_ACTIVE, u"EFI one", VendorPath(1));
  AddOption(2, LOAD_OPTION_ACTIVE, u"Disk two", LegacyPath(2));
  AddOption(3, LOAD_OPTION_ACTIVE, u"EFI three", VendorPath(3));
  AddOption(4, LOAD_OPTION_ACTIVE, u"Disk four", LegacyPath(2));
  AddOption(5, LOAD_OPTION_ACTIVE, u"CD five", LegacyPath(3));
  AddOption(6, LOAD_OPTION_ACTIVE, u"Disk six", LegacyPath(2));
  SetGlobal(u"BootOrder", Order({1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  ASSERT_EQ(Open(), EFI_SUCCESS);
  // Disk four moves up behind Disk two, giving 1 2 4 3 5 6. CD five then starts its own group at
  // index 4, and Disk six moves up to index 3, which pushes EFI three and CD five back by one.
  EXPECT_EQ(BootOrder(), Order({1, 2, 4, 6, 3, 5}));
  // The ids follow the regrouped order, not the Boot#### numbers: Boot0004 is now third and gets
  // id 3, while Boot0003 gets id 5.
  EXPECT_EQ(Outline(), (std::vector<std::string>{"action 1 EFI one", "group Legacy Hard Drive", "action 2 Disk two",
                                                 "action 3 Disk four", "action 4 Disk six", "end", "action 5 EFI three",
                                                 "group Legacy CD ROM", "action 6 CD five", "end"}));
  // Grouped already: the next opening moves nothing and writes nothing.
  setuptest::VariableWrites Writes(Rt());
  // Each legacy option now already stands at the position its group would give it, so nothing
  // counts as moved and SetVariable is skipped.
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_THAT(Writes.Names(), ::testing::Not(::testing::Contains(u"BootOrder")));
}

// Type 0x0A selects slot 10 and 0x17 selects slot 7, both past the last slot, 6. The two 0x0A
// options therefore stay apart, and Odd three and Odd four, though neighbours, get a title each
// because their types differ.
TEST_F(BootManagerTest, TypesWithoutAGroupKeepTheirPlaceUnderTheUnknownTitle) {
  AddOption(1, LOAD_OPTION_ACTIVE, u"Odd one", LegacyPath(0x0A));
  AddOption(2, LOAD_OPTION_ACTIVE, u"EFI two", VendorPath(2));
  AddOption(3, LOAD_OPTION_ACTIVE, u"Odd three", LegacyPath(0x0A));
  AddOption(4, LOAD_OPTION_ACTIVE, u"Odd four", LegacyPath(0x17));
  SetGlobal(u"BootOrder", Order({1, 2, 3, 4}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  // Recording starts before the first opening, since here even that one must not write BootOrder.
  setuptest::VariableWrites Writes(Rt());
  ASSERT_EQ(Open(), EFI_SUCCESS);
  EXPECT_THAT(Writes.Names(), ::testing::Not(::testing::Contains(u"BootOrder")));
  EXPECT_EQ(BootOrder(), Order({1, 2, 3, 4}));
  EXPECT_EQ(Outline(), (std::vector<std::string>{"group Legacy Unknown Device", "action 1 Odd one", "end",
                                                 "action 2 EFI two", "group Legacy Unknown Device",
                                                 "action 3 Odd three", "end", "group Legacy Unknown Device",
                                                 "action 4 Odd four", "end"}));
}

TEST_F(BootManagerTest, CallbacksAnswerAsThePageDefinesThem) {
  AddOption(1, LOAD_OPTION_ACTIVE, u"First", VendorPath(1));
  SetGlobal(u"BootOrder", Order({1}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  // Opening with a question id other than the page's own succeeds but must not build the list.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, 0x1000), EFI_SUCCESS);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_RETRIEVE, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 1, false), EFI_INVALID_PARAMETER);
  // An option that is not there any more boots nothing.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 9), EFI_SUCCESS);
  // The callback returns success whether or not something was booted, so the absence of status
  // codes is what shows that no boot was attempted.
  EXPECT_TRUE(hostfw::StatusCodes().empty());
}

class BootManagerBootTest : public BootManagerTest {
 protected:
  // The disk image is built once for the whole suite; the folder is static because each test gets
  // a fixture object of its own.
  static void SetUpTestSuite() {
    Folder = new diskimage::Folder();
    std::vector<uint8_t> Target = diskimage::ReadFile(BOOT_TARGET_PE);
    ASSERT_GT(Target.size(), 1024u) << "the firmware build's " << BOOT_TARGET_PE << " is needed";
    // The boot options name only the disk, not a file, so the target must sit at the default x64
    // removable media path to be found.
    diskimage::MakeFatVolume(*Folder / "boot.img", 2048, {{BOOT_TARGET_PE, "/EFI/BOOT/BOOTX64.EFI"}});
  }
  static void TearDownTestSuite() { delete Folder; }
  void SetUp() override {
    BootManagerTest::SetUp();
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);
    ASSERT_NE(storage::AddDiskImage(*Folder / "boot.img", {.DevicePath = storage::SataDiskPath(0)}), nullptr);
    // Connecting comes last because the drivers can only bind to a disk that has already been
    // added.
    hostfw::ConnectAll();
  }
  static diskimage::Folder *Folder;
};
diskimage::Folder *BootManagerBootTest::Folder = nullptr;

TEST_F(BootManagerBootTest, ChoosingAnOptionBootsItAndAFailingOneWaitsForAKey) {
  AddOption(1, LOAD_OPTION_ACTIVE, u"Boot target", storage::SataDiskPath(0));
  // The optional data reaches the started image as its load options; the word "fail" makes the
  // boot target return an error.
  AddOption(2, LOAD_OPTION_ACTIVE, u"Failing target", storage::SataDiskPath(0), u"fail");
  SetGlobal(u"BootOrder", Order({1, 2}));
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  ASSERT_EQ(Open(), EFI_SUCCESS);

  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 1), EFI_SUCCESS);
  std::string Shown = hostfw::ConsoleTranscript();
  EXPECT_THAT(Shown, HasSubstr("Boot target returns"));
  EXPECT_THAT(Shown, ::testing::Not(HasSubstr("Press any key")));

  // The key is queued beforehand because the callback waits for it inside the call, where the test
  // has no chance to supply it.
  hostfw::QueueText(u"x");
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 2), EFI_SUCCESS);
  Shown = hostfw::ConsoleTranscript();
  EXPECT_THAT(Shown, HasSubstr("Boot target options: \"fail\""));
  EXPECT_THAT(Shown, HasSubstr("Press any key to continue..."));
  // No key left over proves that the page really read one after printing the prompt.
  EXPECT_EQ(hostfw::PendingKeys(), 0u);
  // Booted with the console in light grey on black.
  EXPECT_EQ(St()->ConOut->Mode->Attribute, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
}

// Round n lets n allocations succeed and fails the next, so each allocation made by Construct and
// Open gets its turn. The loop ends at the first round that finishes with its failure unused.
TEST_F(BootManagerTest, EachAllocationFailingInTurnGivesAnErrorAndLeavesNothing) {
  size_t Pool = hostfw::LiveMemory().PoolBlocks;
  size_t Lists = hiisvc::PackageListCount();
  unsigned Failed = 0;
  for (unsigned Successes = 0;; Successes++) {
    SCOPED_TRACE(Successes);
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Construct();
    if (!EFI_ERROR(Status)) Status = Open();
    // Has to be read while the failure is still armed; afterwards it could not tell a round that
    // hit it from one that ran to the end.
    bool Reached = hostfw::PendingAllocationFailures() == 0;
    hostfw::StopFailingAllocations();
    // Failures are off by now, so cleanup runs normally, and it comes before the counts below so
    // that only real leftovers show.
    BootManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
    if (!Reached) break;
    Failed++;
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool);
    EXPECT_EQ(hiisvc::PackageListCount(), Lists);
    if (HasFailure()) break;
  }
  // Without this the test would also pass if the very first round had met no allocation at all.
  EXPECT_GT(Failed, 5u);
}

}  // namespace
