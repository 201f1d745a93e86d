/** @file
  What the parts of the MP initialization library share: the library's data
  (one allocation of pages: the AP stacks, the start-signal words, the
  backup of the wake-up buffer, MP_INIT_DATA, the AP records and the CPU
  information records), the exchange area the start-up code reads, and the
  internal routines.

  The BSP and the APs share MP_INIT_DATA: the counters change only through
  AtomicIncrement32, each record's state only under the record's spin lock,
  the x2APIC flag under the MP lock and the start-up code's AP counter under
  the exchange area's lock. The BSP reads the counters and polls with
  PauseCpu; every wait has a time-out on the ACPI timer.
**/
#ifndef QUIL_MP_LIB_H_
#define QUIL_MP_LIB_H_

#include <PiPei.h>
#include <Library/BaseLib.h>
#include <Library/MpInitLib.h>
#include <Library/MtrrLib.h>
#include <Library/SynchronizationLib.h>

#include "MpOffsets.h"

//
// Fixed configuration.
//
#define MP_AP_STACK_SIZE            0x8000
#define MP_AP_LOOP_MODE             1        ///< HLT
#define MP_AP_TARGET_C_STATE        0
#define MP_MICROCODE_REGION_SIZE    0
#define _PCD_TOKEN_PcdCpuMaxCount      13U   ///< maximum processors (set by the platform module)
#define _PCD_TOKEN_PcdApInitTimeoutUs  14U   ///< AP collection time limit, microseconds
/// Bound of every wait between processors that has no time-out of its own
/// (an AP's wake-up, the BSP role exchange, the re-synchronization): the
/// spin lock's 10 seconds.
#define MP_AP_WAIT_TIMEOUT_US       10000000U

//
// AP loop modes.
//
#define ApInHltLoop                 1
#define ApInMwaitLoop               2
#define ApInRunLoop                 3

/// "S", "T", "A", "P" in memory order: an AP's start signal.
#define AP_START_SIGNAL             0x50415453U

/// The HLT-mode size of a start-signal word (MWAIT mode uses CPUID 5's).
#define MP_HLT_MONITOR_SIZE         4

/// The BIST result an AP pushed lies in the 8 bytes below its stack top.
#define MP_BIST_BELOW_STACK_TOP     8

typedef enum {
  CpuStateIdle     = 0,
  CpuStateReady    = 1,
  CpuStateBusy     = 2,
  CpuStateFinished = 3,
  CpuStateDisabled = 4
} CPU_STATE;

typedef enum {
  ApInitConfig   = AP_INIT_PHASE_CONFIG,   ///< first collection
  ApInitReconfig = 2,                      ///< re-synchronization and resets
  ApInitDone     = 3
} AP_INIT_STATE;

///
/// The registers an AP takes over from the BSP (and keeps between requests).
///
typedef struct {
  UINT64    Cr0;
  UINT64    Cr3;
  UINT64    Cr4;
  UINT64    Dr0;
  UINT64    Dr1;
  UINT64    Dr2;
  UINT64    Dr3;
  UINT64    Dr6;
  UINT64    Dr7;
} VOLATILE_REGISTERS;

#pragma pack(push, 1)
///
/// One processor as the later phases see it; the array is handed on with
/// the MP data.
///
typedef struct {
  UINT32    InitialApicId;
  UINT32    ApicId;
  UINT32    Health;           ///< the BIST result, 0 = healthy
  UINT64    ApTopOfStack;
} CPU_INFO_RECORD;

///
/// What the start-up code reads at fixed offsets behind itself in the
/// wake-up buffer.
///
typedef struct {
  UINTN              Lock;               ///< of the AP counter
  UINTN              StackStart;
  UINTN              StackSize;
  UINTN              CFunction;          ///< ApCommonEntry
  IA32_DESCRIPTOR    GdtrProfile;
  IA32_DESCRIPTOR    IdtrProfile;
  UINTN              BufferStart;        ///< the wake-up buffer
  UINTN              ModeOffset;         ///< of the long-mode entry
  UINTN              NumApsExecuting;    ///< the AP counter
  UINTN              CodeSegment;
  UINTN              DataSegment;
  UINTN              EnableExecuteDisable;
  UINTN              Cr3;
  UINTN              InitFlag;
  UINTN              CpuInfo;
  UINTN              CpuMpData;
} AP_EXCHANGE_AREA;
#pragma pack(pop)

static_assert (sizeof (CPU_INFO_RECORD) == CPU_INFO_RECORD_SIZE, "20 bytes, packed");
static_assert (OFFSET_OF (CPU_INFO_RECORD, InitialApicId) == CPU_INFO_INITIAL_APIC_ID, "layout");
static_assert (OFFSET_OF (CPU_INFO_RECORD, ApTopOfStack) == CPU_INFO_STACK_TOP, "layout");
static_assert (sizeof (AP_EXCHANGE_AREA) == AP_EXCHANGE_AREA_SIZE, "132 bytes, packed");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, StackStart) == AP_EXCHANGE_STACK_START, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, StackSize) == AP_EXCHANGE_STACK_SIZE, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, CFunction) == AP_EXCHANGE_C_FUNCTION, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, GdtrProfile) == AP_EXCHANGE_GDTR, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, IdtrProfile) == AP_EXCHANGE_IDTR, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, BufferStart) == AP_EXCHANGE_BUFFER_START, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, ModeOffset) == AP_EXCHANGE_MODE_OFFSET, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, NumApsExecuting) == AP_EXCHANGE_APS_EXECUTING, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, CodeSegment) == AP_EXCHANGE_CODE_SEGMENT, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, DataSegment) == AP_EXCHANGE_DATA_SEGMENT, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, EnableExecuteDisable) == AP_EXCHANGE_ENABLE_NX, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, Cr3) == AP_EXCHANGE_CR3, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, InitFlag) == AP_EXCHANGE_INIT_FLAG, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, CpuInfo) == AP_EXCHANGE_CPU_INFO, "layout");
static_assert (OFFSET_OF (AP_EXCHANGE_AREA, CpuMpData) == AP_EXCHANGE_MP_INIT_DATA, "layout");

///
/// One side of the BSP role exchange: its context while the other side
/// takes it over.
///
typedef struct {
  volatile UINT8     State;          ///< ROLE_EXCHANGE_*
  UINT8              Reserved[7];
  UINTN              StackPointer;
  IA32_DESCRIPTOR    Gdtr;
  IA32_DESCRIPTOR    Idtr;
  UINT8              Reserved2[4];
} ROLE_EXCHANGE_INFO;

static_assert (sizeof (ROLE_EXCHANGE_INFO) == 40, "layout");
static_assert (OFFSET_OF (ROLE_EXCHANGE_INFO, StackPointer) == 8, "layout");
static_assert (OFFSET_OF (ROLE_EXCHANGE_INFO, Gdtr) == 16, "layout");
static_assert (OFFSET_OF (ROLE_EXCHANGE_INFO, Idtr) == 26, "layout");

#define ROLE_EXCHANGE_IDLE           0
#define ROLE_EXCHANGE_CONTEXT_SAVED  1
#define ROLE_EXCHANGE_CONTEXT_TAKEN  2

///
/// One processor's record (the BSP's included).
///
typedef struct {
  SPIN_LOCK_WORD        ApLock;
  volatile UINT32       *StartupApSignal;
  volatile UINTN        ApFunction;
  volatile UINTN        ApFunctionArgument;
  BOOLEAN               CpuHealthy;
  volatile UINT32       State;           ///< CPU_STATE
  VOLATILE_REGISTERS    VolatileRegisters;
  BOOLEAN               Waiting;         ///< part of the current all-APs request
  BOOLEAN               *Finished;       ///< the caller's completion flag
  UINT64                ExpectedTime;    ///< one-AP request
  UINT64                CurrentTime;
  UINT64                TotalTime;
  VOID                  *WaitEvent;
} AP_RECORD;

///
/// Where the start-up code lies in the image.
///
typedef struct {
  UINT8    *RendezvousFunnelAddress;
  UINTN    ModeEntryOffset;
  UINTN    RendezvousFunnelSize;
  UINT8    *ParkingCodeAddress;
  UINTN    ParkingCodeSize;
} MP_ASSEMBLY_ADDRESS_MAP;

///
/// The library's data. The first three fields are read by the DXE phase
/// through the MP data HOB and keep this layout.
///
typedef struct {
  UINT64                          CpuInfoInHob;     ///< CPU_INFO_RECORD array
  UINT32                          CpuCount;
  UINT32                          BspNumber;

  SPIN_LOCK_WORD                  MpLock;
  UINTN                           Buffer;           ///< start of the allocation (the AP stacks)
  UINTN                           CpuApStackSize;

  MP_ASSEMBLY_ADDRESS_MAP         AddressMap;

  UINTN                           WakeupBuffer;     ///< all ones until found
  UINTN                           BackupBuffer;
  UINTN                           BackupBufferSize;
  BOOLEAN                         SaveRestoreFlag;

  volatile UINT32                 StartCount;
  volatile UINT32                 FinishedCount;
  volatile UINT32                 RunningCount;
  BOOLEAN                         SingleThread;
  EFI_AP_PROCEDURE                Procedure;
  VOID                            *ProcArguments;
  UINT64                          ExpectedTime;
  UINT64                          CurrentTime;
  UINT64                          TotalTime;
  VOID                            *WaitEvent;       ///< always none in PEI
  UINTN                           **FailedCpuList;

  volatile UINT32                 InitFlag;         ///< AP_INIT_STATE
  volatile BOOLEAN                X2ApicEnable;
  volatile BOOLEAN                SwitchBspFlag;
  UINTN                           NewBspNumber;
  ROLE_EXCHANGE_INFO              BSPInfo;
  ROLE_EXCHANGE_INFO              APInfo;

  MTRR_SETTINGS                   MtrrTable;

  UINT8                           ApLoopMode;
  UINT8                           ApTargetCState;
  UINT16                          Reserved;

  AP_RECORD                       *CpuData;
  volatile AP_EXCHANGE_AREA       *MpCpuExchangeInfo;

  /// How many processors the allocation has room for: an AP whose number
  /// reaches it is parked by the start-up code before it uses a stack.
  UINT32                          MaxCpuCount;
} MP_INIT_DATA;

static_assert (OFFSET_OF (MP_INIT_DATA, CpuInfoInHob) == 0, "read by the DXE phase");
static_assert (OFFSET_OF (MP_INIT_DATA, CpuCount) == MP_INIT_DATA_CPU_COUNT, "read by the DXE phase");
static_assert (OFFSET_OF (MP_INIT_DATA, BspNumber) == 12, "read by the DXE phase");
static_assert (OFFSET_OF (MP_INIT_DATA, MaxCpuCount) == MP_INIT_DATA_MAX_CPU_COUNT, "read by the start-up code");

//
// The start-up code (X64/MpFuncs.S; the host tests bring a stand-in).
//
extern "C" {
/// Fills the code map of the start-up and parking code.
VOID EFIAPI GetApCodeMap (MP_ASSEMBLY_ADDRESS_MAP *AddressMap);

///
/// Saves this side's registers, stack pointer and descriptor tables in
/// MyInfo, waits for the other side to do the same, takes over its context
/// and returns on the other side's stack once both are done.
///
VOID EFIAPI ExchangeCpuRole (ROLE_EXCHANGE_INFO *MyInfo, ROLE_EXCHANGE_INFO *OthersInfo);

/// The C entry of every AP the start-up code brings up (never returns).
VOID EFIAPI ApCommonEntry (volatile AP_EXCHANGE_AREA *ExchangeArea, UINTN ApIndex);
}

//
// Data.
//
/// The library's data, from the MP data HOB (NULL before initialization).
MP_INIT_DATA *GetCpuMpData (VOID);
CPU_INFO_RECORD *CpuInfoOf (MP_INIT_DATA *CpuMpData);

CPU_STATE GetApState (AP_RECORD *CpuData);
VOID      SetApState (AP_RECORD *CpuData, CPU_STATE State);

VOID SaveVolatileRegisters (VOLATILE_REGISTERS *Registers);
VOID RestoreVolatileRegisters (CONST VOLATILE_REGISTERS *Registers, BOOLEAN IsRestoreDr);
VOID InitApRecord (MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, UINT32 BistData, UINT64 ApTopOfStack);
EFI_STATUS FindProcessorNumber (MP_INIT_DATA *CpuMpData, UINTN *ProcessorNumber);
/// TRUE when the caller is not the BSP.
BOOLEAN CalledFromAp (MP_INIT_DATA *CpuMpData);
/// The loop mode to use for Mode (asserts a mode outside 1-3); MonitorSize
/// receives the size of a start-signal word.
UINT8 SelectApLoopMode (UINT8 Mode, UINT32 *MonitorSize);
VOID LoadMicrocode (MP_INIT_DATA *CpuMpData);
VOID SortCpusByApicId (MP_INIT_DATA *CpuMpData);

//
// Time-outs on the performance counter (the ACPI timer).
//
/// The ticks TimeoutUs lasts; resets Total and reads the counter into Current.
UINT64 StartTimeout (UINTN TimeoutUs, UINT64 *Current, UINT64 *Total);
/// Adds the ticks since Current to Total; TRUE once Total exceeds Expected
/// (an Expected of 0 never elapses).
BOOLEAN TimeoutElapsed (UINT64 *Current, UINT64 *Total, UINT64 Expected);

///
/// Polls Done () with PauseCpu until it holds or TimeoutUs passes (0: no
/// limit); TRUE when it held.
///
template <typename CONDITION>
BOOLEAN
WaitUntil (
  CONDITION  Done,
  UINTN      TimeoutUs
  )
{
  UINT64  Current;
  UINT64  Total;
  UINT64  Expected = StartTimeout (TimeoutUs, &Current, &Total);

  while (!Done ()) {
    if (TimeoutElapsed (&Current, &Total, Expected)) {
      return (BOOLEAN)Done ();
    }

    PauseCpu ();
  }

  return TRUE;
}

/// Polls until *Value reaches Target or TimeoutUs passes; TRUE when reached.
BOOLEAN WaitForCount (volatile UINT32 *Value, UINT32 Target, UINTN TimeoutUs);

//
// Waking the APs.
//
/// Broadcast: every enabled AP (Number ignored); else processor Number.
VOID WakeUpAps (MP_INIT_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber, EFI_AP_PROCEDURE Procedure, VOID *ProcedureArgument);
VOID TimedWaitForApFinish (MP_INIT_DATA *CpuMpData, UINT32 FinishedApLimit, UINT32 TimeLimitUs);
/// Waits until the AP cleared its start signal; FALSE on time-out.
BOOLEAN WaitApWakeup (volatile UINT32 *ApStartupSignalBuffer);
UINTN FindWakeupBuffer (UINTN WakeupBufferSize);
VOID RestoreWakeupBuffer (MP_INIT_DATA *CpuMpData);
VOID ResetApToIdle (MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber);

//
// Procedures run on APs.
//
VOID EFIAPI ApSyncMtrrAndMicrocode (VOID *Buffer);
VOID EFIAPI ApEnableX2Apic (VOID *Buffer);

//
// Initialization.
//
UINTN CollectProcessorCount (MP_INIT_DATA *CpuMpData);
VOID  PublishMpInitData (MP_INIT_DATA *CpuMpData);

//
// The workers of the services.
//
EFI_STATUS StartupAllAPsWorker (
  EFI_AP_PROCEDURE  Procedure,
  BOOLEAN           SingleThread,
  VOID              *WaitEvent,
  UINTN             TimeoutInMicroseconds,
  VOID              *ProcedureArgument,
  UINTN             **FailedCpuList
  );
EFI_STATUS StartupThisAPWorker (
  EFI_AP_PROCEDURE  Procedure,
  UINTN             ProcessorNumber,
  VOID              *WaitEvent,
  UINTN             TimeoutInMicroseconds,
  VOID              *ProcedureArgument,
  BOOLEAN           *Finished
  );
EFI_STATUS SwitchBSPWorker (UINTN ProcessorNumber, BOOLEAN EnableOldBsp);
EFI_STATUS EnableDisableApWorker (UINTN ProcessorNumber, BOOLEAN EnableAp, UINT32 *HealthFlag);

#endif // QUIL_MP_LIB_H_
