/** @file
  The front page: published for one visit, shown through the form browser,
  withdrawn. Its menu is built when it is published: the language
  question, a link to every form set of the front-page class, Continue and
  Reset. Continue leaves the page; Reset resets the machine at once; a
  reset the browser asks for when the page is left ends in the reset
  reminder.
**/
#include "Frontdesk.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FormSetLinks.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/SetupPageFormSet.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/BootLogo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>

namespace {

// Runs one visit to the front page from publishing to withdrawal. RunFrontPageSession drives it:
// PublishFrontPage finds the form browser, registers the form set, fills the banner and builds the
// menu; RunFrontPage then hands control to the browser, and WithdrawFrontPage releases what the
// visit holds. While the page is shown, the browser reports questions through FrontPageCallback,
// which ends in HandleFrontPageQuestion. The steps share gFrontPagePrivate for the handles,
// gHiiDriverList for the links and ResetRequired, which carries the browser's reset request past
// the withdrawal to ShowResetReminder.
EFI_GUID  FrontPageFormSetGuid = FRONT_PAGE_FORM_SET_GUID;
EFI_GUID  FrontPageClassGuid   = FRONT_PAGE_CLASS_GUID;

constexpr EFI_GUID  FrontPageDevicePathGuid = { 0x8E6D99EE, 0x7531, 0x48F8, { 0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2 } };

// Publishing and withdrawing are both handed this same object, so it must stay unchanged while the
// page is published.
SetupPageDevicePath  mFrontPageDevicePath = SETUP_PAGE_DEVICE_PATH (FrontPageDevicePathGuid);

/// The reset reminder is always on.
constexpr BOOLEAN  ResetReminderEnabled = TRUE;

/// Set when the browser asks for a reset as the front page is left.
BOOLEAN  ResetRequired = FALSE;

/// The links to the form sets of the front-page class, built with the page.
HiiDriverListEntry  *gHiiDriverList = nullptr;

EFI_FORM_BROWSER2_PROTOCOL  *mFormBrowser2 = nullptr;

/// Characters each reminder line is copied with at the most, and its buffer.
constexpr UINTN  RESET_REMINDER_LINE_CHARACTERS = 200;
// Counted in bytes: 400 / sizeof (CHAR16) is 200 characters, so a reminder line has room for 199
// characters and its NUL.
constexpr UINTN  RESET_REMINDER_BUFFER_SIZE     = 400;

// Reached through the pointer in mFrontPageLinkStyle, so the code that builds the links can ask
// for this text without knowing the application's strings.
CHAR16 *
FrontPageMissingString (
  VOID
  )
{
  return AppString (STR_MISSING_STRING);
}

CONST FormSetLinkStyle  mFrontPageLinkStyle = {
  FrontPageMissingString,
  TRUE,
  QUESTION_FIRST_FORM_SET_LINK,
  STR_BLANK_LINE
};

// Turns the null of a failed opcode creation into a status, as the other item helpers do, so that
// AddFrontPageMenu can chain them.
EFI_STATUS
AddBlankLine (
  IN VOID  *StartOpCodeHandle
  )
{
  return CreateSubTitleOpCode (StartOpCodeHandle, STR_BLANK_LINE, 0, 0, 0) == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// The callback flag makes the browser report the choice to FrontPageCallback;
// HandleFrontPageQuestion answers it with an exit request.
EFI_STATUS
AddContinueItem (
  IN VOID  *StartOpCodeHandle
  )
{
  return CreateActionOpCode (StartOpCodeHandle, QUESTION_CONTINUE, STR_CONTINUE, STR_CONTINUE, EFI_IFR_FLAG_CALLBACK, 0) == nullptr
         ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS
AddResetItem (
  IN VOID  *StartOpCodeHandle
  )
{
  return CreateActionOpCode (StartOpCodeHandle, QUESTION_RESET, STR_RESET, STR_RESET, EFI_IFR_FLAG_CALLBACK, 0) == nullptr
         ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Collects the menu in one opcode buffer and puts it between two labels of the form. Needs the
// published package list, because both the language names and the form update go to
// gFrontPagePrivate.HiiHandle.
EFI_STATUS
BuildFrontPageContent (
  VOID
  )
{
  VOID        *Start;
  VOID        *End;
  EFI_STATUS  Status;

  Start  = AllocateOpCodeHandle ();
  End    = AllocateOpCodeHandle ();
  // Preset so that a failed handle or label below is reported as lack of memory; only
  // AddFrontPageMenu replaces it.
  Status = EFI_OUT_OF_RESOURCES;
  // The labels must come first in their buffers: HiiUpdateForm uses them to find the place in the
  // form, and the new opcodes go between them.
  if ((Start != nullptr) && (End != nullptr) && (CreateLabelOpCode (Start, LABEL_FRONT_PAGE_MENU) != nullptr) &&
      (CreateLabelOpCode (End, LABEL_END) != nullptr))
  {
    Status = AddFrontPageMenu (gFrontPagePrivate.HiiHandle, Start);
  }

  if (!EFI_ERROR (Status)) {
    Status = HiiUpdateForm (gFrontPagePrivate.HiiHandle, &FrontPageFormSetGuid, FRONT_PAGE_FORM_ID, Start, End);
  }

  if (Start != nullptr) {
    FreeOpCodeHandle (Start);
  }

  if (End != nullptr) {
    FreeOpCodeHandle (End);
  }

  return Status;
}

// The page keeps no variable store.
constexpr EFI_HII_ACCESS_EXTRACT_CONFIG  FrontPageExtractConfig = NoStoreExtractConfig;
constexpr EFI_HII_ACCESS_ROUTE_CONFIG    FrontPageRouteConfig   = NoStoreRouteConfig;

EFI_STATUS
FrontPageQuestionDispatch (
  IN  EFI_HII_HANDLE              HiiHandle,
  IN  EFI_BROWSER_ACTION          Action,
  IN  EFI_QUESTION_ID             QuestionId,
  IN  UINT8                       Type,
  IN  EFI_IFR_TYPE_VALUE          *Value,
  OUT EFI_BROWSER_ACTION_REQUEST  *ActionRequest
  )
{
  EFI_STATUS  Status;

  // Status is filled in only when the question was handled, so it must not be read after FALSE.
  if (HandleFrontPageQuestion (HiiHandle, Action, QuestionId, Value, ActionRequest, &Status)) {
    return Status;
  }

  return EFI_UNSUPPORTED;
}

EFI_STATUS
EFIAPI
FrontPageCallback (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  EFI_BROWSER_ACTION                    Action,
  IN  EFI_QUESTION_ID                       QuestionId,
  IN  UINT8                                 Type,
  IN  EFI_IFR_TYPE_VALUE                    *Value,
  OUT EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  return FrontPageQuestionDispatch (gFrontPagePrivate.HiiHandle, Action, QuestionId, Type, Value, ActionRequest);
}

}  // namespace

// Both handles start out null; publishing fills them in, and withdrawal is given their addresses
// too.
FrontPageCallbackData  gFrontPagePrivate = {
  FRONT_PAGE_CALLBACK_DATA_SIGNATURE,
  nullptr,
  nullptr,
  { FrontPageExtractConfig, FrontPageRouteConfig, FrontPageCallback }
};

EFI_STATUS
RunFrontPageSession (
  IN BOOLEAN  ConnectAllHappened
  )
{
  EFI_BOOT_LOGO_PROTOCOL  *BootLogo;
  EFI_STATUS              Status;

  REPORT_STATUS_CODE (EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_USER_SETUP);
  // FrontdeskEntryPoint passes FALSE, so its visit connects here, before the boot options are
  // refreshed.
  if (!ConnectAllHappened) {
    BmConnectAll ();
  }

  BmRefreshBootOptions ();

  // The logo is gone once the front page is drawn.
  if (!EFI_ERROR (gBS->LocateProtocol (&gEfiBootLogoProtocolGuid, nullptr, (VOID **)&BootLogo))) {
    BootLogo->SetBootLogo (BootLogo, nullptr, 0, 0, 0, 0);
  }

  Status = PublishFrontPage ();
  if (!EFI_ERROR (Status)) {
    RunFrontPage ();
  }

  // Runs after a failed publish as well, because PublishFrontPage returns at the first error
  // without undoing its earlier steps.
  WithdrawFrontPage ();
  ShowResetReminder ();
  return Status;
}

EFI_STATUS
PublishFrontPage (
  VOID
  )
{
  EFI_STATUS  Status;

  // Cleared before the first possible return: ShowResetReminder runs even when publishing fails
  // and must not act on a request from an earlier visit.
  ResetRequired = FALSE;
  Status        = gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&mFormBrowser2);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = PublishSetupPageFormSet (
             &mFrontPageDevicePath,
             &gFrontPagePrivate.ConfigAccess,
             &FrontPageFormSetGuid,
             FrontPageBin,
             FrontPageStrings,
             &gFrontPagePrivate.DriverHandle,
             &gFrontPagePrivate.HiiHandle
             );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Has to follow the registration, since the banner texts are written into the package list that
  // it creates. An error here keeps the page from being shown.
  Status = UpdateFrontPageBanner ();
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return BuildFrontPageContent ();
}

// Needs a successful PublishFrontPage, which sets mFormBrowser2 and the package list. SendForm
// returns once the user has left the page.
VOID
RunFrontPage (
  VOID
  )
{
  EFI_BROWSER_ACTION_REQUEST  ActionRequest;

  REPORT_STATUS_CODE (EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_INPUT_WAIT);
  // Starts as no request, so ResetRequired is set only if the browser itself asks for a reset.
  ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  mFormBrowser2->SendForm (mFormBrowser2, &gFrontPagePrivate.HiiHandle, 1, &FrontPageFormSetGuid, 0, nullptr, &ActionRequest);
  if (ActionRequest == EFI_BROWSER_ACTION_REQUEST_RESET) {
    ResetRequired = TRUE;
  }
}

VOID
WithdrawFrontPage (
  VOID
  )
{
  WithdrawSetupPageFormSet (
    &mFrontPageDevicePath,
    &gFrontPagePrivate.ConfigAccess,
    &gFrontPagePrivate.DriverHandle,
    &gFrontPagePrivate.HiiHandle
    );

  if (gHiiDriverList != nullptr) {
    FreePool (gHiiDriverList);
    gHiiDriverList = nullptr;
  }

  // The option names are string numbers of the withdrawn package list. NameLanguages runs only
  // when they are gone, so keeping them would make a later visit use stale numbers.
  FreeLanguageOptions ();
}

VOID
ShowResetReminder (
  VOID
  )
{
  CHAR16         *Message;
  CHAR16         *Prompt;
  EFI_INPUT_KEY  Key;

  // Either condition skips the reset at the end as well as the message.
  if (!ResetReminderEnabled || !ResetRequired) {
    return;
  }

  Message = (CHAR16 *)AllocateZeroPool (RESET_REMINDER_BUFFER_SIZE);
  Prompt  = (CHAR16 *)AllocateZeroPool (RESET_REMINDER_BUFFER_SIZE);
  // Without memory for the reminder the reset still happens.
  if ((Message != nullptr) && (Prompt != nullptr)) {
    SafeStrnCpy (Message, RESET_REMINDER_BUFFER_SIZE / sizeof (CHAR16), u"Configuration changed. Reset to apply it Now.", RESET_REMINDER_LINE_CHARACTERS);
    SafeStrnCpy (Prompt, RESET_REMINDER_BUFFER_SIZE / sizeof (CHAR16), u"Press ENTER to reset", RESET_REMINDER_LINE_CHARACTERS);
    // CreatePopUp returns on any key, so the box is drawn again until ENTER is pressed.
    do {
      CreatePopUp (EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, Message, Prompt, NULL);
    } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  }

  if (Message != nullptr) {
    FreePool (Message);
  }

  if (Prompt != nullptr) {
    FreePool (Prompt);
  }

  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

// Items appear in the order they are added. After the first failure the remaining steps are
// skipped and that status is returned.
EFI_STATUS
AddFrontPageMenu (
  IN EFI_HII_HANDLE  HiiHandle,
  IN VOID            *StartOpCodeHandle
  )
{
  EFI_STATUS  Status;

  Status = AddLanguageQuestion (HiiHandle, StartOpCodeHandle);
  if (!EFI_ERROR (Status)) {
    Status = AddBlankLine (StartOpCodeHandle);
  }

  if (!EFI_ERROR (Status)) {
    Status = AddFormSetLinks (HiiHandle, &FrontPageClassGuid, nullptr, StartOpCodeHandle, &mFrontPageLinkStyle, &gHiiDriverList);
  }

  if (!EFI_ERROR (Status)) {
    Status = AddBlankLine (StartOpCodeHandle);
  }

  if (!EFI_ERROR (Status)) {
    Status = AddContinueItem (StartOpCodeHandle);
  }

  if (!EFI_ERROR (Status)) {
    Status = AddResetItem (StartOpCodeHandle);
  }

  return Status;
}

// TRUE means the question belongs to this page and *Status holds the answer, which may be an
// error; FALSE leaves *Status untouched.
BOOLEAN
HandleFrontPageQuestion (
  IN  EFI_HII_HANDLE              HiiHandle,
  IN  EFI_BROWSER_ACTION          Action,
  IN  EFI_QUESTION_ID             QuestionId,
  IN  EFI_IFR_TYPE_VALUE          *Value,
  OUT EFI_BROWSER_ACTION_REQUEST  *ActionRequest,
  OUT EFI_STATUS                  *Status
  )
{
  if ((QuestionId != QUESTION_CONTINUE) && (QuestionId != QUESTION_RESET) && (QuestionId != QUESTION_LANGUAGE)) {
    return FALSE;
  }

  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    if ((QuestionId == QUESTION_LANGUAGE) && (Value != nullptr)) {
      // The value is the option's position in the language list: with "en;fr;en-US;fr-FR" and
      // "en-US" current, it is 2.
      Value->u8 = CurrentLanguageIndex;
      *Status   = EFI_SUCCESS;
    } else {
      *Status = EFI_UNSUPPORTED;
    }

    return TRUE;
  }

  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    *Status = EFI_UNSUPPORTED;
    return TRUE;
  }

  // Checked only after the retrieve branch, which does its own check of Value and does not use
  // ActionRequest.
  if ((Value == nullptr) || (ActionRequest == nullptr)) {
    *Status = EFI_INVALID_PARAMETER;
    return TRUE;
  }

  switch (QuestionId) {
    case QUESTION_RESET:
      gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, nullptr);
      *Status = EFI_SUCCESS;
      break;
    // Value carries the chosen position, so 1 in the default list writes "fr" to "PlatformLang".
    // The page stays open, as no action is requested.
    case QUESTION_LANGUAGE:
      *Status = ApplyLanguageChoice (Value);
      break;
    // Only Continue gets here, since the first test lets just three questions through. A question
    // added there needs its own case, or it will close the page.
    default:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      *Status        = EFI_SUCCESS;
      break;
  }

  return TRUE;
}
