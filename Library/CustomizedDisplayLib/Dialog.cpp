/** @file
  The centred dialog box of the display library, and the question whether
  unsaved changes are saved on leaving.

  The box fits the screen whatever the lines: a line wider than the screen
  is cut inside the borders, and lines that do not fit below the top
  border are not shown.
**/
#include "DisplayLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// Lines a dialog shows at most; further lines are ignored.
constexpr UINTN  kMaxDialogLines = 32;

VOID
DrawDialog (
  CONST CHAR16  *CONST  *Lines,
  UINTN                 Count
  )
{
  UINTN  Left;
  UINTN  Width;
  UINTN  Widest;
  UINTN  Inside;
  UINTN  Start;
  INTN   TopBorder;
  UINTN  Index;

  Left   = gScreenDimensions.LeftColumn;
  Width  = gScreenDimensions.RightColumn - Left;
  Widest = 0;
  for (Index = 0; Index < Count; Index++) {
    UINTN  LineWidth = DisplayWidth (Lines[Index]) + 1;
    Widest = LineWidth > Widest ? LineWidth : Widest;
  }

  Inside = Widest;
  if (Width < Widest + 2) {
    Inside = Width > 2 ? Width - 2 : 0;
  }

  // The inside starts here; the borders stand one column to each side.
  Start     = Left + (Width - Inside) / 2;
  TopBorder = (INTN)gScreenDimensions.TopRow +
              ((INTN)gScreenDimensions.BottomRow - 2 - (INTN)gScreenDimensions.TopRow - (INTN)Count) / 2 - 1;
  if (TopBorder < (INTN)gScreenDimensions.TopRow) {
    TopBorder = (INTN)gScreenDimensions.TopRow;
  }

  UINTN  Row = (UINTN)TopBorder;
  gST->ConOut->SetAttribute (gST->ConOut, GetPopupColor ());
  PrintBorderRow (Start - 1, Row, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT, Inside);
  for (Index = 0; Index < Count && Row + 2 < gScreenDimensions.BottomRow; Index++) {
    CONST CHAR16  *Line = Lines[Index];
    BOOLEAN       Input = Line[0] == u' ';
    UINTN         TextWidth;
    UINTN         At;

    Row++;
    gST->ConOut->SetAttribute (gST->ConOut, Input ? GetPopupInverseColor () : GetPopupColor ());
    PrintStringAtWithWidth (Start, Row, u"", Inside);
    if (Input) {
      Line++;
    }

    // Centred by its width with the terminator, as the widest line sets
    // the inside.
    TextWidth = DisplayWidth (Line);
    At        = TextWidth + 1 < Width ? Left + (Width - TextWidth - 1) / 2 + 1 : Start;
    if (At < Start) {
      At = Start;
    }

    if (At < Start + Inside) {
      PrintStringAtWithWidth (At, Row, Line, Start + Inside - At < TextWidth ? Start + Inside - At : TextWidth);
    }

    gST->ConOut->SetAttribute (gST->ConOut, GetPopupColor ());
    PrintCharAt (Start - 1, Row, BOXDRAW_VERTICAL);
    PrintCharAt (Start + Inside, Row, BOXDRAW_VERTICAL);
  }

  PrintBorderRow (Start - 1, Row + 1, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT, Inside);
}

}  // namespace

extern "C" {

VOID
EFIAPI
WaitForKeyStroke (
  OUT EFI_INPUT_KEY  *Key
  )
{
  UINTN  Index;

  for (;;) {
    if (!EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, Key))) {
      return;
    }

    if (EFI_ERROR (gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &Index))) {
      // Nothing can deliver a key: answer as if Esc was pressed.
      Key->ScanCode    = SCAN_ESC;
      Key->UnicodeChar = CHAR_NULL;
      return;
    }
  }
}

VOID
EFIAPI
CreateDialog (
  OUT EFI_INPUT_KEY  *Key OPTIONAL,
  ...
  )
{
  VA_LIST       Args;
  CONST CHAR16  *Lines[kMaxDialogLines];
  CONST CHAR16  *Line;
  UINTN         Count;
  UINTN         Columns;
  UINTN         Rows;
  INT32         SavedAttribute;
  BOOLEAN       SavedCursor;

  // The last page's area, unless there was none or the console has become
  // smaller since.
  ConsoleSize (&Columns, &Rows);
  if ((gScreenDimensions.RightColumn == 0) || (gScreenDimensions.BottomRow == 0) ||
      (gScreenDimensions.RightColumn > Columns) || (gScreenDimensions.BottomRow > Rows))
  {
    gScreenDimensions.LeftColumn  = 0;
    gScreenDimensions.RightColumn = Columns;
    gScreenDimensions.TopRow      = 0;
    gScreenDimensions.BottomRow   = Rows;
  }

  Count = 0;
  VA_START (Args, Key);
  while ((Line = VA_ARG (Args, CONST CHAR16 *)) != nullptr) {
    if (Count < kMaxDialogLines) {
      Lines[Count++] = Line;
    }
  }

  VA_END (Args);

  SavedAttribute = gST->ConOut->Mode->Attribute;
  SavedCursor    = gST->ConOut->Mode->CursorVisible;
  gST->ConOut->EnableCursor (gST->ConOut, FALSE);
  if (gScreenDimensions.RightColumn - gScreenDimensions.LeftColumn > 2) {
    DrawDialog (Lines, Count);
  }

  if (Key != nullptr) {
    WaitForKeyStroke (Key);
  }

  gST->ConOut->SetAttribute (gST->ConOut, (UINTN)SavedAttribute);
  gST->ConOut->EnableCursor (gST->ConOut, SavedCursor);
}

UINTN
EFIAPI
ConfirmDataChange (
  VOID
  )
{
  EFI_INPUT_KEY  Key;
  CHAR16         Yes;
  CHAR16         No;

  // A key pressed before the question was shown is not its answer.
  gST->ConIn->ReadKeyStroke (gST->ConIn, &Key);

  Yes = LibString (STR_YES_LETTER)[0] | 0x20;
  No  = LibString (STR_NO_LETTER)[0] | 0x20;
  for (;;) {
    CreateDialog (&Key, u"", LibString (STR_SAVE_CHANGES), LibString (STR_SAVE_KEYS), u"", NULL);
    if (Key.ScanCode == SCAN_ESC) {
      return BrowserActionNone;
    }

    if (Key.UnicodeChar == CHAR_NULL) {
      continue;
    }

    if ((Key.UnicodeChar | 0x20) == Yes) {
      return BrowserActionSubmit;
    }

    if ((Key.UnicodeChar | 0x20) == No) {
      return BrowserActionDiscard;
    }
  }
}

}  // extern "C"
