// The fuzzer's debug library: an assertion is a crash the fuzzer reports.
#include <cstdio>
#include <cstdlib>

#include <Library/DebugLib.h>

extern "C" {

// Reports to stderr, then aborts, so it never returns and code after a failed assertion does not
// run.
VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  std::fprintf(stderr, "ASSERT %s(%llu): %s\n", FileName, static_cast<unsigned long long>(LineNumber), Description);
  std::abort();
}

// Assertions are on, so a broken condition such as the log bound in LogFixup can stop the run.
BOOLEAN EFIAPI IsAssertEnabled(VOID) { return TRUE; }
BOOLEAN EFIAPI IsDebugPrintEnabled(VOID) { return FALSE; }
BOOLEAN EFIAPI IsDebugCodeEnabled(VOID) { return FALSE; }
BOOLEAN EFIAPI IsDebugLevelEnabled(UINTN ErrorLevel) { return FALSE; }
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {}

}
