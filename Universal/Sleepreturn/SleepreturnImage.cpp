/** @file
  The Sleepreturn image: its file name (the caller id of its status codes),
  its library constructors and its module entry, called by the PEIM entry
  library.
**/
#include "Sleepreturn.h"

#include <Library/DebugLib.h>
#include <Library/ImageDescription.h>
#include <Library/LockBoxLib.h>
#include <Library/PeimEntryPoint.h>
#include <Library/TimerLib.h>

extern "C" {
EFI_GUID  gEfiCallerIdGuid = SLEEPRETURN_FILE_GUID;
}

PEIM_IMAGE_LISTS (SleepreturnEntryPoint, DebugPortLibConstructor, AcpiTimerLibConstructor, LockBoxStorageInit);
