/** @file
  The hardware seam: the processor and bus primitives below the base library.

  Every routine here executes one instruction or one bus access. The firmware
  build implements them with the real instructions (Library/BaseLib/X64); the
  host build implements them over a simulated machine, so the system code above
  this line is the same source in both builds and never knows which it is in.
**/
#ifndef QUIL_ARCH_HARDWARE_SEAM_H_
#define QUIL_ARCH_HARDWARE_SEAM_H_

#include <Base.h>

// The host back-end is one shared object for all images, so its entry points
// stay visible even when an image hides its own symbols.
#define ARCH_SEAM  __attribute__((visibility ("default")))

extern "C" {
//
// I/O ports.
//
ARCH_SEAM UINT8   ArchIoRead8 (UINT16 Port);
ARCH_SEAM UINT16  ArchIoRead16 (UINT16 Port);
ARCH_SEAM UINT32  ArchIoRead32 (UINT16 Port);
ARCH_SEAM VOID    ArchIoWrite8 (UINT16 Port, UINT8 Value);
ARCH_SEAM VOID    ArchIoWrite16 (UINT16 Port, UINT16 Value);
ARCH_SEAM VOID    ArchIoWrite32 (UINT16 Port, UINT32 Value);

//
// Memory-mapped registers (one access of the given width, never split or merged).
//
ARCH_SEAM UINT8   ArchMmioRead8 (UINTN Address);
ARCH_SEAM UINT16  ArchMmioRead16 (UINTN Address);
ARCH_SEAM UINT32  ArchMmioRead32 (UINTN Address);
ARCH_SEAM UINT64  ArchMmioRead64 (UINTN Address);
ARCH_SEAM VOID    ArchMmioWrite8 (UINTN Address, UINT8 Value);
ARCH_SEAM VOID    ArchMmioWrite16 (UINTN Address, UINT16 Value);
ARCH_SEAM VOID    ArchMmioWrite32 (UINTN Address, UINT32 Value);
ARCH_SEAM VOID    ArchMmioWrite64 (UINTN Address, UINT64 Value);

//
// Model-specific registers and CPUID (of the processor that executes them).
//
ARCH_SEAM UINT64  ArchReadMsr (UINT32 Index);
ARCH_SEAM VOID    ArchWriteMsr (UINT32 Index, UINT64 Value);
/// Registers[0..3] receive EAX, EBX, ECX, EDX.
ARCH_SEAM VOID    ArchCpuid (UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]);

//
// Control, debug and segment registers.
//
ARCH_SEAM UINTN   ArchReadCr (UINT32 Number);               ///< 0, 2, 3 or 4
ARCH_SEAM VOID    ArchWriteCr (UINT32 Number, UINTN Value); ///< 0, 3 or 4
ARCH_SEAM UINTN   ArchReadDr (UINT32 Number);               ///< 0-3, 6, 7
ARCH_SEAM VOID    ArchWriteDr (UINT32 Number, UINTN Value);
ARCH_SEAM UINT16  ArchReadCs (VOID);
ARCH_SEAM UINT16  ArchReadDs (VOID);
ARCH_SEAM UINT16  ArchReadSs (VOID);
ARCH_SEAM VOID    ArchReadIdtr (IA32_DESCRIPTOR *Idtr);
ARCH_SEAM VOID    ArchWriteIdtr (CONST IA32_DESCRIPTOR *Idtr);
ARCH_SEAM VOID    ArchReadGdtr (IA32_DESCRIPTOR *Gdtr);
ARCH_SEAM VOID    ArchWriteGdtr (CONST IA32_DESCRIPTOR *Gdtr);

//
// Interrupt flag and processor control.
//
ARCH_SEAM UINTN   ArchReadEflags (VOID);
ARCH_SEAM VOID    ArchEnableInterrupts (VOID);
ARCH_SEAM VOID    ArchDisableInterrupts (VOID);
ARCH_SEAM VOID    ArchPause (VOID);
ARCH_SEAM VOID    ArchHalt (VOID);
ARCH_SEAM VOID    ArchBreakpoint (VOID);
ARCH_SEAM VOID    ArchWbinvd (VOID);
ARCH_SEAM VOID    ArchInvd (VOID);
ARCH_SEAM VOID    ArchMonitor (UINTN Address, UINT32 Extensions, UINT32 Hints);
ARCH_SEAM VOID    ArchMwait (UINT32 Extensions, UINT32 Hints);
ARCH_SEAM UINT64  ArchReadTsc (VOID);

///
/// Sets the stack pointer to NewStack and calls EntryPoint (Context1, Context2)
/// with the EFIAPI convention; never returns.
///
typedef VOID (EFIAPI *ARCH_STACK_ENTRY)(VOID *Context1, VOID *Context2);
[[noreturn]] ARCH_SEAM VOID ArchSwitchStack (ARCH_STACK_ENTRY EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack);

///
/// One pass of a dead loop. The firmware back-end does nothing (the caller
/// loops forever); the host back-end records the stop so that a test can
/// observe it instead of hanging.
///
ARCH_SEAM VOID    ArchDeadLoopPass (volatile UINTN *Counter);
}

#endif // QUIL_ARCH_HARDWARE_SEAM_H_
