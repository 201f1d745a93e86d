/** @file
  SEC platform information PPI: the processor health (BIST) that the
  reset-vector code collected.
**/
#ifndef QUIL_PPI_SEC_PLATFORM_INFORMATION_H_
#define QUIL_PPI_SEC_PLATFORM_INFORMATION_H_

#include <Pi/PiPeiCis.h>

#define EFI_SEC_PLATFORM_INFORMATION_GUID \
  { 0x6F8C2B35, 0xFEF4, 0x448D, { 0x82, 0x56, 0xE1, 0x1B, 0x19, 0xD6, 0x10, 0x77 } }

///
/// Built-in self-test result of one processor (the EAX value after reset).
///
typedef union {
  struct {
    UINT32    Status                   : 2;
    UINT32    Tested                   : 1;
    UINT32    Reserved1                : 13;
    UINT32    VirtualMemoryUnavailable : 1;
    UINT32    Ia32ExecutionUnavailable : 1;
    UINT32    FloatingPointUnavailable : 1;
    UINT32    MiscFeaturesUnavailable  : 1;
    UINT32    Reserved2                : 12;
  } Bits;
  UINT32    Uint32;
} EFI_HEALTH_FLAGS;
static_assert (sizeof (EFI_HEALTH_FLAGS) == 4, "PI layout");

typedef EFI_HEALTH_FLAGS  X64_HANDOFF_STATUS;
typedef EFI_HEALTH_FLAGS  IA32_HANDOFF_STATUS;

///
/// The Itanium form of the record, which no x64 firmware fills in; as the
/// largest member it sets the record's size and alignment.
///
typedef struct {
  UINT64    Reserved[7];
} ITANIUM_HANDOFF_STATUS;

typedef union {
  IA32_HANDOFF_STATUS       IA32HealthFlags;
  X64_HANDOFF_STATUS        x64HealthFlags;
  ITANIUM_HANDOFF_STATUS    ItaniumHealthFlags;
} EFI_SEC_PLATFORM_INFORMATION_RECORD;
static_assert (sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD) == 56, "PI layout");

typedef struct _EFI_SEC_PLATFORM_INFORMATION_PPI EFI_SEC_PLATFORM_INFORMATION_PPI;

typedef EFI_STATUS (EFIAPI *EFI_SEC_PLATFORM_INFORMATION)(
  IN CONST EFI_PEI_SERVICES                  **PeiServices,
  IN OUT UINT64                              *StructureSize,
  OUT EFI_SEC_PLATFORM_INFORMATION_RECORD    *PlatformInformationRecord
  );

struct _EFI_SEC_PLATFORM_INFORMATION_PPI {
  EFI_SEC_PLATFORM_INFORMATION    PlatformInformation;
};

inline EFI_GUID gEfiSecPlatformInformationPpiGuid = EFI_SEC_PLATFORM_INFORMATION_GUID;

#endif // QUIL_PPI_SEC_PLATFORM_INFORMATION_H_
