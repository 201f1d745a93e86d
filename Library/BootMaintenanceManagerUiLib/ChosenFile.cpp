/** @file
  What happens with a file the user chose in the file explorer (a new boot
  or driver option from it, or a boot from it), and the library's own copy
  of the console-mode switch that the boot needs around it.

  The front page keeps a switch of its own with the same names; this
  library's copy, its two mode sets and the setup text size stay inside
  this file.
**/
#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

namespace {

constexpr UINTN  kActiveVideoWidthToken  = 0x12;
constexpr UINTN  kActiveVideoHeightToken = 0x13;
constexpr UINTN  kSetupVideoWidthToken   = 0x14;
constexpr UINTN  kSetupVideoHeightToken  = 0x15;

struct ConsoleModeSet {
  UINT32    HorizontalResolution;
  UINT32    VerticalResolution;
  UINT32    TextColumns;
  UINT32    TextRows;
};

/// The text size of the setup screen: 80 x 25 unless a committed console
/// mode changed it for the rest of the run.
UINT32  SetupTextColumns = 80;
UINT32  SetupTextRows    = 25;

ConsoleModeSet  mBmmBootMode;
ConsoleModeSet  mBmmSetupMode;
BOOLEAN         mBmmModesRemembered = FALSE;

EFI_STATUS
ConsoleOutProtocols (
  EFI_GRAPHICS_OUTPUT_PROTOCOL     **Graphics,
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  **Text
  )
{
  *Graphics = nullptr;
  *Text     = nullptr;
  gBS->HandleProtocol (gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)Graphics);
  gBS->HandleProtocol (gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, (VOID **)Text);
  return ((*Graphics == nullptr) || (*Text == nullptr)) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

/// Sets the first text mode of the wanted size.
EFI_STATUS
SetTextMode (
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Text,
  UINT32                           Columns,
  UINT32                           Rows
  )
{
  for (INT32 Mode = 0; Mode < Text->Mode->MaxMode; Mode++) {
    UINTN  Have = 0, HaveRows = 0;
    if (!EFI_ERROR (Text->QueryMode (Text, (UINTN)Mode, &Have, &HaveRows)) && (Have == Columns) &&
        (HaveRows == Rows))
    {
      Text->SetMode (Text, (UINTN)Mode);
      return EFI_SUCCESS;
    }
  }

  return EFI_UNSUPPORTED;
}

/// Restarts the console drivers: every text output is disconnected, then
/// connected again.
VOID
ReconnectTextOutputs (
  VOID
  )
{
  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &Count, &Handles))) {
    return;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->DisconnectController (Handles[Index], nullptr, nullptr);
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController (Handles[Index], nullptr, nullptr, TRUE);
  }

  FreePool (Handles);
}

/// The console into the setup mode set (TRUE) or the boot mode set.
EFI_STATUS
SwitchConsoleMode (
  BOOLEAN  IsSetupMode
  )
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL     *Graphics;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Text;
  if (EFI_ERROR (ConsoleOutProtocols (&Graphics, &Text))) {
    return EFI_UNSUPPORTED;
  }

  CONST ConsoleModeSet  &Target = IsSetupMode ? mBmmSetupMode : mBmmBootMode;
  for (UINT32 Mode = 0; Mode < Graphics->Mode->MaxMode; Mode++) {
    UINTN                                 Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info = nullptr;
    if (EFI_ERROR (Graphics->QueryMode (Graphics, Mode, &Size, &Info))) {
      continue;
    }

    BOOLEAN  Matches = (Info->HorizontalResolution == Target.HorizontalResolution) &&
                       (Info->VerticalResolution == Target.VerticalResolution);
    FreePool (Info);
    if (!Matches) {
      continue;
    }

    if ((Graphics->Mode->Info->HorizontalResolution == Target.HorizontalResolution) &&
        (Graphics->Mode->Info->VerticalResolution == Target.VerticalResolution))
    {
      UINTN  Columns = 0, Rows = 0;
      if (!EFI_ERROR (Text->QueryMode (Text, (UINTN)Text->Mode->Mode, &Columns, &Rows)) &&
          (Columns == Target.TextColumns) && (Rows == Target.TextRows))
      {
        return EFI_SUCCESS;
      }

      return SetTextMode (Text, Target.TextColumns, Target.TextRows);
    }

    if (EFI_ERROR (Graphics->SetMode (Graphics, Mode))) {
      continue;
    }

    LibPcdSet32 (kActiveVideoWidthToken, Target.HorizontalResolution);
    LibPcdSet32 (kActiveVideoHeightToken, Target.VerticalResolution);
    ReconnectTextOutputs ();
    return EFI_SUCCESS;
  }

  return EFI_UNSUPPORTED;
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
  if (mBmmModesRemembered) {
    return;
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL     *Graphics;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Text;
  ConsoleOutProtocols (&Graphics, &Text);
  ZeroMem (&mBmmBootMode, sizeof (mBmmBootMode));
  if (Graphics != nullptr) {
    mBmmBootMode.HorizontalResolution = Graphics->Mode->Info->HorizontalResolution;
    mBmmBootMode.VerticalResolution   = Graphics->Mode->Info->VerticalResolution;
  }

  UINTN  Columns = 0, Rows = 0;
  if ((Text != nullptr) && !EFI_ERROR (Text->QueryMode (Text, (UINTN)Text->Mode->Mode, &Columns, &Rows))) {
    mBmmBootMode.TextColumns = (UINT32)Columns;
    mBmmBootMode.TextRows    = (UINT32)Rows;
  }

  mBmmSetupMode.HorizontalResolution = LibPcdGet32 (kSetupVideoWidthToken);
  mBmmSetupMode.VerticalResolution   = LibPcdGet32 (kSetupVideoHeightToken);
  mBmmSetupMode.TextColumns          = SetupTextColumns;
  mBmmSetupMode.TextRows             = SetupTextRows;
  mBmmModesRemembered                = TRUE;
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
