/** @file
  Restoring lock boxes: one into a buffer or in place, or every in-place
  lock box at once.
**/
#include "LockBoxLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

EFI_STATUS
CopyLockBox (
  CONST LOCK_BOX_ENTRY  *Entry,
  UINTN                 Target
  )
{
  if (!InternalLockBoxCopyIsSound (Entry, Target)) {
    return EFI_VOLUME_CORRUPTED;
  }

  CopyMem ((VOID *)Target, (VOID *)(UINTN)Entry->CopyAddress, Entry->Size);
  return EFI_SUCCESS;
}

} // namespace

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

  LOCK_BOX_ENTRY  *Entry = FindLockBoxEntry (Guid);
  if ((Entry == nullptr) || (Entry->Size == 0)) {
    return EFI_NOT_FOUND;
  }

  UINTN  Target;
  if (Buffer == NULL) {
    if ((Entry->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      return EFI_WRITE_PROTECTED;
    }

    Target = (UINTN)Entry->OrigAddress;
  } else {
    BOOLEAN  TooSmall = (BOOLEAN)(*Length < Entry->Size);
    *Length = Entry->Size;
    if (TooSmall) {
      return EFI_BUFFER_TOO_SMALL;
    }

    Target = (UINTN)Buffer;
  }

  return CopyLockBox (Entry, Target);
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

    // A slot that points the copy over the store or around the address space
    // is not restored; resuming with it would run on corrupted memory.
    EFI_STATUS  Status = CopyLockBox (Entry, (UINTN)Entry->OrigAddress);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    DEBUG ((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace", (CONST GUID *)(VOID *)Entry, (VOID *)(UINTN)Entry->OrigAddress));
  }

  return EFI_SUCCESS;
}
