/** @file
  The device manager page: its form set, registered by the library's
  constructor for the whole run of the application, and its three forms.
  Form 0x1000 lists every setup form set of the platform as a goto into it,
  with those of network devices gathered behind "Network Device List";
  form 0x1001 lists the network devices by MAC text; form 0x1002 the setup
  form sets of the device chosen there. The last two are built again each
  time the user opens them.
**/
#include "DeviceManager.h"

#include <Guid/HiiFormSetClasses.h>
#include <Library/BaseLib.h>
#include <Library/DeviceManagerUiLib.h>
#include <Library/FormSetLinks.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupPageFormSet.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>

namespace {

EFI_GUID  DeviceManagerFormSetGuid = DEVICE_MANAGER_FORM_SET_GUID;

constexpr EFI_GUID  DeviceManagerDevicePathGuid = { 0x102579A0, 0x3686, 0x466E, { 0xAC, 0xD8, 0x80, 0xC0, 0x87, 0x04, 0x4F, 0x4A } };

SetupPageDevicePath  mDeviceManagerDevicePath = SETUP_PAGE_DEVICE_PATH (DeviceManagerDevicePathGuid);

/// The title of form 0x1002 as registered: the device's MAC text is put
/// after it every time, never after an earlier one.
CHAR16  *mNetworkDeviceTitle = nullptr;

CHAR16 *
DeviceManagerMissingString (
  VOID
  )
{
  return HiiGetString (gDeviceManagerPrivate.HiiHandle, STR_MISSING_STRING, nullptr);
}

CONST FormSetLinkStyle  mDeviceManagerStringStyle = { DeviceManagerMissingString, FALSE, 0, STR_EMPTY_STRING };

/// "Network Device MAC:...", the title of form 0x1002, in every language.
EFI_STATUS
SetNetworkDeviceTitle (
  VOID
  )
{
  UINTN          Size;
  CHAR16         *Title;
  EFI_STRING_ID  Written;

  // No device chosen yet: the title stays as registered.
  if (SelectedMacString == nullptr) {
    return EFI_SUCCESS;
  }

  Size  = StrSize (mNetworkDeviceTitle) + StrSize (SelectedMacString);
  Title = (CHAR16 *)AllocateZeroPool (Size);
  if (Title == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  UnicodeBufferPrint (Title, Size, u"%s %s", mNetworkDeviceTitle, SelectedMacString);
  Written = HiiSetString (gDeviceManagerPrivate.HiiHandle, STR_FORM_NETWORK_DEVICE_TITLE, Title, nullptr);
  FreePool (Title);
  return Written == 0 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/// The goto into a listed form set, with its title, help and owner's path as new strings.
EFI_STATUS
AddFormSetGoto (
  IN VOID                    *StartOpCodeHandle,
  IN EFI_HII_HANDLE          Listed,
  IN UINTN                   Position,
  IN CONST EFI_IFR_FORM_SET  *FormSet
  )
{
  EFI_HII_HANDLE  HiiHandle = gDeviceManagerPrivate.HiiHandle;
  CHAR16          *Title    = StringOrMissing (Listed, FormSet->FormSetTitle, &mDeviceManagerStringStyle);
  CHAR16          *Help     = StringOrMissing (Listed, FormSet->Help, &mDeviceManagerStringStyle);
  CHAR16          *PathText;
  EFI_STATUS      PathStatus = DriverPathText (Listed, &PathText);
  EFI_STRING_ID   Token     = (Title == nullptr) ? 0 : HiiSetString (HiiHandle, 0, Title, nullptr);
  EFI_STRING_ID   TokenHelp = (Help == nullptr) ? 0 : HiiSetString (HiiHandle, 0, Help, nullptr);
  EFI_STRING_ID   PathId    = (PathText == nullptr) ? 0 : HiiSetString (HiiHandle, 0, PathText, nullptr);
  EFI_STATUS      Status    = EFI_OUT_OF_RESOURCES;

  if (!EFI_ERROR (PathStatus) && (Token != 0) && (TokenHelp != 0) && ((PathText == nullptr) || (PathId != 0)) &&
      (CreateGotoExOpCode (
         StartOpCodeHandle,
         0,
         Token,
         TokenHelp,
         0,
         (EFI_QUESTION_ID)(QUESTION_FIRST_FORM_SET + Position),
         0,
         (EFI_GUID *)&FormSet->Guid,
         PathId
         ) != nullptr))
  {
    Status = EFI_SUCCESS;
  }

  CHAR16  *Texts[] = { Title, Help, PathText };
  for (CHAR16 *Text : Texts) {
    if (Text != nullptr) {
      FreePool (Text);
    }
  }

  return Status;
}

///
/// What one setup form set of a package list adds to FormId. On form
/// 0x1000 network form sets give the one "Network Device List" goto
/// (*NetworkEntryAdded remembers it); on form 0x1001 the new devices they
/// name give a goto each; the form sets themselves are listed on form
/// 0x1000 (not a network device's) and on form 0x1002 (the chosen device's).
///
EFI_STATUS
AddSetupFormSet (
  IN     VOID                    *StartOpCodeHandle,
  IN     EFI_FORM_ID             FormId,
  IN     EFI_HII_HANDLE          Listed,
  IN     UINTN                   Position,
  IN     CONST EFI_IFR_FORM_SET  *FormSet,
  IN OUT BOOLEAN                 *NetworkEntryAdded
  )
{
  UINTN       Count;
  EFI_STATUS  Status  = EFI_SUCCESS;
  BOOLEAN     Network = NeedNetworkEntry (Listed, FormId, &Count, &Status);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Network && (FormId == DEVICE_MANAGER_FORM_ID)) {
    if (*NetworkEntryAdded) {
      return EFI_SUCCESS;
    }

    *NetworkEntryAdded = TRUE;
    return CreateGotoOpCode (
             StartOpCodeHandle,
             NETWORK_DEVICE_LIST_FORM_ID,
             STR_FORM_NETWORK_DEVICE_LIST_TITLE,
             STR_NETWORK_DEVICE_HELP,
             EFI_IFR_FLAG_CALLBACK,
             QUESTION_NETWORK_DEVICE_ID
             ) == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }

  if (Network && (FormId == NETWORK_DEVICE_LIST_FORM_ID)) {
    for (UINTN Index = CurListLen - Count; Index < CurListLen; Index++) {
      if (CreateGotoOpCode (
            StartOpCodeHandle,
            NETWORK_DEVICE_FORM_ID,
            MacDeviceList[Index].PromptId,
            STR_NETWORK_DEVICE_ENTRY_HELP,
            EFI_IFR_FLAG_CALLBACK,
            MacDeviceList[Index].QuestionId
            ) == nullptr)
      {
        return EFI_OUT_OF_RESOURCES;
      }
    }

    return EFI_SUCCESS;
  }

  if ((Network && (FormId == NETWORK_DEVICE_FORM_ID)) || (!Network && (FormId == DEVICE_MANAGER_FORM_ID))) {
    return AddFormSetGoto (StartOpCodeHandle, Listed, Position, FormSet);
  }

  return EFI_SUCCESS;
}

/// Every setup form set of the package list, for FormId.
EFI_STATUS
AddSetupFormSetsOf (
  IN     VOID            *StartOpCodeHandle,
  IN     EFI_FORM_ID     FormId,
  IN     EFI_HII_HANDLE  Listed,
  IN     UINTN           Position,
  IN OUT BOOLEAN         *NetworkEntryAdded
  )
{
  EFI_IFR_FORM_SET  *Buffer;
  UINTN             Size;
  UINTN             Length;
  EFI_STATUS        Status;

  Buffer = nullptr;
  Size   = 0;
  Status = HiiGetFormSets (Listed, &Buffer, &Size);
  if (EFI_ERROR (Status) || (Buffer == nullptr)) {
    return (Status == EFI_NOT_FOUND) ? EFI_SUCCESS : Status;
  }

  for (UINTN Offset = 0; !EFI_ERROR (Status); Offset += Length) {
    CONST EFI_IFR_FORM_SET  *FormSet = FormSetOpCodeAt ((CONST UINT8 *)Buffer, Size, Offset, &Length);
    if (FormSet == nullptr) {
      break;
    }

    if (FormSetHasClass (FormSet, Length, &gEfiHiiPlatformSetupFormsetGuid)) {
      Status = AddSetupFormSet (StartOpCodeHandle, FormId, Listed, Position, FormSet, NetworkEntryAdded);
    }
  }

  FreePool (Buffer);
  return Status;
}

// The page keeps no variable store.
constexpr EFI_HII_ACCESS_EXTRACT_CONFIG  DeviceManagerExtractConfig = NoStoreExtractConfig;
constexpr EFI_HII_ACCESS_ROUTE_CONFIG    DeviceManagerRouteConfig   = NoStoreRouteConfig;

/// The MAC text of the list entry with the question id becomes the chosen device's.
EFI_STATUS
SelectNetworkDevice (
  IN EFI_QUESTION_ID  QuestionId
  )
{
  for (UINTN Index = 0; Index < CurListLen; Index++) {
    if (MacDeviceList[Index].QuestionId != QuestionId) {
      continue;
    }

    CHAR16  *Text = HiiGetString (gDeviceManagerPrivate.HiiHandle, MacDeviceList[Index].PromptId, nullptr);
    if (Text == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    if (SelectedMacString != nullptr) {
      FreePool (SelectedMacString);
    }

    SelectedMacString = Text;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
DeviceManagerCallback (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  EFI_BROWSER_ACTION                    Action,
  IN  EFI_QUESTION_ID                       QuestionId,
  IN  UINT8                                 Type,
  IN  EFI_IFR_TYPE_VALUE                    *Value,
  OUT EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  EFI_STATUS  Status;

  if (Action != EFI_BROWSER_ACTION_CHANGING) {
    return EFI_UNSUPPORTED;
  }

  if ((Value == nullptr) || (ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // The browser calls before it opens the form the goto leads to.
  if ((QuestionId >= QUESTION_FIRST_MAC_ENTRY) && (QuestionId <= QUESTION_LAST_MAC_ENTRY)) {
    Status = SelectNetworkDevice (QuestionId);
    return EFI_ERROR (Status) ? Status : BuildDeviceManagerForm (NETWORK_DEVICE_FORM_ID);
  }

  if (QuestionId == QUESTION_NETWORK_DEVICE_ID) {
    return BuildDeviceManagerForm (NETWORK_DEVICE_LIST_FORM_ID);
  }

  return EFI_SUCCESS;
}

}  // namespace

DeviceManagerCallbackData  gDeviceManagerPrivate = {
  DEVICE_MANAGER_CALLBACK_DATA_SIGNATURE,
  nullptr,
  nullptr,
  { DeviceManagerExtractConfig, DeviceManagerRouteConfig, DeviceManagerCallback }
};

EFI_STATUS
BuildDeviceManagerForm (
  IN EFI_FORM_ID  FormId
  )
{
  VOID            *Start;
  VOID            *End;
  EFI_HII_HANDLE  *Handles;
  BOOLEAN         NetworkEntryAdded;
  EFI_STATUS      Status;

  Status = EFI_SUCCESS;
  if (FormId == NETWORK_DEVICE_LIST_FORM_ID) {
    CurListLen = 0;
  } else if (FormId == NETWORK_DEVICE_FORM_ID) {
    Status = SetNetworkDeviceTitle ();
  }

  Start   = AllocateOpCodeHandle ();
  End     = AllocateOpCodeHandle ();
  Handles = HiiGetHiiHandles (nullptr);
  if ((Start == nullptr) || (End == nullptr) || (Handles == nullptr) ||
      (CreateLabelOpCode (Start, (UINT16)(FormId + LABEL_FORM_ID_OFFSET)) == nullptr) ||
      (CreateLabelOpCode (End, LABEL_END) == nullptr))
  {
    Status = EFI_OUT_OF_RESOURCES;
  }

  NetworkEntryAdded = FALSE;
  for (UINTN Position = 0; !EFI_ERROR (Status) && Handles[Position] != nullptr; Position++) {
    Status = AddSetupFormSetsOf (Start, FormId, Handles[Position], Position, &NetworkEntryAdded);
  }

  if (!EFI_ERROR (Status)) {
    Status = HiiUpdateForm (gDeviceManagerPrivate.HiiHandle, &DeviceManagerFormSetGuid, FormId, Start, End);
  }

  if (Start != nullptr) {
    FreeOpCodeHandle (Start);
  }

  if (End != nullptr) {
    FreeOpCodeHandle (End);
  }

  if (Handles != nullptr) {
    FreePool (Handles);
  }

  return Status;
}

extern "C" EFI_STATUS
EFIAPI
DeviceManagerUiLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = PublishSetupPageFormSet (
             &mDeviceManagerDevicePath,
             &gDeviceManagerPrivate.ConfigAccess,
             &DeviceManagerFormSetGuid,
             DeviceManagerBin,
             DeviceManagerStrings,
             &gDeviceManagerPrivate.DriverHandle,
             &gDeviceManagerPrivate.HiiHandle
             );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  mNetworkDeviceTitle = HiiGetString (gDeviceManagerPrivate.HiiHandle, STR_FORM_NETWORK_DEVICE_TITLE, nullptr);
  Status              = (mNetworkDeviceTitle == nullptr) ? EFI_OUT_OF_RESOURCES : BuildDeviceManagerForm (DEVICE_MANAGER_FORM_ID);
  if (EFI_ERROR (Status)) {
    DeviceManagerUiLibDestructor (ImageHandle, SystemTable);
  }

  return Status;
}

extern "C" EFI_STATUS
EFIAPI
DeviceManagerUiLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  WithdrawSetupPageFormSet (
    &mDeviceManagerDevicePath,
    &gDeviceManagerPrivate.ConfigAccess,
    &gDeviceManagerPrivate.DriverHandle,
    &gDeviceManagerPrivate.HiiHandle
    );

  if (mNetworkDeviceTitle != nullptr) {
    FreePool (mNetworkDeviceTitle);
    mNetworkDeviceTitle = nullptr;
  }

  FreeNetworkDeviceList ();
  return EFI_SUCCESS;
}
