/** @file
  The driver binding. A port is started on a network controller with the
  TCPv4 service binding; the only protocol the driver holds BY_DRIVER is
  the TCPv4 protocol of a TCP child it creates for that, so the platform
  stops a port by disconnecting that child, and the pass-thru handle is
  the child's own child. Start creates the port instance, reads the port's
  configuration, logs the session in (once more after a redirection) and
  installs the pass-thru device path; every Start and Stop rebuilds the
  boot firmware table.
**/
#include "IScsiDriver.h"
#include "IScsiForm.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Tcp4.h>

namespace {

/// A port whose Start failed before its tag made it reachable: nothing
/// could find the instance again, so it goes at once.
VOID
ReleaseUnreachablePort (
  IScsiPortInstance  *Port,
  BOOLEAN            Opened
  )
{
  if (Opened) {
    gBS->CloseProtocol (Port->TcpChild, &gEfiTcp4ProtocolGuid, Port->Image, Port->Controller);
  }

  if (Port->TcpChild != nullptr) {
    NetServiceChildDestroy (Port->Controller, Port->Image, &gEfiTcp4ServiceBindingProtocolGuid, Port->TcpChild);
  }

  IScsiFreePortInstance (Port);
}

/// Takes the pass-thru protocol and the device path off the port's handle.
VOID
WithdrawPassThru (
  IScsiPortInstance  *Port
  )
{
  if (!EFI_ERROR (gBS->UninstallMultipleProtocolInterfaces (Port->PassThruHandle, &gEfiExtScsiPassThruProtocolGuid,
                                                            &Port->PassThru, &gEfiDevicePathProtocolGuid,
                                                            Port->DevicePath, nullptr)))
  {
    FreePool (Port->DevicePath);
    Port->DevicePath     = nullptr;
    Port->PassThruHandle = nullptr;
  }
}

/// The steps of Start after the tag: their failure leaves the instance for Stop.
EFI_STATUS
StartManagedPort (
  IScsiPortInstance  *Port
  )
{
  EFI_HANDLE  Binding = Port->Image;
  // Without its entry the port cannot be configured; that is a failure too.
  EFI_STATUS  Status = IScsiFormPortEntry (Binding, Port->Controller, TRUE);
  if (!EFI_ERROR (Status)) {
    Status = IScsiReadConfig (Port);
  }

  if (!EFI_ERROR (Status)) {
    Status = IScsiLoginSession (Port);
    // A redirection has replaced the target: one more login, whose result counts.
    if (Status == EFI_MEDIA_CHANGED) {
      Status = IScsiLoginSession (Port);
    }
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  Port->DevicePath = IScsiBuildTcpDevicePath (Port);
  if (Port->DevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gBS->InstallProtocolInterface (&Port->PassThruHandle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          Port->DevicePath);
  if (EFI_ERROR (Status)) {
    FreePool (Port->DevicePath);
    Port->DevicePath = nullptr;
    return Status;
  }

  VOID  *Tcp4 = nullptr;
  Status = gBS->OpenProtocol (Port->TcpChild, &gEfiTcp4ProtocolGuid, &Tcp4, Binding, Port->PassThruHandle,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR (Status)) {
    // The connection's socket is opened for the pass-thru handle: it goes first.
    IScsiAbortSession (&Port->Session);
    WithdrawPassThru (Port);
  }

  return Status;
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiIsManagedHandle (
  EFI_HANDLE  Handle,
  EFI_HANDLE  BindingHandle,
  EFI_GUID    *Guid
  )
{
  EFI_HANDLE  NicHandle = NetFindNicHandle (Handle, Guid);
  if (NicHandle == nullptr) {
    return EFI_UNSUPPORTED;
  }

  VOID        *Interface = nullptr;
  EFI_STATUS  Status     = gBS->OpenProtocol (Handle, Guid, &Interface, BindingHandle, NicHandle,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR (Status)) {
    // Nobody held it: the open was only a question.
    gBS->CloseProtocol (Handle, Guid, BindingHandle, NicHandle);
    return EFI_UNSUPPORTED;
  }

  return (Status == EFI_ALREADY_STARTED) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

extern "C" BOOLEAN EFIAPI
IScsiPortUsesDhcp (
  EFI_HANDLE  Controller
  )
{
  CHAR16  MacText[ISCSI_MAC_TEXT_LENGTH];
  if (EFI_ERROR (IScsiControllerMacText (Controller, MacText))) {
    return FALSE;
  }

  IScsiPortVariable  Stored;
  if (EFI_ERROR (IScsiGetFixedVariable (MacText, &gEfiIScsiInitiatorNameProtocolGuid, &Stored, sizeof (Stored)))) {
    return FALSE;
  }

  return (BOOLEAN) ((Stored.Enabled != 0) && (Stored.InitiatorInfoFromDhcp != 0));
}

extern "C" EFI_STATUS EFIAPI
IScsiRemainingPathSupported (
  EFI_DEVICE_PATH_PROTOCOL  *RemainingDevicePath
  )
{
  if (RemainingDevicePath == nullptr) {
    return EFI_SUCCESS;
  }

  // A node shorter than its header would never move the walk on.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = RemainingDevicePath;
       !IsDevicePathEnd (Node) && (DevicePathNodeLength (Node) >= sizeof (EFI_DEVICE_PATH_PROTOCOL));
       Node = NextDevicePathNode (Node))
  {
    if ((DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == MSG_ISCSI_DP)) {
      return EFI_SUCCESS;
    }
  }

  return EFI_UNSUPPORTED;
}

extern "C" EFI_DEVICE_PATH_PROTOCOL * EFIAPI
IScsiBuildTcpDevicePath (
  IScsiPortInstance  *Port
  )
{
  IScsiSessionRecord  *Session = &Port->Session;
  if ((Session->State != ISCSI_SESSION_STATE_LOGGED_IN) || IsListEmpty (&Session->Conns)) {
    return nullptr;
  }

  IScsiConnectionRecord     *Conn = BASE_CR (ListFirstNode (&Session->Conns), IScsiConnectionRecord, Link);
  EFI_DEVICE_PATH_PROTOCOL  *TcpPath = nullptr;
  if (EFI_ERROR (gBS->HandleProtocol (Conn->TcpIo.Handle, &gEfiDevicePathProtocolGuid, (VOID **) &TcpPath))) {
    return nullptr;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Path = DuplicateDevicePath (TcpPath);
  if (Path == nullptr) {
    return nullptr;
  }

  CONST IScsiPortVariable  *NvData = &Session->ConfigData.NvData;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path;
       !IsDevicePathEnd (Node) && (DevicePathNodeLength (Node) >= sizeof (EFI_DEVICE_PATH_PROTOCOL));
       Node = NextDevicePathNode (Node))
  {
    if ((DevicePathType (Node) != MESSAGING_DEVICE_PATH) || (DevicePathSubType (Node) != MSG_IPv4_DP) ||
        (DevicePathNodeLength (Node) < OFFSET_OF (IPv4_DEVICE_PATH, GatewayIpAddress)))
    {
      continue;
    }

    IPv4_DEVICE_PATH  *Ip4 = (IPv4_DEVICE_PATH *) Node;
    Ip4->LocalPort       = 0;
    Ip4->StaticIpAddress = (BOOLEAN) (NvData->InitiatorInfoFromDhcp == 0);
    // Only the long form of the node carries the gateway and the mask.
    if (DevicePathNodeLength (Node) == sizeof (IPv4_DEVICE_PATH)) {
      CopyMem (&Ip4->GatewayIpAddress, NvData->Gateway, sizeof (Ip4->GatewayIpAddress));
      CopyMem (&Ip4->SubnetMask, NvData->SubnetMask, sizeof (Ip4->SubnetMask));
    }

    break;
  }

  return Path;
}

extern "C" EFI_STATUS EFIAPI
IScsiBindingSupported (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_HANDLE  Binding = This->DriverBindingHandle;
  if (!EFI_ERROR (gBS->OpenProtocol (Controller, &IScsiControllerTagGuid, nullptr, Binding, Controller,
                                     EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
  {
    return EFI_ALREADY_STARTED;
  }

  if (EFI_ERROR (gBS->OpenProtocol (Controller, &gEfiTcp4ServiceBindingProtocolGuid, nullptr, Binding, Controller,
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
  {
    return EFI_UNSUPPORTED;
  }

  if (EFI_ERROR (IScsiRemainingPathSupported (RemainingDevicePath))) {
    return EFI_UNSUPPORTED;
  }

  if (IScsiPortUsesDhcp (Controller) &&
      EFI_ERROR (gBS->OpenProtocol (Controller, &gEfiDhcp4ServiceBindingProtocolGuid, nullptr, Binding, Controller,
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
  {
    return EFI_UNSUPPORTED;
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiBindingStart (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_HANDLE         Binding = This->DriverBindingHandle;
  IScsiPortInstance  *Port   = IScsiCreatePortInstance (Binding, Controller);
  if (Port == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = NetServiceChildCreate (Controller, Binding, &gEfiTcp4ServiceBindingProtocolGuid,
                                              &Port->TcpChild);
  if (EFI_ERROR (Status)) {
    Port->TcpChild = nullptr;
    ReleaseUnreachablePort (Port, FALSE);
    return Status;
  }

  VOID  *Tcp4 = nullptr;
  Status = gBS->OpenProtocol (Port->TcpChild, &gEfiTcp4ProtocolGuid, &Tcp4, Binding, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    ReleaseUnreachablePort (Port, FALSE);
    return Status;
  }

  Status = gBS->InstallProtocolInterface (&Controller, &IScsiControllerTagGuid, EFI_NATIVE_INTERFACE, &Port->Tag);
  if (EFI_ERROR (Status)) {
    ReleaseUnreachablePort (Port, TRUE);
    return Status;
  }

  // From here on the controller counts as managed: what a failure leaves
  // in place (instance, tag, form entry, the TCP child) is Stop's to remove.
  Status = StartManagedPort (Port);
  if (EFI_ERROR (Status)) {
    IScsiAbortSession (&Port->Session);
    return Status;
  }

  // The port works; a table that could not be published is reported all the same.
  return IScsiInstallIbft ();
}

extern "C" EFI_STATUS EFIAPI
IScsiBindingStop (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  UINTN                        NumberOfChildren,
  EFI_HANDLE                   *ChildHandleBuffer
  )
{
  EFI_HANDLE  Binding = This->DriverBindingHandle;
  if (NumberOfChildren > 0) {
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *PassThru = nullptr;
    if (EFI_ERROR (gBS->OpenProtocol (ChildHandleBuffer[0], &gEfiExtScsiPassThruProtocolGuid, (VOID **) &PassThru,
                                      Binding, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    {
      return EFI_DEVICE_ERROR;
    }

    IScsiPortInstance  *Port = ISCSI_PORT_FROM_PASS_THRU (PassThru);
    gBS->CloseProtocol (Port->TcpChild, &gEfiTcp4ProtocolGuid, Binding, Port->PassThruHandle);
    if (!IsListEmpty (&Port->Session.Conns)) {
      IScsiConnectionRecord  *Conn = BASE_CR (ListFirstNode (&Port->Session.Conns), IScsiConnectionRecord, Link);
      gBS->CloseProtocol (Conn->TcpIo.Handle, &gEfiTcp4ProtocolGuid, Binding, Port->PassThruHandle);
    }

    return EFI_SUCCESS;
  }

  EFI_HANDLE  NicHandle = NetFindNicHandle (Controller, &gEfiTcp4ProtocolGuid);
  VOID        *Tag      = nullptr;
  if ((NicHandle == nullptr) ||
      EFI_ERROR (gBS->OpenProtocol (NicHandle, &IScsiControllerTagGuid, &Tag, Binding, NicHandle,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
  {
    return EFI_DEVICE_ERROR;
  }

  IScsiPortInstance  *Port = ISCSI_PORT_FROM_TAG (Tag);
  if (Port->TcpChild != nullptr) {
    gBS->CloseProtocol (Port->TcpChild, &gEfiTcp4ProtocolGuid, Binding, NicHandle);
    NetServiceChildDestroy (NicHandle, Binding, &gEfiTcp4ServiceBindingProtocolGuid, Port->TcpChild);
    Port->TcpChild = nullptr;
  }

  // The port is stopped whatever follows; a form or a table that could not
  // follow the change is still reported.
  EFI_STATUS  FormStatus = IScsiFormPortEntry (Binding, NicHandle, FALSE);
  gBS->UninstallProtocolInterface (NicHandle, &IScsiControllerTagGuid, &Port->Tag);
  EFI_STATUS  TableStatus = IScsiInstallIbft ();
  IScsiAbortSession (&Port->Session);
  EFI_STATUS  Status = IScsiFreePortInstance (Port);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return EFI_ERROR (FormStatus) ? FormStatus : TableStatus;
}
