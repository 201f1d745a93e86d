/** @file
  Restoring lock boxes: one into a buffer or in place, or every in-place
  lock box at once; and where an in-place lock box goes back to.
**/
#include "LockBoxLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

EFI_STATUS
CopyLockBox (
  CONST LOCK_BOX_ENTRY  *Entry,
  UINTN                 Target,
  BOOLEAN               InPlace
  )
{
  if (!InternalLockBoxCopyIsSound (Entry, Target, InPlace)) {
    return EFI_VOLUME_CORRUPTED;
  }

  CopyMem ((VOID *)Target, (VOID *)(UINTN)Entry->CopyAddress, Entry->Size);
  return EFI_SUCCESS;
}

/// The used slot of Guid, or NULL.
CONST LOCK_BOX_ENTRY *
FindStoredLockBox (
  CONST GUID  *Guid
  )
{
  CONST LOCK_BOX_ENTRY  *Entry = FindLockBoxEntry (Guid);

  return ((Entry == nullptr) || (Entry->Size == 0)) ? nullptr : Entry;
}

} // namespace

extern "C" BOOLEAN EFIAPI
InternalLockBoxCopyIsSound (
  CONST LOCK_BOX_ENTRY  *Entry,
  UINTN                 Target,
  BOOLEAN               InPlace
  )
{
  UINT64  LastByte = Entry->Size - 1;
  UINT64  Source   = Entry->CopyAddress;

  if ((Source > MAX_ADDRESS - LastByte) || (Target > MAX_ADDRESS - LastByte)) {
    return FALSE;
  }

  // A copy onto the store would rewrite the slots still to be walked.
  UINTN   StoreSize;
  UINT64  Store     = InternalLockBoxStore (&StoreSize);
  UINT64  StoreLast = Store + (StoreSize - 1);
  if ((Target + LastByte >= Store) && (Target <= StoreLast)) {
    return FALSE;
  }

  // The previous boot kept its copies, and the data it restores in place,
  // in memory of its own; anything over the memory this boot runs on is a
  // corrupt slot, and restoring it would overwrite the resume path itself.
  if (!LockBoxRangeAvoidsFirmware (Source, Entry->Size)) {
    return FALSE;
  }

  return (BOOLEAN)(!InPlace || LockBoxRangeAvoidsFirmware (Target, Entry->Size));
}

extern "C" RETURN_STATUS EFIAPI
RestoreLockBox (
  CONST GUID  *Guid,
  VOID        *Buffer OPTIONAL,
  UINTN       *Length OPTIONAL
  )
{
  DEBUG ((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Guid, Buffer));

  if ((Guid == NULL) || ((Buffer == NULL) != (Length == NULL))) {
    return EFI_INVALID_PARAMETER;
  }

  CONST LOCK_BOX_ENTRY  *Entry = FindStoredLockBox (Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }

  if (Buffer == NULL) {
    if ((Entry->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      return EFI_WRITE_PROTECTED;
    }

    return CopyLockBox (Entry, (UINTN)Entry->OrigAddress, TRUE);
  }

  BOOLEAN  TooSmall = (BOOLEAN)(*Length < Entry->Size);
  *Length = Entry->Size;
  if (TooSmall) {
    return EFI_BUFFER_TOO_SMALL;
  }

  return CopyLockBox (Entry, (UINTN)Buffer, FALSE);
}

extern "C" RETURN_STATUS EFIAPI
RestoreAllLockBoxInPlace (
  VOID
  )
{
  LOCK_BOX_ENTRY  *End;

  for (LOCK_BOX_ENTRY *Entry = InternalLockBoxSlots (&End); (Entry < End) && (Entry->Size != 0); Entry++) {
    if ((Entry->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      continue;
    }

    // A slot that points the copy somewhere it must not go is not restored;
    // resuming with it would run on corrupted memory.
    EFI_STATUS  Status = CopyLockBox (Entry, (UINTN)Entry->OrigAddress, TRUE);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    DEBUG ((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace", (CONST GUID *)(VOID *)Entry, (VOID *)(UINTN)Entry->OrigAddress));
  }

  return EFI_SUCCESS;
}

extern "C" RETURN_STATUS EFIAPI
GetLockBoxInPlaceRange (
  CONST GUID            *Guid,
  EFI_PHYSICAL_ADDRESS  *Address,
  UINT64                *Length
  )
{
  if ((Guid == NULL) || (Address == NULL) || (Length == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  CONST LOCK_BOX_ENTRY  *Entry = FindStoredLockBox (Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }

  if ((Entry->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
    return EFI_WRITE_PROTECTED;
  }

  *Address = Entry->OrigAddress;
  *Length  = Entry->Size;
  return EFI_SUCCESS;
}
