/** @file
  Webloader's driver model: the IPv4 and IPv6 driver bindings that give
  every network controller one context and, per IP version, a child with
  the load-file protocol; the entry point; the component names.

  Start on a controller whose other IP version already runs reuses its
  context; a failed Start takes down what it made (and the context, when
  it made that too). Stop is reached through a child handle of a lower
  protocol that the driver opened BY_DRIVER.
**/
#include "Webloader.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

extern "C" {

// This GUID tags a controller that has a context: NewContext installs it with the context's Id
// field as interface, and ContextOf finds the context again through it.
EFI_GUID  HttpBootModuleGuid       = { 0xECEBCB00, 0xD9C8, 0x11E4, { 0xAF, 0x3D, 0x8C, 0xDC, 0xD4, 0x26, 0xC9, 0x73 } };
EFI_GUID  HttpBootSetupFormsetGuid = { 0x4D20583A, 0x7765, 0x4E7A, { 0x8A, 0x67, 0xDC, 0xDE, 0x74, 0xEE, 0x3E, 0xC5 } };
EFI_GUID  gHttpBootNii31Guid        = { 0x1ACED566, 0x76ED, 0x4218, { 0xBC, 0x81, 0x76, 0x7F, 0x1F, 0x97, 0x7A, 0x89 } };

// The two trailing nulls are the image handle and the driver binding handle. The latter is the
// agent of the opens and closes below, so it has to be filled in before Start or Stop can run.
EFI_DRIVER_BINDING_PROTOCOL  gHttpBootIp4DriverBinding = {
  HttpBootIp4BindingSupported, HttpBootIp4BindingStart, HttpBootIp4BindingStop, 0x0a, nullptr, nullptr
};

EFI_DRIVER_BINDING_PROTOCOL  gHttpBootIp6DriverBinding = {
  HttpBootIp6BindingSupported, HttpBootIp6BindingStart, HttpBootIp6BindingStop, 0x0a, nullptr, nullptr
};

// Start copies this template into each child, so that every child has a LoadFile interface at an
// address of its own, inside its HttpBootNicChild.
CONST EFI_LOAD_FILE_PROTOCOL  HttpBootLoadFileTemplate = { HttpBootChildLoadFile };

}

namespace {

/// What differs between the two bindings.
struct IpVersionBinding {
  // Besides selecting the address family, this flag decides which fields of the shared context a
  // helper works on, for example Dhcp6Child or Dhcp4Child.
  BOOLEAN     UsingIpv6;
  EFI_GUID    *DhcpServiceBinding;
  EFI_GUID    *DhcpProtocol;
};

CONST IpVersionBinding  mIp4 = { FALSE, &gEfiDhcp4ServiceBindingProtocolGuid, &gEfiDhcp4ProtocolGuid };
CONST IpVersionBinding  mIp6 = { TRUE, &gEfiDhcp6ServiceBindingProtocolGuid, &gEfiDhcp6ProtocolGuid };

// Tests without opening anything, so no close is owed. The DHCP service binding is what separates
// the versions: a controller that offers DHCPv4 but not DHCPv6 passes for mIp4 and fails for mIp6
// at the first entry.
EFI_STATUS
Supported (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  CONST IpVersionBinding       &Version
  )
{
  EFI_GUID    *Needed[] = { Version.DhcpServiceBinding, &gEfiHttpServiceBindingProtocolGuid, &gEfiDevicePathProtocolGuid };
  EFI_STATUS  Status;

  for (UINTN Index = 0; Index < ARRAY_SIZE (Needed); Index++) {
    Status = gBS->OpenProtocol (Controller, Needed[Index], nullptr, This->DriverBindingHandle, Controller,
                                EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  return EFI_SUCCESS;
}

/// The context of a controller through its tag protocol, or nullptr.
HttpBootControllerContext *
ContextOf (
  EFI_HANDLE  Controller,
  EFI_HANDLE  Agent,
  EFI_STATUS  *Status
  )
{
  UINT32                     *Id;
  HttpBootControllerContext  *Private;

  *Status = gBS->OpenProtocol (Controller, &HttpBootModuleGuid, (VOID **)&Id, Agent, Controller,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (*Status)) {
    return nullptr;
  }

  // The installed interface is the address of a field inside the context, and the macro steps back
  // from it to the start of the structure. This works only while the tag is installed with
  // &Private->Id.
  Private = HTTP_BOOT_PRIVATE_DATA_FROM_ID (Id);
  ASSERT (Private->Signature == HTTP_BOOT_PRIVATE_DATA_SIGNATURE);
  return Private;
}

/// Takes down a context that no child uses any more.
VOID
DropContext (
  HttpBootControllerContext  *Private,
  BOOLEAN                    TagInstalled
  )
{
  HttpBootDropCache (Private);
  HttpBootFormTeardown (Private);
  // The tag has to go before the memory is freed, since its interface points into this block and a
  // later ContextOf would follow it. NewContext passes FALSE when it fails before the tag is in
  // place.
  if (TagInstalled) {
    gBS->UninstallProtocolInterface (Private->Controller, &HttpBootModuleGuid, &Private->Id);
  }

  FreePool (Private);
}

// Builds the per-controller state that both IP versions share and publishes it last, so ContextOf
// cannot find a context whose setup form or parent path is still missing. On failure *Result is
// not written and nothing remains allocated.
EFI_STATUS
NewContext (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  HttpBootControllerContext    **Result
  )
{
  HttpBootControllerContext  *Private;
  EFI_STATUS                 Status;

  Private = (HttpBootControllerContext *)AllocateZeroPool (sizeof (HttpBootControllerContext));
  if (Private == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Private->Signature       = HTTP_BOOT_PRIVATE_DATA_SIGNATURE;
  Private->Controller      = Controller;
  Private->SelectProxyType = HttpOfferTypeMax;
  // The list head must be valid before the first failure exit, because DropContext hands the
  // context to HttpBootDropCache even when nothing was ever cached.
  InitListHead (&Private->CacheList);
  // This interface is optional: its absence leaves a null pointer and Start goes on, whereas a
  // missing device path below ends it. Both are GET_PROTOCOL opens, which need no matching close.
  if (EFI_ERROR (gBS->OpenProtocol (Controller, &gHttpBootNii31Guid, (VOID **)&Private->Nii, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Private->Nii = nullptr;
  }

  Status = gBS->OpenProtocol (Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Private->ParentDevicePath,
                              This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR (Status)) {
    Status = HttpBootFormSetup (Private);
  }

  if (EFI_ERROR (Status)) {
    DropContext (Private, FALSE);
    return Status;
  }

  // InstallProtocolInterface takes the handle by address because it can create one. Here the local
  // copy is not null, so the tag lands on the existing controller.
  Status = gBS->InstallProtocolInterface (&Controller, &HttpBootModuleGuid, EFI_NATIVE_INTERFACE, &Private->Id);
  if (EFI_ERROR (Status)) {
    DropContext (Private, FALSE);
    return Status;
  }

  *Result = Private;
  return EFI_SUCCESS;
}

/// The child's device path: the controller's, an empty IP node of the
/// version, and an empty URI node.
EFI_DEVICE_PATH_PROTOCOL *
ChildPath (
  HttpBootControllerContext  *Private,
  BOOLEAN                    UsingIpv6
  )
{
  EFI_DEVICE_PATH_PROTOCOL  UriNode;
  EFI_DEVICE_PATH_PROTOCOL  *WithIp;
  EFI_DEVICE_PATH_PROTOCOL  *Path;

  WithIp = HttpBootAppendEmptyIpNode (Private->ParentDevicePath, UsingIpv6, 64);
  if (WithIp == nullptr) {
    return nullptr;
  }

  // The node is a bare header, so its length equals the 4 bytes of the generic structure and no
  // URI text follows.
  UriNode.Type    = MESSAGING_DEVICE_PATH;
  UriNode.SubType = MSG_URI_DP;
  SetDevicePathNodeLength (&UriNode, sizeof (UriNode));
  // Appending returns a new allocation and leaves its input alone, so the intermediate path is
  // freed whether or not this succeeds. A null result is passed on, and Start turns it into
  // EFI_OUT_OF_RESOURCES.
  Path = AppendDevicePathNode (WithIp, &UriNode);
  FreePool (WithIp);
  return Path;
}

/// The lower children of one IP version: DHCP (and IPv6) children opened
/// BY_DRIVER, the configuration protocol of the controller.
EFI_STATUS
OpenLowerChildren (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  HttpBootControllerContext    *Private,
  CONST IpVersionBinding       &Version
  )
{
  EFI_HANDLE  Agent = This->DriverBindingHandle;
  EFI_HANDLE  Nic   = Private->Controller;
  EFI_HANDLE  *DhcpChild;
  VOID        **Dhcp;
  EFI_STATUS  Status;

  // The handles and interfaces are written straight into the context. When a later step fails, the
  // caller's HttpBootStopChildren4 or HttpBootStopChildren6 therefore finds what was already made,
  // and this function undoes nothing itself.
  DhcpChild = Version.UsingIpv6 ? &Private->Dhcp6Child : &Private->Dhcp4Child;
  Dhcp      = Version.UsingIpv6 ? (VOID **)&Private->Dhcp6 : (VOID **)&Private->Dhcp4;
  Status    = NetServiceChildCreate (Nic, Agent, Version.DhcpServiceBinding, DhcpChild);
  if (!EFI_ERROR (Status)) {
    Status = gBS->OpenProtocol (*DhcpChild, Version.DhcpProtocol, Dhcp, Agent, Nic, EFI_OPEN_PROTOCOL_BY_DRIVER);
    // The interface pointer doubles as the record that the BY_DRIVER open exists. Were it left set
    // after a failed open, CloseDhcpChild would close something that was never opened.
    if (EFI_ERROR (Status)) {
      *Dhcp = nullptr;
    }
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  // IPv4 needs no IP child of its own here; the configuration protocol sits on the controller and
  // is only looked up, so teardown has nothing to close for it.
  if (!Version.UsingIpv6) {
    return gBS->OpenProtocol (Nic, &gEfiIp4Config2ProtocolGuid, (VOID **)&Private->Ip4Config2, Agent, Nic,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }

  Status = NetServiceChildCreate (Nic, Agent, &gEfiIp6ServiceBindingProtocolGuid, &Private->Ip6Child);
  if (!EFI_ERROR (Status)) {
    Status = gBS->OpenProtocol (Private->Ip6Child, &gEfiIp6ProtocolGuid, (VOID **)&Private->Ip6, Agent, Nic,
                                EFI_OPEN_PROTOCOL_BY_DRIVER);
    // The same convention as for DHCP: a null Ip6 with a non-null Ip6Child means the child was
    // created but not opened, and it still has to be destroyed.
    if (EFI_ERROR (Status)) {
      Private->Ip6 = nullptr;
    }
  }

  if (!EFI_ERROR (Status)) {
    Status = gBS->OpenProtocol (Nic, &gEfiIp6ConfigProtocolGuid, (VOID **)&Private->Ip6Config, Agent, Nic,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }

  return Status;
}

// Brings one IP version up on a controller: find or make the context, allocate the NIC child, open
// the lower children, build the path, then publish the child handle. The load-file protocol comes
// after the lower children so that a caller cannot reach a child that still lacks them.
EFI_STATUS
Start (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  CONST IpVersionBinding       &Version
  )
{
  HttpBootControllerContext  *Private;
  HttpBootNicChild           *Nic;
  HttpBootNicChild           **Slot;
  BOOLEAN                    NewlyMade;
  UINT32                     *Id;
  EFI_STATUS                 Status;

  Private   = ContextOf (Controller, This->DriverBindingHandle, &Status);
  // ContextOf yields nothing on the first Start for a controller. The flag remembers who made the
  // context, since a failing second version must leave the first version's context in place.
  NewlyMade = (BOOLEAN)(Private == nullptr);
  if (NewlyMade) {
    Status = NewContext (This, Controller, &Private);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  Slot = Version.UsingIpv6 ? &Private->Ip6Nic : &Private->Ip4Nic;
  // A repeated Start of the same version succeeds without making anything. A context made just
  // above cannot get here, because its zeroed memory leaves both slots null.
  if (*Slot != nullptr) {
    return EFI_SUCCESS;
  }

  Nic = (HttpBootNicChild *)AllocateZeroPool (sizeof (HttpBootNicChild));
  if (Nic == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Failed;
  }

  // The child joins the context's slot before any lower child is opened, so the failure path can
  // find and free it through that slot. Private is a back pointer and owns nothing.
  Nic->Signature   = HTTP_BOOT_VIRTUAL_NIC_SIGNATURE;
  Nic->Private     = Private;
  Nic->ImageHandle = This->DriverBindingHandle;
  *Slot            = Nic;

  Status = OpenLowerChildren (This, Private, Version);
  if (EFI_ERROR (Status)) {
    goto Failed;
  }

  Nic->DevicePath = ChildPath (Private, Version.UsingIpv6);
  if (Nic->DevicePath == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Failed;
  }

  // Nic->Controller is still null from the zeroed allocation, which makes the install create a new
  // handle and store it there.
  CopyMem (&Nic->LoadFile, &HttpBootLoadFileTemplate, sizeof (Nic->LoadFile));
  Status = gBS->InstallMultipleProtocolInterfaces (&Nic->Controller, &gEfiLoadFileProtocolGuid, &Nic->LoadFile,
                                                   &gEfiDevicePathProtocolGuid, Nic->DevicePath, nullptr);
  if (EFI_ERROR (Status)) {
    // RemoveNicChild takes a non-null handle to mean that the protocols are installed, so the
    // field has to say otherwise after a failed install.
    Nic->Controller = nullptr;
    goto Failed;
  }

  // The tag opened for the child makes it a child of the controller.
  Status = gBS->OpenProtocol (Controller, &HttpBootModuleGuid, (VOID **)&Id, This->DriverBindingHandle,
                              Nic->Controller, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR (Status)) {
    goto Failed;
  }

  return EFI_SUCCESS;

// The stop helpers check each resource before releasing it, which lets one label serve every
// stage, from a failed allocation with an empty slot to a child that is already installed.
Failed:
  if (Version.UsingIpv6) {
    HttpBootStopChildren6 (This, Private);
  } else {
    HttpBootStopChildren4 (This, Private);
  }

  if (NewlyMade) {
    // The tag is always installed here, because NewContext returns a context only after installing
    // it.
    DropContext (Private, TRUE);
  }

  return Status;
}

/// The network controller behind a lower child: the controller of the
/// first BY_DRIVER open of the child's HTTP protocol, else of its DHCP
/// protocol (nullptr when there is none). Unlike a plain search, a search
/// that could not read the open records says so: that must not pass for
/// "nothing to stop", or the children would outlive the driver.
EFI_STATUS
FindNic (
  EFI_HANDLE              Handle,
  CONST IpVersionBinding  &Version,
  EFI_HANDLE              *Nic
  )
{
  EFI_GUID                             *Protocols[] = { &gEfiHttpProtocolGuid, Version.DhcpProtocol };
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY  *Opens;
  UINTN                                Count;
  EFI_STATUS                           Status;

  *Nic = nullptr;
  for (UINTN Index = 0; Index < ARRAY_SIZE (Protocols) && *Nic == nullptr; Index++) {
    Opens  = nullptr;
    Count  = 0;
    Status = gBS->OpenProtocolInformation (Handle, Protocols[Index], &Opens, &Count);
    // Only lack of memory is reported. Other errors, such as the protocol not being on this
    // handle, leave Opens null, and the search moves on to the DHCP protocol.
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }

    for (UINTN Open = 0; Open < Count && Opens != nullptr; Open++) {
      // Attributes is a bit mask, so the BY_DRIVER bit is tested rather than compared; an entry
      // opened BY_DRIVER and EXCLUSIVE matches as well.
      if ((Opens[Open].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        *Nic = Opens[Open].ControllerHandle;
        break;
      }
    }

    if (Opens != nullptr) {
      // The records are pool memory owned by the caller and are freed in each round, also after a
      // match, since the handle has been copied out by then.
      FreePool (Opens);
    }
  }

  return EFI_SUCCESS;
}

// Takes one IP version down, starting from the lower child handle it is given: FindNic leads to
// the controller and ContextOf to the shared context. The order is to end a running boot session,
// release that version's children, and drop the context once neither version uses it.
EFI_STATUS
Stop (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   ControllerHandle,
  CONST IpVersionBinding       &Version
  )
{
  EFI_HANDLE                 NicHandle;
  HttpBootControllerContext  *Private;
  EFI_STATUS                 Status;

  Status = FindNic (ControllerHandle, Version, &NicHandle);
  // A handle without a matching open gives EFI_SUCCESS here, as there is nothing to stop; a failed
  // search returns its error.
  if (EFI_ERROR (Status) || (NicHandle == nullptr)) {
    return Status;
  }

  Private = ContextOf (NicHandle, This->DriverBindingHandle, &Status);
  if (Private == nullptr) {
    return Status;
  }

  Status = HttpBootChildStop (Private);
  // EFI_NOT_STARTED means there was no session to end and does not block the teardown. Any other
  // error returns before anything is released, so the driver stays whole and Stop can be called
  // again.
  if (EFI_ERROR (Status) && (Status != EFI_NOT_STARTED)) {
    return Status;
  }

  if (Version.UsingIpv6) {
    HttpBootStopChildren6 (This, Private);
  } else {
    HttpBootStopChildren4 (This, Private);
  }

  // With both versions running, stopping IPv4 clears Ip4Nic but leaves Ip6Nic set, so the context
  // survives; stopping IPv6 afterwards empties the second slot and frees it.
  if ((Private->Ip4Nic == nullptr) && (Private->Ip6Nic == nullptr)) {
    DropContext (Private, TRUE);
  }

  return EFI_SUCCESS;
}

// Undoes the DHCP half of OpenLowerChildren, also when that got only as far as creating the child.
// Both fields are null afterwards, so a second call returns at once.
VOID
CloseDhcpChild (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  HttpBootControllerContext    *Private,
  CONST IpVersionBinding       &Version
  )
{
  EFI_HANDLE  *DhcpChild = Version.UsingIpv6 ? &Private->Dhcp6Child : &Private->Dhcp4Child;
  BOOLEAN     Opened     = Version.UsingIpv6 ? Private->Dhcp6 != nullptr : Private->Dhcp4 != nullptr;

  if (*DhcpChild == nullptr) {
    return;
  }

  if (Opened) {
    // The close names the same agent and controller as the open did, which is how the firmware
    // finds the open record. It comes before the destroy, which would otherwise meet a child still
    // held BY_DRIVER.
    gBS->CloseProtocol (*DhcpChild, Version.DhcpProtocol, This->DriverBindingHandle, Private->Controller);
  }

  NetServiceChildDestroy (Private->Controller, This->DriverBindingHandle, Version.DhcpServiceBinding, *DhcpChild);
  *DhcpChild = nullptr;
  if (Version.UsingIpv6) {
    Private->Dhcp6 = nullptr;
  } else {
    Private->Dhcp4 = nullptr;
  }
}

// Takes the slot rather than the child, so that it can clear the context's pointer; Stop reads the
// two slots to decide whether the context is still in use. An empty slot is accepted.
VOID
RemoveNicChild (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  HttpBootControllerContext    *Private,
  HttpBootNicChild             **Slot
  )
{
  HttpBootNicChild  *Nic = *Slot;

  if (Nic == nullptr) {
    return;
  }

  if (Nic->Controller != nullptr) {
    // The parent-child link is closed while the child handle still exists; removing the last
    // protocol from a handle makes the handle invalid. If Start failed at that very link, this
    // close finds no record and its result is ignored.
    gBS->CloseProtocol (Private->Controller, &HttpBootModuleGuid, This->DriverBindingHandle, Nic->Controller);
    gBS->UninstallMultipleProtocolInterfaces (Nic->Controller, &gEfiLoadFileProtocolGuid, &Nic->LoadFile,
                                              &gEfiDevicePathProtocolGuid, Nic->DevicePath, nullptr);
  }

  // The path is freed after the uninstall because the installed device path protocol is this same
  // buffer. It may exist without a handle when Start failed at the install.
  if (Nic->DevicePath != nullptr) {
    FreePool (Nic->DevicePath);
  }

  FreePool (Nic);
  *Slot = nullptr;
}

VOID
DestroyHttpIo (
  HttpBootControllerContext  *Private
  )
{
  // HttpIo is embedded in the context, so there is no pointer to test; the flag alone says whether
  // it was created, and clearing it makes a further call do nothing.
  if (Private->HttpCreated) {
    HttpBootIoDestroy (&Private->HttpIo);
    Private->HttpCreated = FALSE;
  }
}

// Each component name protocol has its own language code form: the older one uses the three-letter
// code, the second the two-letter one. The name tables list both as "eng;en", so one table serves
// both.
CONST CHAR8  mLanguages[]  = "eng";
CONST CHAR8  mLanguages2[] = "en";

UnicodeStringTableEntry  mDriverNameTable[] = {
  { (CHAR8 *)"eng;en", (CHAR16 *)u"UEFI HTTP Boot Driver" },
  { nullptr,           nullptr                             }
};

UnicodeStringTableEntry  mControllerNameTable[] = {
  { (CHAR8 *)"eng;en", (CHAR16 *)u"UEFI Http Boot Controller" },
  { nullptr,           nullptr                                 }
};

EFI_STATUS
EFIAPI
HttpBootGetDriverName (
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  CHAR8                        *Language,
  CHAR16                       **DriverName
  )
{
  // Both protocols share this function through a cast, so the address of This tells them apart.
  // The second protocol's instance has another address and selects the two-letter form.
  BOOLEAN  Iso639 = (BOOLEAN)(This == &gHttpBootComponentName);

  return LookupUnicodeString (Language, Iso639 ? mLanguages : mLanguages2, mDriverNameTable, DriverName, Iso639);
}

// Names a controller only if this driver manages it: the handle is traced to a network controller,
// which must carry the tag that NewContext installs. The tag's interface itself is not used.
EFI_STATUS
EFIAPI
HttpBootGetControllerName (
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  EFI_HANDLE                   ControllerHandle,
  EFI_HANDLE                   ChildHandle,
  CHAR8                        *Language,
  CHAR16                       **ControllerName
  )
{
  BOOLEAN     Iso639 = (BOOLEAN)(This == &gHttpBootComponentName);
  EFI_HANDLE  NicHandle;
  UINT32      *Id;
  EFI_STATUS  Status;

  // Names exist for controllers alone, so a request about a child handle is turned down.
  if ((ControllerHandle == nullptr) || (ChildHandle != nullptr)) {
    return EFI_UNSUPPORTED;
  }

  // The IPv4 search goes first, and the IPv6 one runs only when it finds nothing. One hit is
  // enough, as both versions share the same name table.
  NicHandle = HttpBootNicOfIp4Child (ControllerHandle);
  if (NicHandle == nullptr) {
    NicHandle = HttpBootNicOfIp6Child (ControllerHandle);
  }

  if (NicHandle == nullptr) {
    return EFI_UNSUPPORTED;
  }

  Status = gBS->HandleProtocol (NicHandle, &HttpBootModuleGuid, (VOID **)&Id);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return LookupUnicodeString (Language, Iso639 ? mLanguages : mLanguages2, mControllerNameTable, ControllerName, Iso639);
}

}  // namespace

extern "C" {

EFI_COMPONENT_NAME_PROTOCOL  gHttpBootComponentName = {
  HttpBootGetDriverName, HttpBootGetControllerName, (CHAR8 *)mLanguages
};

// The casts change only the type of This, so the same two functions serve both protocols and tell
// them apart by its address.
EFI_COMPONENT_NAME2_PROTOCOL  gHttpBootComponentName2 = {
  (EFI_COMPONENT_NAME2_GET_DRIVER_NAME)HttpBootGetDriverName,
  (EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)HttpBootGetControllerName,
  (CHAR8 *)mLanguages2
};

// Registers the two bindings as a unit: the driver stays loaded with both or, on an error, with
// neither.
EFI_STATUS
EFIAPI
WebloaderEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = InstallDriverModelProtocols (ImageHandle, SystemTable, &gHttpBootIp4DriverBinding, ImageHandle,
                                        &gHttpBootComponentName, &gHttpBootComponentName2);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A handle can hold only one instance of a given protocol, so the second binding cannot share
  // ImageHandle; the null handle asks for a new one.
  Status = InstallDriverModelProtocols (ImageHandle, SystemTable, &gHttpBootIp6DriverBinding, nullptr,
                                        &gHttpBootComponentName, &gHttpBootComponentName2);
  if (EFI_ERROR (Status)) {
    // The first binding is withdrawn when the second fails, since an image whose entry point
    // returns an error is unloaded and its protocols would point into freed memory. Status keeps
    // the original error.
    gBS->UninstallMultipleProtocolInterfaces (ImageHandle, &gEfiDriverBindingProtocolGuid, &gHttpBootIp4DriverBinding,
                                              &gEfiComponentNameProtocolGuid, &gHttpBootComponentName,
                                              &gEfiComponentName2ProtocolGuid, &gHttpBootComponentName2, nullptr);
  }

  return Status;
}

EFI_STATUS
EFIAPI
WebloaderUnload (
  EFI_HANDLE  ImageHandle
  )
{
  return NetUnloadImageBindings (ImageHandle);
}

}

// The six binding functions differ only in the version record they pass on. RemainingDevicePath is
// ignored, so Start makes its child whatever path is asked for.
EFI_STATUS
EFIAPI
HttpBootIp4BindingSupported (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   ControllerHandle,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  return Supported (This, ControllerHandle, mIp4);
}

EFI_STATUS
EFIAPI
HttpBootIp6BindingSupported (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   ControllerHandle,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  return Supported (This, ControllerHandle, mIp6);
}

EFI_STATUS
EFIAPI
HttpBootIp4BindingStart (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   ControllerHandle,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  return Start (This, ControllerHandle, mIp4);
}

EFI_STATUS
EFIAPI
HttpBootIp6BindingStart (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   ControllerHandle,
  EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  return Start (This, ControllerHandle, mIp6);
}

// The child list is not consulted: one call takes down the whole IP version found from
// ControllerHandle, whatever NumberOfChildren says.
EFI_STATUS
EFIAPI
HttpBootIp4BindingStop (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   ControllerHandle,
  UINTN                        NumberOfChildren,
  EFI_HANDLE                   *ChildHandleBuffer
  )
{
  return Stop (This, ControllerHandle, mIp4);
}

EFI_STATUS
EFIAPI
HttpBootIp6BindingStop (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  EFI_HANDLE                   ControllerHandle,
  UINTN                        NumberOfChildren,
  EFI_HANDLE                   *ChildHandleBuffer
  )
{
  return Stop (This, ControllerHandle, mIp6);
}

// Runs from Stop and from a failed Start, so each step accepts a resource that was never made. The
// NIC child goes last, after the lower children it works with.
VOID
HttpBootStopChildren4 (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  HttpBootControllerContext    *Private
  )
{
  CloseDhcpChild (This, Private, mIp4);
  DestroyHttpIo (Private);
  RemoveNicChild (This, Private, &Private->Ip4Nic);
}

VOID
HttpBootStopChildren6 (
  EFI_DRIVER_BINDING_PROTOCOL  *This,
  HttpBootControllerContext    *Private
  )
{
  // Ip6 is set only after a successful open, so it decides about the close, while Ip6Child decides
  // about the destroy. Both end up null, which lets a later Start begin afresh on the same
  // context.
  if (Private->Ip6Child != nullptr) {
    if (Private->Ip6 != nullptr) {
      gBS->CloseProtocol (Private->Ip6Child, &gEfiIp6ProtocolGuid, This->DriverBindingHandle, Private->Controller);
      Private->Ip6 = nullptr;
    }

    NetServiceChildDestroy (Private->Controller, This->DriverBindingHandle, &gEfiIp6ServiceBindingProtocolGuid,
                            Private->Ip6Child);
    Private->Ip6Child = nullptr;
  }

  CloseDhcpChild (This, Private, mIp6);
  DestroyHttpIo (Private);
  RemoveNicChild (This, Private, &Private->Ip6Nic);
}
