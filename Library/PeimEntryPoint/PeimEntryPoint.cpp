/** @file
  The image entry of every PEIM.
**/
#include <Library/PeimEntryPoint.h>

#include <Library/DebugLib.h>

extern "C" EFI_STATUS EFIAPI
_ModuleEntryPoint (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  // A _gPeimRevision of zero means no minimum, so the services table's revision goes unchecked.
  if (_gPeimRevision != 0) {
    ASSERT ((*PeiServices)->Hdr.Revision >= _gPeimRevision);
  }

  // Constructors run before the entry points that may use their libraries.
  ProcessLibraryConstructorList (FileHandle, PeiServices);
  return ProcessModuleEntryPointList (FileHandle, PeiServices);
}
