/** @file
  What happens with a file the user chose in the file explorer (a new boot
  or driver option from it, or a boot from it), and the library's own copy
  of the console-mode switch that the boot needs around it.

  The front page keeps a switch of its own; this library's copy and its
  two mode sets stay inside this file. The setup text size is the
  application's: a committed console mode changes it for the rest of the
  run.
**/
#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/ConsoleModeSwitch.h>

namespace {

ConsoleModeSet  mBmmBootMode;
ConsoleModeSet  mBmmSetupMode;
BOOLEAN         mBmmModesRemembered = FALSE;

/// The console into the setup mode set (TRUE) or the boot mode set.
EFI_STATUS
SwitchConsoleMode (
  BOOLEAN  IsSetupMode
  )
{
  return SwitchToConsoleMode (IsSetupMode ? &mBmmSetupMode : &mBmmBootMode);
}

/// Shows the page of the chosen file, whose commit makes the new option.
BOOLEAN
ShowChosenFilePage (
  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  EFI_FORM_ID               FormId
  )
{
  BmmCallbackData  *Private = mBmmCallbackInfo;
  //
  // The explorer frees the path once the chooser ends; the option is made
  // from a copy of its own.
  //
  EFI_DEVICE_PATH_PROTOCOL  *Copy = DuplicateDevicePath (FilePath);
  if (Copy == nullptr) {
    return TRUE;
  }

  if (Private->LoadContext->FilePathList != nullptr) {
    FreePool (Private->LoadContext->FilePathList);
  }

  Private->LoadContext->FilePathList = Copy;
  ShowChosenFileName (Private, FormId, FilePath);
  Private->FormBrowser2->SendForm (
                           Private->FormBrowser2,
                           &Private->BmmHiiHandle,
                           1,
                           &BootMaintenanceFormSetGuid,
                           FormId,
                           nullptr,
                           nullptr
                           );
  return TRUE;
}

}  // namespace

VOID
RememberBmmModes (
  VOID
  )
{
  if (!mBmmModesRemembered) {
    RememberConsoleModes (&mBmmBootMode, &mBmmSetupMode);
    mBmmModesRemembered = TRUE;
  }
}

VOID
ForgetBmmModes (
  VOID
  )
{
  mBmmModesRemembered = FALSE;
  SetupTextColumns    = 80;
  SetupTextRows       = 25;
}

VOID
FindSetupTextMode (
  BmmCallbackData  *CallbackData
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Text = gST->ConOut;
  if ((Text == nullptr) || (Text->Mode == nullptr)) {
    return;
  }

  for (INT32 Mode = 0; Mode < Text->Mode->MaxMode; Mode++) {
    UINTN  Columns = 0, Rows = 0;
    if (!EFI_ERROR (Text->QueryMode (Text, (UINTN)Mode, &Columns, &Rows)) && (Columns == SetupTextColumns) &&
        (Rows == SetupTextRows))
    {
      CallbackData->BmmFakeNvData.ConOutModeIndex = (UINT16)Mode;
      return;
    }
  }
}

EFI_STATUS
CommitConsoleMode (
  BmmCallbackData  *CallbackData
  )
{
  UINTN       Columns = 0, Rows = 0;
  EFI_STATUS  Status  = gST->ConOut->QueryMode (gST->ConOut, CallbackData->BmmFakeNvData.ConOutModeIndex, &Columns,
                                                 &Rows);
  if (!EFI_ERROR (Status)) {
    SetupTextColumns = (UINT32)Columns;
    SetupTextRows    = (UINT32)Rows;
  }

  return Status;
}

extern "C" {

BOOLEAN
EFIAPI
CreateBootOptionFromChosenFile (
  IN EFI_DEVICE_PATH_PROTOCOL  *FilePath
  )
{
  return ShowChosenFilePage (FilePath, FORM_BOOT_ADD_ID);
}

BOOLEAN
EFIAPI
CreateDriverOptionFromChosenFile (
  IN EFI_DEVICE_PATH_PROTOCOL  *FilePath
  )
{
  return ShowChosenFilePage (FilePath, FORM_DRV_ADD_FILE_ID);
}

BOOLEAN
EFIAPI
BootFromChosenFile (
  IN EFI_DEVICE_PATH_PROTOCOL  *FilePath
  )
{
  CHAR16  *Name = FileNameOfDevicePath (FilePath);
  if (Name == nullptr) {
    return FALSE;
  }

  LoadOptionRecord  Option;
  if (!EFI_ERROR (BmInitializeLoadOption (&Option, 0, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, Name, FilePath, nullptr,
                                          0)))
  {
    gST->ConOut->ClearScreen (gST->ConOut);
    SwitchConsoleMode (FALSE);
    BmBootLoadOption (&Option);
    SwitchConsoleMode (TRUE);
    BmFreeLoadOption (&Option);
  }

  FreePool (Name);
  //
  // The explorer stays open when the boot returns.
  //
  return FALSE;
}

}  // extern "C"
