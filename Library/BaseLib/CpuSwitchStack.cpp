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

  ArchSwitchStack (EntryPoint, Context1, Context2, (UINT8 *)NewStack - kRegisterHomeBytes);
  ASSERT (FALSE);
}

VOID EFIAPI EnablePaging64 (UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack)
{
  ASSERT (EntryPoint != 0);
  ASSERT (NewStack != 0);
  // The system runs in 64-bit mode only: there is no mode to switch from.
  ASSERT (FALSE);
}

} // extern "C"
