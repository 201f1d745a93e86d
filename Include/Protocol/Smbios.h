/** @file
  SMBIOS protocol (PI): the platform's SMBIOS structures, added, changed,
  removed and walked one by one. A record is a structure as it stands in the
  table: its formatted area, then its string set.
**/
#ifndef QUIL_PROTOCOL_SMBIOS_H_
#define QUIL_PROTOCOL_SMBIOS_H_

#include <Uefi.h>
#include <IndustryStandard/SmBios.h>

#define EFI_SMBIOS_PROTOCOL_GUID \
  { 0x03583FF6, 0xCB36, 0x4940, { 0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7 } }

typedef UINT16            EFI_SMBIOS_HANDLE;
typedef UINT8             EFI_SMBIOS_TYPE;
typedef SMBIOS_STRUCTURE  EFI_SMBIOS_TABLE_HEADER;

/// Asks Add for a new handle, and GetNext for the first record.
#define SMBIOS_HANDLE_PI_RESERVED  0xFFFE

typedef struct _EFI_SMBIOS_PROTOCOL EFI_SMBIOS_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_ADD)(
  CONST EFI_SMBIOS_PROTOCOL  *This,
  EFI_HANDLE                 ProducerHandle,
  EFI_SMBIOS_HANDLE          *SmbiosHandle,
  EFI_SMBIOS_TABLE_HEADER    *Record
  );

typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_UPDATE_STRING)(
  CONST EFI_SMBIOS_PROTOCOL  *This,
  EFI_SMBIOS_HANDLE          *SmbiosHandle,
  UINTN                      *StringNumber,
  CHAR8                      *String
  );

typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_REMOVE)(
  CONST EFI_SMBIOS_PROTOCOL  *This,
  EFI_SMBIOS_HANDLE          SmbiosHandle
  );

///
/// The record after *SmbiosHandle (the first for SMBIOS_HANDLE_PI_RESERVED),
/// of *Type when Type is given; *SmbiosHandle becomes its handle. At the end
/// EFI_NOT_FOUND, with *SmbiosHandle set to SMBIOS_HANDLE_PI_RESERVED.
///
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_GET_NEXT)(
  CONST EFI_SMBIOS_PROTOCOL  *This,
  EFI_SMBIOS_HANDLE          *SmbiosHandle,
  EFI_SMBIOS_TYPE            *Type,
  EFI_SMBIOS_TABLE_HEADER    **Record,
  EFI_HANDLE                 *ProducerHandle
  );

struct _EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD              Add;
  EFI_SMBIOS_UPDATE_STRING    UpdateString;
  EFI_SMBIOS_REMOVE           Remove;
  EFI_SMBIOS_GET_NEXT         GetNext;
  UINT8                       MajorVersion;
  UINT8                       MinorVersion;
};

inline EFI_GUID gEfiSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_SMBIOS_H_
