/** @file
  The Tagsetup image description: file GUID, revision, unload count and
  the library constructor order.
**/
#include "Tagsetup.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageDescription.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {
EFI_GUID      gEfiCallerIdGuid         = { 0x3E6C2B85, 0x9D41, 0x4F7A, { 0xB6, 0x1E, 0x52, 0x08, 0xC7, 0x3D, 0xA9, 0x14 } };
CONST UINT32  _gUefiDriverRevision     = 0;
// Counts the one unload handler in the image lists below, NetUnloadImageBindings.
CONST UINT8   _gDriverUnloadImageCount = 1;
}

// Entry point, unload handler, then the constructors in calling order. The boot services table
// comes before the device path, UEFI and HII libraries because they reach the firmware through
// gBS.
DXE_DRIVER_IMAGE_LISTS (TagsetupEntryPoint, NetUnloadImageBindings, DebugPortLibConstructor,
                        UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                        UefiDevicePathLibConstructor, UefiLibConstructor, UefiHiiServicesLibConstructor);
