/** @file
  The PPI database: installed PPIs and registered notifies in one array,
  PPIs growing up from slot 0 and notifies down from the last slot, and the
  offering of each PPI to the notifies of its GUID.
**/
#include "../PeiMain.h"

#include <Library/BaseMemoryLib.h>

static constexpr INTN mLastSlot = (INTN) PEI_FOUNDATION_MAX_PPI - 1;

static BOOLEAN
IsDatabaseFull (
  IN CONST PEI_PPI_DATABASE  *PpiData
  )
{
  return PpiData->PpiListEnd > PpiData->NotifyListEnd;
}

static BOOLEAN
EndsList (
  IN UINTN  Flags
  )
{
  return ((UINT32) Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0;
}

///
/// TRUE when the list ends within as many descriptors as the database holds.
/// Only that many are ever looked at: a list that does not end there could
/// never be stored, and walking on would read past the caller's array.
///
template <typename DESCRIPTOR>
static BOOLEAN
EndsWithinDatabase (
  IN CONST DESCRIPTOR  *List
  )
{
  for (INTN Index = 0; Index <= mLastSlot; Index++) {
    if (EndsList (List[Index].Flags)) {
      return TRUE;
    }
  }

  return FALSE;
}

extern "C" VOID
InitPpiDatabase (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_PRIVATE_DATA  *OldCoreData
  )
{
  if (OldCoreData != nullptr) {
    return;
  }

  Private->PpiData.NotifyListEnd        = mLastSlot;
  Private->PpiData.DispatchListEnd      = mLastSlot;
  Private->PpiData.LastDispatchedNotify = mLastSlot;
}

extern "C" VOID
RunMatchingNotifies (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN INTN                         InstallStart,
  IN INTN                         InstallStop,
  IN INTN                         NotifyStart,
  IN INTN                         NotifyStop
  )
{
  PEI_PPI_DATABASE       *PpiData = &Private->PpiData;
  PEI_PPI_LIST_POINTERS  *Slots   = PpiData->PpiListPtrs;

  for (INTN NotifyIndex = NotifyStart; NotifyIndex > NotifyStop; NotifyIndex--) {
    EFI_PEI_NOTIFY_DESCRIPTOR  *Notify = Slots[NotifyIndex].Notify;

    for (INTN PpiIndex = InstallStart; PpiIndex < InstallStop; PpiIndex++) {
      EFI_PEI_PPI_DESCRIPTOR  *Ppi = Slots[PpiIndex].Ppi;

      if (!CompareGuid (Notify->Guid, Ppi->Guid)) {
        continue;
      }

      DEBUG ((DEBUG_INFO, "Notify: PPI Guid: %g, Peim notify entry point: %p\n", Notify->Guid, Notify->Notify));

      INTN  BoundaryBefore = PpiData->DispatchListEnd;

      Notify->Notify (&Private->Ps, Notify, Ppi->Ppi);

      // Each dispatch notify the call registered took the slot at the
      // boundary and moved every callback notify one slot down. Follow the
      // callback notifies being walked, so that none is called twice and
      // none is passed over; dispatch notifies never move.
      if (NotifyIndex <= BoundaryBefore) {
        INTN  Moved = BoundaryBefore - PpiData->DispatchListEnd;

        NotifyIndex -= Moved;
        NotifyStop  -= Moved;
      }
    }
  }
}

extern "C" EFI_STATUS EFIAPI
PeiInstallPpi (
  IN CONST EFI_PEI_SERVICES        **PeiServices,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList
  )
{
  if (PpiList == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);
  PEI_PPI_DATABASE             *PpiData = &Private->PpiData;

  if (!EndsWithinDatabase (PpiList)) {
    DEBUG ((DEBUG_ERROR, "ERROR -> InstallPpi: %g %p\n", PpiList->Guid, PpiList->Ppi));
    return EFI_INVALID_PARAMETER;
  }

  INTN  FirstNewIndex = PpiData->PpiListEnd;

  for (CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList; ; Descriptor++) {
    if (IsDatabaseFull (PpiData)) {
      return EFI_OUT_OF_RESOURCES;
    }

    if (((UINT8) Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      PpiData->PpiListEnd = FirstNewIndex;
      DEBUG ((DEBUG_ERROR, "ERROR -> InstallPpi: %g %p\n", Descriptor->Guid, Descriptor->Ppi));
      return EFI_INVALID_PARAMETER;
    }

    DEBUG ((DEBUG_INFO, "Install PPI: %g\n", Descriptor->Guid));
    PpiData->PpiListPtrs[PpiData->PpiListEnd].Ppi = (EFI_PEI_PPI_DESCRIPTOR *) Descriptor;
    PpiData->PpiListEnd++;

    if (EndsList (Descriptor->Flags)) {
      RunMatchingNotifies (Private, FirstNewIndex, PpiData->PpiListEnd, PpiData->DispatchListEnd, PpiData->NotifyListEnd);
      return EFI_SUCCESS;
    }
  }
}

extern "C" EFI_STATUS EFIAPI
PeiReInstallPpi (
  IN CONST EFI_PEI_SERVICES        **PeiServices,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *OldPpi,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *NewPpi
  )
{
  if ((OldPpi == NULL) || (NewPpi == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (((UINT8) NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);
  PEI_PPI_DATABASE             *PpiData = &Private->PpiData;
  INTN                         Index;

  for (Index = 0; Index < PpiData->PpiListEnd; Index++) {
    if (PpiData->PpiListPtrs[Index].Ppi == OldPpi) {
      break;
    }
  }

  if (Index == PpiData->PpiListEnd) {
    return EFI_NOT_FOUND;
  }

  DEBUG ((DEBUG_INFO, "Reinstall PPI: %g\n", NewPpi->Guid));
  ASSERT (Index < (INTN)(FixedPcdGet32 (PcdPreludeMaxPpiSupported)));
  PpiData->PpiListPtrs[Index].Ppi = (EFI_PEI_PPI_DESCRIPTOR *) NewPpi;
  RunMatchingNotifies (Private, Index, Index + 1, PpiData->DispatchListEnd, PpiData->NotifyListEnd);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
PeiLocatePpi (
  IN CONST EFI_PEI_SERVICES     **PeiServices,
  IN CONST EFI_GUID             *Guid,
  IN UINTN                      Instance,
  IN OUT EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
  IN OUT VOID                   **Ppi
  )
{
  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);
  PEI_PPI_DATABASE             *PpiData = &Private->PpiData;

  for (INTN Index = 0; Index < PpiData->PpiListEnd; Index++) {
    EFI_PEI_PPI_DESCRIPTOR  *Descriptor = PpiData->PpiListPtrs[Index].Ppi;

    if (!CompareGuid (Guid, Descriptor->Guid)) {
      continue;
    }

    if (Instance > 0) {
      Instance--;
      continue;
    }

    if (PpiDescriptor != nullptr) {
      *PpiDescriptor = Descriptor;
    }

    if (Ppi != nullptr) {
      *Ppi = Descriptor->Ppi;
    }

    return EFI_SUCCESS;
  }

  return EFI_NOT_FOUND;
}

///
/// Moves the dispatch notifies among the slots FirstNewIndex down to
/// NotifyListEnd + 1 (just stored) to the dispatch part of the array, keeping
/// their order; the callback notifies close up behind them.
///
static VOID
SortNewDispatchNotifies (
  IN PEI_PPI_DATABASE  *PpiData,
  IN INTN              FirstNewIndex
  )
{
  PEI_PPI_LIST_POINTERS  *Slots = PpiData->PpiListPtrs;

  for (INTN NotifyIndex = FirstNewIndex; NotifyIndex > PpiData->NotifyListEnd; NotifyIndex--) {
    EFI_PEI_NOTIFY_DESCRIPTOR  *Notify = Slots[NotifyIndex].Notify;

    if ((Notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) == 0) {
      continue;
    }

    INTN  Index;

    for (Index = NotifyIndex; Index < PpiData->DispatchListEnd; Index++) {
      Slots[Index] = Slots[Index + 1];
    }

    Slots[Index].Notify = Notify;
    PpiData->DispatchListEnd--;
  }
}

extern "C" EFI_STATUS EFIAPI
PeiNotifyPpi (
  IN CONST EFI_PEI_SERVICES           **PeiServices,
  IN CONST EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyList
  )
{
  if (NotifyList == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);
  PEI_PPI_DATABASE             *PpiData = &Private->PpiData;

  if (!EndsWithinDatabase (NotifyList)) {
    DEBUG ((DEBUG_ERROR, "ERROR -> InstallNotify: %g %p\n", NotifyList->Guid, NotifyList->Notify));
    return EFI_INVALID_PARAMETER;
  }

  INTN  FirstNewIndex        = PpiData->NotifyListEnd;
  INTN  NewDispatchNotifies  = 0;

  for (CONST EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = NotifyList; ; Descriptor++) {
    if (IsDatabaseFull (PpiData)) {
      // What was stored stays registered, each kind in its own part of the
      // array, but nothing is called.
      SortNewDispatchNotifies (PpiData, FirstNewIndex);
      return EFI_OUT_OF_RESOURCES;
    }

    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      PpiData->NotifyListEnd = FirstNewIndex;
      DEBUG ((DEBUG_ERROR, "ERROR -> InstallNotify: %g %p\n", Descriptor->Guid, Descriptor->Notify));
      return EFI_INVALID_PARAMETER;
    }

    PpiData->PpiListPtrs[PpiData->NotifyListEnd].Notify = (EFI_PEI_NOTIFY_DESCRIPTOR *) Descriptor;
    PpiData->NotifyListEnd--;
    DEBUG ((DEBUG_INFO, "Register PPI Notify: %g\n", Descriptor->Guid));

    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0) {
      NewDispatchNotifies++;
    }

    if (EndsList (Descriptor->Flags)) {
      if (NewDispatchNotifies > 0) {
        SortNewDispatchNotifies (PpiData, FirstNewIndex);
      }

      RunMatchingNotifies (Private, 0, PpiData->PpiListEnd, FirstNewIndex - NewDispatchNotifies, PpiData->NotifyListEnd);
      return EFI_SUCCESS;
    }
  }
}

extern "C" VOID
ProcessPendingNotifies (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  PEI_PPI_DATABASE  *PpiData = &Private->PpiData;

  do {
    // Dispatch notifies registered since the last round meet the PPIs the
    // older ones have already been offered. Notify functions may register
    // more, so the boundary is taken before the calls.
    while (PpiData->LastDispatchedNotify != PpiData->DispatchListEnd) {
      INTN  NotifyStop = PpiData->DispatchListEnd;

      RunMatchingNotifies (Private, 0, PpiData->LastDispatchedInstall, PpiData->LastDispatchedNotify, NotifyStop);
      PpiData->LastDispatchedNotify = NotifyStop;
    }

    // PPIs installed since the last round meet every dispatch notify that
    // has caught up. One registered meanwhile is left to the first step,
    // which offers it every PPI up to here: offering it these as well would
    // call it twice with the same PPI.
    while (PpiData->LastDispatchedInstall != PpiData->PpiListEnd) {
      INTN  InstallStop = PpiData->PpiListEnd;

      RunMatchingNotifies (Private, PpiData->LastDispatchedInstall, InstallStop, mLastSlot, PpiData->LastDispatchedNotify);
      PpiData->LastDispatchedInstall = InstallStop;
    }
  } while (PpiData->LastDispatchedNotify != PpiData->DispatchListEnd);
}

///
/// A memory range that migration moved, and by how much.
///
typedef struct {
  UINTN      Base;
  UINTN      Size;
  UINTN      Offset;
  BOOLEAN    Positive;
} MOVED_RANGE;

static BOOLEAN
IsInRange (
  IN CONST MOVED_RANGE  *Range,
  IN CONST VOID         *Pointer
  )
{
  return ((UINTN) Pointer >= Range->Base) && ((UINTN) Pointer - Range->Base < Range->Size);
}

///
/// Moves one slot's descriptor, and the GUID and interface (or notify
/// function) it points at, when they lay in the range. Each pointer is judged
/// by where it was before migration, so a moved pointer is never moved twice.
///
static BOOLEAN
MoveSlotIfInRange (
  IN OUT PEI_PPI_LIST_POINTERS  *Slot,
  IN CONST MOVED_RANGE          *Range
  )
{
  if (!IsInRange (Range, Slot->Raw)) {
    return FALSE;
  }

  // Both descriptor kinds keep the GUID and then the interface or function
  // at the same offsets.
  Slot->Ppi = PeiFoundationMovePointer (Slot->Ppi, Range->Offset, Range->Positive);

  EFI_PEI_PPI_DESCRIPTOR  *Descriptor = Slot->Ppi;

  if (IsInRange (Range, Descriptor->Guid)) {
    Descriptor->Guid = PeiFoundationMovePointer (Descriptor->Guid, Range->Offset, Range->Positive);
  }

  if (IsInRange (Range, Descriptor->Ppi)) {
    Descriptor->Ppi = PeiFoundationMovePointer (Descriptor->Ppi, Range->Offset, Range->Positive);
  }

  return TRUE;
}

static_assert (OFFSET_OF (EFI_PEI_PPI_DESCRIPTOR, Ppi) == OFFSET_OF (EFI_PEI_NOTIFY_DESCRIPTOR, Notify),
               "one conversion serves both descriptor kinds");

extern "C" VOID
ConvertPpiPointers (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  MOVED_RANGE  Ranges[2 + PEI_FOUNDATION_HOLE_COUNT];
  UINTN        RangeCount = 0;

  Ranges[RangeCount++] = {
    (UINTN) SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize,
    Private->HeapOffset, Private->HeapOffsetPositive
  };
  Ranges[RangeCount++] = {
    (UINTN) SecCoreData->StackBase, SecCoreData->StackSize,
    Private->StackOffset, Private->StackOffsetPositive
  };

  for (UINTN Hole = 0; Hole < PEI_FOUNDATION_HOLE_COUNT; Hole++) {
    CONST PEI_FOUNDATION_HOLE  *HoleData = &Private->HoleData[Hole];

    if (HoleData->Size != 0) {
      Ranges[RangeCount++] = {
        (UINTN) HoleData->Base, (UINTN) HoleData->Size, HoleData->Offset, HoleData->OffsetPositive
      };
    }
  }

  PEI_PPI_DATABASE  *PpiData = &Private->PpiData;

  for (INTN Index = 0; Index <= mLastSlot; Index++) {
    if ((Index >= PpiData->PpiListEnd) && (Index <= PpiData->NotifyListEnd)) {
      continue;
    }

    for (UINTN Range = 0; Range < RangeCount; Range++) {
      if (MoveSlotIfInRange (&PpiData->PpiListPtrs[Index], &Ranges[Range])) {
        break;
      }
    }
  }
}
