/** @file
  Service binding: the pattern by which a driver creates and destroys child
  handles of a service. Each service has its own GUID for the same table.
**/
#ifndef QUIL_PROTOCOL_SERVICE_BINDING_H_
#define QUIL_PROTOCOL_SERVICE_BINDING_H_

#include <Uefi/UefiBaseType.h>

typedef struct _EFI_SERVICE_BINDING_PROTOCOL EFI_SERVICE_BINDING_PROTOCOL;

/// *ChildHandle NULL creates a new handle; otherwise the protocol is added to it.
typedef EFI_STATUS (EFIAPI *EFI_SERVICE_BINDING_CREATE_CHILD)(
  EFI_SERVICE_BINDING_PROTOCOL  *This,
  EFI_HANDLE                    *ChildHandle
  );

typedef EFI_STATUS (EFIAPI *EFI_SERVICE_BINDING_DESTROY_CHILD)(
  EFI_SERVICE_BINDING_PROTOCOL  *This,
  EFI_HANDLE                    ChildHandle
  );

struct _EFI_SERVICE_BINDING_PROTOCOL {
  EFI_SERVICE_BINDING_CREATE_CHILD     CreateChild;
  EFI_SERVICE_BINDING_DESTROY_CHILD    DestroyChild;
};
static_assert (sizeof (EFI_SERVICE_BINDING_PROTOCOL) == 16, "UEFI layout");

#endif // QUIL_PROTOCOL_SERVICE_BINDING_H_
