/** @file
  Firmware volume layout: the volume header, its block map and extended
  header, attribute bits, and the file-system GUIDs of the two FFS formats.
**/
#ifndef QUIL_PI_FIRMWARE_VOLUME_H_
#define QUIL_PI_FIRMWARE_VOLUME_H_

#include <Uefi/UefiBaseType.h>

typedef UINT32  EFI_FVB_ATTRIBUTES_2;
typedef UINT64  EFI_FV_ATTRIBUTES;  // of the firmware-volume protocols

///
/// A firmware volume is read through its header address.
///
typedef VOID *EFI_PEI_FV_HANDLE;

//
// Volume attributes (EFI_FVB_ATTRIBUTES_2).
//
#define EFI_FVB2_READ_DISABLED_CAP   0x00000001
#define EFI_FVB2_READ_ENABLED_CAP    0x00000002
#define EFI_FVB2_READ_STATUS         0x00000004
#define EFI_FVB2_WRITE_DISABLED_CAP  0x00000008
#define EFI_FVB2_WRITE_ENABLED_CAP   0x00000010
#define EFI_FVB2_WRITE_STATUS        0x00000020
#define EFI_FVB2_LOCK_CAP            0x00000040
#define EFI_FVB2_LOCK_STATUS         0x00000080
#define EFI_FVB2_STICKY_WRITE        0x00000200
#define EFI_FVB2_MEMORY_MAPPED       0x00000400
#define EFI_FVB2_ERASE_POLARITY      0x00000800
#define EFI_FVB2_READ_LOCK_CAP       0x00001000
#define EFI_FVB2_READ_LOCK_STATUS    0x00002000
#define EFI_FVB2_WRITE_LOCK_CAP      0x00004000
#define EFI_FVB2_WRITE_LOCK_STATUS   0x00008000
#define EFI_FVB2_ALIGNMENT           0x001F0000
#define EFI_FVB2_ALIGNMENT_SHIFT     16
#define EFI_FVB2_WEAK_ALIGNMENT      0x80000000

//
// Volume attributes as the FV PPI reports them for files (EFI_FV_FILE_ATTRIBUTES).
//
typedef UINT32  EFI_FV_FILE_ATTRIBUTES;

#define EFI_FV_FILE_ATTRIB_ALIGNMENT      0x0000001F
#define EFI_FV_FILE_ATTRIB_FIXED          0x00000100
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED  0x00000200

#define EFI_FVH_SIGNATURE  SIGNATURE_32 ('_', 'F', 'V', 'H')
#define EFI_FVH_REVISION   0x02

#pragma pack(push, 1)

///
/// One run of equally sized blocks; a run of {0, 0} ends the map.
///
typedef struct {
  UINT32    NumBlocks;
  UINT32    Length;
} EFI_FV_BLOCK_MAP_ENTRY;
static_assert (sizeof (EFI_FV_BLOCK_MAP_ENTRY) == 8, "PI layout");

typedef struct {
  UINT8                     ZeroVector[16];
  EFI_GUID                  FileSystemGuid;
  UINT64                    FvLength;
  UINT32                    Signature;
  EFI_FVB_ATTRIBUTES_2      Attributes;
  UINT16                    HeaderLength;
  UINT16                    Checksum;
  UINT16                    ExtHeaderOffset;
  UINT8                     Reserved[1];
  UINT8                     Revision;
  EFI_FV_BLOCK_MAP_ENTRY    BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;
static_assert (sizeof (EFI_FIRMWARE_VOLUME_HEADER) == 64, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "PI layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56, "PI layout");

///
/// Extended header, found at ExtHeaderOffset from the volume start.
///
typedef struct {
  EFI_GUID    FvName;
  UINT32      ExtHeaderSize;
} EFI_FIRMWARE_VOLUME_EXT_HEADER;
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "PI layout");

///
/// Entries that follow the extended header, each starting with this.
///
typedef struct {
  UINT16    ExtEntrySize;
  UINT16    ExtEntryType;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY;
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY) == 4, "PI layout");

#define EFI_FV_EXT_TYPE_OEM_TYPE  0x01
#define EFI_FV_EXT_TYPE_GUID_TYPE  0x02
#define EFI_FV_EXT_TYPE_USED_SIZE_TYPE  0x03

typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY    Hdr;
  UINT32                           TypeMask;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_OEM_TYPE;
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_OEM_TYPE) == 8, "PI layout");

typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY    Hdr;
  EFI_GUID                         FormatType;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE;
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE) == 20, "PI layout");

typedef struct {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY    Hdr;
  UINT32                           UsedSize;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE;
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE) == 8, "PI layout");

#pragma pack(pop)

///
/// Volume information as the FV PPI's GetVolumeInfo returns it (natural layout).
///
typedef struct {
  EFI_FVB_ATTRIBUTES_2    FvAttributes;
  EFI_GUID                FvFormat;
  EFI_GUID                FvName;
  VOID                    *FvStart;
  UINT64                  FvSize;
} EFI_FV_INFO;
static_assert (OFFSET_OF (EFI_FV_INFO, FvStart) == 40 && sizeof (EFI_FV_INFO) == 56, "PI layout");

//
// File systems of the two formats: FFS2 (24-bit file sizes) and FFS3 (large files).
//
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID \
  { 0x8C8CE578, 0x8A3D, 0x4F1C, { 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3 } }
#define EFI_FIRMWARE_FILE_SYSTEM3_GUID \
  { 0x5473C07A, 0x3DCB, 0x4DCA, { 0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A } }

///
/// Name of the a-priori file: a freeform file listing PEIM names to dispatch first.
///
#define EFI_PEI_APRIORI_FILE_NAME_GUID \
  { 0x1B45CC0A, 0x156A, 0x428A, { 0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6 } }

#endif // QUIL_PI_FIRMWARE_VOLUME_H_
