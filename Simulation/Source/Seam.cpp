// The host back-end of the hardware seam: every instruction and bus access
// of the system code acts on the simulated machine.
#include <Sim/Machine.h>

#include <cstdio>
#include <cstdlib>

#include "Stack.h"

// After the host library headers: Base.h defines NULL its own way.
#include <Arch/HardwareSeam.h>

using sim::Machine;

namespace {

// Carries out the system code's hardware primitives on the current simulated machine. Port
// accesses go to its bus, memory-mapped ones try its windows and then fall back to host memory,
// and register accesses use the state of the calling thread's processor. Pause, halt and MWAIT do
// not block by themselves: they count the event and hand over to the machine, which moves the
// virtual clock or runs a test's hook. ArchSwitchStack is the exception, as it really moves the
// host's stack pointer, in two stages so that the sanitizer can follow.
constexpr UINTN kInterruptFlag = 0x200;

// Looked up on every call, since the index belongs to the host thread and processors can move in
// memory when their number changes.
sim::CpuState& ThisCpu() {
  Machine& M = Machine::Current();
  return M.Cpu(M.CurrentCpu());
}

UINT64 MmioLoad(UINTN Address, unsigned Width) {
  uint64_t Value = 0;
  // When no window claims the address it is dereferenced as it stands, so it must be valid in the
  // host process.
  if (Machine::Current().MmioRead(Address, Width, &Value)) {
    return Value;
  }
  // Plain memory: one access of the width asked.
  switch (Width) {
    case 1: return *reinterpret_cast<volatile UINT8*>(Address);
    case 2: return *reinterpret_cast<volatile UINT16*>(Address);
    case 4: return *reinterpret_cast<volatile UINT32*>(Address);
    default: return *reinterpret_cast<volatile UINT64*>(Address);
  }
}

void MmioStore(UINTN Address, unsigned Width, UINT64 Value) {
  if (Machine::Current().MmioWrite(Address, Width, Value)) {
    return;
  }
  switch (Width) {
    case 1: *reinterpret_cast<volatile UINT8*>(Address) = static_cast<UINT8>(Value); break;
    case 2: *reinterpret_cast<volatile UINT16*>(Address) = static_cast<UINT16>(Value); break;
    case 4: *reinterpret_cast<volatile UINT32*>(Address) = static_cast<UINT32>(Value); break;
    default: *reinterpret_cast<volatile UINT64*>(Address) = Value; break;
  }
}

// The entry runs with no caller's frame beneath it, so there is nowhere to go back to.
[[noreturn]] void EntryReturned() {
  std::fputs("sim: the entry point of a switched stack returned\n", stderr);
  std::abort();
}

}  // namespace

extern "C" {

// PortRead has already masked the value to the width, so the narrowing loses nothing.
UINT8 ArchIoRead8(UINT16 Port) { return static_cast<UINT8>(Machine::Current().PortRead(Port, 1)); }
UINT16 ArchIoRead16(UINT16 Port) { return static_cast<UINT16>(Machine::Current().PortRead(Port, 2)); }
UINT32 ArchIoRead32(UINT16 Port) { return Machine::Current().PortRead(Port, 4); }
VOID ArchIoWrite8(UINT16 Port, UINT8 Value) { Machine::Current().PortWrite(Port, 1, Value); }
VOID ArchIoWrite16(UINT16 Port, UINT16 Value) { Machine::Current().PortWrite(Port, 2, Value); }
VOID ArchIoWrite32(UINT16 Port, UINT32 Value) { Machine::Current().PortWrite(Port, 4, Value); }

UINT8 ArchMmioRead8(UINTN Address) { return static_cast<UINT8>(MmioLoad(Address, 1)); }
UINT16 ArchMmioRead16(UINTN Address) { return static_cast<UINT16>(MmioLoad(Address, 2)); }
UINT32 ArchMmioRead32(UINTN Address) { return static_cast<UINT32>(MmioLoad(Address, 4)); }
UINT64 ArchMmioRead64(UINTN Address) { return MmioLoad(Address, 8); }
VOID ArchMmioWrite8(UINTN Address, UINT8 Value) { MmioStore(Address, 1, Value); }
VOID ArchMmioWrite16(UINTN Address, UINT16 Value) { MmioStore(Address, 2, Value); }
VOID ArchMmioWrite32(UINTN Address, UINT32 Value) { MmioStore(Address, 4, Value); }
VOID ArchMmioWrite64(UINTN Address, UINT64 Value) { MmioStore(Address, 8, Value); }

UINT64 ArchReadMsr(UINT32 Index) {
  const auto& Msr = ThisCpu().Msr;
  // A find, so reading an unknown register gives 0 without adding an entry.
  auto It = Msr.find(Index);
  return It == Msr.end() ? 0 : It->second;
}

VOID ArchWriteMsr(UINT32 Index, UINT64 Value) { ThisCpu().Msr[Index] = Value; }

VOID ArchCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  const auto& Table = ThisCpu().Cpuid;
  // An exact sub-leaf wins over the catch-all entry, so a test can override one sub-leaf and leave
  // the rest. Leaf 1 with sub-leaf 5 finds no exact entry on a fresh processor and takes the
  // catch-all; an unregistered leaf gives four zeros.
  auto It = Table.find({Leaf, SubLeaf});
  if (It == Table.end()) {
    It = Table.find({Leaf, 0xFFFFFFFF});
  }
  for (unsigned R = 0; R < 4; ++R) {
    Registers[R] = It == Table.end() ? 0 : It->second[R];
  }
}

UINTN ArchReadCr(UINT32 Number) { return ThisCpu().Cr[Number % 5]; }
VOID ArchWriteCr(UINT32 Number, UINTN Value) { ThisCpu().Cr[Number % 5] = Value; }
UINTN ArchReadDr(UINT32 Number) { return ThisCpu().Dr[Number % 8]; }
VOID ArchWriteDr(UINT32 Number, UINTN Value) { ThisCpu().Dr[Number % 8] = Value; }
UINT16 ArchReadCs(VOID) { return ThisCpu().Cs; }
UINT16 ArchReadDs(VOID) { return ThisCpu().Ds; }
UINT16 ArchReadSs(VOID) { return ThisCpu().Ss; }

// sidt in user mode shows a dummy and lidt faults: the registers are simulated.
VOID ArchReadIdtr(IA32_DESCRIPTOR* Idtr) {
  Idtr->Limit = ThisCpu().IdtrLimit;
  Idtr->Base = ThisCpu().IdtrBase;
}

VOID ArchWriteIdtr(CONST IA32_DESCRIPTOR* Idtr) {
  ThisCpu().IdtrLimit = Idtr->Limit;
  ThisCpu().IdtrBase = Idtr->Base;
}

VOID ArchReadGdtr(IA32_DESCRIPTOR* Gdtr) {
  Gdtr->Limit = ThisCpu().GdtrLimit;
  Gdtr->Base = ThisCpu().GdtrBase;
}

VOID ArchWriteGdtr(CONST IA32_DESCRIPTOR* Gdtr) {
  ThisCpu().GdtrLimit = Gdtr->Limit;
  ThisCpu().GdtrBase = Gdtr->Base;
}

UINTN ArchReadEflags(VOID) { return ThisCpu().Eflags; }
// Only the simulated flag changes: a fresh processor goes from 0x2 to 0x202.
VOID ArchEnableInterrupts(VOID) { ThisCpu().Eflags |= kInterruptFlag; }
VOID ArchDisableInterrupts(VOID) { ThisCpu().Eflags &= ~kInterruptFlag; }

VOID ArchPause(VOID) {
  // Counted before idling, because the hook may switch the current processor or read the count.
  ++ThisCpu().PauseCount;
  Machine& M = Machine::Current();
  M.Idle(M.TimerStepNs());
}

VOID ArchHalt(VOID) {
  ++ThisCpu().HaltCount;
  Machine::Current().Halt();
}

// Execution simply carries on; a test reads the count afterwards.
VOID ArchBreakpoint(VOID) { ++ThisCpu().BreakpointCount; }
VOID ArchWbinvd(VOID) { ++ThisCpu().WbinvdCount; }
VOID ArchInvd(VOID) { ++ThisCpu().InvdCount; }

VOID ArchMonitor(UINTN Address, UINT32 Extensions, UINT32 Hints) {
  sim::CpuState& Cpu = ThisCpu();
  // Recorded for tests only; ArchMwait does not look at the address.
  Cpu.MonitorAddress = Address;
  Cpu.MonitorExtensions = Extensions;
  Cpu.MonitorHints = Hints;
}

VOID ArchMwait(UINT32 Extensions, UINT32 Hints) {
  // This reference is used only before Idle, whose hook may change the number of processors and so
  // invalidate it.
  sim::CpuState& Cpu = ThisCpu();
  ++Cpu.MwaitCount;
  Cpu.MwaitExtensions = Extensions;
  Cpu.MwaitHints = Hints;
  Machine& M = Machine::Current();
  // Returns after one step whether or not the monitored address was written, so the caller has to
  // check its condition again.
  M.Idle(M.TimerStepNs());
}

// A 1 GHz time-stamp counter on the virtual clock; every read moves it on.
UINT64 ArchReadTsc(VOID) {
  Machine& M = Machine::Current();
  const UINT64 Now = M.NowNs();
  // Two reads in a row differ by the timer step, 280 by default. Unlike a pause, this does not run
  // the pause hook.
  M.AdvanceNs(M.TimerStepNs());
  return Now;
}

}  // extern "C"

namespace {

// How much of the new stack AddressSanitizer is told about: the caller gives
// only its top, so assume a generous size below it.
constexpr size_t kAssumedStackSize = 1u << 20;

// Runs on the new stack: finish the sanitizer's switch, then restart exactly
// at the stack pointer asked for (this frame is abandoned) and call the entry.
[[noreturn]] __attribute__((noinline)) void ContinueOnNewStack(ARCH_STACK_ENTRY EntryPoint, VOID* Context1,
                                                               VOID* Context2, VOID* NewStack) {
  // Must describe the same region as BeginStackSwitch was given. The 32 bytes above NewStack are
  // the home space that the entry's calling convention lets it write, so they count as part of the
  // stack.
  sim::EndStackSwitch({static_cast<char*>(NewStack) + 32 - kAssumedStackSize, kAssumedStackSize});
  // The operands are held in registers because stack-relative ones would be lost once rsp changes.
  // The contexts go in rcx and rdx, the first two argument registers of the Microsoft x64
  // convention.
  asm volatile(
      "mov %[stack], %%rsp\n\t"
      "xor %%ebp, %%ebp\n\t"  // end the frame chain for unwinders
      "call *%[entry]\n\t"
      :
      : [stack] "r"(NewStack), [entry] "r"(EntryPoint), "c"(Context1), "d"(Context2)
      : "memory");
  EntryReturned();
}

}  // namespace

extern "C" [[noreturn]] VOID ArchSwitchStack(ARCH_STACK_ENTRY EntryPoint, VOID* Context1, VOID* Context2,
                                            VOID* NewStack) {
  // Has to run while still on the old stack, before rsp moves.
  sim::BeginStackSwitch({static_cast<char*>(NewStack) + 32 - kAssumedStackSize, kAssumedStackSize},
                        reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  // Here the callee is an ordinary host function, so rdi, rsi, rdx and rcx carry its four
  // arguments in System V order. NewStack is passed along so that the second stage can reset rsp
  // to it.
  asm volatile(
      "mov %[stack], %%rsp\n\t"
      "call *%[next]\n\t"
      :
      : [stack] "r"(NewStack), [next] "r"(&ContinueOnNewStack), "D"(EntryPoint), "S"(Context1), "d"(Context2),
        "c"(NewStack)
      : "memory");
  // ContinueOnNewStack never returns: it ends in the entry point or in an abort.
  __builtin_unreachable();
}
