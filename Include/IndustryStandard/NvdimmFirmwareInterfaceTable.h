/** @file
  The NVDIMM Firmware Interface Table (NFIT) and its System Physical
  Address (SPA) Range structure, in the layout of ACPI 6.1 and later.
**/
#ifndef QUIL_INDUSTRY_STANDARD_NVDIMM_FIRMWARE_INTERFACE_TABLE_H_
#define QUIL_INDUSTRY_STANDARD_NVDIMM_FIRMWARE_INTERFACE_TABLE_H_

#include <IndustryStandard/Acpi.h>

#define EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE_SIGNATURE  SIGNATURE_32 ('N', 'F', 'I', 'T')
#define EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE_REVISION   1

/// Structure types that follow the table's header.
#define EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE_TYPE  0

#pragma pack(push, 1)

typedef struct {
  EFI_ACPI_DESCRIPTION_HEADER    Header;
  UINT32                         Reserved;
} EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE;

///
/// Every NFIT structure starts with its type and length, so a reader can step
/// over the kinds it does not know.
///
typedef struct {
  UINT16    Type;
  UINT16    Length;
} EFI_ACPI_NFIT_STRUCTURE_HEADER;

typedef struct {
  UINT16      Type;
  UINT16      Length;
  UINT16      SPARangeStructureIndex;
  UINT16      Flags;
  UINT32      Reserved_8;
  UINT32      ProximityDomain;
  GUID        AddressRangeTypeGUID;
  UINT64      SystemPhysicalAddressRangeBase;
  UINT64      SystemPhysicalAddressRangeLength;
  UINT64      AddressRangeMemoryMappingAttribute;
} EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE;

#pragma pack(pop)

static_assert (sizeof (EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE) == 40, "NFIT layout");
static_assert (sizeof (EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE) == 56, "NFIT layout");
static_assert (__builtin_offsetof (EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE, ProximityDomain) == 12,
               "NFIT layout");
static_assert (__builtin_offsetof (EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE, AddressRangeTypeGUID) == 16,
               "NFIT layout");
static_assert (__builtin_offsetof (EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE,
                                   SystemPhysicalAddressRangeBase) == 32, "NFIT layout");
static_assert (__builtin_offsetof (EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE,
                                   AddressRangeMemoryMappingAttribute) == 48, "NFIT layout");

#endif // QUIL_INDUSTRY_STANDARD_NVDIMM_FIRMWARE_INTERFACE_TABLE_H_
