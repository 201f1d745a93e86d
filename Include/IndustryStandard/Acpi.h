/** @file
  The ACPI structures every table shares: the root system description
  pointer, the common description header and the extended system
  description table (ACPI 6.x, all fields little-endian).
**/
#ifndef QUIL_INDUSTRY_STANDARD_ACPI_H_
#define QUIL_INDUSTRY_STANDARD_ACPI_H_

#include <Base.h>

#define EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE \
  SIGNATURE_64 ('R', 'S', 'D', ' ', 'P', 'T', 'R', ' ')
#define EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE  SIGNATURE_32 ('X', 'S', 'D', 'T')
#define EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE_SIGNATURE      SIGNATURE_32 ('R', 'S', 'D', 'T')
#define EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE SIGNATURE_32 ('S', 'S', 'D', 'T')

/// Revision of the pointer that carries the XSDT address (ACPI 2.0 and later).
#define EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION  2
#define EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_REVISION 1

#pragma pack(push, 1)

///
/// The header every description table starts with. Checksum makes all bytes
/// of the table (Length of them) sum to 0.
///
typedef struct {
  UINT32    Signature;
  UINT32    Length;
  UINT8     Revision;
  UINT8     Checksum;
  UINT8     OemId[6];
  UINT64    OemTableId;
  UINT32    OemRevision;
  UINT32    CreatorId;
  UINT32    CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;

///
/// Root system description pointer, revision 2. Checksum covers the first
/// 20 bytes (the ACPI 1.0 part), ExtendedChecksum all Length bytes.
///
typedef struct {
  UINT64    Signature;
  UINT8     Checksum;
  UINT8     OemId[6];
  UINT8     Revision;
  UINT32    RsdtAddress;
  UINT32    Length;
  UINT64    XsdtAddress;
  UINT8     ExtendedChecksum;
  UINT8     Reserved[3];
} EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER;

#pragma pack(pop)

/// The bytes the ACPI 1.0 checksum of the pointer covers.
#define EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_V1_LENGTH  20

static_assert (sizeof (EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI layout");
static_assert (__builtin_offsetof (EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "ACPI layout");
static_assert (__builtin_offsetof (EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10, "ACPI layout");
static_assert (__builtin_offsetof (EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16, "ACPI layout");
static_assert (__builtin_offsetof (EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24, "ACPI layout");
static_assert (__builtin_offsetof (EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32, "ACPI layout");
static_assert (sizeof (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36, "ACPI layout");
static_assert (__builtin_offsetof (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15, "ACPI layout");
static_assert (__builtin_offsetof (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24, "ACPI layout");
static_assert (__builtin_offsetof (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum) == 32, "ACPI layout");

///
/// The XSDT is the header followed by 64-bit table addresses; the first
/// address lies at offset 36, so the entries are not naturally aligned.
///
#define EFI_ACPI_XSDT_ENTRY_SIZE  8

#endif // QUIL_INDUSTRY_STANDARD_ACPI_H_
