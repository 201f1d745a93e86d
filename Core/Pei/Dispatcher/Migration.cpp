/** @file
  Migration of temporary RAM to permanent memory: the stack, the PEI heap
  (HOB list) and the areas outside them move into memory, every pointer the
  foundation keeps into temporary RAM is moved with them, and Prelude is
  entered again on the moved stack.
**/
#include "Dispatcher.h"

#include "../FwVol/FwVol.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/TemporaryRamSupport.h>

namespace {

///
/// A temporary-RAM range and where migration puts it.
///
struct MovedRange {
  // The range covers Base up to, but not including, Base + Size. Offset is an unsigned distance,
  // and Positive tells whether the new place lies above the old one.
  UINTN      Base;
  UINTN      Size;
  UINTN      Offset;
  BOOLEAN    Positive;
};

// The capacity fits one heap range, one stack range and one range per hole, the most that the
// migration routines add.
struct MigrationMap {
  MovedRange    Ranges[2 + PEI_FOUNDATION_HOLE_COUNT];
  UINTN         Count;
};

// Splits a move into magnitude and direction, so that a move to a lower address needs no signed
// arithmetic. From 0x8000 to 0x2000 gives 0x6000 with Positive FALSE; equal addresses give 0, also
// with FALSE.
UINTN
Distance (
  IN UINTN    From,
  IN UINTN    To,
  OUT BOOLEAN *Positive
  )
{
  *Positive = (BOOLEAN) (To > From);
  return To > From ? To - From : From - To;
}

// Empty ranges are dropped, which lets callers pass every hole record without looking at its size
// first.
VOID
AddRange (
  IN OUT MigrationMap  &Map,
  IN UINTN             Base,
  IN UINTN             Size,
  IN UINTN             Offset,
  IN BOOLEAN           Positive
  )
{
  if ((Size != 0) && (Map.Count < ARRAY_SIZE (Map.Ranges))) {
    Map.Ranges[Map.Count++] = { Base, Size, Offset, Positive };
  }
}

///
/// Where a pointer into temporary RAM is after migration; other pointers
/// stay as they are.
///
VOID *
Migrated (
  IN VOID  *Context,
  IN VOID  *Pointer
  )
{
  // The context is untyped because this routine is also handed to MigrateSectionCache as a
  // callback.
  CONST MigrationMap  *Map = (CONST MigrationMap *) Context;

  for (UINTN Index = 0; Index < Map->Count; Index++) {
    CONST MovedRange  &Range = Map->Ranges[Index];

    // Subtracting Base, instead of computing Base + Size, avoids an overflow for a range at the
    // top of the address space. With Base 0x1000 and Size 0x100, 0x10FF is moved and 0x1100 is
    // not.
    if (((UINTN) Pointer >= Range.Base) && ((UINTN) Pointer - Range.Base < Range.Size)) {
      return PeiFoundationMovePointer (Pointer, Range.Offset, Range.Positive);
    }
  }

  return Pointer;
}

// Takes the pointer by reference and rewrites it in place, keeping its type; it serves the typed
// fields, while the untyped handles call Migrated directly.
template <typename T>
VOID
Migrate (
  IN MigrationMap  &Map,
  IN OUT T         *&Pointer
  )
{
  Pointer = (T *) Migrated (&Map, (VOID *) Pointer);
}

///
/// Moves what the foundation holds into temporary RAM beyond what the
/// re-entry rebases itself (its own arrays and the PPI database): the
/// decoded sections, the Security2 PPI, and volumes, files and queued
/// volume announcements that lie in temporary RAM. The arrays are changed
/// in place, before they are copied.
///
VOID
MigrateFoundationPointers (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN MigrationMap                 &Map
  )
{
  // From here on the rewritten pointers name addresses whose contents have not been copied yet, so
  // nothing may be read through them until the copy is done.
  MigrateSectionCache (Private, Migrated, &Map);
  Migrate (Map, Private->PrivateSecurityPpi);
  Migrate (Map, Private->CurrentFileHandle);

  // Runs over the full capacity and not just FvCount, since UnknownFvInfo is indexed by the same
  // loop and its entries are separate from the volumes already known.
  for (UINTN Index = 0; Index < PEI_FOUNDATION_MAX_FV; Index++) {
    PEI_FOUNDATION_FV_RECORD  *Record = &Private->Fv[Index];

    Migrate (Map, Record->FvHeader);
    Migrate (Map, Record->FvPpi);
    Record->FvHandle = Migrated (&Map, Record->FvHandle);
    for (UINTN Slot = 0; Slot < PEI_FOUNDATION_MAX_PEIM; Slot++) {
      Record->FvFileHandles[Slot] = Migrated (&Map, Record->FvFileHandles[Slot]);
    }

    Private->UnknownFvInfo[Index].FvInfo = Migrated (&Map, Private->UnknownFvInfo[Index].FvInfo);
  }

  for (UINTN Slot = 0; Slot < PEI_FOUNDATION_MAX_PEIM; Slot++) {
    Private->CurrentFvFileHandles[Slot] = Migrated (&Map, Private->CurrentFvFileHandles[Slot]);
  }
}

VOID
ReportTemporaryRamUse (
  IN CONST EFI_SEC_PEI_HAND_OFF         *SecCoreData,
  IN CONST PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  DEBUG_CODE_BEGIN ();
  CONST UINT32  *Word   = (CONST UINT32 *) SecCoreData->StackBase;
  UINTN         Words   = SecCoreData->StackSize / sizeof (UINT32);
  UINTN         Unused  = 0;

  // The stack grows down towards StackBase, so the words still holding the fill value at the low
  // end were never reached. With a stack of 0x4000 bytes and 0x400 untouched words, 0x4000 -
  // 0x1000 = 0x3000 bytes were used.
  while ((Unused < Words) && (Word[Unused] == INIT_CAR_VALUE)) {
    Unused++;
  }

  EFI_HOB_HANDOFF_INFO_TABLE  *Phit      = Private->HobList.HandoffInformationTable;
  UINTN                       StackUsed = SecCoreData->StackSize - Unused * sizeof (UINT32);
  UINTN                       HeapUsed  = (UINTN) (Phit->EfiFreeMemoryBottom - Phit->EfiMemoryBottom);

  DEBUG ((DEBUG_INFO, "Temp Stack : BaseAddress=0x%p Length=0x%X\n", SecCoreData->StackBase, (UINT32) SecCoreData->StackSize));
  DEBUG ((DEBUG_INFO, "Temp Heap  : BaseAddress=0x%p Length=0x%X\n", (VOID *) Phit, (UINT32) (Phit->EfiFreeMemoryTop - (UINTN) Phit)));
  DEBUG ((DEBUG_INFO, "Total temporary memory:    %d bytes.\n", (UINT32) SecCoreData->TemporaryRamSize));
  DEBUG ((DEBUG_INFO, "  temporary memory stack ever used: %d bytes.\n", (UINT32) StackUsed));
  DEBUG ((DEBUG_INFO, "  temporary memory heap used:       %d bytes.\n", (UINT32) HeapUsed));
  DEBUG_CODE_END ();
}

///
/// The areas of temporary RAM outside heap and stack, in address order,
/// copied one after another from Destination on.
///
VOID
MoveHoles (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN UINTN                        Destination
  )
{
  // Heap and stack may come in either order, so they are sorted into a low and a high block first.
  // What remains is the space before, between and after them.
  UINTN  HeapStart  = (UINTN) SecCoreData->PeiTemporaryRamBase;
  UINTN  HeapEnd    = HeapStart + SecCoreData->PeiTemporaryRamSize;
  UINTN  StackStart = (UINTN) SecCoreData->StackBase;
  UINTN  StackEnd   = StackStart + SecCoreData->StackSize;
  UINTN  LowStart   = HeapStart < StackStart ? HeapStart : StackStart;
  UINTN  LowEnd     = HeapStart < StackStart ? HeapEnd : StackEnd;
  UINTN  HighStart  = HeapStart < StackStart ? StackStart : HeapStart;
  UINTN  HighEnd    = HeapStart < StackStart ? StackEnd : HeapEnd;
  UINTN  RamStart   = (UINTN) SecCoreData->TemporaryRamBase;
  UINTN  RamEnd     = RamStart + SecCoreData->TemporaryRamSize;

  CONST UINTN  Bounds[PEI_FOUNDATION_HOLE_COUNT][2] = {
    { RamStart, LowStart }, { LowEnd, HighStart }, { HighEnd, RamEnd }
  };

  // Slots of empty holes keep Size 0, the mark by which the later steps pass over them.
  ZeroMem (Private->HoleData, sizeof (Private->HoleData));
  for (UINTN Index = 0; Index < PEI_FOUNDATION_HOLE_COUNT; Index++) {
    // An empty hole takes no room at the destination. With RAM 0x10000-0x20000, stack
    // 0x11000-0x14000 and heap 0x15000-0x20000, the first two holes are 0x1000 bytes each and the
    // third is empty; they go to Destination and Destination + 0x1000.
    if (Bounds[Index][1] <= Bounds[Index][0]) {
      continue;
    }

    PEI_FOUNDATION_HOLE  *Hole = &Private->HoleData[Index];

    // Only the placement is recorded here; the bytes are copied by MigrateWithoutPpi after the
    // foundation's pointers have been rewritten.
    Hole->Base   = Bounds[Index][0];
    Hole->Size   = Bounds[Index][1] - Bounds[Index][0];
    Hole->Offset = Distance (Bounds[Index][0], Destination, &Hole->OffsetPositive);
    Destination += (UINTN) Hole->Size;
  }
}

}  // namespace

// First routine on the moved stack, entered through SwitchStack. Both arguments are already
// addresses after migration. There is no caller to go back to, so a return from PreludeMain ends
// in the dead loop.
extern "C" VOID EFIAPI
PreludeResume (
  IN VOID  *SecCoreData,
  IN VOID  *Private
  )
{
  PreludeMain ((CONST EFI_SEC_PEI_HAND_OFF *) SecCoreData, nullptr, Private);
  ASSERT (FALSE);
  for ( ; ;) {
    DeadLoop ();
  }
}

///
/// Without the platform's migration PPI: copy heap, holes and stack, and
/// continue on the moved stack below the frames that were live, so that
/// the private data copied with them stays intact.
///
[[noreturn]] static VOID
MigrateWithoutPpi (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN UINTN                        TopOfNewStack
  )
{
  MigratePeiServicesTablePointer ();

  // Presumes that heap and stack lie inside temporary RAM without overlapping; the rest is the
  // total size of the holes. The new layout is stack, holes, heap, going upwards. With
  // TopOfNewStack 0x108000 and HoleSize 0x1004, the heap starts at 0x109004 rounded up to
  // 0x109008.
  UINTN  HoleSize = SecCoreData->TemporaryRamSize - SecCoreData->PeiTemporaryRamSize - SecCoreData->StackSize;
  UINTN  BaseOfNewHeap = HoleSize == 0 ? TopOfNewStack : ALIGN_VALUE (TopOfNewStack + HoleSize, 8);

  Private->HeapOffset = Distance ((UINTN) SecCoreData->PeiTemporaryRamBase, BaseOfNewHeap, &Private->HeapOffsetPositive);
  DEBUG ((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", (UINT64) Private->HeapOffset, (UINT64) Private->StackOffset));

  EFI_HOB_HANDOFF_INFO_TABLE  *Phit                 = Private->HobList.HandoffInformationTable;
  // Only the part of the heap in use is copied; the free space behind it has no contents worth
  // moving.
  UINTN                       HeapTemporaryRamSize = (UINTN) (Phit->EfiFreeMemoryBottom - Phit->EfiMemoryBottom);

  ASSERT (BaseOfNewHeap + HeapTemporaryRamSize <= Private->FreePhysicalMemoryTop);

  if (HoleSize != 0) {
    MoveHoles (SecCoreData, Private, TopOfNewStack);
  } else {
    ZeroMem (Private->HoleData, sizeof (Private->HoleData));
  }

  // The map needs the final offsets of heap, stack and holes, so it is built after all of them are
  // set and before any pointer is translated.
  MigrationMap  Map = {};

  AddRange (Map, (UINTN) SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize, Private->HeapOffset, Private->HeapOffsetPositive);
  AddRange (Map, (UINTN) SecCoreData->StackBase, SecCoreData->StackSize, Private->StackOffset, Private->StackOffsetPositive);
  for (UINTN Index = 0; Index < PEI_FOUNDATION_HOLE_COUNT; Index++) {
    CONST PEI_FOUNDATION_HOLE  &Hole = Private->HoleData[Index];

    AddRange (Map, (UINTN) Hole.Base, (UINTN) Hole.Size, Hole.Offset, Hole.OffsetPositive);
  }

  // Must precede the copies below: Private itself may lie in temporary RAM, and its copy has to
  // carry the new addresses.
  MigrateFoundationPointers (Private, Map);

  // Either structure may lie in temporary RAM or elsewhere; Migrated leaves an address outside the
  // map unchanged, so both cases are covered.
  VOID  *MovedSecCoreData = Migrated (&Map, (VOID *) SecCoreData);
  VOID  *MovedPrivate     = Migrated (&Map, Private);
  UINTN Here              = (UINTN) __builtin_frame_address (0);
  // The frame address is carried over to the new stack, lowered by 0x100 and rounded down to 16
  // bytes. With an offset of 0xE0000 upwards, 0x1FE38 becomes 0xFFE38, then 0xFFD38, then 0xFFD30.
  UINTN NewStackPointer   = (PeiFoundationMove (Here, Private->StackOffset, Private->StackOffsetPositive) - 0x100) & ~(UINTN) 0xF;

  CopyMem ((VOID *) BaseOfNewHeap, SecCoreData->PeiTemporaryRamBase, HeapTemporaryRamSize);
  for (UINTN Index = 0; Index < PEI_FOUNDATION_HOLE_COUNT; Index++) {
    CONST PEI_FOUNDATION_HOLE  &Hole = Private->HoleData[Index];

    if (Hole.Size != 0) {
      CopyMem (PeiFoundationMovePointer ((VOID *) (UINTN) Hole.Base, Hole.Offset, Hole.OffsetPositive), (VOID *) (UINTN) Hole.Base, (UINTN) Hole.Size);
    }
  }

  // The stack last: from here on this frame's copy is final.
  CopyLiveStack ((VOID *) (TopOfNewStack - SecCoreData->StackSize), SecCoreData->StackBase, SecCoreData->StackSize);

  // Control leaves this frame for good; PreludeResume gets the moved addresses, as the originals
  // still point into temporary RAM.
  SwitchStack (PreludeResume, MovedSecCoreData, MovedPrivate, (VOID *) NewStackPointer);
  ASSERT (FALSE);
  for ( ; ;) {
    DeadLoop ();
  }
}

///
/// With the platform's migration PPI: it copies all of temporary RAM below
/// and above the new stack top and continues on the new stack.
///
[[noreturn]] static VOID
MigrateWithPpi (
  IN CONST EFI_SEC_PEI_HAND_OFF             *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA            *Private,
  IN EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI      *TemporaryRamSupportPpi,
  IN UINTN                                  TopOfNewStack
  )
{
  // In this layout the heap begins right at the new stack top, with no holes between, so its
  // offset is measured to TopOfNewStack.
  Private->HeapOffset = Distance ((UINTN) SecCoreData->PeiTemporaryRamBase, TopOfNewStack, &Private->HeapOffsetPositive);
  DEBUG ((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", (UINT64) Private->HeapOffset, (UINT64) Private->StackOffset));
  // No holes are placed on this path, and the cleared records keep the re-entered foundation from
  // seeing any.
  ZeroMem (Private->HoleData, sizeof (Private->HoleData));

  MigrationMap  Map = {};

  AddRange (Map, (UINTN) SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize, Private->HeapOffset, Private->HeapOffsetPositive);
  AddRange (Map, (UINTN) SecCoreData->StackBase, SecCoreData->StackSize, Private->StackOffset, Private->StackOffsetPositive);
  MigrateFoundationPointers (Private, Map);

  // Kept in registers or moved with the stack; recomputed after the call
  // from the values saved here.
  UINTN  MovedSecCoreData = (UINTN) Migrated (&Map, (VOID *) SecCoreData);
  UINTN  MovedPrivate     = (UINTN) Migrated (&Map, Private);

  // The destination starts one old stack size below the new top, so that the old stack ends at
  // TopOfNewStack and the heap follows it, as both offsets assume. Foundation pointers are
  // rewritten before this call because it makes the copy.
  TemporaryRamSupportPpi->TemporaryRamMigration (
                            (CONST EFI_PEI_SERVICES **) &Private->Ps,
                            (EFI_PHYSICAL_ADDRESS) (UINTN) SecCoreData->TemporaryRamBase,
                            (EFI_PHYSICAL_ADDRESS) (TopOfNewStack - SecCoreData->StackSize),
                            SecCoreData->TemporaryRamSize
                            );

  // Runs on the new stack already, so Prelude is called directly and no SwitchStack is needed.
  PreludeMain ((CONST EFI_SEC_PEI_HAND_OFF *) MovedSecCoreData, nullptr, (VOID *) MovedPrivate);
  ASSERT (FALSE);
  for ( ; ;) {
    DeadLoop ();
  }
}

// Returns only when there is nothing to do. Once a migration starts, both paths end in PreludeMain
// and the caller's remaining code is not resumed.
extern "C" VOID
SwitchToPermanentMemory (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  // The dispatcher calls this repeatedly; it acts only when a switch was signalled and permanent
  // memory is not yet in use, so a finished migration is not repeated.
  if (!Private->SwitchStackSignal || Private->PeiMemoryInstalled) {
    return;
  }

  ReportTemporaryRamUse (SecCoreData, Private);

  // Half of the installed memory, rounded up to whole pages and then capped by the PCD. For
  // 0x100000 bytes that is 0x80000, cut to 0x20000 if the cap is 0x20000.
  UINTN  NewStackSize = ALIGN_VALUE ((UINTN) (Private->PhysicalMemoryLength >> 1), EFI_PAGE_SIZE);

  if (NewStackSize > FixedPcdGet32 (PcdPreludeMaxPeiStackSize)) {
    NewStackSize = FixedPcdGet32 (PcdPreludeMaxPeiStackSize);
  }

  DEBUG ((DEBUG_INFO, "Old Stack size %d, New stack size %d\n", (UINT32) SecCoreData->StackSize, (UINT32) NewStackSize));
  // The whole old stack is copied to the upper end of the new one, so the new one must be at least
  // as large.
  ASSERT (NewStackSize >= SecCoreData->StackSize);

  UINTN  TopOfNewStack = (UINTN) Private->PhysicalMemoryBegin + NewStackSize;
  UINTN  TopOfOldStack = (UINTN) SecCoreData->StackBase + SecCoreData->StackSize;

  // Stacks are matched at their tops because they grow down. An old top of 0x20000 and a new top
  // of 0x120000 give an offset of 0x100000 upwards. Both migration paths read this value, so it is
  // set before either starts.
  Private->StackOffset = Distance (TopOfOldStack, TopOfNewStack, &Private->StackOffsetPositive);
  DEBUG ((DEBUG_INFO, "Stack Hob: BaseAddress=0x%lX Length=0x%lX\n", Private->PhysicalMemoryBegin, (UINT64) NewStackSize));
  // Built while the HOB list is still in temporary RAM: the new HOB then counts towards the used
  // heap and is copied along with it.
  BuildStackHob (Private->PhysicalMemoryBegin, NewStackSize);

  EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI  *TemporaryRamSupportPpi = nullptr;

  // If the PPI is found, the call inside does not return, so the line after this block is reached
  // only without it.
  if (!EFI_ERROR (PeiLocatePpi ((CONST EFI_PEI_SERVICES **) &Private->Ps, &gEfiTemporaryRamSupportPpiGuid, 0, nullptr, (VOID **) &TemporaryRamSupportPpi))) {
    MigrateWithPpi (SecCoreData, Private, TemporaryRamSupportPpi, TopOfNewStack);
  }

  MigrateWithoutPpi (SecCoreData, Private, TopOfNewStack);
}
