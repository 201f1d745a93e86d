/** @file
  Cache maintenance on x86-64.
**/
#include <Arch/HardwareSeam.h>
#include <Library/CacheMaintenanceLib.h>
#include <Library/DebugLib.h>

extern "C" {

VOID EFIAPI InvalidateInstructionCache (VOID)
{
}

// Measures the last byte, Length - 1, so a range may end exactly at the top address. Length 0 is
// skipped because 0 - 1 would wrap.
VOID * EFIAPI InstructionCacheInvalidate (VOID *Address, UINTN Length)
{
  if (Length != 0) {
    ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Address));
  }

  return Address;
}

VOID EFIAPI WriteBackInvalidateDataCache (VOID)
{
  ArchWbinvd ();
}

} // extern "C"
