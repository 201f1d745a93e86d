// Wellcheck in the host firmware: the image as it is loaded on a platform,
// scripted driver-health instances, the HII database, the form browser and
// the display engine. The lines of the forms are read back from the IFR the
// image put into the database, with their strings.
#include <Devices/Devices.h>
#include <FormBrowser/FormBrowser.h>
#include <HiiServices/FormReader.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <Sim/Machine.h>

#include <Guid/GlobalVariable.h>
#include <Guid/HiiFormSetClasses.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/HiiConfigAccess.h>

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverOwnFormHii.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// GUID of the image's package list. SetUp finds the list by it after the image has started, and
// the same value shows up in the VenHw path of the handle that owns the list.
EFI_GUID kPackageList = {0xEBF8ED7C, 0x0DD1, 0x4787, {0x84, 0xF1, 0xF4, 0x8D, 0x53, 0x7D, 0xCA, 0xCF}};
EFI_GUID kListFormSet = {0xCFB3B000, 0x0B63, 0x444B, {0xB1, 0xD1, 0x12, 0xD5, 0xD9, 0x5D, 0xC4, 0xFC}};
EFI_GUID kConfigureFormSet = {0x4296D9F4, 0xF6FC, 0x4DDE, {0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0}};
EFI_GUID kPlatformSetupClass = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
EFI_GUID kDriverOwnFormSet = DRIVER_OWN_FORMSET_GUID;
// Marks the controllers the test driver manages. NewController installs it with a null interface,
// so its presence on a handle is the whole message.
EFI_GUID kTestProtocol = {0x0C2A7B51, 0x4E6D, 0x4F38, {0x9A, 0x17, 0x2B, 0x6C, 0x8D, 0x3E, 0x5F, 0x71}};

// Form-level questions: the open and close calls pass one of these to say which form is meant.
// Records count from question 3, so 1 and 2 can't be mistaken for a record.
constexpr EFI_QUESTION_ID kListQuestion = 1;
constexpr EFI_QUESTION_ID kConfigureQuestion = 2;

// Indexed by the numeric value of EFI_DRIVER_HEALTH_STATUS, so the order must follow that
// enumeration. The newline the help text carries is left out here and added in the comparisons.
const char *const kStateText[] = {"Healthy.",         "Repair Required.",    "Configuration Required.",
                                  "Failed.",          "Reconnect Required.", "Reboot Required."};

std::string Utf8(const CHAR16 *Text) { return Text == nullptr ? "<none>" : hostfw::ToUtf8(Text); }

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

bool HasFormSet(const EFI_GUID &Guid) {
  for (const EFI_GUID &Set : formbrowser::FormSets())
    if (SameGuid(Set, Guid)) return true;
  return false;
}

// The newline after each row keeps a search for plain text from matching across the end of one row
// and the start of the next.
std::string ScreenText() {
  std::string Text;
  for (const auto &Row : hostfw::Screen()) Text += hostfw::ToUtf8(Row) + "\n";
  return Text;
}

std::string StringOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) { return hiisvc::TextOf(Handle, Id); }

// One statement between the labels of a form: what the user sees and where
// it leads.
struct Line {
  uint8_t OpCode = 0;
  // Stays 0 for a text line, which has no question header.
  EFI_QUESTION_ID QuestionId = 0;
  uint8_t Flags = 0;
  std::string Prompt, Help;
  // This and DevicePath are filled only for a reference long enough to name another form set;
  // otherwise they stay zero and empty.
  EFI_GUID FormSet{};
  std::string DevicePath;
};

// The statements after label 0x2000 of form 0x1001 of the form set, until
// label 0x2001.
std::vector<Line> LinesOf(EFI_HII_HANDLE Handle, const EFI_GUID &FormSet) {
  std::vector<Line> Lines;
  // The lines are read from the HII database rather than from the image's memory, so a line
  // appears here only once the image has updated its form.
  for (const auto &Op : hiisvc::LabelContent(Handle, FormSet, 0x1001, 0x2000)) {
    // An end opcode closes a scope and has no prompt or help, so reading string ids from it would
    // yield a false line.
    if (Op.OpCode == EFI_IFR_END_OP) continue;
    Line L;
    L.OpCode = Op.OpCode;
    L.Prompt = StringOf(Handle, Op.Prompt());
    L.Help = StringOf(Handle, Op.Help());
    // Action and reference opcodes continue with a question header after prompt and help. A text
    // opcode has its second text id there, which must not be read as a question id.
    if (Op.OpCode == EFI_IFR_ACTION_OP || Op.OpCode == EFI_IFR_REF_OP) {
      L.QuestionId = Op.QuestionId();
      L.Flags = Op.QuestionFlags();
    }
    // The longest reference form is 35 bytes: 13 for opcode and question headers, 2 for the form
    // id and 2 for the question id put the form set GUID at 17, and its 16 bytes put the device
    // path's string id at 33. Shorter references lack both fields, hence the size check.
    if (Op.OpCode == EFI_IFR_REF_OP && Op.Bytes.size() >= 35) {
      L.FormSet = Op.Guid(17);
      L.DevicePath = StringOf(Handle, Op.U16(33));
    }
    Lines.push_back(L);
  }
  return Lines;
}

//
// A driver binding that manages the controllers carrying the test
// protocol; its Stop can be told to fail.
//
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  int Starts = 0;
  int Stops = 0;
  // Makes TestStop fail before it counts or closes anything, so the controller stays managed and a
  // disconnect can't succeed.
  bool RefuseStop = false;
};
// Global because the binding's functions are plain C callbacks that ignore their This pointer.
// SetUp assigns it anew, which also clears the counters and RefuseStop between tests.
TestDriver gDriver;

EFI_STATUS EFIAPI TestSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Interface = nullptr;
  // A TEST_PROTOCOL open only checks that the protocol is there. It records no use of the
  // controller, so there is nothing to close afterwards.
  return gBS->OpenProtocol(Controller, &kTestProtocol, &Interface, gDriver.Binding.DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI TestStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Interface = nullptr;
  // The BY_DRIVER open is what makes this driver the controller's manager: a later disconnect
  // finds it through that record and calls TestStop. Only opens that succeed are counted, so
  // Starts equals the number of real connections.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &kTestProtocol, &Interface, gDriver.Binding.DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) gDriver.Starts++;
  return Status;
}
EFI_STATUS EFIAPI TestStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  if (gDriver.RefuseStop) return EFI_DEVICE_ERROR;
  gDriver.Stops++;
  // Undoes the BY_DRIVER open of TestStart with the same agent and controller handles; while that
  // record stayed, the controller could not be started again.
  return gBS->CloseProtocol(Controller, &kTestProtocol, gDriver.Binding.DriverBindingHandle, Controller);
}

//
// An ISO 639-2 component name protocol, for drivers that have only that.
//
EFI_STATUS EFIAPI IsoDriverName(EFI_COMPONENT_NAME_PROTOCOL *, CHAR8 *Language, CHAR16 **Name) {
  // Answers to "fra" alone. If the image asked in the default "eng" instead of the platform's
  // language, it would get no name, and the test of the names would notice.
  if (std::strcmp(Language, "fra") != 0) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16 *>(u"Pilote ancien");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI IsoControllerName(EFI_COMPONENT_NAME_PROTOCOL *, EFI_HANDLE, EFI_HANDLE, CHAR8 *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}
// ISO 639-2 lists are three-letter codes run together with no separator, so this one offers "eng"
// and "fra".
EFI_COMPONENT_NAME_PROTOCOL gIsoNames = {IsoDriverName, IsoControllerName, const_cast<CHAR8 *>("engfra")};

// Fixture that brings up the firmware services, the test driver and the two images, then keeps the
// package list handle and config access protocol of Wellcheck. Tests script drivers first, then
// open the form, because the lines are built from the drivers present at that moment.
class WellcheckTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    EFI_HANDLE Self = hostfw::FirmwareImageHandle();
    // The library constructors are called by hand since the test is no loaded image. The boot
    // services table comes first because the later ones reach the firmware through gBS.
    UefiBootServicesTableLibConstructor(Self, St());
    UefiRuntimeServicesTableLibConstructor(Self, St());
    ASSERT_EQ(UefiDevicePathLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(DxeServicesTableLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(HobLibConstructor(Self, St()), EFI_SUCCESS);
    // Has to precede the constructor of UefiHiiServicesLib below, which looks up the HII protocols
    // and would find none otherwise.
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(formbrowser::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
    // The members not named here take their defaults: both counters 0, RefuseStop false. The null
    // binding handle makes the install below create a new handle and store it in the binding
    // itself.
    gDriver = {{TestSupported, TestStart, TestStop, 0x10, nullptr, nullptr}};
    ASSERT_EQ(Bs()->InstallProtocolInterface(&gDriver.Binding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                             EFI_NATIVE_INTERFACE, &gDriver.Binding),
              EFI_SUCCESS);
    // The handle exists only after the install, so the image handle can't be part of the
    // initializer above. The driver's one handle serves as both.
    gDriver.Binding.ImageHandle = gDriver.Binding.DriverBindingHandle;
    if (LoadsImages()) {
      Start(FORMVIEW_IMAGE_PATH);
      Start(WELLCHECK_IMAGE_PATH);
      // HiiGetHiiHandles returns a pool array that the caller frees. The handle copied out of it
      // belongs to the database and stays valid after the array is gone.
      EFI_HII_HANDLE *Handles = HiiGetHiiHandles(&kPackageList);
      ASSERT_NE(Handles, nullptr);
      Hii = Handles[0];
      FreePool(Handles);
      EFI_HANDLE Driver = nullptr;
      // From the package list to the handle that owns it, and from there to the config access
      // protocol: the same way a form browser reaches the callbacks, so the tests call what a
      // browser would.
      ASSERT_EQ(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Hii, &Driver), EFI_SUCCESS);
      ASSERT_EQ(Bs()->HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&Access), EFI_SUCCESS);
    }
  }

  // Decides whether SetUp starts the images. A fixture that returns false must not use Hii or
  // Access, which then remain null.
  virtual bool LoadsImages() { return true; }

  EFI_STATUS Start(const char *Path) {
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = hostfw::LoadImageFile(Path, &Image);
    // A load failure is reported with the path and does not end the test; StartImage is skipped
    // then, as there is no image to start.
    EXPECT_EQ(Status, EFI_SUCCESS) << Path;
    return EFI_ERROR(Status) ? Status : Bs()->StartImage(Image, nullptr, nullptr);
  }

  // A controller with a path of its own (PciRoot(0)/Pci(Device,0)) and the
  // protocol the test driver manages.
  EFI_HANDLE NewController(uint8_t Device) {
    // The installed interface is a pointer into this vector, so the bytes must outlive the call.
    // When Paths grows, the inner vectors are moved and keep their buffers, so earlier pointers
    // remain good. In the PCI node the function byte precedes the device byte, hence 0 first.
    Paths.push_back(hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}),
                                    hostfw::NodeOf(1, 1, {0, Device})}));
    // A null handle asks the install to create a new one.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Paths.back().data(),
                                                      &kTestProtocol, nullptr, nullptr),
              EFI_SUCCESS);
    return Handle;
  }

  // A driver that reports one controller in the state (a healthy driver
  // reports itself only).
  EFI_HANDLE AddDriver(EFI_DRIVER_HEALTH_STATUS State, uint8_t Device, devices::HealthReport Report = {}) {
    devices::HealthScript Script;
    // One character is made from the number, so Device should be 0 to 9: 2 gives "Driver 2" and
    // "Disk 2". The same number is the PCI device of the controller, which keeps the paths of the
    // drivers in a test apart.
    Script.DriverName = u"Driver " + std::u16string(1, u'0' + Device);
    Script.ControllerName = u"Disk " + std::u16string(1, u'0' + Device);
    Script.Driver = State;
    // For a healthy driver the whole Report argument is dropped. For the others Controller and
    // Status are overwritten here, so a caller need set only the rest, such as Form, Messages or
    // AfterRepair.
    if (State != EfiDriverHealthStatusHealthy) {
      Report.Controller = NewController(Device);
      Report.Status = State;
      Script.Reports.push_back(Report);
    }
    return devices::AddDriverHealth(Script);
  }

  // The driver's own package list with a form set of the driver-health
  // class, owned by a handle with a path.
  EFI_HII_HANDLE AddOwnForm() {
    // Device 9 is kept apart from the numbers the tests give their drivers, so a link that shows
    // Pci(0x9,0x0) must come from the form's owner and not from a driver's controller.
    EFI_HANDLE Owner = NewController(9);
    return HiiAddPackages(&kDriverOwnFormSet, Owner, DriverOwnFormStrings, DriverOwnFormBin, nullptr);
  }

  // A driver whose controller, managed by the test driver, asks for a
  // reconnect.
  void AddReconnectingDriver() {
    EFI_HANDLE Controller = NewController(1);
    // Connecting first gives the reconnect something to disconnect. It also leaves Starts at 1,
    // the base from which the tests count.
    ASSERT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
    devices::HealthReport Report;
    Report.Controller = Controller;
    Report.Status = EfiDriverHealthStatusReconnectRequired;
    devices::AddDriverHealth({EfiDriverHealthStatusReconnectRequired, {Report}});
  }

  EFI_STATUS Call(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question,
                  EFI_BROWSER_ACTION_REQUEST *Request = nullptr) {
    EFI_IFR_TYPE_VALUE Value{};
    // Stands in when the caller passes no request, because the callback refuses a null one. A test
    // of that refusal has to call Access->Callback itself.
    EFI_BROWSER_ACTION_REQUEST Own = EFI_BROWSER_ACTION_REQUEST_NONE;
    return Access->Callback(Access, Action, Question, EFI_IFR_TYPE_ACTION, &Value, Request ? Request : &Own);
  }

  std::vector<Line> OpenList() {
    // The open callback fills the form, so the lines read next reflect the drivers as they are
    // now.
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, kListQuestion), EFI_SUCCESS);
    return LinesOf(Hii, kListFormSet);
  }

  EFI_HII_HANDLE Hii = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  // Storage for the installed device paths. It has to last as long as the handles that point into
  // it.
  std::vector<std::vector<uint8_t>> Paths;
};

TEST_F(WellcheckTest, BothFormSetsAreInOnePackageListOwnedByTheManagersPath) {
  EXPECT_TRUE(HasFormSet(kListFormSet));
  EXPECT_TRUE(HasFormSet(kConfigureFormSet));
  EFI_HANDLE Owner = nullptr;
  ASSERT_EQ(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Hii, &Owner), EFI_SUCCESS);
  EXPECT_EQ(hostfw::DevicePathToText(DevicePathFromHandle(Owner)),
            "VenHw(EBF8ED7C-0DD1-4787-84F1-F48D537DCACF)");
  // The list is of the platform-setup class (the device manager's), the
  // configure-only form set of its own GUID, which the repair asks for.
  auto Forms = hiisvc::ExportedPackages(Hii, EFI_HII_PACKAGE_FORMS);
  ASSERT_EQ(Forms.size(), 2u);
  // The package header takes 4 bytes. In the form set opcode after it the GUID is at 2, behind
  // opcode and length; the GUID's 16 bytes, title, help and flags put the first class GUID at 23.
  EXPECT_EQ(std::memcmp(&Forms[0][4 + 2], &kListFormSet, 16), 0);
  EXPECT_EQ(std::memcmp(&Forms[0][4 + 23], &kPlatformSetupClass, 16), 0);
  EXPECT_EQ(std::memcmp(&Forms[1][4 + 2], &kConfigureFormSet, 16), 0);
  EXPECT_EQ(std::memcmp(&Forms[1][4 + 23], &kConfigureFormSet, 16), 0);
  EXPECT_EQ(StringOf(Hii, 2), "Driver Health Manager");
  EXPECT_EQ(StringOf(Hii, 3), "List all the Driver Health instances to manage");
}

TEST_F(WellcheckTest, EachHealthStateGetsItsLineKindAndText) {
  EFI_HII_HANDLE Own = AddOwnForm();
  for (uint8_t State = 0; State <= EfiDriverHealthStatusRebootRequired; State++) {
    devices::HealthReport Report;
    // Each report gets the form, although only the state that needs configuration may turn it into
    // a link; the expected kinds below would catch a link on any other line.
    Report.Form = Own;
    AddDriver((EFI_DRIVER_HEALTH_STATUS)State, State, Report);
  }
  auto Lines = OpenList();
  ASSERT_EQ(Lines.size(), 6u);
  // Healthy and failed drivers offer nothing to start and are plain text. Repair, reconnect and
  // reboot are actions, and configuration is a reference to another form set.
  const uint8_t Kinds[] = {EFI_IFR_TEXT_OP,   EFI_IFR_ACTION_OP, EFI_IFR_REF_OP,
                           EFI_IFR_TEXT_OP,   EFI_IFR_ACTION_OP, EFI_IFR_ACTION_OP};
  for (unsigned State = 0; State < 6; State++) {
    SCOPED_TRACE(State);
    const Line &L = Lines[State];
    EXPECT_EQ(L.OpCode, Kinds[State]);
    std::string Digit(1, (char)('0' + State));
    // The healthy driver reports no controller, so its line has the driver's name alone. The
    // others put four spaces between driver and controller.
    EXPECT_EQ(L.Prompt, State == 0 ? "Driver 0" : "Driver " + Digit + "    Disk " + Digit);
    EXPECT_EQ(L.Help, std::string(kStateText[State]) + "\n");
    if (L.OpCode == EFI_IFR_ACTION_OP) {
      // The id follows the record's place in the list, text lines included: the repair line is
      // record 1 and question 4, the reboot line is record 5 and question 8.
      EXPECT_EQ(L.QuestionId, State + 3) << "record i is question i + 3";
      EXPECT_EQ(L.Flags, EFI_IFR_FLAG_CALLBACK);
    }
  }
  // The driver that needs configuration leads to its own form set, found by
  // its class, on the path of the package list's owner.
  EXPECT_EQ(std::memcmp(&Lines[2].FormSet, &kDriverOwnFormSet, 16), 0);
  EXPECT_EQ(Lines[2].DevicePath, "PciRoot(0x0)/Pci(0x9,0x0)");
  EXPECT_EQ(Lines[2].QuestionId, 0);
}

TEST_F(WellcheckTest, TheConfigureFormListsOnlyDriversThatNeedConfiguration) {
  EFI_HII_HANDLE Own = AddOwnForm();
  devices::HealthReport Report;
  Report.Form = Own;
  AddDriver(EfiDriverHealthStatusRepairRequired, 1);
  AddDriver(EfiDriverHealthStatusConfigurationRequired, 2, Report);
  AddDriver(EfiDriverHealthStatusFailed, 3);
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, kConfigureQuestion), EFI_SUCCESS);
  auto Lines = LinesOf(Hii, kConfigureFormSet);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].Prompt, "Driver 2    Disk 2");
  EXPECT_EQ(Lines[0].OpCode, EFI_IFR_REF_OP);
  EXPECT_TRUE(LinesOf(Hii, kListFormSet).empty()) << "the list form is left alone";
}

TEST_F(WellcheckTest, NoInstanceLeavesTheListEmpty) {
  // OpenList expects the open to succeed, so having no driver at all is an empty list and not an
  // error.
  EXPECT_TRUE(OpenList().empty());
  EXPECT_TRUE(LinesOf(Hii, kConfigureFormSet).empty());
}

TEST_F(WellcheckTest, AHelpTextHoldsTheStateABlankLineAndEachMessage) {
  EFI_HII_HANDLE Own = AddOwnForm();
  devices::HealthReport Report;
  Report.Messages = {{Own, STR_MESSAGE_CABLE}, {Own, STR_MESSAGE_FIRMWARE}};
  AddDriver(EfiDriverHealthStatusFailed, 1, Report);
  auto Lines = OpenList();
  ASSERT_EQ(Lines.size(), 1u);
  // The state's text ends its line, and a newline stands before each message: that makes the blank
  // line after the state and leaves none after the last message. Without messages the help ends
  // with the newline after the state.
  EXPECT_EQ(Lines[0].Help, "Failed.\n\nCheck the cable.\nUpdate the firmware.");
}

TEST_F(WellcheckTest, NamesComeFromTheComponentNamesOrElseFromDevicePaths) {
  // Component name 2 in English (the other drivers), ISO 639-2 in the
  // platform's "Lang", and none at all.
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // The size of 3 leaves the terminator out. LanguageSetting must add its own, here by copying
  // into 4 zeroed bytes, before the text is compared with the driver's list.
  ASSERT_EQ(Rt()->SetVariable(const_cast<CHAR16 *>(u"Lang"), &gEfiGlobalVariableGuid, Attributes, 3,
                              const_cast<char *>("fra")),
            EFI_SUCCESS);
  devices::HealthScript Iso;
  Iso.Driver = EfiDriverHealthStatusHealthy;
  EFI_HANDLE IsoDriver = devices::AddDriverHealth(Iso);
  // Goes on the driver's own handle, since that is where AskComponentNames looks for both name
  // protocols.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&IsoDriver, &gEfiComponentNameProtocolGuid, EFI_NATIVE_INTERFACE, &gIsoNames),
            EFI_SUCCESS);

  devices::HealthScript Nameless;
  Nameless.Driver = EfiDriverHealthStatusFailed;
  devices::HealthReport Report;
  Report.Controller = NewController(4);
  Report.Status = EfiDriverHealthStatusFailed;
  Nameless.Reports.push_back(Report);
  EFI_HANDLE NamelessDriver = devices::AddDriverHealth(Nameless);
  // A vendor hardware node whose GUID is all 0x11 bytes, easy to recognize in the expected text.
  // The vector must live until the end of the test because the handle points into it.
  std::vector<uint8_t> DriverPath = hostfw::PathOf({hostfw::NodeOf(1, 4, std::vector<uint8_t>(16, 0x11))});
  ASSERT_EQ(Bs()->InstallProtocolInterface(&NamelessDriver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                           DriverPath.data()),
            EFI_SUCCESS);

  auto Lines = OpenList();
  ASSERT_EQ(Lines.size(), 2u);
  // "fra" is in the list "engfra" and matches the variable, so it is chosen over the default "eng"
  // and the driver answers.
  EXPECT_EQ(Lines[0].Prompt, "Pilote ancien");
  // Driver and controller fall back separately, each to the path on its own handle.
  EXPECT_EQ(Lines[1].Prompt, "VenHw(11111111-1111-1111-1111-111111111111)    PciRoot(0x0)/Pci(0x4,0x0)");
}

TEST_F(WellcheckTest, ClosingTheFormDropsTheLinesStringsAndKeepsItsOwn) {
  // Snapshot taken before the first open. The comparison after the close is byte for byte, so a
  // string left over in the package would show.
  auto Before = hiisvc::ExportedPackages(Hii, EFI_HII_PACKAGE_STRINGS);
  AddDriver(EfiDriverHealthStatusFailed, 1);
  ASSERT_EQ(OpenList().size(), 1u);
  // The first new string follows the package's own ten.
  EXPECT_EQ(StringOf(Hii, 11), "Driver 1    Disk 1");
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_FORM_CLOSE, kListQuestion), EFI_SUCCESS);
  EXPECT_EQ(StringOf(Hii, 11), "<none>");
  EXPECT_EQ(StringOf(Hii, 10), "Healthy.");
  EXPECT_EQ(hiisvc::ExportedPackages(Hii, EFI_HII_PACKAGE_STRINGS), Before);
  EXPECT_EQ(hiisvc::ExportedPackages(Hii, EFI_HII_PACKAGE_FORMS).size(), 2u) << "the forms stay";
}

TEST_F(WellcheckTest, ARepairRunsTheDriversRepairAndTheListShowsTheOutcome) {
  devices::HealthReport Report;
  // The state the scripted driver reports once its repair has run.
  Report.AfterRepair = EfiDriverHealthStatusHealthy;
  EFI_HANDLE Driver = AddDriver(EfiDriverHealthStatusRepairRequired, 1, Report);
  ASSERT_EQ(OpenList().size(), 1u);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Question 3 is record 0, the only one in the list.
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 3, &Request), EFI_SUCCESS);
  EXPECT_EQ(devices::HealthCallsOf(Driver).Repairs, 1u);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  // Read without a new open: the callback that ran the repair must have rebuilt the list itself.
  // The former action line is now plain text, so the repair can't be chosen again.
  auto Lines = LinesOf(Hii, kListFormSet);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].OpCode, EFI_IFR_TEXT_OP);
  EXPECT_EQ(Lines[0].Help, "Healthy.\n");
  EXPECT_THAT(sim::Machine::Current().DebugLog(), HasSubstr("[DriverHealthManagement]RepairNotify: 2/2\r\n"));
}

TEST_F(WellcheckTest, AReconnectDisconnectsAndConnectsTheControllerAgain) {
  AddReconnectingDriver();
  ASSERT_EQ(OpenList().size(), 1u);
  // Run under the reset catcher so that a reset taken by mistake is reported as a failed
  // expectation.
  auto Reset = hostfw::RunUntilReset([&] { EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, 3), EFI_SUCCESS); });
  EXPECT_FALSE(Reset.Happened);
  EXPECT_EQ(gDriver.Stops, 1);
  // One start from the connect in AddReconnectingDriver and one from the reconnect.
  EXPECT_EQ(gDriver.Starts, 2);
}

TEST_F(WellcheckTest, AControllerThatCannotBeDisconnectedAndARebootResetWarm) {
  AddReconnectingDriver();
  gDriver.RefuseStop = true;
  AddDriver(EfiDriverHealthStatusRebootRequired, 2);
  ASSERT_EQ(OpenList().size(), 2u);
  // Question 3 is the record of the controller that refuses to stop, question 4 that of the driver
  // asking for a reboot. Both must end in the same warm reset.
  for (EFI_QUESTION_ID Question : {3, 4}) {
    auto Reset = hostfw::RunUntilReset([&] { Call(EFI_BROWSER_ACTION_CHANGED, Question); });
    EXPECT_TRUE(Reset.Happened) << Question;
    EXPECT_EQ(Reset.Type, EfiResetWarm);
    EXPECT_EQ(Reset.Status, EFI_SUCCESS);
  }
  EXPECT_EQ(gDriver.Starts, 1) << "nothing was connected again";
}

TEST_F(WellcheckTest, QuestionsThatNameNoRecordAndMissingArgumentsAreRefused) {
  EFI_HANDLE Driver = AddDriver(EfiDriverHealthStatusRepairRequired, 1);
  ASSERT_EQ(OpenList().size(), 1u);
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // With one record, 3 is the only valid record question. 4 gives index 1, just past the end, and
  // 0 lies below the offset, where an unchecked unsigned subtraction of 3 would wrap to a huge
  // index. A CHANGING action is unsupported even for a valid record, while retrieving the list
  // question succeeds.
  struct {
    const char *What;
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Question;
    EFI_IFR_TYPE_VALUE *Value;
    EFI_BROWSER_ACTION_REQUEST *Request;
    EFI_STATUS Expected;
  } Cases[] = {
      {"past the last record", EFI_BROWSER_ACTION_CHANGED, 4, &Value, &Request, EFI_INVALID_PARAMETER},
      {"the largest id", EFI_BROWSER_ACTION_CHANGED, 0xFFFF, &Value, &Request, EFI_INVALID_PARAMETER},
      {"below the records", EFI_BROWSER_ACTION_CHANGED, 0, &Value, &Request, EFI_INVALID_PARAMETER},
      {"no value", EFI_BROWSER_ACTION_CHANGED, 3, nullptr, &Request, EFI_INVALID_PARAMETER},
      {"no request", EFI_BROWSER_ACTION_CHANGED, 3, &Value, nullptr, EFI_INVALID_PARAMETER},
      {"changing", EFI_BROWSER_ACTION_CHANGING, 3, &Value, &Request, EFI_UNSUPPORTED},
      {"retrieve of the list", EFI_BROWSER_ACTION_RETRIEVE, 1, &Value, &Request, EFI_SUCCESS},
  };
  for (const auto &C : Cases) {
    // Calls the protocol directly because the helper Call would replace the null value and request
    // that two of the cases need.
    EXPECT_EQ(Access->Callback(Access, C.Action, C.Question, EFI_IFR_TYPE_ACTION, C.Value, C.Request), C.Expected)
        << C.What;
  }
  // Not one of the calls may have reached the driver, the valid question with a missing argument
  // included.
  EXPECT_EQ(devices::HealthCallsOf(Driver).Repairs, 0u);
}

TEST_F(WellcheckTest, TheFormsKeepNoStore) {
  EFI_STRING Progress = nullptr, Results = nullptr;
  CHAR16 Request[] = u"GUID=00&NAME=00&PATH=00&OFFSET=0&WIDTH=1";
  EXPECT_EQ(Access->ExtractConfig(Access, Request, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->ExtractConfig(Access, Request, &Progress, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->ExtractConfig(Access, Request, &Progress, &Results), EFI_NOT_FOUND);
  // Progress at the start of the request tells the caller that no part of it was processed.
  EXPECT_EQ(Progress, Request);
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Access->RouteConfig(Access, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->RouteConfig(Access, Request, nullptr), EFI_INVALID_PARAMETER);
  // Cleared so that the check after RouteConfig can't pass on a pointer left by an earlier call.
  Progress = nullptr;
  EXPECT_EQ(Access->RouteConfig(Access, Request, &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Request);
}

TEST_F(WellcheckTest, AFormSetWhoseClassesRunPastItsOpcodeIsNoLinkTarget) {
  // A driver's package list whose form set claims three classes in an
  // opcode long enough for one; the bytes after it (another opcode) hold
  // the driver-health class where a second class would be.
  EFI_GUID Health = EFI_HII_DRIVER_HEALTH_FORMSET_GUID;
  // The first three bytes are the package length, filled in once the size is known. The opcode
  // length of 23 + 16 = 39 leaves room for exactly one class GUID.
  std::vector<uint8_t> Package = {0, 0, 0, EFI_HII_PACKAGE_FORMS, EFI_IFR_FORM_SET_OP, 23 + 16};
  Package.insert(Package.end(), (uint8_t *)&kDriverOwnFormSet, (uint8_t *)&kDriverOwnFormSet + 16);
  // Title string 2, help string 3 and flags 3. The low two bits of the flags are the class count,
  // so the opcode claims three classes.
  Package.insert(Package.end(), {2, 0, 3, 0, 3});
  Package.insert(Package.end(), (uint8_t *)&kPlatformSetupClass, (uint8_t *)&kPlatformSetupClass + 16);
  std::vector<uint8_t> Next((uint8_t *)&Health, (uint8_t *)&Health + 16);
  // The GUID's first two bytes are read as opcode and length by anyone walking the package. The
  // low seven bits of the second are the length, so padding to that size keeps the package well
  // formed and leaves the opcode before it as the only oddity.
  Next.resize(Next[1] & 0x7F, 0);
  Package.insert(Package.end(), Next.begin(), Next.end());
  // Sets only the lowest of the three length bytes, which is enough while the package is shorter
  // than 256 bytes.
  Package[0] = (uint8_t)Package.size();
  std::vector<uint8_t> Blob(4);
  // HiiAddPackages expects each block to begin with a 4-byte length that counts itself as well as
  // the packages after it.
  uint32_t BlobLength = (uint32_t)(4 + Package.size());
  std::memcpy(Blob.data(), &BlobLength, 4);
  Blob.insert(Blob.end(), Package.begin(), Package.end());
  EFI_GUID ListGuid = {0x1, 0x2, 0x3, {4}};
  EFI_HII_HANDLE Short = HiiAddPackages(&ListGuid, nullptr, Blob.data(), nullptr);
  ASSERT_NE(Short, nullptr);
  devices::HealthReport Report;
  Report.Form = Short;
  AddDriver(EfiDriverHealthStatusConfigurationRequired, 1, Report);
  auto Lines = OpenList();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].OpCode, EFI_IFR_TEXT_OP) << "a driver with no form set of the class keeps a plain line";
  EXPECT_EQ(Lines[0].Help, "Configuration Required.\n");
}

// The boot manager's repair shows the configure form set; its line leads the
// user to the driver's own form set.
TEST_F(WellcheckTest, TheRepairShowsTheConfigureFormWhoseLineOpensTheDriversForm) {
  EFI_HII_HANDLE Own = AddOwnForm();
  devices::HealthReport Report;
  Report.Form = Own;
  EFI_HANDLE Driver = AddDriver(EfiDriverHealthStatusConfigurationRequired, 2, Report);
  // Filled in from the health records further down, before the repair runs. The scripted step
  // captures it by reference and so sees the final value.
  EFI_HANDLE Controller = nullptr;
  formbrowser::User User;
  User.Then([] { EXPECT_THAT(ScreenText(), HasSubstr("Driver 2    Disk 2")); }, "Enter")
      .Then([&] {
              EXPECT_GE(formbrowser::ShownForms().size(), 2u);
              // Configured: the next pass of the repair finds nothing to do.
              devices::SetHealth(Driver, Controller, nullptr, EfiDriverHealthStatusHealthy);
            },
            "Esc Esc");
  UINTN Count = 0;
  DriverHealthRecord *Records = BmGetDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 1u);
  // The handle is copied out before the records are freed. They are fetched only to learn which
  // controller the scripted driver reported.
  Controller = Records[0].ControllerHandle;
  BmFreeDriverHealthInfo(Records, Count);
  BmRunDriverHealthRepair();
  std::vector<EFI_GUID> Shown;
  for (const auto &Form : formbrowser::ShownForms()) Shown.push_back(Form.FormSet);
  // Only the first two forms are checked, in order: the configure form set, then the driver's own,
  // opened from its line.
  ASSERT_GE(Shown.size(), 2u);
  EXPECT_EQ(std::memcmp(&Shown[0], &kConfigureFormSet, 16), 0);
  EXPECT_EQ(std::memcmp(&Shown[1], &kDriverOwnFormSet, 16), 0);
}

//
// The image's entry with each of its allocations failing in turn.
//
class WellcheckEntryTest : public WellcheckTest {
 protected:
  // The sweep starts Wellcheck itself, and its check that no config access protocol exists would
  // fail if SetUp had already started the image.
  bool LoadsImages() override { return false; }
};

TEST_F(WellcheckEntryTest, EachFailedAllocationOfTheEntryIsAnErrorWithNothingLeftBehind) {
  size_t Lists = hiisvc::PackageListCount();
  // The callback checks the state left by a failed start: as many package lists as before, and no
  // handle with a config access protocol.
  unsigned Failed = hostfw::SweepImageStart(WELLCHECK_IMAGE_PATH, [&] {
    EXPECT_EQ(hiisvc::PackageListCount(), Lists);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Handles),
              EFI_NOT_FOUND);
  });
  EXPECT_GE(Failed, 1u) << "the package list is an allocation";
}

TEST_F(WellcheckTest, EachFailedAllocationOfAFormOpenIsAnErrorWithNothingLeftBehind) {
  EFI_HII_HANDLE Own = AddOwnForm();
  devices::HealthReport Report;
  Report.Form = Own;
  Report.Messages = {{Own, STR_MESSAGE_CABLE}};
  AddDriver(EfiDriverHealthStatusConfigurationRequired, 1, Report);
  AddDriver(EfiDriverHealthStatusRepairRequired, 2);
  // With every allocation granted the open holds the record array; a
  // failed open may hold a shorter one, never more.
  ASSERT_EQ(OpenList().size(), 2u);
  // Measured with the form open, so the record array of a complete open is part of the limit used
  // in the loop.
  size_t Pool = hostfw::LiveMemory().PoolBlocks;
  bool Through = false;
  unsigned Allowed = 0;
  // Allowed is how many allocations succeed before one fails: 0 fails the first, 1 the second, and
  // so on until an open finishes within its budget. The cap of 400 ends the loop if that never
  // happens, and the check of Through then fails.
  for (; Allowed < 400 && !Through; Allowed++) {
    SCOPED_TRACE(Allowed);
    // Closing first drops the strings and records of the previous round, so each open starts from
    // the same state and its allocations can be counted alike.
    ASSERT_EQ(Call(EFI_BROWSER_ACTION_FORM_CLOSE, kListQuestion), EFI_SUCCESS);
    hostfw::FailAllocations(Allowed);
    EFI_STATUS Status = Call(EFI_BROWSER_ACTION_FORM_OPEN, kListQuestion);
    // A failure still pending means the open never got as far as the failing allocation, so it ran
    // complete. It is read before the injection is switched off.
    Through = hostfw::PendingAllocationFailures() != 0;
    hostfw::StopFailingAllocations();
    if (Through) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(LinesOf(Hii, kListFormSet).size(), 2u);
    }
    EXPECT_LE(hostfw::LiveMemory().PoolBlocks, Pool);
  }
  EXPECT_TRUE(Through);
  // The loop adds one more after the round that succeeds: an open that needs 20 allocations ends
  // with Allowed at 21.
  EXPECT_GT(Allowed, 20u) << "an open allocates for every line";
}

}  // namespace

namespace {

// The instances the run tool makes for the setup pages: one per state, the
// one that needs configuration with its own form set.
TEST_F(WellcheckTest, TheScriptedDriversOfEveryStateShowTheirLines) {
  devices::AddDriverHealthStates({EfiDriverHealthStatusHealthy, EfiDriverHealthStatusRepairRequired,
                                  EfiDriverHealthStatusConfigurationRequired, EfiDriverHealthStatusFailed,
                                  EfiDriverHealthStatusReconnectRequired, EfiDriverHealthStatusRebootRequired});
  auto Lines = OpenList();
  ASSERT_EQ(Lines.size(), 6u);
  EXPECT_EQ(Lines[0].Prompt, "Driver 0");
  EXPECT_EQ(Lines[2].Prompt, "Driver 2    Disk 2");
  EXPECT_EQ(Lines[2].OpCode, EFI_IFR_REF_OP);
  // The link has the path of the owner of this driver's form package, which AddDriverHealthStates
  // sets up itself; AddOwnForm with its device 9 is not used here.
  EXPECT_EQ(Lines[2].DevicePath, "PciRoot(0x0)/Pci(0x12,0x0)");
  for (unsigned State = 0; State < 6; State++) EXPECT_EQ(Lines[State].Help, std::string(kStateText[State]) + "\n");
}

}  // namespace
