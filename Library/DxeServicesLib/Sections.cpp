/** @file
  Sections of firmware-volume files, including the running image's own
  volume and file.
**/
#include <Library/DxeServicesLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

extern "C" {
// Fetches sections from files in a firmware volume, with wrappers for the volume and file of the
// running image. The wrappers turn gImageHandle into a volume handle through the loaded-image
// protocol and pass it to GetSectionFromFvFile, which does the reading. A failed handle lookup
// yields null, which that function reports as EFI_NOT_FOUND.
EFI_HANDLE
EFIAPI
GetImageFvHandle (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS                 Status;
  EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;

  ASSERT (ImageHandle != NULL);
  Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  ASSERT_EFI_ERROR (Status);
  // Still needed after the assertion, which does nothing in builds that disable it.
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  return LoadedImage->DeviceHandle;
}

// Passes a null *Buffer to ReadSection, which then allocates from pool; the caller frees the
// result. When FvHandle carries no volume protocol, the outputs are left untouched.
EFI_STATUS
EFIAPI
GetSectionFromFvFile (
  IN EFI_HANDLE        FvHandle,
  IN CONST EFI_GUID    *NameGuid,
  IN EFI_SECTION_TYPE  SectionType,
  IN UINTN             SectionInstance,
  OUT VOID             **Buffer,
  OUT UINTN            *Size
  )
{
  EFI_STATUS                     Status;
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  UINT32                         AuthenticationStatus;

  Fv = nullptr;
  if ((FvHandle == NULL) ||
      EFI_ERROR (gBS->HandleProtocol (FvHandle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv)))
  {
    return EFI_NOT_FOUND;
  }

  *Buffer = NULL;
  *Size   = 0;
  Status  = Fv->ReadSection (Fv, NameGuid, SectionType, SectionInstance, Buffer, Size, &AuthenticationStatus);
  // Only TE has a fallback. The retry keeps the same instance number and clears both outputs, so
  // that a new buffer is allocated.
  if (EFI_ERROR (Status) && (SectionType == EFI_SECTION_TE)) {
    // A file without a TE image may carry the same image as PE32.
    *Buffer = NULL;
    *Size   = 0;
    Status  = Fv->ReadSection (Fv, NameGuid, EFI_SECTION_PE32, SectionInstance, Buffer, Size, &AuthenticationStatus);
  }

  return Status;
}

EFI_STATUS
EFIAPI
GetSectionFromOwnFv (
  IN CONST EFI_GUID    *NameGuid,
  IN EFI_SECTION_TYPE  SectionType,
  IN UINTN             SectionInstance,
  OUT VOID             **Buffer,
  OUT UINTN            *Size
  )
{
  return GetSectionFromFvFile (GetImageFvHandle (gImageHandle), NameGuid, SectionType, SectionInstance, Buffer, Size);
}

// The file is identified by gEfiCallerIdGuid, the file GUID of the module this library is linked
// into.
EFI_STATUS
EFIAPI
GetSectionFromOwnFile (
  IN EFI_SECTION_TYPE  SectionType,
  IN UINTN             SectionInstance,
  OUT VOID             **Buffer,
  OUT UINTN            *Size
  )
{
  return GetSectionFromFvFile (
           GetImageFvHandle (gImageHandle),
           &gEfiCallerIdGuid,
           SectionType,
           SectionInstance,
           Buffer,
           Size
           );
}
}
