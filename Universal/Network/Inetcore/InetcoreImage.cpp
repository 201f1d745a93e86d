/** @file
  The Inetcore image description: file GUID, revision, unload count and
  the library constructor order.
**/
#include "Inetcore.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DpcLib.h>
#include <Library/ImageDescription.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {
EFI_STATUS EFIAPI InetcoreUnload (EFI_HANDLE ImageHandle);

// These three globals need C linkage because the libraries linked into the image refer to them by
// their unmangled names.
EFI_GUID      gEfiCallerIdGuid         = { 0x5B903F97, 0x22CF, 0x4600, { 0x9E, 0xBE, 0xFD, 0x70, 0xBC, 0x1C, 0x9C, 0x59 } };
// With zero, the driver entry point library skips its check of the system table revision.
CONST UINT32  _gUefiDriverRevision     = 0;
// Nonzero makes the entry point library install an unload handler, so this must agree with the
// unload function listed below.
CONST UINT8   _gDriverUnloadImageCount = 1;
}

// The boot services table constructor precedes the UefiLib and HII ones, which use gBS.
DXE_DRIVER_IMAGE_LISTS (InetcoreEntryPoint, InetcoreUnload, DebugPortLibConstructor,
                        UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                        UefiDevicePathLibConstructor, UefiLibConstructor, UefiHiiServicesLibConstructor,
                        DpcClientConstructor);
