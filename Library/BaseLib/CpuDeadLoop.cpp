/** @file
  The endless loop a failed assertion ends in.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>

extern "C" VOID EFIAPI DeadLoop (VOID)
{
  // In memory and re-read on every pass, so that a debugger can write a
  // non-zero value into it and let the caller continue.
  volatile UINTN  Counter;

  for (Counter = 0; Counter == 0;) {
    ArchDeadLoopPass (&Counter);
  }
}
