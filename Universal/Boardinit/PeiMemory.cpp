/** @file
  The permanent PEI memory: the top of low RAM, below the S3 reservation,
  no larger than the DXE page tables and a fixed working set need.
**/
#include "Boardinit.h"

#include <Library/DebugLib.h>
#include <Library/ResourcePublicationLib.h>

/// Working memory of the PEI phase beside the page tables.
#define PEI_MEMORY_WORKING_SET  (64ULL * SIZE_1MB)

UINT64
PeiMemoryCap (
  VOID
  )
{
  UINT32  Pml4Entries;
  UINT32  PdpEntries;

  //
  // 1 GB pages are off for the DXE page tables: every page-directory-pointer
  // entry needs a page directory of its own.
  //
  if (mPhysMemAddressWidth <= 39) {
    Pml4Entries = 1;
    PdpEntries  = 1U << (mPhysMemAddressWidth - 30);
    ASSERT (PdpEntries <= 0x200);
  } else {
    Pml4Entries = 1U << (mPhysMemAddressWidth - 39);
    ASSERT (Pml4Entries <= 0x200);
    PdpEntries = 512;
  }

  UINT32  TotalPages = (PdpEntries + 1) * Pml4Entries + 1;

  ASSERT (TotalPages <= 0x40201);

  UINT64  PeiMemoryCap = (UINT64)TotalPages * EFI_PAGE_SIZE + PEI_MEMORY_WORKING_SET;

  DEBUG ((DEBUG_INFO, "%a: mPhysMemAddressWidth=%d PeiMemoryCap=%u KB\n", "PublishPeiMemory", mPhysMemAddressWidth, (UINT32)(PeiMemoryCap >> 10)));
  return PeiMemoryCap;
}

///
/// Sets the S3 reservation aside at the top of low RAM and lowers
/// LowerMemorySize below it. EFI_OUT_OF_RESOURCES when the processor count
/// asks for more than low RAM can give above the lowest PEI memory.
///
static EFI_STATUS
ReserveS3Memory (
  UINT32  *LowerMemorySize
  )
{
  UINT64  Size = BOARDINIT_S3_FIXED_RESERVATION + (UINT64)mMaxCpuCount * BOARDINIT_AP_STACK_SIZE;

  if (BOARDINIT_LOWEST_PEI_MEMORY + Size >= *LowerMemorySize) {
    DEBUG ((DEBUG_ERROR, "%a: no room for 0x%Lx bytes of S3 memory for %u processors\n", "PublishPeiMemory", Size, mMaxCpuCount));
    return EFI_OUT_OF_RESOURCES;
  }

  mS3AcpiReservedMemorySize = (UINT32)Size;
  mS3AcpiReservedMemoryBase = *LowerMemorySize - mS3AcpiReservedMemorySize;
  *LowerMemorySize          = mS3AcpiReservedMemoryBase;
  return EFI_SUCCESS;
}

EFI_STATUS
PublishPeiMemory (
  VOID
  )
{
  UINT32      LowerMemorySize = UsableLowMemorySize ();
  EFI_STATUS  Status;

  if (mS3Supported) {
    Status = ReserveS3Memory (&LowerMemorySize);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  EFI_PHYSICAL_ADDRESS  MemoryBase;
  UINT64                MemorySize;

  if (mBootMode == BOOT_ON_S3_RESUME) {
    MemoryBase = mS3AcpiReservedMemoryBase;
    MemorySize = mS3AcpiReservedMemorySize;
  } else {
    //
    // CMOS may claim less RAM than the firmware's own fixed layout occupies.
    //
    if (LowerMemorySize <= BOARDINIT_LOWEST_PEI_MEMORY) {
      DEBUG ((DEBUG_ERROR, "%a: low RAM ends at 0x%x, below the permanent memory\n", "PublishPeiMemory", LowerMemorySize));
      return EFI_OUT_OF_RESOURCES;
    }

    UINT64  Cap = PeiMemoryCap ();

    MemoryBase = BOARDINIT_LOWEST_PEI_MEMORY;
    MemorySize = LowerMemorySize - MemoryBase;
    if (MemorySize > Cap) {
      MemoryBase = LowerMemorySize - Cap;
      MemorySize = Cap;
    }
  }

  Status = PublishPermanentMemory (MemoryBase, MemorySize);
  ASSERT_EFI_ERROR (Status);
  return Status;
}
