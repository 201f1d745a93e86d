/** @file
  Blockwire's entry and unload: the driver binding with its component
  names and the initiator name protocol on the image handle, and the
  configuration form. One copy of the driver runs in a system: a second
  one finds the initiator name protocol and does not load.
**/
#include "IScsiDriver.h"
#include "IScsiForm.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Tcp4.h>

extern "C" {

EFI_DRIVER_BINDING_PROTOCOL  mIScsiDriverBinding = {
  IScsiBindingSupported,
  IScsiBindingStart,
  IScsiBindingStop,
  ISCSI_DRIVER_VERSION,
  nullptr,
  nullptr
};

EFI_COMPONENT_NAME_PROTOCOL  mIScsiComponentName = {
  IScsiDriverName,
  IScsiControllerName,
  const_cast<CHAR8 *>("eng")
};

EFI_COMPONENT_NAME2_PROTOCOL  mIScsiComponentName2 = {
  IScsiDriverName2,
  IScsiControllerName2,
  const_cast<CHAR8 *>("en")
};

EFI_ISCSI_INITIATOR_NAME_PROTOCOL  mIScsiInitiatorName = {
  IScsiInitiatorNameGet,
  IScsiInitiatorNameSet
};

UnicodeStringTableEntry  *mIScsiControllerNameTable = nullptr;

} // extern "C"

namespace {

VOID
UninstallDriverModel (
  EFI_HANDLE  ImageHandle
  )
{
  gBS->UninstallMultipleProtocolInterfaces (ImageHandle, &gEfiDriverBindingProtocolGuid, &mIScsiDriverBinding,
                                            &gEfiComponentNameProtocolGuid, &mIScsiComponentName,
                                            &gEfiComponentName2ProtocolGuid, &mIScsiComponentName2, nullptr);
}

} // namespace

extern "C" EFI_STATUS EFIAPI
BlockwireEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  VOID  *Existing = nullptr;
  if (!EFI_ERROR (gBS->LocateProtocol (&gEfiIScsiInitiatorNameProtocolGuid, nullptr, &Existing))) {
    return EFI_ACCESS_DENIED;
  }

  EFI_STATUS  Status = InstallDriverModelProtocols (ImageHandle, SystemTable, &mIScsiDriverBinding, ImageHandle,
                                                    &mIScsiComponentName, &mIScsiComponentName2);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->InstallProtocolInterface (&ImageHandle, &gEfiIScsiInitiatorNameProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &mIScsiInitiatorName);
  if (EFI_ERROR (Status)) {
    UninstallDriverModel (ImageHandle);
    return Status;
  }

  Status = IScsiFormSetup ();
  if (EFI_ERROR (Status)) {
    gBS->UninstallProtocolInterface (ImageHandle, &gEfiIScsiInitiatorNameProtocolGuid, &mIScsiInitiatorName);
    UninstallDriverModel (ImageHandle);
    return Status;
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
BlockwireUnload (
  EFI_HANDLE  ImageHandle
  )
{
  EFI_HANDLE  BindingHandle = mIScsiDriverBinding.DriverBindingHandle;
  UINTN       Count         = 0;
  EFI_HANDLE  *Handles      = nullptr;
  EFI_STATUS  Status        = gBS->LocateHandleBuffer (ByProtocol, &gEfiTcp4ProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND)) {
    return Status;
  }

  // Every port goes first: a port that does not stop keeps the image.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (EFI_ERROR (IScsiIsManagedHandle (Handles[Index], BindingHandle, &gEfiTcp4ProtocolGuid))) {
      continue;
    }

    Status = gBS->DisconnectController (Handles[Index], BindingHandle, nullptr);
    if (EFI_ERROR (Status)) {
      FreePool (Handles);
      return Status;
    }
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  Status = IScsiFormTeardown (BindingHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  VOID  *Interface = nullptr;
  if (!EFI_ERROR (gBS->HandleProtocol (BindingHandle, &gEfiComponentNameProtocolGuid, &Interface))) {
    Status = gBS->UninstallProtocolInterface (BindingHandle, &gEfiComponentNameProtocolGuid, &mIScsiComponentName);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  if (!EFI_ERROR (gBS->HandleProtocol (BindingHandle, &gEfiComponentName2ProtocolGuid, &Interface))) {
    Status = gBS->UninstallProtocolInterface (BindingHandle, &gEfiComponentName2ProtocolGuid, &mIScsiComponentName2);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  // The name table goes with the image.
  if (mIScsiControllerNameTable != nullptr) {
    FreeUnicodeStringTable (mIScsiControllerNameTable);
    mIScsiControllerNameTable = nullptr;
  }

  return gBS->UninstallMultipleProtocolInterfaces (ImageHandle, &gEfiDriverBindingProtocolGuid, &mIScsiDriverBinding,
                                                   &gEfiIScsiInitiatorNameProtocolGuid, &mIScsiInitiatorName,
                                                   nullptr);
}
