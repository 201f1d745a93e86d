/** @file
  Formview's entry and unload, the engine strings, and the form display
  protocol's ShowForm and ExitDisplay.

  The entry adds the engine's string package, loads its strings and
  installs the protocol; then, when the form browser's extension is there,
  it registers the engine's two hot keys (F10 save, F9 defaults). A failed
  step undoes the earlier ones, so an image that cannot start leaves
  nothing behind.
**/
#include "Formview.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

// Set by the entry and cleared when a start fails or the image unloads. LoadEngineStrings, the
// hot-key help texts, the paging marks and the date/time note all read their strings through it.
EFI_HII_HANDLE      gHiiHandle;
UserInputRecord     *gUserInput;
FormDisplayForm     *gShownForm;
HighlightMenuInfo   gHighligthMenuInfo;
LastFormInfo        gLastForm;
CHAR16              *gEngineStrings[FORMVIEW_LAST_STRING + 1];

FormDisplayPrivate  mPrivateData = {
  FORM_DISPLAY_PRIVATE_SIGNATURE,
  nullptr,
  { ShowForm, ExitDisplay, ConfirmDataChange }
};

}

namespace {

/// Fetched when used rather than at start: the hot-key help texts, the
/// help paging marks and the date/time note.
BOOLEAN
IsFetchedWhenUsed (
  UINTN  Id
  )
{
  // LoadEngineStrings skips these ids, so their slots stay NULL and EngineString would answer "!"
  // for them. Code that needs one loads it through gHiiHandle and frees it itself.
  return Id == STR_RESET_DEFAULTS_HELP || Id == STR_SAVE_HELP || Id == STR_MORE_DOWN || Id == STR_MORE_UP ||
         Id == STR_DATE_TIME_UNREADABLE;
}

// Each slot is set to NULL after it is freed, so this works on a half-filled table and may run
// again without freeing twice.
VOID
FreeEngineStrings (
  VOID
  )
{
  for (UINTN Id = 0; Id <= FORMVIEW_LAST_STRING; Id++) {
    if (gEngineStrings[Id] != nullptr) {
      FreePool (gEngineStrings[Id]);
      gEngineStrings[Id] = nullptr;
    }
  }
}

// All or nothing: when one string cannot be loaded, those already in the table are freed before
// the error is returned. The entry therefore has only the string package left to undo.
EFI_STATUS
LoadEngineStrings (
  VOID
  )
{
  for (UINTN Id = STR_UNKNOWN_STRING; Id <= FORMVIEW_LAST_STRING; Id++) {
    if (IsFetchedWhenUsed (Id)) {
      continue;
    }

    gEngineStrings[Id] = LoadOwnString (gHiiHandle, (EFI_STRING_ID)Id, u"!");
    if (gEngineStrings[Id] == nullptr) {
      FreeEngineStrings ();
      return EFI_OUT_OF_RESOURCES;
    }
  }

  return EFI_SUCCESS;
}

EFI_STATUS
RegisterEngineHotKey (
  FormBrowserExtensionProtocol  *Extension,
  UINT16                        ScanCode,
  UINT32                        Action,
  EFI_STRING_ID                 HelpId
  )
{
  EFI_INPUT_KEY  Key;
  CHAR16         *Help;

  Key.ScanCode    = ScanCode;
  Key.UnicodeChar = CHAR_NULL;
  Help            = LoadOwnString (gHiiHandle, HelpId, u"!");
  if (Help == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Extension->RegisterHotKey (&Key, Action, 0, Help);
  FreePool (Help);
  return EFI_SUCCESS;
}

// The key must be built just as RegisterEngineHotKey builds it, the scan code with CHAR_NULL, so
// that it names the same registration. The NULL help text with action 0 asks for removal.
VOID
UnregisterEngineHotKey (
  FormBrowserExtensionProtocol  *Extension,
  UINT16                        ScanCode
  )
{
  EFI_INPUT_KEY  Key;

  Key.ScanCode    = ScanCode;
  Key.UnicodeChar = CHAR_NULL;
  Extension->RegisterHotKey (&Key, 0, 0, nullptr);
}

// The two opcode records are pool memory owned by gHighligthMenuInfo. Zeroing the record
// afterwards leaves no pointer to freed memory behind.
VOID
ForgetHighlight (
  VOID
  )
{
  if (gHighligthMenuInfo.HLTOpCode != nullptr) {
    FreePool (gHighligthMenuInfo.HLTOpCode);
  }

  if (gHighligthMenuInfo.TOSOpCode != nullptr) {
    FreePool (gHighligthMenuInfo.TOSOpCode);
  }

  ZeroMem (&gHighligthMenuInfo, sizeof (gHighligthMenuInfo));
}

}  // namespace

// The result belongs to the table or is a literal, so the caller must not free it. The range test
// comes first because Id indexes the table directly.
CONST CHAR16 *
EngineString (
  UINTN  Id
  )
{
  if ((Id <= FORMVIEW_LAST_STRING) && (gEngineStrings[Id] != nullptr)) {
    return gEngineStrings[Id];
  }

  return u"!";
}

// The caller frees the result. That is why the fallback is a pool copy and not the literal: both
// outcomes can go to FreePool alike.
CHAR16 *
FormString (
  EFI_HII_HANDLE  HiiHandle,
  EFI_STRING_ID   Id
  )
{
  CHAR16  *Text;

  Text = (Id == 0 || HiiHandle == nullptr) ? nullptr : HiiGetString (HiiHandle, Id, nullptr);
  if (Text == nullptr) {
    Text = (CHAR16 *)AllocateCopyPool (sizeof (u"!"), u"!");
  }

  return Text;
}

extern "C" {

// The strings are loaded before the protocol is installed, because the browser can find the engine
// from that moment on. Hot keys come last, as they need both the package and the extension.
EFI_STATUS
EFIAPI
FormviewEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                    Status;
  FormBrowserExtensionProtocol  *Extension;

  gHiiHandle = HiiAddPackages (&FormDisplayStringPackageGuid, ImageHandle, FormviewStrings, NULL);
  if (gHiiHandle == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = LoadEngineStrings ();
  if (!EFI_ERROR (Status)) {
    mPrivateData.Handle = nullptr;
    Status              = gBS->InstallProtocolInterface (
                                 &mPrivateData.Handle,
                                 &FormDisplayProtocolGuid,
                                 EFI_NATIVE_INTERFACE,
                                 &mPrivateData.FormDisplay
                                 );
    // Only an installation failure has strings to free here, since LoadEngineStrings cleans up
    // after itself. The package is removed below for both failures.
    if (EFI_ERROR (Status)) {
      FreeEngineStrings ();
    }
  }

  if (EFI_ERROR (Status)) {
    HiiRemovePackages (gHiiHandle);
    gHiiHandle = nullptr;
    return Status;
  }

  ZeroMem (&gHighligthMenuInfo, sizeof (gHighligthMenuInfo));
  ZeroMem (&gLastForm, sizeof (gLastForm));
  InitListHead (&gMenuOption);

  // Without the extension the forms simply have no hot keys of the engine.
  if (EFI_ERROR (gBS->LocateProtocol (&FormBrowserExtensionProtocolGuid, nullptr, (VOID **)&Extension))) {
    return EFI_SUCCESS;
  }

  Status = RegisterEngineHotKey (Extension, SCAN_F10, BrowserActionSubmit, STR_SAVE_HELP);
  if (!EFI_ERROR (Status)) {
    Status = RegisterEngineHotKey (Extension, SCAN_F9, BrowserActionDefault, STR_RESET_DEFAULTS_HELP);
    if (EFI_ERROR (Status)) {
      UnregisterEngineHotKey (Extension, SCAN_F10);
    }
  }

  // A hot key that could not be set up stops the whole engine, and the steps are undone in
  // reverse: protocol, strings, package.
  if (EFI_ERROR (Status)) {
    gBS->UninstallProtocolInterface (mPrivateData.Handle, &FormDisplayProtocolGuid, &mPrivateData.FormDisplay);
    mPrivateData.Handle = nullptr;
    FreeEngineStrings ();
    HiiRemovePackages (gHiiHandle);
    gHiiHandle = nullptr;
  }

  return Status;
}

// The protocol is uninstalled first because that is the step that can be refused. Until it
// succeeds nothing else has been touched, so a refused unload leaves the engine working.
EFI_STATUS
EFIAPI
FormviewUnload (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS                    Status;
  FormBrowserExtensionProtocol  *Extension;

  // A browser that still holds the protocol keeps the engine loaded.
  Status = gBS->UninstallProtocolInterface (mPrivateData.Handle, &FormDisplayProtocolGuid, &mPrivateData.FormDisplay);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  mPrivateData.Handle = nullptr;
  if (!EFI_ERROR (gBS->LocateProtocol (&FormBrowserExtensionProtocolGuid, nullptr, (VOID **)&Extension))) {
    UnregisterEngineHotKey (Extension, SCAN_F10);
    UnregisterEngineHotKey (Extension, SCAN_F9);
  }

  HiiRemovePackages (gHiiHandle);
  gHiiHandle = nullptr;
  FreeEngineStrings ();
  ForgetHighlight ();
  return EFI_SUCCESS;
}

// Publishes the caller's two records through gUserInput and gShownForm, lays out the page, builds
// the menu options and runs the key loop, which fills the zeroed input record. A form with a
// pending status gets only the status display and returns at once.
EFI_STATUS
EFIAPI
ShowForm (
  IN  FormDisplayForm  *FormData,
  OUT UserInputRecord  *UserInputData
  )
{
  EFI_STATUS  Status;
  UINTN       Width;
  UINTN       Third;

  if ((FormData == nullptr) || (UserInputData == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  gUserInput = UserInputData;
  gShownForm = FormData;
  ZeroMem (UserInputData, sizeof (*UserInputData));

  ShowBrowserStatus ();
  if (FormData->PendingStatus != 0) {
    return EFI_SUCCESS;
  }

  Status = DisplayPageFrame (FormData, &gStatementArea);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Three columns: prompt, option and help. The page frame guarantees at
  // least three columns, so none of these goes below zero.
  Width              = gStatementArea.RightColumn - gStatementArea.LeftColumn;
  // For a width of 80, Third is 26: the help gets 23 columns, the option 27 and the prompt 79 - 52
  // = 27. The modal indent is 80 / 6 = 13.
  Third              = Width / 3;
  gHelpBlockWidth    = Third > 3 ? Third - 3 : 0;
  gOptionColumnWidth = Third + 1;
  gPromptColumnWidth = (Width - 1) - 2 * Third;
  gModalIndent       = (UINT16)(Width / 6);

  Status = BuildMenuOptionList ();
  if (!EFI_ERROR (Status)) {
    Status = RunFormKeyLoop ();
  }

  // Written only after the loop has run, because the loop's first state compares the new form with
  // the one shown before it.
  gLastForm.HiiHandle = FormData->HiiHandle;
  CopyGuid (&gLastForm.FormSetGuid, &FormData->FormSetGuid);
  FreeMenuOptionList ();
  return Status;
}

VOID
EFIAPI
ExitDisplay (
  VOID
  )
{
  ClearDisplayPage ();
}

}  // extern "C"
