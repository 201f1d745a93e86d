/** @file
  The Sleepreturn image: its file name (the caller id of its status codes),
  its library constructors and its module entry, called by the PEIM entry
  library.
**/
#include "Sleepreturn.h"

#include <Library/DebugLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/LockBoxLib.h>
#include <Library/PeimEntryPoint.h>
#include <Library/TimerLib.h>

extern "C" {

EFI_GUID  gEfiCallerIdGuid = SLEEPRETURN_FILE_GUID;

VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  RunLibraryConstructors (FileHandle, PeiServices, DebugPortLibConstructor, AcpiTimerLibConstructor,
                          LockBoxStorageInit);
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  return SleepreturnEntryPoint (FileHandle, PeiServices);
}

}
