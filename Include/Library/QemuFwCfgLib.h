/** @file
  Access to QEMU's firmware-configuration device: numbered items, the file
  directory, and the settings the platform module reads from it.

  The constructor probes the device once. Without a usable device every read
  yields zeros and every file lookup RETURN_UNSUPPORTED, so callers keep
  their defaults. The selector and the data position are state of the
  device shared by every user: select an item and read it with nothing in
  between.
**/
#ifndef QUIL_QEMU_FW_CFG_LIB_H_
#define QUIL_QEMU_FW_CFG_LIB_H_

#include <Base.h>
#include <IndustryStandard/QemuFwCfg.h>

extern "C" {
///
/// Library constructor: reads the signature and the interface revision
/// through the ports and decides whether the device, and its DMA interface,
/// can be used. Always RETURN_SUCCESS.
///
RETURN_STATUS EFIAPI QemuFwCfgInitialize (VOID);

/// TRUE when the constructor found the device.
BOOLEAN EFIAPI QemuFwCfgIsAvailable (VOID);
/// TRUE when the device also offers DMA (reads then go through it).
BOOLEAN EFIAPI QemuFwCfgDmaIsAvailable (VOID);

/// Selects an item; its data starts again at its first byte.
VOID EFIAPI QemuFwCfgSelectItem (FIRMWARE_CONFIG_ITEM Item);

///
/// Reads the next Size bytes of the selected item into Buffer (zeros when
/// the device is not available). A DMA error is asserted.
///
VOID EFIAPI QemuFwCfgReadBytes (UINTN Size, VOID *Buffer);

/// The next 2 or 4 bytes of the selected item as a little-endian value.
UINT16 EFIAPI QemuFwCfgRead16 (VOID);
UINT32 EFIAPI QemuFwCfgRead32 (VOID);

///
/// Finds the named file in the directory: its selector in Item and its size
/// in Size. RETURN_NOT_FOUND when no entry has that name, RETURN_UNSUPPORTED
/// when the device is not available. The directory is selected and read, so
/// select the file afterwards.
///
RETURN_STATUS EFIAPI QemuFwCfgFindFile (CONST CHAR8 *Name, FIRMWARE_CONFIG_ITEM *Item, UINTN *Size);

/// TRUE when "etc/system-states" has its 6 bytes and offers S3.
BOOLEAN EFIAPI QemuFwCfgS3Enabled (VOID);

///
/// Reads a boolean file: "0", "n" or "N" is FALSE and "1", "y" or "Y" TRUE,
/// optionally followed by "\n" or "\r\n". The lookup's error comes back
/// unchanged; a file of more than 3 bytes gives RETURN_BAD_BUFFER_SIZE and
/// any other text RETURN_PROTOCOL_ERROR, with Setting untouched.
///
RETURN_STATUS EFIAPI QemuFwCfgGetBoolean (CONST CHAR8 *Name, BOOLEAN *Setting);
}

#endif // QUIL_QEMU_FW_CFG_LIB_H_
