/** @file
  Pages from the AllocatePages service. Pages are never returned in the PEI
  phase, so FreePages does nothing.
**/
#include <Library/MemoryAllocationLib.h>

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

// Hands out whole pages from the PEI page service, with the public functions choosing only the
// memory type. A request for zero pages gives null without calling the service. For an aligned
// request more pages are taken than asked for, and the HOB that the service recorded for the run
// is then split, so that the spare pages on either side count as conventional memory. This relies
// on the service having added a HOB whose base equals the address it returned.
extern "C" VOID *
InternalAllocatePages (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            Pages
  )
{
  if (Pages == 0) {
    return nullptr;
  }

  EFI_PHYSICAL_ADDRESS  Memory;

  if (EFI_ERROR (PeiServicesAllocatePages (MemoryType, Pages, &Memory))) {
    return nullptr;
  }

  return (VOID *) (UINTN) Memory;
}

extern "C" VOID * EFIAPI
AllocatePages (
  IN UINTN  Pages
  )
{
  return InternalAllocatePages (EfiBootServicesData, Pages);
}

extern "C" VOID * EFIAPI
AllocateReservedPages (
  IN UINTN  Pages
  )
{
  return InternalAllocatePages (EfiReservedMemoryType, Pages);
}

extern "C" VOID EFIAPI
FreePages (
  IN VOID   *Buffer,
  IN UINTN  Pages
  )
{
}

///
/// The memory-allocation HOB the AllocatePages service built for Base.
///
static EFI_HOB_MEMORY_ALLOCATION *
FindAllocationHob (
  IN EFI_PHYSICAL_ADDRESS  Base
  )
{
  EFI_PEI_HOB_POINTERS  Hob;

  // A run is identified by its base address alone, and the first HOB with that base is taken.
  for (Hob.Raw = (UINT8 *) GetFirstHob (EFI_HOB_TYPE_MEMORY_ALLOCATION);
       Hob.Raw != nullptr;
       Hob.Raw = (UINT8 *) GetNextHob (EFI_HOB_TYPE_MEMORY_ALLOCATION, GET_NEXT_HOB (Hob)))
  {
    if (Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress == Base) {
      break;
    }
  }

  ASSERT (Hob.Raw != NULL);
  return Hob.MemoryAllocation;
}

///
/// A memory-allocation HOB for [Base, + Length), or NULL when there is no
/// room for it.
///
static EFI_HOB_MEMORY_ALLOCATION *
TryBuildAllocationHob (
  IN EFI_PHYSICAL_ADDRESS  Base,
  IN UINT64                Length,
  IN EFI_MEMORY_TYPE       MemoryType
  )
{
  EFI_HOB_MEMORY_ALLOCATION  *Hob = nullptr;

  // The service is called directly, since the HobLib builders assert when the list is full. Here a
  // full list is an expected outcome that the caller handles.
  if (EFI_ERROR (PeiServicesCreateHob (EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof (EFI_HOB_MEMORY_ALLOCATION), (VOID **) &Hob))) {
    return nullptr;
  }

  *Hob = {};
  // Clearing the structure also wiped the header the service had filled in. Type and length must
  // be written again, or a walk of the list could not step past this HOB.
  Hob->Header.HobType                    = EFI_HOB_TYPE_MEMORY_ALLOCATION;
  Hob->Header.HobLength                  = sizeof (EFI_HOB_MEMORY_ALLOCATION);
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength      = Length;
  Hob->AllocDescriptor.MemoryType        = MemoryType;
  return Hob;
}

// Takes Pages plus one alignment's worth, then trims. With 3 pages at 0x10000, 19 pages are taken;
// if they start at 0x4C000 they end at 0x5F000, and the aligned part is 0x50000 to 0x53000. That
// leaves 4 free pages before and 12 after: 4 + 3 + 12 = 19.
extern "C" VOID *
InternalAllocateAlignedPages (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            Pages,
  IN UINTN            Alignment
  )
{
  // Zero passes this test as well and, like any alignment up to a page, adds no extra pages.
  ASSERT ((Alignment & (Alignment - 1)) == 0);
  if (Pages == 0) {
    return nullptr;
  }

  // Keeps the sum of Pages and ExtraPages from wrapping around.
  ASSERT (Pages <= (MAX_ADDRESS - EFI_SIZE_TO_PAGES (Alignment)));

  // The service returns page-aligned memory, so rounding up skips at most one page less than
  // Alignment. Reserving the full amount guarantees that the aligned part fits.
  UINTN                 ExtraPages = (Alignment > EFI_PAGE_SIZE) ? EFI_SIZE_TO_PAGES (Alignment) : 0;
  UINTN                 AllPages   = Pages + ExtraPages;
  EFI_PHYSICAL_ADDRESS  Memory;

  if (EFI_ERROR (PeiServicesAllocatePages (MemoryType, AllPages, &Memory))) {
    DEBUG ((DEBUG_INFO, "Out of memory resource! \n"));
    return nullptr;
  }

  DEBUG ((DEBUG_INFO, "Allocated Memory unaligned: Address = 0x%LX, Pages = 0x%X, Type = %d \n", Memory, AllPages, MemoryType));

  EFI_PHYSICAL_ADDRESS  AlignedMemory = (Alignment > EFI_PAGE_SIZE) ? ALIGN_VALUE (Memory, (EFI_PHYSICAL_ADDRESS) Alignment) : Memory;

  DEBUG ((DEBUG_INFO, "After aligning to 0x%X bytes: Address = 0x%LX, Pages = 0x%X \n", Alignment, AlignedMemory, Pages));

  // The lookup uses the unaligned address, since that is the base the service recorded.
  EFI_HOB_MEMORY_ALLOCATION  *Hob = FindAllocationHob (Memory);

  if (Hob == nullptr) {
    return nullptr;
  }

  UINT64  AlignedLength = EFI_PAGES_TO_SIZE ((UINT64) Pages);

  if (AlignedMemory > Memory) {
    // The aligned part gets its HOB first: should there be no room for it,
    // the whole run stays recorded as allocated and the caller still gets
    // aligned pages that the DXE phase will not hand out again.
    EFI_HOB_MEMORY_ALLOCATION  *AlignedHob = TryBuildAllocationHob (AlignedMemory, AlignedLength, MemoryType);

    if (AlignedHob == nullptr) {
      DEBUG ((DEBUG_ERROR, "No room for the HOBs of an aligned allocation: the whole run stays allocated.\n"));
      return (VOID *) (UINTN) AlignedMemory;
    }

    // The old HOB keeps its base and shrinks to the gap before the aligned part. Its type and
    // length may change only now that the aligned pages have a HOB of their own; otherwise they
    // could end up unrecorded.
    Hob->AllocDescriptor.MemoryType   = EfiConventionalMemory;
    Hob->AllocDescriptor.MemoryLength = AlignedMemory - Memory;
    DEBUG ((
      DEBUG_INFO,
      "Updated before-mem HOB with BaseAddress = %LX, Length = %LX, MemoryType = %d \n",
      Hob->AllocDescriptor.MemoryBaseAddress,
      Hob->AllocDescriptor.MemoryLength,
      Hob->AllocDescriptor.MemoryType
      ));
    DEBUG ((
      DEBUG_INFO,
      "Created aligned-mem HOB with BaseAddress = %LX, Length = %LX, MemoryType = %d \n",
      AlignedMemory,
      AlignedLength,
      MemoryType
      ));
  } else {
    // The run already starts on the boundary, so its HOB keeps base and type and is only cut to
    // the requested length. Without extra pages this writes the same length again.
    Hob->AllocDescriptor.MemoryLength = AlignedLength;
    DEBUG ((
      DEBUG_INFO,
      "Updated aligned-mem HOB with BaseAddress = %LX, Length = %LX, MemoryType = %d \n",
      Hob->AllocDescriptor.MemoryBaseAddress,
      Hob->AllocDescriptor.MemoryLength,
      Hob->AllocDescriptor.MemoryType
      ));
  }

  EFI_PHYSICAL_ADDRESS  AllocationEnd = Memory + EFI_PAGES_TO_SIZE ((UINT64) AllPages);
  EFI_PHYSICAL_ADDRESS  AlignedEnd    = AlignedMemory + AlignedLength;

  // False only when no extra pages were taken. Otherwise at least one spare page remains at the
  // end, because the gap in front is smaller than the alignment.
  if (AlignedEnd < AllocationEnd) {
    // Spare pages without a HOB are simply free memory to the DXE phase.
    if (TryBuildAllocationHob (AlignedEnd, AllocationEnd - AlignedEnd, EfiConventionalMemory) != nullptr) {
      DEBUG ((
        DEBUG_INFO,
        "Created after-mem HOB with BaseAddress = %LX, Length = %LX, MemoryType = %d \n",
        AlignedEnd,
        AllocationEnd - AlignedEnd,
        EfiConventionalMemory
        ));
    }
  }

  return (VOID *) (UINTN) AlignedMemory;
}

extern "C" VOID * EFIAPI
AllocateAlignedPages (
  IN UINTN  Pages,
  IN UINTN  Alignment
  )
{
  return InternalAllocateAlignedPages (EfiBootServicesData, Pages, Alignment);
}

extern "C" VOID * EFIAPI
AllocateAlignedRuntimePages (
  IN UINTN  Pages,
  IN UINTN  Alignment
  )
{
  return InternalAllocateAlignedPages (EfiRuntimeServicesData, Pages, Alignment);
}
