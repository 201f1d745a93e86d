/** @file
  What the configuration access of a driver's form shares with every other:
  the handle carrying the form's device path and access protocol, the
  argument and header checks of ExtractConfig and RouteConfig, and a
  configuration taken into a buffer store.
**/
#include "HiiLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// Publishes the handle through which a driver's form is reached, withdraws it again, and screens
// the strings that arrive at its access protocol. HiiInstallFormHandle leaves the new path and
// handle in the caller's variables, and HiiRemoveFormHandle works from those same variables. The
// two Check functions test the arguments, set Progress to the start of the string and let
// ConfigHeaderMatches compare the GUID and name. RouteBufferStore hands a configuration to the
// routing protocol, which writes its values into a block of bytes.
extern "C" EFI_STATUS EFIAPI
HiiInstallFormHandle (
  CONST EFI_DEVICE_PATH_PROTOCOL  *ParentPath,
  CONST EFI_GUID                  *VendorGuid,
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *ConfigAccess,
  EFI_DEVICE_PATH_PROTOCOL        **DevicePath,
  EFI_HANDLE                      *DriverHandle
  )
{
  VENDOR_DEVICE_PATH  Vendor;
  ZeroMem (&Vendor, sizeof (Vendor));
  Vendor.Header.Type    = HARDWARE_DEVICE_PATH;
  Vendor.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLength (&Vendor.Header, sizeof (Vendor));
  CopyGuid (&Vendor.Guid, VendorGuid);
  *DevicePath = AppendDevicePathNode (ParentPath, &Vendor.Header);
  if (*DevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  *DriverHandle = nullptr;
  EFI_STATUS  Status = gBS->InstallMultipleProtocolInterfaces (DriverHandle, &gEfiDevicePathProtocolGuid, *DevicePath,
                                                               &gEfiHiiConfigAccessProtocolGuid, ConfigAccess, nullptr);
  // The path stays allocated in *DevicePath after a failed install. With the handle null,
  // HiiRemoveFormHandle skips the uninstall and still frees the path.
  if (EFI_ERROR (Status)) {
    *DriverHandle = nullptr;
  }

  return Status;
}

// Each resource is tested before its release and its variable is nulled afterwards, so a partly
// finished setup or a second call is handled. The variables must therefore hold null or a live
// value on entry.
extern "C" VOID EFIAPI
HiiRemoveFormHandle (
  EFI_HANDLE                      *DriverHandle,
  EFI_DEVICE_PATH_PROTOCOL        **DevicePath,
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *ConfigAccess,
  EFI_HII_HANDLE                  *HiiHandle
  )
{
  if (*DriverHandle != nullptr) {
    // The uninstall must name the same interface pointers that were installed, so it has to come
    // before the path is freed.
    gBS->UninstallMultipleProtocolInterfaces (*DriverHandle, &gEfiDevicePathProtocolGuid, *DevicePath,
                                              &gEfiHiiConfigAccessProtocolGuid, ConfigAccess, nullptr);
    *DriverHandle = nullptr;
  }

  if (*DevicePath != nullptr) {
    FreePool (*DevicePath);
    *DevicePath = nullptr;
  }

  if (*HiiHandle != nullptr) {
    HiiRemovePackages (*HiiHandle);
    *HiiHandle = nullptr;
  }
}

extern "C" EFI_STATUS EFIAPI
CheckExtractRequest (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Request,
  EFI_STRING                            *Progress,
  EFI_STRING                            *Results,
  CONST EFI_GUID                        *Guid,
  CONST CHAR16                          *Name
  )
{
  if ((This == nullptr) || (Progress == nullptr) || (Results == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Request;
  // A null Request passes without a header check, since it asks for the whole configuration.
  if ((Request != nullptr) && !ConfigHeaderMatches (Request, Guid, Name)) {
    return EFI_NOT_FOUND;
  }

  return EFI_SUCCESS;
}

// Unlike CheckExtractRequest, a null string is refused here, because there would be nothing to
// store.
extern "C" EFI_STATUS EFIAPI
CheckRouteConfiguration (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Configuration,
  EFI_STRING                            *Progress,
  CONST EFI_GUID                        *Guid,
  CONST CHAR16                          *Name
  )
{
  if ((This == nullptr) || (Configuration == nullptr) || (Progress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Configuration;
  if (!ConfigHeaderMatches (Configuration, Guid, Name)) {
    return EFI_NOT_FOUND;
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
RouteBufferStore (
  CONST EFI_STRING  Configuration,
  UINT8             *Block,
  UINTN             BlockSize,
  BOOLEAN           RejectLarger,
  EFI_STRING        *Progress
  )
{
  UINTN  Size;
  if (RejectLarger) {
    // A size of zero with no block turns the first call into a probe that only reports the bytes
    // needed.
    Size = 0;
    EFI_STATUS  Status = gHiiConfigRouting->ConfigToBlock (gHiiConfigRouting, Configuration, nullptr, &Size, Progress);
    if ((Status != EFI_BUFFER_TOO_SMALL) && EFI_ERROR (Status)) {
      return Status;
    }

    // With a BlockSize of 64, a reported Size of 72 is refused before Block is touched, while 64
    // goes on.
    if (Size > BlockSize) {
      return EFI_INVALID_PARAMETER;
    }
  }

  // Bytes that the configuration does not name end up zero instead of keeping their earlier
  // values.
  ZeroMem (Block, BlockSize);
  Size = BlockSize;
  return gHiiConfigRouting->ConfigToBlock (gHiiConfigRouting, Configuration, Block, &Size, Progress);
}
