/** @file
  Firmware-volume services of the foundation: the FV PPI (one instance per
  FFS format), the PPIs of other modules that open encapsulated sections,
  and the routines the dispatcher and the image loader share with them.

  Every byte of a volume is outside input: the readers check each header
  against the volume (or section) that holds it before they use it.
**/
#ifndef QUIL_CORE_PEI_FW_VOL_H_
#define QUIL_CORE_PEI_FW_VOL_H_

#include "../PeiMain.h"

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

//
// The FV PPI (PI). Installed once per format under the format's file-system
// GUID.
//
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_PROCESS_FV)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN VOID                               *Buffer,
  IN UINTN                              BufferSize,
  OUT EFI_PEI_FV_HANDLE                 *FvHandle
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_FILE_TYPE)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_FV_FILETYPE                    SearchType,
  IN EFI_PEI_FV_HANDLE                  FvHandle,
  IN OUT EFI_PEI_FILE_HANDLE            *FileHandle
  );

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

typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_SECTION2)(
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *This,
  IN EFI_SECTION_TYPE                   SearchType,
  IN UINTN                              SearchInstance,
  IN EFI_PEI_FILE_HANDLE                FileHandle,
  OUT VOID                              **SectionData,
  OUT UINT32                            *AuthenticationStatus
  );

#define EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE  SIGNATURE_32 ('P', 'F', 'V', 'P')
#define EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION   0x00010030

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

inline EFI_GUID  gEfiFirmwareFileSystem2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
inline EFI_GUID  gEfiFirmwareFileSystem3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
inline EFI_GUID  gEfiPeiAprioriFileNameGuid  = EFI_PEI_APRIORI_FILE_NAME_GUID;

#define PEI_FW_VOL_SIGNATURE  SIGNATURE_32 ('P', 'F', 'W', 'V')

///
/// One FV PPI instance: the PPI pointer leads back to it.
///
typedef struct {
  UINTN                          Signature;
  BOOLEAN                        IsFfs3Fv;
  EFI_PEI_FIRMWARE_VOLUME_PPI    Fv;
} PEI_FW_VOL_INSTANCE;

#define PEI_FW_VOL_INSTANCE_FROM_FV_THIS(a) \
  CR (a, PEI_FW_VOL_INSTANCE, Fv, PEI_FW_VOL_SIGNATURE)

//
// Decompression PPI (PI): opens compression sections.
//
#define EFI_PEI_DECOMPRESS_PPI_GUID \
  { 0x1A36E4E7, 0xFAB6, 0x476A, { 0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7 } }

typedef struct _EFI_PEI_DECOMPRESS_PPI EFI_PEI_DECOMPRESS_PPI;

typedef EFI_STATUS (EFIAPI *EFI_PEI_DECOMPRESS_DECOMPRESS)(
  IN CONST EFI_PEI_DECOMPRESS_PPI  *This,
  IN CONST EFI_COMPRESSION_SECTION *InputSection,
  OUT VOID                         **OutputBuffer,
  OUT UINTN                        *OutputSize
  );

struct _EFI_PEI_DECOMPRESS_PPI {
  EFI_PEI_DECOMPRESS_DECOMPRESS    Decompress;
};

inline EFI_GUID  gEfiPeiDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;

//
// GUIDed-section extraction PPI (PI): one per definition GUID, installed
// under that GUID.
//
typedef struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

typedef EFI_STATUS (EFIAPI *EFI_PEI_EXTRACT_GUIDED_SECTION)(
  IN CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI  *This,
  IN CONST VOID                                   *InputSection,
  OUT VOID                                        **OutputBuffer,
  OUT UINTN                                       *OutputSize,
  OUT UINT32                                      *AuthenticationStatus
  );

struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_PEI_EXTRACT_GUIDED_SECTION    ExtractSection;
};

//
// Authentication status bits (PI).
//
#define EFI_AUTH_STATUS_PLATFORM_OVERRIDE  0x01
#define EFI_AUTH_STATUS_IMAGE_SIGNED       0x02
#define EFI_AUTH_STATUS_NOT_TESTED         0x04
#define EFI_AUTH_STATUS_TEST_FAILED        0x08
#define EFI_AUTH_STATUS_ALL                0x0F

/// Deepest nesting of encapsulation sections the section search opens.
#define PEI_FW_VOL_MAX_SECTION_NESTING  8

extern "C" {

/// The FV record whose volume holds Address (the innermost one), or NULL.
PEI_FOUNDATION_FV_RECORD *
FindFvRecordOfFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST VOID                   *Address
  );

/// The FV record with this handle, or NULL.
PEI_FOUNDATION_FV_RECORD *
FindFvRecordOfHandle (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FV_HANDLE            FvHandle
  );

/// Whether an FV PPI is this foundation's own, with the 2nd-generation members.
BOOLEAN
IsFvPpiWithSection2 (
  IN CONST EFI_PEI_FIRMWARE_VOLUME_PPI  *FvPpi
  );

/// Opens an FV-image file of a known volume as a new volume.
EFI_STATUS
ProcessFvImageFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_FV_RECORD     *ParentFvCoreHandle,
  IN EFI_PEI_FILE_HANDLE          ParentFvFileHandle
  );

/// The size of a file as its header gives it (24-bit or extended).
UINT64
FfsFileSizeOf (
  IN CONST EFI_FFS_FILE_HEADER  *FileHeader
  );

/// The header size of a file: 24, or 32 for a large file.
UINTN
FfsFileHeaderSizeOf (
  IN CONST EFI_FFS_FILE_HEADER  *FileHeader
  );

/// Whether a volume header can be walked (MaxSize 0: size not known).
BOOLEAN
IsValidFvHeader (
  IN CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader,
  IN UINT64                            MaxSize
  );

EFI_FFS_FILE_STATE
GetFileState (
  IN UINT8                      ErasePolarity,
  IN CONST EFI_FFS_FILE_HEADER  *FfsHeader
  );

/// The next file of a type after *FileHandle, or the file of a name.
EFI_STATUS
FindFileEx (
  IN CONST EFI_PEI_FV_HANDLE  FvHandle,
  IN CONST EFI_GUID           *FileName OPTIONAL,
  IN EFI_FV_FILETYPE          SearchType,
  IN OUT EFI_PEI_FILE_HANDLE  *FileHandle
  );

/// File information of a file of a known volume (and that volume's status).
EFI_STATUS
GetFileInfoOf (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT EFI_FV_FILE_INFO            *FileInfo,
  OUT UINT32                      *AuthenticationStatus OPTIONAL
  );

EFI_STATUS
GetVolumeInfoOf (
  IN EFI_PEI_FV_HANDLE  FvHandle,
  OUT EFI_FV_INFO       *VolumeInfo
  );

/// The SearchInstance-th section of a type in a file, encapsulations opened.
EFI_STATUS
FindSectionInFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN BOOLEAN                      IsFfs3Fv,
  IN EFI_SECTION_TYPE             SectionType,
  IN UINTN                        SearchInstance,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT VOID                        **SectionData,
  OUT UINT32                      *AuthenticationStatus,
  OUT UINTN                       *SectionDataSize OPTIONAL
  );

///
/// The SearchInstance-th section of a type in a file of a known volume,
/// through that volume's FV PPI, with the size of its data.
///
EFI_STATUS
FindSectionWithSize (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_SECTION_TYPE             SectionType,
  IN UINTN                        SearchInstance,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT VOID                        **SectionData,
  OUT UINTN                       *SectionDataSize,
  OUT UINT32                      *AuthenticationStatus
  );

/// The private data of the running incarnation.
PEI_FOUNDATION_PRIVATE_DATA *
PeiFoundationPrivate (
  VOID
  );

/// Rebases the section cache's decoded-data pointers after migration.
typedef VOID *(*PEI_MIGRATE_POINTER)(VOID *Context, VOID *Pointer);

VOID
MigrateSectionCache (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_MIGRATE_POINTER          Migrate,
  IN VOID                         *Context
  );

}

#endif // QUIL_CORE_PEI_FW_VOL_H_
