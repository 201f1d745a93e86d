/** @file
  The stack switch.
**/
#include <Arch/HardwareSeam.h>

extern "C" [[noreturn]] VOID ArchSwitchStack (ARCH_STACK_ENTRY EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack)
{
  // The call pushes the return address, so the entry point starts with the
  // stack aligned as the calling convention wants (NewStack is 16-aligned),
  // and its register home slots are the 32 bytes the caller left above it.
  __asm__ __volatile__ (
    "movq %[stack], %%rsp\n\t"
    "callq *%[entry]\n\t"
    "ud2"
    :
    : [stack] "r" (NewStack), [entry] "r" (EntryPoint), "c" (Context1), "d" (Context2)
    : "memory"
    );
  __builtin_unreachable ();
}
