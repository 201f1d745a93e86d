/** @file
  The footer's key help for the highlighted statement, the form's hot keys
  beside it, and the status row (input-error mark, unsaved changes).

  The footer has three columns of a third of the page each: the first from
  Left + 2, the second from Left + K, the third from Left + 2K up to the
  right bar (K = page width / 3). The lower help row is Bottom - 3, the
  upper one Bottom - gFooterHeight; hot key i sits on row Bottom - 4 - i / 3.
**/
#include "DisplayLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

struct FooterColumns {
  UINTN  At[3];
  UINTN  Width[3];
  UINTN  HotKeyWidth[3];  ///< a hot key in the third column leaves one more blank
};

FooterColumns
Columns (
  VOID
  )
{
  FooterColumns  C;
  UINTN          Left  = gScreenDimensions.LeftColumn;
  UINTN          Right = gScreenDimensions.RightColumn;
  UINTN          K     = (Right - Left) / 3;

  C.At[0]    = Left + 2;
  C.Width[0] = K > 2 ? K - 2 : 0;
  C.At[1]    = Left + K;
  C.Width[1] = K;
  C.At[2]    = Left + 2 * K;
  C.Width[2] = Right > C.At[2] + 1 ? Right - C.At[2] - 1 : 0;
  C.HotKeyWidth[0] = C.Width[0];
  C.HotKeyWidth[1] = K;
  C.HotKeyWidth[2] = K > 0 ? K - 1 : 0;
  return C;
}

/// What one help row shows in its three columns (NULL: leave the column).
struct HelpRow {
  CONST CHAR16  *Text[3];
};

VOID
PrintHelpRow (
  CONST FooterColumns  &C,
  UINTN                Row,
  CONST HelpRow        &Help
  )
{
  for (UINTN Column = 0; Column < 3; Column++) {
    if (Help.Text[Column] != nullptr) {
      PrintStringAtWithWidth (C.At[Column], Row, Help.Text[Column], C.Width[Column]);
    }
  }
}

/// The hot keys of the form in their places, or blanks there.
VOID
PrintHotKeys (
  FormDisplayForm      *FormData,
  CONST FooterColumns  &C,
  BOOLEAN              Shown
  )
{
  LIST_ENTRY  *Link;
  UINTN       Index;
  UINTN       Bottom;
  // Entry i % 3 == 0 goes to the third column, 1 to the second, 2 to the first.
  static CONST UINTN  kColumnOf[3] = { 2, 1, 0 };

  Bottom = gScreenDimensions.BottomRow;
  Index  = 0;
  for (Link = ListFirstNode (&FormData->HotKeyList); !IsListEnd (&FormData->HotKeyList, Link);
       Link = ListNextNode (&FormData->HotKeyList, Link)) {
    BrowserHotKeyEntry  *HotKey = BASE_CR (Link, BrowserHotKeyEntry, Link);
    if (HotKey->Signature != BROWSER_HOT_KEY_SIGNATURE) {
      continue;
    }

    if (Index / 3 + 4 > Bottom) {
      break;
    }

    UINTN  Column = kColumnOf[Index % 3];
    PrintStringAtWithWidth (C.At[Column], Bottom - 4 - Index / 3, Shown ? HotKey->HotKeyHelp : u"", C.HotKeyWidth[Column]);
    Index++;
  }

  // The free columns of the row the next hot key would take.
  if (Index / 3 + 4 <= Bottom) {
    UINTN  Row = Bottom - 4 - Index / 3;
    if (Index % 3 == 0) {
      PrintStringAtWithWidth (C.At[2], Row, u"", C.HotKeyWidth[2]);
    }

    if (Index % 3 != 2) {
      PrintStringAtWithWidth (C.At[1], Row, u"", C.HotKeyWidth[1]);
    }
  }
}

/// The step of a numeric opcode, read at the width its size bits give when
/// the opcode is long enough to hold it; 0 otherwise.
UINT64
NumericStepOf (
  CONST FormDisplayStatement  *Statement
  )
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Statement->OpCode;
  UINTN        Width;
  UINTN        At;
  UINT64       Step = 0;

  if (Statement->OpCode->Length < OFFSET_OF (EFI_IFR_NUMERIC, data)) {
    return 0;
  }

  Width = (UINTN)1 << (Bytes[13] & EFI_IFR_NUMERIC_SIZE);
  At    = 14 + 2 * Width;
  if (Statement->OpCode->Length < At + Width) {
    return 0;
  }

  CopyMem (&Step, Bytes + At, Width);
  return Step;
}

BOOLEAN
IsDateOrTime (
  UINT8  OpCode
  )
{
  return OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP;
}

}  // namespace

extern "C" {

VOID
EFIAPI
RefreshKeyHelp (
  IN FormDisplayForm       *FormData,
  IN FormDisplayStatement  *Statement OPTIONAL,
  IN BOOLEAN               Selected
  )
{
  FooterColumns  C;
  UINTN          Upper;
  UINTN          Lower;
  CONST CHAR16   *EscExit;
  CONST CHAR16   *Blank;
  CHAR16         Arrows[64];
  CHAR16         FourArrows[64];
  HelpRow        UpperRow;
  HelpRow        LowerRow;
  BOOLEAN        HotKeysShown;
  UINT8          OpCode;

  gST->ConOut->SetAttribute (gST->ConOut, KEY_HELP_COLOR);
  if ((FormData == nullptr) || ((FormData->FormAttributes & FORM_DISPLAY_FORM_MODAL) != 0)) {
    return;
  }

  C       = Columns ();
  Upper   = gScreenDimensions.BottomRow - gFooterHeight;
  Lower   = gScreenDimensions.BottomRow - 3;
  Blank   = u"";
  EscExit = gFormClass == FORM_CLASS_FRONT_PAGE ? Blank : LibString (STR_ESC_EXIT);
  Arrows[0]     = ARROW_UP;
  Arrows[1]     = ARROW_DOWN;
  Arrows[2]     = CHAR_NULL;
  FourArrows[0] = ARROW_UP;
  FourArrows[1] = ARROW_DOWN;
  FourArrows[2] = ARROW_RIGHT;
  FourArrows[3] = ARROW_LEFT;
  FourArrows[4] = CHAR_NULL;
  SafeStrCat (Arrows, sizeof (Arrows) / sizeof (CHAR16), LibString (STR_MOVE_HIGHLIGHT));
  SafeStrCat (FourArrows, sizeof (FourArrows) / sizeof (CHAR16), LibString (STR_MOVE_HIGHLIGHT));

  // Most statements: the first upper column blank and the hot keys beside it.
  UpperRow     = { { Blank, nullptr, nullptr } };
  LowerRow     = { { Arrows, LibString (STR_ENTER_SELECT), EscExit } };
  HotKeysShown = TRUE;
  OpCode       = (Statement == nullptr || Statement->OpCode == nullptr) ? 0 : Statement->OpCode->OpCode;

  switch (OpCode) {
    case 0:
      LowerRow = { { Blank, Blank, EscExit } };
      break;

    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
      LowerRow = { { Arrows, Blank, EscExit } };
      break;

    case EFI_IFR_CHECKBOX_OP:
      LowerRow = { { Arrows, LibString (STR_TOGGLE_CHECKBOX), EscExit } };
      break;

    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_STRING_OP:
      if (Selected) {
        LowerRow     = { { Blank, LibString (STR_ENTER_COMPLETE), LibString (STR_ESC_EXIT_ENTRY) } };
        HotKeysShown = FALSE;
      }

      break;

    case EFI_IFR_REF_OP:
      if (Selected) {
        LowerRow     = { { Blank, Blank, Blank } };
        HotKeysShown = FALSE;
      }

      break;

    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      if (Selected) {
        if (OpCode == EFI_IFR_ORDERED_LIST_OP) {
          UpperRow = { { LibString (STR_MOVE_SELECTION_UP), Blank, LibString (STR_MOVE_SELECTION_DOWN) } };
        } else {
          UpperRow = { { Blank, Blank, Blank } };
        }

        LowerRow     = { { Arrows, LibString (STR_ENTER_COMPLETE), LibString (STR_ESC_EXIT_ENTRY) } };
        HotKeysShown = FALSE;
      }

      break;

    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      if (Selected) {
        // A hexadecimal numeric (display flags 0x20 in its flags byte) takes
        // hexadecimal digits.
        BOOLEAN  Hex = OpCode == EFI_IFR_NUMERIC_OP && Statement->OpCode->Length > 13 &&
                       (((CONST UINT8 *)Statement->OpCode)[13] & EFI_IFR_DISPLAY_UINT_HEX) != 0;
        UpperRow     = { { Blank, LibString (Hex ? STR_HEX_INPUT : STR_DECIMAL_INPUT), Blank } };
        LowerRow     = { { Blank, LibString (STR_ENTER_COMPLETE), LibString (STR_ESC_EXIT_ENTRY) } };
        HotKeysShown = FALSE;
      } else if (IsDateOrTime (OpCode)) {
        UpperRow = { { LibString (STR_ADJUST_VALUE), nullptr, nullptr } };
        LowerRow = { { FourArrows, LibString (STR_ENTER_SELECT), EscExit } };
      } else {
        UpperRow = { { NumericStepOf (Statement) != 0 ? LibString (STR_ADJUST_VALUE) : Blank, nullptr, nullptr } };
      }

      break;

    default:
      break;
  }

  // The hot keys share the upper row with the help: blanked ones must not
  // wipe the help printed there.
  PrintHotKeys (FormData, C, HotKeysShown);
  PrintHelpRow (C, Upper, UpperRow);
  PrintHelpRow (C, Lower, LowerRow);
}

VOID
EFIAPI
UpdateStatusBar (
  IN UINTN    MessageType,
  IN BOOLEAN  State
  )
{
  UINTN         Left;
  UINTN         K;
  UINTN         Row;
  UINTN         SavedAttribute;
  CONST CHAR16  *Text;
  UINTN         At;

  Left = gScreenDimensions.LeftColumn;
  K    = (gScreenDimensions.RightColumn - Left) / 3;
  if (gScreenDimensions.BottomRow == 0) {
    return;
  }

  Row = gScreenDimensions.BottomRow - 1;
  if (MessageType == INPUT_ERROR) {
    Text = LibString (STR_INPUT_ERROR);
    At   = Left + K;
  } else if (MessageType == NV_UPDATE_REQUIRED) {
    Text = LibString (STR_CONFIGURATION_CHANGED);
    At   = Left + 2 * K;
  } else {
    return;
  }

  if (At >= gScreenDimensions.RightColumn) {
    return;
  }

  SavedAttribute = (UINTN)gST->ConOut->Mode->Attribute;
  gST->ConOut->SetAttribute (
                 gST->ConOut,
                 State ? (MessageType == INPUT_ERROR ? STATUS_INPUT_ERROR_COLOR : STATUS_CHANGED_COLOR) : 0
                 );
  PrintStringAtWithWidth (At, Row, State ? Text : u"", DisplayWidth (Text) < gScreenDimensions.RightColumn - At ?
    DisplayWidth (Text) : gScreenDimensions.RightColumn - At);
  gST->ConOut->SetAttribute (gST->ConOut, SavedAttribute);
}

}  // extern "C"
