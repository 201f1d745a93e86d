/** @file
  The boot-mode services: the boot mode is kept in the hand-off HOB, so it
  travels with the list to the DXE phase.
**/
#include "../PeiMain.h"

extern "C" EFI_STATUS EFIAPI
PeiGetBootMode (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  OUT EFI_BOOT_MODE          *BootMode
  )
{
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);

  *BootMode = Private->HobList.HandoffInformationTable->BootMode;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
PeiSetBootMode (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_BOOT_MODE           BootMode
  )
{
  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);

  Private->HobList.HandoffInformationTable->BootMode = BootMode;
  return EFI_SUCCESS;
}
