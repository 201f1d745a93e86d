/** @file
  The memory map beyond RAM: the memory-type defaults for the DXE phase,
  the MMIO ranges of the chipset, the 32-bit PCI window and the PCI I/O
  window.
**/
#include "Boardinit.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Guid/MemoryTypeInformation.h>

/// The type that ends the table (the memory-type count when it was defined).
#define MEMORY_TYPE_INFORMATION_END  15

/// What the DXE phase sets aside per memory type before it learns better.
static MEMORY_TYPE_INFORMATION_ENTRY  mDefaultMemoryTypeInformation[] = {
  { EfiACPIMemoryNVS,       4    },
  { EfiACPIReclaimMemory,   8    },
  { EfiReservedMemoryType,  4    },
  { EfiRuntimeServicesData, 36   },
  { EfiRuntimeServicesCode, 48   },
  { EfiBootServicesCode,    384  },
  { EfiBootServicesData,    3840 },
  { MEMORY_TYPE_INFORMATION_END, 0 }
};

static_assert (sizeof (mDefaultMemoryTypeInformation) == 64, "8 entries");

#define PCI_MMIO32_END       0xFC000000U
#define PCI_EXBAR_BASE       BOARDINIT_PCI_EXBAR_BASE
#define PCI_EXBAR_SIZE       BOARDINIT_PCI_EXBAR_SIZE
#define LOCAL_APIC_BASE      0xFEE00000U

/// The chipset's windows and ranges, by host bridge.
typedef struct {
  UINT16     DeviceId;
  UINT64     IoBase;
  UINT64     IoSize;
  BOOLEAN    HasPciExpress;   ///< PCI Express configuration space and root complex block
} HOST_BRIDGE_WINDOWS;

static CONST HOST_BRIDGE_WINDOWS  mHostBridgeWindows[] = {
  { INTEL_Q35_MCH_DEVICE_ID, 0x6000, 0xA000, TRUE  },
  { INTEL_82441_DEVICE_ID,   0xC000, 0x4000, FALSE },
};

/// The i440FX layout also serves Xen and unknown bridges.
static CONST HOST_BRIDGE_WINDOWS *
WindowsOfHostBridge (
  VOID
  )
{
  if (!mXen) {
    for (UINTN Index = 0; Index < ARRAY_SIZE (mHostBridgeWindows); Index++) {
      if (mHostBridgeWindows[Index].DeviceId == mHostBridgeDevId) {
        return &mHostBridgeWindows[Index];
      }
    }
  }

  return &mHostBridgeWindows[1];
}

static UINT32
Mmio32WindowBase (
  VOID
  )
{
  UINT32  TopOfLowRam = UsableLowMemorySize ();

  if (mHostBridgeDevId == INTEL_Q35_MCH_DEVICE_ID) {
    UINT32  PciExBarBase = PCI_EXBAR_BASE;
    ASSERT (TopOfLowRam <= PciExBarBase);
    //
    // Above the 256 MB of PCI Express configuration space.
    //
    return PCI_EXBAR_BASE + PCI_EXBAR_SIZE;
  }

  return (TopOfLowRam < PCI_EXBAR_BASE) ? PCI_EXBAR_BASE : TopOfLowRam;
}

static VOID
DescribeMmio32Window (
  CONST HOST_BRIDGE_WINDOWS  *Windows
  )
{
  UINT32  Base = Mmio32WindowBase ();
  UINT32  Size = PCI_MMIO32_END - Base;

  AddMmioRangeHob (Base, Size);
  RETURN_STATUS  Status = PcdSet64 (PcdPciMmio32Base, Base);

  ASSERT_RETURN_ERROR (Status);
  Status = PcdSet64 (PcdPciMmio32Size, Size);
  ASSERT_RETURN_ERROR (Status);

  AddMmioRangeHob (0xFEC00000, 0x1000);   // I/O APIC
  AddMmioRangeHob (0xFED00000, 0x400);    // HPET

  if (Windows->HasPciExpress) {
    AddMmioRangeHob (0xFED1C000, 0x4000); // root complex register block
    AddReservedRangeHob (PCI_EXBAR_BASE, PCI_EXBAR_SIZE, FALSE);
    BuildMemoryAllocationHob (PCI_EXBAR_BASE, PCI_EXBAR_SIZE, EfiReservedMemoryType);
  }

  AddMmioRangeHob (LOCAL_APIC_BASE, SIZE_1MB);
}

VOID
BuildPlatformMemoryMap (
  VOID
  )
{
  BuildGuidDataHob (&MemoryTypeInformationGuid, mDefaultMemoryTypeInformation, sizeof (mDefaultMemoryTypeInformation));
  AddMmioRangeHob (0xA0000, 0x60000);

  CONST HOST_BRIDGE_WINDOWS  *Windows = WindowsOfHostBridge ();

  if (!mXen) {
    DescribeMmio32Window (Windows);
  }

  BuildResourceDescriptorHob (
    EFI_RESOURCE_IO,
    EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED,
    Windows->IoBase,
    Windows->IoSize
    );
  RETURN_STATUS  Status = PcdSet64 (PcdPciIoBase, Windows->IoBase);

  ASSERT_RETURN_ERROR (Status);
  Status = PcdSet64 (PcdPciIoSize, Windows->IoSize);
  ASSERT_RETURN_ERROR (Status);
}
