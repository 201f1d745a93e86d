/** @file
  The Boardsetup image description: file GUID, revision, unload, and the
  library constructor order.
**/
#include "Boardsetup.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageDescription.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {
// Gives the entry point library the driver's identity and revision and ties the entry and unload
// functions to the image.
EFI_GUID      gEfiCallerIdGuid         = PLATFORM_FORMS_FILE_GUID;
CONST UINT32  _gUefiDriverRevision     = 0;
CONST UINT8   _gDriverUnloadImageCount = 1;
}

// The table constructors stand before the device path, UefiLib and HII ones, which reach the
// firmware through the gBS pointer set there.
DXE_DRIVER_IMAGE_LISTS (BoardsetupEntryPoint, BoardsetupUnload, DebugPortLibConstructor,
                        UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                        UefiDevicePathLibConstructor, UefiLibConstructor, UefiHiiServicesLibConstructor);
