/** @file
  The key loop of a shown form: it draws the visible menu options, keeps
  the highlight and the top of the screen, shows the help text of the
  highlighted statement, reads keys and turns them into movements, value
  changes, hot keys or an exit, and fills the user-input record for the
  browser.

  It is a state machine over control flags; each state chooses the next
  and the loop leaves only through the exit state, or with the status of a
  drawing failure or a failed wait.
**/
#include "KeyLoop.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

// Set just before ProcessQuestionOption is called for a key: Enter asks for typed input, '+' and
// '-' for a single step. The '+' and '-' branch puts it back to ADJUST_MANUAL afterwards.
UINT16   gAdjustDirection;
BOOLEAN  gKeepHighlight;

}

namespace {

// The states of RunFormKeyLoop. The usual round is repaint, highlight, help, prepare, read key,
// screen operation, then one of the CfUi states, which leads back to repaint or to CfExit.
enum ControlFlag : UINTN {
  CfInitialization  = 0,
  CfRepaint         = 2,
  CfRefreshHighlight = 3,
  CfUpdateHelpString = 4,
  CfPrepareToReadKey = 5,
  CfReadKey         = 6,
  CfScreenOperation = 7,
  CfUiSelect        = 8,
  CfUiReset         = 9,
  CfUiLeft          = 10,
  CfUiRight         = 11,
  CfUiUp            = 12,
  CfUiPageUp        = 13,
  CfUiPageDown      = 14,
  CfUiDown          = 15,
  CfUiNoOperation   = 16,
  CfExit            = 17,
  CfUiHotKey        = 18
};

// What a key asks for, kept apart from the states so that several keys can share one operation:
// the up arrow and '^' both give UiUp. kFlagTable turns it into the state that carries it out.
enum ScreenOperation : UINTN {
  UiNoOperation = 0,
  UiSelect      = 1,
  UiUp          = 2,
  UiDown        = 3,
  UiLeft        = 4,
  UiRight       = 5,
  UiReset       = 6,
  UiPageUp      = 8,
  UiPageDown    = 9,
  UiHotKey      = 10
};

struct OperationFlag {
  ScreenOperation    Operation;
  ControlFlag        Flag;
};

CONST OperationFlag  kFlagTable[] = {
  { UiNoOperation, CfUiNoOperation },
  { UiSelect,      CfUiSelect      },
  { UiUp,          CfUiUp          },
  { UiDown,        CfUiDown        },
  { UiLeft,        CfUiLeft        },
  { UiRight,       CfUiRight       },
  { UiReset,       CfUiReset       },
  { UiPageUp,      CfUiPageUp      },
  { UiPageDown,    CfUiPageDown    },
  { UiHotKey,      CfUiHotKey      },
};

struct ScanCodeOperation {
  UINT16             ScanCode;
  ScreenOperation    Operation;
};

/// Searched in this order.
CONST ScanCodeOperation  kKeyTable[] = {
  { SCAN_UP,        UiUp       },
  { SCAN_DOWN,      UiDown     },
  { SCAN_PAGE_UP,   UiPageUp   },
  { SCAN_PAGE_DOWN, UiPageDown },
  { SCAN_ESC,       UiReset    },
  { SCAN_LEFT,      UiLeft     },
  { SCAN_RIGHT,     UiRight    },
};

/// What the help column shows and where its pages begin.
struct HelpState {
  CHAR16    *Lines;      ///< formatted lines, one per slot
  UINTN     LineCount;
  UINTN     Stride;      ///< characters of one slot
  UINTN     HelpPage;
  UINTN     HelpPages;
  BOOLEAN   HelpPaged;   ///< the text takes more than one page
  CHAR16    *Header;     ///< "More (U/u)", one line
  CHAR16    *Footer;     ///< "More (D/d)", one line
  BOOLEAN   PageChanged;
};

// Works on a zeroed or already freed record. LineCount goes to 0 along with the lines, so
// PrintHelpLine prints blanks and does not reach for freed text; the page fields are left for
// UpdateHelp to set.
VOID
FreeHelp (
  HelpState  &Help
  )
{
  if (Help.Lines != nullptr) {
    FreePool (Help.Lines);
    Help.Lines = nullptr;
  }

  if (Help.Header != nullptr) {
    FreePool (Help.Header);
    Help.Header = nullptr;
  }

  if (Help.Footer != nullptr) {
    FreePool (Help.Footer);
    Help.Footer = nullptr;
  }

  Help.LineCount = 0;
}

BOOLEAN
IsDateOrTime (
  FormDisplayStatement  *Statement
  )
{
  return OpCodeOf (Statement) == EFI_IFR_DATE_OP || OpCodeOf (Statement) == EFI_IFR_TIME_OP;
}

/// A date whose month or a time whose hour the browser could not read.
BOOLEAN
IsUnreadableDateOrTime (
  FormDisplayStatement  *Statement
  )
{
  if (OpCodeOf (Statement) == EFI_IFR_DATE_OP) {
    return Statement->QuestionValue.Value.date.Month == 0xFF;
  }

  return OpCodeOf (Statement) == EFI_IFR_TIME_OP && Statement->QuestionValue.Value.time.Hour == 0xFF;
}

// The minimum, maximum and step follow each other in the opcode, each 1, 2, 4 or 8 bytes wide by
// the size bits. With size bits 1 the width is 2, so the step is the 2 bytes at data + 4. An
// opcode too short to hold it gives 0, which makes the key loop ignore '+' and '-'.
UINT64
NumericStep (
  FormDisplayStatement  *Statement
  )
{
  UINT8   Flags = OpCodeByte (Statement->OpCode, OFFSET_OF (EFI_IFR_NUMERIC, Flags));
  UINTN   Width = (UINTN)1 << (Flags & EFI_IFR_NUMERIC_SIZE);
  UINTN   At    = OFFSET_OF (EFI_IFR_NUMERIC, data) + 2 * Width;
  UINT64  Step  = 0;

  if (Statement->OpCode->Length >= At + Width) {
    CopyMem (&Step, (UINT8 *)Statement->OpCode + At, Width);
  }

  return Step;
}

// With a left column of 0 and a modal indent of 13, a prompt starts at column 16 and a nested one
// at 18.
UINTN
PromptColumnOf (
  MenuOptionRecord  *MenuOption
  )
{
  UINTN  Column = gStatementArea.LeftColumn + 3 + (IsModalForm () ? gModalIndent : 0);

  return MenuOption->Nested ? Column + 2 : Column;
}

UINTN
OptionColumnOf (
  VOID
  )
{
  return gStatementArea.LeftColumn + gPromptColumnWidth + 3 + (IsModalForm () ? gModalIndent : 0);
}

/// Hidden rows an option is drawn with: the top group's.
UINTN
SkipRowsOf (
  CONST KeyLoopState  &State,
  MenuOptionRecord    *MenuOption
  )
{
  // Parts of one date or time share their first part, so all of them get the same skip.
  // State.FirstShown must therefore be a first part, or no option would match it.
  return FirstPartOf (MenuOption) == State.FirstShown ? State.HiddenRows : 0;
}

// Draws from State.FirstShown down to State.LastRow and stores in each option the row and columns
// it was drawn at, which later single-option redraws rely on. It also draws the scroll arrows in
// the rows just above and below the options, and records in State whether the highlight was drawn.
EFI_STATUS
DrawScreen (
  KeyLoopState  &State
  )
{
  UINTN             Left;
  UINTN             Right;
  UINTN             Inset;
  UINTN             Row;
  UINTN             ArrowColumn;
  MenuOptionRecord  *MenuOption;
  BOOLEAN           More;

  Left        = gStatementArea.LeftColumn;
  Right       = gStatementArea.RightColumn;
  Inset       = IsModalForm () ? gModalIndent : 0;
  ArrowColumn = Left + gPromptColumnWidth + gOptionColumnWidth + 1;

  gST->ConOut->SetAttribute (gST->ConOut, GetFieldTextColor ());
  // The area's top row is reserved for the up arrow, so it is cleared first to remove one left
  // from an earlier position. Options start one row lower, at State.TopRow.
  ClearLines (Left + Inset, Right - Inset, gStatementArea.TopRow, gStatementArea.TopRow, GetFieldTextColor ());
  if ((State.FirstShown != nullptr) && (PreviousMenuOption (State.FirstShown) != nullptr)) {
    gST->ConOut->SetAttribute (gST->ConOut, GetArrowColor ());
    PrintCharAt (ArrowColumn, gStatementArea.TopRow, ARROW_UP);
    gST->ConOut->SetAttribute (gST->ConOut, GetFieldTextColor ());
  }

  State.HighlightRedrawn = FALSE;
  Row                    = State.TopRow;
  More                   = FALSE;
  for (MenuOption = State.FirstShown; MenuOption != nullptr; MenuOption = NextMenuOption (MenuOption)) {
    UINTN       Skip = SkipRowsOf (State, MenuOption);
    BOOLEAN     Highlight;
    EFI_STATUS  Status;

    // An option is left that would start below the last row, so the down arrow is needed. The test
    // comes before the screen position is stored, so options that are not drawn keep their old
    // one.
    if (Row > State.LastRow) {
      More = TRUE;
      break;
    }

    MenuOption->ScreenRow    = Row;
    MenuOption->PromptColumn = PromptColumnOf (MenuOption);
    MenuOption->OptionColumn = OptionColumnOf ();
    Highlight                = MenuOption == State.NewPos;

    // An option draws from its prompt on (a goto's marker just before it);
    // what lies further left on its rows is blanked here, or a pop-up that
    // closed over them would stay there in part.
    UINTN  Shown = RowCountOf (MenuOption) > Skip ? RowCountOf (MenuOption) - Skip : 0;
    // RowCountOf is used here and not the plain field, because the option's own lines must be
    // counted before the option is drawn. An option whose rows are all hidden gets nothing
    // blanked.
    if ((Shown > 0) && (MenuOption->PromptColumn > Left + Inset)) {
      ClearLines (Left + Inset, MenuOption->PromptColumn, Row, MIN (Row + Shown - 1, State.LastRow), GetFieldTextColor ());
    }

    Status                   = DrawMenuOption (MenuOption, Skip, State.LastRow, Highlight, TRUE);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    // Lets RefreshHighlight skip drawing the same option a second time, and remembers which option
    // now carries the highlight colours.
    if (Highlight) {
      State.HighlightRedrawn = TRUE;
      State.Drawn            = MenuOption;
    }

    UINTN  Rows = MenuOption->RowCount > Skip ? MenuOption->RowCount - Skip : 0;
    // The option began on the screen but runs past its end. With LastRow 20, three rows from row
    // 19 give 22 > 21 and need the arrow, while two rows give 21 and just fit.
    if (Row + Rows > State.LastRow + 1) {
      More = TRUE;
    }

    Row += Rows;
  }

  // The rest of the option rows, then the arrow row below them.
  UINTN  ClearRight = Inset != 0 ? Right - Inset : Right - gHelpBlockWidth;
  // Options may take fewer rows than before, so the rest is blanked. On a normal form the clearing
  // stops at the help column, which UpdateHelp paints.
  if (Row <= State.LastRow) {
    ClearLines (Left + Inset, ClearRight, Row, State.LastRow, GetFieldTextColor ());
  }

  ClearLines (Left, Right, State.LastRow + 1, State.LastRow + 1, GetFieldTextColor ());
  if (More) {
    gST->ConOut->SetAttribute (gST->ConOut, GetArrowColor ());
    PrintCharAt (ArrowColumn, State.LastRow + 1, ARROW_DOWN);
    gST->ConOut->SetAttribute (gST->ConOut, GetFieldTextColor ());
  }

  return EFI_SUCCESS;
}

// Saves the position, then brings the highlight colours in line with State.NewPos. After
// DrawScreen has drawn the highlight only the key help is refreshed; otherwise the option in
// State.Drawn is drawn plain and the new one highlighted, without repainting the screen.
VOID
RefreshHighlight (
  KeyLoopState  &State
  )
{
  SaveHighlightInfo (State.HiddenRows, State.FirstShown, State.NewPos);
  if (State.NewPos == nullptr) {
    RefreshKeyHelp (gShownForm, nullptr, FALSE);
    return;
  }

  if (State.HighlightRedrawn) {
    RefreshKeyHelp (gShownForm, State.NewPos->Statement, FALSE);
    // Holds for one pass only. Left set, it would keep the next movement from redrawing the old
    // and new options.
    State.HighlightRedrawn = FALSE;
    return;
  }

  if ((State.Drawn != nullptr) && (State.Drawn != State.NewPos)) {
    DrawMenuOption (State.Drawn, SkipRowsOf (State, State.Drawn), State.LastRow, FALSE, FALSE);
  }

  RefreshKeyHelp (gShownForm, State.NewPos->Statement, FALSE);
  DrawMenuOption (State.NewPos, SkipRowsOf (State, State.NewPos), State.LastRow, TRUE, FALSE);
  State.Drawn = State.NewPos;
}

/// The help text of the highlight (a pool string), as the rules choose it.
CHAR16 *
HelpTextOf (
  MenuOptionRecord  *MenuOption
  )
{
  CHAR16         *Help;
  CHAR16         *Note;
  EFI_STRING_ID  HelpId;
  BOOLEAN        Unreadable;

  if (MenuOption == nullptr) {
    return (CHAR16 *)AllocateCopyPool (sizeof (CHAR16), u"");
  }

  Unreadable = IsUnreadableDateOrTime (MenuOption->Statement);
  // The opcode header comes first and the statement header follows it, hence the sum of the two
  // offsets. An opcode too short for the field yields 0, which means no help.
  HelpId     = OpCodeWord (MenuOption->Statement->OpCode, OFFSET_OF (EFI_IFR_STATEMENT_HEADER, Help) +
                 sizeof (EFI_IFR_OP_HEADER));
  Help = (HelpId != 0 && IsSelectable (MenuOption)) ? FormString (MenuOption->HiiHandle, HelpId) : nullptr;
  if (!Unreadable) {
    return Help != nullptr ? Help : (CHAR16 *)AllocateCopyPool (sizeof (CHAR16), u"");
  }

  Note = FormString (gHiiHandle, STR_DATE_TIME_UNREADABLE);
  // Without a help text the note stands alone. A NULL result means the pool ran out, and
  // UpdateHelp then shows an empty help column.
  if ((Help == nullptr) || (Note == nullptr)) {
    if (Help != nullptr) {
      FreePool (Help);
    }

    return Note;
  }

  // The sum counts characters with one terminator: a help of 10 and a note of 20 need 31
  // characters, or 62 bytes.
  UINTN   Length = StrLen (Help) + StrLen (Note) + 1;
  CHAR16  *Both  = (CHAR16 *)AllocateZeroPool (Length * sizeof (CHAR16));
  if (Both != nullptr) {
    SafeStrCpy (Both, Length, Help);
    SafeStrCat (Both, Length, Note);
  }

  FreePool (Help);
  FreePool (Note);
  return Both;
}

/// One line of a paging mark, fitted to the help column.
CHAR16 *
PagingMark (
  EFI_STRING_ID  Id
  )
{
  CHAR16  *Text;
  CHAR16  *Line;
  UINTN   Index;
  UINT16  Glyph;

  Text = FormString (gHiiHandle, Id);
  if (Text == nullptr) {
    return nullptr;
  }

  Index = 0;
  Glyph = 1;
  // Only the first line cut from the text is kept, so a mark never takes more than one row. The
  // width is one less than the help column, but at least 1, to match the free column
  // PrintPagingMark leaves at the right. The caller frees the line.
  Line  = TakeLineByWidth (Text, gHelpBlockWidth > 1 ? gHelpBlockWidth - 1 : 1, &Glyph, &Index);
  FreePool (Text);
  return Line;
}

VOID
PrintHelpLine (
  CONST HelpState  &Help,
  UINTN            Line,
  UINTN            Row
  )
{
  UINTN  Column = gStatementArea.RightColumn - gHelpBlockWidth;

  // A line number past the end prints an empty string over the full column width, which blanks the
  // row. UpdateHelp passes MAX_UINTN for just that.
  PrintStringAtWithWidth (Column, Row, Line < Help.LineCount ? Help.Lines + Line * Help.Stride : u"", gHelpBlockWidth);
}

VOID
PrintPagingMark (
  CONST CHAR16  *Mark,
  UINTN         Row
  )
{
  UINTN  Width;
  UINTN  Column;

  if (Mark == nullptr) {
    return;
  }

  // Turns the byte measure into columns: ten narrow characters measure 22 bytes, and 22 / 2 - 1 is
  // 10. The mark is then right-aligned with one column free, and the help colour is restored for
  // the lines that follow.
  Width  = GetStringWidth (Mark) / 2 - 1;
  Column = gStatementArea.RightColumn - 1 - Width;
  gST->ConOut->SetAttribute (gST->ConOut, GetInfoTextColor ());
  PrintStringAtWithWidth (Column, Row, Mark, Width);
  gST->ConOut->SetAttribute (gST->ConOut, GetHelpTextColor ());
}

// Does nothing unless a redraw, a movement or a page change was asked for. A movement or redraw
// fetches, wraps and pages the text anew from page 0; a page change only prints another part of
// the lines already held. It is also where the redraw requests are cleared, after DrawScreen and
// RefreshHighlight have used them.
VOID
UpdateHelp (
  KeyLoopState  &State,
  HelpState     &Help
  )
{
  UINTN  Rows;
  UINTN  PerPage;
  UINTN  First;
  UINTN  Row;

  if (!State.RedrawAll && !State.HighlightMoved && !Help.PageChanged) {
    return;
  }

  if (IsModalForm () || (gHelpBlockWidth < 2)) {
    // The requests are cleared even though no help is shown here. Otherwise RedrawAll would stay
    // set and every key would repaint the whole screen.
    State.RedrawAll      = FALSE;
    State.HighlightMoved = FALSE;
    Help.PageChanged     = FALSE;
    return;
  }

  Rows = State.OptionRows;
  if (!Help.PageChanged) {
    FreeHelp (Help);
    Help.HelpPage  = 0;
    Help.HelpPaged = FALSE;
    CHAR16  *Text = HelpTextOf (IsListEmpty (&gMenuOption) ? nullptr : State.NewPos);
    if (Text != nullptr) {
      Help.LineCount = WrapHelpText (Text, &Help.Lines, &Help.Stride, Rows);
      FreePool (Text);
    }

    // R lines on the first page and R - 1 on each middle one; paging needs
    // at least two lines per page and marks that fit the column.
    PerPage    = Rows > 0 ? Rows - 1 : 0;
    Help.HelpPages = 1;
    // PerPage of at least 2 keeps Middle at 1 or more, so the division below cannot be by zero. If
    // a mark cannot be made, the help stays on one page and shows only its first Rows lines.
    if ((Help.LineCount > Rows) && (PerPage >= 2)) {
      Help.Header = PagingMark (STR_MORE_UP);
      Help.Footer = PagingMark (STR_MORE_DOWN);
      if ((Help.Header != nullptr) && (Help.Footer != nullptr)) {
        Help.HelpPaged = TRUE;
        if (Help.LineCount <= 2 * PerPage) {
          Help.HelpPages = 2;
        } else {
          // With 10 rows, PerPage is 9 and Middle is 8. A text of 30 lines leaves 21 beyond the
          // first page: 21 / 8 is 2 with a remainder, so there are 4 pages. A text of 18 lines
          // takes the branch above and fills two pages of 9.
          UINTN  Beyond = Help.LineCount - PerPage;
          UINTN  Middle = PerPage - 1;
          Help.HelpPages = Beyond / Middle + (Beyond % Middle != 0 ? 2 : 1);
        }
      }
    }
  }

  PerPage = Rows > 0 ? Rows - 1 : 0;
  gST->ConOut->SetAttribute (gST->ConOut, GetHelpTextColor ());
  if (Help.HelpPages == 1) {
    for (Row = 0; Row < Rows; Row++) {
      PrintHelpLine (Help, Row, State.TopRow + Row);
    }
  } else if (Help.HelpPage == 0) {
    for (Row = 0; Row < PerPage; Row++) {
      PrintHelpLine (Help, Row, State.TopRow + Row);
    }

    // The row is blanked before the mark is printed, because the mark covers only part of the
    // column and older text would show beside it.
    PrintHelpLine (Help, MAX_UINTN, State.LastRow);
    PrintPagingMark (Help.Footer, State.LastRow);
  } else {
    BOOLEAN  Last = Help.HelpPage == Help.HelpPages - 1;
    First = Help.HelpPage * (PerPage - 1) + 1;
    PrintHelpLine (Help, MAX_UINTN, State.TopRow);
    PrintPagingMark (Help.Header, State.TopRow);
    for (Row = 1; Row < (Last ? Rows : PerPage); Row++) {
      PrintHelpLine (Help, First + Row - 1, State.TopRow + Row);
    }

    if (!Last) {
      PrintHelpLine (Help, MAX_UINTN, State.LastRow);
      PrintPagingMark (Help.Footer, State.LastRow);
    }
  }

  State.RedrawAll      = FALSE;
  State.HighlightMoved = FALSE;
  Help.PageChanged     = FALSE;
}

enum class WaitResult {
  Key,
  Refresh,
  TimeOut,
  Failed
};

/// Waits for a key, the form's refresh event or the form's time-out.
WaitResult
WaitForKeyOrEvent (
  VOID
  )
{
  EFI_EVENT   Events[3];
  UINTN       Count;
  UINTN       Index;
  UINTN       RefreshIndex;
  UINTN       TimerIndex;
  UINT64      TimeOut;
  EFI_EVENT   Timer;
  EFI_STATUS  Status;

  Count        = 0;
  Events[Count++] = gST->ConIn->WaitForKey;
  // MAX_UINTN stands for an event that is not in the array; WaitForEvent cannot return it as an
  // index, so the comparisons below stay false.
  RefreshIndex = MAX_UINTN;
  TimerIndex   = MAX_UINTN;
  Timer        = nullptr;
  if (gShownForm->RefreshEvent != nullptr) {
    RefreshIndex    = Count;
    Events[Count++] = gShownForm->RefreshEvent;
  }

  TimeOut = FormExitTimeout (gShownForm);
  // A time-out of 0 means no limit, and a timer that cannot be created leaves the wait without
  // one. Timer units are 100 ns, so 5 becomes 50,000,000, or five seconds. Each wait makes its own
  // timer, so the time starts again after a key.
  if ((TimeOut != 0) && !EFI_ERROR (gBS->CreateEvent (EVT_TIMER, 0, nullptr, nullptr, &Timer))) {
    gBS->SetTimer (Timer, TimerRelative, TimeOut * 10000000ULL);
    TimerIndex      = Count;
    Events[Count++] = Timer;
  }

  Status = gBS->WaitForEvent (Count, Events, &Index);
  // Closed before the status is looked at, so that a failed wait does not leave the timer event
  // behind.
  if (Timer != nullptr) {
    gBS->CloseEvent (Timer);
  }

  if (EFI_ERROR (Status)) {
    return WaitResult::Failed;
  }

  if (Index == RefreshIndex) {
    return WaitResult::Refresh;
  }

  return Index == TimerIndex ? WaitResult::TimeOut : WaitResult::Key;
}

// Compares scan codes only and returns the first match in list order. Entries without key data are
// passed over, and NULL means that the key is not a hot key of this form.
BrowserHotKeyEntry *
FindHotKey (
  UINT16  ScanCode
  )
{
  LIST_ENTRY  *List = &gShownForm->HotKeyList;

  for (LIST_ENTRY *Link = ListFirstNode (List); !IsListEnd (List, Link); Link = ListNextNode (List, Link)) {
    BrowserHotKeyEntry  *HotKey = BASE_CR (Link, BrowserHotKeyEntry, Link);
    if ((HotKey->Signature == BROWSER_HOT_KEY_SIGNATURE) && (HotKey->HotKeyData != nullptr) &&
        (HotKey->HotKeyData->ScanCode == ScanCode))
    {
      return HotKey;
    }
  }

  return nullptr;
}

/// Moves the highlight to another part of the same date or time.
VOID
MoveToPart (
  KeyLoopState  &State,
  BOOLEAN       Forward
  )
{
  MenuOptionRecord  *Part;

  if (!IsDateOrTime (State.NewPos->Statement)) {
    return;
  }

  // The parts are neighbours in gMenuOption, so one step is enough. The checks below stop at the
  // statement's edge: Left on the first part finds another statement or nothing, and the highlight
  // stays.
  Part = Forward ? NextMenuOption (State.NewPos) : PreviousMenuOption (State.NewPos);
  if ((Part != nullptr) && (Part->Statement == State.NewPos->Statement) &&
      (Forward ? Part->PartIndex > State.NewPos->PartIndex : Part->PartIndex < State.NewPos->PartIndex))
  {
    State.NewPos         = Part;
    State.HighlightMoved = TRUE;
  }
}

/// The whole screen and the help again, from the repaint state.
ControlFlag
RepaintAll (
  KeyLoopState  &State
  )
{
  // Both requests are needed after something may have covered the screen: RedrawAll makes
  // DrawScreen run, and the pair makes UpdateHelp build the help again.
  State.RedrawAll      = TRUE;
  State.HighlightMoved = TRUE;
  return CfRepaint;
}

}  // namespace

// Needs gShownForm, gUserInput, gStatementArea and the menu option list to be set up by ShowForm.
// The options and the highlight pointers in State stay valid throughout, because the list is freed
// only after this returns.
EFI_STATUS
RunFormKeyLoop (
  VOID
  )
{
  KeyLoopState        State;
  HelpState           Help;
  UINTN               AreaTop;
  ControlFlag         Flag;
  ScreenOperation     KeyOperation;
  BrowserHotKeyEntry  *HotKey;
  EFI_INPUT_KEY       Key;
  EFI_STATUS          Status;
  BOOLEAN             Modal;
  BOOLEAN             Empty;

  ZeroMem (&State, sizeof (State));
  ZeroMem (&Help, sizeof (Help));
  gModalIndent     = (UINT16)((gStatementArea.RightColumn - gStatementArea.LeftColumn) / 6);
  AreaTop          = gStatementArea.TopRow;
  // One row above and one below the options are kept for the arrows. An area from row 3 with
  // BottomRow 22 gives options in rows 4 to 20, 17 in all, and arrows in rows 3 and 21.
  State.TopRow     = AreaTop + 1;
  State.LastRow    = gStatementArea.BottomRow - 2;
  State.OptionRows = State.LastRow + 1 - State.TopRow;
  Modal            = IsModalForm ();
  Empty            = IsListEmpty (&gMenuOption);

  FindInitialHighlight (State);
  // With an empty list there is no highlight to point to, and the chosen statement stays NULL as
  // ShowForm zeroed it.
  if (!Empty) {
    gUserInput->ChosenStatement = State.NewPos->Statement;
  }

  gST->ConOut->EnableCursor (gST->ConOut, FALSE);
  State.RedrawAll      = TRUE;
  State.HighlightMoved = TRUE;
  KeyOperation            = UiNoOperation;
  HotKey               = nullptr;
  Status               = EFI_SUCCESS;
  Flag                 = CfInitialization;

  for (;;) {
    switch (Flag) {
      case CfInitialization:
        // Forms of the same form set are drawn over each other without clearing the area first;
        // DrawScreen blanks what the options do not cover.
        if ((gLastForm.HiiHandle != gShownForm->HiiHandle) ||
            !CompareGuid (&gLastForm.FormSetGuid, &gShownForm->FormSetGuid))
        {
          ClearLines (gStatementArea.LeftColumn, gStatementArea.RightColumn, AreaTop, gStatementArea.BottomRow - 1,
            GetFieldTextColor ());
        }

        Flag = CfRepaint;
        break;

      case CfRepaint:
        if (State.RedrawAll) {
          Status = DrawScreen (State);
          if (EFI_ERROR (Status)) {
            // A repaired value goes back to the browser, which shows the
            // form again with the same highlight.
            if (gKeepHighlight) {
              Status = EFI_SUCCESS;
            }

            FreeHelp (Help);
            return Status;
          }
        }

        Flag = CfRefreshHighlight;
        break;

      case CfRefreshHighlight:
        RefreshHighlight (State);
        Flag = CfUpdateHelpString;
        break;

      case CfUpdateHelpString:
        UpdateHelp (State, Help);
        Flag = CfPrepareToReadKey;
        break;

      case CfPrepareToReadKey:
        KeyOperation = UiNoOperation;
        HotKey    = nullptr;
        Flag      = CfReadKey;
        break;

      case CfReadKey: {
        Status = gST->ConIn->ReadKeyStroke (gST->ConIn, &Key);
        // No key is waiting. After a key event the state stays CfReadKey, so the next pass fetches
        // the key; a refresh or time-out leaves through CfExit with its action set.
        if (Status == EFI_NOT_READY) {
          WaitResult  Result = WaitForKeyOrEvent ();
          if (Result == WaitResult::Failed) {
            ASSERT (Result != WaitResult::Failed);
            FreeHelp (Help);
            return EFI_DEVICE_ERROR;
          }

          if (Result == WaitResult::Refresh) {
            // The browser is expected to show the same form again, so the highlight is to be kept
            // where the user left it.
            gKeepHighlight               = TRUE;
            gUserInput->RequestedAction = BrowserActionNone;
            Flag                         = CfExit;
          } else if (Result == WaitResult::TimeOut) {
            gUserInput->RequestedAction = BrowserActionFormExit;
            Flag                         = CfExit;
          }

          break;
        }

        if (EFI_ERROR (Status)) {
          break;
        }

        // The usual next state; branches below override it. A key that sets no operation still
        // passes through repaint, but with no redraw requested the screen and help are left alone.
        Flag = CfScreenOperation;
        MenuOptionRecord  *Option = State.NewPos;
        // Empty is tested first because Option may be NULL when there are no menu options.
        BOOLEAN           Usable  = !Empty && !Option->Disabled && !Option->ValueLocked;
        switch (Key.UnicodeChar) {
          case CHAR_NULL: {
            BOOLEAN  InTable = FALSE;
            for (UINTN Index = 0; Index < sizeof (kKeyTable) / sizeof (kKeyTable[0]); Index++) {
              if (kKeyTable[Index].ScanCode == Key.ScanCode) {
                InTable   = TRUE;
                KeyOperation = kKeyTable[Index].Operation;
                break;
              }
            }

            if (InTable) {
              if (Modal && (Key.ScanCode == SCAN_ESC)) {
                Flag = CfReadKey;
              }
            } else if (!Modal && ((HotKey = FindHotKey (Key.ScanCode)) != nullptr)) {
              KeyOperation = UiHotKey;
            } else if (Modal) {
              Flag = CfReadKey;
            }

            break;
          }

          case u' ':
            if (Usable && (OpCodeOf (Option->Statement) == EFI_IFR_CHECKBOX_OP)) {
              KeyOperation = UiSelect;
            }

            break;

          case CHAR_CARRIAGE_RETURN:
            if (Usable) {
              gAdjustDirection = ADJUST_MANUAL;
              KeyOperation        = UiSelect;
            }

            break;

          case u'+':
          case u'-':
            // A numeric with step 0 has no fixed amount to change by, so '+' and '-' do nothing
            // there and the value has to be typed. Dates and times accept both keys regardless.
            if (Usable && (IsDateOrTime (Option->Statement) ||
                           ((OpCodeOf (Option->Statement) == EFI_IFR_NUMERIC_OP) && (NumericStep (Option->Statement) != 0))))
            {
              gAdjustDirection = Key.UnicodeChar == u'+' ? ADJUST_UP : ADJUST_DOWN;
              Status           = ProcessQuestionOption (Option, TRUE, nullptr, FALSE);
              gAdjustDirection = ADJUST_MANUAL;
              if (!EFI_ERROR (Status)) {
                Flag = CfExit;
              } else {
                // Only the requests matter here and the returned state is dropped. Flag is still
                // CfScreenOperation, which with no operation set reaches CfRepaint by way of
                // CfUiNoOperation.
                RepaintAll (State);
              }
            }

            break;

          case u'^':
            KeyOperation = UiUp;
            break;

          case u'V':
          case u'v':
            KeyOperation = UiDown;
            break;

          case u'U':
          case u'u':
          case u'D':
          case u'd':
            if (Help.HelpPaged) {
              // Setting bit 0x20 folds the case: 'D' is 0x44 and becomes 0x64, 'd'. The enclosing
              // cases admit only U and D, so anything else here means up.
              BOOLEAN  Down = (Key.UnicodeChar | 0x20) == u'd';
              if (Down && (Help.HelpPage + 1 < Help.HelpPages)) {
                Help.HelpPage++;
              } else if (!Down && (Help.HelpPage > 0)) {
                Help.HelpPage--;
              }

              Help.PageChanged = TRUE;
              // Goes straight to the help state, since neither the options nor the highlight have
              // changed.
              Flag             = CfUpdateHelpString;
            }

            break;

          default:
            break;
        }

        break;
      }

      case CfScreenOperation:
        // The movement states use State.NewPos without testing it, so an empty form must not reach
        // them. Leaving the form and hot keys do not need a highlight.
        if (Empty && (KeyOperation != UiReset) && (KeyOperation != UiHotKey)) {
          Flag = CfReadKey;
          break;
        }

        Flag = CfUiNoOperation;
        for (UINTN Index = 0; Index < sizeof (kFlagTable) / sizeof (kFlagTable[0]); Index++) {
          if (kFlagTable[Index].Operation == KeyOperation) {
            Flag = kFlagTable[Index].Flag;
            break;
          }
        }

        break;

      case CfUiSelect: {
        UINT8  OpCode = OpCodeOf (State.NewPos->Statement);
        if (OpCode == EFI_IFR_TEXT_OP) {
          Flag = CfRepaint;
          break;
        }

        // These have no value to edit. The loop ends at once and the browser acts on the chosen
        // statement.
        if ((OpCode == EFI_IFR_ACTION_OP) || (OpCode == EFI_IFR_RESET_BUTTON_OP) || (OpCode == EFI_IFR_REF_OP)) {
          Flag = CfExit;
          break;
        }

        // Shows the key help for editing while the editor runs. If the edit ends with an error,
        // the normal key help returns and everything is repainted, as a pop-up may have covered
        // options and help.
        RefreshKeyHelp (gShownForm, State.NewPos->Statement, TRUE);
        Status = ProcessQuestionOption (State.NewPos, TRUE, nullptr, FALSE);
        if (!EFI_ERROR (Status)) {
          Flag = CfExit;
        } else {
          RefreshKeyHelp (gShownForm, State.NewPos->Statement, FALSE);
          Flag = RepaintAll (State);
        }

        break;
      }

      case CfUiReset:
        if (FormExitPolicy ()) {
          gUserInput->RequestedAction = BrowserActionFormExit;
          Flag                        = CfExit;
        } else {
          Flag = RepaintAll (State);
        }

        break;

      case CfUiLeft:
      case CfUiRight:
        // Flag still holds the state being handled, so it tells left from right; it may only be
        // changed after the call.
        MoveToPart (State, Flag == CfUiRight);
        Flag = CfRepaint;
        break;

      case CfUiUp:
      case CfUiDown:
      case CfUiPageUp:
      case CfUiPageDown:
        if (Flag == CfUiUp) {
          MoveUp (State);
        } else if (Flag == CfUiDown) {
          MoveDown (State);
        } else if (Flag == CfUiPageUp) {
          MovePageUp (State);
        } else {
          MovePageDown (State);
        }

        // Takes down an input error shown earlier, since it no longer concerns the highlighted
        // statement.
        UpdateStatusBar (INPUT_ERROR, FALSE);
        SaveHighlightInfo (State.HiddenRows, State.FirstShown, State.NewPos);
        State.HighlightMoved = TRUE;
        Flag                 = CfRepaint;
        break;

      case CfUiNoOperation:
        Flag = CfRepaint;
        break;

      case CfUiHotKey:
        // HotKey is set here: UiHotKey is chosen only when FindHotKey returned an entry, and both
        // are reset together before the next key is read.
        if (ConfirmHotKeyAction (HotKey->HotKeyAction)) {
          gUserInput->RequestedAction = HotKey->HotKeyAction;
          // The action is tested as a bit mask, so the default store is also passed on when the
          // default action is combined with others.
          if ((HotKey->HotKeyAction & BrowserActionDefault) != 0) {
            gUserInput->DefaultStoreId = HotKey->HotKeyDefaultId;
          }

          Flag = CfExit;
        } else {
          Flag = RepaintAll (State);
        }

        break;

      case CfExit:
      default:
        // Puts the console back to light gray on black and frees the help. The result is a fixed
        // success because Status may still hold a code from an earlier key read or a cancelled
        // edit.
        gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
        FreeHelp (Help);
        return EFI_SUCCESS;
    }
  }
}
