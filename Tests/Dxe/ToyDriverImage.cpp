/** @file
  The toy driver's image description: file GUID, revision, unload count and
  the library constructor order.
**/
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/ImageDescription.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {
// Ties the driver's entry and unload functions to the image description, together with the
// identity and revision values that the libraries expect as globals.
EFI_STATUS EFIAPI ToyDriverEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ToyDriverUnload (EFI_HANDLE ImageHandle);

EFI_GUID      gEfiCallerIdGuid         = { 0x5C0A1E3B, 0x0B49, 0x4F1D, { 0x8E, 0x21, 0x6A, 0x3F, 0x70, 0x19, 0x2C, 0x01 } };
CONST UINT32  _gUefiDriverRevision     = 0;
// Matches the single unload function handed to the list below; the two have to change together.
CONST UINT8   _gDriverUnloadImageCount = 1;
}

// Library constructors are listed with the debug port first and the service tables ahead of the
// device path and UEFI libraries.
DXE_DRIVER_IMAGE_LISTS (ToyDriverEntry, ToyDriverUnload, DebugPortLibConstructor, UefiBootServicesTableLibConstructor,
                        UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor, UefiLibConstructor,
                        DxeServicesTableLibConstructor, HobLibConstructor);
