/** @file
  Time-outs on the performance counter (the ACPI timer: 24 bits at
  3,579,545 Hz, wrapping every 4.7 seconds). A wait adds up the ticks it
  sees pass between its polls, so a wrap of the counter does not end or
  stretch it.
**/
#include "MpLib.h"

#include <Library/BaseLib.h>
#include <Library/TimerLib.h>

UINT64
StartTimeout (
  UINTN   TimeoutUs,
  UINT64  *Current,
  UINT64  *Total
  )
{
  *Total   = 0;
  *Current = ReadPerformanceCounter ();
  if (TimeoutUs == 0) {
    return 0;
  }

  UINT64  Frequency = PerformanceCounterProperties (nullptr, nullptr);
  UINT64  Seconds   = TimeoutUs / 1000000;
  UINT64  Remainder = TimeoutUs % 1000000;

  //
  // Whole seconds and the rest apart, so that no product wraps; a time-out
  // beyond what 64 bits of ticks hold lasts as long as they do. A time-out
  // shorter than one tick still lasts one: 0 ticks would never elapse.
  //
  if (Seconds > MAX_UINT64 / Frequency) {
    return MAX_UINT64;
  }

  UINT64  Ticks = Seconds * Frequency + DivU64x32 (Remainder * Frequency, 1000000);

  return (Ticks == 0) ? 1 : Ticks;
}

BOOLEAN
TimeoutElapsed (
  UINT64  *Current,
  UINT64  *Total,
  UINT64  Expected
  )
{
  if (Expected == 0) {
    return FALSE;
  }

  UINT64  Now = ReadPerformanceCounter ();

  *Total  += PerformanceCounterTicksBetween (*Current, Now);
  *Current = Now;
  return (BOOLEAN)(*Total > Expected);
}

BOOLEAN
WaitForCount (
  volatile UINT32  *Value,
  UINT32           Target,
  UINTN            TimeoutUs
  )
{
  return WaitUntil ([Value, Target]() { return *Value >= Target; }, TimeoutUs);
}
