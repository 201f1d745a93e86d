/** @file
  What the setup pages' form sets have in common: a handle of their own
  that carries a hardware vendor device path and the page's configuration
  access, the package list registered on it, and the configuration access
  of a form set without a variable store.
**/
#ifndef QUIL_SETUP_PAGE_FORM_SET_H_
#define QUIL_SETUP_PAGE_FORM_SET_H_

#include <Uefi.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

///
/// The device path of a page's handle: one hardware vendor node with the
/// page's GUID, then the end node.
///
struct SetupPageDevicePath {
  VENDOR_DEVICE_PATH          Vendor;
  EFI_DEVICE_PATH_PROTOCOL    End;
};

#define SETUP_PAGE_DEVICE_PATH(Guid)                                               \
  {                                                                                \
    { { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { sizeof (VENDOR_DEVICE_PATH), 0 } },   \
      Guid },                                                                      \
    { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { END_DEVICE_PATH_LENGTH, 0 } } \
  }

/// Undoes PublishSetupPagePackages or PublishSetupPageFormSet, as far as it
/// got; the handles become NULL.
inline VOID
WithdrawSetupPageFormSet (
  IN     VOID                            *DevicePath,
  IN     EFI_HII_CONFIG_ACCESS_PROTOCOL  *ConfigAccess,
  IN OUT EFI_HANDLE                      *DriverHandle,
  IN OUT EFI_HII_HANDLE                  *HiiHandle
  )
{
  if (*DriverHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces (
           *DriverHandle,
           &gEfiDevicePathProtocolGuid,
           DevicePath,
           &gEfiHiiConfigAccessProtocolGuid,
           ConfigAccess,
           nullptr
           );
    *DriverHandle = nullptr;
  }

  if (*HiiHandle != nullptr) {
    HiiRemovePackages (*HiiHandle);
    *HiiHandle = nullptr;
  }
}

///
/// Installs the path and the configuration access on a new handle and adds
/// the page's package list on it: the packages in the order given, under
/// PackageListGuid. On failure nothing is left: *DriverHandle and
/// *HiiHandle are NULL, and the status is the installation's or
/// EFI_OUT_OF_RESOURCES.
///
template <typename... Package>
inline EFI_STATUS
PublishSetupPagePackages (
  IN  VOID                            *DevicePath,
  IN  EFI_HII_CONFIG_ACCESS_PROTOCOL  *ConfigAccess,
  IN  CONST EFI_GUID                  *PackageListGuid,
  OUT EFI_HANDLE                      *DriverHandle,
  OUT EFI_HII_HANDLE                  *HiiHandle,
  IN  CONST Package *...              Packages
  )
{
  EFI_STATUS  Status;

  *DriverHandle = nullptr;
  *HiiHandle    = nullptr;
  Status        = gBS->InstallMultipleProtocolInterfaces (
                         DriverHandle,
                         &gEfiDevicePathProtocolGuid,
                         DevicePath,
                         &gEfiHiiConfigAccessProtocolGuid,
                         ConfigAccess,
                         nullptr
                         );
  if (EFI_ERROR (Status)) {
    *DriverHandle = nullptr;
    return Status;
  }

  *HiiHandle = HiiAddPackages (PackageListGuid, *DriverHandle, Packages..., NULL);
  if (*HiiHandle == nullptr) {
    WithdrawSetupPageFormSet (DevicePath, ConfigAccess, DriverHandle, HiiHandle);
    return EFI_OUT_OF_RESOURCES;
  }

  return EFI_SUCCESS;
}

///
/// PublishSetupPagePackages of a page with one form package, then its
/// strings, listed under the form set's GUID.
///
inline EFI_STATUS
PublishSetupPageFormSet (
  IN  SetupPageDevicePath             *DevicePath,
  IN  EFI_HII_CONFIG_ACCESS_PROTOCOL  *ConfigAccess,
  IN  CONST EFI_GUID                  *FormSetGuid,
  IN  CONST UINT8                     *Forms,
  IN  CONST UINT8                     *Strings,
  OUT EFI_HANDLE                      *DriverHandle,
  OUT EFI_HII_HANDLE                  *HiiHandle
  )
{
  return PublishSetupPagePackages (DevicePath, ConfigAccess, FormSetGuid, DriverHandle, HiiHandle, Forms, Strings);
}

///
/// ExtractConfig of a form set without a variable store: Progress and
/// Results required; *Progress = Request and EFI_NOT_FOUND.
///
inline EFI_STATUS
EFIAPI
NoStoreExtractConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Request,
  OUT EFI_STRING                            *Progress,
  OUT EFI_STRING                            *Results
  )
{
  if ((Progress == nullptr) || (Results == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Request;
  return EFI_NOT_FOUND;
}

///
/// RouteConfig of a form set without a variable store: Configuration and
/// Progress required; *Progress = Configuration and EFI_NOT_FOUND.
///
inline EFI_STATUS
EFIAPI
NoStoreRouteConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                            *Progress
  )
{
  if ((Configuration == nullptr) || (Progress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

#endif // QUIL_SETUP_PAGE_FORM_SET_H_
