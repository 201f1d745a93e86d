/** @file
  The services on the collected processors: counts and information,
  procedures on all APs or on one, the BSP switch and enabling and
  disabling APs, with the PEI entry points (no events in the PEI phase).
**/
#include "MpLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/TimerLib.h>
#include <Register/LocalApic.h>

/// The end mark of a failed-processor list.
#define END_OF_CPU_LIST  0xFFFFFFFF

namespace {

///
/// A request's time-out measures the procedures, not the wake-up: in HLT
/// mode every wake-up is an INIT-SIPI-SIPI that takes more than 10 ms on
/// its own, which would use up any shorter time-out before an AP runs.
///
VOID
SkipWakeUpTime (
  UINT64  *CurrentTime
  )
{
  *CurrentTime = ReadPerformanceCounter ();
}

/// The library's data for a service called on the BSP; nullptr (with Status
/// set) before initialization or on an AP.
MP_INIT_DATA *
BspCpuMpData (
  EFI_STATUS  *Status
  )
{
  // GetCpuMpData gives null before initialization. That test has to come first, because
  // CalledFromAp works on the data it is handed. Both cases report EFI_DEVICE_ERROR, so the caller
  // cannot tell them apart by the status.
  MP_INIT_DATA  *CpuMpData = GetCpuMpData ();

  if ((CpuMpData == nullptr) || CalledFromAp (CpuMpData)) {
    *Status = EFI_DEVICE_ERROR;
    return nullptr;
  }

  *Status = EFI_SUCCESS;
  return CpuMpData;
}

/// As BspCpuMpData, for a service on processor ProcessorNumber: NULL with
/// EFI_NOT_FOUND as well when there is no such processor.
MP_INIT_DATA *
BspCpuMpDataFor (
  UINTN       ProcessorNumber,
  EFI_STATUS  *Status
  )
{
  MP_INIT_DATA  *CpuMpData = BspCpuMpData (Status);

  // Numbers run from 0 to CpuCount - 1: with 4 processors, 3 passes and 4 gives EFI_NOT_FOUND.
  // When the data is already null, the status BspCpuMpData set is left as it is.
  if ((CpuMpData != nullptr) && (ProcessorNumber >= CpuMpData->CpuCount)) {
    *Status = EFI_NOT_FOUND;
    return nullptr;
  }

  return CpuMpData;
}

/// The first processor that is part of the request and not yet started.
UINTN
NextWaitingProcessor (
  MP_INIT_DATA  *CpuMpData
  )
{
  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    AP_RECORD  *CpuData = &CpuMpData->CpuData[Index];

    // Waiting alone is not enough: an AP that was started stays Waiting until CheckAllAps collects
    // it, and its state is what tells it from one still to be started.
    if (CpuData->Waiting && (GetApState (CpuData) == CpuStateIdle)) {
      return Index;
    }
  }

  // CpuCount is no valid index and stands for "nobody left"; callers compare against it before
  // using the result.
  return CpuMpData->CpuCount;
}

///
/// One poll of an all-APs request: collects the APs that finished and, in
/// single-thread mode, starts the next. EFI_SUCCESS when all finished,
/// EFI_TIMEOUT (the stragglers reset and listed) when the time ran out,
/// else EFI_NOT_READY.
///
EFI_STATUS
CheckAllAps (
  MP_INIT_DATA  *CpuMpData
  )
{
  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    AP_RECORD  *CpuData = &CpuMpData->CpuData[Index];

    // Waiting marks membership in the current request, so a Finished state on a processor outside
    // the request is not counted here.
    if (!CpuData->Waiting || (GetApState (CpuData) != CpuStateFinished)) {
      continue;
    }

    // Despite its name, RunningCount holds the APs collected as finished. It climbs from 0 to
    // StartCount, and the two being equal ends the request.
    CpuMpData->RunningCount = CpuMpData->RunningCount + 1;
    // Waiting must be cleared before NextWaitingProcessor runs below. The AP goes back to Idle
    // here, and an idle AP that was still Waiting would be picked and run a second time.
    CpuData->Waiting = FALSE;
    SetApState (CpuData, CpuStateIdle);
    if (CpuMpData->SingleThread) {
      UINTN  Next = NextWaitingProcessor (CpuMpData);

      // For the last AP of a single-thread request the search returns CpuCount, and there is
      // nobody left to wake.
      if (Next < CpuMpData->CpuCount) {
        WakeUpAps (CpuMpData, FALSE, Next, CpuMpData->Procedure, CpuMpData->ProcArguments);
        // Moving CurrentTime forward drops the ticks the wake-up took, while TotalTime keeps what
        // earlier APs used. In single-thread mode the time limit therefore covers the whole
        // sequence, not each AP separately.
        SkipWakeUpTime (&CpuMpData->CurrentTime);
      }
    }
  }

  // Completion is tested before the time-out, so a request whose last AP was collected in this
  // poll succeeds even if the time has run out as well.
  if (CpuMpData->RunningCount == CpuMpData->StartCount) {
    return EFI_SUCCESS;
  }

  // An ExpectedTime of 0 never elapses, so such a request is polled until its last AP finishes.
  if (!TimeoutElapsed (&CpuMpData->CurrentTime, &CpuMpData->TotalTime, CpuMpData->ExpectedTime)) {
    return EFI_NOT_READY;
  }

  //
  // The list has room for every AP still part of the request (and the end
  // mark), however many finished: a processor's finished count also counts
  // APs that are not part of it.
  //
  UINTN  Stragglers = 0;

  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    Stragglers += CpuMpData->CpuData[Index].Waiting ? 1 : 0;
  }

  UINTN  *List = nullptr;

  // The list is allocated only on a time-out and only if the caller asked for one. Example: if
  // processors 2 and 5 are still Waiting, Stragglers is 2, three entries are allocated, and they
  // end up as 2, 5, END_OF_CPU_LIST.
  if (CpuMpData->FailedCpuList != nullptr) {
    *CpuMpData->FailedCpuList = (UINTN *)AllocatePool ((Stragglers + 1) * sizeof (UINTN));
    ASSERT (*CpuMpData->FailedCpuList != NULL);
    List = *CpuMpData->FailedCpuList;
  }

  UINTN  Listed = 0;

  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    AP_RECORD  *CpuData = &CpuMpData->CpuData[Index];

    if (!CpuData->Waiting) {
      continue;
    }

    // Each AP still Waiting is reset, whether or not a list was requested. In single-thread mode
    // this includes the APs whose turn had not come, and they are listed as failed too.
    ResetApToIdle (CpuMpData, Index);
    CpuData->Waiting = FALSE;
    // Stragglers was counted from the same Waiting flags, so the bound matches the allocation and
    // keeps the last entry free for the end mark.
    if ((List != nullptr) && (Listed < Stragglers)) {
      List[Listed++] = Index;
    }
  }

  if (List != nullptr) {
    List[Listed] = END_OF_CPU_LIST;
  }

  return EFI_TIMEOUT;
}

/// One poll of a one-AP request, as CheckAllAps.
EFI_STATUS
CheckOneAp (
  MP_INIT_DATA  *CpuMpData,
  UINTN         ProcessorNumber
  )
{
  AP_RECORD  *CpuData = &CpuMpData->CpuData[ProcessorNumber];

  // Finished is looked at before the clock, so an AP that completes just as the time runs out
  // still counts as a success. Setting the record back to Idle makes the AP available for the next
  // request.
  if (GetApState (CpuData) == CpuStateFinished) {
    if (CpuData->Finished != nullptr) {
      *CpuData->Finished = TRUE;
    }

    SetApState (CpuData, CpuStateIdle);
    return EFI_SUCCESS;
  }

  if (TimeoutElapsed (&CpuData->CurrentTime, &CpuData->TotalTime, CpuData->ExpectedTime)) {
    if (CpuData->Finished != nullptr) {
      *CpuData->Finished = FALSE;
    }

    // The AP did not finish in time and may still be inside the procedure; the reset takes it out
    // of there before the caller gets control back.
    ResetApToIdle (CpuMpData, ProcessorNumber);
    return EFI_TIMEOUT;
  }

  return EFI_NOT_READY;
}

/// Run on the AP that becomes the BSP: takes the BSP's place.
VOID EFIAPI
BecomeBspProcedure (
  VOID  *Buffer
  )
{
  MP_INIT_DATA  *CpuMpData = (MP_INIT_DATA *)Buffer;

  // The AP passes its own side first, mirroring the call in SwitchBSPWorker. The call returns on
  // the other side's stack, so the processor that comes back here is the old BSP, which then
  // finishes this procedure as an ordinary AP.
  ExchangeCpuRole (&CpuMpData->APInfo, &CpuMpData->BSPInfo);
}

// Sets or clears the BSP bit (bit 8) in the APIC base register and keeps the other bits:
// 0xFEE00900 becomes 0xFEE00800 for FALSE. The register belongs to the executing processor, so
// this must run on the processor whose role changes.
VOID
SetBspFlag (
  BOOLEAN  Bsp
  )
{
  UINT64  ApicBase = ReadMsr64 (MSR_IA32_APIC_BASE);

  WriteMsr64 (MSR_IA32_APIC_BASE, Bsp ? (ApicBase | BIT8) : (ApicBase & ~(UINT64)BIT8));
}

} // namespace

// Either output may be null, but not both. The enabled count takes in the BSP as well: with 4
// processors of which one AP is disabled, the results are 4 and 3.
extern "C" EFI_STATUS EFIAPI
MpInitLibGetNumberOfProcessors (
  UINTN  *NumberOfProcessors,
  UINTN  *NumberOfEnabledProcessors
  )
{
  if ((NumberOfProcessors == nullptr) && (NumberOfEnabledProcessors == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS    Status;
  MP_INIT_DATA  *CpuMpData = BspCpuMpData (&Status);

  if (CpuMpData == nullptr) {
    return Status;
  }

  UINTN  Enabled = 0;

  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    Enabled += (GetApState (&CpuMpData->CpuData[Index]) != CpuStateDisabled) ? 1 : 0;
  }

  if (NumberOfProcessors != nullptr) {
    *NumberOfProcessors = CpuMpData->CpuCount;
  }

  if (NumberOfEnabledProcessors != nullptr) {
    *NumberOfEnabledProcessors = Enabled;
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
MpInitLibGetProcessorInfo (
  UINTN                      ProcessorNumber,
  EFI_PROCESSOR_INFORMATION  *ProcessorInfoBuffer,
  UINT32                     *HealthData
  )
{
  EFI_STATUS    Status;
  MP_INIT_DATA  *CpuMpData = BspCpuMpData (&Status);

  if (CpuMpData == nullptr) {
    return Status;
  }

  // The buffer is checked before the number, so a call with both wrong gets EFI_INVALID_PARAMETER
  // rather than EFI_NOT_FOUND.
  if (ProcessorInfoBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  if (ProcessorNumber >= CpuMpData->CpuCount) {
    return EFI_NOT_FOUND;
  }

  CONST CPU_INFO_RECORD  *CpuInfo = &CpuInfoOf (CpuMpData)[ProcessorNumber];
  AP_RECORD              *CpuData = &CpuMpData->CpuData[ProcessorNumber];

  ProcessorInfoBuffer->ProcessorId = CpuInfo->ApicId;
  // The flags start from 0 because the caller's buffer may hold old bits and the steps below only
  // add to them. Enabled comes from the AP state, healthy from CpuHealthy, which
  // EnableDisableApWorker can change.
  ProcessorInfoBuffer->StatusFlag  = 0;
  if (ProcessorNumber == CpuMpData->BspNumber) {
    ProcessorInfoBuffer->StatusFlag |= PROCESSOR_AS_BSP_BIT;
  }

  if (GetApState (CpuData) != CpuStateDisabled) {
    ProcessorInfoBuffer->StatusFlag |= PROCESSOR_ENABLED_BIT;
  }

  if (CpuData->CpuHealthy) {
    ProcessorInfoBuffer->StatusFlag |= PROCESSOR_HEALTH_STATUS_BIT;
  }

  GetProcessorLocationFromApicId (
    CpuInfo->ApicId,
    &ProcessorInfoBuffer->Location.Package,
    &ProcessorInfoBuffer->Location.Core,
    &ProcessorInfoBuffer->Location.Thread
    );
  if (HealthData != nullptr) {
    *HealthData = CpuInfo->Health;
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
MpInitLibWhoAmI (
  UINTN  *ProcessorNumber
  )
{
  if (ProcessorNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // Unlike the other services this one does not go through BspCpuMpData, because an AP must be
  // able to ask for its own number too.
  MP_INIT_DATA  *CpuMpData = GetCpuMpData ();

  if (CpuMpData == nullptr) {
    return EFI_NOT_FOUND;
  }

  return FindProcessorNumber (CpuMpData, ProcessorNumber);
}

// Checks the request, marks the idle APs as its members, wakes them and polls CheckAllAps until
// they finish or the time runs out. It blocks the BSP throughout. The caller's list pointer is
// cleared first, so it stays null unless a time-out produces a list.
EFI_STATUS
StartupAllAPsWorker (
  EFI_AP_PROCEDURE  Procedure,
  BOOLEAN           SingleThread,
  VOID              *WaitEvent,
  UINTN             TimeoutInMicroseconds,
  VOID              *ProcedureArgument,
  UINTN             **FailedCpuList
  )
{
  if (FailedCpuList != nullptr) {
    *FailedCpuList = nullptr;
  }

  MP_INIT_DATA  *CpuMpData = GetCpuMpData ();

  if ((CpuMpData == nullptr) || (CpuMpData->CpuCount == 1)) {
    return EFI_NOT_STARTED;
  }

  if (Procedure == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  if (CalledFromAp (CpuMpData)) {
    return EFI_DEVICE_ERROR;
  }

  UINT32  Enabled = 0;

  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (Index == CpuMpData->BspNumber) {
      continue;
    }

    CPU_STATE  State = GetApState (&CpuMpData->CpuData[Index]);

    if (State == CpuStateDisabled) {
      continue;
    }

    // One AP that is enabled but not idle refuses the whole request. This pass changes no record,
    // so returning from the middle of it leaves nothing to undo.
    if (State != CpuStateIdle) {
      return EFI_NOT_READY;
    }

    Enabled++;
  }

  if (Enabled == 0) {
    return EFI_NOT_STARTED;
  }

  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    AP_RECORD  *CpuData = &CpuMpData->CpuData[Index];

    CpuData->Waiting = (BOOLEAN)((Index != CpuMpData->BspNumber) && (GetApState (CpuData) == CpuStateIdle));
  }

  // The request must be complete before the first wake-up, since CheckAllAps works from these
  // fields alone. Example: 4 processors, BSP 0 and processor 2 disabled give a StartCount of 2.
  CpuMpData->StartCount    = Enabled;
  CpuMpData->FinishedCount = 0;
  CpuMpData->RunningCount  = 0;
  CpuMpData->Procedure     = Procedure;
  CpuMpData->ProcArguments = ProcedureArgument;
  CpuMpData->SingleThread  = SingleThread;
  CpuMpData->FailedCpuList = FailedCpuList;
  CpuMpData->WaitEvent     = WaitEvent;
  CpuMpData->ExpectedTime  = StartTimeout (TimeoutInMicroseconds, &CpuMpData->CurrentTime, &CpuMpData->TotalTime);

  if (!SingleThread) {
    WakeUpAps (CpuMpData, TRUE, 0, Procedure, ProcedureArgument);
  } else {
    // Enabled is at least 1 here, so there is an idle member to find. CheckAllAps starts the
    // others, one whenever it collects a finished one.
    WakeUpAps (CpuMpData, FALSE, NextWaitingProcessor (CpuMpData), Procedure, ProcedureArgument);
  }

  SkipWakeUpTime (&CpuMpData->CurrentTime);

  EFI_STATUS  Status;

  do {
    Status = CheckAllAps (CpuMpData);
  } while (Status == EFI_NOT_READY);

  return Status;
}

// Runs Procedure on one AP and blocks until CheckOneAp reports success or a time-out. The time is
// kept in the AP's own record, apart from the fields of an all-APs request. Finished must stay
// valid until the return, because the record holds the pointer.
EFI_STATUS
StartupThisAPWorker (
  EFI_AP_PROCEDURE  Procedure,
  UINTN             ProcessorNumber,
  VOID              *WaitEvent,
  UINTN             TimeoutInMicroseconds,
  VOID              *ProcedureArgument,
  BOOLEAN           *Finished
  )
{
  if (Finished != nullptr) {
    *Finished = FALSE;
  }

  EFI_STATUS    Status;
  MP_INIT_DATA  *CpuMpData = BspCpuMpDataFor (ProcessorNumber, &Status);

  if (CpuMpData == nullptr) {
    return Status;
  }

  AP_RECORD  *CpuData = &CpuMpData->CpuData[ProcessorNumber];

  if ((ProcessorNumber == CpuMpData->BspNumber) || (Procedure == nullptr) || (GetApState (CpuData) == CpuStateDisabled)) {
    return EFI_INVALID_PARAMETER;
  }

  CpuData->Finished     = Finished;
  CpuData->WaitEvent    = WaitEvent;
  CpuData->ExpectedTime = StartTimeout (TimeoutInMicroseconds, &CpuData->CurrentTime, &CpuData->TotalTime);
  WakeUpAps (CpuMpData, FALSE, ProcessorNumber, Procedure, ProcedureArgument);
  SkipWakeUpTime (&CpuData->CurrentTime);

  do {
    Status = CheckOneAp (CpuMpData, ProcessorNumber);
  } while (Status == EFI_NOT_READY);

  return Status;
}

// Hands the BSP role to an AP. The function is entered on the old BSP and, after ExchangeCpuRole,
// goes on with the same stack and locals on the new one. BspNumber changes last, once both records
// have their new states.
EFI_STATUS
SwitchBSPWorker (
  UINTN    ProcessorNumber,
  BOOLEAN  EnableOldBsp
  )
{
  EFI_STATUS    Status;
  MP_INIT_DATA  *CpuMpData = BspCpuMpDataFor (ProcessorNumber, &Status);

  if (CpuMpData == nullptr) {
    return Status;
  }

  AP_RECORD  *CpuData = &CpuMpData->CpuData[ProcessorNumber];
  CPU_STATE  State    = GetApState (CpuData);

  if ((ProcessorNumber == CpuMpData->BspNumber) || (State == CpuStateDisabled)) {
    return EFI_INVALID_PARAMETER;
  }

  if (State == CpuStateBusy) {
    return EFI_NOT_READY;
  }

  UINTN  OldBspNumber = CpuMpData->BspNumber;

  // Both sides must be Idle before the AP is woken: a state left from an earlier switch could
  // otherwise satisfy the wait below before the AP has arrived.
  CpuMpData->BSPInfo.State = ROLE_EXCHANGE_IDLE;
  CpuMpData->APInfo.State  = ROLE_EXCHANGE_IDLE;
  CpuMpData->SwitchBspFlag = TRUE;
  CpuMpData->NewBspNumber  = ProcessorNumber;

  SetBspFlag (FALSE);
  WakeUpAps (CpuMpData, FALSE, ProcessorNumber, BecomeBspProcedure, CpuMpData);

  //
  // The exchange waits for the other side without a limit: enter it only
  // once the AP is there.
  //
  volatile UINT8  *ApSide = &CpuMpData->APInfo.State;

  if (!WaitUntil ([ApSide]() { return *ApSide == ROLE_EXCHANGE_CONTEXT_SAVED; }, MP_AP_WAIT_TIMEOUT_US)) {
    DEBUG ((DEBUG_ERROR, "MpInitLib: processor %u did not come to take the BSP role\n", (UINT32)ProcessorNumber));
    // Nothing has been exchanged yet, so the old BSP takes its flag back and the AP is reset,
    // which keeps it from entering the exchange later without a partner.
    CpuMpData->SwitchBspFlag = FALSE;
    SetBspFlag (TRUE);
    ResetApToIdle (CpuMpData, ProcessorNumber);
    return EFI_TIMEOUT;
  }

  ExchangeCpuRole (&CpuMpData->BSPInfo, &CpuMpData->APInfo);

  //
  // From here on this runs on the new BSP.
  //
  SetBspFlag (TRUE);
  AP_RECORD  *OldBspData = &CpuMpData->CpuData[OldBspNumber];

  // The old BSP is now returning from BecomeBspProcedure. Its Finished state has to be seen before
  // the record is rewritten below, or it could overwrite the Idle or Disabled set there.
  if (!WaitUntil ([OldBspData]() { return GetApState (OldBspData) == CpuStateFinished; }, MP_AP_WAIT_TIMEOUT_US)) {
    DEBUG ((DEBUG_ERROR, "MpInitLib: the old BSP did not finish the switch\n"));
  }

  CpuMpData->SwitchBspFlag = FALSE;
  SetApState (OldBspData, EnableOldBsp ? CpuStateIdle : CpuStateDisabled);
  SetApState (CpuData, CpuStateIdle);
  CpuMpData->BspNumber = (UINT32)ProcessorNumber;
  return EFI_SUCCESS;
}

// Sets an AP's state to Idle or Disabled; the BSP cannot be changed this way. HealthFlag is
// optional and only its health bit is used. It updates CpuHealthy, while the BIST result that
// MpInitLibGetProcessorInfo returns as HealthData stays as it was.
EFI_STATUS
EnableDisableApWorker (
  UINTN    ProcessorNumber,
  BOOLEAN  EnableAp,
  UINT32   *HealthFlag
  )
{
  EFI_STATUS    Status;
  MP_INIT_DATA  *CpuMpData = BspCpuMpDataFor (ProcessorNumber, &Status);

  if (CpuMpData == nullptr) {
    return Status;
  }

  if (ProcessorNumber == CpuMpData->BspNumber) {
    return EFI_INVALID_PARAMETER;
  }

  AP_RECORD  *CpuData = &CpuMpData->CpuData[ProcessorNumber];

  SetApState (CpuData, EnableAp ? CpuStateIdle : CpuStateDisabled);
  if (HealthFlag != nullptr) {
    CpuData->CpuHealthy = (BOOLEAN)((*HealthFlag & PROCESSOR_HEALTH_STATUS_BIT) != 0);
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
MpStartAllAps (
  EFI_AP_PROCEDURE  Procedure,
  BOOLEAN           SingleThread,
  VOID              *WaitEvent,
  UINTN             TimeoutInMicroseconds,
  VOID              *ProcedureArgument,
  UINTN             **FailedCpuList
  )
{
  // An event is refused before the worker runs, so in this case the caller's FailedCpuList pointer
  // is not cleared.
  if (WaitEvent != nullptr) {
    return EFI_UNSUPPORTED;
  }

  return StartupAllAPsWorker (Procedure, SingleThread, nullptr, TimeoutInMicroseconds, ProcedureArgument, FailedCpuList);
}

extern "C" EFI_STATUS EFIAPI
MpStartOneAp (
  EFI_AP_PROCEDURE  Procedure,
  UINTN             ProcessorNumber,
  VOID              *WaitEvent,
  UINTN             TimeoutInMicroseconds,
  VOID              *ProcedureArgument,
  BOOLEAN           *Finished
  )
{
  // As in MpStartAllAps, the refusal comes first and leaves the caller's Finished flag untouched.
  if (WaitEvent != nullptr) {
    return EFI_UNSUPPORTED;
  }

  return StartupThisAPWorker (Procedure, ProcessorNumber, nullptr, TimeoutInMicroseconds, ProcedureArgument, Finished);
}

extern "C" EFI_STATUS EFIAPI
MpSwitchBsp (
  UINTN    ProcessorNumber,
  BOOLEAN  EnableOldBsp
  )
{
  return SwitchBSPWorker (ProcessorNumber, EnableOldBsp);
}

extern "C" EFI_STATUS EFIAPI
MpEnableDisableAp (
  UINTN    ProcessorNumber,
  BOOLEAN  EnableAp,
  UINT32   *HealthFlag
  )
{
  return EnableDisableApWorker (ProcessorNumber, EnableAp, HealthFlag);
}
