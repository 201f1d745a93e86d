// The SEC stand-in of the platform flash image (QuilPlatform.fd): the same
// code as the PEI boot's, with the boot volume where the platform PEIM
// expects the PEI volume (its fixed layout keeps the reset-vector page
// tables and the S3 areas below it), and the volume that follows the boot
// volume in the flash copied to where the platform PEIM announces the DXE
// volume. It is not part of the system.
#include "SecLayout.h"

#undef SEC_BFV_RAM_BASE
#undef SEC_BFV_MAX_SIZE
#define SEC_BFV_RAM_BASE  0x00820000   // the platform's PEI volume
#define SEC_BFV_MAX_SIZE  0x000E0000
#define SEC_DXE_FV_RAM_BASE  0x00900000

#define SecStartup  SecBootVolumeStartup
#include "SecMain.cpp"
#undef SecStartup

extern "C" VOID EFIAPI
SecStartup (
  VOID  *PayloadHeader
  )
{
  const EFI_FIRMWARE_VOLUME_HEADER  *BootFv = FindBootVolume ((UINTN) PayloadHeader);

  if (BootFv == nullptr) {
    Fail ("no boot firmware volume in the flash");
  }

  // The DXE volume: the first volume after the boot volume (the same search,
  // started at the boot volume's end).
  const EFI_FIRMWARE_VOLUME_HEADER  *DxeFv = FindBootVolume (ALIGN_VALUE ((UINTN) BootFv + (UINTN) BootFv->FvLength, 0x1000));

  if (DxeFv == nullptr) {
    Fail ("no DXE firmware volume in the flash");
  }

  CopyMem ((VOID *) (UINTN) SEC_DXE_FV_RAM_BASE, DxeFv, (UINTN) DxeFv->FvLength);
  DEBUG ((DEBUG_INFO, "SEC: DXE volume at 0x%p (0x%Lx bytes)\n", (VOID *) (UINTN) SEC_DXE_FV_RAM_BASE, DxeFv->FvLength));
  SecBootVolumeStartup (PayloadHeader);
}
