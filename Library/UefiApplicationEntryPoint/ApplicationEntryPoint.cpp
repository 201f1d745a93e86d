/** @file
  Entry of a UEFI application: revision check, constructors, the module's
  entry, then the destructors whatever the entry returned.
**/
#include <Library/UefiApplicationEntryPoint.h>

//
// The host loader finds an image's entry by name; nothing else of the image
// is visible outside it.
//
#if defined (QUIL_FIRMWARE)
  #define IMAGE_ENTRY_VISIBILITY
#else
  #define IMAGE_ENTRY_VISIBILITY  __attribute__((visibility ("default")))
#endif

extern "C" {
IMAGE_ENTRY_VISIBILITY
EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  if ((_gUefiDriverRevision != 0) && (SystemTable->Hdr.Revision < _gUefiDriverRevision)) {
    return EFI_INCOMPATIBLE_VERSION;
  }

  ProcessLibraryConstructorList (ImageHandle, SystemTable);
  Status = ProcessModuleEntryPointList (ImageHandle, SystemTable);
  ProcessLibraryDestructorList (ImageHandle, SystemTable);
  return Status;
}
}
