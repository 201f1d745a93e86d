/** @file
  Processor control: breakpoint, pause, halt, time-stamp counter, MONITOR/MWAIT.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>

extern "C" {

// Passes each processor operation straight to its Arch counterpart; the monitor and wait calls
// return their first argument unchanged.
VOID EFIAPI TrapToDebugger (VOID)
{
  ArchBreakpoint ();
}

VOID EFIAPI PauseCpu (VOID)
{
  ArchPause ();
}

VOID EFIAPI HaltCpu (VOID)
{
  ArchHalt ();
}

UINT64 EFIAPI ReadTsc (VOID)
{
  return ArchReadTsc ();
}

UINTN EFIAPI CpuMonitor (UINTN Address, UINT32 Extensions, UINT32 Hints)
{
  ArchMonitor (Address, Extensions, Hints);
  return Address;
}

// MWAIT waits on the range armed by MONITOR, so CpuMonitor has to come first.
UINT32 EFIAPI CpuMwait (UINT32 Extensions, UINT32 Hints)
{
  ArchMwait (Extensions, Hints);
  return Extensions;
}

} // extern "C"
