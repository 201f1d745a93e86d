/** @file
  The boot manager page's private data and the regrouping of legacy boot
  options in "BootOrder".
**/
#ifndef QUIL_BOOT_MANAGER_H_
#define QUIL_BOOT_MANAGER_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

#include "BootManagerHii.h"

#define BOOT_MANAGER_CALLBACK_DATA_SIGNATURE  SIGNATURE_32 ('B', 'M', 'C', 'B')

struct BootManagerCallbackData {
  UINTN                             Signature;
  EFI_HII_HANDLE                    HiiHandle;
  EFI_HANDLE                        DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL    ConfigAccess;
};

extern BootManagerCallbackData  gBootManagerPrivate;

/// BBS device types that have a group of their own in "BootOrder" (0 to 6).
constexpr UINTN  LEGACY_GROUP_SLOTS = 7;

/// The BBS device type of a legacy boot option's path (its first node is a
/// BBS node), or FALSE for any other path.
BOOLEAN
LegacyDeviceTypeOf (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  OUT UINT16                          *DeviceType
  );

///
/// Gathers the legacy options of each BBS device type behind the first
/// one of that type in "BootOrder"; "BootOrder" is written only when it
/// changed.
///
EFI_STATUS
GroupLegacyBootOrder (
  VOID
  );

#endif // QUIL_BOOT_MANAGER_H_
