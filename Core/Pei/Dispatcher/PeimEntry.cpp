/** @file
  Entering a PEIM: a call of its image's entry point.
**/
#include "Dispatcher.h"

extern "C" EFI_STATUS
CallPeimEntryPoint (
  IN EFI_PEIM_ENTRY_POINT2   EntryPoint,
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  return EntryPoint (FileHandle, PeiServices);
}
