/** @file
  The stack switch.
**/
#include <Arch/HardwareSeam.h>

/// The assertion behind the switch (Library/BaseLib/CpuSwitchStack.cpp).
extern "C" [[noreturn]] VOID EFIAPI SwitchStackEntryReturned (VOID);

extern "C" [[noreturn]] VOID ArchSwitchStack (ARCH_STACK_ENTRY EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack)
{
  // The call pushes the return address, so the entry point starts with the
  // stack aligned as the calling convention wants (NewStack is 16-aligned),
  // and its register home slots are the 32 bytes the caller left above it.
  // Should the entry point return, the stack pointer is back where the
  // switch set it, aligned and with the 32 home bytes free for the next
  // call: the assertion. Its address waits in RBX, which the entry point
  // must preserve.
  __asm__ __volatile__ (
    "movq %[stack], %%rsp\n\t"
    "callq *%[entry]\n\t"
    "callq *%[returned]\n\t"
    "ud2"
    :
    : [stack] "r" (NewStack), [entry] "r" (EntryPoint), [returned] "b" (&SwitchStackEntryReturned),
      "c" (Context1), "d" (Context2)
    : "memory"
    );
  __builtin_unreachable ();
}
