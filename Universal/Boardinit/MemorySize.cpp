/** @file
  How much RAM the machine has, where the 64-bit PCI window goes above it,
  and the physical address width that covers both.
**/
#include "Boardinit.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PciLib.h>
#include <Library/QemuFwCfgLib.h>

/// The decimal text of the window size in MB fits 7 bytes and a NUL.
#define PCI_MMIO64_MB_TEXT_MAX  7

UINT32
CmosLowMemorySize (
  VOID
  )
{
  UINT64  Size = ((UINT64)CmosRead8 (0x35) << 8 | CmosRead8 (0x34)) * SIZE_64KB + SIZE_16MB;

  //
  // Two CMOS bytes can claim up to 0x100FF0000, which wraps a 32-bit size
  // and would put RAM over the chipset; no machine has RAM past the
  // hypervisor's area below 4 GB.
  //
  if (Size > BOARDINIT_LOW_RAM_LIMIT) {
    DEBUG ((DEBUG_ERROR, "%a: CMOS claims 0x%Lx bytes below 4 GB, using 0x%x\n", __func__, Size, BOARDINIT_LOW_RAM_LIMIT));
    Size = BOARDINIT_LOW_RAM_LIMIT;
  }

  return (UINT32)Size;
}

UINT32
UsableLowMemorySize (
  VOID
  )
{
  UINT32  Size = CmosLowMemorySize ();

  //
  // QEMU's Q35 machine puts up to 2.75 GB of RAM below 4 GB, while this
  // firmware keeps the PCI Express configuration window at 2 GB and the
  // 32-bit PCI window right above it: RAM past the window's base is covered
  // by both and cannot be used.
  //
  if ((Size > BOARDINIT_PCI_EXBAR_BASE) && (PciRead16 (PCI_LIB_ADDRESS (0, 0, 0, 2)) == INTEL_Q35_MCH_DEVICE_ID)) {
    if (!mLowRamCutReported) {
      DEBUG ((
        DEBUG_WARN,
        "%a: RAM below 4 GB ends at 0x%x, above the PCI Express window at 0x%x; leaving out 0x%x bytes (%u MB)\n",
        "Boardinit",
        Size,
        BOARDINIT_PCI_EXBAR_BASE,
        Size - BOARDINIT_PCI_EXBAR_BASE,
        (Size - BOARDINIT_PCI_EXBAR_BASE) >> 20
        ));
      mLowRamCutReported = TRUE;
    }

    Size = BOARDINIT_PCI_EXBAR_BASE;
  }

  return Size;
}

UINT64
CmosHighMemorySize (
  VOID
  )
{
  UINT64  Units = (UINT64)CmosRead8 (0x5D) << 16 | (UINT64)CmosRead8 (0x5C) << 8 | CmosRead8 (0x5B);

  return Units << 16;
}

///
/// The size that "opt/quil/X-PciMmio64Mb" asks for, in Size; a missing file
/// leaves Size alone, so does a malformed one (with a warning).
///
static VOID
ReadPci64SizeFromFwCfg (
  UINT64  *Size
  )
{
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 FileSize;

  if (RETURN_ERROR (QemuFwCfgFindFile ("opt/quil/X-PciMmio64Mb", &Item, &FileSize))) {
    return;
  }

  if (FileSize > PCI_MMIO64_MB_TEXT_MAX) {
    DEBUG ((DEBUG_WARN, "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n", "GetFirstNonAddress"));
    return;
  }

  CHAR8  Text[PCI_MMIO64_MB_TEXT_MAX + 1];

  QemuFwCfgSelectItem (Item);
  QemuFwCfgReadBytes (FileSize, Text);
  Text[FileSize] = '\0';
  *Size = LShiftU64 (AsciiStrDecToUint64 (Text), 20);
}

///
/// FirstNonAddress moved up to the end of the hot-plug memory area that
/// "etc/reserved-memory-end" announces, when the file has its 8 bytes.
///
static UINT64
ApplyHotPlugMemoryEnd (
  UINT64  FirstNonAddress
  )
{
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 FileSize;
  UINT64                HotPlugMemoryEnd;

  if (RETURN_ERROR (QemuFwCfgFindFile ("etc/reserved-memory-end", &Item, &FileSize)) || (FileSize != sizeof HotPlugMemoryEnd)) {
    return FirstNonAddress;
  }

  QemuFwCfgSelectItem (Item);
  QemuFwCfgReadBytes (sizeof HotPlugMemoryEnd, &HotPlugMemoryEnd);
  DEBUG ((DEBUG_VERBOSE, "%a: HotPlugMemoryEnd=0x%Lx\n", "GetFirstNonAddress", HotPlugMemoryEnd));

  ASSERT (HotPlugMemoryEnd >= FirstNonAddress);
  //
  // An end below RAM would put the window over RAM; one beyond what the page
  // tables can map would make the rounding below wrap. Keep the computed
  // address in both cases.
  //
  if ((HotPlugMemoryEnd < FirstNonAddress) || (HotPlugMemoryEnd > LShiftU64 (1, BOARDINIT_MAX_ADDRESS_WIDTH))) {
    DEBUG ((DEBUG_ERROR, "%a: ignoring hot-plug memory end 0x%Lx\n", "GetFirstNonAddress", HotPlugMemoryEnd));
    return FirstNonAddress;
  }

  return HotPlugMemoryEnd;
}

UINT64
GetFirstNonAddress (
  VOID
  )
{
  UINT64  FirstNonAddress = BASE_4GB + CmosHighMemorySize ();
  UINT64  Pci64Size       = PcdGet64 (PcdPciMmio64Size);

  ReadPci64SizeFromFwCfg (&Pci64Size);

  if (Pci64Size == 0) {
    if (mBootMode != BOOT_ON_S3_RESUME) {
      DEBUG ((DEBUG_INFO, "%a: disabling 64-bit PCI host aperture\n", "GetFirstNonAddress"));
      RETURN_STATUS  Status = PcdSet64 (PcdPciMmio64Size, 0);
      ASSERT_RETURN_ERROR (Status);
    }

    AddressWidthInitialization (FirstNonAddress);
    return FirstNonAddress;
  }

  FirstNonAddress = ApplyHotPlugMemoryEnd (FirstNonAddress);

  //
  // A size beyond what the page tables map is refused by the width check;
  // bound it first so that the rounding cannot wrap.
  //
  if (Pci64Size > LShiftU64 (1, BOARDINIT_MAX_ADDRESS_WIDTH)) {
    Pci64Size = LShiftU64 (1, BOARDINIT_MAX_ADDRESS_WIDTH);
  }

  Pci64Size = ALIGN_VALUE (Pci64Size, (UINT64)SIZE_1GB);
  UINT64  Pci64Base = ALIGN_VALUE (FirstNonAddress, (UINT64)SIZE_1GB);

  Pci64Base = ALIGN_VALUE (Pci64Base, PowerOfTwoFloor64 (Pci64Size));

  if (mBootMode != BOOT_ON_S3_RESUME) {
    RETURN_STATUS  Status = PcdSet64 (PcdPciMmio64Base, Pci64Base);
    ASSERT_RETURN_ERROR (Status);
    Status = PcdSet64 (PcdPciMmio64Size, Pci64Size);
    ASSERT_RETURN_ERROR (Status);
    DEBUG ((DEBUG_INFO, "%a: Pci64Base=0x%Lx Pci64Size=0x%Lx\n", "GetFirstNonAddress", Pci64Base, Pci64Size));
  }

  FirstNonAddress = Pci64Base + Pci64Size;
  AddressWidthInitialization (FirstNonAddress);
  return FirstNonAddress;
}

VOID
AddressWidthInitialization (
  UINT64  FirstNonAddress
  )
{
  UINT8  Width = (UINT8)HighestSetBit64 (FirstNonAddress);

  if (FirstNonAddress != LShiftU64 (1, Width)) {
    Width++;
  }

  if (Width <= 36) {
    Width = 36;
  }

  mPhysMemAddressWidth = Width;
  ASSERT (mPhysMemAddressWidth <= 48);
}
