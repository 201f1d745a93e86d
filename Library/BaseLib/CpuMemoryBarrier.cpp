/** @file
  The memory barrier around memory-mapped accesses.

  An empty function body is not a barrier: once the call is inlined (or the
  linker optimises across files) nothing stops the compiler from moving other
  memory accesses across it. The empty assembly statement with a memory
  clobber stays wherever the call lands, so it keeps its meaning in both
  builds.
**/
#include <Library/BaseLib.h>

extern "C" VOID EFIAPI MemoryBarrier (VOID)
{
  __asm__ __volatile__ ("" ::: "memory");
}
