// The host build's stand-in for the start-up code and the BSP role exchange
// of X64/MpFuncs.S (a host process cannot run real-mode code or take over
// another thread's stack), beside the simulated processors that enter it.
//

// The wake-up buffer receives a code blob of the real code's shape (a
// long-mode entry and a parking loop inside it, the exchange area behind
// it). A simulated processor that takes a start-up IPI enters
// MpInitHostApStartup with the buffer's address: it does what the real code
// does from its entry on (the BSP's descriptor tables, page tables and NX
// setting, the AP's number or stack, the parking of an AP the allocation
// has no room for, the BIST below the stack top) and calls ApCommonEntry.
//
// The role exchange moves the two threads over to each other's simulated
// processor: each keeps its own code and stack, as each side of the real
// exchange keeps the other side's code flow, and takes along what the real
// code carries on the stack (CR0, CR4, the descriptor tables).
#include "ApStartupStandIn.h"

#include <Library/BaseLib.h>
#include <Library/LocalApicLib.h>

#include <Sim/Machine.h>

#include <utility>

namespace {

constexpr UINTN  kHostCodeSize        = 64;
constexpr UINTN  kHostLongModeEntry   = 32;
constexpr UINTN  kHostParkingCode     = 48;
constexpr UINTN  kHostParkingCodeSize = 8;
constexpr UINT8  kHlt                 = 0xF4;

struct HostCode {
  UINT8    Bytes[kHostCodeSize];
};

HostCode  mHostCode = {
  { kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt,
    kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt,
    kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt,
    kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt, kHlt }
};

[[noreturn]] VOID
Park (
  VOID
  )
{
  for ( ; ;) {
    DisableInterrupts ();
    HaltCpu ();
  }
}

/// The initial APIC id as the real code reads it from CPUID.
UINT32
InitialApicIdFromCpuid (
  VOID
  )
{
  UINT32  MaxLeaf;
  UINT32  Ebx;
  UINT32  Edx;

  CpuId (0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf >= 0x0B) {
    CpuIdEx (0x0B, 0, nullptr, &Ebx, nullptr, &Edx);
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }

  CpuId (1, nullptr, &Ebx, nullptr, nullptr);
  return Ebx >> 24;
}

} // namespace

extern "C" VOID EFIAPI
GetApCodeMap (
  MP_ASSEMBLY_ADDRESS_MAP  *AddressMap
  )
{
  AddressMap->RendezvousFunnelAddress = mHostCode.Bytes;
  AddressMap->ModeEntryOffset         = kHostLongModeEntry;
  AddressMap->RendezvousFunnelSize    = kHostCodeSize;
  AddressMap->ParkingCodeAddress      = mHostCode.Bytes + kHostParkingCode;
  AddressMap->ParkingCodeSize         = kHostParkingCodeSize;
}

VOID
MpInitHostApStartup (
  UINTN   WakeupBuffer,
  UINT32  Bist
  )
{
  volatile AP_EXCHANGE_AREA  *Area = (volatile AP_EXCHANGE_AREA *)(WakeupBuffer + kHostCodeSize);
  IA32_DESCRIPTOR            Gdtr;
  IA32_DESCRIPTOR            Idtr;

  Gdtr.Limit = Area->GdtrProfile.Limit;
  Gdtr.Base  = Area->GdtrProfile.Base;
  Idtr.Limit = Area->IdtrProfile.Limit;
  Idtr.Base  = Area->IdtrProfile.Base;
  WriteGdtr (&Gdtr);
  WriteIdtr (&Idtr);
  if (Area->EnableExecuteDisable != 0) {
    WriteMsr64 (0xC0000080, ReadMsr64 (0xC0000080) | BIT11);
  }

  WriteCr3 (Area->Cr3);

  MP_INIT_DATA  *CpuMpData = (MP_INIT_DATA *)Area->CpuMpData;
  UINTN         ApIndex;
  UINT64        StackTop;

  if (Area->InitFlag == ApInitConfig) {
    while (__atomic_exchange_n (&Area->Lock, AP_EXCHANGE_LOCK_HELD, __ATOMIC_ACQUIRE) == AP_EXCHANGE_LOCK_HELD) {
      PauseCpu ();
    }

    ApIndex               = Area->NumApsExecuting + 1;
    Area->NumApsExecuting = ApIndex;
    __atomic_store_n (&Area->Lock, 0, __ATOMIC_RELEASE);
    if (ApIndex >= CpuMpData->MaxCpuCount) {
      Park ();
    }

    StackTop = Area->StackStart + (ApIndex + 1) * Area->StackSize;
  } else {
    UINT32           InitialApicId = InitialApicIdFromCpuid ();
    CPU_INFO_RECORD  *CpuInfo      = (CPU_INFO_RECORD *)Area->CpuInfo;

    for (ApIndex = 0; ApIndex < CpuMpData->CpuCount && CpuInfo[ApIndex].InitialApicId != InitialApicId; ApIndex++) {
    }

    if (ApIndex == CpuMpData->CpuCount) {
      Park ();
    }

    StackTop = CpuInfo[ApIndex].ApTopOfStack;
  }

  //
  // The real code pushes the BIST onto the AP's stack; the stand-in runs on
  // the thread's own stack and leaves the BIST where the push would.
  //
  *(volatile UINT64 *)(UINTN)(StackTop - MP_BIST_BELOW_STACK_TOP) = Bist;
  ApCommonEntry (Area, ApIndex);
}

/// A wait that does not touch the simulated processor, whose state the
/// other side may be moving at that moment.
static VOID
WaitForRoleState (
  CONST ROLE_EXCHANGE_INFO  *Info,
  UINT8                     State,
  BOOLEAN                   AtLeast
  )
{
  for ( ; ;) {
    UINT8  Now = __atomic_load_n (&Info->State, __ATOMIC_ACQUIRE);

    if ((Now == State) || (AtLeast && (Now > State))) {
      return;
    }

    __builtin_ia32_pause ();
  }
}

extern "C" VOID EFIAPI
ExchangeCpuRole (
  ROLE_EXCHANGE_INFO  *MyInfo,
  ROLE_EXCHANGE_INFO  *OthersInfo
  )
{
  sim::Machine  &Machine = sim::Machine::Current ();
  UINTN         Cr0      = ReadCr0 ();
  UINTN         Cr4      = ReadCr4 ();

  ReadGdtr (&MyInfo->Gdtr);
  ReadIdtr (&MyInfo->Idtr);
  //
  // No stack moves here: the slot names this side's simulated processor.
  //
  MyInfo->StackPointer = Machine.CurrentCpu ();
  __atomic_store_n (&MyInfo->State, ROLE_EXCHANGE_CONTEXT_SAVED, __ATOMIC_RELEASE);
  WaitForRoleState (OthersInfo, ROLE_EXCHANGE_CONTEXT_SAVED, TRUE);

  //
  // The side whose record comes first in the library's data (the BSP's)
  // moves both threads over; the other waits until it has.
  //
  if (MyInfo < OthersInfo) {
    std::swap (Machine.Cpu ((unsigned)MyInfo->StackPointer), Machine.Cpu ((unsigned)OthersInfo->StackPointer));
    __atomic_store_n (&OthersInfo->State, ROLE_EXCHANGE_CONTEXT_TAKEN, __ATOMIC_RELEASE);
    WaitForRoleState (MyInfo, ROLE_EXCHANGE_CONTEXT_TAKEN, FALSE);
  } else {
    WaitForRoleState (MyInfo, ROLE_EXCHANGE_CONTEXT_TAKEN, FALSE);
    __atomic_store_n (&OthersInfo->State, ROLE_EXCHANGE_CONTEXT_TAKEN, __ATOMIC_RELEASE);
  }

  WriteCr0 (Cr0);
  WriteCr4 (Cr4);
  WriteGdtr (&MyInfo->Gdtr);
  WriteIdtr (&MyInfo->Idtr);
}
