// The boot maintenance library in the host firmware: a fresh firmware per
// test with the HII services, the form browser, the display engine, the
// PCD, serial-port and device stand-ins; variables put in place before the
// library's constructor runs, and read back as bytes (and through
// libefiboot and libefivar, the operating system's readers).
#pragma once

#include <Devices/Devices.h>
#include <FormBrowser/FormBrowser.h>
#include <HiiServices/FormReader.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <PcdStandin/PcdStandin.h>
#include <Serial/SerialPorts.h>
#include <Storage/Storage.h>

#include <Guid/GlobalVariable.h>
#include <Guid/TerminalTypes.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../BootMaintenanceManager.h"
#include "BootMaintenanceManagerUiLibHii.h"
#include "EfivarPeer.h"

using Bytes = std::vector<uint8_t>;

namespace bmmtest {

// What the file chooser stand-in does when the library opens it: the path
// it hands to the library's handler (none: the user leaves at once).
struct ChooserScript {
  std::optional<Bytes> Chosen;
  std::u16string Filter;
  int Calls = 0;
  bool HandlerAnswer = false;
};
inline ChooserScript gChooser;

inline std::u16string NameOf(const std::u16string &Prefix, unsigned Number) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Name = Prefix;
  for (int Shift = 12; Shift >= 0; Shift -= 4) Name += Digits[(Number >> Shift) & 0xF];
  return Name;
}

// EFI_LOAD_OPTION bytes built by hand.
inline Bytes LoadOptionBytes(UINT32 Attributes, const std::u16string &Description, const Bytes &Path,
                             const Bytes &Optional = {}) {
  Bytes Out(6);
  std::memcpy(Out.data(), &Attributes, 4);
  uint16_t Length = (uint16_t)Path.size();
  std::memcpy(Out.data() + 4, &Length, 2);
  const uint8_t *Text = reinterpret_cast<const uint8_t *>(Description.c_str());
  Out.insert(Out.end(), Text, Text + (Description.size() + 1) * 2);
  Out.insert(Out.end(), Path.begin(), Path.end());
  Out.insert(Out.end(), Optional.begin(), Optional.end());
  return Out;
}

// PciRoot(0)/Pci(Device,0)/HD-like file path "\EFI\<Tag>.efi".
inline Bytes FilePath(uint8_t Device, const std::u16string &File) {
  Bytes Name(reinterpret_cast<const uint8_t *>(File.c_str()),
             reinterpret_cast<const uint8_t *>(File.c_str()) + (File.size() + 1) * 2);
  return hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}), hostfw::NodeOf(1, 1, {0, Device}),
                         hostfw::NodeOf(4, 4, Name)});
}

// A legacy (BBS) path of a device type.
inline Bytes LegacyPath(uint16_t DeviceType) {
  return hostfw::PathOf({hostfw::NodeOf(5, 1, {(uint8_t)DeviceType, (uint8_t)(DeviceType >> 8), 0, 0, 'x', 0})});
}

class BmmTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    gChooser = {};
    EFI_HANDLE Self = hostfw::FirmwareImageHandle();
    UefiBootServicesTableLibConstructor(Self, St());
    UefiRuntimeServicesTableLibConstructor(Self, St());
    ASSERT_EQ(UefiDevicePathLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(DxeServicesTableLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(HobLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(formbrowser::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(pcdstd::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(serialports::Install(St()), EFI_SUCCESS);
    EFI_HANDLE Engine = nullptr;
    ASSERT_EQ(hostfw::LoadImageFile(FORMVIEW_IMAGE_PATH, &Engine), EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Engine, nullptr, nullptr), EFI_SUCCESS);
  }

  void TearDown() override {
    if (Constructed) BootMaintenanceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
    FirmwareTest::TearDown();
  }

  void Construct() {
    ASSERT_EQ(BootMaintenanceManagerUiLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    Constructed = true;
  }

  BmmCallbackData *Bmm() { return mBmmCallbackInfo; }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() { return &mBmmCallbackInfo->BmmConfigAccess; }

  //
  // Variables.
  //
  EFI_STATUS SetRaw(const std::u16string &Name, const Bytes &Data, UINT32 Attributes = 7) {
    return Rt()->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, Attributes, Data.size(),
                             const_cast<uint8_t *>(Data.data()));
  }
  std::optional<Bytes> Raw(const std::u16string &Name) {
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (Rt()->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, &Attributes, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL)
      return std::nullopt;
    Bytes Data(Size);
    Rt()->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, &Attributes, &Size, Data.data());
    return Data;
  }
  void SetOrder(const std::u16string &Name, const std::vector<uint16_t> &Numbers) {
    Bytes Data(Numbers.size() * 2);
    std::memcpy(Data.data(), Numbers.data(), Data.size());
    ASSERT_EQ(SetRaw(Name, Data), EFI_SUCCESS);
  }
  std::optional<std::vector<uint16_t>> Order(const std::u16string &Name) {
    auto Data = Raw(Name);
    if (!Data) return std::nullopt;
    std::vector<uint16_t> Numbers(Data->size() / 2);
    std::memcpy(Numbers.data(), Data->data(), Numbers.size() * 2);
    return Numbers;
  }
  void PutOption(const std::u16string &Prefix, uint16_t Number, const std::u16string &Description,
                 UINT32 Attributes = 1, std::optional<Bytes> Path = std::nullopt, const Bytes &Optional = {}) {
    Bytes Option = LoadOptionBytes(Attributes, Description, Path ? *Path : FilePath(1, u"\\EFI\\" + Description),
                                   Optional);
    ASSERT_EQ(SetRaw(NameOf(Prefix, Number), Option), EFI_SUCCESS);
  }
  // Boot options 0..Count-1, active, in BootOrder in that order.
  void PutBootOptions(unsigned Count) {
    std::vector<uint16_t> Numbers;
    for (unsigned N = 0; N < Count; N++) {
      PutOption(u"Boot", (uint16_t)N, u"Option" + std::u16string(1, (char16_t)(u'A' + N)));
      Numbers.push_back((uint16_t)N);
    }
    SetOrder(u"BootOrder", Numbers);
  }

  //
  // The store: a submission of the edited copy, as the browser makes it
  // (the whole store, the routing protocol's text).
  //
  std::u16string Header() {
    EFI_STRING Text = BuildConfigHeader(&BootMaintenanceFormSetGuid, u"BmmData", Bmm()->BmmDriverHandle);
    std::u16string Out(Text);
    FreePool(Text);
    return Out;
  }
  // Every field of the store as an element of its own, as the browser
  // writes them ("&OFFSET=a64&WIDTH=2").
  std::u16string ConfigurationOf(const BmmNvData &Data) {
    static const std::pair<size_t, size_t> kFields[] = {
        {0, 2},       {4, 4},       {526, 100},  {626, 100},  {726, 100},  {828, 400},  {1228, 400},
        {1628, 100},  {1728, 100},  {1828, 100}, {1928, 100}, {2028, 100}, {2128, 100}, {2228, 100},
        {2328, 100},  {2428, 100},  {2528, 100}, {2660, 2},   {2662, 200}, {2862, 254}, {3116, 200},
        {3316, 254},  {3570, 1},    {3571, 1},   {3573, 1}};
    std::u16string Request = Header();
    for (const auto &[Offset, Width] : kFields) {
      char Element[40];
      std::snprintf(Element, sizeof Element, "&OFFSET=%zx&WIDTH=%zx", Offset, Width);
      Request += hostfw::FromUtf8(Element);
    }
    EFI_STRING Results = nullptr, Progress = nullptr;
    EXPECT_EQ(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request.data(), (const UINT8 *)&Data, sizeof Data,
                                               &Results, &Progress),
              EFI_SUCCESS);
    std::u16string Out(Results);
    FreePool(Results);
    return Out;
  }
  // Submits the saved copy changed by Edit; the status of RouteConfig.
  EFI_STATUS Submit(const std::function<void(BmmNvData &)> &Edit, EFI_STRING *Progress = nullptr,
                    std::u16string *Text = nullptr) {
    return SubmitFrom(Bmm()->BmmSavedNvData, Edit, Progress, Text);
  }
  // Submits the edit buffer as the callbacks left it.
  EFI_STATUS SubmitEdited(const std::function<void(BmmNvData &)> &Edit = [](BmmNvData &) {}) {
    return SubmitFrom(Bmm()->BmmFakeNvData, Edit, nullptr, nullptr);
  }
  EFI_STATUS SubmitFrom(const BmmNvData &Base, const std::function<void(BmmNvData &)> &Edit, EFI_STRING *Progress,
                        std::u16string *Text) {
    BmmNvData Data = Base;
    Edit(Data);
    std::u16string Configuration = ConfigurationOf(Data);
    if (Text != nullptr) *Text = Configuration;
    EFI_STRING Own = nullptr;
    EFI_STATUS Status = Access()->RouteConfig(Access(), Text ? Text->data() : Configuration.data(), Progress ? Progress : &Own);
    return Status;
  }

  // The callback as the browser calls it.
  EFI_STATUS Call(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE Value = {},
                  EFI_BROWSER_ACTION_REQUEST *Request = nullptr) {
    EFI_BROWSER_ACTION_REQUEST Own = EFI_BROWSER_ACTION_REQUEST_NONE;
    return Access()->Callback(Access(), Action, Question, EFI_IFR_TYPE_NUM_SIZE_8, &Value, Request ? Request : &Own);
  }

  // The user changes a question of the store: the edit buffer takes the
  // value (the browser's copy would), then the browser reports the change.
  EFI_STATUS Change(EFI_QUESTION_ID Question, const std::function<void(BmmNvData &)> &Edit, UINT8 Value = 0) {
    Edit(Bmm()->BmmFakeNvData);
    EFI_IFR_TYPE_VALUE V{};
    V.u8 = Value;
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, Question, V), EFI_SUCCESS);
    return Call(EFI_BROWSER_ACTION_CHANGED, Question, V);
  }

  // The labels' content of a form of the boot maintenance form set.
  std::vector<hiisvc::IfrOpcode> Page(EFI_FORM_ID Form, uint16_t Label = 0) {
    return hiisvc::LabelContent(Bmm()->BmmHiiHandle, BootMaintenanceFormSetGuid, Form, Label == 0 ? Form : Label);
  }
  std::string Text(EFI_STRING_ID Id) { return hiisvc::TextOf(Bmm()->BmmHiiHandle, Id); }
  std::vector<hiisvc::IfrOpcode> Questions(EFI_FORM_ID Form, uint8_t OpCode, uint16_t Label = 0) {
    std::vector<hiisvc::IfrOpcode> Out;
    for (auto &Op : Page(Form, Label))
      if (Op.OpCode == OpCode) Out.push_back(Op);
    return Out;
  }

  bool Constructed = false;
};

}  // namespace bmmtest
