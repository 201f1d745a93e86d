/** @file
  The Knobstore image description: file GUID, revision, unload count (the
  PCD driver is never unloaded) and the library constructor order.
**/
#include "Knobstore.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/ImageDescription.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {
EFI_GUID      gEfiCallerIdGuid         = { 0x7960BF35, 0x7EE9, 0x42F0, { 0xB8, 0x0F, 0xB0, 0x0A, 0xE5, 0xBB, 0x59, 0x36 } };
CONST UINT32  _gUefiDriverRevision     = 0;
CONST UINT8   _gDriverUnloadImageCount = 0;
}

DXE_DRIVER_NO_UNLOAD_IMAGE_LISTS (KnobstoreEntryPoint, DebugPortLibConstructor, UefiBootServicesTableLibConstructor,
                                  UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor,
                                  UefiLibConstructor, DxeServicesTableLibConstructor, HobLibConstructor);
