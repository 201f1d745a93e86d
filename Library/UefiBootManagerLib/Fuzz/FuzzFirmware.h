// The host firmware one fuzz target runs the library in: started once,
// with the library's image-wide tables bound, and a known set of
// variables before each input.
#pragma once

#include <Guid/GlobalVariable.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/Harness.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../InternalBootManagerLib.h"

extern "C" EFI_STATUS EFIAPI HobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace bmfuzz {

inline void StartOnce() {
  static bool Started = false;
  if (Started) {
    return;
  }
  Started = true;
  // The firmware lives as long as the process: what it allocates at start
  // is no leak of the first input.
  __lsan::ScopedDisabler KeptForTheRun;
  hostfw::Start();
  EFI_HANDLE Image = hostfw::FirmwareImageHandle();
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  UefiBootServicesTableLibConstructor(Image, St);
  UefiRuntimeServicesTableLibConstructor(Image, St);
  UefiDevicePathLibConstructor(Image, St);
  UefiLibConstructor(Image, St);
  DxeServicesTableLibConstructor(Image, St);
  HobLibConstructor(Image, St);
  hiisvc::Install(St);
  UefiHiiServicesLibConstructor(Image, St);
}

inline void SetGlobal(const char16_t *Name, const void *Data, size_t Size, EFI_GUID Guid = gEfiGlobalVariableGuid) {
  gRT->SetVariable(const_cast<CHAR16 *>(Name), &Guid, 7, Size, const_cast<void *>(Data));
}

// The input in a heap block of its exact size, so that AddressSanitizer
// sees every read past it.
inline std::vector<uint8_t> Exact(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Copy(Data, Data + Size);
  Copy.shrink_to_fit();
  return Copy;
}

}  // namespace bmfuzz
