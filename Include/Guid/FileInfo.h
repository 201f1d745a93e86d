/** @file
  File information (EFI_FILE_INFO) and file-system information records that
  EFI_FILE_PROTOCOL.GetInfo returns.
**/
#ifndef QUIL_GUID_FILE_INFO_H_
#define QUIL_GUID_FILE_INFO_H_

#include <Uefi/UefiBaseType.h>

// Describes variable-length records in which a fixed head is followed by a NUL-terminated string.
// The GUID passed to GetInfo selects the record, and the head sizes below serve to compute the
// buffer length. The volume-label GUID has no structure here.
#define EFI_FILE_INFO_ID \
  { 0x09576E92, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

#define EFI_FILE_SYSTEM_INFO_ID \
  { 0x09576E93, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

#define EFI_FILE_SYSTEM_VOLUME_LABEL_ID \
  { 0xDB47D7D3, 0xFE81, 0x11D3, { 0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

/// Size counts the whole record including the NUL-terminated FileName.
typedef struct {
  UINT64      Size;
  UINT64      FileSize;
  UINT64      PhysicalSize;
  EFI_TIME    CreateTime;
  EFI_TIME    LastAccessTime;
  EFI_TIME    ModificationTime;
  UINT64      Attribute;
  // Only the first character is declared; the rest of the name runs on past the end of the type.
  CHAR16      FileName[1];
} EFI_FILE_INFO;

// Use this rather than sizeof, which also counts the one declared character and tail padding. The
// name "a.txt" takes 12 bytes with its NUL, so its record is 80 + 12 = 92 bytes.
#define SIZE_OF_EFI_FILE_INFO  OFFSET_OF (EFI_FILE_INFO, FileName)
static_assert (SIZE_OF_EFI_FILE_INFO == 80, "UEFI layout");
static_assert (OFFSET_OF (EFI_FILE_INFO, Attribute) == 72, "UEFI layout");

typedef struct {
  UINT64     Size;
  // Seven padding bytes follow, because VolumeSize must start at offset 16.
  BOOLEAN    ReadOnly;
  UINT64     VolumeSize;
  UINT64     FreeSpace;
  UINT32     BlockSize;
  CHAR16     VolumeLabel[1];
} EFI_FILE_SYSTEM_INFO;

#define SIZE_OF_EFI_FILE_SYSTEM_INFO  OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeLabel)
static_assert (SIZE_OF_EFI_FILE_SYSTEM_INFO == 36, "UEFI layout");

inline EFI_GUID gEfiFileInfoGuid                    = EFI_FILE_INFO_ID;
inline EFI_GUID gEfiFileSystemInfoGuid              = EFI_FILE_SYSTEM_INFO_ID;
inline EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = EFI_FILE_SYSTEM_VOLUME_LABEL_ID;

#endif // QUIL_GUID_FILE_INFO_H_
