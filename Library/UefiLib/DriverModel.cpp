/** @file
  Installing a driver's binding and name protocols, the test whether a
  handle is a child of a controller, and firmware-volume file nodes.
**/
#include <Library/UefiLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {
// Publishes a driver's protocols, tests whether a controller has a given child, and reads the file
// name GUID out of a firmware-volume path node. The functions are independent and share no state.
// InstallDriverModelProtocols fills in the caller's binding structure before installing it. The
// boot services keep pointers to the installed structures, so these must outlive the installation.
EFI_STATUS
EFIAPI
InstallDriverModelProtocols (
  IN EFI_HANDLE                          ImageHandle,
  IN CONST EFI_SYSTEM_TABLE              *SystemTable,
  IN EFI_DRIVER_BINDING_PROTOCOL         *DriverBinding,
  IN EFI_HANDLE                          DriverBindingHandle,
  IN CONST EFI_COMPONENT_NAME_PROTOCOL   *ComponentName OPTIONAL,
  IN CONST EFI_COMPONENT_NAME2_PROTOCOL  *ComponentName2 OPTIONAL
  )
{
  EFI_STATUS  Status;

  ASSERT (DriverBinding != NULL);

  // Both fields are set first so that the binding is complete once others can find it. A null
  // DriverBindingHandle makes the boot service create a handle, which it writes back into the
  // structure.
  DriverBinding->ImageHandle         = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;

  // One call, so that the protocols arrive together (or not at all).
  if ((ComponentName != NULL) && (ComponentName2 != NULL)) {
    Status = gBS->InstallMultipleProtocolInterfaces (
                    &DriverBinding->DriverBindingHandle,
                    &gEfiDriverBindingProtocolGuid, DriverBinding,
                    &gEfiComponentNameProtocolGuid, ComponentName,
                    &gEfiComponentName2ProtocolGuid, ComponentName2,
                    NULL
                    );
  } else if (ComponentName != NULL) {
    Status = gBS->InstallMultipleProtocolInterfaces (
                    &DriverBinding->DriverBindingHandle,
                    &gEfiDriverBindingProtocolGuid, DriverBinding,
                    &gEfiComponentNameProtocolGuid, ComponentName,
                    NULL
                    );
  } else if (ComponentName2 != NULL) {
    Status = gBS->InstallMultipleProtocolInterfaces (
                    &DriverBinding->DriverBindingHandle,
                    &gEfiDriverBindingProtocolGuid, DriverBinding,
                    &gEfiComponentName2ProtocolGuid, ComponentName2,
                    NULL
                    );
  } else {
    Status = gBS->InstallMultipleProtocolInterfaces (
                    &DriverBinding->DriverBindingHandle,
                    &gEfiDriverBindingProtocolGuid, DriverBinding,
                    NULL
                    );
  }

  ASSERT_EFI_ERROR (Status);
  return Status;
}

// Asks who has ProtocolGuid open on ControllerHandle and searches the answer for ChildHandle. A
// failed query and a search without a match both give EFI_UNSUPPORTED.
EFI_STATUS
EFIAPI
TestChildHandle (
  IN EFI_HANDLE  ControllerHandle,
  IN EFI_HANDLE  ChildHandle,
  IN EFI_GUID    *ProtocolGuid
  )
{
  EFI_STATUS                           Status;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY  *OpenInfo;
  UINTN                                EntryCount;
  UINTN                                Index;

  OpenInfo   = nullptr;
  EntryCount = 0;
  Status     = gBS->OpenProtocolInformation (ControllerHandle, ProtocolGuid, &OpenInfo, &EntryCount);
  if (EFI_ERROR (Status)) {
    return EFI_UNSUPPORTED;
  }

  Status = EFI_UNSUPPORTED;
  for (Index = 0; Index < EntryCount; Index++) {
    // Both tests are needed: a handle can also be listed for another kind of open, which does not
    // make it a child. Attributes is a bit mask, hence the AND.
    if ((OpenInfo[Index].ControllerHandle == ChildHandle) &&
        ((OpenInfo[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0))
    {
      Status = EFI_SUCCESS;
      break;
    }
  }

  // The boot service allocated this array from pool for the caller, so it is freed whether or not
  // a match was found.
  FreePool (OpenInfo);
  return Status;
}

// Returns a pointer into FvFileNode, not a copy, so it lives only as long as the node and must not
// be freed. Other node types give null.
EFI_GUID *
EFIAPI
GetFvFileNodeName (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FvFileNode
  )
{
  ASSERT (FvFileNode != NULL);

  if ((FvFileNode->Type == MEDIA_DEVICE_PATH) && (FvFileNode->SubType == MEDIA_PIWG_FW_FILE_DP)) {
    return (EFI_GUID *)&((MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)FvFileNode)->FvFileName;
  }

  return nullptr;
}
}
