/** @file
  S3RestoreConfig2, the S3 resume-2 PPI's member: the lock-box restores, the
  checks of the records they bring back, and the SMM environment's resume
  hand-off where an SMM access module describes SMRAM.
**/
#include "Sleepreturn.h"
#include "SleepreturnCpu.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/LockBoxLib.h>

namespace {

/// The address a lock box holds (an 8-byte lock box); stops the resume when
/// it cannot be restored or is not 8 bytes long.
UINT64
RestoreAddressLockBox (
  CONST EFI_GUID  *Guid
  )
{
  UINT64      Address = 0;
  UINTN       Length  = sizeof (Address);
  EFI_STATUS  Status  = RestoreLockBox (Guid, &Address, &Length);

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "S3 resume stopped: lock box %g: %r\n", Guid, Status));
    ASSERT_EFI_ERROR (Status);
    S3ResumeHalt ();
  }

  if (Length != sizeof (Address)) {
    DEBUG ((DEBUG_ERROR, "S3 resume stopped: lock box %g holds %u bytes, not an address\n", Guid, (UINT32)Length));
    S3ResumeHalt ();
  }

  return Address;
}

/// Restores a lock box in place; stops the resume when it cannot.
VOID
RestoreInPlaceLockBox (
  CONST EFI_GUID  *Guid
  )
{
  EFI_STATUS  Status = RestoreLockBox (Guid, nullptr, nullptr);

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "S3 resume stopped: lock box %g: %r\n", Guid, Status));
    ASSERT_EFI_ERROR (Status);
    S3ResumeHalt ();
  }
}

/// The FACS's real-mode waking vector, for the record (0 without a FACS).
UINT32
PrintableWakingVector (
  CONST ACPI_S3_CONTEXT  *AcpiS3Context
  )
{
  CONST EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE  *Facs =
    (CONST EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *)(UINTN)AcpiS3Context->AcpiFacsTable;

  return (S3WakeModeOfFacs (Facs) == S3WakeNoFacs) ? 0 : Facs->FirmwareWakingVector;
}

VOID
PrintSmmS3ResumeState (
  CONST SMM_S3_RESUME_STATE  *SmmS3ResumeState
  )
{
  DEBUG ((DEBUG_ERROR, "SMM S3 Signature                = %x\n", SmmS3ResumeState->Signature));
  DEBUG ((DEBUG_ERROR, "SMM S3 Stack Base               = %x\n", SmmS3ResumeState->SmmS3StackBase));
  DEBUG ((DEBUG_ERROR, "SMM S3 Stack Size               = %x\n", SmmS3ResumeState->SmmS3StackSize));
  DEBUG ((DEBUG_ERROR, "SMM S3 Resume Entry Point       = %x\n", SmmS3ResumeState->SmmS3ResumeEntryPoint));
  DEBUG ((DEBUG_ERROR, "SMM S3 CR0                      = %x\n", SmmS3ResumeState->SmmS3Cr0));
  DEBUG ((DEBUG_ERROR, "SMM S3 CR3                      = %x\n", SmmS3ResumeState->SmmS3Cr3));
  DEBUG ((DEBUG_ERROR, "SMM S3 CR4                      = %x\n", SmmS3ResumeState->SmmS3Cr4));
  DEBUG ((DEBUG_ERROR, "SMM S3 Return CS                = %x\n", SmmS3ResumeState->ReturnCs));
  DEBUG ((DEBUG_ERROR, "SMM S3 Return Entry Point       = %x\n", SmmS3ResumeState->ReturnEntryPoint));
  DEBUG ((DEBUG_ERROR, "SMM S3 Return Context1          = %x\n", SmmS3ResumeState->ReturnContext1));
  DEBUG ((DEBUG_ERROR, "SMM S3 Return Context2          = %x\n", SmmS3ResumeState->ReturnContext2));
  DEBUG ((DEBUG_ERROR, "SMM S3 Return Stack Pointer     = %x\n", SmmS3ResumeState->ReturnStackPointer));
  DEBUG ((DEBUG_ERROR, "SMM S3 Smst                     = %x\n", SmmS3ResumeState->Smst));
}

/// What the 64-bit SMM path does to the paging of the SMM entry: nothing.
BOOLEAN
SmmS3ResumeHook (
  BOOLEAN  SmmPaging
  )
{
  return FALSE;
}

/// Gives the SMM environment its resume hand-off; returns only when the
/// SMM resume state carries neither signature.
VOID
HandOffToSmm (
  CONST EFI_SMRAM_DESCRIPTOR     *Smram,
  ACPI_S3_CONTEXT                *AcpiS3Context,
  BOOT_SCRIPT_EXECUTOR_VARIABLE  *EfiBootScriptExecutorVariable
  )
{
  S3ForEachSmramRegion (S3_SMRAM_OPEN);

  // The SMM code comes back through the current code selector, so it must
  // name 64-bit code in the GDT that will be in force then: this one.
  LoadModuleGdt ();

  SMM_S3_RESUME_STATE  *SmmS3ResumeState = (SMM_S3_RESUME_STATE *)(UINTN)Smram->CpuStart;
  volatile UINTN       StackMark         = 0;

  SmmS3ResumeState->ReturnCs           = ReadCs ();
  SmmS3ResumeState->ReturnEntryPoint   = (UINT64)(UINTN)S3ResumeExecuteBootScript;
  SmmS3ResumeState->ReturnContext1     = (UINT64)(UINTN)AcpiS3Context;
  SmmS3ResumeState->ReturnContext2     = (UINT64)(UINTN)EfiBootScriptExecutorVariable;
  SmmS3ResumeState->ReturnStackPointer = (UINT64)(UINTN)&StackMark & ~(UINT64)0xF;
  PrintSmmS3ResumeState (SmmS3ResumeState);

  UINT64  Signature = SmmS3ResumeState->Signature;
  if ((Signature != SMM_S3_RESUME_SMM_32) && (Signature != SMM_S3_RESUME_SMM_64)) {
    return;
  }

  UINT64  StackTop = S3StackTop (SmmS3ResumeState->SmmS3StackBase, SmmS3ResumeState->SmmS3StackSize, "the SMM resume stack");
  if ((StackTop == 0) || (SmmS3ResumeState->SmmS3ResumeEntryPoint == 0)) {
    S3ResumeHalt ();
  }

  if (Signature == SMM_S3_RESUME_SMM_64) {
    // Already in long mode: the SMM entry is called on its stack with its
    // page tables, interrupts off (the module GDT was loaded above).
    DisableInterruptsSave ();
    SetDataSelectors (SLEEPRETURN_DATA_SELECTOR);
    WriteCr3 ((UINTN)SmmS3ResumeState->SmmS3Cr3);
    SmmS3ResumeHook (FALSE);
  }

  SwitchStack (
    (SWITCH_STACK_ENTRY_POINT)(UINTN)SmmS3ResumeState->SmmS3ResumeEntryPoint,
    AcpiS3Context,
    nullptr,
    (VOID *)(UINTN)StackTop
    );
  S3ResumeHalt ();
}

} // namespace

extern "C" EFI_STATUS EFIAPI
S3RestoreConfig2 (
  IN EFI_PEI_S3_RESUME2_PPI  *This
  )
{
  DEBUG ((DEBUG_ERROR, "Enter S3 PEIM\r\n"));

  ACPI_S3_CONTEXT  *AcpiS3Context = (ACPI_S3_CONTEXT *)(UINTN)RestoreAddressLockBox (&AcpiVariableLockBoxGuid);
  RestoreInPlaceLockBox (&AcpiS3ContextLockBoxGuid);
  ASSERT (AcpiS3Context != NULL);
  if (!S3RecordLiesInLockBox ((UINTN)AcpiS3Context, sizeof (*AcpiS3Context), &AcpiS3ContextLockBoxGuid, "AcpiS3Context")) {
    S3ResumeHalt ();
  }

  BOOT_SCRIPT_EXECUTOR_VARIABLE  *EfiBootScriptExecutorVariable =
    (BOOT_SCRIPT_EXECUTOR_VARIABLE *)(UINTN)RestoreAddressLockBox (&BootScriptExecutorVariableLockBoxGuid);
  RestoreInPlaceLockBox (&BootScriptExecutorContextLockBoxGuid);
  ASSERT (EfiBootScriptExecutorVariable != NULL);
  if (!S3RecordLiesInLockBox (
         (UINTN)EfiBootScriptExecutorVariable,
         sizeof (*EfiBootScriptExecutorVariable),
         &BootScriptExecutorContextLockBoxGuid,
         "EfiBootScriptExecutorVariable"
         ))
  {
    S3ResumeHalt ();
  }

  DEBUG ((DEBUG_ERROR, "AcpiS3Context = %x\n", AcpiS3Context));
  DEBUG ((DEBUG_ERROR, "Waking Vector = %x\n", PrintableWakingVector (AcpiS3Context)));
  DEBUG ((DEBUG_ERROR, "AcpiS3Context->AcpiFacsTable = %x\n", AcpiS3Context->AcpiFacsTable));
  DEBUG ((DEBUG_ERROR, "AcpiS3Context->IdtrProfile = %x\n", AcpiS3Context->IdtrProfile));
  DEBUG ((DEBUG_ERROR, "AcpiS3Context->S3NvsPageTableAddress = %x\n", AcpiS3Context->S3NvsPageTableAddress));
  DEBUG ((DEBUG_ERROR, "AcpiS3Context->S3DebugBufferAddress = %x\n", AcpiS3Context->S3DebugBufferAddress));
  DEBUG ((DEBUG_ERROR, "AcpiS3Context->BootScriptStackBase = %x\n", AcpiS3Context->BootScriptStackBase));
  DEBUG ((DEBUG_ERROR, "AcpiS3Context->BootScriptStackSize = %x\n", AcpiS3Context->BootScriptStackSize));
  DEBUG ((DEBUG_ERROR, "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
          EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint));

  EFI_STATUS  Status = RestoreAllLockBoxInPlace ();
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "S3 resume stopped: in-place lock boxes: %r\n", Status));
    ASSERT_EFI_ERROR (Status);
    S3ResumeHalt ();
  }

  CONST EFI_SMRAM_DESCRIPTOR  *Smram = S3SmramDescriptor ();
  if (Smram != nullptr) {
    HandOffToSmm (Smram, AcpiS3Context, EfiBootScriptExecutorVariable);
  }

  S3ResumeExecuteBootScript (AcpiS3Context, EfiBootScriptExecutorVariable);
  return EFI_SUCCESS;
}
