/** @file
  Initialization: the library's data, the first collection of the
  application processors (or the re-synchronization with an earlier
  collection), their sort by APIC id, the MP data HOB and the end-of-PEI
  hand-back of the wake-up buffer.
**/
#include "MpLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/EndOfPeiPhase.h>

MP_INIT_DATA *
GetCpuMpData (
  VOID
  )
{
  EFI_HOB_GUID_TYPE  *GuidHob = (EFI_HOB_GUID_TYPE *)GetFirstGuidHob (&MpDataHobGuid);

  if (GuidHob == nullptr) {
    return nullptr;
  }

  return (MP_INIT_DATA *)(UINTN)ReadUnaligned64 ((CONST UINT64 *)GET_GUID_HOB_DATA (GuidHob));
}

CPU_INFO_RECORD *
CpuInfoOf (
  MP_INIT_DATA  *CpuMpData
  )
{
  return (CPU_INFO_RECORD *)(UINTN)CpuMpData->CpuInfoInHob;
}

VOID
SaveVolatileRegisters (
  VOLATILE_REGISTERS  *Registers
  )
{
  Registers->Cr0 = ReadCr0 ();
  Registers->Cr3 = ReadCr3 ();
  Registers->Cr4 = ReadCr4 ();
  Registers->Dr0 = ReadDr0 ();
  Registers->Dr1 = ReadDr1 ();
  Registers->Dr2 = ReadDr2 ();
  Registers->Dr3 = ReadDr3 ();
  Registers->Dr6 = ReadDr6 ();
  Registers->Dr7 = ReadDr7 ();
}

VOID
RestoreVolatileRegisters (
  CONST VOLATILE_REGISTERS  *Registers,
  BOOLEAN                   IsRestoreDr
  )
{
  WriteCr0 ((UINTN)Registers->Cr0);
  WriteCr3 ((UINTN)Registers->Cr3);
  WriteCr4 ((UINTN)Registers->Cr4);
  if (IsRestoreDr) {
    WriteDr0 ((UINTN)Registers->Dr0);
    WriteDr1 ((UINTN)Registers->Dr1);
    WriteDr2 ((UINTN)Registers->Dr2);
    WriteDr3 ((UINTN)Registers->Dr3);
    WriteDr6 ((UINTN)Registers->Dr6);
    WriteDr7 ((UINTN)Registers->Dr7);
  }
}

VOID
InitApRecord (
  MP_INIT_DATA  *CpuMpData,
  UINTN         ProcessorNumber,
  UINT32        BistData,
  UINT64        ApTopOfStack
  )
{
  CPU_INFO_RECORD  *CpuInfo = &CpuInfoOf (CpuMpData)[ProcessorNumber];
  AP_RECORD        *CpuData = &CpuMpData->CpuData[ProcessorNumber];

  CpuInfo->InitialApicId = GetInitialApicId ();
  CpuInfo->ApicId        = GetApicId ();
  CpuInfo->Health        = BistData;
  CpuInfo->ApTopOfStack  = ApTopOfStack;

  CpuData->Waiting    = FALSE;
  CpuData->CpuHealthy = (BOOLEAN)(BistData == 0);
  if (CpuInfo->InitialApicId >= 0xFF) {
    //
    // An APIC id that does not fit 8 bits: every processor must use x2APIC.
    //
    SpinLockAcquire (&CpuMpData->MpLock);
    CpuMpData->X2ApicEnable = TRUE;
    SpinLockRelease (&CpuMpData->MpLock);
  }

  SpinLockInit (&CpuData->ApLock);
  SetApState (CpuData, CpuStateIdle);
}

UINT8
SelectApLoopMode (
  UINT8   Mode,
  UINT32  *MonitorSize
  )
{
  ASSERT (Mode >= ApInHltLoop && Mode <= ApInRunLoop);
  *MonitorSize = MP_HLT_MONITOR_SIZE;
  if (Mode == ApInMwaitLoop) {
    UINT32  Ecx;

    CpuId (1, nullptr, nullptr, &Ecx, nullptr);
    if ((Ecx & BIT3) == 0) {
      //
      // No MONITOR/MWAIT: the processors wait in HLT instead.
      //
      return ApInHltLoop;
    }

    UINT32  Ebx;

    CpuId (5, nullptr, &Ebx, nullptr, nullptr);
    *MonitorSize = Ebx & 0xFFFF;
  }

  return Mode;
}

VOID
LoadMicrocode (
  MP_INIT_DATA  *CpuMpData
  )
{
  //
  // The microcode patch region is empty (MP_MICROCODE_REGION_SIZE).
  //
}

VOID EFIAPI
ApSyncMtrrAndMicrocode (
  VOID  *Buffer
  )
{
  MP_INIT_DATA  *CpuMpData = (MP_INIT_DATA *)Buffer;

  LoadMicrocode (CpuMpData);
  MtrrSetAllMtrrs (&CpuMpData->MtrrTable);
}

VOID EFIAPI
ApEnableX2Apic (
  VOID  *Buffer
  )
{
  SetApicMode (LOCAL_APIC_MODE_X2APIC);
}

VOID
SortCpusByApicId (
  MP_INIT_DATA  *CpuMpData
  )
{
  CPU_INFO_RECORD  *CpuInfo = CpuInfoOf (CpuMpData);
  UINTN            Count    = CpuMpData->CpuCount;

  //
  // Selection sort of whole records; the AP records stay where they are
  // (each AP finds its CPU information by its APIC id from now on).
  //
  for (UINTN Index1 = 0; Index1 + 1 < Count; Index1++) {
    UINTN  Lowest = Index1;

    for (UINTN Index2 = Index1 + 1; Index2 < Count; Index2++) {
      if (CpuInfo[Index2].ApicId < CpuInfo[Lowest].ApicId) {
        Lowest = Index2;
      }
    }

    if (Lowest != Index1) {
      CPU_INFO_RECORD  Swap;

      CopyMem (&Swap, &CpuInfo[Index1], sizeof (Swap));
      CopyMem (&CpuInfo[Index1], &CpuInfo[Lowest], sizeof (Swap));
      CopyMem (&CpuInfo[Lowest], &Swap, sizeof (Swap));
    }
  }

  //
  // The AP records stay in place, so the health flag each AP set in the
  // record of its check-in number follows its CPU record to its new number.
  //
  for (UINTN Index = 0; Index < Count; Index++) {
    CpuMpData->CpuData[Index].CpuHealthy = (BOOLEAN)(CpuInfo[Index].Health == 0);
  }

  UINT32  BspApicId = GetInitialApicId ();

  for (UINTN Index = 0; Index < Count; Index++) {
    if (CpuInfo[Index].ApicId == BspApicId) {
      CpuMpData->BspNumber = (UINT32)Index;
      break;
    }
  }
}

UINTN
CollectProcessorCount (
  MP_INIT_DATA  *CpuMpData
  )
{
  //
  // Every AP that counted itself in also finishes its set-up; one that
  // does not within the time-out leaves a record that cannot be trusted,
  // and the collection gives no count (0).
  //
  CpuMpData->InitFlag     = ApInitConfig;
  CpuMpData->X2ApicEnable = FALSE;
  WakeUpAps (CpuMpData, TRUE, 0, nullptr, nullptr);
  CpuMpData->InitFlag = ApInitDone;
  ASSERT (CpuMpData->CpuCount <= LibPcdGet32(_PCD_TOKEN_PcdCpuMaxCount));
  if (!WaitForCount (&CpuMpData->FinishedCount, CpuMpData->CpuCount - 1, MP_AP_WAIT_TIMEOUT_US)) {
    DEBUG ((DEBUG_ERROR, "MpInitLib: %u of %u processors finished their set-up\n", CpuMpData->FinishedCount + 1, CpuMpData->CpuCount));
    return 0;
  }

  if (CpuMpData->X2ApicEnable) {
    DEBUG ((DEBUG_INFO, "Force x2APIC mode!\n"));
    WakeUpAps (CpuMpData, TRUE, 0, ApEnableX2Apic, nullptr);
    if (!WaitForCount (&CpuMpData->FinishedCount, CpuMpData->CpuCount - 1, MP_AP_WAIT_TIMEOUT_US)) {
      DEBUG ((DEBUG_ERROR, "MpInitLib: %u of %u processors switched to x2APIC\n", CpuMpData->FinishedCount + 1, CpuMpData->CpuCount));
      return 0;
    }

    SetApicMode (LOCAL_APIC_MODE_X2APIC);
  }

  DEBUG ((DEBUG_INFO, "APIC MODE is %d\n", GetApicMode ()));
  SortCpusByApicId (CpuMpData);
  DEBUG ((DEBUG_INFO, "MpInitLib: Find %d processors in system.\n", CpuMpData->CpuCount));
  return CpuMpData->CpuCount;
}

///
/// The end of the PEI phase. On an S3 resume the wake-up buffer was the
/// OS's memory: its earlier contents go back. Otherwise its allocation HOB
/// becomes an unused HOB, so that the DXE phase may use that memory.
///
static EFI_STATUS EFIAPI
CpuMpEndOfPeiCallback (
  EFI_PEI_SERVICES           **PeiServices,
  EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  VOID                       *Ppi
  )
{
  DEBUG ((DEBUG_INFO, "PeiMpInitLib: CpuMpEndOfPeiCallback () invoked\n"));

  EFI_BOOT_MODE  BootMode;
  EFI_STATUS     Status = PeiServicesGetBootMode (&BootMode);

  ASSERT_EFI_ERROR (Status);

  MP_INIT_DATA  *CpuMpData = GetCpuMpData ();

  if (CpuMpData == nullptr) {
    return EFI_SUCCESS;
  }

  if (BootMode == BOOT_ON_S3_RESUME) {
    CpuMpData->SaveRestoreFlag = TRUE;
    RestoreWakeupBuffer (CpuMpData);
    return EFI_SUCCESS;
  }

  EFI_PEI_HOB_POINTERS  Hob;

  for (Hob.Raw = (UINT8 *)GetHobList ();
       (Hob.Raw = (UINT8 *)GetNextHob (EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw)) != nullptr;
       Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob))
  {
    if (Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress == CpuMpData->WakeupBuffer) {
      Hob.Header->HobType = EFI_HOB_TYPE_UNUSED;
      break;
    }
  }

  return EFI_SUCCESS;
}

static CONST EFI_PEI_NOTIFY_DESCRIPTOR  mEndOfPeiNotify = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiEndOfPeiSignalPpiGuid,
  CpuMpEndOfPeiCallback
};

VOID
PublishMpInitData (
  MP_INIT_DATA  *CpuMpData
  )
{
  UINT64             Data    = (UINT64)(UINTN)CpuMpData;
  EFI_HOB_GUID_TYPE  *GuidHob = (EFI_HOB_GUID_TYPE *)GetFirstGuidHob (&MpDataHobGuid);

  //
  // A second initialization in the same boot takes the processors over:
  // the one HOB then leads to its data, and the end-of-PEI notify of the
  // first is already registered.
  //
  if (GuidHob != nullptr) {
    WriteUnaligned64 ((UINT64 *)GET_GUID_HOB_DATA (GuidHob), Data);
    return;
  }

  BuildGuidDataHob (&MpDataHobGuid, &Data, sizeof (Data));
  if (CpuMpData->CpuCount > 1) {
    EFI_STATUS  Status = PeiServicesNotifyPpi (&mEndOfPeiNotify);

    ASSERT_EFI_ERROR (Status);
  }
}

///
/// Takes the processors over from an earlier collection in this boot: the
/// APs are woken once to take the BSP's MTRRs again.
///
static EFI_STATUS
ResynchronizeProcessors (
  MP_INIT_DATA        *CpuMpData,
  CONST MP_INIT_DATA  *Earlier
  )
{
  CpuMpData->CpuCount     = Earlier->CpuCount;
  CpuMpData->BspNumber    = Earlier->BspNumber;
  CpuMpData->CpuInfoInHob = Earlier->CpuInfoInHob;
  CpuMpData->InitFlag     = ApInitReconfig;

  CPU_INFO_RECORD  *CpuInfo = CpuInfoOf (CpuMpData);

  for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
    AP_RECORD  *CpuData = &CpuMpData->CpuData[Index];

    SpinLockInit (&CpuData->ApLock);
    if (CpuInfo[Index].InitialApicId >= 0xFF) {
      CpuMpData->X2ApicEnable = TRUE;
    }

    CpuData->CpuHealthy = (BOOLEAN)(CpuInfo[Index].Health == 0);
    CpuData->ApFunction = 0;
    CopyMem (&CpuData->VolatileRegisters, &CpuMpData->CpuData[0].VolatileRegisters, sizeof (VOLATILE_REGISTERS));
  }

  if (CpuMpData->CpuCount > 1) {
    WakeUpAps (CpuMpData, TRUE, 0, ApSyncMtrrAndMicrocode, CpuMpData);
    if (!WaitForCount (&CpuMpData->FinishedCount, CpuMpData->CpuCount - 1, MP_AP_WAIT_TIMEOUT_US)) {
      DEBUG ((DEBUG_ERROR, "MpInitLib: %u of %u processors took the MTRRs again\n", CpuMpData->FinishedCount + 1, CpuMpData->CpuCount));
      return EFI_TIMEOUT;
    }

    CpuMpData->InitFlag = ApInitDone;
    for (UINTN Index = 0; Index < CpuMpData->CpuCount; Index++) {
      SetApState (&CpuMpData->CpuData[Index], CpuStateIdle);
    }
  }

  CpuMpData->InitFlag = ApInitDone;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
MpInitLibInitialize (
  VOID
  )
{
  CONST MP_INIT_DATA  *Earlier                   = GetCpuMpData ();
  UINT32              MaxLogicalProcessorNumber = (Earlier != nullptr) ? Earlier->CpuCount : PcdGet32 (PcdCpuMaxCount);

  ASSERT (MaxLogicalProcessorNumber != 0);

  MP_ASSEMBLY_ADDRESS_MAP  AddressMap;
  UINT32                   MonitorSize;

  GetApCodeMap (&AddressMap);
  UINT8  ApLoopMode = SelectApLoopMode (MP_AP_LOOP_MODE, &MonitorSize);

  UINTN  ApStackSize      = (UINTN)MaxLogicalProcessorNumber * MP_AP_STACK_SIZE;
  UINTN  SignalsSize      = (UINTN)MaxLogicalProcessorNumber * MonitorSize;
  UINTN  BackupBufferSize = AddressMap.RendezvousFunnelSize + sizeof (AP_EXCHANGE_AREA);
  UINTN  BufferSize       = ApStackSize + SignalsSize + BackupBufferSize + sizeof (UINT64) + sizeof (MP_INIT_DATA) +
                            ((UINTN)MaxLogicalProcessorNumber * (sizeof (AP_RECORD) + sizeof (CPU_INFO_RECORD)));
  UINT8  *MpBuffer = (UINT8 *)AllocatePages (EFI_SIZE_TO_PAGES (BufferSize));

  ASSERT (MpBuffer != NULL);
  if (MpBuffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  ZeroMem (MpBuffer, EFI_PAGES_TO_SIZE (EFI_SIZE_TO_PAGES (BufferSize)));

  UINT8         *Signals   = MpBuffer + ApStackSize;
  UINT8         *Backup    = Signals + SignalsSize;
  MP_INIT_DATA  *CpuMpData = (MP_INIT_DATA *)ALIGN_VALUE ((UINTN)(Backup + BackupBufferSize), sizeof (UINT64));

  CpuMpData->Buffer           = (UINTN)MpBuffer;
  CpuMpData->CpuApStackSize   = MP_AP_STACK_SIZE;
  CpuMpData->BackupBuffer     = (UINTN)Backup;
  CpuMpData->BackupBufferSize = BackupBufferSize;
  CpuMpData->SaveRestoreFlag  = FALSE;
  CpuMpData->WakeupBuffer     = (UINTN)-1;
  CpuMpData->CpuCount         = 1;
  CpuMpData->BspNumber        = 0;
  CpuMpData->SwitchBspFlag    = FALSE;
  CpuMpData->MaxCpuCount      = MaxLogicalProcessorNumber;
  CpuMpData->CpuData          = (AP_RECORD *)(CpuMpData + 1);
  CpuMpData->CpuInfoInHob     = (UINT64)(UINTN)(CpuMpData->CpuData + MaxLogicalProcessorNumber);
  SpinLockInit (&CpuMpData->MpLock);

  //
  // The BSP's own records.
  //
  SaveVolatileRegisters (&CpuMpData->CpuData[0].VolatileRegisters);
  InitApRecord (CpuMpData, 0, 0, CpuMpData->Buffer);
  CopyMem (&CpuMpData->AddressMap, &AddressMap, sizeof (AddressMap));
  CpuMpData->ApLoopMode     = ApLoopMode;
  CpuMpData->ApTargetCState = MP_AP_TARGET_C_STATE;
  DEBUG ((DEBUG_INFO, "AP Loop Mode is %d\n", CpuMpData->ApLoopMode));
  for (UINTN Index = 0; Index < MaxLogicalProcessorNumber; Index++) {
    CpuMpData->CpuData[Index].StartupApSignal = (volatile UINT32 *)(Signals + Index * MonitorSize);
  }

  LoadMicrocode (CpuMpData);
  MtrrGetAllMtrrs (&CpuMpData->MtrrTable);

  EFI_STATUS  Status = EFI_SUCCESS;

  if (Earlier != nullptr) {
    Status = ResynchronizeProcessors (CpuMpData, Earlier);
  } else if ((MaxLogicalProcessorNumber > 1) && (CollectProcessorCount (CpuMpData) == 0)) {
    Status = EFI_TIMEOUT;
  }

  PublishMpInitData (CpuMpData);
  return Status;
}
