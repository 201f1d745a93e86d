/** @file
  The Wellcheck image description: file GUID, revision, no unload, and the
  library constructor order.
**/
#include "Wellcheck.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/ImageDescription.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {
// The macro also initialises DriverHealthListFileGuid in WellcheckEntry.cpp, so the caller id and
// the name of the published package list stay the same value.
EFI_GUID      gEfiCallerIdGuid         = DRIVER_HEALTH_LIST_FILE_GUID;
CONST UINT32  _gUefiDriverRevision     = 0;
CONST UINT8   _gDriverUnloadImageCount = 0;
}

// UefiHiiServicesLibConstructor needs gBS to locate its protocols, hence the boot services
// constructor stands ahead of it. WellcheckEntryPoint tests gHiiDatabase and gHiiConfigRouting,
// which that constructor fills.
DXE_DRIVER_NO_UNLOAD_IMAGE_LISTS (WellcheckEntryPoint, DebugPortLibConstructor, UefiBootServicesTableLibConstructor,
                                  UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor,
                                  UefiLibConstructor, DxeServicesTableLibConstructor, HobLibConstructor,
                                  UefiHiiServicesLibConstructor);
