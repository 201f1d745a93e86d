/** @file
  S3ResumeExecuteBootScript: SMRAM closed and locked, the module GDT in
  force, the resume state built, and the boot-script executor entered on
  its own stack. The executor comes back to S3ResumeBootOs.
**/
#include "Sleepreturn.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PerformanceLib.h>
#include <Library/ReportStatusCodeLib.h>

extern "C" VOID EFIAPI
S3ResumeExecuteBootScript (
  IN ACPI_S3_CONTEXT                *AcpiS3Context,
  IN BOOT_SCRIPT_EXECUTOR_VARIABLE  *EfiBootScriptExecutorVariable
  )
{
  DEBUG ((DEBUG_ERROR, "S3ResumeExecuteBootScript()\n"));

  if (S3SmramDescriptor () != nullptr) {
    // Every processor enters SMM once more before SMRAM is shut.
    SendSmiIpiAllExcludingSelf ();
    SendSmiIpi (GetApicId ());
    S3ForEachSmramRegion (S3_SMRAM_CLOSE);
    S3ForEachSmramRegion (S3_SMRAM_LOCK);
  }

  LoadModuleGdt ();

  // The executor and the stack it runs on come from the previous boot: its
  // entry lies in its own image, restored in place, and its stack clear of
  // the memory this boot runs on.
  UINT64  Entry = EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint;
  if (!S3RecordLiesInLockBox (Entry, 1, &BootScriptExecutorContextLockBoxGuid, "BootScriptExecutorEntrypoint")) {
    S3ResumeHalt ();
  }

  UINT64  StackTop = S3StackTop (AcpiS3Context->BootScriptStackBase, AcpiS3Context->BootScriptStackSize, "the boot-script stack");
  if (StackTop == 0) {
    S3ResumeHalt ();
  }

  PEI_S3_RESUME_STATE  *PeiS3ResumeState = (PEI_S3_RESUME_STATE *)AllocatePool (sizeof (PEI_S3_RESUME_STATE));
  if (PeiS3ResumeState == nullptr) {
    REPORT_STATUS_CODE (EFI_ERROR_CODE | EFI_ERROR_MAJOR, SLEEPRETURN_S3_BOOT_SCRIPT);
    ASSERT (FALSE);
    S3ResumeHalt ();
  }

  DEBUG ((DEBUG_ERROR, "PeiS3ResumeState - %x\r\n", PeiS3ResumeState));

  // The executor comes back into this 64-bit code, so the selector it
  // returns through is the module GDT's 64-bit code selector.
  volatile UINTN   StackMark = 0;
  IA32_DESCRIPTOR  Idtr;

  ReadIdtr (&Idtr);
  PeiS3ResumeState->ReturnCs           = SLEEPRETURN_CODE64_SELECTOR;
  PeiS3ResumeState->ReturnStatus       = 0;
  PeiS3ResumeState->ReturnEntryPoint   = (UINT64)(UINTN)S3ResumeBootOs;
  PeiS3ResumeState->ReturnStackPointer = (UINT64)(UINTN)&StackMark & ~(UINT64)0xF;
  PeiS3ResumeState->AsmTransferControl = 0;
  CopyMem (&PeiS3ResumeState->Idtr, &Idtr, sizeof (Idtr));

  REPORT_STATUS_CODE (EFI_PROGRESS_CODE, SLEEPRETURN_S3_BOOT_SCRIPT);
  PERF_START (nullptr, "ScriptExec", nullptr, 0);

  DEBUG ((DEBUG_ERROR, "transfer control to Standalone Boot Script Executor\r\n"));
  SwitchStack (
    (SWITCH_STACK_ENTRY_POINT)(UINTN)Entry,
    AcpiS3Context,
    PeiS3ResumeState,
    (VOID *)(UINTN)StackTop
    );
  S3ResumeHalt ();
}
