/** @file
  Wrappers over the PEI services table: each finds the table through the
  pointer below the IDT and calls one service with the same arguments.
**/
#include <Library/PeiServicesLib.h>

#include <Library/PeiServicesTablePointerLib.h>

extern "C" {

// Each wrapper fetches the table pointer anew and keeps no state, so it also works in images that
// run from flash without writable globals. GetPeiServicesTablePointer returns a pointer to the
// table pointer; one dereference gives the table, and most services take the undereferenced value
// as their first argument. ResetSystem2 and the later file, volume and shadow services do not take
// it. Statuses go back to the caller unchanged, and nothing is checked here.
EFI_STATUS EFIAPI
PeiServicesInstallPpi (CONST EFI_PEI_PPI_DESCRIPTOR *PpiList)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->InstallPpi (PeiServices, PpiList);
}

// The old descriptor must be the one that was installed, as the foundation finds it by its
// address, not by its GUID.
EFI_STATUS EFIAPI
PeiServicesReInstallPpi (CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi, CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->ReInstallPpi (PeiServices, OldPpi, NewPpi);
}

// Instance counts from 0 among the PPIs with the same GUID. A caller with no use for the
// descriptor may pass null for PpiDescriptor, as the PCD library does.
EFI_STATUS EFIAPI
PeiServicesLocatePpi (CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->LocatePpi (PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

// As with InstallPpi, the foundation keeps pointers to the list, so the descriptors must outlive
// the call. A callback can run before this returns if its PPI is already installed.
EFI_STATUS EFIAPI
PeiServicesNotifyPpi (CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->NotifyPpi (PeiServices, NotifyList);
}

EFI_STATUS EFIAPI
PeiServicesGetBootMode (EFI_BOOT_MODE *BootMode)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->GetBootMode (PeiServices, BootMode);
}

EFI_STATUS EFIAPI
PeiServicesSetBootMode (EFI_BOOT_MODE BootMode)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->SetBootMode (PeiServices, BootMode);
}

EFI_STATUS EFIAPI
PeiServicesGetHobList (VOID **HobList)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->GetHobList (PeiServices, HobList);
}

// Length is a 16-bit count that includes the generic HOB header, so one HOB stays below 64 KB.
EFI_STATUS EFIAPI
PeiServicesCreateHob (UINT16 Type, UINT16 Length, VOID **Hob)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->CreateHob (PeiServices, Type, Length, Hob);
}

EFI_STATUS EFIAPI
PeiServicesFfsFindNextVolume (UINTN Instance, EFI_PEI_FV_HANDLE *VolumeHandle)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->FfsFindNextVolume (PeiServices, Instance, VolumeHandle);
}

// FileHandle is both input and output: null starts the search at the first file, and a handle from
// an earlier call goes on after that file.
EFI_STATUS EFIAPI
PeiServicesFfsFindNextFile (EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->FfsFindNextFile (PeiServices, SearchType, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI
PeiServicesFfsFindSectionData (EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->FfsFindSectionData (PeiServices, SectionType, FileHandle, SectionData);
}

// Differs from the plain section search in that it can pick a later section of the same type,
// counted from 0, and also returns the authentication status.
EFI_STATUS EFIAPI
PeiServicesFindSectionData3 (
  EFI_SECTION_TYPE SectionType, UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
  UINT32 *AuthenticationStatus)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->FindSectionData3 (PeiServices, SectionType, SectionInstance, FileHandle, SectionData, AuthenticationStatus);
}

// The call records the range and signals a stack switch; the move to the new memory happens after
// the calling PEIM has returned to the dispatcher.
EFI_STATUS EFIAPI
PeiServicesInstallPeiMemory (EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->InstallPeiMemory (PeiServices, MemoryBegin, MemoryLength);
}

// Pages counts 4 KB units, not bytes, so 0x2000 bytes need 2 pages.
EFI_STATUS EFIAPI
PeiServicesAllocatePages (EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->AllocatePages (PeiServices, MemoryType, Pages, Memory);
}

// Pool memory comes out of the HOB list, behind an 8-byte HOB header, and PEI has no service to
// free it.
EFI_STATUS EFIAPI
PeiServicesAllocatePool (UINTN Size, VOID **Buffer)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->AllocatePool (PeiServices, Size, Buffer);
}

// A return from this call means that the system was not reset.
EFI_STATUS EFIAPI
PeiServicesResetSystem (VOID)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->ResetSystem (PeiServices);
}

// There is no status to return, and the service's arguments start directly with the reset type.
VOID EFIAPI
PeiServicesResetSystem2 (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  (*PeiServices)->ResetSystem2 (ResetType, ResetStatus, DataSize, ResetData);
}

// From here on the table pointer serves only to find the service and is not passed along; adding
// it would shift the arguments.
EFI_STATUS EFIAPI
PeiServicesFfsFindFileByName (CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->FfsFindFileByName (FileName, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI
PeiServicesFfsGetFileInfo (CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->FfsGetFileInfo (FileHandle, FileInfo);
}

EFI_STATUS EFIAPI
PeiServicesFfsGetFileInfo2 (CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->FfsGetFileInfo2 (FileHandle, FileInfo);
}

EFI_STATUS EFIAPI
PeiServicesFfsGetVolumeInfo (EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->FfsGetVolumeInfo (VolumeHandle, VolumeInfo);
}

// Asks for the PEIM to be started again from permanent memory, so the PEIM's entry point has to
// cope with being run twice.
EFI_STATUS EFIAPI
PeiServicesRegisterForShadow (EFI_PEI_FILE_HANDLE FileHandle)
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  return (*PeiServices)->RegisterForShadow (FileHandle);
}

}
