/** @file
  The boot manager page: its form set, registered by the library's
  constructor for the whole run of the application. Each time the page
  opens the boot options are refreshed and every active, visible Boot####
  is listed as an action, legacy ones grouped by device type. Choosing one
  boots it at once, in the console mode the machine booted with; the page
  stays when the option returns.
**/
#include "BootManager.h"

#include <Library/BaseLib.h>
#include <Library/BootManagerUiLib.h>
#include <Library/ConsoleModeSwitch.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupPageFormSet.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

EFI_GUID  BootManagerFormSetGuid = BOOT_MANAGER_FORM_SET_GUID;

constexpr EFI_GUID  BootManagerDevicePathGuid = { 0x1DDDBE15, 0x481D, 0x4D2B, { 0x82, 0x77, 0xB1, 0x91, 0xEA, 0xF6, 0x65, 0x25 } };

SetupPageDevicePath  mBootManagerDevicePath = SETUP_PAGE_DEVICE_PATH (BootManagerDevicePathGuid);

/// Titles of the legacy groups by BBS device type (types 7 and above: the last).
CONST CHAR16  *CONST  LegacyGroupTitles[] = {
  u"Legacy BEV",
  u"Legacy Floppy",
  u"Legacy Hard Drive",
  u"Legacy CD ROM",
  u"Legacy PCMCIA",
  u"Legacy USB",
  u"Legacy Embedded Network",
  u"Legacy Unknown Device",
};

constexpr UINTN   LEGACY_UNKNOWN_DEVICE_TITLE = sizeof (LegacyGroupTitles) / sizeof (LegacyGroupTitles[0]) - 1;
constexpr CHAR16  mDevicePathHelpPrefix[]     = u"Device Path : ";

/// The console's mode when the page was registered, and the setup mode; filled once a load.
ConsoleModeSet  mBootModeSet;
ConsoleModeSet  mSetupModeSet;
BOOLEAN         mModeSetsFilled = FALSE;

VOID
RememberBootManagerModes (
  VOID
  )
{
  if (!mModeSetsFilled) {
    RememberConsoleModes (&mBootModeSet, &mSetupModeSet);
    mModeSetsFilled = TRUE;
  }
}

EFI_STATUS
SwitchConsoleMode (
  IN BOOLEAN  IsSetupMode
  )
{
  return SwitchToConsoleMode (IsSetupMode ? &mSetupModeSet : &mBootModeSet);
}

/// The text of a boot option's path (not the display form, no shortcuts), or NULL.
CHAR16 *
BootDevicePathText (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath
  )
{
  return ConvertDevicePathToText (FilePath, FALSE, FALSE);
}

/// "Device Path : " and the text of the option's path (the prefix alone without one).
CHAR16 *
BootOptionHelp (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FilePath
  )
{
  CHAR16  *PathText = BootDevicePathText (FilePath);
  UINTN   Size      = sizeof (mDevicePathHelpPrefix) + (PathText == nullptr ? 0 : StrSize (PathText));
  CHAR16  *Help     = (CHAR16 *)AllocateZeroPool (Size);

  if (Help != nullptr) {
    SafeStrCpy (Help, Size / sizeof (CHAR16), mDevicePathHelpPrefix);
    if (PathText != nullptr) {
      SafeStrCat (Help, Size / sizeof (CHAR16), PathText);
    }
  }

  if (PathText != nullptr) {
    FreePool (PathText);
  }

  return Help;
}

/// A new string of the page, or 0.
EFI_STRING_ID
NewString (
  IN CONST CHAR16  *Text
  )
{
  return Text == nullptr ? 0 : HiiSetString (gBootManagerPrivate.HiiHandle, 0, (EFI_STRING)Text, nullptr);
}

EFI_STATUS
AddBootOptionAction (
  IN VOID                    *StartOpCodeHandle,
  IN CONST LoadOptionRecord  *Option,
  IN UINTN                   Key
  )
{
  CHAR16         *Help    = BootOptionHelp (Option->FilePath);
  EFI_STRING_ID  PromptId = NewString (Option->Description);
  EFI_STRING_ID  HelpId   = NewString (Help);

  if (Help != nullptr) {
    FreePool (Help);
  }

  if ((PromptId == 0) || (HelpId == 0) ||
      (CreateActionOpCode (StartOpCodeHandle, (EFI_QUESTION_ID)Key, PromptId, HelpId, EFI_IFR_FLAG_CALLBACK, 0) == nullptr))
  {
    return EFI_OUT_OF_RESOURCES;
  }

  return EFI_SUCCESS;
}

/// The options, each legacy type under a subtitle of its own, between the page's labels.
EFI_STATUS
AddBootOptions (
  IN VOID                    *StartOpCodeHandle,
  IN CONST LoadOptionRecord  *Options,
  IN UINTN                   Count
  )
{
  UINT16      GroupType = 0xFFFF;
  BOOLEAN     GroupOpen = FALSE;
  EFI_STATUS  Status    = EFI_SUCCESS;

  // The question id is the option's place in BootOrder + 1, counting the options not listed.
  for (UINTN Index = 0; Index < Count && !EFI_ERROR (Status); Index++) {
    CONST LoadOptionRecord  *Option = &Options[Index];
    UINT16                  DeviceType;

    if ((Option->Attributes & (LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)) != LOAD_OPTION_ACTIVE) {
      continue;
    }

    BOOLEAN  Legacy = LegacyDeviceTypeOf (Option->FilePath, &DeviceType);
    if ((!Legacy || (DeviceType != GroupType)) && GroupOpen) {
      GroupOpen = FALSE;
      if (CreateEndOpCode (StartOpCodeHandle) == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }

    if (Legacy && !GroupOpen) {
      GroupType = DeviceType;
      GroupOpen = TRUE;
      UINTN          Title   = (DeviceType & 0xF) < LEGACY_UNKNOWN_DEVICE_TITLE ? (DeviceType & 0xF) : LEGACY_UNKNOWN_DEVICE_TITLE;
      EFI_STRING_ID  TitleId = NewString (LegacyGroupTitles[Title]);
      if ((TitleId == 0) || (CreateSubTitleOpCode (StartOpCodeHandle, TitleId, 0, 0, 1) == nullptr)) {
        return EFI_OUT_OF_RESOURCES;
      }
    }

    Status = AddBootOptionAction (StartOpCodeHandle, Option, Index + 1);
  }

  if (!EFI_ERROR (Status) && GroupOpen && (CreateEndOpCode (StartOpCodeHandle) == nullptr)) {
    Status = EFI_OUT_OF_RESOURCES;
  }

  return Status;
}

EFI_STATUS
BuildBootManagerList (
  VOID
  )
{
  LoadOptionRecord  *Options;
  UINTN             Count;
  VOID              *Start;
  VOID              *End;
  EFI_STATUS        Status;

  BmRefreshBootOptions ();
  GroupLegacyBootOrder ();
  Options = BmGetLoadOptions (&Count, LoadOptionTypeBoot);

  Start  = AllocateOpCodeHandle ();
  End    = AllocateOpCodeHandle ();
  Status = EFI_OUT_OF_RESOURCES;
  if ((Start != nullptr) && (End != nullptr) && (CreateLabelOpCode (Start, LABEL_BOOT_OPTION) != nullptr) &&
      (CreateLabelOpCode (End, LABEL_BOOT_OPTION_END) != nullptr))
  {
    Status = AddBootOptions (Start, Options, Count);
  }

  if (!EFI_ERROR (Status)) {
    Status = HiiUpdateForm (gBootManagerPrivate.HiiHandle, &BootManagerFormSetGuid, BOOT_MANAGER_FORM_ID, Start, End);
  }

  if (Start != nullptr) {
    FreeOpCodeHandle (Start);
  }

  if (End != nullptr) {
    FreeOpCodeHandle (End);
  }

  BmFreeLoadOptions (Options, Count);
  return Status;
}

/// "Press any key to continue..." and one key stroke.
VOID
WaitForAnyKey (
  VOID
  )
{
  CHAR16         *Prompt;
  UINTN          Index;
  EFI_INPUT_KEY  Key;

  Prompt = HiiGetString (gBootManagerPrivate.HiiHandle, STR_ANY_KEY_CONTINUE, nullptr);
  if (Prompt != nullptr) {
    gST->ConOut->OutputString (gST->ConOut, Prompt);
    FreePool (Prompt);
  }

  if (!EFI_ERROR (gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &Index))) {
    gST->ConIn->ReadKeyStroke (gST->ConIn, &Key);
  }
}

/// Boots the option at Position of BootOrder, in the boot console mode.
VOID
BootOptionAt (
  IN UINTN  Position
  )
{
  LoadOptionRecord  *Options;
  UINTN             Count;

  Options = BmGetLoadOptions (&Count, LoadOptionTypeBoot);
  // The options are read again: one that went since the page was built is not booted.
  if (Position < Count) {
    gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
    gST->ConOut->ClearScreen (gST->ConOut);
    SwitchConsoleMode (FALSE);
    BmBootLoadOption (&Options[Position]);
    SwitchConsoleMode (TRUE);
    if (EFI_ERROR (Options[Position].Status)) {
      WaitForAnyKey ();
    }
  }

  BmFreeLoadOptions (Options, Count);
}

// The page keeps no variable store.
constexpr EFI_HII_ACCESS_EXTRACT_CONFIG  BootManagerExtractConfig = NoStoreExtractConfig;
constexpr EFI_HII_ACCESS_ROUTE_CONFIG    BootManagerRouteConfig   = NoStoreRouteConfig;

EFI_STATUS
EFIAPI
BootManagerCallback (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  EFI_BROWSER_ACTION                    Action,
  IN  EFI_QUESTION_ID                       QuestionId,
  IN  UINT8                                 Type,
  IN  EFI_IFR_TYPE_VALUE                    *Value,
  OUT EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    // The hidden action is there so that the browser reports the opening.
    return QuestionId == BOOT_MANAGER_OPEN_QUESTION_ID ? BuildBootManagerList () : EFI_SUCCESS;
  }

  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }

  if ((Value == nullptr) || (ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if (QuestionId != 0) {
    BootOptionAt ((UINTN)QuestionId - 1);
  }

  return EFI_SUCCESS;
}

}  // namespace

BootManagerCallbackData  gBootManagerPrivate = {
  BOOT_MANAGER_CALLBACK_DATA_SIGNATURE,
  nullptr,
  nullptr,
  { BootManagerExtractConfig, BootManagerRouteConfig, BootManagerCallback }
};

extern "C" EFI_STATUS
EFIAPI
BootManagerUiLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = PublishSetupPageFormSet (
             &mBootManagerDevicePath,
             &gBootManagerPrivate.ConfigAccess,
             &BootManagerFormSetGuid,
             BootManagerBin,
             BootManagerStrings,
             &gBootManagerPrivate.DriverHandle,
             &gBootManagerPrivate.HiiHandle
             );
  if (!EFI_ERROR (Status)) {
    RememberBootManagerModes ();
  }

  return Status;
}

extern "C" EFI_STATUS
EFIAPI
BootManagerUiLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  WithdrawSetupPageFormSet (
    &mBootManagerDevicePath,
    &gBootManagerPrivate.ConfigAccess,
    &gBootManagerPrivate.DriverHandle,
    &gBootManagerPrivate.HiiHandle
    );

  return EFI_SUCCESS;
}
