/** @file
  Flags and processor-control instructions.
**/
#include <Arch/HardwareSeam.h>

extern "C" {

UINTN ArchReadEflags (VOID)
{
  UINTN  Flags;

  // RFLAGS cannot be moved straight into a general register, so it travels over the stack: pushfq
  // stores it and popq takes it off again, leaving RSP where it was.
  __asm__ __volatile__ ("pushfq\n\tpopq %0" : "=r" (Flags) : : "memory");
  return Flags;
}

VOID ArchEnableInterrupts (VOID)
{
  __asm__ __volatile__ ("sti" : : : "memory");
}

VOID ArchDisableInterrupts (VOID)
{
  __asm__ __volatile__ ("cli" : : : "memory");
}

VOID ArchPause (VOID)
{
  __asm__ __volatile__ ("pause" : : : "memory");
}

VOID ArchHalt (VOID)
{
  __asm__ __volatile__ ("hlt" : : : "memory");
}

VOID ArchBreakpoint (VOID)
{
  __asm__ __volatile__ ("int3" : : : "memory");
}

VOID ArchWbinvd (VOID)
{
  __asm__ __volatile__ ("wbinvd" : : : "memory");
}

VOID ArchInvd (VOID)
{
  // Unlike wbinvd, this drops modified cache lines without writing them back, so stores that have
  // not reached memory are lost.
  __asm__ __volatile__ ("invd" : : : "memory");
}

VOID ArchMonitor (UINTN Address, UINT32 Extensions, UINT32 Hints)
{
  __asm__ __volatile__ ("monitor" : : "a" (Address), "c" (Extensions), "d" (Hints) : "memory");
}

VOID ArchMwait (UINT32 Extensions, UINT32 Hints)
{
  // Waits on the range armed by ArchMonitor. An interrupt can end the wait too, so the caller must
  // test its condition again afterwards.
  __asm__ __volatile__ ("mwait" : : "a" (Hints), "c" (Extensions) : "memory");
}

UINT64 ArchReadTsc (VOID)
{
  UINT32  Low;
  UINT32  High;

  __asm__ __volatile__ ("rdtsc" : "=a" (Low), "=d" (High));
  // High is widened before the shift, since shifting a 32-bit value by 32 is undefined; High 1 and
  // Low 2 give 0x100000002.
  return ((UINT64)High << 32) | Low;
}

VOID ArchDeadLoopPass (volatile UINTN *Counter)
{
  // Nothing: the caller keeps looping until a debugger changes its counter.
  (void)Counter;
}

} // extern "C"
