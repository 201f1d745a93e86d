/** @file
  One register of the local APIC, by its xAPIC offset, in either mode.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include "LocalApicLibInternal.h"

namespace {

UINT32
X2ApicMsrOf (UINTN MmioOffset)
{
  return (UINT32)(X2APIC_MSR_BASE_ADDRESS + (MmioOffset >> 4));
}

} // namespace

extern "C" {

UINT32 EFIAPI ReadLocalApicRegister (UINTN MmioOffset)
{
  ASSERT ((MmioOffset & 0xf) == 0);
  if (GetApicMode () == LOCAL_APIC_MODE_XAPIC) {
    return MmioRead32 (LocalApicBase () + MmioOffset);
  }

  // x2APIC has no destination-format register, and the command register's
  // high half is part of the one 64-bit command MSR.
  ASSERT (MmioOffset != 0x0e0);
  ASSERT (MmioOffset != 0x310);
  return (UINT32)ReadMsr64 (X2ApicMsrOf (MmioOffset));
}

VOID EFIAPI WriteLocalApicRegister (UINTN MmioOffset, UINT32 Value)
{
  ASSERT ((MmioOffset & 0xf) == 0);
  if (GetApicMode () == LOCAL_APIC_MODE_XAPIC) {
    MmioWrite32 (LocalApicBase () + MmioOffset, Value);
    return;
  }

  ASSERT (MmioOffset != 0x0e0);
  ASSERT (MmioOffset != 0x300);
  ASSERT (MmioOffset != 0x310);
  WriteMsr64 (X2ApicMsrOf (MmioOffset), Value);
}

} // extern "C"
