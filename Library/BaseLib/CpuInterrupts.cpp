/** @file
  The interrupt flag.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>

namespace {
// Set in EFLAGS (mask 0x200) while maskable interrupts are enabled.
constexpr UINTN kEflagsInterruptFlag = BIT9;
}

extern "C" {

VOID EFIAPI EnableInterrupts (VOID)
{
  ArchEnableInterrupts ();
}

VOID EFIAPI DisableInterrupts (VOID)
{
  ArchDisableInterrupts ();
}

UINTN EFIAPI ReadEflags (VOID)
{
  return ArchReadEflags ();
}

BOOLEAN EFIAPI InterruptsEnabled (VOID)
{
  return (BOOLEAN)((ReadEflags () & kEflagsInterruptFlag) != 0);
}

BOOLEAN EFIAPI DisableInterruptsSave (VOID)
{
  BOOLEAN  InterruptState;

  // Must be read before interrupts are disabled, or the saved state would be FALSE every time.
  InterruptState = InterruptsEnabled ();
  DisableInterrupts ();
  return InterruptState;
}

// Takes what DisableInterruptsSave returned, so an inner pair leaves interrupts off when they were
// off before it.
BOOLEAN EFIAPI RestoreInterruptState (BOOLEAN InterruptState)
{
  if (InterruptState) {
    EnableInterrupts ();
  } else {
    DisableInterrupts ();
  }

  return InterruptState;
}

} // extern "C"
