/** @file
  The Webloader image description: file GUID, revision, unload count and
  the library constructor order.
**/
#include "Webloader.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageDescription.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {
// C linkage keeps this name unmangled, so library code can refer to it by the fixed symbol.
EFI_GUID      gEfiCallerIdGuid         = { 0xECEBCB00, 0xD9C8, 0x11E4, { 0xAF, 0x3D, 0x8C, 0xDC, 0xD4, 0x26, 0xC9, 0x73 } };
// Zero makes the entry point library skip its check against the system table's UEFI revision.
CONST UINT32  _gUefiDriverRevision     = 0;
// Nonzero makes the entry point register an unload handler; the count matches the single
// WebloaderUnload below.
CONST UINT8   _gDriverUnloadImageCount = 1;
}

// Order matters: the HII constructor locates its protocols through gBS, so the boot services table
// constructor must come before it.
DXE_DRIVER_IMAGE_LISTS (WebloaderEntryPoint, WebloaderUnload, DebugPortLibConstructor,
                        UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                        UefiDevicePathLibConstructor, UefiLibConstructor, UefiHiiServicesLibConstructor);
