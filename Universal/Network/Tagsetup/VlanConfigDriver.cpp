/** @file
  Tagsetup's entry, its driver binding and its component names: Start puts
  the VLAN form on a child of each controller with the VLAN configuration
  protocol and marks the controller; Stop removes the form for that child,
  then the mark and the record.
**/
#include "Tagsetup.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

// Binds to a controller by holding its VLAN configuration protocol open BY_DRIVER from Start to
// the final Stop. The entry point registers the binding and both name protocols on the image
// handle; Supported then probes a controller and Start builds a record that ties the controller,
// the protocol and the form together. That record is itself the interface installed under the
// private GUID, so Start uses it to detect a repeat and Stop to recover its state. Stop works in
// two stages, first with the form's child handle and then with no children, and only the second
// frees the record.
EFI_GUID  VlanConfigPrivateGuid = { 0xE4F61863, 0xFE2C, 0x4B56, { 0xA8, 0xF4, 0x08, 0x51, 0x9B, 0xC4, 0x39, 0xDF } };

// A higher version value (0x0A here) is tried earlier by ConnectController. The two null handles
// must be filled before the binding is called, because DriverBindingHandle is the agent in every
// open and close below.
EFI_DRIVER_BINDING_PROTOCOL  gVlanConfigDriverBinding = {
  VlanBindingSupported,
  VlanBindingStart,
  VlanBindingStop,
  0x0A,
  nullptr,
  nullptr
};

static EFI_STATUS EFIAPI VlanDriverName2 (EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
static EFI_STATUS EFIAPI VlanControllerName2 (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName);

static CHAR8  mVlanIso639Languages[]  = "eng";
static CHAR8  mVlanRfc4646Languages[] = "en";

EFI_COMPONENT_NAME_PROTOCOL   gVlanConfigComponentName  = { VlanDriverName, VlanControllerName, mVlanIso639Languages };
EFI_COMPONENT_NAME2_PROTOCOL  gVlanConfigComponentName2 = {
  VlanDriverName2, VlanControllerName2, mVlanRfc4646Languages
};

static CHAR8                    mVlanDriverNameLanguages[] = "eng;en";
static CHAR16                   mVlanDriverNameText[]      = u"VLAN Configuration Driver";
// One entry serves both name protocols: its language string holds the ISO 639 code "eng" and the
// RFC 4646 code "en", and the last argument of the lookup says which form the caller's Language
// takes. The null pair ends the table.
static UnicodeStringTableEntry  mVlanDriverNameTable[]     = {
  { mVlanDriverNameLanguages, mVlanDriverNameText },
  { nullptr,                  nullptr             }
};

EFI_STATUS
EFIAPI
VlanDriverName (
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  CHAR8                        *Language,
  CHAR16                       **DriverName
  )
{
  return LookupUnicodeString (Language, This->SupportedLanguages, mVlanDriverNameTable, DriverName, TRUE);
}

static EFI_STATUS
EFIAPI
VlanDriverName2 (
  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  CHAR8                         *Language,
  CHAR16                        **DriverName
  )
{
  return LookupUnicodeString (Language, This->SupportedLanguages, mVlanDriverNameTable, DriverName, FALSE);
}

EFI_STATUS
EFIAPI
VlanControllerName (
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_HANDLE                   ChildHandle,
  CHAR8                        *Language,
  CHAR16                       **ControllerName
  )
{
  // Controllers and children get no name of their own, whatever the handles or language.
  return EFI_UNSUPPORTED;
}

static EFI_STATUS
EFIAPI
VlanControllerName2 (
  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  EFI_HANDLE                    Controller,
  EFI_HANDLE                    ChildHandle,
  CHAR8                         *Language,
  CHAR16                        **ControllerName
  )
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS
EFIAPI
TagsetupEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return InstallDriverModelProtocols (ImageHandle, SystemTable, &gVlanConfigDriverBinding, ImageHandle,
                                      &gVlanConfigComponentName, &gVlanConfigComponentName2);
}

EFI_STATUS
EFIAPI
VlanBindingSupported (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_VLAN_CONFIG_PROTOCOL  *VlanConfig;
  // BY_DRIVER makes this a test of ownership as well as presence: it fails if the protocol is
  // missing, if this driver already holds it, or if another driver has it exclusively or by
  // driver.
  EFI_STATUS                Status = gBS->OpenProtocol (Controller, &gEfiVlanConfigProtocolGuid,
                                                        reinterpret_cast<VOID **>(&VlanConfig),
                                                        This->DriverBindingHandle, Controller,
                                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The probe must not keep its open, or the same BY_DRIVER open in Start would fail with
  // EFI_ALREADY_STARTED.
  gBS->CloseProtocol (Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

/// Frees the record and what it owns.
static VOID
VlanReleasePrivate (
  VlanConfigPrivateData  *Private
  )
{
  if (Private->ChildDevicePath != nullptr) {
    FreePool (Private->ChildDevicePath);
  }

  // VlanFormRemove nulls MacString after freeing it, so this check prevents a second free when the
  // form was removed first.
  if (Private->MacString != nullptr) {
    FreePool (Private->MacString);
  }

  FreePool (Private);
}

EFI_STATUS
EFIAPI
VlanBindingStart (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  VOID  *Marker;
  // Only the mark's presence matters here, so the returned interface goes unused.
  if (!EFI_ERROR (gBS->OpenProtocol (Controller, &VlanConfigPrivateGuid, &Marker, This->DriverBindingHandle,
                                     Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
  {
    return EFI_ALREADY_STARTED;
  }

  EFI_VLAN_CONFIG_PROTOCOL  *VlanConfig;
  EFI_STATUS                Status = gBS->OpenProtocol (Controller, &gEfiVlanConfigProtocolGuid,
                                                        reinterpret_cast<VOID **>(&VlanConfig),
                                                        This->DriverBindingHandle, Controller,
                                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  Status = gBS->OpenProtocol (Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                              This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    gBS->CloseProtocol (Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }

  // The copy brings the signature and the form's three access functions, with the handles and
  // pointers null, so VlanFormRemove can tell how far a failed installation got.
  VlanConfigPrivateData  *Private = static_cast<VlanConfigPrivateData *>(
    AllocateCopyPool (sizeof (VlanConfigPrivateData), &mVlanConfigPrivateDataTemplate));
  if (Private == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    goto CLOSE;
  }

  // VlanFormInstall reads these fields, so they must be set before it runs. The device path and
  // protocol pointers are borrowed from the controller, and VlanReleasePrivate leaves them alone.
  Private->ControllerHandle = Controller;
  Private->ImageHandle      = This->DriverBindingHandle;
  Private->ParentDevicePath = DevicePath;
  Private->VlanConfig       = VlanConfig;

  Status = VlanFormInstall (Private);
  if (!EFI_ERROR (Status)) {
    // The mark goes on last, so a marked controller is one whose form was fully installed.
    Status = gBS->InstallMultipleProtocolInterfaces (&Controller, &VlanConfigPrivateGuid, Private, NULL);
  }

  if (!EFI_ERROR (Status)) {
    return EFI_SUCCESS;
  }

  // Reached when either the form or the mark fails. VlanFormInstall returns without undoing its
  // earlier steps, so the removal is done here, before the record holding their handles is freed.
  VlanFormRemove (Private);
  VlanReleasePrivate (Private);

CLOSE:
  gBS->CloseProtocol (Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
  gBS->CloseProtocol (Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

EFI_STATUS
EFIAPI
VlanBindingStop (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  UINTN                        NumberOfChildren,
  EFI_HANDLE                   *ChildHandleBuffer
  )
{
  VlanConfigPrivateData  *Private;
  EFI_STATUS             Status = gBS->OpenProtocol (Controller, &VlanConfigPrivateGuid,
                                                     reinterpret_cast<VOID **>(&Private), This->DriverBindingHandle,
                                                     Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (NumberOfChildren != 0) {
    // The count is tested first, so the buffer is read only when it holds exactly one handle.
    // VlanFormRemove nulls DriverHandle, so stopping the same child again gives EFI_DEVICE_ERROR.
    if ((NumberOfChildren != 1) || (ChildHandleBuffer[0] != Private->DriverHandle)) {
      return EFI_DEVICE_ERROR;
    }

    return VlanFormRemove (Private);
  }

  // Taking the mark off comes first: if that fails, the form, the record and the BY_DRIVER open
  // are all still in place and Stop can be called again.
  Status = gBS->UninstallMultipleProtocolInterfaces (Controller, &VlanConfigPrivateGuid, Private, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A form still there (its child was never stopped) goes with the record.
  if (Private->DriverHandle != nullptr) {
    VlanFormRemove (Private);
  }

  Status = gBS->CloseProtocol (Controller, &gEfiVlanConfigProtocolGuid, This->DriverBindingHandle, Controller);
  VlanReleasePrivate (Private);
  return Status;
}

}
