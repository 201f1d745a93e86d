/** @file
  The console-mode switch of the setup pages: a boot set (the graphics
  resolution and text mode the console had when setup started) and a setup
  set (the setup resolution of the PCD tokens with the setup text size),
  and the switch that puts the console into one of them.

  Each setup library keeps mode sets of its own and its own copy of these
  routines: everything here has internal linkage, so every file that
  includes this header gets a private copy. Only the setup text size is
  shared by the whole image.
**/
#ifndef QUIL_CONSOLE_MODE_SWITCH_H_
#define QUIL_CONSOLE_MODE_SWITCH_H_

#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

///
/// Text columns and rows of the setup mode: 80 x 25 at load; the boot
/// maintenance pages' console-mode commit changes them for the rest of the
/// run (mode sets filled before keep what they read).
///
inline UINT32  SetupTextColumns = 80;
inline UINT32  SetupTextRows    = 25;

namespace {

struct ConsoleModeSet {
  UINT32    HorizontalResolution;  ///< 0 when the console has no graphics output
  UINT32    VerticalResolution;
  UINT32    TextColumns;           ///< 0 when the console has no text output
  UINT32    TextRows;
};

/// The graphics and text output of the console-out handle (NULL when absent).
inline VOID
ConsoleOutputs (
  OUT EFI_GRAPHICS_OUTPUT_PROTOCOL     **GraphicsOutput,
  OUT EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  **SimpleTextOut
  )
{
  *GraphicsOutput = nullptr;
  *SimpleTextOut  = nullptr;
  if (EFI_ERROR (gBS->HandleProtocol (gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)GraphicsOutput))) {
    *GraphicsOutput = nullptr;
  }

  if (EFI_ERROR (gBS->HandleProtocol (gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, (VOID **)SimpleTextOut))) {
    *SimpleTextOut = nullptr;
  }
}

///
/// Boot = the console-out handle's current graphics resolution and text
/// mode; Setup = the setup resolution (PCD tokens 0x14, 0x15) with the
/// setup text size.
///
inline VOID
RememberConsoleModes (
  OUT ConsoleModeSet  *Boot,
  OUT ConsoleModeSet  *Setup
  )
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL     *GraphicsOutput;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *SimpleTextOut;
  UINTN                            Columns;
  UINTN                            Rows;

  *Boot = {};
  ConsoleOutputs (&GraphicsOutput, &SimpleTextOut);
  if ((GraphicsOutput != nullptr) && (GraphicsOutput->Mode != nullptr) && (GraphicsOutput->Mode->Info != nullptr)) {
    Boot->HorizontalResolution = GraphicsOutput->Mode->Info->HorizontalResolution;
    Boot->VerticalResolution   = GraphicsOutput->Mode->Info->VerticalResolution;
  }

  if ((SimpleTextOut != nullptr) &&
      !EFI_ERROR (SimpleTextOut->QueryMode (SimpleTextOut, (UINTN)SimpleTextOut->Mode->Mode, &Columns, &Rows)))
  {
    Boot->TextColumns = (UINT32)Columns;
    Boot->TextRows    = (UINT32)Rows;
  }

  Setup->HorizontalResolution = PcdGet32 (SetupVideoWidth);
  Setup->VerticalResolution   = PcdGet32 (SetupVideoHeight);
  Setup->TextColumns          = SetupTextColumns;
  Setup->TextRows             = SetupTextRows;
}

/// The first text mode of Target's size, set; EFI_UNSUPPORTED when there is none.
inline EFI_STATUS
SetTextModeOfSize (
  IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *SimpleTextOut,
  IN CONST ConsoleModeSet             *Target
  )
{
  UINTN  Columns;
  UINTN  Rows;

  for (INT32 Mode = 0; Mode < SimpleTextOut->Mode->MaxMode; Mode++) {
    if (!EFI_ERROR (SimpleTextOut->QueryMode (SimpleTextOut, (UINTN)Mode, &Columns, &Rows)) &&
        (Columns == Target->TextColumns) && (Rows == Target->TextRows))
    {
      SimpleTextOut->SetMode (SimpleTextOut, (UINTN)Mode);
      return EFI_SUCCESS;
    }
  }

  return EFI_UNSUPPORTED;
}

/// Every console driver starts again, in the graphics mode now set.
inline VOID
RestartTextConsoles (
  VOID
  )
{
  UINTN       Count;
  EFI_HANDLE  *Handles;

  Count   = 0;
  Handles = nullptr;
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

///
/// Puts the console into Target: the first graphics mode of its resolution
/// that can be set (then the active-resolution tokens 0x12 and 0x13 follow
/// and the console drivers restart), or, when the graphics mode is right
/// already, the first text mode of its size. EFI_UNSUPPORTED, with nothing
/// changed, when the console lacks graphics or text output or no mode fits.
///
inline EFI_STATUS
SwitchToConsoleMode (
  IN CONST ConsoleModeSet  *Target
  )
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL          *GraphicsOutput;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL       *SimpleTextOut;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info;
  UINTN                                 InfoSize;
  BOOLEAN                               Matches;

  ConsoleOutputs (&GraphicsOutput, &SimpleTextOut);
  if ((GraphicsOutput == nullptr) || (SimpleTextOut == nullptr)) {
    return EFI_UNSUPPORTED;
  }

  for (UINT32 Mode = 0; Mode < GraphicsOutput->Mode->MaxMode; Mode++) {
    if (EFI_ERROR (GraphicsOutput->QueryMode (GraphicsOutput, Mode, &InfoSize, &Info))) {
      continue;
    }

    Matches = (Info->HorizontalResolution == Target->HorizontalResolution) &&
              (Info->VerticalResolution == Target->VerticalResolution);
    FreePool (Info);
    if (!Matches) {
      continue;
    }

    CONST EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Current = GraphicsOutput->Mode->Info;
    if ((Current->HorizontalResolution == Target->HorizontalResolution) &&
        (Current->VerticalResolution == Target->VerticalResolution))
    {
      UINTN  Columns;
      UINTN  Rows;
      if (!EFI_ERROR (SimpleTextOut->QueryMode (SimpleTextOut, (UINTN)SimpleTextOut->Mode->Mode, &Columns, &Rows)) &&
          (Columns == Target->TextColumns) && (Rows == Target->TextRows))
      {
        return EFI_SUCCESS;
      }

      return SetTextModeOfSize (SimpleTextOut, Target);
    }

    if (EFI_ERROR (GraphicsOutput->SetMode (GraphicsOutput, Mode))) {
      // Another mode may offer the same resolution.
      continue;
    }

    PcdSet32 (ActiveVideoWidth, Target->HorizontalResolution);
    PcdSet32 (ActiveVideoHeight, Target->VerticalResolution);
    RestartTextConsoles ();
    return EFI_SUCCESS;
  }

  return EFI_UNSUPPORTED;
}

}  // namespace

#endif // QUIL_CONSOLE_MODE_SWITCH_H_
