/** @file
  Copying, filling and comparing memory, and the GUID routines.

  Every routine returns its first argument unless stated. A length of 0 does
  nothing; a range that would wrap past the top of the address space is
  asserted.
**/
#ifndef QUIL_BASE_MEMORY_LIB_H_
#define QUIL_BASE_MEMORY_LIB_H_

#include <Base.h>

extern "C" {
/// Overlapping ranges are moved as if through a temporary copy.
VOID *  EFIAPI CopyMem (VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
VOID *  EFIAPI ZeroMem (VOID *Buffer, UINTN Length);
VOID *  EFIAPI SetMem (VOID *Buffer, UINTN Length, UINT8 Value);
/// Length counts bytes; Buffer and Length must suit the value's width.
VOID *  EFIAPI SetMem16 (VOID *Buffer, UINTN Length, UINT16 Value);
VOID *  EFIAPI SetMem32 (VOID *Buffer, UINTN Length, UINT32 Value);
VOID *  EFIAPI SetMem64 (VOID *Buffer, UINTN Length, UINT64 Value);
/// The first differing byte of DestinationBuffer minus SourceBuffer's (unsigned), or 0.
INTN    EFIAPI CompareMem (CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);

GUID *  EFIAPI CopyGuid (GUID *DestinationGuid, CONST GUID *SourceGuid);
BOOLEAN EFIAPI CompareGuid (CONST GUID *Guid1, CONST GUID *Guid2);
BOOLEAN EFIAPI IsZeroGuid (CONST GUID *Guid);
/// The first 16-byte slot of Buffer that holds Guid, or NULL.
VOID *  EFIAPI ScanGuid (CONST VOID *Buffer, UINTN Length, CONST GUID *Guid);
}

#endif // QUIL_BASE_MEMORY_LIB_H_
