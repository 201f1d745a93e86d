/** @file
  Waking the application processors: the wake-up buffer below 1 MB with the
  start-up code and the exchange area behind it, INIT-SIPI-SIPI, the start
  signals, and the waits for the APs to wake and to finish.
**/
#include "MpLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PcdLib.h>
#include <Library/TimerLib.h>

// Gets requests to the application processors and makes sure they start. WakeUpAps puts the
// procedure into the AP records, sets the start signals and, where the APs must come through the
// start-up code, sends INIT-SIPI-SIPI. For that path the wake-up buffer is prepared and the
// exchange area filled beforehand, and borrowed memory is given back afterwards. InitFlag decides
// how it waits: the first collection counts finished APs against a time limit, while other
// requests watch each AP's start signal.
#define MSR_IA32_EFER       0xC0000080
#define EFER_NXE            BIT11

/// Resource attributes that keep the start-up code out of a range.
#define WAKEUP_BUFFER_PROTECTION  (EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED | EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED | \
                                   EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED)

namespace {

// Walks the memory allocation HOBs and compares half-open ranges, so neighbours do not collide: a
// buffer at 0x9F000 is free beside an allocation of 0x1000 bytes at 0x9E000.
BOOLEAN
OverlapsAnAllocation (
  UINTN  Start,
  UINTN  Size
  )
{
  EFI_PEI_HOB_POINTERS  Hob;

  for (Hob.Raw = (UINT8 *)GetHobList ();
       (Hob.Raw = (UINT8 *)GetNextHob (EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw)) != nullptr;
       Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob))
  {
    UINT64  Base   = Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress;
    UINT64  Length = Hob.MemoryAllocation->AllocDescriptor.MemoryLength;

    if ((Start < Base + Length) && (Base < (UINT64)Start + Size)) {
      return TRUE;
    }
  }

  return FALSE;
}

VOID
BackupAndLoadWakeupBuffer (
  MP_INIT_DATA  *CpuMpData
  )
{
  // The backup has to come first, as the load overwrites the same memory. It covers the whole
  // buffer, while only the code is loaded; FillExchangeArea writes the data behind it.
  CopyMem ((VOID *)CpuMpData->BackupBuffer, (VOID *)CpuMpData->WakeupBuffer, CpuMpData->BackupBufferSize);
  CopyMem ((VOID *)CpuMpData->WakeupBuffer, CpuMpData->AddressMap.RendezvousFunnelAddress, CpuMpData->AddressMap.RendezvousFunnelSize);
}

///
/// The wake-up buffer with the start-up code in it; FALSE when there is no
/// room for one below 1 MB.
///
BOOLEAN
PrepareWakeupBuffer (
  MP_INIT_DATA  *CpuMpData
  )
{
  // The value -1 means no buffer has been found yet. Once found, the address is kept for later
  // wake-ups; after a failed search the next wake-up tries again.
  if (CpuMpData->WakeupBuffer == (UINTN)-1) {
    CpuMpData->WakeupBuffer = FindWakeupBuffer (CpuMpData->BackupBufferSize);
    if (CpuMpData->WakeupBuffer == (UINTN)-1) {
      DEBUG ((DEBUG_ERROR, "MpInitLib: no wake-up buffer below 1 MB, the APs cannot start\n"));
      return FALSE;
    }

    CpuMpData->MpCpuExchangeInfo = (volatile AP_EXCHANGE_AREA *)(CpuMpData->WakeupBuffer + CpuMpData->AddressMap.RendezvousFunnelSize);
    BackupAndLoadWakeupBuffer (CpuMpData);
  } else if (CpuMpData->SaveRestoreFlag) {
    // Borrowed memory got its old contents back after the last wake-up, so it must be saved and
    // loaded anew.
    BackupAndLoadWakeupBuffer (CpuMpData);
  }

  return TRUE;
}

// Needs the exchange area pointer that PrepareWakeupBuffer sets, and must finish before the
// start-up IPI, as the APs read these fields on their way in. Descriptor tables, selectors and CR3
// are those of the calling processor, so the APs end up in its environment.
VOID
FillExchangeArea (
  MP_INIT_DATA  *CpuMpData
  )
{
  volatile AP_EXCHANGE_AREA  *Area = CpuMpData->MpCpuExchangeInfo;
  IA32_DESCRIPTOR            Gdtr;
  IA32_DESCRIPTOR            Idtr;

  ReadGdtr (&Gdtr);
  ReadIdtr (&Idtr);
  Area->Lock        = 0;
  Area->StackStart  = CpuMpData->Buffer;
  Area->StackSize   = CpuMpData->CpuApStackSize;
  Area->CFunction   = (UINTN)ApCommonEntry;
  CopyMem ((VOID *)&Area->GdtrProfile, &Gdtr, sizeof (Gdtr));
  CopyMem ((VOID *)&Area->IdtrProfile, &Idtr, sizeof (Idtr));
  Area->BufferStart          = CpuMpData->WakeupBuffer;
  Area->ModeOffset           = CpuMpData->AddressMap.ModeEntryOffset;
  Area->NumApsExecuting      = 0;
  Area->CodeSegment          = ReadCs ();
  Area->DataSegment          = ReadDs ();
  // Page tables that use the no-execute bit fault on a processor whose EFER.NXE is clear, so the
  // APs are told whether to set it.
  Area->EnableExecuteDisable = (ReadMsr64 (MSR_IA32_EFER) & EFER_NXE) != 0;
  Area->Cr3                  = ReadCr3 ();
  Area->InitFlag             = CpuMpData->InitFlag;
  Area->CpuInfo              = (UINTN)CpuMpData->CpuInfoInHob;
  Area->CpuMpData            = (UINTN)CpuMpData;
}

///
/// After a wake-up: while the wake-up buffer is borrowed (an S3 resume
/// after the end of PEI), its earlier contents go back.
///
VOID
ReleaseWakeupBuffer (
  MP_INIT_DATA  *CpuMpData
  )
{
  if (CpuMpData->SaveRestoreFlag) {
    RestoreWakeupBuffer (CpuMpData);
  }
}

/// Gives an AP its request; the caller sends the start signal.
VOID
HandRequestTo (
  AP_RECORD         *CpuData,
  EFI_AP_PROCEDURE  Procedure,
  VOID              *ProcedureArgument
  )
{
  // The procedure and argument are stored before the state turns ready, so the request is complete
  // when it is announced.
  CpuData->ApFunction         = (UINTN)Procedure;
  CpuData->ApFunctionArgument = (UINTN)ProcedureArgument;
  SetApState (CpuData, CpuStateReady);
}

} // namespace

// Searches system memory below 1 MB from the top of each range downwards and returns the first
// free place, or -1 when there is none.
UINTN
FindWakeupBuffer (
  UINTN  WakeupBufferSize
  )
{
  // A start-up IPI names its entry point by 4 KB page number, so the buffer must start on a page
  // boundary.
  WakeupBufferSize = ALIGN_VALUE (WakeupBufferSize, SIZE_4KB);

  EFI_PEI_HOB_POINTERS  Hob;

  for (Hob.Raw = (UINT8 *)GetHobList ();
       (Hob.Raw = (UINT8 *)GetNextHob (EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, Hob.Raw)) != nullptr;
       Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob))
  {
    CONST EFI_HOB_RESOURCE_DESCRIPTOR  *Resource = Hob.ResourceDescriptor;

    if ((Resource->ResourceType != EFI_RESOURCE_SYSTEM_MEMORY) || (Resource->PhysicalStart >= BASE_1MB) ||
        ((Resource->ResourceAttribute & WAKEUP_BUFFER_PROTECTION) != 0))
    {
      continue;
    }

    UINT64  RangeStart = Resource->PhysicalStart;
    UINT64  RangeEnd   = RangeStart + Resource->ResourceLength;

    if (RangeEnd > BASE_1MB) {
      RangeEnd = BASE_1MB;
    }

    // With a range of 0 to 0xA0000 and a size of 0x1000, the first candidate is 0x9F000; if that
    // is allocated, 0x9E000 follows.
    for (UINT64 End = RangeEnd; End >= RangeStart + WakeupBufferSize; End -= WakeupBufferSize) {
      UINT64  Start = (End - WakeupBufferSize) & ~(UINT64)(SIZE_4KB - 1);

      // Rounding down can move the start below the range: a range from 0x800 to 0x1800 would give
      // 0.
      if ((Start < RangeStart) || OverlapsAnAllocation ((UINTN)Start, WakeupBufferSize)) {
        continue;
      }

      DEBUG ((DEBUG_INFO, "WakeupBufferStart = %x, WakeupBufferSize = %x\n", (UINT32)Start, (UINT32)WakeupBufferSize));
      // Records the range as allocated, so that a later search through the HOBs does not hand it
      // out again.
      BuildMemoryAllocationHob (Start, WakeupBufferSize, EfiBootServicesData);
      return (UINTN)Start;
    }
  }

  return (UINTN)-1;
}

VOID
RestoreWakeupBuffer (
  MP_INIT_DATA  *CpuMpData
  )
{
  if (CpuMpData->WakeupBuffer != (UINTN)-1) {
    CopyMem ((VOID *)CpuMpData->WakeupBuffer, (VOID *)CpuMpData->BackupBuffer, CpuMpData->BackupBufferSize);
  }
}

// The AP acknowledges by changing the signal word. WakeUpAps ignores the result, so an AP that
// never wakes costs a bounded wait and a message, not a hang.
BOOLEAN
WaitApWakeup (
  volatile UINT32  *ApStartupSignalBuffer
  )
{
  if (WaitUntil ([ApStartupSignalBuffer]() { return *ApStartupSignalBuffer != AP_START_SIGNAL; }, MP_AP_WAIT_TIMEOUT_US)) {
    return TRUE;
  }

  DEBUG ((DEBUG_ERROR, "MpInitLib: an AP did not take its start signal at 0x%p\n", ApStartupSignalBuffer));
  return FALSE;
}

VOID
TimedWaitForApFinish (
  MP_INIT_DATA  *CpuMpData,
  UINT32        FinishedApLimit,
  UINT32        TimeLimitUs
  )
{
  // A limit of 0 means no wait here; passed on to StartTimeout it would give an expected time that
  // never elapses.
  if (TimeLimitUs == 0) {
    return;
  }

  CpuMpData->ExpectedTime = StartTimeout (TimeLimitUs, &CpuMpData->CurrentTime, &CpuMpData->TotalTime);
  while ((CpuMpData->FinishedCount < FinishedApLimit) &&
         !TimeoutElapsed (&CpuMpData->CurrentTime, &CpuMpData->TotalTime, CpuMpData->ExpectedTime))
  {
    PauseCpu ();
  }

  // The loop may also have ended by time-out, so the count decides whether the limit was reached.
  if (CpuMpData->FinishedCount >= FinishedApLimit) {
    // Multiplying before dividing keeps the precision: 3580 ticks at 3,579,545 Hz come out as 1000
    // microseconds.
    DEBUG ((
      DEBUG_VERBOSE,
      "%a: reached FinishedApLimit=%u in %Lu microseconds\n",
      "TimedWaitForApFinish",
      FinishedApLimit,
      DivU64x64Remainder (MultU64x32 (CpuMpData->TotalTime, 1000000), PerformanceCounterProperties (nullptr, nullptr), nullptr)
      ));
  }
}

VOID
WakeUpAps (
  MP_INIT_DATA      *CpuMpData,
  BOOLEAN           Broadcast,
  UINTN             ProcessorNumber,
  EFI_AP_PROCEDURE  Procedure,
  VOID              *ProcedureArgument
  )
{
  // Cleared before any AP can start, because the APs of this request add to it.
  CpuMpData->FinishedCount = 0;

  //
  // In HLT mode every request restarts the APs through the start-up code;
  // in the other modes only the collection does.
  //
  BOOLEAN  NeedStartupCode = (BOOLEAN)((CpuMpData->ApLoopMode == ApInHltLoop) || (CpuMpData->InitFlag != ApInitDone));

  if (NeedStartupCode) {
    // Without a buffer neither the exchange area is filled nor an IPI sent; the requests are still
    // handed out, and the waits below run into their time limits.
    NeedStartupCode = PrepareWakeupBuffer (CpuMpData);
    if (NeedStartupCode) {
      FillExchangeArea (CpuMpData);
    }
  } else if (CpuMpData->ApLoopMode == ApInMwaitLoop) {
    CpuMpData->ApTargetCState = 0;
  }

  if (Broadcast) {
    for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
      AP_RECORD  *CpuData = &CpuMpData->CpuData[Index];

      if ((Index == CpuMpData->BspNumber) || (GetApState (CpuData) == CpuStateDisabled)) {
        continue;
      }

      HandRequestTo (CpuData, Procedure, ProcedureArgument);
      // The first collection does not use the signals; its progress is followed through
      // FinishedCount instead.
      if (CpuMpData->InitFlag != ApInitConfig) {
        *CpuData->StartupApSignal = AP_START_SIGNAL;
      }
    }

    if (NeedStartupCode) {
      // The broadcast also restarts disabled APs, although the loop above gave them no request.
      SendInitSipiSipiAllExcludingSelf ((UINT32)CpuMpData->WakeupBuffer);
    }

    if (CpuMpData->InitFlag != ApInitConfig) {
      for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
        if (Index != CpuMpData->BspNumber) {
          WaitApWakeup (CpuMpData->CpuData[Index].StartupApSignal);
        }
      }
    } else {
      // The BSP is not counted: with a maximum of 4 processors, 3 finished APs end the wait early.
      TimedWaitForApFinish (CpuMpData, PcdGet32 (PcdCpuMaxCount) - 1, PcdGet32 (PcdApInitTimeoutUs));
    }
  } else {
    AP_RECORD  *CpuData = &CpuMpData->CpuData[ProcessorNumber];

    HandRequestTo (CpuData, Procedure, ProcedureArgument);
    // Waking one AP needs its record and APIC id, so it must not happen during the first
    // collection.
    ASSERT (CpuMpData->InitFlag != ApInitConfig);
    *CpuData->StartupApSignal = AP_START_SIGNAL;
    if (NeedStartupCode) {
      SendInitSipiSipi (CpuInfoOf (CpuMpData)[ProcessorNumber].ApicId, (UINT32)CpuMpData->WakeupBuffer);
    }

    WaitApWakeup (CpuData->StartupApSignal);
  }

  if (NeedStartupCode) {
    // Comes after the waits, since restoring the memory earlier could overwrite start-up code an
    // AP is still running.
    ReleaseWakeupBuffer (CpuMpData);
  }
}

VOID
ResetApToIdle (
  MP_INIT_DATA  *CpuMpData,
  UINTN         ProcessorNumber
  )
{
  //
  // INIT stops whatever the AP runs; it comes back through the start-up
  // code without a procedure.
  //
  CpuMpData->InitFlag = ApInitReconfig;
  // With InitFlag not at ApInitDone, this goes through INIT and the start-up code in every loop
  // mode, even where a start signal alone would normally do.
  WakeUpAps (CpuMpData, FALSE, ProcessorNumber, nullptr, nullptr);
  CpuMpData->InitFlag = ApInitDone;
  // WakeUpAps left the state at ready, which would make a later request for all APs fail with
  // EFI_NOT_READY.
  SetApState (&CpuMpData->CpuData[ProcessorNumber], CpuStateIdle);
}
