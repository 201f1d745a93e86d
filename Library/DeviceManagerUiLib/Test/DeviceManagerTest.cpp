// The device manager over network controllers of the NIC stand-in (a PCI
// function, its port with a MAC node and VLAN children, each with a setup
// form set) and other setup form sets: the main form, the device list by
// MAC text, the page of one device, the MAC texts themselves, the list's
// growth, the callbacks, and each allocation failing in turn.
#include <Devices/Devices.h>
#include <Guid/HiiFormSetClasses.h>
#include <Protocol/PciIo.h>
#include <Library/DeviceManagerUiLib.h>
#include <NicStandin/NicStandin.h>

#include "../DeviceManager.h"
#include "SetupPageTest.h"

#include <list>

// The declaration gives the definition below C linkage. A C++ const-free global would link under
// the same name on many compilers, but the EDK II style headers declare this GUID for C, and the
// two must agree.
extern "C" EFI_GUID gEfiCallerIdGuid;
EFI_GUID gEfiCallerIdGuid = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

namespace {

using setuptest::Bytes;
using setuptest::Statement;

// FormatMacString turns these six bytes into "MAC:52:54:00:12:34:56", the text several tests
// expect literally, so a change here has to be made there too.
const std::array<uint8_t, 6> kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

class DeviceManagerTest : public setuptest::SetupPageTest {
 protected:
  void SetUp() override {
    SetupPageTest::SetUp();
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(nicstd::Install(St()), EFI_SUCCESS);
  }
  // The destructor runs while the firmware tables are still up, before the base class takes them
  // down. Tests that already called it themselves get a second call here, so it has to tolerate
  // having nothing left to release.
  void TearDown() override {
    DeviceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
    SetupPageTest::TearDown();
  }

  // Tests register their controllers and form sets before this call, because they read the main
  // form straight afterwards without any callback in between.
  EFI_STATUS Construct() { return DeviceManagerUiLibConstructor(hostfw::FirmwareImageHandle(), St()); }

  // A setup form set whose owner has no device path and whose strings are missing.
  EFI_HII_HANDLE AddPlainSetupFormSet(uint8_t N) {
    // 0x70 and 0x71 are the title and help string ids, and no strings are supplied for them, which
    // is why the entry shows "Missing String". The package list gets its own GUID, 0x40 above the
    // form set's number, so the two stay distinct. With a null owner NeedNetworkEntry finds no
    // device path and returns FALSE, so this form set stays on the main form.
    Blobs.push_back(setuptest::FormsBlob(setuptest::FormSetGuid(N), 0x70, 0x71, 1, {gEfiHiiPlatformSetupFormsetGuid}));
    EFI_GUID List = setuptest::FormSetGuid(uint8_t(0x40 + N));
    return HiiAddPackages(&List, nullptr, Blobs.back().data(), NULL);
  }

  // Narrows a form to the statements at its label, whose number is the form id plus
  // LABEL_FORM_ID_OFFSET, so the counts in the tests cover the entries the device manager
  // generates.
  std::vector<Statement> Content(EFI_FORM_ID Form) {
    return setuptest::Between(setuptest::FormStatements(gDeviceManagerPrivate.HiiHandle, Form),
                              (uint16_t)(Form + LABEL_FORM_ID_OFFSET));
  }

  // Plays the form browser: it calls the published Callback as if the user had picked a goto.
  // CHANGING is the default because it is the action the device manager acts on; CHANGED and
  // FORM_OPEN are answered with EFI_UNSUPPORTED.
  EFI_STATUS Choose(EFI_QUESTION_ID Question, EFI_BROWSER_ACTION Action = EFI_BROWSER_ACTION_CHANGING) {
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = &gDeviceManagerPrivate.ConfigAccess;
    return Access->Callback(Access, Action, Question, EFI_IFR_TYPE_REF, &Value, &Request);
  }

  // The position of a package list among all HII handles.
  static UINTN PositionOf(EFI_HII_HANDLE Handle) {
    // The array ends with a null handle and belongs to the caller, hence the FreePool. A handle
    // that is not in the database yields the number of handles rather than an error.
    EFI_HII_HANDLE *Handles = HiiGetHiiHandles(nullptr);
    UINTN Position = 0;
    while (Handles[Position] != nullptr && Handles[Position] != Handle) Position++;
    FreePool(Handles);
    return Position;
  }

  // A std::list leaves its elements where they are as it grows, so the package data handed to
  // HiiAddPackages stays in place for the whole test.
  std::list<Bytes> Blobs;
};

TEST_F(DeviceManagerTest, TheMainFormListsSetupFormSetsAndGathersNetworkOnesBehindOneEntry) {
  // A package list without a setup form set takes a position all the same.
  Blobs.push_back(setuptest::FormsBlob(setuptest::FormSetGuid(1), 0x70, 0x71, 0, {}));
  EFI_GUID Other = setuptest::FormSetGuid(0x41);
  ASSERT_NE(HiiAddPackages(&Other, nullptr, Blobs.back().data(), NULL), nullptr);
  // This controller brings three form sets (function, port, VLAN 100) and the next one two. With
  // the package list added above, that puts six lists ahead of the plain form set, at positions 0
  // to 5.
  ASSERT_NE(nicstd::AddNic({.Mac = kMac, .Vlans = {100}}).Pci, nullptr);
  ASSERT_NE(nicstd::AddNic({.Mac = {0x52, 0x54, 0, 0, 0, 2}, .PciDevice = 4}).Pci, nullptr);
  EFI_HII_HANDLE Plain = AddPlainSetupFormSet(2);
  ASSERT_EQ(Construct(), EFI_SUCCESS);

  std::vector<Statement> Shown = Content(DEVICE_MANAGER_FORM_ID);
  // Five network form sets collapse into one goto, and the package list without a setup form set
  // adds no statement.
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[0].OpCode, EFI_IFR_REF_OP);
  EXPECT_EQ(Shown[0].QuestionId, 0x3FFF);
  EXPECT_EQ(Shown[0].RefFormId, NETWORK_DEVICE_LIST_FORM_ID);
  EXPECT_EQ(Shown[0].Flags, EFI_IFR_FLAG_CALLBACK);
  EXPECT_EQ(Shown[0].Prompt, u"Network Device List");
  EXPECT_EQ(Shown[0].Help, u"Select the network device according the MAC address");
  // The question id counts every package list before it.
  EXPECT_EQ(Shown[1].QuestionId, 0x4000 + PositionOf(Plain));
  // Pins the position itself, so the id checked above is 0x4000 + 6 = 0x4006 and not merely
  // consistent with the helper.
  EXPECT_EQ(PositionOf(Plain), 6u);
  // A form id of 0 together with a form set GUID means the first form of that form set. Unlike the
  // network entry, this goto carries no callback flag, so the browser follows it without asking
  // the device manager.
  EXPECT_EQ(Shown[1].RefFormId, 0);
  EXPECT_EQ(Shown[1].Flags, 0);
  EFI_GUID PlainGuid = setuptest::FormSetGuid(2);
  EXPECT_TRUE(CompareGuid(&Shown[1].RefFormSet, &PlainGuid));
  EXPECT_EQ(Shown[1].Prompt, u"Missing String");
  EXPECT_EQ(Shown[1].Help, u"Missing String");
  EXPECT_EQ(Shown[1].RefDevicePathId, 0);
}

TEST_F(DeviceManagerTest, WithoutNetworkFormSetsThereIsNoNetworkEntry) {
  // The hardware is present but publishes no form sets. The network entry depends on setup form
  // sets that belong to a network device, not on the device existing.
  ASSERT_NE(nicstd::AddNic({.Mac = kMac, .Forms = false}).Pci, nullptr);
  AddPlainSetupFormSet(1);
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  std::vector<Statement> Shown = Content(DEVICE_MANAGER_FORM_ID);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].RefFormId, 0);
  EXPECT_NE(Shown[0].QuestionId, 0x3FFF);
}

TEST_F(DeviceManagerTest, TheDeviceListNamesThePortAndEachVlanOnceByTheirMacText) {
  ASSERT_NE(nicstd::AddNic({.Mac = kMac, .Vlans = {100, 4094}}).Pci, nullptr);
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  // Built again each time the entry is chosen; the controller's and the
  // port's form sets name the same MAC text.
  for (int Visit = 0; Visit < 2; Visit++) {
    SCOPED_TRACE(Visit);
    ASSERT_EQ(Choose(0x3FFF), EFI_SUCCESS);
    std::vector<Statement> Shown = Content(NETWORK_DEVICE_LIST_FORM_ID);
    // Four form sets give three entries, since the controller's and the port's share one text. On
    // the second visit a list left over from the first would make all three texts duplicates,
    // AddMacListEntry would return FALSE for them and the form would be empty.
    ASSERT_EQ(Shown.size(), 3u);
    // The VLAN suffix is one backslash and four uppercase hex digits: 100 is 0064 and 4094 is
    // 0FFE.
    const char16_t *Texts[] = {u"MAC:52:54:00:12:34:56", u"MAC:52:54:00:12:34:56\\0064", u"MAC:52:54:00:12:34:56\\0FFE"};
    for (size_t I = 0; I < 3; I++) {
      EXPECT_EQ(Shown[I].OpCode, EFI_IFR_REF_OP);
      EXPECT_EQ(Shown[I].QuestionId, 0x2000 + I);
      EXPECT_EQ(Shown[I].RefFormId, NETWORK_DEVICE_FORM_ID);
      EXPECT_EQ(Shown[I].Flags, EFI_IFR_FLAG_CALLBACK);
      EXPECT_EQ(Shown[I].Prompt, Texts[I]);
      EXPECT_EQ(Shown[I].Help, u"Network Device");
    }
    EXPECT_EQ(CurListLen, 3u);
  }
}

TEST_F(DeviceManagerTest, TheDevicePageListsTheChosenDevicesFormSetsUnderATitleMadeAfresh) {
  nicstd::Nic Nic = nicstd::AddNic({.Mac = kMac, .Vlans = {100}});
  ASSERT_EQ(Nic.Forms.size(), 3u);
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  ASSERT_EQ(Choose(0x3FFF), EFI_SUCCESS);
  // Going back to the first device after the VLAN shows that the title is rebuilt from its fixed
  // part; one extended in place would carry both MAC texts by the third visit.
  struct Visit {
    EFI_QUESTION_ID Device;
    std::u16string Title;
    std::vector<EFI_HII_HANDLE> Listed;
  } Visits[] = {
      {0x2000, u"Network Device MAC:52:54:00:12:34:56", {Nic.Forms[0], Nic.Forms[1]}},
      {0x2001, u"Network Device MAC:52:54:00:12:34:56\\0064", {Nic.Forms[2]}},
      {0x2000, u"Network Device MAC:52:54:00:12:34:56", {Nic.Forms[0], Nic.Forms[1]}},
  };
  for (const Visit &V : Visits) {
    SCOPED_TRACE(hostfw::ToUtf8(V.Title));
    ASSERT_EQ(Choose(V.Device), EFI_SUCCESS);
    EXPECT_EQ(setuptest::StringOf(gDeviceManagerPrivate.HiiHandle, STR_FORM_NETWORK_DEVICE_TITLE, "en-US"), V.Title);
    // The title is checked in a second language as well, because replacing the string in one
    // language would leave the other with the old device's text.
    EXPECT_EQ(setuptest::StringOf(gDeviceManagerPrivate.HiiHandle, STR_FORM_NETWORK_DEVICE_TITLE, "fr-FR"), V.Title);
    std::vector<Statement> Shown = Content(NETWORK_DEVICE_FORM_ID);
    ASSERT_EQ(Shown.size(), V.Listed.size());
    for (size_t I = 0; I < Shown.size(); I++) {
      // The id follows the position among all package lists, not the row on this page, so it
      // matches the numbering used on the main form.
      EXPECT_EQ(Shown[I].QuestionId, 0x4000 + PositionOf(V.Listed[I]));
      EXPECT_EQ(Shown[I].RefFormId, 0);
      EXPECT_FALSE(Shown[I].RefDevicePath.empty());
    }
  }
  std::vector<Statement> Shown = Content(NETWORK_DEVICE_FORM_ID);
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[0].Prompt, u"Network Controller Settings");
  EXPECT_TRUE(CompareGuid(&Shown[0].RefFormSet, &nicstd::ControllerFormSet));
  EXPECT_EQ(Shown[0].RefDevicePath, u"PciRoot(0x0)/Pci(0x3,0x0)");
  EXPECT_EQ(Shown[1].Prompt, u"Network Port Settings");
  EXPECT_TRUE(CompareGuid(&Shown[1].RefFormSet, &nicstd::PortFormSet));
}

TEST_F(DeviceManagerTest, AControllerWhoseLastPortIsListedAlreadyStillListsItsOtherPort) {
  // A PCI function with two ports; the second port's own form set comes
  // first, so that its MAC text is on the list when the function's form
  // set names both ports.
  EFI_HANDLE Pci = devices::AddPciFunction(3, 0x02, 0x00);
  ASSERT_NE(Pci, nullptr);
  VOID *PciPath = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Pci, &gEfiDevicePathProtocolGuid, &PciPath), EFI_SUCCESS);
  // Drops the four bytes of the end node so that a MAC node can be appended to the function's
  // path; a new end node follows below.
  Bytes Base((uint8_t *)PciPath, (uint8_t *)PciPath + GetDevicePathSize((EFI_DEVICE_PATH_PROTOCOL *)PciPath) - 4);
  std::list<Bytes> Paths;
  EFI_HANDLE Ports[2] = {};
  for (uint8_t Port = 0; Port < 2; Port++) {
    Bytes Payload(33, 0);
    // The payload is the 32-byte address field plus the interface type in byte 32. Type 1 limits
    // the text to six bytes, giving 52:00:00:00:00:A0 and 52:00:00:00:00:A1.
    Payload[0] = 0x52, Payload[5] = uint8_t(0xA0 + Port), Payload[32] = 1;
    Bytes Node = hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Payload);
    Bytes Path = Base;
    Path.insert(Path.end(), Node.begin(), Node.end());
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    // The protocol database stores the pointer it is given, not a copy, so the path has to keep
    // its address after the loop body ends.
    Paths.push_back(Path);
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Ports[Port], &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                             Paths.back().data()),
              EFI_SUCCESS);
    VOID *PciIo = nullptr;
    // Opening by child controller records the port's handle among the openers of the function's
    // PCI I/O, which is where NeedNetworkEntryOfChildren looks for children. The returned
    // interface itself is not used.
    ASSERT_EQ(Bs()->OpenProtocol(Pci, &gEfiPciIoProtocolGuid, &PciIo, hostfw::FirmwareImageHandle(), Ports[Port],
                                 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  for (EFI_HANDLE Owner : {Ports[1], Pci}) {
    Blobs.push_back(setuptest::FormsBlob(setuptest::FormSetGuid(uint8_t(Blobs.size())), 0x70, 0x71, 1,
                                         {gEfiHiiPlatformSetupFormsetGuid}));
    EFI_GUID List = setuptest::FormSetGuid(uint8_t(0x40 + Blobs.size()));
    ASSERT_NE(HiiAddPackages(&List, Owner, Blobs.back().data(), NULL), nullptr);
  }
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  ASSERT_EQ(Choose(0x3FFF), EFI_SUCCESS);
  std::vector<Statement> Shown = Content(NETWORK_DEVICE_LIST_FORM_ID);
  // The port's own form set lists A1 first. For the function's form set, A0 is new and raises
  // *Count to 1, while A1 is a duplicate; the result is *Count > 0, so the duplicate cannot cancel
  // the new entry.
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[0].Prompt, u"MAC:52:00:00:00:00:A1");
  EXPECT_EQ(Shown[1].Prompt, u"MAC:52:00:00:00:00:A0");
}

TEST_F(DeviceManagerTest, TheTenthDeviceGrowsTheListFromTenToTwenty) {
  // AddMacListEntry grows the list when CurListLen + 1 >= MaxListLen. The first device takes the
  // capacity from 0 to 10; the ninth sees 8 + 1 < 10 and fits; the tenth sees 9 + 1 >= 10 and
  // grows it to 20, one slot before the list is full.
  struct Case {
    uint8_t Devices;
    UINTN Capacity;
  } Cases[] = {{9, 10}, {10, 20}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Devices);
    // Both cases repeat the fixture's setup and end with the destructor, so each one starts from
    // its own set of devices.
    hostfw::Start();
    BindLibraries();
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(nicstd::Install(St()), EFI_SUCCESS);
    for (uint8_t N = 0; N < C.Devices; N++) {
      // N varies the last MAC byte, so no text is dropped as a duplicate, and the PCI device
      // number, so no two controllers share a path.
      ASSERT_NE(nicstd::AddNic({.Mac = {0x52, 0x54, 0, 0, 0, N}, .PciDevice = uint8_t(3 + N)}).Pci, nullptr);
    }
    ASSERT_EQ(Construct(), EFI_SUCCESS);
    ASSERT_EQ(Choose(0x3FFF), EFI_SUCCESS);
    EXPECT_EQ(CurListLen, C.Devices);
    EXPECT_EQ(MaxListLen, C.Capacity);
    EXPECT_EQ(Content(NETWORK_DEVICE_LIST_FORM_ID).size(), C.Devices);
    DeviceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
  }
}

TEST_F(DeviceManagerTest, MacTextsNameTheAddressByItsInterfaceTypeAndTheLastVlanAfterIt) {
  // The default length is the node size without its four-byte header, 33 bytes. Address bytes
  // count up from 1, so the expected text shows exactly how many were read. A shorter length cuts
  // the payload after it is filled: 20 bytes make a 24-byte node, which IsNode rejects as smaller
  // than MAC_ADDR_DEVICE_PATH.
  auto Mac = [](uint8_t IfType, size_t Length = sizeof(MAC_ADDR_DEVICE_PATH) - 4) {
    Bytes Payload(33, 0);
    for (uint8_t I = 0; I < 32; I++) Payload[I] = uint8_t(I + 1);
    Payload[32] = IfType;
    Payload.resize(Length);
    return hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Payload);
  };
  // The VLAN id is stored low byte first, so 0x123 becomes 23 01 in the node and "\0123" in the
  // text.
  auto Vlan = [](uint16_t Id) { return hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {uint8_t(Id), uint8_t(Id >> 8)}); };
  // For an interface type other than 0 or 1 all 32 bytes are named. That text has 4 + 95 = 99
  // characters, and the buffer of 3 * 32 + 9 = 105 still holds a five-character VLAN suffix and
  // the terminator.
  std::u16string Long = u"MAC:01";
  for (int I = 2; I <= 32; I++) {
    char Part[4];
    std::snprintf(Part, sizeof Part, ":%02X", I);
    Long += hostfw::FromUtf8(Part);
  }
  struct Case {
    const char *What;
    Bytes Path;  // from the MAC node on
    std::u16string Text;
  } Cases[] = {
      {"Ethernet", hostfw::PathOf({Mac(1)}), u"MAC:01:02:03:04:05:06"},
      {"interface type 0", hostfw::PathOf({Mac(0)}), u"MAC:01:02:03:04:05:06"},
      {"another interface type: all 32 bytes", hostfw::PathOf({Mac(6)}), Long},
      {"the last VLAN after the MAC node", hostfw::PathOf({Mac(1), Vlan(5), Vlan(0x123)}), u"MAC:01:02:03:04:05:06\\0123"},
      {"a MAC node cut short", hostfw::PathOf({Mac(1, 20)}), u"<none>"},
  };
  for (Case &C : Cases) {
    SCOPED_TRACE(C.What);
    CHAR16 *Text = FormatMacString(hostfw::AsPath(C.Path));
    // The null result is mapped to a marker first, because a string must not be built from a null
    // pointer.
    EXPECT_EQ(Text == nullptr ? std::u16string(u"<none>") : std::u16string(Text), C.Text);
    if (Text != nullptr) FreePool(Text);
  }
}

TEST_F(DeviceManagerTest, CallbacksAndConfigurationAnswer) {
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(Choose(0x3FFF, EFI_BROWSER_ACTION_CHANGED), EFI_UNSUPPORTED);
  EXPECT_EQ(Choose(0x3FFF, EFI_BROWSER_ACTION_FORM_OPEN), EFI_UNSUPPORTED);
  // A question id that is neither the network entry nor a listed device is accepted and reported
  // as success.
  EXPECT_EQ(Choose(0x1234), EFI_SUCCESS);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = &gDeviceManagerPrivate.ConfigAccess;
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, 0x3FFF, 0, nullptr, &Request), EFI_INVALID_PARAMETER);
  CHAR16 Text[] = u"GUID=00";
  EFI_STRING Progress = nullptr, Results = nullptr;
  EXPECT_EQ(Access->ExtractConfig(Access, Text, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Text);
  EXPECT_EQ(Access->ExtractConfig(Access, Text, nullptr, &Results), EFI_INVALID_PARAMETER);
  // Cleared so that the check after RouteConfig cannot pass on the pointer ExtractConfig left
  // behind.
  Progress = nullptr;
  EXPECT_EQ(Access->RouteConfig(Access, Text, &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Text);
  EXPECT_EQ(Access->RouteConfig(Access, nullptr, &Progress), EFI_INVALID_PARAMETER);
}

// What the three forms show: the title of the device page, then each
// statement's prompt, help, path text and question id.
std::vector<std::vector<std::u16string>> Shown(EFI_HII_HANDLE Handle) {
  // The device page's title forms a row of its own with a single part; the rows added below have
  // four.
  std::vector<std::vector<std::u16string>> Out = {{setuptest::StringOf(Handle, STR_FORM_NETWORK_DEVICE_TITLE)}};
  for (EFI_FORM_ID Form : {DEVICE_MANAGER_FORM_ID, NETWORK_DEVICE_LIST_FORM_ID, NETWORK_DEVICE_FORM_ID}) {
    for (const Statement &S : setuptest::FormStatements(Handle, Form)) {
      Out.push_back({S.Prompt, S.Help, S.RefDevicePath, hostfw::FromUtf8(std::to_string(S.QuestionId))});
    }
  }
  return Out;
}

// The same pages, but for titles and helps of listed form sets that could
// not be read and show "Missing String" (as any unreadable one does).
bool SamePages(const std::vector<std::vector<std::u16string>> &Got,
               const std::vector<std::vector<std::u16string>> &Expected) {
  if (Got.size() != Expected.size()) return false;
  for (size_t Row = 0; Row < Got.size(); Row++) {
    for (size_t Part = 0; Part < Got[Row].size(); Part++) {
      // Parts 0 and 1 are the texts that may fall back to "Missing String". The device path and
      // question id have to match exactly, so a lost or renumbered entry still counts as a
      // difference.
      if (Got[Row][Part] != Expected[Row][Part] && !(Part < 2 && Got[Row][Part] == u"Missing String")) return false;
    }
  }
  return true;
}

TEST_F(DeviceManagerTest, EachAllocationFailingInTurnGivesAnErrorOrTheSamePagesAndLeavesNothing) {
  ASSERT_NE(nicstd::AddNic({.Mac = kMac, .Vlans = {100}}).Pci, nullptr);
  AddPlainSetupFormSet(1);
  // Both baselines are taken after the devices are added and before the first Construct, so they
  // measure just what the device manager has to give back.
  size_t Pool = hostfw::LiveMemory().PoolBlocks;
  size_t Lists = hiisvc::PackageListCount();
  auto Visit = [&] {
    EFI_STATUS Status = Construct();
    if (!EFI_ERROR(Status)) {
      // The second choice is made even when the first failed, which exercises the device page on
      // an incomplete list; the first error is the one reported. 0x2001 is the second entry, the
      // one for VLAN 100.
      EFI_STATUS List = Choose(0x3FFF), Device = Choose(0x2001);
      Status = EFI_ERROR(List) ? List : Device;
    }
    return Status;
  };
  ASSERT_EQ(Visit(), EFI_SUCCESS);
  auto Expected = Shown(gDeviceManagerPrivate.HiiHandle);
  DeviceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
  unsigned Failed = 0;
  for (unsigned Successes = 0;; Successes++) {
    SCOPED_TRACE(Successes);
    // Lets the given number of allocations succeed and then fails one, so the loop moves the
    // failure one allocation further on each pass.
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Visit();
    // Has to be read before failing is switched off. A failure still pending means the visit
    // finished with fewer allocations than that, so there are no more points to try and the loop
    // ends.
    bool Reached = hostfw::PendingAllocationFailures() == 0;
    hostfw::StopFailingAllocations();
    if (!Reached) {
      DeviceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
      break;
    }
    Failed++;
    // A failure that changes nothing the user sees may pass unnoticed.
    if (!EFI_ERROR(Status)) {
      EXPECT_TRUE(SamePages(Shown(gDeviceManagerPrivate.HiiHandle), Expected));
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    }
    // Runs after a failed Construct too, so the destructor has to release whatever part of the
    // setup was reached before the pool and package list counts are compared.
    DeviceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool);
    EXPECT_EQ(hiisvc::PackageListCount(), Lists);
    // Stops at the first broken pass instead of reporting the same leak again for later ones.
    if (HasFailure()) break;
  }
  // Guards against a loop that ends early and proves nothing because hardly any failure was
  // reached.
  EXPECT_GT(Failed, 20u);
}

}  // namespace
