/** @file
  The Eventhub image: its library constructors and its module entry, called
  by the PEIM entry library.
**/
#include "ReportStatusCodeRouterPei.h"

#include <Library/DebugLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/PeimEntryPoint.h>

extern "C" {

VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  RunLibraryConstructors (FileHandle, PeiServices, DebugPortLibConstructor);
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  return EventhubEntry (FileHandle, PeiServices);
}

}
