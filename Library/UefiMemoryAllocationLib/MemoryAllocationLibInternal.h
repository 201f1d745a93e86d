/** @file
  The typed allocation workers behind the public routines.
**/
#ifndef QUIL_UEFI_MEMORY_ALLOCATION_LIB_INTERNAL_H_
#define QUIL_UEFI_MEMORY_ALLOCATION_LIB_INTERNAL_H_

#include <Uefi.h>

extern "C" {
// Workers that take the memory type as a parameter, so that the public routines for boot, runtime
// and reserved memory can share one implementation. They return null when memory cannot be had,
// and the caller owns what they return.
VOID *EFIAPI InternalAllocatePages (EFI_MEMORY_TYPE MemoryType, UINTN Pages);
VOID *EFIAPI InternalAllocateAlignedPages (EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment);
VOID *EFIAPI InternalAllocatePool (EFI_MEMORY_TYPE PoolType, UINTN AllocationSize);
VOID *EFIAPI InternalAllocateZeroPool (EFI_MEMORY_TYPE PoolType, UINTN AllocationSize);
VOID *EFIAPI InternalAllocateCopyPool (EFI_MEMORY_TYPE PoolType, UINTN AllocationSize, CONST VOID *Buffer);
VOID *EFIAPI InternalReallocatePool (EFI_MEMORY_TYPE PoolType, UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
}

#endif // QUIL_UEFI_MEMORY_ALLOCATION_LIB_INTERNAL_H_
