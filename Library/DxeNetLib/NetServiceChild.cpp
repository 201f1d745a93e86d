/** @file
  Creating and destroying children through a controller's service binding.
**/
#include <Library/NetLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ServiceBinding.h>

// Creates and destroys child handles through the service binding protocol found on a controller.
// Each call looks the protocol up again by GUID and passes on the status of the lookup or of the
// service, so no state is kept between calls.
static EFI_STATUS
OpenServiceBinding (
  EFI_HANDLE                    Controller,
  EFI_HANDLE                    Image,
  EFI_GUID                      *ServiceBindingGuid,
  EFI_SERVICE_BINDING_PROTOCOL  **Service
  )
{
  ASSERT (ServiceBindingGuid != NULL);
  // Opening with GET_PROTOCOL needs no matching CloseProtocol.
  return gBS->OpenProtocol (Controller, ServiceBindingGuid, reinterpret_cast<VOID **>(Service), Image, Controller,
                            EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// *ChildHandle is also an input: NULL asks for a new handle, while an existing handle gets the
// protocol added to it. Callers must set it first.
extern "C" EFI_STATUS
EFIAPI
NetServiceChildCreate (
  EFI_HANDLE  Controller,
  EFI_HANDLE  Image,
  EFI_GUID    *ServiceBindingGuid,
  EFI_HANDLE  *ChildHandle
  )
{
  ASSERT (ChildHandle != NULL);

  EFI_SERVICE_BINDING_PROTOCOL  *Service = nullptr;
  EFI_STATUS                    Status   = OpenServiceBinding (Controller, Image, ServiceBindingGuid, &Service);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return Service->CreateChild (Service, ChildHandle);
}

// Pass the controller and GUID used at creation, so that the child goes back to the service that
// made it.
extern "C" EFI_STATUS
EFIAPI
NetServiceChildDestroy (
  EFI_HANDLE  Controller,
  EFI_HANDLE  Image,
  EFI_GUID    *ServiceBindingGuid,
  EFI_HANDLE  ChildHandle
  )
{
  EFI_SERVICE_BINDING_PROTOCOL  *Service = nullptr;
  EFI_STATUS                    Status   = OpenServiceBinding (Controller, Image, ServiceBindingGuid, &Service);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return Service->DestroyChild (Service, ChildHandle);
}
