/** @file
  The APIC-base MSR: where the xAPIC page is, and which mode the APIC is in.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "LocalApicLibInternal.h"

extern "C" {

// Reads and changes the APIC-base MSR, behind a check that turns down processor families 4 and 5.
// On those the base is the fixed default, the mode is xAPIC and a mode change does nothing. No
// result is cached, so each call sees the MSR as it stands.
BOOLEAN EFIAPI ApicBaseMsrSupported (VOID)
{
  UINT32  Version;
  UINT32  Family;

  CpuId (1, &Version, nullptr, nullptr, nullptr);
  Family = (Version >> 8) & 0xF;
  return (BOOLEAN)((Family != 4) && (Family != 5));
}

UINTN EFIAPI LocalApicBase (VOID)
{
  UINT64  ApicBase;

  if (!ApicBaseMsrSupported ()) {
    return APIC_DEFAULT_BASE;
  }

  ApicBase = ReadMsr64 (MSR_IA32_APIC_BASE);
  // Only the low half is masked; the high half is kept whole, so 0x2FEC01900 gives 0x2FEC01000.
  return (UINTN)(((UINT32)ApicBase & APIC_BASE_ADDRESS_MASK) | ((ApicBase >> 32) << 32));
}

UINTN EFIAPI GetApicMode (VOID)
{
  MSR_IA32_APIC_BASE_REGISTER  ApicBaseMsr;

  if (!ApicBaseMsrSupported ()) {
    return LOCAL_APIC_MODE_XAPIC;
  }

  ApicBaseMsr.Uint64 = ReadMsr64 (MSR_IA32_APIC_BASE);
  ASSERT (ApicBaseMsr.Bits.EN != 0);
  return (ApicBaseMsr.Bits.EXTD != 0) ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC;
}

VOID EFIAPI SetApicMode (UINTN ApicMode)
{
  MSR_IA32_APIC_BASE_REGISTER  ApicBaseMsr;
  UINTN                        CurrentMode;

  if (!ApicBaseMsrSupported ()) {
    return;
  }

  if ((ApicMode != LOCAL_APIC_MODE_XAPIC) && (ApicMode != LOCAL_APIC_MODE_X2APIC)) {
    ASSERT (FALSE);
    return;
  }

  CurrentMode = GetApicMode ();
  if (CurrentMode == ApicMode) {
    return;
  }

  ApicBaseMsr.Uint64 = ReadMsr64 (MSR_IA32_APIC_BASE);
  if (ApicMode == LOCAL_APIC_MODE_X2APIC) {
    ApicBaseMsr.Bits.EXTD = 1;
    WriteMsr64 (MSR_IA32_APIC_BASE, ApicBaseMsr.Uint64);
    return;
  }

  // x2APIC cannot go straight back to xAPIC: disable the APIC first.
  ApicBaseMsr.Bits.EXTD = 0;
  ApicBaseMsr.Bits.EN = 0;
  WriteMsr64 (MSR_IA32_APIC_BASE, ApicBaseMsr.Uint64);
  // The same register image is written again, so the base address and the other bits survive both
  // writes.
  ApicBaseMsr.Bits.EN = 1;
  WriteMsr64 (MSR_IA32_APIC_BASE, ApicBaseMsr.Uint64);
}

} // extern "C"
