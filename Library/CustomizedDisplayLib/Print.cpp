/** @file
  Printing on the console for the display library and the engine: strings
  with narrow and wide glyph marks at a position, within a width, blank
  lines, the colours of the page, and the screen clear.

  A string is written in runs: a WIDE_CHAR mark starts wide glyphs (the
  attribute's wide bit set, each character two columns), a NARROW_CHAR mark
  narrow ones. Nothing is formatted: the text is the caller's, and a '%' in
  a user's string is printed as it stands.
**/
#include "DisplayLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// Characters handed to OutputString at once.
constexpr UINTN  kRunLength = 64;

/// Collects the characters of one run and writes them in pieces.
struct RunWriter {
  CHAR16  Buffer[kRunLength + 1];
  UINTN   Length;

  VOID
  Add (
    CHAR16  Character
    )
  {
    Buffer[Length++] = Character;
    if (Length == kRunLength) {
      Flush ();
    }
  }

  VOID
  Flush (
    VOID
    )
  {
    if (Length != 0) {
      Buffer[Length] = CHAR_NULL;
      gST->ConOut->OutputString (gST->ConOut, Buffer);
      Length = 0;
    }
  }
};

/// Blanks from the space buffer, in pieces of at most its length.
VOID
PrintBlanks (
  UINTN  Count
  )
{
  while (Count > 0) {
    UINTN  Piece = Count < SPACE_BUFFER_LENGTH ? Count : SPACE_BUFFER_LENGTH;
    gST->ConOut->OutputString (gST->ConOut, mSpaceBuffer + SPACE_BUFFER_LENGTH - Piece);
    Count -= Piece;
  }
}

UINTN
PrintInternal (
  UINTN         Column,
  UINTN         Row,
  CONST CHAR16  *String,
  UINTN         Width,
  BOOLEAN       Pad
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut;
  UINTN                            Attribute;
  UINTN                            Glyph;
  UINTN                            Printed;
  RunWriter                        Run;

  ConOut = gST->ConOut;
  if (Column != PRINT_AT_CURSOR) {
    ConOut->SetCursorPosition (ConOut, Column, Row);
  }

  Attribute = (UINTN)ConOut->Mode->Attribute & ~(UINTN)EFI_WIDE_ATTRIBUTE;
  ConOut->SetAttribute (ConOut, Attribute);
  Glyph      = 1;
  Printed    = 0;
  Run.Length = 0;
  for ( ; (String != nullptr) && (*String != CHAR_NULL); String++) {
    if ((*String == WIDE_CHAR) || (*String == NARROW_CHAR)) {
      Run.Flush ();
      Glyph = (*String == WIDE_CHAR) ? 2 : 1;
      ConOut->SetAttribute (ConOut, Glyph == 2 ? (Attribute | EFI_WIDE_ATTRIBUTE) : Attribute);
      continue;
    }

    if (Printed + Glyph > Width) {
      break;
    }

    Run.Add (*String);
    Printed += Glyph;
  }

  Run.Flush ();
  ConOut->SetAttribute (ConOut, Attribute);
  if (Pad && (Printed < Width)) {
    PrintBlanks (Width - Printed);
    Printed = Width;
  }

  return Printed;
}

}  // namespace

UINTN
DisplayWidth (
  CONST CHAR16  *String
  )
{
  UINTN  Glyph;
  UINTN  Width;

  Glyph = 1;
  Width = 0;
  for ( ; (String != nullptr) && (*String != CHAR_NULL); String++) {
    if ((*String == WIDE_CHAR) || (*String == NARROW_CHAR)) {
      Glyph = (*String == WIDE_CHAR) ? 2 : 1;
    } else {
      Width += Glyph;
    }
  }

  return Width;
}

VOID
ConsoleSize (
  UINTN  *Columns,
  UINTN  *Rows
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut;

  ConOut = gST->ConOut;
  if (EFI_ERROR (ConOut->QueryMode (ConOut, (UINTN)ConOut->Mode->Mode, Columns, Rows))) {
    *Columns = 80;
    *Rows    = 25;
  }
}

VOID
PrintRepeated (
  UINTN   Column,
  UINTN   Row,
  CHAR16  Character,
  UINTN   Count
  )
{
  RunWriter  Run;

  gST->ConOut->SetCursorPosition (gST->ConOut, Column, Row);
  Run.Length = 0;
  while (Count-- > 0) {
    Run.Add (Character);
  }

  Run.Flush ();
}

VOID
PrintBorderRow (
  UINTN   Column,
  UINTN   Row,
  CHAR16  Left,
  CHAR16  Fill,
  CHAR16  Right,
  UINTN   Count
  )
{
  PrintCharAt (Column, Row, Left);
  PrintRepeated (Column + 1, Row, Fill, Count);
  PrintCharAt (Column + 1 + Count, Row, Right);
}

extern "C" {

UINTN
EFIAPI
PrintStringAt (
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *String
  )
{
  return PrintInternal (Column, Row, String, MAX_UINTN, FALSE);
}

UINTN
EFIAPI
PrintStringAtWithWidth (
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *String,
  IN UINTN         Width
  )
{
  return PrintInternal (Column, Row, String, Width, TRUE);
}

UINTN
EFIAPI
PrintCharAt (
  IN UINTN   Column,
  IN UINTN   Row,
  IN CHAR16  Character
  )
{
  CHAR16  Text[2];

  Text[0] = Character;
  Text[1] = CHAR_NULL;
  return PrintInternal (Column, Row, Text, MAX_UINTN, FALSE);
}

VOID
EFIAPI
ClearLines (
  IN UINTN  LeftColumn,
  IN UINTN  RightColumn,
  IN UINTN  TopRow,
  IN UINTN  BottomRow,
  IN UINTN  Attribute
  )
{
  UINTN  Columns;
  UINTN  Rows;
  UINTN  Row;

  // Whatever the caller computed, only the screen is blanked.
  ConsoleSize (&Columns, &Rows);
  if (RightColumn > Columns) {
    RightColumn = Columns;
  }

  if ((Rows == 0) || (LeftColumn >= RightColumn) || (TopRow >= Rows)) {
    return;
  }

  if (BottomRow >= Rows) {
    BottomRow = Rows - 1;
  }

  gST->ConOut->SetAttribute (gST->ConOut, Attribute);
  for (Row = TopRow; Row <= BottomRow; Row++) {
    gST->ConOut->SetCursorPosition (gST->ConOut, LeftColumn, Row);
    PrintBlanks (RightColumn - LeftColumn);
  }

  gST->ConOut->SetCursorPosition (gST->ConOut, LeftColumn, TopRow);
}

VOID
EFIAPI
ClearDisplayPage (
  VOID
  )
{
  gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  gST->ConOut->ClearScreen (gST->ConOut);
  mRedrawAll = TRUE;
}

//
// The build-time colour bytes of this platform: highlight 0x07 | 0x00,
// field 0x00 and subtitle 0x01, each ORed with the light-gray background
// where the page has one.
//
UINT8 EFIAPI GetPopupColor (VOID)          { return EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE; }
UINT8 EFIAPI GetPopupInverseColor (VOID)   { return EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK; }
UINT8 EFIAPI GetPickListColor (VOID)       { return EFI_WHITE | EFI_BACKGROUND_CYAN; }
UINT8 EFIAPI GetArrowColor (VOID)          { return EFI_LIGHTRED | EFI_BACKGROUND_LIGHTGRAY; }
UINT8 EFIAPI GetInfoTextColor (VOID)       { return EFI_YELLOW | EFI_BACKGROUND_LIGHTGRAY; }
UINT8 EFIAPI GetHelpTextColor (VOID)       { return EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY; }
UINT8 EFIAPI GetGrayedTextColor (VOID)     { return EFI_DARKGRAY | EFI_BACKGROUND_LIGHTGRAY; }
UINT8 EFIAPI GetHighlightTextColor (VOID)  { return EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK; }
UINT8 EFIAPI GetFieldTextColor (VOID)      { return EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY; }
UINT8 EFIAPI GetSubTitleTextColor (VOID)   { return EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY; }

}  // extern "C"
