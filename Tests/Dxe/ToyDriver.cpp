/** @file
  A toy bus driver: binds to every handle with the toy bus protocol and
  creates the children the bus asks for, each with a device path and the
  toy child protocol; stops them again and can be unloaded.
**/
#include "ToyProtocols.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// Implements a UEFI bus driver whose children are ToyChild records, each published on a handle of
// its own. The entry point installs the binding; boot services then call Supported, Start and Stop
// through it, and unloading disconnects the driver before removing the binding. The bus protocol
// is opened once for the controller and once more for each child, and those opens let the firmware
// track who uses the bus and which children to stop. A record and its device path belong to the
// driver from StartChild until StopChild has uninstalled them.
struct ToyChild {
  // Embedded rather than pointed to, so that StopChild can get from the published interface back
  // to the whole record.
  TOY_CHILD_PROTOCOL        Child;
  // NULL from the zeroed allocation, which makes the protocol installation create a new handle and
  // store it here.
  EFI_HANDLE                Handle;
  // A separate allocation made by ChildPath. The handle database refers to it while the child is
  // installed.
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
};

EFI_STATUS EFIAPI ToySupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI ToyStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI ToyStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI ToyGetDriverName (EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
EFI_STATUS EFIAPI ToyGetControllerName (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                        CHAR8 *Language, CHAR16 **ControllerName);

// Both handles start as null and are filled in when the entry point installs the binding; the
// unload function later reads the binding handle from here.
EFI_DRIVER_BINDING_PROTOCOL   mToyBinding       = { ToySupported, ToyStart, ToyStop, 0x10, nullptr, nullptr };
CHAR8                         mToyLanguages[]   = "en;fr";
EFI_COMPONENT_NAME2_PROTOCOL  mToyComponentName = { ToyGetDriverName, ToyGetControllerName, mToyLanguages };
UnicodeStringTableEntry       *mToyNames        = nullptr;

// Tests the controller by really opening the bus protocol for this driver. The open fails if the
// protocol is absent or a driver already holds it, and that status is the answer.
EFI_STATUS
EFIAPI
ToySupported (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_STATUS  Status;
  VOID        *Bus;

  Status = gBS->OpenProtocol (Controller, &gToyBusProtocolGuid, &Bus, This->DriverBindingHandle, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The trial open must be undone, or the same open in ToyStart would find the bus already taken.
  gBS->CloseProtocol (Controller, &gToyBusProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Builds the child's path as a new allocation: the controller's path plus one controller node.
// Index 2 under Pci(0x5,0x0) gives Pci(0x5,0x0)/Ctrl(0x2). The index keeps the paths of siblings
// distinct.
EFI_DEVICE_PATH_PROTOCOL *
ChildPath (
  EFI_HANDLE  Controller,
  UINT32      Index
  )
{
  CONTROLLER_DEVICE_PATH  Node;

  Node.Header.Type    = HARDWARE_DEVICE_PATH;
  Node.Header.SubType = HW_CONTROLLER_DP;
  SetDevicePathNodeLength (&Node.Header, sizeof (Node));
  Node.ControllerNumber = Index;
  return AppendDevicePathNode (DevicePathFromHandle (Controller), &Node.Header);
}

EFI_STATUS
StartChild (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  UINT32                       Index
  )
{
  ToyChild    *Child;
  EFI_STATUS  Status;
  VOID        *Bus;

  Child = (ToyChild *)AllocateZeroPool (sizeof (ToyChild));
  if (Child == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Child->Child.Signature = TOY_CHILD_SIGNATURE;
  Child->Child.Index     = Index;
  Child->DevicePath      = ChildPath (Controller, Index);
  Status                 = gBS->InstallMultipleProtocolInterfaces (
                                  &Child->Handle,
                                  &gEfiDevicePathProtocolGuid, Child->DevicePath,
                                  &gToyChildProtocolGuid, &Child->Child,
                                  NULL
                                  );
  if (!EFI_ERROR (Status)) {
    // Records the child as a user of the parent's bus. This parent-child link is what lets
    // DisconnectController find the child and pass its handle to ToyStop.
    Status = gBS->OpenProtocol (Controller, &gToyBusProtocolGuid, &Bus, This->DriverBindingHandle, Child->Handle,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }

  return Status;
}

// Takes the bus for this driver, then makes children 0 to ChildCount - 1. A count of 0 succeeds
// with no children, and the first child that fails ends the loop and gives the returned status.
// RemainingDevicePath is not looked at, so children are always made for the whole bus.
EFI_STATUS
EFIAPI
ToyStart (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_STATUS        Status;
  TOY_BUS_PROTOCOL  *Bus;
  UINT32            Index;

  // Stays open while the driver manages the controller; ToyStop closes it in its call without
  // children.
  Status = gBS->OpenProtocol (Controller, &gToyBusProtocolGuid, (VOID **)&Bus, This->DriverBindingHandle,
                              Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (Index = 0; Index < Bus->ChildCount && !EFI_ERROR (Status); Index++) {
    Status = StartChild (This, Controller, Index);
  }

  REPORT_STATUS_CODE (EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_INIT_END);
  return Status;
}

EFI_STATUS
StopChild (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_HANDLE                   Handle
  )
{
  EFI_STATUS          Status;
  TOY_CHILD_PROTOCOL  *Protocol;
  ToyChild            *Child;

  // A plain get, which needs no matching close.
  Status = gBS->OpenProtocol (Handle, &gToyChildProtocolGuid, (VOID **)&Protocol, This->DriverBindingHandle,
                              Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Steps back from the protocol member to the record that contains it. The signature assertion
  // then checks that the interface really came from StartChild.
  Child = BASE_CR (Protocol, ToyChild, Child);
  ASSERT (Child->Child.Signature == TOY_CHILD_SIGNATURE);
  // Closes the open that StartChild made in the child's name, with the same agent and child
  // handle.
  gBS->CloseProtocol (Controller, &gToyBusProtocolGuid, This->DriverBindingHandle, Handle);
  Status = gBS->UninstallMultipleProtocolInterfaces (
                  Handle,
                  &gEfiDevicePathProtocolGuid, Child->DevicePath,
                  &gToyChildProtocolGuid, &Child->Child,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Freed only after the uninstall has succeeded; until then the handle database still points into
  // both blocks.
  FreePool (Child->DevicePath);
  FreePool (Child);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
ToyStop (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  UINTN                        NumberOfChildren,
  EFI_HANDLE                   *ChildHandleBuffer
  )
{
  UINTN       Index;
  EFI_STATUS  Status;

  // Boot services stop a bus driver in two steps: first with the child handles, then with a count
  // of 0 to let go of the controller. A bus that never had children gets only the second call.
  if (NumberOfChildren == 0) {
    return gBS->CloseProtocol (Controller, &gToyBusProtocolGuid, This->DriverBindingHandle, Controller);
  }

  for (Index = 0; Index < NumberOfChildren; Index++) {
    Status = StopChild (This, Controller, ChildHandleBuffer[Index]);
    if (EFI_ERROR (Status)) {
      // Returning the error keeps the controller open, since the remaining children still use its
      // bus.
      return Status;
    }
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
ToyGetDriverName (
  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  CHAR8                         *Language,
  CHAR16                        **DriverName
  )
{
  return LookupUnicodeString (Language, This->SupportedLanguages, mToyNames, DriverName, FALSE);
}

EFI_STATUS
EFIAPI
ToyGetControllerName (
  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  EFI_HANDLE                    Controller,
  EFI_HANDLE                    Child,
  CHAR8                         *Language,
  CHAR16                        **ControllerName
  )
{
  // The answer UEFI defines for a driver that does not name its controllers.
  return EFI_UNSUPPORTED;
}

}  // namespace

extern "C" {
EFI_STATUS
EFIAPI
ToyDriverEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  // The names are added before the component name protocol is installed, so a caller that finds
  // the protocol can already look them up.
  AddUnicodeString ("en", mToyLanguages, &mToyNames, u"Toy Bus Driver", FALSE);
  AddUnicodeString ("fr", mToyLanguages, &mToyNames, u"Pilote de bus jouet", FALSE);
  // The image handle is passed twice, as image and as binding handle, so the protocols go on the
  // image's own handle and two loaded copies of the driver do not collide.
  Status = InstallDriverModelProtocols (ImageHandle, SystemTable, &mToyBinding, ImageHandle, nullptr,
                                        &mToyComponentName);
  if (!EFI_ERROR (Status)) {
    AsciiConsolePrint ("Toy driver installed its binding\n");
  }

  return Status;
}

// Runs when the image is to be unloaded. An error returned from here makes UnloadImage fail and
// leaves the driver in memory, which is needed while its protocols are still published.
EFI_STATUS
EFIAPI
ToyDriverUnload (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;

  // Stop managing every bus first; then the binding can go.
  Status = gBS->LocateHandleBuffer (ByProtocol, &gToyBusProtocolGuid, NULL, &Count, &Handles);
  // With no bus left in the system the lookup fails and there is nothing to disconnect.
  if (!EFI_ERROR (Status)) {
    for (Index = 0; Index < Count; Index++) {
      // Naming the binding handle limits the disconnect to this driver; others on the same
      // controller stay.
      gBS->DisconnectController (Handles[Index], mToyBinding.DriverBindingHandle, NULL);
    }

    FreePool (Handles);
  }

  Status = gBS->UninstallMultipleProtocolInterfaces (
                  mToyBinding.DriverBindingHandle,
                  &gEfiDriverBindingProtocolGuid, &mToyBinding,
                  &gEfiComponentName2ProtocolGuid, &mToyComponentName,
                  NULL
                  );
  if (!EFI_ERROR (Status)) {
    // The name lookup reads this table, so it is released only once the component name protocol is
    // gone.
    FreeUnicodeStringTable (mToyNames);
    mToyNames = nullptr;
  }

  return Status;
}
}
