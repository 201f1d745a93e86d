/** @file
  A framed pop-up box of text lines in the middle of the console, with an
  optional wait for a key.
**/
#include <Library/UefiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

struct PopUpBox {
  UINTN  Left;
  UINTN  Top;
  UINTN  Width;      // inner width in columns
  UINTN  LinesShown;
};

UINTN
ColumnsOf (
  CONST CHAR16  *String
  )
{
  return ConsoleStringWidth (String, FALSE, 0, nullptr) / 2;
}

VOID
DrawBorder (
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut,
  CHAR16                           *Line,
  CONST PopUpBox                   &Box,
  UINTN                            Row,
  CHAR16                           Left,
  CHAR16                           Fill,
  CHAR16                           Right
  )
{
  UINTN  Index;

  Line[0] = Left;
  for (Index = 1; Index <= Box.Width; Index++) {
    Line[Index] = Fill;
  }

  Line[Box.Width + 1] = Right;
  Line[Box.Width + 2] = 0;
  ConOut->SetCursorPosition (ConOut, Box.Left, Row);
  ConOut->OutputString (ConOut, Line);
}

// A line wider than the box: the characters that fit, the last three of
// them replaced by dots (fewer dots when fewer characters fit).
VOID
DrawTruncated (
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut,
  CONST CHAR16                     *String,
  CONST PopUpBox                   &Box,
  UINTN                            Row
  )
{
  UINTN   Index;
  UINTN   Kept;
  UINTN   Dot;
  CHAR16  *Shortened;

  Index = 0;
  ConsoleStringWidth (String, TRUE, Box.Width, &Index);
  Kept      = (Index > 3) ? Index - 3 : 0;
  Shortened = (CHAR16 *)AllocateZeroPool ((Index + 1) * sizeof (CHAR16));
  if (Shortened == NULL) {
    return;
  }

  CopyMem (Shortened, String, Kept * sizeof (CHAR16));
  for (Dot = Kept; Dot < Index; Dot++) {
    Shortened[Dot] = L'.';
  }

  ConOut->SetCursorPosition (ConOut, Box.Left + 1, Row);
  ConOut->OutputString (ConOut, Shortened);
  FreePool (Shortened);
}

VOID
DrawLines (
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut,
  CHAR16                           *Line,
  CONST PopUpBox                   &Box,
  VA_LIST                          Args
  )
{
  UINTN   Row;
  UINTN   Columns;
  CHAR16  *String;

  for (Row = Box.Top + 1; Row <= Box.Top + Box.LinesShown; Row++) {
    String = VA_ARG (Args, CHAR16 *);
    if (String == NULL) {
      break;
    }

    DrawBorder (ConOut, Line, Box, Row, BOXDRAW_VERTICAL, L' ', BOXDRAW_VERTICAL);
    Columns = ColumnsOf (String);
    if (Columns <= Box.Width) {
      ConOut->SetCursorPosition (ConOut, Box.Left + 1 + (Box.Width - Columns) / 2, Row);
      ConOut->OutputString (ConOut, String);
    } else {
      DrawTruncated (ConOut, String, Box, Row);
    }
  }
}

// Waits for a key. A read error other than "no key yet", or a failed wait,
// ends the wait with an empty key instead of reading again forever.
VOID
WaitForKey (
  EFI_INPUT_KEY  *Key
  )
{
  EFI_STATUS  Status;
  UINTN       Index;

  for (;;) {
    Status = gST->ConIn->ReadKeyStroke (gST->ConIn, Key);
    if (!EFI_ERROR (Status)) {
      return;
    }

    if (Status == EFI_NOT_READY) {
      Status = gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &Index);
      if (!EFI_ERROR (Status)) {
        continue;
      }
    }

    DEBUG ((DEBUG_ERROR, "CreatePopUp: key read failed: %r\n", Status));
    Key->ScanCode    = SCAN_NULL;
    Key->UnicodeChar = CHAR_NULL;
    return;
  }
}

}  // namespace

extern "C" {
VOID
EFIAPI
CreatePopUp (
  IN UINTN           Attribute,
  OUT EFI_INPUT_KEY  *Key OPTIONAL,
  ...
  )
{
  VA_LIST                          Args;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_MODE      SavedMode;
  CHAR16                           *String;
  CHAR16                           *Line;
  UINTN                            Count;
  UINTN                            Widest;
  UINTN                            Columns;
  UINTN                            Rows;
  PopUpBox                         Box;

  VA_START (Args, Key);
  for (Count = 0, Widest = 0; (String = VA_ARG (Args, CHAR16 *)) != NULL; Count++) {
    Widest = MAX (Widest, ColumnsOf (String));
  }

  VA_END (Args);
  ASSERT (Count != 0);
  ASSERT (Widest != 0);

  ConOut = gST->ConOut;
  CopyMem (&SavedMode, ConOut->Mode, sizeof (SavedMode));
  Columns = 0;
  Rows    = 0;
  ConOut->QueryMode (ConOut, (UINTN)ConOut->Mode->Mode, &Columns, &Rows);

  //
  // A box needs a column on each side and rows for both borders; on a
  // smaller console nothing is drawn (the sizes would wrap below zero).
  //
  if ((Columns >= 3) && (Rows >= 3) && (Count != 0) && (Widest != 0)) {
    ConOut->EnableCursor (ConOut, FALSE);
    ConOut->SetAttribute (ConOut, Attribute);

    Box.LinesShown = MIN (Count, Rows - 3);
    Box.Width      = MIN (Widest, Columns - 2);
    Box.Top        = (Rows - (Box.LinesShown + 3)) / 2;
    Box.Left       = (Columns - (Box.Width + 2)) / 2;

    Line = (CHAR16 *)AllocateZeroPool ((Box.Width + 3) * sizeof (CHAR16));
    ASSERT (Line != NULL);
    if (Line != NULL) {
      DrawBorder (ConOut, Line, Box, Box.Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT);
      VA_START (Args, Key);
      DrawLines (ConOut, Line, Box, Args);
      VA_END (Args);
      DrawBorder (ConOut, Line, Box, Box.Top + Box.LinesShown + 1, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT);
      FreePool (Line);
    }

    ConOut->EnableCursor (ConOut, SavedMode.CursorVisible);
    ConOut->SetCursorPosition (ConOut, (UINTN)SavedMode.CursorColumn, (UINTN)SavedMode.CursorRow);
    ConOut->SetAttribute (ConOut, (UINTN)SavedMode.Attribute);
  }

  if (Key != NULL) {
    WaitForKey (Key);
  }
}
}
