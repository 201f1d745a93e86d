/** @file
  S3ResumeBootOs: where the boot-script executor comes back to. Announces
  the end of the PEI phase and enters the operating system's waking vector
  in the mode the FACS calls for; stops when there is no way to wake it.
**/
#include "Sleepreturn.h"
#include "SleepreturnCpu.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PerformanceLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/BootScriptDone.h>
#include <Ppi/EndOfPeiPhase.h>

namespace {

CONST EFI_PEI_PPI_DESCRIPTOR  mPpiListPostScriptTable = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &BootScriptDonePpiGuid,
  nullptr
};

CONST EFI_PEI_PPI_DESCRIPTOR  mPpiListEndOfPeiTable = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiEndOfPeiSignalPpiGuid,
  nullptr
};

/// Why the operating system cannot be woken, or nullptr when it can.
CONST CHAR8 *
NoWakeReason (
  S3_WAKE_MODE  Mode
  )
{
  switch (Mode) {
    case S3WakeNoFacs:
      return "no FACS";
    case S3WakeNoVector:
      return "the FACS has no waking vector";
    case S3WakeLongModeNotOffered:
      return "the operating system asks for a 64-bit wake that the FACS does not offer";
    case S3WakeVectorOutOfReach:
      return "the 32-bit waking vector lies above 4 GB";
    default:
      return nullptr;
  }
}

[[noreturn]] VOID
CannotWake (
  VOID
  )
{
  REPORT_STATUS_CODE (EFI_ERROR_CODE | EFI_ERROR_MAJOR, SLEEPRETURN_S3_WAKE_ERROR);
  S3ResumeHalt ();
}

} // namespace

extern "C" VOID EFIAPI
S3ResumeBootOs (
  IN ACPI_S3_CONTEXT      *AcpiS3Context,
  IN PEI_S3_RESUME_STATE  *PeiS3ResumeState
  )
{
  // Back from the executor: the IDT, and with it the services pointer kept
  // below its base, are this boot's again.
  IA32_DESCRIPTOR  Idtr;
  CopyMem (&Idtr, &PeiS3ResumeState->Idtr, sizeof (Idtr));
  WriteIdtr (&Idtr);

  if (PeiS3ResumeState->ReturnStatus != 0) {
    REPORT_STATUS_CODE (EFI_ERROR_CODE | EFI_ERROR_MINOR, SLEEPRETURN_S3_SCRIPT_ERROR);
  }

  PERF_END (nullptr, "ScriptExec", nullptr, 0);
  EFI_STATUS  Status = PeiServicesInstallPpi (&mPpiListPostScriptTable);
  ASSERT_EFI_ERROR (Status);

  CONST EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE  *Facs =
    (CONST EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *)(UINTN)AcpiS3Context->AcpiFacsTable;
  S3_WAKE_MODE  Mode   = S3WakeModeOfFacs (Facs);
  CONST CHAR8   *Why   = NoWakeReason (Mode);

  if (Why != nullptr) {
    DEBUG ((DEBUG_ERROR, "S3 resume stopped: %a\n", Why));
    CannotWake ();
  }

  S3_REAL_MODE_TRANSFER  AsmTransferControl = (S3_REAL_MODE_TRANSFER)(UINTN)PeiS3ResumeState->AsmTransferControl;
  if ((Mode == S3WakeRealMode) &&
      !S3RecordLiesInLockBox (PeiS3ResumeState->AsmTransferControl, 1, &BootScriptExecutorContextLockBoxGuid, "the executor's real-mode transfer"))
  {
    CannotWake ();
  }

  // Its notifications run now (the MP module's end-of-PEI work among them).
  Status = PeiServicesInstallPpi (&mPpiListEndOfPeiTable);
  ASSERT_EFI_ERROR (Status);
  REPORT_STATUS_CODE (EFI_PROGRESS_CODE, SLEEPRETURN_S3_OS_WAKE);
  if (PerfMeasurementEnabled ()) {
    S3ResumeLogPerfData ();
  }

  if (Mode == S3WakeRealMode) {
    DEBUG ((DEBUG_ERROR, "Transfer to 16bit OS waking vector - %x\r\n", Facs->FirmwareWakingVector));
    AsmTransferControl (Facs->FirmwareWakingVector, 0);
    CannotWake ();
  }

  // The stack a 32-bit or 64-bit waking vector starts on.
  alignas (16) UINT8  WakeStack[SLEEPRETURN_WAKE_STACK_SIZE];
  UINT64              WakeStackTop = (UINT64)(UINTN)(WakeStack + sizeof (WakeStack));

  DEBUG ((DEBUG_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs", WakeStackTop, sizeof (WakeStack)));
  if (Mode == S3WakeLongMode) {
    DEBUG ((DEBUG_ERROR, "Transfer to 64bit OS waking vector - %x\r\n", Facs->XFirmwareWakingVector));
    S3EnterLongModeWakingVector (Facs->XFirmwareWakingVector, WakeStackTop);
  } else {
    DEBUG ((DEBUG_ERROR, "Transfer to 32bit OS waking vector - %x\r\n", Facs->XFirmwareWakingVector));
    S3EnterProtectedModeWakingVector (
      SLEEPRETURN_CODE32_SELECTOR,
      SLEEPRETURN_DATA_SELECTOR,
      (UINT32)Facs->XFirmwareWakingVector,
      (UINT32)WakeStackTop
      );
  }

  CannotWake ();
}
