/** @file
  Names of memory-allocation HOBs that say what the memory holds.
**/
#ifndef QUIL_GUID_MEMORY_ALLOCATION_HOB_H_
#define QUIL_GUID_MEMORY_ALLOCATION_HOB_H_

#include <Uefi/UefiBaseType.h>

/// The boot processor's stack.
#define EFI_HOB_MEMORY_ALLOC_STACK_GUID \
  { 0x4ED4BF27, 0x4092, 0x42E9, { 0x80, 0x7D, 0x52, 0x7B, 0x1D, 0x00, 0xC9, 0xBD } }

/// The register backing store of processors that have one.
#define EFI_HOB_MEMORY_ALLOC_BSP_STORE_GUID \
  { 0x564B33CD, 0xC92A, 0x4593, { 0x90, 0xBF, 0x24, 0x73, 0xE4, 0x3C, 0x63, 0x22 } }

/// A module loaded into memory (the HOB carries its name and entry point).
#define EFI_HOB_MEMORY_ALLOC_MODULE_GUID \
  { 0xF8E21975, 0x0899, 0x4F58, { 0xA4, 0xBE, 0x55, 0x25, 0xA9, 0xC6, 0xD7, 0x7A } }

inline EFI_GUID gEfiHobMemoryAllocStackGuid     = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
inline EFI_GUID gEfiHobMemoryAllocBspStoreGuid  = EFI_HOB_MEMORY_ALLOC_BSP_STORE_GUID;
inline EFI_GUID gEfiHobMemoryAllocModuleGuid    = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;

#endif // QUIL_GUID_MEMORY_ALLOCATION_HOB_H_
