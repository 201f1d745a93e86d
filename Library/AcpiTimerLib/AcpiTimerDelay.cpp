/** @file
  Delays in microseconds and nanoseconds.

  A delay waits at least the time asked: the tick count is rounded up, and a
  count beyond 32 bits is waited out in several tick delays instead of being
  cut short.
**/
#include <Library/TimerLib.h>

#include "AcpiTimerLibInternal.h"

namespace {

/// Ticks in Amount units of 1/UnitsPerSecond s, rounded up (saturating).
UINT64
TicksFor (UINT64 Amount, UINT64 UnitsPerSecond)
{
  UINT64  Whole = Amount / UnitsPerSecond;
  UINT64  Part = Amount % UnitsPerSecond;

  if (Whole > (MAX_UINT64 - ACPI_TIMER_FREQUENCY) / ACPI_TIMER_FREQUENCY) {
    return MAX_UINT64;
  }

  return Whole * ACPI_TIMER_FREQUENCY + (Part * ACPI_TIMER_FREQUENCY + UnitsPerSecond - 1) / UnitsPerSecond;
}

/// Largest single tick delay used for long waits: a whole number of chunks.
constexpr UINT32 kLongestTickDelay = 0xFFC00000;

VOID
DelayTicks (UINT64 Ticks)
{
  while (Ticks > MAX_UINT32) {
    AcpiTimerDelayTicks (kLongestTickDelay);
    Ticks -= kLongestTickDelay;
  }

  AcpiTimerDelayTicks ((UINT32)Ticks);
}

} // namespace

extern "C" {

UINTN EFIAPI DelayMicroseconds (UINTN MicroSeconds)
{
  DelayTicks (TicksFor (MicroSeconds, 1000000));
  return MicroSeconds;
}

UINTN EFIAPI DelayNanoseconds (UINTN NanoSeconds)
{
  DelayTicks (TicksFor (NanoSeconds, 1000000000));
  return NanoSeconds;
}

} // extern "C"
