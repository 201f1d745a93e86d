/** @file
  The counter, the performance counter over it and the tick delay.
**/
#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>

#include "AcpiTimerLibInternal.h"

namespace {
/// Every wait stays below half the counter's range, so "passed the target"
/// can be told from "not there yet" across a wrap.
constexpr UINT32 kChunkShift = 22;
constexpr UINT32 kChunkTicks = 1u << kChunkShift;
constexpr UINT32 kCounterSignBit = BIT23;
}

UINT16  mAcpiTimerIoAddr = 0;

extern "C" {

UINT32 EFIAPI AcpiTimerTick (VOID)
{
  return IoRead32 (mAcpiTimerIoAddr);
}

UINT64 EFIAPI ReadPerformanceCounter (VOID)
{
  return (UINT64)AcpiTimerTick ();
}

UINT64 EFIAPI PerformanceCounterProperties (UINT64 *StartValue, UINT64 *EndValue)
{
  if (StartValue != NULL) {
    *StartValue = 0;
  }

  if (EndValue != NULL) {
    *EndValue = ACPI_TIMER_COUNT_MASK;
  }

  return ACPI_TIMER_FREQUENCY;
}

UINT64 EFIAPI PerformanceCounterTicksBetween (UINT64 Previous, UINT64 Current)
{
  UINT64  Start;
  UINT64  End;

  PerformanceCounterProperties (&Start, &End);

  //
  // The counter runs from Start to End, in either direction, and wraps.
  //
  INT64  Delta = (INT64)(Current - Previous);

  if (End < Start) {
    Delta = -Delta;
  }

  if (Delta < 0) {
    Delta += (INT64)((End > Start ? End - Start : Start - End) + 1);
  }

  return (UINT64)Delta;
}

VOID EFIAPI AcpiTimerDelayTicks (UINT32 Ticks)
{
  UINT32  Chunks;
  UINT32  Wait;
  UINT32  Target;

  Chunks = Ticks >> kChunkShift;
  Wait = Ticks & (kChunkTicks - 1);
  do {
    Target = (AcpiTimerTick () + Wait) & ACPI_TIMER_COUNT_MASK;
    Wait = kChunkTicks;
    while (((Target - AcpiTimerTick ()) & kCounterSignBit) == 0) {
      PauseCpu ();
    }
  } while (Chunks-- > 0);
}

} // extern "C"
