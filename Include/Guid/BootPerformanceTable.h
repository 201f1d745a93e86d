/** @file
  The boot performance table in ACPI memory, found through the variable
  "PerfDataMemAddr" (8 bytes: the table's address) of vendor
  S3PerfDataVariableGuid. The S3 resume path writes its resume time and its
  records into it.
**/
#ifndef QUIL_GUID_BOOT_PERFORMANCE_TABLE_H_
#define QUIL_GUID_BOOT_PERFORMANCE_TABLE_H_

#include <Uefi/UefiBaseType.h>

#define S3_PERF_DATA_VARIABLE_GUID \
  { 0x76B6BDFA, 0x2ACD, 0x4462, { 0x9E, 0x3F, 0xCB, 0x58, 0xC9, 0x69, 0xD9, 0x37 } }

inline EFI_GUID gS3PerfDataVariableGuid = S3_PERF_DATA_VARIABLE_GUID;

#define BOOT_PERFORMANCE_TABLE_SIGNATURE  SIGNATURE_32 ('P', 'e', 'r', 'f')
#define BOOT_PERFORMANCE_MAX_S3_RECORDS   50
#define BOOT_PERFORMANCE_TOKEN_LENGTH     28

#pragma pack(push, 1)
typedef struct {
  CHAR8     Token[BOOT_PERFORMANCE_TOKEN_LENGTH];
  UINT32    Duration;
} BOOT_PERFORMANCE_RECORD;

typedef struct {
  UINT64                     Reserved0;
  UINT64                     S3ResumeTime;       ///< ticks
  UINT32                     S3EntryNum;
  BOOT_PERFORMANCE_RECORD    S3Entry[BOOT_PERFORMANCE_MAX_S3_RECORDS];
  UINT32                     Reserved1;
  UINT64                     CpuFreq;            ///< kHz
  UINT64                     BootToOs;
  UINT32                     Count;              ///< boot records
  UINT32                     Signature;
  // The boot records follow.
} BOOT_PERFORMANCE_TABLE;
#pragma pack(pop)

static_assert (sizeof (BOOT_PERFORMANCE_RECORD) == 32, "performance record layout");
static_assert (__builtin_offsetof (BOOT_PERFORMANCE_TABLE, S3ResumeTime) == 8, "performance table layout");
static_assert (__builtin_offsetof (BOOT_PERFORMANCE_TABLE, S3EntryNum) == 16, "performance table layout");
static_assert (__builtin_offsetof (BOOT_PERFORMANCE_TABLE, S3Entry) == 20, "performance table layout");
static_assert (__builtin_offsetof (BOOT_PERFORMANCE_TABLE, CpuFreq) == 1624, "performance table layout");
static_assert (__builtin_offsetof (BOOT_PERFORMANCE_TABLE, Signature) == 1644, "performance table layout");
static_assert (sizeof (BOOT_PERFORMANCE_TABLE) == 1648, "performance table layout");

#endif // QUIL_GUID_BOOT_PERFORMANCE_TABLE_H_
