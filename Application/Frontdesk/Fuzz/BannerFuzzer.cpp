// Fuzz target: the front page banner over SMBIOS structure tables as a
// platform may publish them. The input is the structure table (formatted
// areas and string sets, an end-of-table structure optional), served by the
// SMBIOS stand-in; the banner reads the BIOS, system, processor and memory
// range records from it into the front page's strings.
#include <PcdStandin/PcdStandin.h>
#include <SmbiosTables/SmbiosTables.h>

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Smbios.h>
#include <Sim/Fuzz.h>

#include <cstddef>
#include <vector>

#include "../Frontdesk.h"
#include "FuzzFirmware.h"

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0xB007F025, 0x6101, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
}

namespace {

EFI_GUID kFrontPageFormSet = FRONT_PAGE_FORM_SET_GUID;

}  // namespace

// Once, before the first input: the boot manager's fuzz firmware, with
// the PCD and the application's strings.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  bmfuzz::StartOnce();
  __lsan::ScopedDisabler KeptForTheRun;
  pcdstd::Install(hostfw::SystemTable());
  RegisterAppStrings(hostfw::FirmwareImageHandle());
  return 0;
}

namespace {

// The table of this input leaves with its protocol, so that the next
// input's is the only one found.
void RemoveSmbios() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSmbiosProtocolGuid, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    gBS->HandleProtocol(Handles[Index], &gEfiSmbiosProtocolGuid, &Interface);
    gBS->UninstallProtocolInterface(Handles[Index], &gEfiSmbiosProtocolGuid, Interface);
  }
  FreePool(Handles);
}

// Whether the service hands the records out one after the other. Handles
// of a table are unique, as the service assigns them; a table that repeats
// one (or uses the reserved one) would make GetNext go round for ever,
// which no SMBIOS service does.
bool HandlesAreUnique(size_t Size) {
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, (VOID **)&Smbios))) {
    return false;
  }
  std::vector<bool> Seen(0x10000, false);
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  // A record takes at least six bytes: the walk cannot be longer.
  for (size_t Steps = 0; Steps <= Size / 6; Steps++) {
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr))) {
      return true;
    }
    if (Handle == SMBIOS_HANDLE_PI_RESERVED || Seen[Handle]) {
      return false;
    }
    Seen[Handle] = true;
  }
  return false;
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (EFI_ERROR(smbiosstd::Install(hostfw::SystemTable(), std::vector<uint8_t>(Data, Data + Size)))) {
    // A table the service would not publish never reaches the banner.
    return -1;
  }
  if (!HandlesAreUnique(Size)) {
    RemoveSmbios();
    return -1;
  }
  // The page's strings as the image publishes them, for each input anew.
  gFrontPagePrivate.HiiHandle = HiiAddPackages(&kFrontPageFormSet, nullptr, FrontPageBin, FrontPageStrings, NULL);
  if (gFrontPagePrivate.HiiHandle != nullptr) {
    UpdateFrontPageBanner();
    HiiRemovePackages(gFrontPagePrivate.HiiHandle);
    gFrontPagePrivate.HiiHandle = nullptr;
  }
  RemoveSmbios();
  return 0;
}
