/** @file
  The default unload routine of network drivers: every driver binding of the
  image lets go of its controllers and leaves with its component names. The
  first controller that cannot be let go of ends the unload with its error,
  its binding still installed.
**/
#include <Library/NetLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>

static VOID
UninstallIfPresent (
  EFI_HANDLE  Handle,
  EFI_GUID    *Protocol
  )
{
  VOID  *Interface = nullptr;
  if (!EFI_ERROR (gBS->HandleProtocol (Handle, Protocol, &Interface))) {
    gBS->UninstallProtocolInterface (Handle, Protocol, Interface);
  }
}

extern "C" EFI_STATUS
EFIAPI
NetUnloadImageBindings (
  EFI_HANDLE  ImageHandle
  )
{
  EFI_HANDLE  *Handles    = nullptr;
  UINTN       HandleCount = 0;
  EFI_STATUS  Status      = gBS->LocateHandleBuffer (AllHandles, nullptr, nullptr, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_DRIVER_BINDING_PROTOCOL  *Binding = nullptr;
    Status = gBS->HandleProtocol (Handles[Index], &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding));
    if (EFI_ERROR (Status) || (Binding->ImageHandle != ImageHandle)) {
      continue;
    }

    EFI_HANDLE  BindingHandle = Binding->DriverBindingHandle;
    for (UINTN Controller = 0; Controller < HandleCount; Controller++) {
      Status = gBS->DisconnectController (Handles[Controller], BindingHandle, nullptr);
      // A child that an earlier disconnect destroyed is no handle any more
      // (EFI_INVALID_PARAMETER): nothing is left to stop there. A controller
      // the driver could not stop keeps the binding, so that the driver is
      // still there to stop what it left on it; the image stays loaded.
      if (EFI_ERROR (Status) && (Status != EFI_INVALID_PARAMETER)) {
        FreePool (Handles);
        return Status;
      }
    }

    gBS->UninstallProtocolInterface (BindingHandle, &gEfiDriverBindingProtocolGuid, Binding);
    UninstallIfPresent (BindingHandle, &gEfiComponentNameProtocolGuid);
    UninstallIfPresent (BindingHandle, &gEfiComponentName2ProtocolGuid);
  }

  FreePool (Handles);
  return EFI_SUCCESS;
}
