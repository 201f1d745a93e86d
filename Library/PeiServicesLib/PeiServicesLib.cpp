/** @file
  Wrappers over the PEI services table: each finds the table through the
  pointer below the IDT and calls one service with the same arguments.
**/
#include <Library/PeiServicesLib.h>

#include <Library/PeiServicesTablePointerLib.h>

static CONST EFI_PEI_SERVICES **
Services (
  VOID
  )
{
  return GetPeiServicesTablePointer ();
}

extern "C" {

EFI_STATUS EFIAPI
PeiServicesInstallPpi (CONST EFI_PEI_PPI_DESCRIPTOR *PpiList)
{
  return (*Services ())->InstallPpi (Services (), PpiList);
}

EFI_STATUS EFIAPI
PeiServicesReInstallPpi (CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi, CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi)
{
  return (*Services ())->ReInstallPpi (Services (), OldPpi, NewPpi);
}

EFI_STATUS EFIAPI
PeiServicesLocatePpi (CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi)
{
  return (*Services ())->LocatePpi (Services (), Guid, Instance, PpiDescriptor, Ppi);
}

EFI_STATUS EFIAPI
PeiServicesNotifyPpi (CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList)
{
  return (*Services ())->NotifyPpi (Services (), NotifyList);
}

EFI_STATUS EFIAPI
PeiServicesGetBootMode (EFI_BOOT_MODE *BootMode)
{
  return (*Services ())->GetBootMode (Services (), BootMode);
}

EFI_STATUS EFIAPI
PeiServicesSetBootMode (EFI_BOOT_MODE BootMode)
{
  return (*Services ())->SetBootMode (Services (), BootMode);
}

EFI_STATUS EFIAPI
PeiServicesGetHobList (VOID **HobList)
{
  return (*Services ())->GetHobList (Services (), HobList);
}

EFI_STATUS EFIAPI
PeiServicesCreateHob (UINT16 Type, UINT16 Length, VOID **Hob)
{
  return (*Services ())->CreateHob (Services (), Type, Length, Hob);
}

EFI_STATUS EFIAPI
PeiServicesFfsFindNextVolume (UINTN Instance, EFI_PEI_FV_HANDLE *VolumeHandle)
{
  return (*Services ())->FfsFindNextVolume (Services (), Instance, VolumeHandle);
}

EFI_STATUS EFIAPI
PeiServicesFfsFindNextFile (EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle)
{
  return (*Services ())->FfsFindNextFile (Services (), SearchType, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI
PeiServicesFfsFindSectionData (EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData)
{
  return (*Services ())->FfsFindSectionData (Services (), SectionType, FileHandle, SectionData);
}

EFI_STATUS EFIAPI
PeiServicesFindSectionData3 (
  EFI_SECTION_TYPE SectionType, UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
  UINT32 *AuthenticationStatus)
{
  return (*Services ())->FindSectionData3 (Services (), SectionType, SectionInstance, FileHandle, SectionData, AuthenticationStatus);
}

EFI_STATUS EFIAPI
PeiServicesInstallPeiMemory (EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength)
{
  return (*Services ())->InstallPeiMemory (Services (), MemoryBegin, MemoryLength);
}

EFI_STATUS EFIAPI
PeiServicesAllocatePages (EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory)
{
  return (*Services ())->AllocatePages (Services (), MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI
PeiServicesAllocatePool (UINTN Size, VOID **Buffer)
{
  return (*Services ())->AllocatePool (Services (), Size, Buffer);
}

EFI_STATUS EFIAPI
PeiServicesResetSystem (VOID)
{
  return (*Services ())->ResetSystem (Services ());
}

VOID EFIAPI
PeiServicesResetSystem2 (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData)
{
  (*Services ())->ResetSystem2 (ResetType, ResetStatus, DataSize, ResetData);
}

EFI_STATUS EFIAPI
PeiServicesFfsFindFileByName (CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle)
{
  return (*Services ())->FfsFindFileByName (FileName, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI
PeiServicesFfsGetFileInfo (CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo)
{
  return (*Services ())->FfsGetFileInfo (FileHandle, FileInfo);
}

EFI_STATUS EFIAPI
PeiServicesFfsGetFileInfo2 (CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo)
{
  return (*Services ())->FfsGetFileInfo2 (FileHandle, FileInfo);
}

EFI_STATUS EFIAPI
PeiServicesFfsGetVolumeInfo (EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo)
{
  return (*Services ())->FfsGetVolumeInfo (VolumeHandle, VolumeInfo);
}

EFI_STATUS EFIAPI
PeiServicesRegisterForShadow (EFI_PEI_FILE_HANDLE FileHandle)
{
  return (*Services ())->RegisterForShadow (FileHandle);
}

}
