/** @file
  The host build's RDRAND: the build machine's own instruction when its
  processor has one (the simulated CPUID decides whether the image tries
  it at all), otherwise a step that never has a value ready.
**/
#include "../IScsiRandom.h"

namespace {

BOOLEAN
HostHasRdRand ()
{
  UINT32  Eax = 1;
  UINT32  Ebx = 0;
  UINT32  Ecx = 0;
  UINT32  Edx = 0;
  __asm__ __volatile__ ("cpuid" : "+a" (Eax), "=b" (Ebx), "=c" (Ecx), "=d" (Edx));
  return (BOOLEAN) ((Ecx & ISCSI_CPUID_RDRAND_BIT) != 0);
}

} // namespace

extern "C" BOOLEAN EFIAPI
IScsiRdRandStep (
  UINT64  *Value
  )
{
  if (!HostHasRdRand ()) {
    *Value = 0;
    return FALSE;
  }

  UINT64  Random = 0;
  UINT8   Ready  = 0;
  __asm__ __volatile__ ("rdrand %0; setc %1" : "=r" (Random), "=qm" (Ready) : : "cc");
  *Value = Random;
  return (BOOLEAN) (Ready != 0);
}
