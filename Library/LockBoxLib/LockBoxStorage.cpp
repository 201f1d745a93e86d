/** @file
  The lock-box store: the constructor that finds its slots and the slot
  lookup by GUID.
**/
#include "LockBoxLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

namespace {

// Set by the constructor; the slots are [mLockBoxFirstEntry, mLockBoxEndEntry).
UINTN           mLockBoxGlobal     = 0;
LOCK_BOX_ENTRY  *mLockBoxFirstEntry = nullptr;
LOCK_BOX_ENTRY  *mLockBoxEndEntry   = nullptr;
UINTN           mLockBoxStoreSize  = 0;

} // namespace

extern "C" RETURN_STATUS EFIAPI
InternalLockBoxStorageInitAt (
  UINTN  Base,
  UINTN  Size
  )
{
  // Checked first because the subtraction below would wrap for a smaller size; nothing has been
  // written yet.
  if (Size < sizeof (LOCK_BOX_GLOBAL)) {
    return RETURN_UNSUPPORTED;
  }

  // The division drops a partial last slot: (4096 - 12) / 44 gives 92 slots and leaves 36 bytes
  // unused.
  UINTN  SlotCount = (Size - sizeof (LOCK_BOX_GLOBAL)) / sizeof (LOCK_BOX_ENTRY);

  mLockBoxGlobal     = Base;
  mLockBoxStoreSize  = Size;
  mLockBoxFirstEntry = (LOCK_BOX_ENTRY *)(Base + sizeof (LOCK_BOX_GLOBAL));
  mLockBoxEndEntry   = mLockBoxFirstEntry + SlotCount;

  LOCK_BOX_GLOBAL  *Header = (LOCK_BOX_GLOBAL *)Base;
  // Only a differing signature is written, so the slots an earlier boot filled survive for the
  // restore.
  if (Header->Signature != LOCK_BOX_GLOBAL_SIGNATURE) {
    Header->Signature = LOCK_BOX_GLOBAL_SIGNATURE;
  }

  return RETURN_SUCCESS;
}

extern "C" RETURN_STATUS EFIAPI
LockBoxStorageInit (
  VOID
  )
{
  ASSERT (!FixedPcdGetBool (PcdSmmSmramRequire));
  return InternalLockBoxStorageInitAt (
           FixedPcdGet32 (PcdLockBoxStorageBase),
           FixedPcdGet32 (PcdLockBoxStorageSize)
           );
}

// A non-null result may be a free slot, so callers must check Size before treating it as a match.
extern "C" LOCK_BOX_ENTRY * EFIAPI
FindLockBoxEntry (
  CONST GUID  *Guid
  )
{
  for (LOCK_BOX_ENTRY *Entry = mLockBoxFirstEntry; Entry < mLockBoxEndEntry; Entry++) {
    // The first free slot ends the search, even if Guid is stored in a later one.
    if ((Entry->Size == 0) || CompareGuid ((CONST GUID *)(VOID *)Entry, Guid)) {
      return Entry;
    }
  }

  // Reached when the slots are all used without a match, or when there are none.
  return nullptr;
}

extern "C" LOCK_BOX_ENTRY * EFIAPI
InternalLockBoxSlots (
  LOCK_BOX_ENTRY  **End
  )
{
  *End = mLockBoxEndEntry;
  return mLockBoxFirstEntry;
}

// Gives the whole area, header and leftover tail included, for overlap checks.
extern "C" UINTN EFIAPI
InternalLockBoxStore (
  UINTN  *Size
  )
{
  *Size = mLockBoxStoreSize;
  return mLockBoxGlobal;
}
