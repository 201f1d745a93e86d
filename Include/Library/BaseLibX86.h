/** @file
  x86-64 processor routines of the base library: interrupt flag, processor
  control, CPUID and MSRs, control, debug, segment and descriptor-table
  registers, MONITOR/MWAIT, cache control, stack switch and the dead loop.

  Each routine executes its instruction (through the hardware seam) or
  asserts its preconditions first; none keeps state.
**/
#ifndef QUIL_BASE_LIB_X86_H_
#define QUIL_BASE_LIB_X86_H_

#include <Base.h>

///
/// The routine SwitchStack calls on the new stack.
///
typedef VOID (EFIAPI *SWITCH_STACK_ENTRY_POINT)(VOID *Context1, VOID *Context2);

extern "C" {
//
// Interrupt flag.
//
VOID    EFIAPI EnableInterrupts (VOID);
VOID    EFIAPI DisableInterrupts (VOID);
BOOLEAN EFIAPI InterruptsEnabled (VOID);
/// The interrupt state before the call; interrupts are off afterwards.
BOOLEAN EFIAPI DisableInterruptsSave (VOID);
/// Enables interrupts for TRUE, disables them for FALSE; returns InterruptState.
BOOLEAN EFIAPI RestoreInterruptState (BOOLEAN InterruptState);
UINTN   EFIAPI ReadEflags (VOID);

//
// Processor control.
//
VOID    EFIAPI TrapToDebugger (VOID);
VOID    EFIAPI PauseCpu (VOID);
VOID    EFIAPI HaltCpu (VOID);
/// A call before and after a memory-mapped access keeps that access in its
/// place among the other memory accesses (a compiler barrier).
VOID    EFIAPI MemoryBarrier (VOID);
/// Never returns unless a debugger writes a non-zero value into its counter.
VOID    EFIAPI DeadLoop (VOID);
UINT64  EFIAPI ReadTsc (VOID);

//
// CPUID and model-specific registers. Results are stored only through the
// pointers that are not NULL; the leaf is returned.
//
UINT32  EFIAPI CpuId (UINT32 Index, UINT32 *Eax OPTIONAL, UINT32 *Ebx OPTIONAL, UINT32 *Ecx OPTIONAL, UINT32 *Edx OPTIONAL);
UINT32  EFIAPI CpuIdEx (UINT32 Index, UINT32 SubIndex, UINT32 *Eax OPTIONAL, UINT32 *Ebx OPTIONAL, UINT32 *Ecx OPTIONAL, UINT32 *Edx OPTIONAL);
UINT64  EFIAPI ReadMsr64 (UINT32 Index);
UINT64  EFIAPI WriteMsr64 (UINT32 Index, UINT64 Value);
UINT64  EFIAPI MsrBitFieldWrite64 (UINT32 Index, UINTN StartBit, UINTN EndBit, UINT64 Value);

//
// Control and debug registers; every write returns the value written.
//
UINTN   EFIAPI ReadCr0 (VOID);
UINTN   EFIAPI ReadCr2 (VOID);
UINTN   EFIAPI ReadCr3 (VOID);
UINTN   EFIAPI ReadCr4 (VOID);
UINTN   EFIAPI WriteCr0 (UINTN Cr0);
UINTN   EFIAPI WriteCr3 (UINTN Cr3);
UINTN   EFIAPI WriteCr4 (UINTN Cr4);
UINTN   EFIAPI ReadDr0 (VOID);
UINTN   EFIAPI ReadDr1 (VOID);
UINTN   EFIAPI ReadDr2 (VOID);
UINTN   EFIAPI ReadDr3 (VOID);
UINTN   EFIAPI ReadDr6 (VOID);
UINTN   EFIAPI ReadDr7 (VOID);
UINTN   EFIAPI WriteDr0 (UINTN Dr0);
UINTN   EFIAPI WriteDr1 (UINTN Dr1);
UINTN   EFIAPI WriteDr2 (UINTN Dr2);
UINTN   EFIAPI WriteDr3 (UINTN Dr3);
UINTN   EFIAPI WriteDr6 (UINTN Dr6);
UINTN   EFIAPI WriteDr7 (UINTN Dr7);

//
// Segment selectors and descriptor-table registers.
//
UINT16  EFIAPI ReadCs (VOID);
UINT16  EFIAPI ReadDs (VOID);
UINT16  EFIAPI ReadSs (VOID);
VOID    EFIAPI ReadIdtr (IA32_DESCRIPTOR *Idtr);
VOID    EFIAPI WriteIdtr (CONST IA32_DESCRIPTOR *Idtr);
VOID    EFIAPI ReadGdtr (IA32_DESCRIPTOR *Gdtr);
VOID    EFIAPI WriteGdtr (CONST IA32_DESCRIPTOR *Gdtr);

//
// MONITOR / MWAIT.
//
/// Arms the monitor on Address; returns Address.
UINTN   EFIAPI CpuMonitor (UINTN Address, UINT32 Extensions, UINT32 Hints);
/// Waits for a write to the monitored line; returns Extensions.
UINT32  EFIAPI CpuMwait (UINT32 Extensions, UINT32 Hints);

//
// Paging and caches.
//
VOID    EFIAPI FlushTlb (VOID);
VOID    EFIAPI EnableCache (VOID);
VOID    EFIAPI DisableCache (VOID);

//
// Stack and mode switches. Neither returns to its caller in a working
// system: SwitchStack continues in EntryPoint on NewStack (16-byte aligned;
// the 32 bytes below it become the callee's register home slots), and the
// system has no 32-bit mode to switch from, so EnablePaging64 only asserts.
//
VOID    EFIAPI SwitchStack (SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1 OPTIONAL, VOID *Context2 OPTIONAL, VOID *NewStack);
VOID    EFIAPI EnablePaging64 (UINT16 Cs, UINT64 EntryPoint, UINT64 Context1 OPTIONAL, UINT64 Context2 OPTIONAL, UINT64 NewStack);
}

#endif // QUIL_BASE_LIB_X86_H_
