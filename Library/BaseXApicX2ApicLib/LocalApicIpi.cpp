/** @file
  Inter-processor interrupts: INIT, start-up and SMI, to one APIC id or to
  every processor but this one.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>

#include "LocalApicLibInternal.h"

namespace {

// Each exported routine composes a low command dword and a destination id and passes them to
// SendApicIpi, directly or through SendStartupSequence. SendApicIpi asks for the APIC mode on
// every call and takes the MSR or the register-pair path accordingly. The xAPIC path polls the
// delivery status before and after its command, with no time limit.
VOID
WaitWhileSendPending (UINTN ApicBase)
{
  while ((MmioRead32 (ApicBase + XAPIC_ICR_LOW_OFFSET) & LOCAL_APIC_ICR_DELIVERY_STATUS) != 0) {
    PauseCpu ();
  }
}

VOID
SendStartupSequence (UINT32 IcrFlags, UINT32 ApicId, UINT32 StartupRoutine)
{
  UINT32  Vector;

  ASSERT (StartupRoutine < 0x100000);
  ASSERT ((StartupRoutine & 0xfff) == 0);
  // The vector is the routine's page number, 0x9F000 >> 12 = 0x9F; the two checks above keep it
  // within eight bits.
  Vector = StartupRoutine >> 12;
  SendApicIpi (IcrFlags | ICR_INIT, ApicId);
  DelayMicroseconds (INIT_TO_SIPI_DELAY_US);
  SendApicIpi (IcrFlags | ICR_STARTUP | Vector, ApicId);
  DelayMicroseconds (SIPI_TO_SIPI_DELAY_US);
  SendApicIpi (IcrFlags | ICR_STARTUP | Vector, ApicId);
}

} // namespace

VOID
SendApicIpi (UINT32 IcrLow, UINT32 ApicId)
{
  UINTN    ApicBase;
  UINT32   SavedIcrHigh;
  BOOLEAN  InterruptState;

  if (GetApicMode () == LOCAL_APIC_MODE_X2APIC) {
    WriteMsr64 (X2APIC_MSR_ICR_ADDRESS, LShiftU64 (ApicId, 32) | IcrLow);
    return;
  }

  ASSERT (ApicId <= 0xff);
  // An interrupt handler on this processor must not send its own IPI
  // between the two halves of this one.
  InterruptState = DisableInterruptsSave ();
  ApicBase = LocalApicBase ();
  SavedIcrHigh = MmioRead32 (ApicBase + XAPIC_ICR_HIGH_OFFSET);
  WaitWhileSendPending (ApicBase);
  // The destination goes first, because the write of the low half is what sends the IPI.
  MmioWrite32 (ApicBase + XAPIC_ICR_HIGH_OFFSET, ApicId << 24);
  MmioWrite32 (ApicBase + XAPIC_ICR_LOW_OFFSET, IcrLow);
  WaitWhileSendPending (ApicBase);
  // The old destination returns while interrupts are still off, so code interrupted between its
  // own two writes finds its value again.
  MmioWrite32 (ApicBase + XAPIC_ICR_HIGH_OFFSET, SavedIcrHigh);
  RestoreInterruptState (InterruptState);
}

extern "C" {

VOID EFIAPI SendInitIpi (UINT32 ApicId)
{
  SendApicIpi (ICR_INIT, ApicId);
}

VOID EFIAPI SendInitIpiAllExcludingSelf (VOID)
{
  SendApicIpi (LOCAL_APIC_ICR_ALL_EXCLUDING_SELF | ICR_INIT, 0);
}

VOID EFIAPI SendInitSipiSipi (UINT32 ApicId, UINT32 StartupRoutine)
{
  SendStartupSequence (0, ApicId, StartupRoutine);
}

VOID EFIAPI SendInitSipiSipiAllExcludingSelf (UINT32 StartupRoutine)
{
  SendStartupSequence (LOCAL_APIC_ICR_ALL_EXCLUDING_SELF, 0, StartupRoutine);
}

VOID EFIAPI SendSmiIpi (UINT32 ApicId)
{
  SendApicIpi (ICR_SMI, ApicId);
}

VOID EFIAPI SendSmiIpiAllExcludingSelf (VOID)
{
  SendApicIpi (LOCAL_APIC_ICR_ALL_EXCLUDING_SELF | ICR_SMI, 0);
}

} // extern "C"
