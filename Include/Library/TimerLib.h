/** @file
  Time base: the ACPI power-management timer of the chipset (a free-running
  24-bit counter at 3,579,545 Hz), a performance counter over it and delays.
**/
#ifndef QUIL_TIMER_LIB_H_
#define QUIL_TIMER_LIB_H_

#include <Base.h>

extern "C" {
///
/// Finds the timer's I/O port; in the PEI flavour it also programs and
/// enables the power-management I/O base when earlier firmware has not.
/// RETURN_UNSUPPORTED (after an assertion) on an unknown host bridge.
///
RETURN_STATUS EFIAPI AcpiTimerLibConstructor (VOID);

/// The current 32-bit value read from the timer port.
UINT32 EFIAPI AcpiTimerTick (VOID);
/// Waits until the counter has advanced by at least Ticks.
VOID   EFIAPI AcpiTimerDelayTicks (UINT32 Ticks);

UINT64 EFIAPI ReadPerformanceCounter (VOID);
/// Stores the counter's first and last value (0 and 0xFFFFFF) through the
/// pointers that are not NULL; returns its frequency in Hz.
UINT64 EFIAPI PerformanceCounterProperties (UINT64 *StartValue OPTIONAL, UINT64 *EndValue OPTIONAL);
/// The ticks from Previous to Current, two readings of the performance
/// counter, across a wrap of the counter between them.
UINT64 EFIAPI PerformanceCounterTicksBetween (UINT64 Previous, UINT64 Current);

/// Wait at least the time asked; each returns its argument.
UINTN  EFIAPI DelayMicroseconds (UINTN MicroSeconds);
UINTN  EFIAPI DelayNanoseconds (UINTN NanoSeconds);
}

#endif // QUIL_TIMER_LIB_H_
