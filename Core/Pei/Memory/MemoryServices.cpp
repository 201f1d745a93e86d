/** @file
  The memory services: recording permanent memory, pages taken from the top
  of free memory (each recorded by a memory-allocation HOB) and pool served
  as memory-pool HOBs. Nothing is ever freed.
**/
#include "../PeiMain.h"

#include <Library/BaseMemoryLib.h>

/// Largest pool allocation: a memory-pool HOB holds at most this much.
static constexpr UINTN mLargestPoolSize = 0xFFF0;

extern "C" VOID
InitializeMemoryServices (
  IN PEI_FOUNDATION_PRIVATE_DATA   *Private,
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA   *OldCoreData
  )
{
  Private->SwitchStackSignal = FALSE;

  if (OldCoreData != nullptr) {
    // The list moved with the heap; the re-entry has already repaired it.
    return;
  }

  Private->PeiMemoryInstalled = FALSE;
  Private->HobList.Raw        = (UINT8 *) SecCoreData->PeiTemporaryRamBase;
  BuildHandOffInfoTableHob (
    (EFI_PHYSICAL_ADDRESS) (UINTN) SecCoreData->PeiTemporaryRamBase,
    SecCoreData->PeiTemporaryRamSize
    );
}

extern "C" EFI_STATUS EFIAPI
PeiInstallPeiMemory (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_PHYSICAL_ADDRESS    MemoryBegin,
  IN UINT64                  MemoryLength
  )
{
  DEBUG ((DEBUG_INFO, "PeiInstallPeiMemory MemoryBegin 0x%LX, MemoryLength 0x%LX\n", MemoryBegin, MemoryLength));

  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);

  if (Private->PeiMemoryInstalled) {
    DEBUG ((DEBUG_ERROR, "ERROR: PeiInstallPeiMemory is called more than once!\n"));
    ASSERT (FALSE);
    return EFI_SUCCESS;
  }

  Private->PhysicalMemoryBegin   = MemoryBegin;
  Private->PhysicalMemoryLength  = MemoryLength;
  Private->FreePhysicalMemoryTop = MemoryBegin + MemoryLength;
  Private->SwitchStackSignal     = TRUE;
  return EFI_SUCCESS;
}

///
/// The memory types a page allocation may have.
///
static BOOLEAN
IsAllocatableMemoryType (
  IN EFI_MEMORY_TYPE  MemoryType
  )
{
  switch (MemoryType) {
    case EfiReservedMemoryType:
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
      return TRUE;
    default:
      return FALSE;
  }
}

///
/// The free range pages come from: the PHIT's after migration, the installed
/// permanent memory between InstallPeiMemory and migration. FALSE before
/// permanent memory is known.
///
static BOOLEAN
FindFreePageRange (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  OUT EFI_PHYSICAL_ADDRESS        **FreeTop,
  OUT EFI_PHYSICAL_ADDRESS        *FreeBottom
  )
{
  EFI_HOB_HANDOFF_INFO_TABLE  *HandOffHob = Private->HobList.HandoffInformationTable;

  if (Private->PeiMemoryInstalled) {
    *FreeTop    = &HandOffHob->EfiFreeMemoryTop;
    *FreeBottom = HandOffHob->EfiFreeMemoryBottom;
    return TRUE;
  }

  if (Private->SwitchStackSignal) {
    *FreeTop    = &Private->FreePhysicalMemoryTop;
    *FreeBottom = Private->PhysicalMemoryBegin;
    return TRUE;
  }

  return FALSE;
}

///
/// Appends the memory-allocation HOB of a page allocation. The HOB is built
/// before the pages are handed out: pages without their HOB would be lost to
/// the DXE phase's memory map.
///
static EFI_STATUS
RecordPageAllocation (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_PHYSICAL_ADDRESS    Base,
  IN UINT64                  Length,
  IN EFI_MEMORY_TYPE         MemoryType
  )
{
  EFI_HOB_MEMORY_ALLOCATION  *Hob;
  EFI_STATUS                 Status = PeiCreateHob (
                                        PeiServices,
                                        EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                        (UINT16) sizeof (EFI_HOB_MEMORY_ALLOCATION),
                                        (VOID **) &Hob
                                        );

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "AllocatePages failed: No space to build memory allocation hob.\n"));
    return Status;
  }

  ZeroMem (&Hob->AllocDescriptor.Name, sizeof (EFI_GUID));
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength      = Length;
  Hob->AllocDescriptor.MemoryType        = MemoryType;
  ZeroMem (Hob->AllocDescriptor.Reserved, sizeof (Hob->AllocDescriptor.Reserved));
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
PeiAllocatePages (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_MEMORY_TYPE         MemoryType,
  IN UINTN                   Pages,
  OUT EFI_PHYSICAL_ADDRESS   *Memory
  )
{
  if (!IsAllocatableMemoryType (MemoryType)) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);
  EFI_PHYSICAL_ADDRESS         *FreeTop;
  EFI_PHYSICAL_ADDRESS         FreeBottom;

  if (!FindFreePageRange (Private, &FreeTop, &FreeBottom)) {
    return EFI_NOT_AVAILABLE_YET;
  }

  *FreeTop &= ~(EFI_PHYSICAL_ADDRESS) EFI_PAGE_MASK;

  if ((*FreeTop < FreeBottom) || (*FreeTop - FreeBottom < sizeof (EFI_HOB_MEMORY_ALLOCATION))) {
    DEBUG ((DEBUG_ERROR, "AllocatePages failed: No space to build memory allocation hob.\n"));
    return EFI_OUT_OF_RESOURCES;
  }

  UINT64  RemainingPages = (*FreeTop - FreeBottom - sizeof (EFI_HOB_MEMORY_ALLOCATION)) >> EFI_PAGE_SHIFT;

  if (RemainingPages < Pages) {
    DEBUG ((DEBUG_ERROR, "AllocatePages failed: No 0x%lx Pages is available.\n", (UINT64) Pages));
    DEBUG ((DEBUG_ERROR, "There is only left 0x%lx pages memory resource to be allocated.\n", RemainingPages));
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_PHYSICAL_ADDRESS  Base   = *FreeTop - EFI_PAGES_TO_SIZE ((UINT64) Pages);
  EFI_STATUS            Status = RecordPageAllocation (PeiServices, Base, EFI_PAGES_TO_SIZE ((UINT64) Pages), MemoryType);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  // After migration the HOB just built took its 48 bytes from the bottom of
  // the same range, which the page count above left room for.
  *FreeTop = Base;
  *Memory  = Base;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
PeiAllocatePool (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINTN                   Size,
  OUT VOID                   **Buffer
  )
{
  if (Size > mLargestPoolSize) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_HOB_MEMORY_POOL  *Hob;
  EFI_STATUS           Status = PeiCreateHob (
                                  PeiServices,
                                  EFI_HOB_TYPE_MEMORY_POOL,
                                  (UINT16) (sizeof (EFI_HOB_MEMORY_POOL) + Size),
                                  (VOID **) &Hob
                                  );

  if (EFI_ERROR (Status)) {
    return Status;
  }

  *Buffer = Hob + 1;
  return EFI_SUCCESS;
}

extern "C" VOID EFIAPI
PeiCopyMem (
  IN VOID   *Destination,
  IN VOID   *Source,
  IN UINTN  Length
  )
{
  CopyMem (Destination, Source, Length);
}

extern "C" VOID EFIAPI
PeiSetMem (
  IN VOID   *Buffer,
  IN UINTN  Size,
  IN UINT8  Value
  )
{
  SetMem (Buffer, Size, Value);
}
