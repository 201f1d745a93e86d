// A debug library whose failed assertions are recorded and return, as in a
// configuration that neither breaks nor dead-loops after an assertion: the
// bounded routines' statuses can only be seen that way.
#include "RecordingDebugLib.h"

#include <Library/DebugLib.h>

std::vector<std::string> gRecordedAssertions;

extern "C" {

VOID EFIAPI DebugAssert(CONST CHAR8* FileName, UINTN LineNumber, CONST CHAR8* Description) {
  gRecordedAssertions.emplace_back(Description);
}

BOOLEAN EFIAPI IsAssertEnabled(VOID) { return TRUE; }
BOOLEAN EFIAPI IsDebugPrintEnabled(VOID) { return FALSE; }
BOOLEAN EFIAPI IsDebugCodeEnabled(VOID) { return FALSE; }
BOOLEAN EFIAPI IsDebugLevelEnabled(UINTN ErrorLevel) { return FALSE; }
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8* Format, ...) {}
}
