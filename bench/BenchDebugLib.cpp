// Assertions of the benchmarked routines stay enabled, as in the firmware,
// but a failure only prints: the benchmark has no debug port.
#include <cstdio>
#include <cstdlib>

#include <Library/DebugLib.h>

extern "C" {
VOID EFIAPI DebugAssert(CONST CHAR8* FileName, UINTN LineNumber, CONST CHAR8* Description) {
  std::fprintf(stderr, "ASSERT %s(%llu): %s\n", FileName, (unsigned long long)LineNumber, Description);
  std::abort();
}
BOOLEAN EFIAPI IsAssertEnabled(VOID) { return TRUE; }
}
