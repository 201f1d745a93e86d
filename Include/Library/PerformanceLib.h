/** @file
  Performance measurement hooks. With the fixed PcdPerformanceFeatureMask 0
  nothing is measured: the hooks succeed and record nothing, and callers test
  PerfMeasurementEnabled before they take time stamps.
**/
#ifndef QUIL_PERFORMANCE_LIB_H_
#define QUIL_PERFORMANCE_LIB_H_

#include <Base.h>

extern "C" {
// A direct call evaluates its TimeStamp argument even while measurement is off; PERF_START puts
// the test in front of it.
RETURN_STATUS EFIAPI PerfStartMeasurement (CONST VOID *Handle OPTIONAL, CONST CHAR8 *Token OPTIONAL, CONST CHAR8 *Module OPTIONAL, UINT64 TimeStamp);
RETURN_STATUS EFIAPI PerfEndMeasurement (CONST VOID *Handle OPTIONAL, CONST CHAR8 *Token OPTIONAL, CONST CHAR8 *Module OPTIONAL, UINT64 TimeStamp);
// Identifier is 32 bits wide, so a wider value loses its upper half on the way in: 0x100000001
// arrives as 1.
RETURN_STATUS EFIAPI PerfStartMeasurementEx (CONST VOID *Handle OPTIONAL, CONST CHAR8 *Token OPTIONAL, CONST CHAR8 *Module OPTIONAL, UINT64 TimeStamp, UINT32 Identifier);
RETURN_STATUS EFIAPI PerfEndMeasurementEx (CONST VOID *Handle OPTIONAL, CONST CHAR8 *Token OPTIONAL, CONST CHAR8 *Module OPTIONAL, UINT64 TimeStamp, UINT32 Identifier);
/// The measurement after LogEntryKey; returns the next key (0: none).
UINTN EFIAPI PerfGetMeasurement (
  UINTN        LogEntryKey,
  CONST VOID   **Handle,
  CONST CHAR8  **Token,
  CONST CHAR8  **Module,
  UINT64       *StartTimeStamp,
  UINT64       *EndTimeStamp
  );
// The four macros below call this at each expansion and keep no copy of the answer.
BOOLEAN EFIAPI PerfMeasurementEnabled (VOID);
}

// The arguments are expanded only inside the if, so a TimeStamp such as ReadPerformanceCounter ()
// costs nothing while measurement is off. For the same reason an argument must not carry a side
// effect the caller depends on. The do/while (FALSE) makes the expansion one statement, which
// keeps an unbraced if/else around it intact.
#define PERF_START(Handle, Token, Module, TimeStamp)                    \
  do {                                                                  \
    if (PerfMeasurementEnabled ()) {                                    \
      PerfStartMeasurement (Handle, Token, Module, TimeStamp);          \
    }                                                                   \
  } while (FALSE)

// Tests the switch again by itself and does not check that a matching PERF_START ran.
#define PERF_END(Handle, Token, Module, TimeStamp)                      \
  do {                                                                  \
    if (PerfMeasurementEnabled ()) {                                    \
      PerfEndMeasurement (Handle, Token, Module, TimeStamp);            \
    }                                                                   \
  } while (FALSE)

#define PERF_START_EX(Handle, Token, Module, TimeStamp, Identifier)             \
  do {                                                                          \
    if (PerfMeasurementEnabled ()) {                                            \
      PerfStartMeasurementEx (Handle, Token, Module, TimeStamp, Identifier);    \
    }                                                                           \
  } while (FALSE)

// As a statement it yields no value, and the hook's RETURN_STATUS is dropped; a caller that needs
// the status has to call PerfEndMeasurementEx itself.
#define PERF_END_EX(Handle, Token, Module, TimeStamp, Identifier)               \
  do {                                                                          \
    if (PerfMeasurementEnabled ()) {                                            \
      PerfEndMeasurementEx (Handle, Token, Module, TimeStamp, Identifier);      \
    }                                                                           \
  } while (FALSE)

#endif // QUIL_PERFORMANCE_LIB_H_
