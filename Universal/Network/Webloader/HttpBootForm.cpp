/** @file
  The HTTP boot configuration form of a controller: an IP version, a
  description and a boot URI, saved as a new Boot#### option whose path is
  the controller's, an empty IP node and a URI node. The form keeps nothing
  between extractions.

  The form's buffer store is filled by the form browser from what the user
  typed: its two texts may fill their fields to the last character with no
  terminator, so both are copied out with their lengths bounded by the
  fields before anything reads them.
**/
#include "Webloader.h"
#include "WebloaderHii.h"

#include <Guid/HiiFormSetClasses.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>

namespace {

// Lets a user turn a typed URI into a boot option and publishes the form that collects it.
// HttpBootFormSetup creates the form's handle, config access protocol and HII packages once per
// controller, and HttpBootFormTeardown releases them. The browser then enters through the three
// callbacks: extraction fills the store with defaults, the action callback normalises and checks
// the URI while it is edited, and routing unpacks the submitted values and passes them to
// HttpBootCreateUriOption. That function repeats the URI checks itself, because the pop-up only
// informs. The callbacks share HttpBootNvData inside the controller's setup context.
CONST CHAR16  mVariableName[] = u"HTTP_BOOT_CONFIG_IFR_NVDATA";

/// The help string with the MAC text: at most this many characters.
constexpr UINTN  kHelpChars = 64;

// HttpBootFormAction compares incoming question ids with this value, so it has to equal the id
// that the form gives its URI question.
constexpr EFI_QUESTION_ID  kBootUriQuestion = 0x0101;

// Gets back from the protocol pointer to the context it is embedded in, so This must be the
// ConfigAccess member of a HttpBootSetupContext. The signature is checked only where ASSERT is
// active.
HttpBootSetupContext *
SetupOf (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This
  )
{
  HttpBootSetupContext  *Setup;

  Setup = BASE_CR (This, HttpBootSetupContext, ConfigAccess);
  ASSERT (Setup->Signature == HTTP_BOOT_SETUP_CONTEXT_SIGNATURE);
  return Setup;
}

/// Lower-cases the letters before the first ":" (the scheme).
VOID
LowerScheme (
  CHAR16  *Uri
  )
{
  for (; (*Uri != L'\0') && (*Uri != L':'); Uri++) {
    if ((*Uri >= L'A') && (*Uri <= L'Z')) {
      *Uri = (CHAR16)(*Uri - L'A' + L'a');
    }
  }
}

BOOLEAN
IsHttpUri (
  CONST CHAR16  *Uri
  )
{
  return (BOOLEAN)((StrnCmp (Uri, u"http://", 7) == 0) || (StrnCmp (Uri, u"https://", 8) == 0));
}

/// A terminated copy of a text field that may fill all its Chars.
VOID
CopyField (
  CHAR16        *Into,
  CONST CHAR16  *Field,
  UINTN         Chars
  )
{
  // Into needs room for Chars + 1 characters, since a completely full field still gets a
  // terminator after its last character.
  UINTN  Length;

  // The bound is tested before the read, so a field without a terminator is never read past its
  // end. The unaligned reads let the field sit at any byte offset within the store.
  for (Length = 0; Length < Chars && ReadUnaligned16 ((CONST UINT16 *)&Field[Length]) != 0; Length++) {
    Into[Length] = (CHAR16)ReadUnaligned16 ((CONST UINT16 *)&Field[Length]);
  }

  Into[Length] = L'\0';
}

// The defaults are an all-zero store, meaning an IpVersion of 0 and an empty URI, plus a
// description. The sizeof of the literal includes its terminator: 10 characters, 20 bytes.
VOID
ResetNvData (
  HttpBootSetupContext  *Setup
  )
{
  ZeroMem (&Setup->HttpBootNvData, sizeof (Setup->HttpBootNvData));
  CopyMem (Setup->HttpBootNvData.Description, u"UEFI HTTP", sizeof (u"UEFI HTTP"));
}

EFI_STATUS
EFIAPI
HttpBootFormExtract (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Request,
  EFI_STRING                            *Progress,
  EFI_STRING                            *Results
  )
{
  HttpBootSetupContext  *Setup;

  if ((This == nullptr) || (Progress == nullptr) || (Results == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Request;
  // A null Request skips the header check and goes on to ExtractBufferStore; a request naming
  // another formset or variable is declined with Progress still at its start.
  if ((Request != nullptr) && !ConfigHeaderMatches (Request, &HttpBootSetupFormsetGuid, (CHAR16 *)mVariableName)) {
    return EFI_NOT_FOUND;
  }

  Setup = SetupOf (This);
  // Resetting on each extraction drops whatever an earlier submission left in the store, so the
  // form opens with its defaults.
  ResetNvData (Setup);
  return ExtractBufferStore (Request, &HttpBootSetupFormsetGuid, mVariableName, Setup->ChildHandle,
                             (UINT8 *)&Setup->HttpBootNvData, sizeof (HTTP_BOOT_CONFIG_IFR_NVDATA), Progress, Results);
}

EFI_STATUS
EFIAPI
HttpBootFormRoute (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  CONST EFI_STRING                      Configuration,
  EFI_STRING                            *Progress
  )
{
  HttpBootSetupContext       *Setup;
  HttpBootControllerContext  *Private;
  // One character more than the field holds, for the terminator that CopyField adds.
  CHAR16                     Description[HTTP_BOOT_DESCRIPTION_CHARS + 1];
  CHAR16                     Uri[HTTP_BOOT_URI_CHARS + 1];
  UINTN                      Size;
  EFI_STATUS                 Status;

  if ((This == nullptr) || (Configuration == nullptr) || (Progress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Configuration;
  if (!ConfigHeaderMatches (Configuration, &HttpBootSetupFormsetGuid, (CHAR16 *)mVariableName)) {
    return EFI_NOT_FOUND;
  }

  Setup   = SetupOf (This);
  Private = HTTP_BOOT_PRIVATE_DATA_FROM_SETUP (Setup);
  // ConfigToBlock writes only the elements present in Configuration, so anything omitted reads as
  // zero. An omitted description thus becomes an empty string, which HttpBootCreateUriOption
  // refuses.
  ZeroMem (&Setup->HttpBootNvData, sizeof (Setup->HttpBootNvData));
  Size   = sizeof (HTTP_BOOT_CONFIG_IFR_NVDATA);
  Status = gHiiConfigRouting->ConfigToBlock (gHiiConfigRouting, Configuration, (UINT8 *)&Setup->HttpBootNvData, &Size,
                                             Progress);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The copies are also what HttpBootCreateUriOption may modify: it lower-cases the scheme in
  // place, and the store keeps the submitted text.
  CopyField (Description, Setup->HttpBootNvData.Description, HTTP_BOOT_DESCRIPTION_CHARS);
  CopyField (Uri, Setup->HttpBootNvData.Uri, HTTP_BOOT_URI_CHARS);
  // A mistyped URI was reported by the pop-up already: no option, no error.
  HttpBootCreateUriOption (Private, (BOOLEAN)(Setup->HttpBootNvData.IpVersion == 1), Description, Uri);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
HttpBootFormAction (
  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  EFI_BROWSER_ACTION                    Action,
  EFI_QUESTION_ID                       QuestionId,
  UINT8                                 Type,
  EFI_IFR_TYPE_VALUE                    *Value,
  EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  HttpBootSetupContext  *Setup;
  EFI_STRING            Uri;
  EFI_INPUT_KEY         Key;

  if ((This == nullptr) || (Value == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // Only a value that is being changed is handled; the browser's other actions are reported as
  // unsupported.
  if (Action != EFI_BROWSER_ACTION_CHANGING) {
    return EFI_UNSUPPORTED;
  }

  if (QuestionId != kBootUriQuestion) {
    return EFI_SUCCESS;
  }

  Setup = SetupOf (This);
  // Value->string is a string id and not text, so the typed URI is fetched from the form's own
  // package list. The result is a pool copy that is freed below.
  Uri   = HiiGetString (Setup->RegisteredHandle, Value->string, nullptr);
  if (Uri == nullptr) {
    return EFI_UNSUPPORTED;
  }

  LowerScheme (Uri);
  // The lower-cased text is stored under the same id, so the browser goes on with the normalised
  // URI. This happens before the scheme check, so a refused URI is rewritten too.
  HiiSetString (Setup->RegisteredHandle, Value->string, Uri, nullptr);
  // An empty URI is accepted without a pop-up. A wrong scheme is only reported: the callback still
  // returns success and the typed value stays in the form.
  if ((Uri[0] != L'\0') && !IsHttpUri (Uri)) {
    CreatePopUp (EFI_WHITE | EFI_BACKGROUND_BLUE, &Key, u"ERROR: Unsupported URI!", u"Only supports HTTP and HTTPS",
                 nullptr);
  }

  FreePool (Uri);
  return EFI_SUCCESS;
}

}  // namespace

// Validates everything before allocating, then builds controller path, IP node and URI node in
// that order and saves the result. Uri must be writable, and an empty one is valid: the option
// then carries a URI node with no address in it.
EFI_STATUS
HttpBootCreateUriOption (
  HttpBootControllerContext  *Private,
  BOOLEAN                    UsingIpv6,
  CHAR16                     *Description,
  CHAR16                     *Uri
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *WithIp;
  EFI_DEVICE_PATH_PROTOCOL  *UriNode;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  LoadOptionRecord          Option;
  UINTN                     Length;
  EFI_STATUS                Status;

  if ((Private == nullptr) || (Description == nullptr) || (Uri == nullptr) || (Description[0] == L'\0')) {
    return EFI_INVALID_PARAMETER;
  }

  LowerScheme (Uri);
  if ((Uri[0] != L'\0') && !IsHttpUri (Uri)) {
    return EFI_INVALID_PARAMETER;
  }

  // The form takes up to HTTP_BOOT_URI_CHARS characters; so does the boot
  // option (and the driver that boots it).
  Length = StrLen (Uri);
  if (Length > HTTP_BOOT_URI_CHARS) {
    return EFI_INVALID_PARAMETER;
  }

  // The URI node stores one byte per character, so a character above 0xFF would lose its upper
  // half in the narrowing below; the whole URI is refused instead.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Uri[Index] > 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
  }

  WithIp = HttpBootAppendEmptyIpNode (Private->ParentDevicePath, UsingIpv6, 0);
  if (WithIp == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  UriNode = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroPool (sizeof (EFI_DEVICE_PATH_PROTOCOL) + Length + 1);
  if (UriNode == nullptr) {
    FreePool (WithIp);
    return EFI_OUT_OF_RESOURCES;
  }

  UriNode->Type    = MESSAGING_DEVICE_PATH;
  UriNode->SubType = MSG_URI_DP;
  SetDevicePathNodeLength (UriNode, sizeof (EFI_DEVICE_PATH_PROTOCOL) + Length + 1);
  for (UINTN Index = 0; Index < Length; Index++) {
    ((CHAR8 *)(UriNode + 1))[Index] = (CHAR8)Uri[Index];
  }

  // AppendDevicePathNode builds a new path from copies, so both inputs can be freed at once,
  // whether or not it succeeded.
  Path = AppendDevicePathNode (WithIp, UriNode);
  FreePool (UriNode);
  FreePool (WithIp);
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The number is left unassigned here and settled when the variable is added. Path is freed right
  // after this call, so Option has to hold its own copy by then.
  Status = BmInitializeLoadOption (&Option, OptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                   Description, Path, nullptr, 0);
  FreePool (Path);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Appending puts the new option behind the existing boot order, so it does not displace the
  // current first choice.
  Status = BmAddLoadOptionVariable (&Option, LOAD_OPTION_ORDER_APPEND);
  BmFreeLoadOption (&Option);
  return Status;
}

EFI_STATUS
HttpBootFormSetup (
  HttpBootControllerContext  *Private
  )
{
  HttpBootSetupContext  *Setup;
  VENDOR_DEVICE_PATH    Vendor;
  CHAR16                *MacString;
  EFI_STRING            Help;
  CHAR16                Text[kHelpChars];
  EFI_STATUS            Status;

  Setup = &Private->CallbackInfo;
  // A controller has one form, so a later call for the same controller finds it ready and changes
  // nothing.
  if (Setup->Initialized) {
    return EFI_SUCCESS;
  }

  Setup->Signature = HTTP_BOOT_SETUP_CONTEXT_SIGNATURE;
  ZeroMem (&Vendor, sizeof (Vendor));
  Vendor.Header.Type    = HARDWARE_DEVICE_PATH;
  Vendor.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLength (&Vendor.Header, sizeof (Vendor));
  CopyGuid (&Vendor.Guid, &HttpBootModuleGuid);
  // The vendor node sets the form's path apart from the controller's own, which lets the path be
  // installed on a separate handle.
  Setup->HiiVendorDevicePath = AppendDevicePathNode (Private->ParentDevicePath, &Vendor.Header);
  if (Setup->HiiVendorDevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Setup->ConfigAccess.ExtractConfig = HttpBootFormExtract;
  Setup->ConfigAccess.RouteConfig   = HttpBootFormRoute;
  Setup->ConfigAccess.Callback      = HttpBootFormAction;
  Status                            = gBS->InstallMultipleProtocolInterfaces (
                                             &Setup->ChildHandle, &gEfiDevicePathProtocolGuid,
                                             Setup->HiiVendorDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                             &Setup->ConfigAccess, nullptr);
  if (EFI_ERROR (Status)) {
    // With the handle null, the teardown skips uninstalling interfaces that were never installed
    // and goes on to free the device path.
    Setup->ChildHandle = nullptr;
    HttpBootFormTeardown (Private);
    return Status;
  }

  Setup->RegisteredHandle = HiiAddPackages (&HttpBootSetupFormsetGuid, Setup->ChildHandle, WebloaderStrings,
                                            WebloaderBin, nullptr);
  if (Setup->RegisteredHandle == nullptr) {
    HttpBootFormTeardown (Private);
    return EFI_OUT_OF_RESOURCES;
  }

  MacString = nullptr;
  Status    = NetFormatMacString (Private->Controller, gHttpBootIp4DriverBinding.DriverBindingHandle, &MacString);
  // A failed MAC lookup and a missing help string both end in a null Help, so one branch cleans up
  // for both and returns the lookup's error if there was one.
  Help      = EFI_ERROR (Status) ? nullptr : HiiGetString (Setup->RegisteredHandle, STR_HTTP_BOOT_CONFIG_FORM_HELP, nullptr);
  if (Help == nullptr) {
    if (MacString != nullptr) {
      FreePool (MacString);
    }

    HttpBootFormTeardown (Private);
    return EFI_ERROR (Status) ? Status : EFI_OUT_OF_RESOURCES;
  }

  // The text is cut to fit.
  UnicodeBufferPrint (Text, sizeof (Text), u"%s (MAC:%s)", Help, MacString);
  FreePool (Help);
  FreePool (MacString);
  // This replaces the help string in the registered package list, so the form shows the MAC
  // address of its own controller. A result of 0 means the string was not set.
  if (HiiSetString (Setup->RegisteredHandle, STR_HTTP_BOOT_CONFIG_FORM_HELP, Text, nullptr) == 0) {
    HttpBootFormTeardown (Private);
    return EFI_OUT_OF_RESOURCES;
  }

  // Set only after every step has succeeded, so a failed setup can be tried again.
  Setup->Initialized = TRUE;
  return EFI_SUCCESS;
}

VOID
HttpBootFormTeardown (
  HttpBootControllerContext  *Private
  )
{
  HttpBootSetupContext  *Setup;

  // The form belongs to the controller: it goes with the last child.
  if ((Private->Ip4Nic != nullptr) || (Private->Ip6Nic != nullptr)) {
    return;
  }

  Setup = &Private->CallbackInfo;
  // The interfaces go first because the installed device path protocol is the very memory freed in
  // the next step. Each step tests and then clears its own pointer, so a half-finished setup or a
  // repeated call is handled too.
  if (Setup->ChildHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces (Setup->ChildHandle, &gEfiDevicePathProtocolGuid,
                                              Setup->HiiVendorDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                              &Setup->ConfigAccess, nullptr);
    Setup->ChildHandle = nullptr;
  }

  if (Setup->HiiVendorDevicePath != nullptr) {
    FreePool (Setup->HiiVendorDevicePath);
    Setup->HiiVendorDevicePath = nullptr;
  }

  if (Setup->RegisteredHandle != nullptr) {
    HiiRemovePackages (Setup->RegisteredHandle);
    Setup->RegisteredHandle = nullptr;
  }

  Setup->Initialized = FALSE;
}
