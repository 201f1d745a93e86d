/** @file
  Publication of disks in reserved memory in the ACPI NFIT, with the SSDT
  that goes with it.

  Not built yet: the ready-to-boot check closes its event and leaves both
  ACPI protocols unknown, so Register never publishes and no disk is ever
  marked as being in the NFIT. The hooks keep their final shape so that the
  publication can be added here without touching the rest of the driver.
**/
#include "Memvolume.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

VOID
EFIAPI
RamDiskAcpiCheck (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  gBS->CloseEvent (Event);
  mReadyToBootEvent  = nullptr;
  mAcpiTableProtocol = nullptr;
  mAcpiSdtProtocol   = nullptr;
}

EFI_STATUS
RamDiskPublishNfit (
  IN RamDiskInstance  *Instance
  )
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS
RamDiskWithdrawNfit (
  IN RamDiskInstance  *Instance
  )
{
  return EFI_NOT_FOUND;
}

EFI_STATUS
RamDiskInstallSsdt (
  VOID
  )
{
  return EFI_UNSUPPORTED;
}

}
