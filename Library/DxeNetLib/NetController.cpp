/** @file
  Network controller queries: the simple-network handle, the VLAN id, the MAC
  address, the MAC string that names per-controller variables, the NIC under
  a child handle and the handle of a VLAN device.
**/
#include <Library/NetLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>

// Tries the handle itself first, then the nearest handle along its device path that carries simple
// network, so a child device resolves to the controller below it. On failure it returns NULL and
// leaves *Snp unset.
extern "C" EFI_HANDLE
EFIAPI
NetQuerySnpHandle (
  EFI_HANDLE                   ServiceHandle,
  EFI_SIMPLE_NETWORK_PROTOCOL  **Snp
  )
{
  EFI_SIMPLE_NETWORK_PROTOCOL  *Found  = nullptr;
  EFI_HANDLE                   Handle = ServiceHandle;
  EFI_STATUS                   Status = gBS->HandleProtocol (Handle, &gEfiSimpleNetworkProtocolGuid,
                                                             reinterpret_cast<VOID **>(&Found));
  if (EFI_ERROR (Status)) {
    EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (ServiceHandle);
    if (Path == nullptr) {
      return nullptr;
    }

    // LocateDevicePath moves Path on to the part it did not match. Only the local pointer changes,
    // not the device path installed on the handle.
    Status = gBS->LocateDevicePath (&gEfiSimpleNetworkProtocolGuid, &Path, &Handle);
    if (EFI_ERROR (Status)) {
      return nullptr;
    }

    // LocateDevicePath yields just a handle, so the interface has to be fetched from it
    // separately.
    Status = gBS->HandleProtocol (Handle, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&Found));
    if (EFI_ERROR (Status)) {
      return nullptr;
    }
  }

  if (Snp != nullptr) {
    *Snp = Found;
  }

  return Handle;
}

// Returns the id from the first VLAN node on the handle's device path. Zero means that there is no
// path, no such node, or a node with id 0.
extern "C" UINT16
EFIAPI
NetQueryVlanId (
  EFI_HANDLE  ServiceHandle
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node = DevicePathFromHandle (ServiceHandle);
  if (Node == nullptr) {
    return 0;
  }

  // A node shorter than its header would never advance the walk.
  while (!IsDevicePathEnd (Node) && (DevicePathNodeLength (Node) >= sizeof (EFI_DEVICE_PATH_PROTOCOL))) {
    // The length test makes sure that the node really holds a VlanId before it is read. Nodes are
    // packed without alignment, hence the unaligned read.
    if ((DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == MSG_VLAN_DP) &&
        (DevicePathNodeLength (Node) >= sizeof (VLAN_DEVICE_PATH)))
    {
      return ReadUnaligned16 (&reinterpret_cast<CONST VLAN_DEVICE_PATH *>(Node)->VlanId);
    }

    Node = NextDevicePathNode (Node);
  }

  return 0;
}

/// The simple-network mode of a controller without a reachable simple
/// network, asked through a short-lived managed-network child.
static EFI_STATUS
QueryModeThroughMnp (
  EFI_HANDLE               ServiceHandle,
  EFI_SIMPLE_NETWORK_MODE  *Mode
  )
{
  EFI_SERVICE_BINDING_PROTOCOL  *Service = nullptr;
  EFI_STATUS                    Status   = gBS->HandleProtocol (ServiceHandle,
                                                                &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                                reinterpret_cast<VOID **>(&Service));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_HANDLE  Child = nullptr;
  // Child must be NULL on entry, which asks the service to create a new handle instead of adding
  // the protocol to an existing one.
  Status = Service->CreateChild (Service, &Child);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_MANAGED_NETWORK_PROTOCOL  *Mnp = nullptr;
  Status = gBS->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, reinterpret_cast<VOID **>(&Mnp));
  if (!EFI_ERROR (Status)) {
    // An unconfigured child still reports the simple-network mode.
    Status = Mnp->GetModeData (Mnp, nullptr, Mode);
    if (Status == EFI_NOT_STARTED) {
      Status = EFI_SUCCESS;
    }
  }

  // From here back to CreateChild there is no early return, so the child is destroyed even when
  // the query failed. An error from the query takes precedence over one from the cleanup.
  EFI_STATUS  DestroyStatus = Service->DestroyChild (Service, Child);
  return EFI_ERROR (Status) ? Status : DestroyStatus;
}

// Prefers the mode of a reachable simple network and falls back to a managed-network child. Both
// outputs are written only on success.
extern "C" EFI_STATUS
EFIAPI
NetQueryMacAddress (
  EFI_HANDLE       ServiceHandle,
  EFI_MAC_ADDRESS  *MacAddress,
  UINTN            *AddressSize
  )
{
  ASSERT ((MacAddress != NULL) && (AddressSize != NULL));

  EFI_SIMPLE_NETWORK_MODE      Mode;
  EFI_SIMPLE_NETWORK_PROTOCOL  *Snp = nullptr;
  if (NetQuerySnpHandle (ServiceHandle, &Snp) != nullptr) {
    // A snapshot of the driver's mode structure, so both branches leave the result in the same
    // local variable.
    CopyMem (&Mode, Snp->Mode, sizeof (Mode));
  } else {
    EFI_STATUS  Status = QueryModeThroughMnp (ServiceHandle, &Mode);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  // The size comes from a lower driver; it must fit the address it sizes.
  if (Mode.HwAddressSize > sizeof (EFI_MAC_ADDRESS)) {
    return EFI_DEVICE_ERROR;
  }

  *AddressSize = Mode.HwAddressSize;
  CopyMem (MacAddress->Addr, Mode.CurrentAddress.Addr, Mode.HwAddressSize);
  return EFI_SUCCESS;
}

// Masks to the low four bits, so callers can pass a shifted value without clearing its upper bits.
static CHAR16
UpperHexDigit (
  UINTN  Value
  )
{
  return (CHAR16) ("0123456789ABCDEF"[Value & 0xF]);
}

// Builds the address as upper-case hex digits without separators, followed by a VLAN suffix if the
// handle has a nonzero id. On success the caller owns the string and frees it with FreePool.
extern "C" EFI_STATUS
EFIAPI
NetFormatMacString (
  EFI_HANDLE  ServiceHandle,
  EFI_HANDLE  ImageHandle,
  CHAR16      **MacString
  )
{
  ASSERT (MacString != NULL);

  EFI_MAC_ADDRESS  Mac;
  UINTN            HwAddressSize = 0;
  EFI_STATUS       Status        = NetQueryMacAddress (ServiceHandle, &Mac, &HwAddressSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Two digits per byte, then "\" and four digits of a VLAN id, then NUL.
  CHAR16  *String = static_cast<CHAR16 *>(AllocateZeroPool ((2 * HwAddressSize + 6) * sizeof (CHAR16)));
  if (String == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CHAR16  *Cursor = String;
  for (UINTN Index = 0; Index < HwAddressSize; Index++) {
    *Cursor++ = UpperHexDigit (Mac.Addr[Index] >> 4);
    *Cursor++ = UpperHexDigit (Mac.Addr[Index]);
  }

  // The terminating NUL comes from the zeroed allocation, which has room for the suffix whether or
  // not it is written.
  UINT16  VlanId = NetQueryVlanId (ServiceHandle);
  if (VlanId != 0) {
    *Cursor++ = u'\\';
    // Goes from the highest digit to the lowest and keeps leading zeros: id 100 is 0x0064 and is
    // written as 0064.
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      *Cursor++ = UpperHexDigit (VlanId >> Shift);
    }
  }

  *MacString = String;
  return EFI_SUCCESS;
}

// Looks through the agents that have ProtocolGuid open on Controller and returns the controller
// handle of the first one that opened it BY_DRIVER. NULL means that the query failed or no driver
// has it open that way.
extern "C" EFI_HANDLE
EFIAPI
NetFindNicHandle (
  EFI_HANDLE  Controller,
  EFI_GUID    *ProtocolGuid
  )
{
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY  *OpenBuffer = nullptr;
  UINTN                                OpenCount  = 0;
  EFI_STATUS                           Status     = gBS->OpenProtocolInformation (Controller, ProtocolGuid,
                                                                                  &OpenBuffer, &OpenCount);
  if (EFI_ERROR (Status)) {
    return nullptr;
  }

  EFI_HANDLE  Nic = nullptr;
  for (UINTN Index = 0; Index < OpenCount; Index++) {
    if ((OpenBuffer[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Nic = OpenBuffer[Index].ControllerHandle;
      break;
    }
  }

  // OpenProtocolInformation allocates the array for the caller, so it is freed here, after the
  // handle has been taken out of it.
  FreePool (OpenBuffer);
  return Nic;
}

// Builds the device path that a VLAN child of this controller would have and looks for a handle
// with exactly that path.
extern "C" EFI_HANDLE
EFIAPI
NetFindVlanHandle (
  EFI_HANDLE  ControllerHandle,
  UINT16      VlanId
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *ParentPath = DevicePathFromHandle (ControllerHandle);
  if (ParentPath == nullptr) {
    return nullptr;
  }

  VLAN_DEVICE_PATH  VlanNode;
  VlanNode.Header.Type    = MESSAGING_DEVICE_PATH;
  VlanNode.Header.SubType = MSG_VLAN_DP;
  SetDevicePathNodeLength (&VlanNode.Header, sizeof (VlanNode));
  WriteUnaligned16 (&VlanNode.VlanId, VlanId);

  // Appending makes a new path in pool, so the controller's own path is not changed and the copy
  // must be freed below.
  EFI_DEVICE_PATH_PROTOCOL  *VlanPath = AppendDevicePathNode (ParentPath, &VlanNode.Header);
  if (VlanPath == nullptr) {
    return nullptr;
  }

  // LocateDevicePath advances the pointer it is given, so a second one is used and VlanPath still
  // points at the allocation for FreePool.
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = VlanPath;
  EFI_HANDLE                Handle     = nullptr;
  EFI_STATUS                Status     = gBS->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
  // The search accepts the longest matching prefix, so without a device for this VLAN it can
  // succeed with the parent controller. Only when nothing of the path remains was the VLAN node
  // matched too.
  if (EFI_ERROR (Status) || !IsDevicePathEnd (Remaining)) {
    Handle = nullptr;
  }

  FreePool (VlanPath);
  return Handle;
}
