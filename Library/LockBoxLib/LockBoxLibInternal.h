/** @file
  The lock-box store's layout and the library's view of it.

  The store is a fixed area of ordinary RAM that survives S3 sleep: a
  12-byte header (signature, then 8 bytes kept by the saving side) followed
  by 44-byte slots. Used slots are contiguous from the first; the first slot
  of size 0 ends them. Nothing protects the area, so every address and size
  read from it is checked before memory is copied: no copy wraps the address
  space or writes over the store, and neither a saved copy nor an in-place
  target lies in the memory the resuming firmware runs on.
**/
#ifndef QUIL_LOCK_BOX_LIB_INTERNAL_H_
#define QUIL_LOCK_BOX_LIB_INTERNAL_H_

#include <Library/LockBoxLib.h>
#include <Library/PcdLib.h>

//
// The store's base and size, and whether SMRAM is required, are fixed values
// of PcdLib.h. Lock boxes live in plain RAM, which is only acceptable while
// SMRAM is not required.
//

#define LOCK_BOX_GLOBAL_SIGNATURE  SIGNATURE_32 ('L', 'B', 'G', 'S')

///
/// Lock box attribute bit 0: the lock box may be copied back in place.
///
#define LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE  BIT0

#pragma pack(push, 1)
typedef struct {
  UINT32    Signature;
  UINT64    SaverData;                ///< kept by the saving side; not read here
} LOCK_BOX_GLOBAL;

typedef struct LockBoxEntry {
  EFI_GUID                Guid;
  EFI_PHYSICAL_ADDRESS    OrigAddress;  ///< where the data was copied from
  EFI_PHYSICAL_ADDRESS    CopyAddress;  ///< the saved copy
  UINT32                  Size;         ///< 0: free slot, end of the used slots
  UINT64                  Attributes;
} LOCK_BOX_ENTRY;
#pragma pack(pop)

static_assert (sizeof (LOCK_BOX_GLOBAL) == 12, "store header layout");
static_assert (sizeof (LOCK_BOX_ENTRY) == 44, "lock box slot layout");
static_assert (__builtin_offsetof (LOCK_BOX_ENTRY, OrigAddress) == 16, "lock box slot layout");
static_assert (__builtin_offsetof (LOCK_BOX_ENTRY, CopyAddress) == 24, "lock box slot layout");
static_assert (__builtin_offsetof (LOCK_BOX_ENTRY, Size) == 32, "lock box slot layout");
static_assert (__builtin_offsetof (LOCK_BOX_ENTRY, Attributes) == 36, "lock box slot layout");

extern "C" {
///
/// The constructor's work on a store at Base of Size bytes (the constructor
/// passes the configured area; tests pass their own).
///
RETURN_STATUS EFIAPI InternalLockBoxStorageInitAt (UINTN Base, UINTN Size);

///
/// The first slot whose size is 0 or whose GUID is Guid; NULL past the last.
///
LOCK_BOX_ENTRY * EFIAPI FindLockBoxEntry (CONST GUID *Guid);

///
/// The first slot; *End := the end of the slots (both NULL before the
/// constructor succeeded).
///
LOCK_BOX_ENTRY * EFIAPI InternalLockBoxSlots (LOCK_BOX_ENTRY **End);

///
/// The store's base and size (0 and 0 before the constructor succeeded).
///
UINTN EFIAPI InternalLockBoxStore (UINTN *Size);

///
/// Whether Entry's saved copy can be copied to Target (Entry->Size bytes):
/// neither range wraps the address space, the target is not the store, the
/// saved copy lies outside the firmware's memory, and so does an InPlace
/// target (a caller's buffer is the caller's business).
///
BOOLEAN EFIAPI InternalLockBoxCopyIsSound (CONST LOCK_BOX_ENTRY *Entry, UINTN Target, BOOLEAN InPlace);
}

#endif // QUIL_LOCK_BOX_LIB_INTERNAL_H_
