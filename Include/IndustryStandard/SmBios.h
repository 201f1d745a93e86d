/** @file
  SMBIOS structures (SMBIOS 3.x): the header every structure starts with and
  the formatted areas of the structure types setup reads. Each structure is
  its formatted area (Hdr.Length bytes) followed by its string set: numbered
  NUL-terminated ASCII strings, the set ending with an extra NUL (two NULs
  when there is no string at all). A string field holds the number of its
  string (1 for the first), 0 for none.

  Fields past a structure's Hdr.Length are absent: older structures are
  shorter, so a reader checks the length before it reads a field.
**/
#ifndef QUIL_INDUSTRY_STANDARD_SMBIOS_H_
#define QUIL_INDUSTRY_STANDARD_SMBIOS_H_

#include <Base.h>

typedef UINT8  SMBIOS_TABLE_STRING;

//
// Structure types.
//
#define SMBIOS_TYPE_BIOS_INFORMATION             0
#define SMBIOS_TYPE_SYSTEM_INFORMATION           1
#define SMBIOS_TYPE_PROCESSOR_INFORMATION        4
#define SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS  19
#define SMBIOS_TYPE_END_OF_TABLE                 127

/// Processor Status: a processor sits in the socket.
#define SMBIOS_PROCESSOR_STATUS_POPULATED  0x40

/// Starting Address of a memory range that gives its addresses in the extended fields.
#define SMBIOS_MEMORY_RANGE_EXTENDED  0xFFFFFFFF

#pragma pack(1)

typedef struct {
  UINT8     Type;
  UINT8     Length;  ///< of the formatted area, this header included
  UINT16    Handle;
} SMBIOS_STRUCTURE;

/// Type 0: BIOS information.
typedef struct {
  SMBIOS_STRUCTURE       Hdr;
  SMBIOS_TABLE_STRING    Vendor;
  SMBIOS_TABLE_STRING    BiosVersion;
  UINT16                 BiosSegment;
  SMBIOS_TABLE_STRING    BiosReleaseDate;
  UINT8                  BiosSize;
  UINT64                 BiosCharacteristics;
} SMBIOS_TABLE_TYPE0;

/// Type 1: system information.
typedef struct {
  SMBIOS_STRUCTURE       Hdr;
  SMBIOS_TABLE_STRING    Manufacturer;
  SMBIOS_TABLE_STRING    ProductName;
  SMBIOS_TABLE_STRING    Version;
  SMBIOS_TABLE_STRING    SerialNumber;
  UINT8                  Uuid[16];
  UINT8                  WakeUpType;
  SMBIOS_TABLE_STRING    SkuNumber;
  SMBIOS_TABLE_STRING    Family;
} SMBIOS_TABLE_TYPE1;

/// Type 4: processor information (the SMBIOS 2.0 part and the upgrade byte).
typedef struct {
  SMBIOS_STRUCTURE       Hdr;
  SMBIOS_TABLE_STRING    Socket;
  UINT8                  ProcessorType;
  UINT8                  ProcessorFamily;
  SMBIOS_TABLE_STRING    ProcessorManufacturer;
  UINT64                 ProcessorId;
  SMBIOS_TABLE_STRING    ProcessorVersion;
  UINT8                  Voltage;
  UINT16                 ExternalClock;  ///< MHz
  UINT16                 MaxSpeed;       ///< MHz
  UINT16                 CurrentSpeed;   ///< MHz
  UINT8                  Status;
  UINT8                  ProcessorUpgrade;
} SMBIOS_TABLE_TYPE4;

/// Type 19: memory array mapped address.
typedef struct {
  SMBIOS_STRUCTURE    Hdr;
  UINT32              StartingAddress;          ///< KiB, or SMBIOS_MEMORY_RANGE_EXTENDED
  UINT32              EndingAddress;            ///< KiB, the last KiB of the range
  UINT16              MemoryArrayHandle;
  UINT8               PartitionWidth;
  UINT64              ExtendedStartingAddress;  ///< bytes
  UINT64              ExtendedEndingAddress;    ///< bytes, the last byte of the range
} SMBIOS_TABLE_TYPE19;

#pragma pack()

static_assert (sizeof (SMBIOS_STRUCTURE) == 4, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosVersion) == 0x05, "SMBIOS layout");
static_assert (sizeof (SMBIOS_TABLE_TYPE0) == 0x12, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE1, ProductName) == 0x05, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE1, Uuid) == 0x08, "SMBIOS layout");
static_assert (sizeof (SMBIOS_TABLE_TYPE1) == 0x1B, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE4, ProcessorVersion) == 0x10, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE4, CurrentSpeed) == 0x16, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE4, Status) == 0x18, "SMBIOS layout");
static_assert (sizeof (SMBIOS_TABLE_TYPE4) == 0x1A, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE19, EndingAddress) == 0x08, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE19, ExtendedStartingAddress) == 0x0F, "SMBIOS layout");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE19, ExtendedEndingAddress) == 0x17, "SMBIOS layout");
static_assert (sizeof (SMBIOS_TABLE_TYPE19) == 0x1F, "SMBIOS layout");

#endif // QUIL_INDUSTRY_STANDARD_SMBIOS_H_
