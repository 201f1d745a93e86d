/** @file
  RAM described to the later phases, the initial MTRR layout on QEMU, and
  the ranges an S3 resume finds again.
**/
#include "Boardinit.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MtrrLib.h>

/// Legacy video memory and option ROMs: not RAM, never cached.
#define LEGACY_HOLE_BASE  0xA0000ULL
#define LEGACY_HOLE_SIZE  0x60000ULL

///
/// Fixed MTRRs write-back, no variable MTRRs, default write-back; then the
/// legacy hole and everything from the end of low RAM to 4 GB uncached.
///
static VOID
ProgramInitialMtrrs (
  UINT32  LowerMemorySize
  )
{
  MTRR_SETTINGS  MtrrSettings;

  MtrrGetAllMtrrs (&MtrrSettings);

  //
  // The reset state: nothing enabled, default uncached.
  //
  ASSERT ((MtrrSettings.MtrrDefType & 0x00000800) == 0);
  ASSERT ((MtrrSettings.MtrrDefType & 0x00000400) == 0);
  ASSERT ((MtrrSettings.MtrrDefType & 0xFF) == 0);

  SetMem (&MtrrSettings.Fixed, sizeof MtrrSettings.Fixed, CacheWriteBack);
  ZeroMem (&MtrrSettings.Variables, sizeof MtrrSettings.Variables);
  MtrrSettings.MtrrDefType |= 0xC06;
  MtrrSetAllMtrrs (&MtrrSettings);

  RETURN_STATUS  Status = MtrrSetMemoryAttribute (LEGACY_HOLE_BASE, LEGACY_HOLE_SIZE, CacheUncacheable);

  ASSERT_RETURN_ERROR (Status);
  Status = MtrrSetMemoryAttribute (LowerMemorySize, SIZE_4GB - LowerMemorySize, CacheUncacheable);
  ASSERT_RETURN_ERROR (Status);
}

VOID
QemuInitializeRam (
  VOID
  )
{
  DEBUG ((DEBUG_INFO, "%a called\n", "QemuInitializeRam"));

  //
  // On an S3 resume this is the only RAM HOB: the processors' wake-up
  // buffer is looked for below 1 MB.
  //
  AddRamRangeHob (0, LEGACY_HOLE_BASE);

  UINT32  LowerMemorySize = CmosLowMemorySize ();

  if (mBootMode != BOOT_ON_S3_RESUME) {
    AddRamRangeHob (SIZE_1MB, LowerMemorySize);
    UINT64  HighMemorySize = CmosHighMemorySize ();
    if (HighMemorySize != 0) {
      AddRamBaseSizeHob (BASE_4GB, HighMemorySize);
    }
  }

  if (IsMtrrSupported ()) {
    ProgramInitialMtrrs (LowerMemorySize);
  }
}

VOID
DescribeRamRegions (
  VOID
  )
{
  if (mXen) {
    PublishXenRamRanges ();
  } else {
    QemuInitializeRam ();
  }

  if (mS3Supported && (mBootMode != BOOT_ON_S3_RESUME)) {
    BuildMemoryAllocationHob (mS3AcpiReservedMemoryBase, mS3AcpiReservedMemorySize, EfiACPIMemoryNVS);
    BuildMemoryAllocationHob (BOARDINIT_S3_TEMP_RAM_BASE, BOARDINIT_S3_TEMP_RAM_SIZE, EfiACPIMemoryNVS);
    BuildMemoryAllocationHob (BOARDINIT_S3_RESERVED_PAGE_BASE, BOARDINIT_S3_RESERVED_PAGE_SIZE, EfiACPIMemoryNVS);
    BuildMemoryAllocationHob (
      BOARDINIT_RESET_VECTOR_PAGE_TABLES_BASE,
      BOARDINIT_RESET_VECTOR_PAGE_TABLES_SIZE,
      EfiACPIMemoryNVS
      );
  }

  if (mBootMode != BOOT_ON_S3_RESUME) {
    //
    // The lock-box store starts empty on every normal boot and must survive
    // into the OS when S3 is offered.
    //
    ZeroMem ((VOID *)(UINTN)FixedPcdGet32 (PcdLockBoxStorageBase), FixedPcdGet32 (PcdLockBoxStorageSize));
    BuildMemoryAllocationHob (
      FixedPcdGet32 (PcdLockBoxStorageBase),
      FixedPcdGet32 (PcdLockBoxStorageSize),
      mS3Supported ? EfiACPIMemoryNVS : EfiBootServicesData
      );
  }
}
