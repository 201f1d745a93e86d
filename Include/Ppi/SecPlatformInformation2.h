/** @file
  SEC platform information 2 PPI: the health record of every processor, each
  with its location (APIC id). The same GUID names the HOB of these records.
**/
#ifndef QUIL_PPI_SEC_PLATFORM_INFORMATION2_H_
#define QUIL_PPI_SEC_PLATFORM_INFORMATION2_H_

#include <Ppi/SecPlatformInformation.h>

// Describes a variable-length table of processor self-test results, obtained through one call that
// fills a buffer the caller supplies. The table is a count followed by an entry for each
// processor, so its full size follows from the count and not from sizeof.
#define EFI_SEC_PLATFORM_INFORMATION2_GUID \
  { 0x9E9F374B, 0x8F16, 0x4230, { 0x98, 0x24, 0x58, 0x46, 0xEE, 0x76, 0x6A, 0x97 } }

typedef struct {
  UINT32                                 CpuLocation;
  // Its UINT64 member aligns the record to 8, so 4 bytes of padding follow CpuLocation: 4 + 4 + 56
  // = 64.
  EFI_SEC_PLATFORM_INFORMATION_RECORD    InfoRecord;
} EFI_SEC_PLATFORM_INFORMATION_CPU;
static_assert (sizeof (EFI_SEC_PLATFORM_INFORMATION_CPU) == 64, "PI layout");
static_assert (OFFSET_OF (EFI_SEC_PLATFORM_INFORMATION_CPU, InfoRecord) == 8, "PI layout");

typedef struct {
  UINT32                              NumberOfCpus;
  // Declared with one element but holds NumberOfCpus entries: four processors take 8 + 4 * 64 =
  // 264 bytes.
  EFI_SEC_PLATFORM_INFORMATION_CPU    CpuInstance[1];
} EFI_SEC_PLATFORM_INFORMATION_RECORD2;
static_assert (OFFSET_OF (EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance) == 8, "PI layout");
static_assert (sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD2) == 72, "PI layout: room for one processor");

typedef struct _EFI_SEC_PLATFORM_INFORMATION2_PPI EFI_SEC_PLATFORM_INFORMATION2_PPI;

typedef EFI_STATUS (EFIAPI *EFI_SEC_PLATFORM_INFORMATION2)(
  IN CONST EFI_PEI_SERVICES                   **PeiServices,
  IN OUT UINT64                               *StructureSize,
  OUT EFI_SEC_PLATFORM_INFORMATION_RECORD2    *PlatformInformationRecord2
  );

struct _EFI_SEC_PLATFORM_INFORMATION2_PPI {
  EFI_SEC_PLATFORM_INFORMATION2    PlatformInformation2;
};

inline EFI_GUID gEfiSecPlatformInformation2PpiGuid = EFI_SEC_PLATFORM_INFORMATION2_GUID;

#endif // QUIL_PPI_SEC_PLATFORM_INFORMATION2_H_
