/** @file
  The null performance library: the hooks exist so that their callers stay
  the same, but nothing is measured.
**/
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PerformanceLib.h>

namespace {
// Start and end calls return success and keep nothing, so the lookup has no record to give and
// returns 0 for whatever key it gets. No call depends on an earlier one.
constexpr UINT8 kPerformanceLibraryEnabled = 0x01;
}

extern "C" {

RETURN_STATUS EFIAPI PerfStartMeasurement (CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp)
{
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PerfEndMeasurement (CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp)
{
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PerfStartMeasurementEx (CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp, UINT32 Identifier)
{
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI PerfEndMeasurementEx (CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp, UINT32 Identifier)
{
  return RETURN_SUCCESS;
}

UINTN EFIAPI PerfGetMeasurement (
  UINTN        LogEntryKey,
  CONST VOID   **Handle,
  CONST CHAR8  **Token,
  CONST CHAR8  **Module,
  UINT64       *StartTimeStamp,
  UINT64       *EndTimeStamp
  )
{
  // The output pointers are checked although nothing is written through them.
  ASSERT (Handle != NULL);
  ASSERT (Token != NULL);
  ASSERT (Module != NULL);
  ASSERT (StartTimeStamp != NULL);
  ASSERT (EndTimeStamp != NULL);
  return 0;
}

BOOLEAN EFIAPI PerfMeasurementEnabled (VOID)
{
  // The answer comes from the feature mask alone, not from whether anything is stored: a mask of
  // 0x03 gives TRUE, 0x02 gives FALSE.
  return (BOOLEAN)((FixedPcdGet8 (PcdPerformanceFeatureMask) & kPerformanceLibraryEnabled) != 0);
}

} // extern "C"
