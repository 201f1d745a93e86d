/** @file
  Firmware-volume PPI: reads one firmware-file-system format. An instance is
  installed under the file-system GUID of the format it reads.
**/
#ifndef QUIL_PPI_FIRMWARE_VOLUME_H_
#define QUIL_PPI_FIRMWARE_VOLUME_H_

#include <Pi/PiPeiCis.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

// Reading a volume goes through handles: ProcessVolume turns a memory buffer into a volume handle,
// the FindFile members turn that into a file handle, and the file-info and section members work
// from the file handle. The structure is declared ahead of its definition because the member types
// below take it as This.
typedef struct _EFI_PEI_FIRMWARE_VOLUME_PPI EFI_PEI_FIRMWARE_VOLUME_PPI;

typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_PROCESS_FV)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN VOID                               *Buffer,
  IN UINTN                              BufferSize,
  OUT EFI_PEI_FV_HANDLE                 *FvHandle
  );

// FileHandle carries the search position: the handle passed in says where to go on from, NULL
// starts at the first file, and the file found overwrites it. Repeating the call with the same
// variable walks the matches.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_FILE_TYPE)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_FV_FILETYPE                    SearchType,
  IN EFI_PEI_FV_HANDLE                  FvHandle,
  IN OUT EFI_PEI_FILE_HANDLE            *FileHandle
  );

// FvHandle is the address of a volume handle here, while the search by type takes the handle
// itself.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_FILE_NAME)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN CONST EFI_GUID                     *FileName,
  IN EFI_PEI_FV_HANDLE                  *FvHandle,
  OUT EFI_PEI_FILE_HANDLE               *FileHandle
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_GET_FILE_INFO)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT EFI_FV_FILE_INFO                  *FileInfo
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_GET_FILE_INFO2)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT EFI_FV_FILE_INFO2                 *FileInfo
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_GET_INFO)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_PEI_FV_HANDLE                  FvHandle,
  OUT EFI_FV_INFO                       *VolumeInfo
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_SECTION)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_SECTION_TYPE                   SearchType,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT VOID                              **SectionData
  );

// SearchInstance picks one of several sections of the same type in a file, and the authentication
// status comes back with the data.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_SECTION2)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_SECTION_TYPE                   SearchType,
  IN UINTN                              SearchInstance,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT VOID                              **SectionData,
  OUT UINT32                            *AuthenticationStatus
  );

/// Signature and revision of a PPI that has the second-generation members.
#define EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE  SIGNATURE_32 ('P', 'F', 'V', 'P')
#define EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION   0x00010030

// Callers reach members by offset, so none may move. Check Signature before calling GetFileInfo2
// or FindSectionByType2, which the first-generation table lacks.
struct _EFI_PEI_FIRMWARE_VOLUME_PPI {
  EFI_PEI_FV_PROCESS_FV        ProcessVolume;
  EFI_PEI_FV_FIND_FILE_TYPE    FindFileByType;
  EFI_PEI_FV_FIND_FILE_NAME    FindFileByName;
  EFI_PEI_FV_GET_FILE_INFO     GetFileInfo;
  EFI_PEI_FV_GET_INFO          GetVolumeInfo;
  EFI_PEI_FV_FIND_SECTION      FindSectionByType;
  EFI_PEI_FV_GET_FILE_INFO2    GetFileInfo2;
  EFI_PEI_FV_FIND_SECTION2     FindSectionByType2;
  UINT32                       Signature;
  UINT32                       Revision;
};
// Eight 8-byte pointers put Signature at 64, and two UINT32 fields end the table at 72; with
// 4-byte pointers both checks would fail.
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_PPI, Signature) == 64, "PI layout");
static_assert (sizeof (EFI_PEI_FIRMWARE_VOLUME_PPI) == 72, "PI layout");

/// The PPI GUIDs of the two readers are the file-system GUIDs they read.
inline EFI_GUID  gEfiFirmwareFileSystem2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
inline EFI_GUID  gEfiFirmwareFileSystem3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;

#endif // QUIL_PPI_FIRMWARE_VOLUME_H_
