/** @file
  The packed PCD database image: the header, its tables and the encoding of
  local token numbers. The PEI database lives in a raw section of the PCD
  PEIM's file, the DXE database in one of the PCD DXE driver's file; both
  have this one format. All integers are little-endian and every offset is
  from the start of the header.
**/
#ifndef QUIL_GUID_PCD_DATABASE_SIGNATURE_GUID_H_
#define QUIL_GUID_PCD_DATABASE_SIGNATURE_GUID_H_

#include <Uefi/UefiBaseType.h>

#define PCD_IMAGE_SIGNATURE_GUID \
  { 0x3C7D193C, 0x682C, 0x4C14, { 0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E } }

inline EFI_GUID PcdImageSignatureGuid = PCD_IMAGE_SIGNATURE_GUID;

/// The only format version the services read.
#define PCD_SERVICE_DXE_VERSION  6

#pragma pack(1)

typedef struct {
  GUID      Signature;                    ///< PcdImageSignatureGuid
  UINT32    BuildVersion;                 ///< PCD_SERVICE_DXE_VERSION
  UINT32    Length;                       ///< bytes of the image, header included
  UINT64    SystemSkuId;                  ///< SKU in use (live value)
  UINT32    UninitDataBaseSize;           ///< zero bytes that follow the loaded image
  UINT32    LocalTokenNumberTableOffset;
  UINT32    ExMapTableOffset;
  UINT32    GuidTableOffset;
  UINT32    StringTableOffset;
  UINT32    SizeTableOffset;
  UINT32    SkuIdTableOffset;
  UINT32    PcdNameTableOffset;           ///< 0: no names
  UINT16    LocalTokenCount;
  UINT16    ExTokenCount;
  UINT16    GuidTableCount;
  UINT16    Reserved;
} PCD_DATABASE_HEADER;

/// (token space, ex token number) -> token number of the system's numbering.
typedef struct {
  UINT32    ExTokenNumber;
  UINT16    TokenNumber;
  UINT16    ExGuidIndex;
} DYNAMICEX_MAPPING;

/// Where the per-SKU values of a SKU-enabled token are.
typedef struct {
  UINT32    SkuDataStartOffset;
  UINT32    SkuIdTableOffset;
} SKU_HEAD;

/// An HII-kind value: a UEFI variable with a default in the database.
typedef struct {
  UINT32    StringIndex;                  ///< variable name (UCS-2) in the string table
  UINT32    DefaultValueOffset;
  UINT16    GuidTableIndex;               ///< vendor GUID
  UINT16    Offset;                       ///< position of the value inside the variable
  UINT32    Attributes;                   ///< 0: keep the variable's own, or the default
  UINT16    Property;                     ///< VARIABLE_PROPERTY_READ_ONLY
  UINT16    Reserved;
} VARIABLE_HEAD;

typedef struct {
  UINT32    TokenSpaceCNameIndex;
  UINT32    PcdCNameIndex;
} PCD_NAME_INDEX;

#pragma pack()

static_assert (sizeof (PCD_DATABASE_HEADER) == 72, "database header");
static_assert (OFFSET_OF (PCD_DATABASE_HEADER, SystemSkuId) == 24, "database header");
static_assert (OFFSET_OF (PCD_DATABASE_HEADER, UninitDataBaseSize) == 32, "database header");
static_assert (OFFSET_OF (PCD_DATABASE_HEADER, PcdNameTableOffset) == 60, "database header");
static_assert (OFFSET_OF (PCD_DATABASE_HEADER, LocalTokenCount) == 64, "database header");
static_assert (sizeof (DYNAMICEX_MAPPING) == 8, "ex map entry");
static_assert (sizeof (SKU_HEAD) == 8, "SKU head");
static_assert (sizeof (VARIABLE_HEAD) == 20, "variable head");
static_assert (OFFSET_OF (VARIABLE_HEAD, Attributes) == 12, "variable head");
static_assert (sizeof (PCD_NAME_INDEX) == 8, "name table entry");

//
// Local token number: the offset of the value (or of its head) in bits 0-23
// without bit 20, the boolean flag, the datum size and the kind bits.
//
#define PCD_DATABASE_OFFSET_MASK   0x00EFFFFFU
#define PCD_DATUM_TYPE_BOOL        0x00100000U
#define PCD_DATUM_TYPE_SHIFT       24
#define PCD_DATUM_TYPE_ALL_SET     (0xFU << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_POINTER     (0x0U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT8       (0x1U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT16      (0x2U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT32      (0x4U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT64      (0x8U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT8_BOOLEAN  (PCD_DATUM_TYPE_UINT8 | PCD_DATUM_TYPE_BOOL)

#define PCD_TYPE_SHIFT             28
#define PCD_TYPE_DATA              (0x0U << PCD_TYPE_SHIFT)
#define PCD_TYPE_STRING            (0x1U << PCD_TYPE_SHIFT)
#define PCD_TYPE_SKU_ENABLED       (0x2U << PCD_TYPE_SHIFT)
#define PCD_TYPE_VPD               (0x4U << PCD_TYPE_SHIFT)
#define PCD_TYPE_HII               (0x8U << PCD_TYPE_SHIFT)
#define PCD_TYPE_ALL_SET           (PCD_TYPE_DATA | PCD_TYPE_STRING | PCD_TYPE_SKU_ENABLED | PCD_TYPE_VPD | PCD_TYPE_HII)

/// Variable head property: the variable is to be locked read-only.
#define VARIABLE_PROPERTY_READ_ONLY  0x0001

/// Base address of vital product data (VPD offsets are absolute here).
#define PCD_VPD_BASE  0

#endif // QUIL_GUID_PCD_DATABASE_SIGNATURE_GUID_H_
