/** @file
  Wrappers over the PEI services table: each finds the table through the
  pointer below the IDT and calls one service with the same arguments.
**/
#ifndef QUIL_PEI_SERVICES_LIB_H_
#define QUIL_PEI_SERVICES_LIB_H_

#include <Pi/PiPeiCis.h>

extern "C" {

// The core keeps pointers to these descriptors, so they and the PPIs must outlive the call; the
// list ends at the descriptor flagged as terminating it.
EFI_STATUS
EFIAPI
PeiServicesInstallPpi (
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList
  );

// OldPpi is matched by its descriptor address, so pass the installed descriptor itself, not an
// equal copy.
EFI_STATUS
EFIAPI
PeiServicesReInstallPpi (
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *OldPpi,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *NewPpi
  );

// Instance counts from 0: raising it until EFI_NOT_FOUND visits each PPI installed under the same
// GUID.
EFI_STATUS
EFIAPI
PeiServicesLocatePpi (
  IN CONST EFI_GUID              *Guid,
  IN UINTN                       Instance,
  IN OUT EFI_PEI_PPI_DESCRIPTOR  **PpiDescriptor OPTIONAL,
  IN OUT VOID                    **Ppi
  );

// A callback may run before this returns, because PPIs already installed also trigger it; set up
// whatever it uses first.
EFI_STATUS
EFIAPI
PeiServicesNotifyPpi (
  IN CONST EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyList
  );

EFI_STATUS
EFIAPI
PeiServicesGetBootMode (
  OUT EFI_BOOT_MODE  *BootMode
  );

EFI_STATUS
EFIAPI
PeiServicesSetBootMode (
  IN EFI_BOOT_MODE  BootMode
  );

// Fetch the list again after permanent memory is installed, since the core moves it there and
// older pointers go stale.
EFI_STATUS
EFIAPI
PeiServicesGetHobList (
  OUT VOID  **HobList
  );

// Length includes the HOB header and is rounded up to a multiple of 8, so 0x1A bytes occupy 0x20.
EFI_STATUS
EFIAPI
PeiServicesCreateHob (
  IN UINT16  Type,
  IN UINT16  Length,
  OUT VOID   **Hob
  );

EFI_STATUS
EFIAPI
PeiServicesFfsFindNextVolume (
  IN UINTN                  Instance,
  IN OUT EFI_PEI_FV_HANDLE  *VolumeHandle
  );

// A NULL *FileHandle starts at the volume's first file; passing the returned handle back continues
// after it.
EFI_STATUS
EFIAPI
PeiServicesFfsFindNextFile (
  IN EFI_FV_FILETYPE          SearchType,
  IN EFI_PEI_FV_HANDLE        VolumeHandle,
  IN OUT EFI_PEI_FILE_HANDLE  *FileHandle
  );

EFI_STATUS
EFIAPI
PeiServicesFfsFindSectionData (
  IN EFI_SECTION_TYPE     SectionType,
  IN EFI_PEI_FILE_HANDLE  FileHandle,
  OUT VOID                **SectionData
  );

// SectionInstance counts from 0 among sections of SectionType.
EFI_STATUS
EFIAPI
PeiServicesFindSectionData3 (
  IN EFI_SECTION_TYPE     SectionType,
  IN UINTN                SectionInstance,
  IN EFI_PEI_FILE_HANDLE  FileHandle,
  OUT VOID                **SectionData,
  OUT UINT32              *AuthenticationStatus
  );

// The switch to this memory happens after the calling PEIM returns to the dispatcher, not inside
// the call.
EFI_STATUS
EFIAPI
PeiServicesInstallPeiMemory (
  IN EFI_PHYSICAL_ADDRESS  MemoryBegin,
  IN UINT64                MemoryLength
  );

// Pages are 4 KB units: 0x2001 bytes need 3.
EFI_STATUS
EFIAPI
PeiServicesAllocatePages (
  IN EFI_MEMORY_TYPE        MemoryType,
  IN UINTN                  Pages,
  OUT EFI_PHYSICAL_ADDRESS  *Memory
  );

// Pool lives in a HOB, whose 16-bit length keeps a request below 64 KB; use pages for more.
EFI_STATUS
EFIAPI
PeiServicesAllocatePool (
  IN UINTN  Size,
  OUT VOID  **Buffer
  );

EFI_STATUS
EFIAPI
PeiServicesResetSystem (
  VOID
  );

VOID
EFIAPI
PeiServicesResetSystem2 (
  IN EFI_RESET_TYPE  ResetType,
  IN EFI_STATUS      ResetStatus,
  IN UINTN           DataSize,
  IN VOID            *ResetData OPTIONAL
  );

EFI_STATUS
EFIAPI
PeiServicesFfsFindFileByName (
  IN CONST EFI_GUID        *FileName,
  IN EFI_PEI_FV_HANDLE     VolumeHandle,
  OUT EFI_PEI_FILE_HANDLE  *FileHandle
  );

EFI_STATUS
EFIAPI
PeiServicesFfsGetFileInfo (
  IN CONST EFI_PEI_FILE_HANDLE  FileHandle,
  OUT EFI_FV_FILE_INFO          *FileInfo
  );

EFI_STATUS
EFIAPI
PeiServicesFfsGetFileInfo2 (
  IN CONST EFI_PEI_FILE_HANDLE  FileHandle,
  OUT EFI_FV_FILE_INFO2         *FileInfo
  );

EFI_STATUS
EFIAPI
PeiServicesFfsGetVolumeInfo (
  IN EFI_PEI_FV_HANDLE  VolumeHandle,
  OUT EFI_FV_INFO       *VolumeInfo
  );

// EFI_SUCCESS means the PEIM will be entered again from permanent memory; EFI_ALREADY_STARTED
// marks that second entry, where memory-dependent work belongs.
EFI_STATUS
EFIAPI
PeiServicesRegisterForShadow (
  IN EFI_PEI_FILE_HANDLE  FileHandle
  );

///
/// Announces a firmware volume through an FV-information PPI. A NULL FvFormat
/// means FFS2 (and the volume must be one). The parent names are copied.
///
VOID
EFIAPI
PeiServicesInstallFvInfoPpi (
  IN CONST EFI_GUID  *FvFormat OPTIONAL,
  IN CONST VOID      *FvInfo,
  IN UINT32          FvInfoSize,
  IN CONST EFI_GUID  *ParentFvName OPTIONAL,
  IN CONST EFI_GUID  *ParentFileName OPTIONAL
  );

///
/// The same through an FV-information 2 PPI, carrying AuthenticationStatus.
///
VOID
EFIAPI
PeiServicesInstallFvInfo2Ppi (
  IN CONST EFI_GUID  *FvFormat OPTIONAL,
  IN CONST VOID      *FvInfo,
  IN UINT32          FvInfoSize,
  IN CONST EFI_GUID  *ParentFvName OPTIONAL,
  IN CONST EFI_GUID  *ParentFileName OPTIONAL,
  IN UINT32          AuthenticationStatus
  );

}

#endif // QUIL_PEI_SERVICES_LIB_H_
