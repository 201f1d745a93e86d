/** @file
  Firmware volume 2: reading files and sections of a firmware volume by the
  files' name GUIDs.
**/
#ifndef QUIL_PROTOCOL_FIRMWARE_VOLUME2_H_
#define QUIL_PROTOCOL_FIRMWARE_VOLUME2_H_

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

// Declares the table through which a firmware volume is queried, read and written. Files are named
// by GUID: a caller that knows the name goes straight to ReadFile or ReadSection, while one that
// does not walks the volume with GetNextFile and passes on the names it returns. The walk keeps
// its position in a caller's buffer of KeySize bytes, so the size must be read from the table
// first. The asserts at the end hold the table to the 64-bit layout.
#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID \
  { 0x220E73B6, 0x6BDB, 0x4413, { 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A } }

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

/// The protocol's volume attributes are 64 bits wide (EFI_FV2_READ_STATUS...).
typedef EFI_FV_ATTRIBUTES EFI_FV2_ATTRIBUTES;
typedef UINT32 EFI_FV_WRITE_POLICY;

#define EFI_FV_UNRELIABLE_WRITE  0x00000000
#define EFI_FV_RELIABLE_WRITE    0x00000001

// The CAP bits tell what the volume can be switched to, and the STATUS bits tell its present
// state. A volume that can be read now and can also have reading turned off has 0x1 | 0x4 = 0x5
// among its attributes.
#define EFI_FV2_READ_DISABLE_CAP   0x0000000000000001ULL
#define EFI_FV2_READ_ENABLE_CAP    0x0000000000000002ULL
#define EFI_FV2_READ_STATUS        0x0000000000000004ULL
#define EFI_FV2_WRITE_DISABLE_CAP  0x0000000000000008ULL
#define EFI_FV2_WRITE_ENABLE_CAP   0x0000000000000010ULL
#define EFI_FV2_WRITE_STATUS       0x0000000000000020ULL
#define EFI_FV2_LOCK_CAP           0x0000000000000040ULL
#define EFI_FV2_LOCK_STATUS        0x0000000000000080ULL
#define EFI_FV2_WRITE_POLICY_RELIABLE  0x0000000000000100ULL

// One file to write. BufferSize is 32 bits wide here, while the read calls report sizes as UINTN,
// so a size taken from a read has to be narrowed.
typedef struct {
  EFI_GUID                  *NameGuid;
  EFI_FV_FILETYPE           Type;
  EFI_FV_FILE_ATTRIBUTES    FileAttributes;
  VOID                      *Buffer;
  UINT32                    BufferSize;
} EFI_FV_WRITE_FILE_DATA;

typedef EFI_STATUS (EFIAPI *EFI_FV_GET_ATTRIBUTES)(
  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  EFI_FV2_ATTRIBUTES                   *FvAttributes
  );

// FvAttributes works both ways: it brings in the wanted settings and takes back the attributes of
// the volume after the call.
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_ATTRIBUTES)(
  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  EFI_FV2_ATTRIBUTES                   *FvAttributes
  );

/// *Buffer NULL: the volume allocates pool for the file and returns it.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_FILE)(
  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  CONST EFI_GUID                       *NameGuid,
  VOID                                 **Buffer,
  UINTN                                *BufferSize,
  EFI_FV_FILETYPE                      *FoundType,
  EFI_FV_FILE_ATTRIBUTES               *FileAttributes,
  UINT32                               *AuthenticationStatus
  );

/// *Buffer NULL: the volume allocates pool for the section's data.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_SECTION)(
  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  CONST EFI_GUID                       *NameGuid,
  EFI_SECTION_TYPE                     SectionType,
  UINTN                                SectionInstance,
  VOID                                 **Buffer,
  UINTN                                *BufferSize,
  UINT32                               *AuthenticationStatus
  );

// FileData points to an array of NumberOfFiles records, and WritePolicy applies to the whole
// request rather than to one file.
typedef EFI_STATUS (EFIAPI *EFI_FV_WRITE_FILE)(
  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  UINT32                               NumberOfFiles,
  EFI_FV_WRITE_POLICY                  WritePolicy,
  EFI_FV_WRITE_FILE_DATA               *FileData
  );

// Key must point to KeySize bytes, zeroed before the first call and then handed back unchanged,
// since the volume keeps its place there. FileType is both input and output: it selects the type
// to look for and returns the type found, so a loop that filters by type must set it again before
// each call.
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_NEXT_FILE)(
  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  VOID                                 *Key,
  EFI_FV_FILETYPE                      *FileType,
  EFI_GUID                             *NameGuid,
  EFI_FV_FILE_ATTRIBUTES               *Attributes,
  UINTN                                *Size
  );

// BufferSize is a pointer because it carries the room in Buffer inwards and the size of the
// information outwards; EFI_FV_SET_INFO takes a plain value instead.
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_INFO)(
  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  CONST EFI_GUID                       *InformationType,
  UINTN                                *BufferSize,
  VOID                                 *Buffer
  );

typedef EFI_STATUS (EFIAPI *EFI_FV_SET_INFO)(
  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  CONST EFI_GUID                       *InformationType,
  UINTN                                BufferSize,
  CONST VOID                           *Buffer
  );

struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES    GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES    SetVolumeAttributes;
  EFI_FV_READ_FILE         ReadFile;
  EFI_FV_READ_SECTION      ReadSection;
  EFI_FV_WRITE_FILE        WriteFile;
  EFI_FV_GET_NEXT_FILE     GetNextFile;
  // Size in bytes of the Key buffer for GetNextFile. It is data in the middle of the function
  // pointers, at offset 48 after six of them, and 4 bytes of padding follow it.
  UINT32                   KeySize;
  EFI_HANDLE               ParentHandle;
  EFI_FV_GET_INFO          GetInfo;
  EFI_FV_SET_INFO          SetInfo;
};
static_assert (sizeof (EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24, "PI layout");
// The padding after KeySize is what puts ParentHandle at 56 instead of 52; with its 8 bytes and
// the two information calls the table ends at 80.
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56, "PI layout");

inline EFI_GUID gEfiFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_FIRMWARE_VOLUME2_H_
