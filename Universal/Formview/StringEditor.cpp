/** @file
  The string editor of string and password questions: a box with the
  prompt and an input line, editing keys, and the minimum-length check.

  The text never grows beyond the question's MaxSize characters, so it
  stays within the caller's buffer of MaxSize + 1 characters; a password
  shows as one '*' per character.
**/
#include "Formview.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

struct InputLine {
  UINTN    Column;     ///< where the text starts
  UINTN    Row;
  UINTN    Width;      ///< columns blanked before each redraw
  UINTN    AreaWidth;  ///< statement-area columns
  BOOLEAN  Password;
};

/// Draws the text and puts the cursor at Cursor; a text as wide as the
/// area shows its last characters.
VOID
DrawInput (
  CONST InputLine  &Line,
  CONST CHAR16     *Text,
  UINTN            Cursor
  )
{
  UINTN   Length = StrLen (Text);
  UINTN   First  = 0;
  UINTN   Shown  = Line.AreaWidth > 3 ? Line.AreaWidth - 3 : 1;
  CHAR16  Character[2];

  // The last characters of a text too long for the line, never more than
  // the input line holds.
  if (Shown > Line.Width) {
    Shown = Line.Width > 0 ? Line.Width : 1;
  }

  PrintStringAtWithWidth (Line.Column, Line.Row, u"", Line.Width);
  if (Length > Shown) {
    First = Length - Shown;
  }

  Character[1] = CHAR_NULL;
  for (UINTN Index = First; Index < Length && Index - First < Shown; Index++) {
    Character[0] = Line.Password ? u'*' : Text[Index];
    PrintStringAt (Line.Column + Index - First, Line.Row, Character);
  }

  UINTN  At = Cursor >= First ? Cursor - First : 0;
  gST->ConOut->SetCursorPosition (gST->ConOut, Line.Column + At, Line.Row);
}

}  // namespace

EFI_STATUS
RunStringEditor (
  MenuOptionRecord  *MenuOption,
  CONST CHAR16      *Prompt,
  CHAR16            *Text
  )
{
  UINTN          MinSize;
  UINTN          MaxSize;
  UINTN          AreaWidth;
  UINTN          BoxWidth;
  UINTN          PromptWidth;
  UINTN          Length;
  UINTN          Cursor;
  BOOLEAN        CursorVisible;
  EFI_INPUT_KEY  Key;
  InputLine      Line;
  PopUpBox       Box;
  EFI_STATUS     Status;

  StringSizeLimits (MenuOption->Statement, &MinSize, &MaxSize);
  AreaWidth   = gStatementArea.RightColumn - gStatementArea.LeftColumn;
  PromptWidth = GetStringWidth (Prompt) / 2 - 1;
  BoxWidth    = MaxSize + 1 > PromptWidth ? MaxSize + 1 : PromptWidth;
  if (AreaWidth < BoxWidth + 2) {
    BoxWidth = AreaWidth > 2 ? AreaWidth - 2 : 0;
  }

  CONST CHAR16  *Lines[4] = { u"", Prompt, u" ", u"" };
  ShowMultiLinePopUp (BoxWidth, 4, Lines);
  Box = MultiLinePopUpBox (BoxWidth, 4);

  Line.Column    = Box.Left + 2;
  Line.Row       = Box.Top + 3;
  Line.Width     = BoxWidth > 1 ? BoxWidth - 1 : 0;
  Line.AreaWidth = AreaWidth;
  Line.Password  = OpCodeOf (MenuOption->Statement) == EFI_IFR_PASSWORD_OP;

  gST->ConOut->SetAttribute (gST->ConOut, GetFieldTextColor ());
  CursorVisible = gST->ConOut->Mode->CursorVisible;
  gST->ConOut->EnableCursor (gST->ConOut, TRUE);

  // A text that came in longer than the question allows is cut there.
  Length = StrLen (Text);
  if (Length > MaxSize) {
    Length       = MaxSize;
    Text[Length] = CHAR_NULL;
  }

  Cursor = Length;
  DrawInput (Line, Text, Cursor);

  for (;;) {
    WaitForKeyStroke (&Key);
    Length = StrLen (Text);
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      if (Length >= MinSize) {
        Status = EFI_SUCCESS;
      } else {
        ShowNotice (EngineString (STR_ENOUGH_CHARACTERS));
        Status = EFI_DEVICE_ERROR;
      }

      break;
    }

    if (Key.UnicodeChar == CHAR_NULL) {
      if (Key.ScanCode == SCAN_ESC) {
        Status = EFI_DEVICE_ERROR;
        break;
      }

      if ((Key.ScanCode == SCAN_LEFT) && (Cursor > 0)) {
        Cursor--;
      } else if ((Key.ScanCode == SCAN_RIGHT) && (Cursor < Length)) {
        Cursor++;
      } else if ((Key.ScanCode == SCAN_DELETE) && (Cursor < Length)) {
        CopyMem (Text + Cursor, Text + Cursor + 1, (Length - Cursor) * sizeof (CHAR16));
      }
    } else if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if ((Length > 0) && (Cursor > 0)) {
        CopyMem (Text + Cursor - 1, Text + Cursor, (Length - Cursor + 1) * sizeof (CHAR16));
        Cursor--;
      }
    } else if ((Key.UnicodeChar >= u' ') && (Length < MaxSize)) {
      // Inserted at the cursor (appended at the end); control characters
      // are no text.
      CopyMem (Text + Cursor + 1, Text + Cursor, (Length - Cursor + 1) * sizeof (CHAR16));
      Text[Cursor] = Key.UnicodeChar;
      Cursor++;
    }

    DrawInput (Line, Text, Cursor);
  }

  gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  gST->ConOut->EnableCursor (gST->ConOut, CursorVisible);
  return Status;
}
