/** @file
  S3ResumeLogPerfData: the S3 resume time and the recorded measurements
  written into the boot performance table of the previous boot, found
  through the "PerfDataMemAddr" variable. Used only with performance
  measurement on, which it is not in this firmware.
**/
#include "Sleepreturn.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PerformanceLib.h>
#include <Library/PrintLib.h>
#include <Library/TimerLib.h>
#include <Guid/BootPerformanceTable.h>
#include <Ppi/ReadOnlyVariable2.h>

namespace {

/// Ticks from From to To in the counter's direction.
UINT64
TicksBetween (
  UINT64   From,
  UINT64   To,
  BOOLEAN  CountUp
  )
{
  return CountUp ? To - From : From - To;
}

} // namespace

extern "C" VOID EFIAPI
S3ResumeLogPerfData (
  VOID
  )
{
  UINT64  Ticks      = ReadPerformanceCounter ();
  UINT64  StartValue = 0;
  UINT64  EndValue   = 0;
  UINT64  Frequency  = PerformanceCounterProperties (&StartValue, &EndValue);
  UINT32  FreqKHz    = (UINT32)DivU64x32 (Frequency, 1000);

  EFI_PEI_READ_ONLY_VARIABLE2_PPI  *VariableServices;
  if (EFI_ERROR (PeiServicesLocatePpi (&gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, (VOID **)&VariableServices))) {
    return;
  }

  UINT64      TableAddress = 0;
  UINTN       VarSize      = sizeof (TableAddress);
  EFI_STATUS  Status       = VariableServices->GetVariable (
                                                 VariableServices,
                                                 u"PerfDataMemAddr",
                                                 &gS3PerfDataVariableGuid,
                                                 nullptr,
                                                 &VarSize,
                                                 &TableAddress
                                                 );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Fail to retrieve variable to log S3 performance data \n"));
    return;
  }

  BOOT_PERFORMANCE_TABLE  *PerfData = (BOOT_PERFORMANCE_TABLE *)(UINTN)TableAddress;
  if (PerfData->Signature != BOOT_PERFORMANCE_TABLE_SIGNATURE) {
    DEBUG ((DEBUG_ERROR, "Performance data in ACPI memory get corrupted! \n"));
    return;
  }

  BOOLEAN  CountUp = (BOOLEAN)(EndValue >= StartValue);
  PerfData->S3ResumeTime = TicksBetween (StartValue, Ticks, CountUp);

  UINT32  Index = 0;
  UINTN   Key   = 0;
  for ( ; ;) {
    CONST VOID   *Handle = nullptr;
    CONST CHAR8  *Token  = nullptr;
    CONST CHAR8  *Module = nullptr;
    UINT64       StartTs = 0;
    UINT64       EndTs   = 0;

    Key = PerfGetMeasurement (Key, &Handle, &Token, &Module, &StartTs, &EndTs);
    if (Key == 0) {
      break;
    }

    if (EndTs == 0) {
      continue;
    }

    BOOT_PERFORMANCE_RECORD  *Record = &PerfData->S3Entry[Index];
    if ((Token != nullptr) && (Handle != nullptr) && (AsciiStrnCmp (Token, "PEIM", 8) == 0)) {
      AsciiBufferPrint (Record->Token, sizeof (Record->Token), "0x%11p", Handle);
    } else {
      SafeAsciiStrnCpy (Record->Token, sizeof (Record->Token), (Token != nullptr) ? Token : "", sizeof (Record->Token) - 1);
    }

    // A stamp of 1 stands for the counter's start value.
    StartTs = (StartTs == 1) ? StartValue : StartTs;
    EndTs   = (EndTs == 1) ? StartValue : EndTs;
    UINT64  Difference = TicksBetween (StartTs, EndTs, CountUp);
    Record->Duration = (UINT32)DivU64x32 (Difference, FreqKHz);

    // A measurement shorter than a millisecond gives its slot to the next.
    if (Difference > FreqKHz) {
      Index++;
    }

    if (Index >= BOOT_PERFORMANCE_MAX_S3_RECORDS) {
      break;
    }
  }

  PerfData->S3EntryNum = Index;
}
