/** @file
  HOB library: finding HOBs in the list and, in the PEI phase, building them.

  Both phases provide the readers (the PEI library through the GetHobList
  service, the DXE library from the list handed over in the configuration
  table). The builders append to the list through the CreateHob service and
  exist only in the PEI phase; they assert when a HOB cannot be built and
  then build nothing.
**/
#ifndef QUIL_HOB_LIB_H_
#define QUIL_HOB_LIB_H_

#include <Uefi/UefiMultiPhase.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiHob.h>

extern "C" {

//
// Readers.
//

///
/// The start of the HOB list (the hand-off information table); asserts that
/// there is one.
///
VOID *
EFIAPI
GetHobList (
  VOID
  );

///
/// The first HOB of Type at or after HobStart, or NULL when the end of the
/// list comes first. Asserts a non-NULL HobStart.
///
VOID *
EFIAPI
GetNextHob (
  IN UINT16      Type,
  IN CONST VOID  *HobStart
  );

///
/// GetNextHob from the start of the list.
///
VOID *
EFIAPI
GetFirstHob (
  IN UINT16  Type
  );

///
/// The first GUID extension HOB named Guid at or after HobStart, or NULL.
///
VOID *
EFIAPI
GetNextGuidHob (
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *HobStart
  );

///
/// GetNextGuidHob from the start of the list.
///
VOID *
EFIAPI
GetFirstGuidHob (
  IN CONST EFI_GUID  *Guid
  );

///
/// The boot mode recorded in the hand-off information table.
///
EFI_BOOT_MODE
EFIAPI
GetHobBootMode (
  VOID
  );

//
// Builders (PEI phase).
//

///
/// A resource descriptor HOB with a zero owner.
///
VOID
EFIAPI
BuildResourceDescriptorHob (
  IN EFI_RESOURCE_TYPE            ResourceType,
  IN EFI_RESOURCE_ATTRIBUTE_TYPE  ResourceAttribute,
  IN EFI_PHYSICAL_ADDRESS         PhysicalStart,
  IN UINT64                       NumberOfBytes
  );

///
/// A GUID extension HOB with room for DataLength bytes (at most 0xFFE0);
/// returns the data area, not cleared, or NULL.
///
VOID *
EFIAPI
BuildGuidHob (
  IN CONST EFI_GUID  *Guid,
  IN UINTN           DataLength
  );

///
/// A GUID extension HOB holding a copy of Data; returns the copy or NULL.
///
VOID *
EFIAPI
BuildGuidDataHob (
  IN CONST EFI_GUID  *Guid,
  IN VOID            *Data,
  IN UINTN           DataLength
  );

///
/// A firmware-volume HOB; nothing is built for a volume whose base breaks
/// the alignment its attributes ask for.
///
VOID
EFIAPI
BuildFvHob (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length
  );

///
/// A firmware-volume 2 HOB: a volume that was found in a file of another one.
///
VOID
EFIAPI
BuildFv2Hob (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length,
  IN CONST EFI_GUID        *FvName,
  IN CONST EFI_GUID        *FileName
  );

///
/// A CPU HOB: the widths of the memory and I/O address spaces.
///
VOID
EFIAPI
BuildCpuHob (
  IN UINT8  SizeOfMemorySpace,
  IN UINT8  SizeOfIoSpace
  );

///
/// A memory-allocation HOB for the stack (page-aligned base and length).
///
VOID
EFIAPI
BuildStackHob (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length
  );

///
/// A memory-allocation HOB with a zero name (page-aligned base and length).
///
VOID
EFIAPI
BuildMemoryAllocationHob (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length,
  IN EFI_MEMORY_TYPE       MemoryType
  );

}

#endif // QUIL_HOB_LIB_H_
