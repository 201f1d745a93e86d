// Fuzz target: the boot maintenance menus built over variables another
// firmware or an operating system may have left. The input is a run of
// records, each a variable number (one byte, taken modulo the names
// below), a length (two bytes, little-endian, cut to what is left) and the
// variable's bytes. The library's constructor reads the boot and driver
// options through their order, BootNext, the console variables and the
// consoles' device lists (two serial ports exist), then the destructor
// frees every menu.
#include <PcdStandin/PcdStandin.h>
#include <Serial/SerialPorts.h>

#include <Library/FileExplorerLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormBrowser2.h>
#include <Sim/Fuzz.h>

#include <cstring>
#include <string>
#include <vector>

#include "../BootMaintenanceManager.h"
#include "FuzzFirmware.h"

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0xB007F024, 0x6101, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// The menus never open the file chooser.
EFI_STATUS EFIAPI FileExplorerChooseFile(EFI_DEVICE_PATH_PROTOCOL *, CHAR16 *, CHOOSE_HANDLER,
                                         EFI_DEVICE_PATH_PROTOCOL **) {
  return EFI_UNSUPPORTED;
}
}

namespace {

// The menus are built without a page being shown: the library only looks
// the browser up.
EFI_STATUS EFIAPI NoSendForm(CONST EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *, UINTN, EFI_GUID *, EFI_FORM_ID,
                             CONST EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoBrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *, UINTN *, EFI_STRING, BOOLEAN, CONST EFI_GUID *,
                                    CONST CHAR16 *) {
  return EFI_UNSUPPORTED;
}
EFI_FORM_BROWSER2_PROTOCOL mBrowser = {NoSendForm, NoBrowserCallback};

const char16_t *const kNames[] = {
    u"Boot0000", u"Boot0001", u"Boot0002", u"Driver0000", u"Driver0001", u"BootOrder",  u"DriverOrder",
    u"BootNext", u"ConIn",    u"ConOut",   u"ErrOut",     u"ConInDev",   u"ConOutDev", u"ErrOutDev",
};

}  // namespace

// Once, before the first input: the boot manager's fuzz firmware, with
// what the menus look up besides: the browser, the PCD and two serial ports.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  bmfuzz::StartOnce();
  __lsan::ScopedDisabler KeptForTheRun;
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  EFI_HANDLE Browser = nullptr;
  gBS->InstallProtocolInterface(&Browser, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE, &mBrowser);
  pcdstd::Install(St);
  serialports::Install(St);
  serialports::AddSerialPort({.Uid = 0});
  serialports::AddSerialPort({.Uid = 1, .BaudRate = 9600, .DataBits = 7, .Parity = EvenParity, .StopBits = TwoStopBits});
  return 0;
}

namespace {

// Every variable of the last input (and what the library wrote) goes.
void ForgetVariables() {
  std::vector<std::pair<std::u16string, EFI_GUID>> Found;
  std::vector<CHAR16> Name(1, 0);
  EFI_GUID Guid{};
  for (;;) {
    UINTN Size = Name.size() * sizeof(CHAR16);
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Name.resize(Size / sizeof(CHAR16) + 1, 0);
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    Found.emplace_back(std::u16string(reinterpret_cast<const char16_t *>(Name.data())), Guid);
  }
  for (auto &[Text, Owner] : Found) {
    gRT->SetVariable(reinterpret_cast<CHAR16 *>(Text.data()), &Owner, 0, 0, nullptr);
  }
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  ForgetVariables();
  for (size_t At = 0; At < Size;) {
    const char16_t *Name = kNames[Data[At] % (sizeof kNames / sizeof kNames[0])];
    size_t Length = 0;
    if (Size - At >= 3) {
      Length = Data[At + 1] | (size_t(Data[At + 2]) << 8);
    }
    At += (Size - At >= 3) ? 3 : Size - At;
    Length = Length < Size - At ? Length : Size - At;
    UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if (std::u16string(Name).find(u"Dev") == std::u16string::npos) {
      Attributes |= EFI_VARIABLE_NON_VOLATILE;
    }
    gRT->SetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)), &gEfiGlobalVariableGuid,
                     Attributes, Length, const_cast<uint8_t *>(Data + At));
    At += Length;
  }
  EFI_HANDLE Image = hostfw::FirmwareImageHandle();
  if (!EFI_ERROR(BootMaintenanceManagerUiLibConstructor(Image, hostfw::SystemTable()))) {
    // What the pages ask of the menus besides building them.
    FreeBootOptionNumber();
    FreeDriverOptionNumber();
    BootMaintenanceManagerUiLibDestructor(Image, hostfw::SystemTable());
  }
  return 0;
}
