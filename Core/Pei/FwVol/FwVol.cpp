/** @file
  Firmware-volume services of the foundation.

  This is where the FFS2/FFS3 readers, the FV PPIs and the FV-information
  notifies go. Until they are here, the foundation knows only the boot
  volume (as FV 0, with no FV PPI to read it) and the file and section
  services find nothing.
**/
#include "../PeiMain.h"

extern "C" VOID
PeiInitializeFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData
  )
{
  Private->Fv[0].FvHeader = (EFI_FIRMWARE_VOLUME_HEADER *) SecCoreData->BootFirmwareVolumeBase;
  Private->Fv[0].FvHandle = (EFI_PEI_FV_HANDLE) SecCoreData->BootFirmwareVolumeBase;
  Private->FvCount        = 1;
}

extern "C" VOID
PeiReinitializeFv (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
}

extern "C" EFI_STATUS EFIAPI
PeiFfsFindNextVolume (CONST EFI_PEI_SERVICES **, UINTN, EFI_PEI_FV_HANDLE *VolumeHandle)
{
  if (VolumeHandle != nullptr) {
    *VolumeHandle = nullptr;
  }

  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI
PeiFfsFindNextFile (CONST EFI_PEI_SERVICES **, EFI_FV_FILETYPE, CONST EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE *)
{
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI
PeiFfsFindSectionData (CONST EFI_PEI_SERVICES **, EFI_SECTION_TYPE, EFI_PEI_FILE_HANDLE, VOID **)
{
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI
PeiFindSectionData3 (CONST EFI_PEI_SERVICES **, EFI_SECTION_TYPE, UINTN, EFI_PEI_FILE_HANDLE, VOID **, UINT32 *)
{
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI
PeiFfsFindFileByName (CONST EFI_GUID *, EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE *)
{
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI
PeiFfsGetFileInfo (EFI_PEI_FILE_HANDLE, EFI_FV_FILE_INFO *)
{
  return EFI_INVALID_PARAMETER;
}

extern "C" EFI_STATUS EFIAPI
PeiFfsGetFileInfo2 (EFI_PEI_FILE_HANDLE, EFI_FV_FILE_INFO2 *)
{
  return EFI_INVALID_PARAMETER;
}

extern "C" EFI_STATUS EFIAPI
PeiFfsGetVolumeInfo (EFI_PEI_FV_HANDLE, EFI_FV_INFO *)
{
  return EFI_INVALID_PARAMETER;
}
