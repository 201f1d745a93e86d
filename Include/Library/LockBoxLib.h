/** @file
  Lock boxes: copies of memory that the previous boot saved under a GUID so
  that the S3 resume path can get them back, into a caller's buffer or in
  place at the address they were copied from. Only the reading side lives
  here; the saving side runs in DXE at the previous boot. The library reads
  the PEI services (HOB list, firmware volumes), so it serves PEI images.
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

///
/// Where the lock box named Guid is restored in place (*Address) and its
/// size (*Length). EFI_NOT_FOUND when it is not stored, EFI_WRITE_PROTECTED
/// when it may not be restored in place.
///
RETURN_STATUS EFIAPI GetLockBoxInPlaceRange (CONST GUID *Guid, EFI_PHYSICAL_ADDRESS *Address, UINT64 *Length);

///
/// Whether [Address, Address + Length) neither wraps the address space nor
/// touches the memory the resuming firmware runs on: the lock-box store,
/// the PEI memory (on an S3 resume the S3 reservation), the IDT with the
/// services pointer below it, the firmware volumes the PEI foundation knows
/// and the page tables in force. An empty range always avoids it.
///
BOOLEAN EFIAPI LockBoxRangeAvoidsFirmware (EFI_PHYSICAL_ADDRESS Address, UINT64 Length);
}

#endif // QUIL_LOCK_BOX_LIB_H_
