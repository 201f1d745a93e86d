/** @file
  What an application processor runs: the C entry the start-up code calls
  (first-time set-up, then each request), the loop it waits in between
  requests, and the per-processor records it shares with the BSP.
**/
#include "MpLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MtrrLib.h>

CPU_STATE
GetApState (
  AP_RECORD  *CpuData
  )
{
  SpinLockAcquire (&CpuData->ApLock);
  CPU_STATE  State = (CPU_STATE)CpuData->State;

  SpinLockRelease (&CpuData->ApLock);
  return State;
}

VOID
SetApState (
  AP_RECORD  *CpuData,
  CPU_STATE  State
  )
{
  SpinLockAcquire (&CpuData->ApLock);
  CpuData->State = State;
  SpinLockRelease (&CpuData->ApLock);
}

EFI_STATUS
FindProcessorNumber (
  MP_INIT_DATA  *CpuMpData,
  UINTN         *ProcessorNumber
  )
{
  UINT32           ApicId  = GetApicId ();
  CPU_INFO_RECORD  *CpuInfo = CpuInfoOf (CpuMpData);

  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    if (CpuInfo[Index].ApicId == ApicId) {
      *ProcessorNumber = Index;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

BOOLEAN
CalledFromAp (
  MP_INIT_DATA  *CpuMpData
  )
{
  return (BOOLEAN)(GetApicId () != CpuInfoOf (CpuMpData)[CpuMpData->BspNumber].ApicId);
}

namespace {

///
/// Runs the request a BSP left in this AP's record, if it left one.
///
VOID
RunRequest (
  MP_INIT_DATA  *CpuMpData,
  UINTN         *ProcessorNumber
  )
{
  AP_RECORD  *CpuData = &CpuMpData->CpuData[*ProcessorNumber];

  if ((GetApState (CpuData) != CpuStateReady) || (CpuData->ApFunction == 0)) {
    return;
  }

  SetApState (CpuData, CpuStateBusy);
  EFI_AP_PROCEDURE  Procedure = (EFI_AP_PROCEDURE)CpuData->ApFunction;

  Procedure ((VOID *)CpuData->ApFunctionArgument);

  CPU_INFO_RECORD  *CpuInfo = CpuInfoOf (CpuMpData);

  if (CpuMpData->SwitchBspFlag) {
    //
    // This processor was the BSP and comes back here on the stack of the
    // AP that took its place: from now on that stack is this processor's.
    //
    FindProcessorNumber (CpuMpData, ProcessorNumber);
    CpuData                     = &CpuMpData->CpuData[*ProcessorNumber];
    CpuData->ApFunction         = 0;
    CpuData->ApFunctionArgument = 0;
    CpuInfo[*ProcessorNumber].ApTopOfStack = CpuInfo[CpuMpData->NewBspNumber].ApTopOfStack;
  } else {
    CpuInfo[*ProcessorNumber].ApicId        = GetApicId ();
    CpuInfo[*ProcessorNumber].InitialApicId = GetInitialApicId ();
  }

  SetApState (CpuData, CpuStateFinished);
}

///
/// Waits with MONITOR/MWAIT, or by polling in the run loop, until the BSP
/// writes this AP's start signal.
///
VOID
WaitForStartSignal (
  MP_INIT_DATA     *CpuMpData,
  volatile UINT32  *Signal
  )
{
  if (CpuMpData->ApLoopMode == ApInMwaitLoop) {
    for ( ; ;) {
      DisableInterrupts ();
      CpuMonitor ((UINTN)Signal, 0, 0);
      if (*Signal == AP_START_SIGNAL) {
        return;
      }

      CpuMwait (0, (UINT32)CpuMpData->ApTargetCState << 4);
      if (*Signal == AP_START_SIGNAL) {
        return;
      }
    }
  }

  while (*Signal != AP_START_SIGNAL) {
    PauseCpu ();
  }
}

} // namespace

extern "C" VOID EFIAPI
ApCommonEntry (
  volatile AP_EXCHANGE_AREA  *ExchangeArea,
  UINTN                      ApIndex
  )
{
  MP_INIT_DATA  *CpuMpData      = (MP_INIT_DATA *)ExchangeArea->CpuMpData;
  UINTN         ProcessorNumber = ApIndex;

  for ( ; ;) {
    ProgramVirtualWire ();
    if (CpuMpData->InitFlag == ApInitConfig) {
      AtomicIncrement32 (&CpuMpData->CpuCount);

      UINT64  ApTopOfStack = CpuMpData->Buffer + (UINT64)(ProcessorNumber + 1) * CpuMpData->CpuApStackSize;
      UINT32  BistData     = *(volatile UINT32 *)(UINTN)(ApTopOfStack - MP_BIST_BELOW_STACK_TOP);

      ApSyncMtrrAndMicrocode (CpuMpData);
      RestoreVolatileRegisters (&CpuMpData->CpuData[0].VolatileRegisters, FALSE);
      InitApRecord (CpuMpData, ProcessorNumber, BistData, ApTopOfStack);
    } else {
      FindProcessorNumber (CpuMpData, &ProcessorNumber);
      AP_RECORD  *CpuData = &CpuMpData->CpuData[ProcessorNumber];

      AtomicCompareExchange32 (CpuData->StartupApSignal, AP_START_SIGNAL, 0);
      if (CpuMpData->ApLoopMode == ApInHltLoop) {
        //
        // The INIT of this wake-up reset the processor's registers, and on
        // QEMU its MTRRs as well (real processors keep them): both come
        // back as the BSP set them.
        //
        RestoreVolatileRegisters (&CpuData->VolatileRegisters, TRUE);
        MtrrSetAllMtrrs (&CpuMpData->MtrrTable);
      }

      RunRequest (CpuMpData, &ProcessorNumber);
    }

    AtomicIncrement32 (&CpuMpData->FinishedCount);

    if (CpuMpData->ApLoopMode == ApInHltLoop) {
      //
      // The next request comes with INIT-SIPI-SIPI, through the start-up
      // code, which finds this AP's stack by its APIC id.
      //
      SaveVolatileRegisters (&CpuMpData->CpuData[ProcessorNumber].VolatileRegisters);
      for ( ; ;) {
        DisableInterrupts ();
        HaltCpu ();
        PauseCpu ();
      }
    }

    if ((CpuMpData->ApLoopMode != ApInMwaitLoop) && (CpuMpData->ApLoopMode != ApInRunLoop)) {
      ASSERT (FALSE);
      DeadLoop ();
    }

    WaitForStartSignal (CpuMpData, CpuMpData->CpuData[ProcessorNumber].StartupApSignal);
  }
}
