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

/// The MTRR valid bit of a variable pair's mask.
#define MTRR_VARIABLE_VALID  0x800ULL
/// MTRRs and fixed MTRRs enabled, in the default-type register.
#define MTRR_DEF_TYPE_ENABLE  0xC00ULL

///
/// One way to give RAM write-back caching and everything else none: a
/// default type, and the ranges that get the other type through variable
/// MTRRs (the legacy hole is always uncached through the fixed MTRRs).
///
typedef struct {
  MTRR_MEMORY_CACHE_TYPE    DefaultType;
  MTRR_MEMORY_CACHE_TYPE    RangeType;
  UINT64                    Base[2];
  UINT64                    Length[2];
} MTRR_LAYOUT;

///
/// Programs Layout on top of the reset state Reset: fixed MTRRs write-back,
/// no variable MTRRs, the default type, then the legacy hole and the
/// layout's ranges. FALSE when a range does not fit the variable MTRRs the
/// firmware may use; otherwise Result holds what was programmed and Used the
/// variable MTRRs it takes.
///
static BOOLEAN
TryMtrrLayout (
  CONST MTRR_SETTINGS  *Reset,
  CONST MTRR_LAYOUT    *Layout,
  MTRR_SETTINGS        *Result,
  UINT32               *Used
  )
{
  MTRR_SETTINGS  Start = *Reset;

  SetMem (&Start.Fixed, sizeof Start.Fixed, CacheWriteBack);
  ZeroMem (&Start.Variables, sizeof Start.Variables);
  Start.MtrrDefType |= MTRR_DEF_TYPE_ENABLE | Layout->DefaultType;
  MtrrSetAllMtrrs (&Start);

  RETURN_STATUS  Status = MtrrSetMemoryAttribute (LEGACY_HOLE_BASE, LEGACY_HOLE_SIZE, CacheUncacheable);

  for (UINTN Index = 0; !RETURN_ERROR (Status) && Index < ARRAY_SIZE (Layout->Base); Index++) {
    if (Layout->Length[Index] != 0) {
      Status = MtrrSetMemoryAttribute (Layout->Base[Index], Layout->Length[Index], Layout->RangeType);
    }
  }

  if (RETURN_ERROR (Status)) {
    DEBUG ((DEBUG_VERBOSE, "%a: default type %u does not fit: %r\n", "QemuInitializeRam", Layout->DefaultType, Status));
    return FALSE;
  }

  MtrrGetAllMtrrs (Result);
  *Used = 0;
  for (UINT32 Index = 0; Index < MtrrVariableCountIfSupported (); Index++) {
    if ((Result->Variables.Mtrr[Index].Mask & MTRR_VARIABLE_VALID) != 0) {
      (*Used)++;
    }
  }

  return TRUE;
}

///
/// The initial MTRR layout: RAM write-back, the legacy hole and everything
/// from the end of low RAM to 4 GB uncached. Write-back by default with the
/// gap below 4 GB uncached needs one variable MTRR per power of two in that
/// gap, more than a processor has whenever low RAM does not end at a round
/// power of two (513 MB, say); uncached by default with the RAM ranges
/// write-back needs one per power of two in them. Whichever takes fewer
/// MTRRs is programmed (write-back by default on a tie); when neither fits,
/// the caching stays as it was and the boot goes on.
///
static VOID
ProgramInitialMtrrs (
  UINT32  LowerMemorySize,
  UINT64  HighMemorySize
  )
{
  MTRR_SETTINGS  Reset;

  ZeroMem (&Reset, sizeof Reset);
  MtrrGetAllMtrrs (&Reset);

  //
  // The reset state: nothing enabled, default uncached.
  //
  ASSERT ((Reset.MtrrDefType & 0x00000800) == 0);
  ASSERT ((Reset.MtrrDefType & 0x00000400) == 0);
  ASSERT ((Reset.MtrrDefType & 0xFF) == 0);

  CONST MTRR_LAYOUT  Layouts[] = {
    { CacheWriteBack,   CacheUncacheable, { LowerMemorySize, 0 }, { SIZE_4GB - LowerMemorySize, 0 } },
    { CacheUncacheable, CacheWriteBack,   { SIZE_1MB, BASE_4GB }, { LowerMemorySize - SIZE_1MB, HighMemorySize } },
  };
  MTRR_SETTINGS  Best;
  UINT32         BestUsed = MAX_UINT32;

  for (UINTN Index = 0; Index < ARRAY_SIZE (Layouts); Index++) {
    MTRR_SETTINGS  Candidate;
    UINT32         Used;

    if (TryMtrrLayout (&Reset, &Layouts[Index], &Candidate, &Used) && (Used < BestUsed)) {
      Best     = Candidate;
      BestUsed = Used;
    }
  }

  if (BestUsed == MAX_UINT32) {
    DEBUG ((
      DEBUG_ERROR,
      "%a: no MTRR layout fits RAM below 0x%x and 0x%Lx bytes above 4 GB; caching left as it is\n",
      "QemuInitializeRam",
      LowerMemorySize,
      HighMemorySize
      ));
    MtrrSetAllMtrrs (&Reset);
    return;
  }

  MtrrSetAllMtrrs (&Best);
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

  UINT32  LowerMemorySize = UsableLowMemorySize ();
  UINT64  HighMemorySize  = CmosHighMemorySize ();

  if (mBootMode != BOOT_ON_S3_RESUME) {
    AddRamRangeHob (SIZE_1MB, LowerMemorySize);
    if (HighMemorySize != 0) {
      AddRamBaseSizeHob (BASE_4GB, HighMemorySize);
    }
  }

  if (IsMtrrSupported ()) {
    ProgramInitialMtrrs (LowerMemorySize, HighMemorySize);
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
