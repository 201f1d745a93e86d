/** @file
  Stack and mode switches.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {
/// The callee's four register-argument home slots, in the caller's frame.
constexpr UINTN kRegisterHomeBytes = 32;
}

extern "C" {

VOID EFIAPI SwitchStack (SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack)
{
  ASSERT (EntryPoint != NULL);
  ASSERT (NewStack != NULL);
  ASSERT (((UINTN)NewStack & (16 - 1)) == 0);

  // An entry point that returns after all lands in SwitchStackEntryReturned.
  ArchSwitchStack (EntryPoint, Context1, Context2, (UINT8 *)NewStack - kRegisterHomeBytes);
}

/// Where the stack switch goes when its entry point returns, which it must
/// not: there is no caller on the new stack to go back to.
[[noreturn]] VOID EFIAPI SwitchStackEntryReturned (VOID)
{
  ASSERT (FALSE);
  for (;;) {
    DeadLoop ();
  }
}

VOID EFIAPI EnablePaging64 (UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack)
{
  ASSERT (EntryPoint != 0);
  ASSERT (NewStack != 0);
  // The system runs in 64-bit mode only: there is no mode to switch from.
  ASSERT (FALSE);
}

} // extern "C"
