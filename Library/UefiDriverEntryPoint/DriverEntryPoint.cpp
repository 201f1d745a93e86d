/** @file
  Entry of a DXE driver: revision check, constructors, unload registration,
  the module's entry; the destructors run only when the entry fails, or
  after a successful unload.
**/
#include <Library/UefiDriverEntryPoint.h>
#include <Library/DebugLib.h>
#include <Protocol/LoadedImage.h>

namespace {
// The unload handler runs long after the entry returned; it needs the table.
EFI_SYSTEM_TABLE  *mDriverSystemTable = nullptr;
}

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
EFI_STATUS
EFIAPI
_DriverUnloadHandler (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS  Status;

  Status = ProcessModuleUnloadList (ImageHandle);
  if (!EFI_ERROR (Status)) {
    ProcessLibraryDestructorList (ImageHandle, mDriverSystemTable);
  }

  return Status;
}

IMAGE_ENTRY_VISIBILITY
EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                 Status;
  EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;

  if ((_gUefiDriverRevision != 0) && (SystemTable->Hdr.Revision < _gUefiDriverRevision)) {
    return EFI_INCOMPATIBLE_VERSION;
  }

  mDriverSystemTable = SystemTable;
  ProcessLibraryConstructorList (ImageHandle, SystemTable);

  if (_gDriverUnloadImageCount != 0) {
    LoadedImage = nullptr;
    Status      = SystemTable->BootServices->HandleProtocol (
                                               ImageHandle,
                                               &gEfiLoadedImageProtocolGuid,
                                               (VOID **)&LoadedImage
                                               );
    ASSERT_EFI_ERROR (Status);
    if (!EFI_ERROR (Status)) {
      LoadedImage->Unload = _DriverUnloadHandler;
    }
  }

  Status = ProcessModuleEntryPointList (ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    ProcessLibraryDestructorList (ImageHandle, SystemTable);
  }

  return Status;
}
}
