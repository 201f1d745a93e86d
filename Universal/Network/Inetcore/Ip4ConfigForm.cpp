/** @file
  The IPv4 configuration form of each controller: DHCP or a static
  address, mask, gateway and DNS servers, shown from and applied through
  the controller's configuration 2 protocol.

  The form lives on a child handle of the controller with a vendor device
  path and the configuration access protocol. The browser's text fields
  are the user's input: each is read into a buffer of its own size plus a
  terminator before it is converted, and what the form shows is cut to
  whole addresses that fit its field.

  The access members run at the browser's level (TPL_APPLICATION); the
  pop-ups wait for a key there.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "Ip4ConfigHii.h"

extern "C" {

// Sets up, fills and applies the IPv4 form that the browser shows for one controller. Set-up
// publishes the access members on a child handle and registers the form's packages; unload takes
// both away again. When the browser asks for values, the current configuration is read through the
// protocol's GetData and turned into the text of a store on the stack. Data coming back, by a
// routed configuration or by the save question, go through one apply path that checks every static
// value before any is sent with SetData. The values being applied are kept in the instance's
// PendingValues, which owns their buffers until the next static apply or the unload.
EFI_GUID  Ip4Config2FormSetGuid    = IP4_CONFIG2_FORM_SET_GUID;
EFI_GUID  Ip4Config2DevicePathGuid = { 0x9FB1A1F3, 0x3B71, 0x4324, { 0xB3, 0x9A, 0x74, 0x5C, 0xBB, 0x01, 0x5F, 0xFF } };

// The name and the form set GUID together identify the store; extract, route and the browser data
// call must all pass the same pair, or the browser's data would not be matched to this store.
#define IP4_FORM_STORE_NAME   u"IP4_CONFIG2_IFR_NVDATA"
/// The longest title text the form's strings are formatted into.
#define IP4_FORM_TITLE_CHARS  64
/// Units of 100 ns the save waits for an address still being applied.
#define IP4_FORM_ADDRESS_WAIT  50000000ULL
#define IP4_FORM_POPUP_ATTRIBUTE  (EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE)

// Steps back from the embedded protocol to the structure around it. CR compares the signature
// where debug assertions are enabled, so Signature has to be set before an access member can run.
#define IP4_FORM_CALLBACK_INFO_FROM_CONFIG_ACCESS(Access) \
  CR (Access, Ip4FormCallbackInfo, ConfigAccess, IP4_FORM_CALLBACK_INFO_SIGNATURE)

// Recovers the instance in two steps: from the protocol to the callback info it is embedded in,
// then from that to the instance embedding it. This works only for the ConfigAccess member that
// Ip4FormSetup installed, not for a copy of it.
static Ip4Config2Instance *
Ip4FormInstanceOf (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This
  )
{
  Ip4FormCallbackInfo  *Info = IP4_FORM_CALLBACK_INFO_FROM_CONFIG_ACCESS (This);
  return BASE_CR (Info, Ip4Config2Instance, CallbackInfo);
}

// Shows a box with a single line of text; the closing nullptr ends CreatePopUp's variable argument
// list.
static VOID
Ip4FormPopUp (
  CONST CHAR16  *Message
  )
{
  EFI_INPUT_KEY  Key;
  CreatePopUp (IP4_FORM_POPUP_ATTRIBUTE, &Key, Message, nullptr);
}

/// A text field of the store with a terminator behind its last character,
/// whether or not the browser left one.
static VOID
Ip4FormFieldText (
  CONST CHAR16  *Field,
  UINTN         FieldChars,
  CHAR16        *Text
  )
{
  // Text must have room for FieldChars + 1 characters, since a full field is copied whole and the
  // terminator goes behind it. With FieldChars 4, a field of '1', '0', 0, 'x' gives "10", while
  // 'a', 'b', 'c', 'd' fills Text[0] to Text[3] and puts the terminator in Text[4].
  UINTN  Length = 0;
  // The length is tested before the character is read, so a field without a terminator is not read
  // past its end. The unaligned reads make no demand on where the field lies in the store.
  while ((Length < FieldChars) && (ReadUnaligned16 (reinterpret_cast<CONST UINT16 *>(Field + Length)) != 0)) {
    Text[Length] = ReadUnaligned16 (reinterpret_cast<CONST UINT16 *>(Field + Length));
    Length++;
  }

  Text[Length] = CHAR_NULL;
}

// Releases the three address buffers and resets their counts; Policy is left as it is. Because the
// pointers are cleared, calling it again does nothing, which lets the error paths, the next apply
// and the unload all use it.
static VOID
Ip4FormFreePending (
  Ip4Config2PendingValues  *Pending
  )
{
  if (Pending->ManualAddress != nullptr) {
    FreePool (Pending->ManualAddress);
  }

  if (Pending->GatewayAddress != nullptr) {
    FreePool (Pending->GatewayAddress);
  }

  if (Pending->DnsAddress != nullptr) {
    FreePool (Pending->DnsAddress);
  }

  Pending->ManualAddress       = nullptr;
  Pending->ManualAddressCount  = 0;
  Pending->GatewayAddress      = nullptr;
  Pending->GatewayAddressCount = 0;
  Pending->DnsAddress          = nullptr;
  Pending->DnsAddressCount     = 0;
}

//
// Set-up and unload.
//

EFI_STATUS
Ip4FormSetup (
  Ip4Config2Instance  *Instance
  )
{
  // An early return below undoes nothing. The child handle, device path and package list made so
  // far stay recorded in Info, which is what Ip4FormUnload works from.
  Ip4Service           *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  Ip4FormCallbackInfo  *Info    = &Instance->CallbackInfo;
  // The signature and the three members are filled in before the protocol is installed, because it
  // can be called as soon as it is on the handle.
  Info->Signature                  = IP4_FORM_CALLBACK_INFO_SIGNATURE;
  Info->ConfigAccess.ExtractConfig = Ip4FormExtract;
  Info->ConfigAccess.RouteConfig   = Ip4FormRoute;
  Info->ConfigAccess.Callback      = Ip4FormAction;

  // The controller's own path is the parent to which the form's vendor node is added. An open with
  // GET_PROTOCOL needs no matching close.
  EFI_DEVICE_PATH_PROTOCOL  *ParentPath;
  EFI_STATUS                Status = gBS->OpenProtocol (Service->Controller, &gEfiDevicePathProtocolGuid,
                                                        reinterpret_cast<VOID **>(&ParentPath), Service->Image,
                                                        Service->Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = HiiInstallFormHandle (ParentPath, &Ip4Config2DevicePathGuid, &Info->ConfigAccess,
                                 &Info->HiiVendorDevicePath, &Info->ChildHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Ties the form's handle to the controller as its child.
  VOID  *ServiceBinding;
  Status = gBS->OpenProtocol (Service->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &ServiceBinding,
                              Service->Image, Info->ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The packages are registered against the child handle, which ties the form to the access
  // protocol installed there. The final NULL ends the list of packages.
  Info->RegisteredHandle = HiiAddPackages (&Ip4Config2FormSetGuid, Info->ChildHandle, Ip4ConfigBin,
                                           Ip4ConfigStrings, NULL);
  if (Info->RegisteredHandle == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // HiiGetString returns a pool copy, which is freed as soon as the new text has been formatted
  // from it.
  CHAR16  *Help = HiiGetString (Info->RegisteredHandle, STR_IP4_CONFIG2_FORM_HELP, nullptr);
  if (Help == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CHAR16  Text[IP4_FORM_TITLE_CHARS];
  // The size is given in bytes, and the print cuts the text to fit: at most 63 characters and a
  // terminator are written, however long the help string is.
  UnicodeBufferPrint (Text, sizeof (Text), u"%s (MAC:%s)", Help, Service->MacString);
  FreePool (Help);
  // Writes under the same string token, so the form shows the text with the MAC address without
  // any change to the form itself. HiiSetString returns 0 when it fails.
  if (HiiSetString (Info->RegisteredHandle, STR_IP4_CONFIG2_FORM_HELP, Text, nullptr) == 0) {
    return EFI_OUT_OF_RESOURCES;
  }

  UnicodeBufferPrint (Text, sizeof (Text), u"MAC:%s", Service->MacString);
  if (HiiSetString (Info->RegisteredHandle, STR_IP4_CONFIG2_MAC, Text, nullptr) == 0) {
    return EFI_OUT_OF_RESOURCES;
  }

  return EFI_SUCCESS;
}

VOID
Ip4FormUnload (
  Ip4Config2Instance  *Instance
  )
{
  Ip4Service           *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  Ip4FormCallbackInfo  *Info    = &Instance->CallbackInfo;
  // The child handle is null if set-up stopped before making it; then there is no open to close.
  if (Info->ChildHandle != nullptr) {
    // Uses the same controller, image and child as the open in Ip4FormSetup. It comes before the
    // form handle is removed, because that step takes apart the child the open is recorded for.
    gBS->CloseProtocol (Service->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, Service->Image,
                        Info->ChildHandle);
  }

  HiiRemoveFormHandle (&Info->ChildHandle, &Info->HiiVendorDevicePath, &Info->ConfigAccess, &Info->RegisteredHandle);
  Ip4FormFreePending (&Instance->PendingValues);
}

//
// From the configuration to the form.
//

/// An item's whole data in a new pool buffer (size first, then data).
static EFI_STATUS
Ip4FormGetItem (
  Ip4Config2Instance         *Instance,
  EFI_IP4_CONFIG2_DATA_TYPE  Type,
  UINTN                      *Size,
  VOID                       **Data
  )
{
  // Asks twice: a call with size 0 and no buffer yields the size, and the second call fills a
  // buffer of that size. On success the caller owns *Data and must free it; on failure *Data is
  // null and there is nothing to free.
  EFI_IP4_CONFIG2_PROTOCOL  *Config2 = &Instance->Ip4Config2;
  *Size = 0;
  *Data = nullptr;
  EFI_STATUS  Status = Config2->GetData (Config2, Type, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // Success for a size of 0 means the item holds no data. It is reported as EFI_NOT_FOUND, so
    // that callers have one status for "nothing set".
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  *Data = AllocateZeroPool (*Size);
  if (*Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = Config2->GetData (Config2, Type, Size, *Data);
  if (EFI_ERROR (Status)) {
    FreePool (*Data);
    *Data = nullptr;
  }

  return Status;
}

EFI_STATUS
Ip4FormLoad (
  Ip4Config2Instance   *Instance,
  Ip4Config2IfrNvData  *NvData
  )
{
  Ip4Service  *Service = IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE (Instance);
  // Clears the whole store first, so every field not filled in below reads as an empty string or
  // 0.
  ZeroMem (NvData, sizeof (*NvData));
  // Without a configured default interface there are no addresses to show: the form gets
  // Configured 0, and Ip4FormApply ignores a store in that state.
  if ((Service->DefaultInterface == nullptr) || !Service->DefaultInterface->Configured) {
    NvData->Configured = 0;
    return EFI_SUCCESS;
  }

  NvData->Configured = 1;
  UINT32      Policy;
  UINTN       Size   = sizeof (Policy);
  EFI_STATUS  Status = Instance->Ip4Config2.GetData (&Instance->Ip4Config2, Ip4Config2DataTypePolicy, &Size, &Policy);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Under DHCP the text fields stay empty; only the policy is shown.
  if (Policy == Ip4Config2PolicyDhcp) {
    NvData->EnableDhcp = 1;
    return EFI_SUCCESS;
  }

  NvData->EnableDhcp = 0;
  VOID  *Data;
  Status = Ip4FormGetItem (Instance, Ip4Config2DataTypeInterfaceInfo, &Size, &Data);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_IP4_CONFIG2_INTERFACE_INFO  *Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Data);
  // Both addresses are converted to text in the store before the buffer is freed, so nothing in
  // NvData refers to it afterwards.
  Ip4FormAddressToStr (&Info->StationAddress, NvData->LocalIpAddress, IP4_FORM_ADDRESS_CHARS);
  Ip4FormAddressToStr (&Info->SubnetMask, NvData->LocalNetMask, IP4_FORM_ADDRESS_CHARS);
  FreePool (Data);

  // No gateway leaves its field empty; of several, the form shows the
  // first (it holds one).
  Status = Ip4FormGetItem (Instance, Ip4Config2DataTypeGateway, &Size, &Data);
  if (!EFI_ERROR (Status)) {
    // Guards the read of the first address against an item shorter than one address.
    if (Size >= sizeof (EFI_IPv4_ADDRESS)) {
      Ip4FormAddressToStr (static_cast<EFI_IPv4_ADDRESS *>(Data), NvData->LocalGateway, IP4_FORM_ADDRESS_CHARS);
    }

    FreePool (Data);
  } else if (Status != EFI_NOT_FOUND) {
    return Status;
  }

  Status = Ip4FormGetItem (Instance, Ip4Config2DataTypeDnsServer, &Size, &Data);
  if (!EFI_ERROR (Status)) {
    // The item is a packed array of 4-byte addresses, so its size gives the count: 8 bytes are two
    // servers.
    Ip4FormAddressListToStr (static_cast<EFI_IPv4_ADDRESS *>(Data), Size / sizeof (EFI_IPv4_ADDRESS),
                             NvData->LocalDnsServers, IP4_FORM_DNS_CHARS);
    FreePool (Data);
  } else if (Status != EFI_NOT_FOUND) {
    return Status;
  }

  return EFI_SUCCESS;
}

//
// From the form to the configuration.
//

static VOID
EFIAPI
Ip4FormAddressReady (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  *static_cast<BOOLEAN *>(Context) = TRUE;
}

/// The manual address, waiting up to 5 seconds when it is still being
/// applied.
static EFI_STATUS
Ip4FormSetManualAddress (
  Ip4Config2Instance              *Instance,
  EFI_IP4_CONFIG2_MANUAL_ADDRESS  *Manual
  )
{
  // Setting the address can finish later, so this turns it into a call that waits. The
  // notification is registered before SetData, since an address that became ready in between would
  // otherwise go unnoticed.
  EFI_IP4_CONFIG2_PROTOCOL  *Config2 = &Instance->Ip4Config2;
  BOOLEAN                   Ready    = FALSE;
  EFI_EVENT                 Timer    = nullptr;
  EFI_EVENT                 Notify   = nullptr;
  // The timer event has no notify function: it is only polled with CheckEvent below.
  EFI_STATUS                Status   = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  if (!EFI_ERROR (Status)) {
    // Ip4FormAddressReady runs at TPL_NOTIFY and so can interrupt the polling loop to set Ready.
    // It writes to this function's stack, so the event must be closed before the function returns.
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4FormAddressReady, &Ready, &Notify);
  }

  if (!EFI_ERROR (Status)) {
    Status = Config2->RegisterDataNotify (Config2, Ip4Config2DataTypeManualAddress, Notify);
  }

  if (!EFI_ERROR (Status)) {
    Status = Config2->SetData (Config2, Ip4Config2DataTypeManualAddress, sizeof (*Manual), Manual);
    // EFI_NOT_READY means the address was taken but is still being applied; any other status is
    // final and returned without waiting.
    if (Status == EFI_NOT_READY) {
      gBS->SetTimer (Timer, TimerRelative, IP4_FORM_ADDRESS_WAIT);
      // Ends when the notification sets Ready or when CheckEvent stops reporting EFI_NOT_READY
      // because the timer has fired. The wait is 50,000,000 units of 100 ns, which is 5 seconds.
      while (!Ready && (gBS->CheckEvent (Timer) == EFI_NOT_READY)) {
      }

      // After a timeout Status is still EFI_NOT_READY, and Ip4FormApply then sends neither gateway
      // nor DNS servers.
      if (Ready) {
        Status = EFI_SUCCESS;
      }
    }

    // Taken back before the event is closed, so the protocol does not keep an event that no longer
    // exists.
    Config2->UnregisterDataNotify (Config2, Ip4Config2DataTypeManualAddress, Notify);
  }

  // Reached on every path; an event whose creation failed or was skipped is still null here.
  if (Notify != nullptr) {
    gBS->CloseEvent (Notify);
  }

  if (Timer != nullptr) {
    gBS->CloseEvent (Timer);
  }

  return Status;
}

/// The static values of the form, checked; a pop-up says what is wrong.
static EFI_STATUS
Ip4FormReadStatic (
  Ip4Config2IfrNvData  *NvData,
  EFI_IPv4_ADDRESS     *Address,
  EFI_IPv4_ADDRESS     *Mask,
  EFI_IPv4_ADDRESS     *Gateway,
  BOOLEAN              *HasGateway,
  UINTN                *DnsCount,
  EFI_IPv4_ADDRESS     **Dns
  )
{
  // One buffer serves all four fields in turn, so each text must be converted before the next
  // field is read into it.
  CHAR16  Text[IP4_FORM_DNS_TEXT_CHARS];
  Ip4FormFieldText (NvData->LocalNetMask, IP4_FORM_ADDRESS_CHARS, Text);
  if (EFI_ERROR (Ip4FormStrToAddress (Text, Mask)) ||
      ((Ip4AddressToHost (*Mask) != 0) && (Ip4FormPrefixLength (*Mask) == 0)))
  {
    Ip4FormPopUp (u"Invalid Subnet Mask!");
    return EFI_INVALID_PARAMETER;
  }

  Ip4FormFieldText (NvData->LocalIpAddress, IP4_FORM_ADDRESS_CHARS, Text);
  if (EFI_ERROR (Ip4FormStrToAddress (Text, Address))) {
    Ip4FormPopUp (u"Invalid IP address!");
    return EFI_INVALID_PARAMETER;
  }

  // A station needs a subnet: the unicast tests below have no meaning
  // under a zero mask.
  UINT32  HostMask = Ip4AddressToHost (*Mask);
  if (HostMask == 0) {
    Ip4FormPopUp (u"Invalid Subnet Mask!");
    return EFI_INVALID_PARAMETER;
  }

  // The station address can only be judged with its mask, which is why the mask is converted
  // first.
  if (!NetIsIp4Unicast (Ip4AddressToHost (*Address), HostMask)) {
    Ip4FormPopUp (u"Invalid IP address!");
    return EFI_INVALID_PARAMETER;
  }

  // An empty gateway field means none.
  Ip4FormFieldText (NvData->LocalGateway, IP4_FORM_ADDRESS_CHARS, Text);
  *HasGateway = Text[0] != CHAR_NULL;
  if (*HasGateway) {
    if (EFI_ERROR (Ip4FormStrToAddress (Text, Gateway))) {
      Ip4FormPopUp (u"Invalid Gateway!");
      return EFI_INVALID_PARAMETER;
    }

    UINT32  HostGateway = Ip4AddressToHost (*Gateway);
    if ((HostGateway != 0) && !NetIsIp4Unicast (HostGateway, HostMask)) {
      Ip4FormPopUp (u"Invalid Gateway!");
      return EFI_INVALID_PARAMETER;
    }
  }

  Ip4FormFieldText (NvData->LocalDnsServers, IP4_FORM_DNS_CHARS, Text);
  EFI_STATUS  Status = Ip4FormStrToAddressList (Text, DnsCount, Dns);
  // Lack of memory is not a mistake in the input, so it is returned without a pop-up.
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }

  if (EFI_ERROR (Status)) {
    // A list that does not convert is left out; the rest is applied.
    Ip4FormPopUp (u"Invalid Dns Server!");
    *DnsCount = 0;
    *Dns      = nullptr;
    return EFI_SUCCESS;
  }

  for (UINTN Index = 0; Index < *DnsCount; Index++) {
    UINT32  Server = Ip4AddressToHost ((*Dns)[Index]);
    if ((Server == IP4_ALLZERO_ADDRESS) || (Server == IP4_ALLONE_ADDRESS)) {
      Ip4FormPopUp (u"Invalid Dns Server!");
      FreePool (*Dns);
      *Dns      = nullptr;
      *DnsCount = 0;
      return EFI_INVALID_PARAMETER;
    }
  }

  return EFI_SUCCESS;
}

EFI_STATUS
Ip4FormApply (
  Ip4Config2IfrNvData  *NvData,
  Ip4Config2Instance   *Instance
  )
{
  // A store loaded while the interface was not configured carries no values to apply; this counts
  // as success.
  if (NvData->Configured != 1) {
    return EFI_SUCCESS;
  }

  EFI_IP4_CONFIG2_PROTOCOL  *Config2 = &Instance->Ip4Config2;
  Ip4Config2PendingValues   *Pending = &Instance->PendingValues;
  // For DHCP only the policy is sent. The text fields are not looked at, so leftovers in them
  // cannot make the save fail.
  if (NvData->EnableDhcp == 1) {
    Pending->Policy = Ip4Config2PolicyDhcp;
    return Config2->SetData (Config2, Ip4Config2DataTypePolicy, sizeof (Pending->Policy), &Pending->Policy);
  }

  Pending->Policy = Ip4Config2PolicyStatic;
  EFI_IPv4_ADDRESS  Address;
  EFI_IPv4_ADDRESS  Mask;
  EFI_IPv4_ADDRESS  Gateway;
  BOOLEAN           HasGateway = FALSE;
  UINTN             DnsCount   = 0;
  EFI_IPv4_ADDRESS  *Dns       = nullptr;
  // All static values are checked before the first SetData, so a form with a wrong value leaves
  // the controller's configuration as it was.
  EFI_STATUS        Status     = Ip4FormReadStatic (NvData, &Address, &Mask, &Gateway, &HasGateway, &DnsCount, &Dns);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Drops the values of the previous apply only after the new ones have passed. Dns then moves
  // into Pending, so from here on Ip4FormFreePending releases it and it must not be freed
  // separately.
  Ip4FormFreePending (Pending);
  Pending->DnsAddress      = Dns;
  Pending->DnsAddressCount = DnsCount;
  Pending->ManualAddress   = static_cast<EFI_IP4_CONFIG2_MANUAL_ADDRESS *>(
    AllocateZeroPool (sizeof (EFI_IP4_CONFIG2_MANUAL_ADDRESS)));
  if (Pending->ManualAddress == nullptr) {
    Ip4FormFreePending (Pending);
    return EFI_OUT_OF_RESOURCES;
  }

  Pending->ManualAddress->Address    = Address;
  Pending->ManualAddress->SubnetMask = Mask;
  Pending->ManualAddressCount        = 1;
  if (HasGateway) {
    // The gateway is copied from the stack to the pool because Pending outlives this call and
    // frees its members with FreePool.
    Pending->GatewayAddress = static_cast<EFI_IPv4_ADDRESS *>(AllocateCopyPool (sizeof (Gateway), &Gateway));
    if (Pending->GatewayAddress == nullptr) {
      Ip4FormFreePending (Pending);
      return EFI_OUT_OF_RESOURCES;
    }

    Pending->GatewayAddressCount = 1;
  }

  // The policy goes first: the protocol refuses a manual address, gateway or DNS servers while the
  // policy is DHCP.
  Status = Config2->SetData (Config2, Ip4Config2DataTypePolicy, sizeof (Pending->Policy), &Pending->Policy);
  // A failure from here on does not take back the items already set; the items after it are not
  // sent.
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = Ip4FormSetManualAddress (Instance, Pending->ManualAddress);
  // The gateway and then the servers follow only if each earlier step succeeded. A count of 0,
  // from an empty field, means the item is not sent at all.
  if (!EFI_ERROR (Status) && (Pending->GatewayAddressCount != 0)) {
    Status = Config2->SetData (Config2, Ip4Config2DataTypeGateway, sizeof (EFI_IPv4_ADDRESS),
                               Pending->GatewayAddress);
  }

  if (!EFI_ERROR (Status) && (Pending->DnsAddressCount != 0)) {
    // The size is in bytes: three servers are sent as 12.
    Status = Config2->SetData (Config2, Ip4Config2DataTypeDnsServer,
                               Pending->DnsAddressCount * sizeof (EFI_IPv4_ADDRESS), Pending->DnsAddress);
  }

  return Status;
}

//
// The configuration access protocol.
//

EFI_STATUS
EFIAPI
Ip4FormExtract (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Request,
  EFI_STRING                            *Progress,
  EFI_STRING                            *Results
  )
{
  // Screens the request against this store's GUID and name before anything is loaded; a failing
  // status goes straight back to the browser.
  EFI_STATUS  Status = CheckExtractRequest (This, Request, Progress, Results, &Ip4Config2FormSetGuid,
                                            IP4_FORM_STORE_NAME);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Ip4Config2Instance   *Instance = Ip4FormInstanceOf (This);
  Ip4Config2IfrNvData  NvData;
  Ip4FormLoad (Instance, &NvData);

  // Renders the store as a configuration string. NvData lives on the stack, so the result has to
  // be complete when this returns.
  return ExtractBufferStore (Request, &Ip4Config2FormSetGuid, IP4_FORM_STORE_NAME, Instance->CallbackInfo.ChildHandle,
                             reinterpret_cast<UINT8 *>(&NvData), sizeof (NvData), Progress, Results);
}

EFI_STATUS
EFIAPI
Ip4FormRoute (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Configuration,
  EFI_STRING                            *Progress
  )
{
  // A configuration that is not for this store ends here, before any value is converted or
  // applied.
  EFI_STATUS  Status = CheckRouteConfiguration (This, Configuration, Progress, &Ip4Config2FormSetGuid,
                                                IP4_FORM_STORE_NAME);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The block the configuration describes must lie inside the store.
  Ip4Config2IfrNvData  NvData;
  Status = RouteBufferStore (Configuration, reinterpret_cast<UINT8 *>(&NvData), sizeof (NvData), TRUE, Progress);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Routing a configuration is itself a save: the values are checked and sent to the controller,
  // and the apply status becomes the routing status.
  return Ip4FormApply (&NvData, Ip4FormInstanceOf (This));
}

/// The check of one changed text question; EFI_SUCCESS when it passes.
static EFI_STATUS
Ip4FormCheckQuestion (
  EFI_QUESTION_ID      QuestionId,
  Ip4Config2IfrNvData  *NvData
  )
{
  // Looks at one field by itself as soon as it is changed. Tests that need two fields wait for
  // Ip4FormReadStatic at the save.
  CHAR16            Text[IP4_FORM_DNS_TEXT_CHARS];
  EFI_IPv4_ADDRESS  Address;
  switch (QuestionId) {
    case KEY_LOCAL_IP:
      Ip4FormFieldText (NvData->LocalIpAddress, IP4_FORM_ADDRESS_CHARS, Text);
      if (EFI_ERROR (Ip4FormStrToAddress (Text, &Address)) || (Ip4AddressToHost (Address) == IP4_ALLZERO_ADDRESS) ||
          (Ip4AddressToHost (Address) == IP4_ALLONE_ADDRESS))
      {
        Ip4FormPopUp (u"Invalid IP address!");
        return EFI_INVALID_PARAMETER;
      }

      return EFI_SUCCESS;

    case KEY_SUBNET_MASK:
      Ip4FormFieldText (NvData->LocalNetMask, IP4_FORM_ADDRESS_CHARS, Text);
      if (EFI_ERROR (Ip4FormStrToAddress (Text, &Address)) ||
          ((Ip4AddressToHost (Address) != 0) && (Ip4FormPrefixLength (Address) == 0)))
      {
        Ip4FormPopUp (u"Invalid Subnet Mask!");
        return EFI_INVALID_PARAMETER;
      }

      return EFI_SUCCESS;

    case KEY_GATE_WAY:
      Ip4FormFieldText (NvData->LocalGateway, IP4_FORM_ADDRESS_CHARS, Text);
      if (EFI_ERROR (Ip4FormStrToAddress (Text, &Address)) || (Ip4AddressToHost (Address) == IP4_ALLONE_ADDRESS)) {
        Ip4FormPopUp (u"Invalid Gateway!");
        return EFI_INVALID_PARAMETER;
      }

      return EFI_SUCCESS;

    case KEY_DNS:
    {
      Ip4FormFieldText (NvData->LocalDnsServers, IP4_FORM_DNS_CHARS, Text);
      UINTN             Count = 0;
      EFI_IPv4_ADDRESS  *List = nullptr;
      // The list is built only to be checked; it is freed below and the save converts the text
      // afresh.
      EFI_STATUS        Status = Ip4FormStrToAddressList (Text, &Count, &List);
      if (EFI_ERROR (Status)) {
        Ip4FormPopUp (u"Invalid Dns Server!");
        return Status;
      }

      // The loop condition stops at the first bad server, so the user gets one pop-up however many
      // are wrong, and the list is still freed afterwards.
      for (UINTN Index = 0; Index < Count && !EFI_ERROR (Status); Index++) {
        UINT32  Server = Ip4AddressToHost (List[Index]);
        if ((Server == IP4_ALLZERO_ADDRESS) || (Server == IP4_ALLONE_ADDRESS)) {
          Ip4FormPopUp (u"Invalid Dns Server!");
          Status = EFI_INVALID_PARAMETER;
        }
      }

      if (List != nullptr) {
        FreePool (List);
      }

      return Status;
    }

    // Questions without an address text have nothing to check.
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS
EFIAPI
Ip4FormAction (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  EFI_BROWSER_ACTION                    Action,
  EFI_QUESTION_ID                       QuestionId,
  UINT8                                 Type,
  EFI_IFR_TYPE_VALUE                    *Value,
  EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  // Only a changed value is handled; other browser actions, such as opening or closing the form,
  // are declined.
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }

  if ((This == nullptr) || (ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Ip4Config2IfrNvData  NvData;
  ZeroMem (&NvData, sizeof (NvData));
  // Fetches the values as they stand in the browser, including edits that have not been routed
  // yet, so checks and saves see what the user has just typed.
  if (!GetBrowserData (&Ip4Config2FormSetGuid, IP4_FORM_STORE_NAME, sizeof (NvData),
                       reinterpret_cast<UINT8 *>(&NvData)))
  {
    return EFI_NOT_FOUND;
  }

  // The save question applies the whole store at once, then asks the browser to submit the form;
  // the apply status is returned alongside that request.
  if (QuestionId == KEY_SAVE_CHANGES) {
    EFI_STATUS  Status = Ip4FormApply (&NvData, Ip4FormInstanceOf (This));
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
    return Status;
  }

  return Ip4FormCheckQuestion (QuestionId, &NvData);
}

}
