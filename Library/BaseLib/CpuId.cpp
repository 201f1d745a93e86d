/** @file
  CPUID.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>

extern "C" {

// Runs CPUID and hands out its four results, skipping each null pointer. The return value is
// Index, not a result.
UINT32 EFIAPI CpuIdEx (UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx)
{
  UINT32  Registers[4];
  UINT32  *Destinations[4] = { Eax, Ebx, Ecx, Edx };

  ArchCpuid (Index, SubIndex, Registers);
  for (UINTN Slot = 0; Slot < ARRAY_SIZE (Registers); Slot++) {
    if (Destinations[Slot] != NULL) {
      *Destinations[Slot] = Registers[Slot];
    }
  }

  return Index;
}

UINT32 EFIAPI CpuId (UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx)
{
  // Sub-leaf is fixed at 0; use CpuIdEx for leaves that have several.
  return CpuIdEx (Index, 0, Eax, Ebx, Ecx, Edx);
}

} // extern "C"
