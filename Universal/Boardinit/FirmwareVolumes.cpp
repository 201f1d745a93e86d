/** @file
  The variable store area and the firmware volumes handed to the DXE phase.
**/
#include "Boardinit.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

#define VARIABLE_STORE_PAGES      32
#define VARIABLE_STORE_ALIGNMENT  SIZE_64KB

VOID
ReserveVariableStoreArea (
  VOID
  )
{
  VOID  *Store = AllocateAlignedRuntimePages (VARIABLE_STORE_PAGES, VARIABLE_STORE_ALIGNMENT);

  ASSERT (Store != NULL);
  DEBUG ((DEBUG_INFO, "Reserved variable store memory: 0x%lX; size: %dkb\n", (UINT64)(UINTN)Store, VARIABLE_STORE_PAGES * EFI_PAGE_SIZE / SIZE_1KB));
  RETURN_STATUS  Status = PcdSet64 (PcdEmuVariableStoreBase, (UINT64)(UINTN)Store);

  ASSERT_RETURN_ERROR (Status);
}

VOID
AnnounceFirmwareVolumes (
  VOID
  )
{
  DEBUG ((DEBUG_INFO, "Platform PEI Firmware Volume Initialization\n"));

  //
  // The PEI volume is read again on an S3 resume, so the OS must keep it.
  //
  BuildMemoryAllocationHob (BOARDINIT_PEI_FV_BASE, BOARDINIT_PEI_FV_SIZE, mS3Supported ? EfiACPIMemoryNVS : EfiBootServicesData);

  BuildFvHob (BOARDINIT_DXE_FV_BASE, BOARDINIT_DXE_FV_SIZE);
  BuildMemoryAllocationHob (BOARDINIT_DXE_FV_BASE, BOARDINIT_DXE_FV_SIZE, EfiBootServicesData);
  PeiServicesInstallFvInfoPpi (nullptr, (VOID *)(UINTN)BOARDINIT_DXE_FV_BASE, (UINT32)BOARDINIT_DXE_FV_SIZE, nullptr, nullptr);
}
