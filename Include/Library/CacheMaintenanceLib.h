/** @file
  Cache maintenance. x86 keeps instruction caches coherent with memory, so
  instruction-cache invalidation only checks its range.
**/
#ifndef QUIL_CACHE_MAINTENANCE_LIB_H_
#define QUIL_CACHE_MAINTENANCE_LIB_H_

#include <Base.h>

extern "C" {
VOID   EFIAPI InvalidateInstructionCache (VOID);
/// Asserts that the range does not wrap the address space; returns Address.
VOID * EFIAPI InstructionCacheInvalidate (VOID *Address, UINTN Length);
/// Writes back and invalidates all data caches (wbinvd).
VOID   EFIAPI WriteBackInvalidateDataCache (VOID);
}

#endif // QUIL_CACHE_MAINTENANCE_LIB_H_
