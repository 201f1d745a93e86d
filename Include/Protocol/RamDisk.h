/** @file
  RAM disk: registers a range of memory as a block device and removes it
  again by the device path that registration returned.

  The device path of a RAM disk ends in the media RAM disk node
  (MEDIA_RAM_DISK_DEVICE_PATH of Protocol/DevicePath.h); the disk types are
  in Guid/RamDiskTypes.h.
**/
#ifndef QUIL_PROTOCOL_RAM_DISK_H_
#define QUIL_PROTOCOL_RAM_DISK_H_

#include <Protocol/DevicePath.h>

#define EFI_RAM_DISK_PROTOCOL_GUID \
  { 0xAB38A0DF, 0x6873, 0x44A9, { 0x87, 0xE6, 0xD4, 0xEB, 0x56, 0x14, 0x84, 0x49 } }

typedef struct _EFI_RAM_DISK_PROTOCOL EFI_RAM_DISK_PROTOCOL;

/// The new disk's device path (ParentDevicePath, when given, then the RAM
/// disk node) is returned in *DevicePath; the caller frees it.
typedef EFI_STATUS (EFIAPI *EFI_RAM_DISK_REGISTER_RAMDISK)(
  UINT64                    RamDiskBase,
  UINT64                    RamDiskSize,
  EFI_GUID                  *RamDiskType,
  EFI_DEVICE_PATH_PROTOCOL  *ParentDevicePath,
  EFI_DEVICE_PATH_PROTOCOL  **DevicePath
  );

/// The disk is found by the first RAM disk node of DevicePath.
typedef EFI_STATUS (EFIAPI *EFI_RAM_DISK_UNREGISTER_RAMDISK)(
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

struct _EFI_RAM_DISK_PROTOCOL {
  EFI_RAM_DISK_REGISTER_RAMDISK      Register;
  EFI_RAM_DISK_UNREGISTER_RAMDISK    Unregister;
};

static_assert (sizeof (EFI_RAM_DISK_PROTOCOL) == 16, "UEFI layout");

inline EFI_GUID gEfiRamDiskProtocolGuid = EFI_RAM_DISK_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_RAM_DISK_H_
