/** @file
  Boardinit, the platform PEIM for QEMU (i440FX and Q35 host bridges) and Xen
  HVM guests: private declarations shared by its parts and its host tests.

  The module runs once on the boot processor. Its state lives in the module
  globals below; the memory routines read what the main sequence decided
  before them (boot mode, S3 offered, processor count, Xen).
**/
#ifndef QUIL_BOARDINIT_H_
#define QUIL_BOARDINIT_H_

#include <PiPei.h>
#include <Library/PcdLib.h>

//
// Dynamic PCD tokens this module sets (token numbers of the firmware's
// database; token 2 is named by PcdLib.h already).
//
#define _PCD_TOKEN_PcdSetNxForStack              1U
#define _PCD_TOKEN_PcdPciIoBase                  3U
#define _PCD_TOKEN_PcdPciIoSize                  4U
#define _PCD_TOKEN_PcdPciMmio32Base              5U
#define _PCD_TOKEN_PcdPciMmio32Size              6U
#define _PCD_TOKEN_PcdPciMmio64Base              7U
#define _PCD_TOKEN_PcdPciMmio64Size              8U
#define _PCD_TOKEN_PcdEmuVariableStoreBase       9U
#define _PCD_TOKEN_PcdPciBusEnumerationDisabled  10U
#define _PCD_TOKEN_PcdPropertiesTableEnable      11U
#define _PCD_TOKEN_PcdAcpiS3Enabled              12U
#define _PCD_TOKEN_PcdCpuMaxCount                13U
#define _PCD_TOKEN_PcdApInitTimeoutUs            14U

//
// Host bridge device ids (PCI 0:0.0 offset 2).
//
#define INTEL_82441_DEVICE_ID  0x1237    ///< i440FX ("pc")
#define INTEL_Q35_MCH_DEVICE_ID  0x29C0  ///< Q35 ("q35")

//
// The fixed memory layout of the firmware image.
//
#define BOARDINIT_RESET_VECTOR_PAGE_TABLES_BASE  0x800000ULL
#define BOARDINIT_RESET_VECTOR_PAGE_TABLES_SIZE  0x6000ULL
#define BOARDINIT_S3_RESERVED_PAGE_BASE          0x807000ULL
#define BOARDINIT_S3_RESERVED_PAGE_SIZE          0x1000ULL
#define BOARDINIT_S3_TEMP_RAM_BASE               0x810000ULL
#define BOARDINIT_S3_TEMP_RAM_SIZE               0x8000ULL
#define BOARDINIT_PEI_FV_BASE                    0x820000ULL
#define BOARDINIT_PEI_FV_SIZE                    0xE0000ULL
#define BOARDINIT_DXE_FV_BASE                    0x900000ULL
#define BOARDINIT_DXE_FV_SIZE                    0xA00000ULL
/// The PCI Express configuration window of the Q35 host bridge (256 MB).
#define BOARDINIT_PCI_EXBAR_BASE                 0x80000000U
#define BOARDINIT_PCI_EXBAR_SIZE                 0x10000000U
/// Permanent PEI memory never starts below the end of the DXE volume.
#define BOARDINIT_LOWEST_PEI_MEMORY  (BOARDINIT_DXE_FV_BASE + BOARDINIT_DXE_FV_SIZE)

#define BOARDINIT_BASE_4GB  0x100000000ULL
#define BOARDINIT_SIZE_1GB  0x40000000ULL
/// Low RAM never reaches past the hypervisor's area below 4 GB, whatever
/// CMOS says: above it lie the 32-bit PCI window's end and the chipset.
#define BOARDINIT_LOW_RAM_LIMIT  0xFC000000U
/// The widest physical address the DXE page tables can cover (4 levels).
#define BOARDINIT_MAX_ADDRESS_WIDTH  48

/// Stack of one processor inside the S3 reservation.
#define BOARDINIT_AP_STACK_SIZE  0x8000U
/// The part of the S3 reservation that does not depend on the processors.
#define BOARDINIT_S3_FIXED_RESERVATION  0x80000U

//
// Module state.
//
extern EFI_BOOT_MODE         mBootMode;
extern BOOLEAN               mS3Supported;
extern BOOLEAN               mXen;
extern UINT32                mXenLeaf;
extern UINT16                mHostBridgeDevId;
extern UINT32                mMaxCpuCount;
extern UINT8                 mPhysMemAddressWidth;
extern UINT32                mS3AcpiReservedMemoryBase;
extern UINT32                mS3AcpiReservedMemorySize;
extern UINT64                mFeatureControlValue;
extern BOOLEAN               mLowRamCutReported;

/// Puts every module global back to its load-time value (host tests).
VOID
BoardinitResetState (
  VOID
  );

//
// CMOS (index port 0x70, data port 0x71).
//
UINT8 CmosRead8 (UINT8 Index);
VOID  CmosWrite8 (UINT8 Index, UINT8 Value);
VOID  DumpCmosToDebug (VOID);

//
// Resource descriptor HOBs.
//
VOID AddRamBaseSizeHob (EFI_PHYSICAL_ADDRESS Base, UINT64 Size);
VOID AddRamRangeHob (EFI_PHYSICAL_ADDRESS Start, EFI_PHYSICAL_ADDRESS End);
VOID AddMmioRangeHob (EFI_PHYSICAL_ADDRESS Base, UINT64 Size);
VOID AddReservedRangeHob (EFI_PHYSICAL_ADDRESS Base, UINT64 Size, BOOLEAN Cacheable);

//
// Memory detection and permanent memory.
//
UINT32 CmosLowMemorySize (VOID);
/// The top of the RAM below 4 GB the firmware describes and uses: what CMOS
/// says, cut at the PCI Express window on Q35 (one message says how much).
UINT32 UsableLowMemorySize (VOID);
UINT64 CmosHighMemorySize (VOID);
UINT64 GetFirstNonAddress (VOID);
VOID   AddressWidthInitialization (UINT64 FirstNonAddress);
UINT64 PeiMemoryCap (VOID);
EFI_STATUS PublishPeiMemory (VOID);
VOID   DescribeRamRegions (VOID);
VOID   QemuInitializeRam (VOID);

//
// Boot mode and processors.
//
VOID SetBootModeFromCmos (VOID);
VOID MaxCpuCountInitialization (VOID);

//
// Xen.
//
BOOLEAN    DetectXenHypervisor (VOID);
EFI_STATUS ConnectXenHypercalls (UINT32 Leaf);
EFI_STATUS SetUpXenGuest (VOID);
EFI_STATUS FindXenMemoryMap (UINT32 *Count, VOID **Table);
VOID       PublishXenRamRanges (VOID);
extern EFI_GUID  XenInfoHobGuid;

//
// Platform description.
//
VOID ReserveVariableStoreArea (VOID);
VOID AnnounceFirmwareVolumes (VOID);
VOID BuildPlatformMemoryMap (VOID);
VOID ApplyProtectionKnobs (VOID);
VOID MiscInitialization (VOID);
VOID InstallFeatureControlCallback (VOID);

extern "C" EFI_STATUS EFIAPI PlatformModuleEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

#endif // QUIL_BOARDINIT_H_
