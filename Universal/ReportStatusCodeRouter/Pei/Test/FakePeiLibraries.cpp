// The few HOB-library and PEI-services-library routines the status-code
// modules call, over the fake services, for builds that do not have the PEI
// libraries yet.
#include "FakePeiServices.h"

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

#include <cstring>

namespace {

// Looked up on every call, so these routines follow whichever instance is current; one has to
// exist before any of them is called.
fakepei::PeiServices& Services() { return fakepei::PeiServices::Current(); }

}  // namespace

extern "C" {

VOID* EFIAPI GetHobList(VOID) { return Services().HobList(); }

// HobStart itself is examined too, so a caller that wants the next match passes the HOB after the
// last one found, or it gets the same one again. The walk relies on an end HOB closing the list.
VOID* EFIAPI GetNextGuidHob(CONST EFI_GUID* Guid, CONST VOID* HobStart) {
  auto* Hob = static_cast<UINT8*>(const_cast<VOID*>(HobStart));
  for (;;) {
    auto* Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    auto* GuidHob = reinterpret_cast<EFI_HOB_GUID_TYPE*>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&GuidHob->Name, Guid, sizeof(EFI_GUID)) == 0) {
      return Hob;
    }
    Hob += Header->HobLength;
  }
}

VOID* EFIAPI GetFirstGuidHob(CONST EFI_GUID* Guid) { return GetNextGuidHob(Guid, GetHobList()); }

VOID* EFIAPI BuildGuidHob(CONST EFI_GUID* Guid, UINTN DataLength) {
  VOID* Hob = nullptr;
  // Bounding the data first keeps the sum within 16 bits for the cast: with the 24-byte header, at
  // most 0xFFE0 bytes of data fit.
  if (DataLength > 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE) ||
      Services().CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + DataLength),
                           &Hob) != EFI_SUCCESS) {
    return nullptr;
  }
  auto* GuidHob = static_cast<EFI_HOB_GUID_TYPE*>(Hob);
  std::memcpy(&GuidHob->Name, Guid, sizeof(EFI_GUID));
  // The data starts right behind the header. Nothing here initializes it; that is left to the
  // caller.
  return GuidHob + 1;
}

EFI_STATUS EFIAPI PeiServicesInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  return Services().InstallPpi(PpiList);
}

EFI_STATUS EFIAPI PeiServicesReInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR* OldPpi, CONST EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  return Services().ReInstallPpi(OldPpi, NewPpi);
}

EFI_STATUS EFIAPI PeiServicesLocatePpi(CONST EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                       VOID** Ppi) {
  return Services().LocatePpi(Guid, Instance, PpiDescriptor, Ppi);
}
}
