/** @file
  RDRAND on the processor that runs the image.
**/
#include "../IScsiRandom.h"

extern "C" BOOLEAN EFIAPI
IScsiRdRandStep (
  UINT64  *Value
  )
{
  UINT64  Random = 0;
  UINT8   Ready  = 0;
  __asm__ __volatile__ ("rdrand %0; setc %1" : "=r" (Random), "=qm" (Ready) : : "cc");
  *Value = Random;
  return (BOOLEAN) (Ready != 0);
}
