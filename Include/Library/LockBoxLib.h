/** @file
  Lock boxes: copies of memory that the previous boot saved under a GUID so
  that the S3 resume path can get them back, into a caller's buffer or in
  place at the address they were copied from. Only the reading side lives
  here; the saving side runs in DXE at the previous boot.
**/
#ifndef QUIL_LOCK_BOX_LIB_H_
#define QUIL_LOCK_BOX_LIB_H_

#include <Uefi/UefiBaseType.h>

extern "C" {
///
/// The library's constructor: finds the store's slots and stamps the store's
/// signature when it is not there yet. EFI_UNSUPPORTED when the configured
/// store cannot hold its own header.
///
RETURN_STATUS EFIAPI LockBoxStorageInit (VOID);

///
/// Copies the lock box named Guid into Buffer (*Length bytes available; set
/// to the lock box's size in every case), or, with Buffer and Length both
/// NULL, back to the address it was saved from when it may be restored in
/// place.
///
RETURN_STATUS EFIAPI RestoreLockBox (CONST GUID *Guid, VOID *Buffer OPTIONAL, UINTN *Length OPTIONAL);

///
/// Copies every lock box that may be restored in place back to where it was
/// saved from.
///
RETURN_STATUS EFIAPI RestoreAllLockBoxInPlace (VOID);
}

#endif // QUIL_LOCK_BOX_LIB_H_
