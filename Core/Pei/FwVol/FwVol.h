/** @file
  Firmware-volume services of the foundation: the FV PPI instances (one per
  FFS format) and the routines the dispatcher and the image loader share with them.

  Every byte of a volume is outside input: the readers check each header
  against the volume (or section) that holds it before they use it.
**/
#ifndef QUIL_CORE_PEI_FW_VOL_H_
#define QUIL_CORE_PEI_FW_VOL_H_

#include "../PeiMain.h"

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Ppi/Decompress.h>
#include <Ppi/FirmwareVolume.h>
#include <Ppi/GuidedSectionExtraction.h>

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

/// The buffer size for volumes handed out by ProcessVolume: their buffer
/// was checked then, and only the header's own limits are left to check.
#define FV_CHECKED_WHEN_RECORDED  MAX_UINT64

/// Whether a volume header in a buffer of MaxSize bytes can be walked.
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
