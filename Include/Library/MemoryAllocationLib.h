/** @file
  Page and pool allocation for the image's phase.

  PEI: pages come from the AllocatePages service (each run recorded by a
  memory-allocation HOB), pool from the AllocatePool service (a memory-pool
  HOB of at most 0xFFF0 bytes); nothing is ever freed, so FreePages and
  FreePool do nothing. DXE: boot-services pages and pool.

  Every routine returns NULL on failure (and for 0 pages).
**/
#ifndef QUIL_MEMORY_ALLOCATION_LIB_H_
#define QUIL_MEMORY_ALLOCATION_LIB_H_

#include <Uefi/UefiMultiPhase.h>

extern "C" {

///
/// Pages of boot-services data.
///
VOID *
EFIAPI
AllocatePages (
  IN UINTN  Pages
  );

///
/// Pages of reserved memory.
///
VOID *
EFIAPI
AllocateReservedPages (
  IN UINTN  Pages
  );

///
/// Pages of boot-services data starting at a multiple of Alignment (a power
/// of two; 0 means page alignment).
///
VOID *
EFIAPI
AllocateAlignedPages (
  IN UINTN  Pages,
  IN UINTN  Alignment
  );

///
/// Pages of runtime-services data starting at a multiple of Alignment.
///
VOID *
EFIAPI
AllocateAlignedRuntimePages (
  IN UINTN  Pages,
  IN UINTN  Alignment
  );

///
/// Returns pages taken by one of the page routines.
///
VOID
EFIAPI
FreePages (
  IN VOID   *Buffer,
  IN UINTN  Pages
  );

///
/// Pool of boot-services data; contents undefined.
///
VOID *
EFIAPI
AllocatePool (
  IN UINTN  AllocationSize
  );

///
/// Pool filled with zeros.
///
VOID *
EFIAPI
AllocateZeroPool (
  IN UINTN  AllocationSize
  );

///
/// Pool holding a copy of AllocationSize bytes of Buffer.
///
VOID *
EFIAPI
AllocateCopyPool (
  IN UINTN       AllocationSize,
  IN CONST VOID  *Buffer
  );

///
/// New zero-filled pool of NewSize bytes holding min(OldSize, NewSize) bytes
/// of OldBuffer; OldBuffer is released only when the new pool was had, and
/// is left untouched (NULL returned) otherwise.
///
VOID *
EFIAPI
ReallocatePool (
  IN UINTN  OldSize,
  IN UINTN  NewSize,
  IN VOID   *OldBuffer OPTIONAL
  );

///
/// Returns pool taken by one of the pool routines.
///
VOID
EFIAPI
FreePool (
  IN VOID  *Buffer
  );

}

#endif // QUIL_MEMORY_ALLOCATION_LIB_H_
