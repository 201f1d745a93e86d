/** @file
  The engine's talk with the user outside the form: the status pop-up of
  what the browser reports, the hot-key confirmation, the warning with a
  count-down, the multi-line box of the string editor, and the short
  notices that wait for Enter.

  Every box is drawn inside the statement area (or the screen), whatever
  its text: a width larger than the area is cut to the area, and no
  coordinate goes below the area's edge.
**/
#include "Formview.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

/// The error string of a check opcode (at byte 2) when the status came from one.
CHAR16 *
CheckMessage (
  UINT32             Status,
  EFI_IFR_OP_HEADER  *OpCode
  )
{
  UINT8  Expected;

  switch (Status) {
    case BROWSER_STATUS_WARNING_IF:
      Expected = EFI_IFR_WARNING_IF_OP;
      break;
    case BROWSER_STATUS_NO_SUBMIT_IF:
      Expected = EFI_IFR_NO_SUBMIT_IF_OP;
      break;
    case BROWSER_STATUS_INCONSISTENT_IF:
      Expected = EFI_IFR_INCONSISTENT_IF_OP;
      break;
    default:
      return nullptr;
  }

  // The status may have come from some other statement than the highlighted one. Reading the error
  // string from an opcode of another kind would take unrelated bytes for a string id, so a
  // mismatch falls back to the caller's other texts.
  if ((OpCode == nullptr) || (OpCode->OpCode != Expected)) {
    return nullptr;
  }

  // The three check opcodes are read through the one offset. An id of 0 means the form gives no
  // text of its own; otherwise the string comes from the pool and ShowBrowserStatus frees it.
  EFI_STRING_ID  Error = OpCodeWord (OpCode, OFFSET_OF (EFI_IFR_INCONSISTENT_IF, Error));
  return Error == 0 ? nullptr : FormString (gShownForm->HiiHandle, Error);
}

// The last choice of text in ShowBrowserStatus. The three check statuses have no case here, so one
// of them without an error string or a status text ends in the general message.
EFI_STRING_ID
DefaultMessage (
  UINT32  Status
  )
{
  switch (Status) {
    case BROWSER_STATUS_SUBMIT_FAIL:                return STR_SAVE_FAILED;
    case BROWSER_STATUS_FORM_NOT_FOUND:             return STR_FORM_NOT_FOUND;
    case BROWSER_STATUS_FORM_SUPPRESSED:            return STR_FORM_SUPPRESSED;
    case BROWSER_STATUS_DEVICE_PATH_FAIL:           return STR_DEVICE_PATH_FAILED;
    case BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF:   return STR_NO_SUBMIT_IF_FAILED;
    case BROWSER_STATUS_RECONNECT_REQUIRED:         return STR_RECONNECT_REQUIRED;
    case BROWSER_STATUS_RECONNECT_FAILED:           return STR_RECONNECT_FAILED;
    case BROWSER_STATUS_RECONNECT_SUBMIT_CONFIRM:   return STR_RECONNECT_CONFIRM;
    default:                                        return STR_BROWSER_ERROR;
  }
}

/// A choice between two letters; returns TRUE for the first.
BOOLEAN
ChooseLetter (
  CONST CHAR16  *Message,
  CONST CHAR16  *Prompt,
  EFI_STRING_ID  FirstLetter,
  EFI_STRING_ID  SecondLetter
  )
{
  EFI_INPUT_KEY  Key;
  // Or-ing 0x20 folds an ASCII capital to its small letter, 'D' (0x44) to 'd' (0x64), so the
  // answer is taken in either case. The typed key is folded the same way below.
  CHAR16         First  = EngineString (FirstLetter)[0] | 0x20;
  CHAR16         Second = EngineString (SecondLetter)[0] | 0x20;

  for (;;) {
    CreateDialog (&Key, u"", Message, Prompt, u"", NULL);
    // Arrow and function keys arrive with a null character, which the folding would turn into a
    // space (0x20). They only draw the box again; Esc is one of them, so the choice can't be
    // dodged.
    if (Key.UnicodeChar == CHAR_NULL) {
      continue;
    }

    if ((Key.UnicodeChar | 0x20) == First) {
      return TRUE;
    }

    if ((Key.UnicodeChar | 0x20) == Second) {
      return FALSE;
    }
  }
}

// Shared by ShowCountDown, on whose stack it lives, and its timer callback. The timer therefore
// has to be closed before ShowCountDown returns.
struct CountDown {
  EFI_EVENT       WaitEvent;
  EFI_EVENT       Timer;
  CONST CHAR16    *Message;
  UINTN           Seconds;
  // Tells ShowCountDown that the callback has closed Timer, so that the event isn't closed twice.
  BOOLEAN         TimerClosed;
};

/// TPL_CALLBACK, once at once and then every second: shows the seconds
/// left; at zero closes its own timer and ends the wait.
VOID
EFIAPI
CountDownTick (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  CountDown  *State = (CountDown *)Context;
  CHAR16     Seconds[8];

  // With a start of 3 the ticks show 3, 2 and 1, and the fourth, three seconds after the first,
  // comes here. The count is unsigned, so this test must precede the decrement.
  if (State->Seconds == 0) {
    gBS->CloseEvent (State->Timer);
    State->TimerClosed = TRUE;
    gBS->SignalEvent (State->WaitEvent);
    return;
  }

  UnicodeBufferPrint (Seconds, sizeof (Seconds), u"%d", State->Seconds);
  // No key is asked for here, because the wait loop of ShowCountDown reads the keyboard while the
  // ticks draw.
  CreateDialog (nullptr, u"", State->Message, EngineString (STR_PRESS_ENTER), u"", Seconds, NULL);
  State->Seconds--;
}

// Ends on Enter or when the count runs out, whichever comes first. Where an event can't be created
// the message still appears, as a plain notice without a time limit.
VOID
ShowCountDown (
  CONST CHAR16  *Message,
  UINTN         Seconds
  )
{
  CountDown      State;
  EFI_INPUT_KEY  Key;
  EFI_EVENT      Events[2];
  UINTN          Index;

  ZeroMem (&State, sizeof (State));
  State.Message = Message;
  State.Seconds = Seconds;
  if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_CALLBACK, EmptyEventNotify, nullptr, &State.WaitEvent))) {
    ShowNotice (Message);
    return;
  }

  if (EFI_ERROR (gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountDownTick, &State, &State.Timer))) {
    // The wait event exists by now and would leak on this way out.
    gBS->CloseEvent (State.WaitEvent);
    ShowNotice (Message);
    return;
  }

  // Signalling the timer event by hand runs the first tick without waiting a second, so State has
  // to be filled in before this line.
  gBS->SignalEvent (State.Timer);
  // Timer periods are counted in units of 100 ns, so 10,000,000 of them make one second.
  gBS->SetTimer (State.Timer, TimerPeriodic, 10000000);
  for (;;) {
    // The key is read before waiting, so keys already queued are handled first. Any key but Enter
    // is thrown away and the next one tried until the queue is empty.
    if (!EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        break;
      }

      continue;
    }

    Events[0] = State.WaitEvent;
    Events[1] = gST->ConIn->WaitForKey;
    // Index 0 is the wait event, signalled at zero; index 1 is a key, which the next round reads.
    // A failing wait also ends the box rather than looping for ever.
    if (EFI_ERROR (gBS->WaitForEvent (2, Events, &Index)) || (Index == 0)) {
      break;
    }
  }

  gBS->CloseEvent (State.WaitEvent);
  if (!State.TimerClosed) {
    gBS->CloseEvent (State.Timer);
  }
}

}  // namespace

// Returns on Enter and on nothing else; any other key draws the box again. The message stays the
// caller's.
VOID
ShowNotice (
  CONST CHAR16  *Message
  )
{
  EFI_INPUT_KEY  Key;

  do {
    CreateDialog (&Key, u"", Message, EngineString (STR_PRESS_ENTER), u"", NULL);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

VOID
ShowBrowserStatus (
  VOID
  )
{
  UINT32             Status;
  EFI_IFR_OP_HEADER  *OpCode;
  CHAR16             *Fetched;
  CONST CHAR16       *Message;

  Status = gShownForm->PendingStatus;
  if (Status == 0) {
    return;
  }

  // A form can have nothing highlighted, and CheckMessage takes a null opcode for that.
  OpCode  = gShownForm->HighlightedStatement == nullptr ? nullptr : gShownForm->HighlightedStatement->OpCode;
  // Kept apart from Message because this string alone belongs to this function. Message may end up
  // pointing to the form's status text or an engine string, which must not be freed here.
  Fetched = CheckMessage (Status, OpCode);
  Message = Fetched;
  // The order of preference is the opcode's own error string, then the text the browser supplied,
  // then the default for the status.
  if (Message == nullptr) {
    Message = gShownForm->StatusText != nullptr ? gShownForm->StatusText : EngineString (DefaultMessage (Status));
  }

  switch (Status) {
    case BROWSER_STATUS_SUBMIT_FAIL:
      gUserInput->RequestedAction = ChooseLetter (Message, EngineString (STR_DISCARD_OR_GOTO), STR_DISCARD_LETTER,
                                      STR_GOTO_LETTER) ? BrowserActionDiscard : BrowserActionGotoForm;
      break;

    case BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF:
      gUserInput->RequestedAction = ChooseLetter (Message, EngineString (STR_DISCARD_OR_CHECK), STR_DISCARD_LETTER,
                                      STR_CHECK_LETTER) ? BrowserActionDiscard : BrowserActionGotoForm;
      break;

    case BROWSER_STATUS_RECONNECT_SUBMIT_CONFIRM:
      // The letter for no is passed first, so TRUE means discard here as in the two cases above.
      gUserInput->RequestedAction = ChooseLetter (Message, EngineString (STR_SAVE_OR_DISCARD), STR_NO_LETTER,
                                      STR_YES_LETTER) ? BrowserActionDiscard : BrowserActionGotoForm;
      break;

    case BROWSER_STATUS_WARNING_IF: {
      UINT8  TimeOut = OpCodeByte (OpCode, OFFSET_OF (EFI_IFR_WARNING_IF, TimeOut));
      // The time-out byte has a meaning in a warning opcode only. A value of 5 counts down from 5;
      // 0 sets no limit and waits for Enter.
      if ((OpCode != nullptr) && (OpCode->OpCode == EFI_IFR_WARNING_IF_OP) && (TimeOut != 0)) {
        ShowCountDown (Message, TimeOut);
      } else {
        ShowNotice (Message);
      }

      break;
    }

    default:
      ShowNotice (Message);
      break;
  }

  if (Fetched != nullptr) {
    FreePool (Fetched);
  }
}

// Builds one question out of the phrases of all the bits set in Action and returns TRUE when the
// user agrees. Running out of memory counts as a refusal, so nothing is carried out unasked.
BOOLEAN
ConfirmHotKeyAction (
  UINT32  Action
  )
{
  // The phrase of each action bit, capitalised when it comes first.
  static CONST struct {
    UINT32           Bit;
    EFI_STRING_ID    First;
    // Zero where the phrase can't follow another. Discard is the first row, so it can only open
    // the sentence, and the rows must stay in this order for that to hold.
    EFI_STRING_ID    Later;
  } kPhrases[] = {
    { BrowserActionDiscard, STR_DISCARD_CHANGES, 0                       },
    { BrowserActionDefault, STR_LOAD_DEFAULTS,   STR_LOAD_DEFAULTS_LOWER },
    { BrowserActionSubmit,  STR_SAVE_CHANGES,    STR_SAVE_CHANGES_LOWER  },
    { BrowserActionReset,   STR_RESET,           STR_RESET_LOWER         },
    { BrowserActionExit,    STR_EXIT,            STR_EXIT_LOWER          },
  };
  UINTN          Length;
  CHAR16         *Sentence;
  BOOLEAN        First;
  EFI_INPUT_KEY  Key;
  CHAR16         Yes;
  CHAR16         No;

  // Without any of these five bits there is nothing to ask about, and the action counts as
  // confirmed.
  if ((Action & 0x1F) == 0) {
    return TRUE;
  }

  // An upper bound, not the exact length: each row adds the joining word and both of its phrases,
  // so every combination of bits fits. The 1 is for the terminator.
  Length = StrLen (EngineString (STR_QUESTION_MARK)) + 1;
  for (UINTN Index = 0; Index < sizeof (kPhrases) / sizeof (kPhrases[0]); Index++) {
    Length += StrLen (EngineString (STR_AND)) + StrLen (EngineString (kPhrases[Index].First)) +
              StrLen (EngineString (kPhrases[Index].Later == 0 ? kPhrases[Index].First : kPhrases[Index].Later));
  }

  Sentence = (CHAR16 *)AllocateZeroPool (Length * sizeof (CHAR16));
  if (Sentence == nullptr) {
    return FALSE;
  }

  First = TRUE;
  for (UINTN Index = 0; Index < sizeof (kPhrases) / sizeof (kPhrases[0]); Index++) {
    if ((Action & kPhrases[Index].Bit) == 0) {
      continue;
    }

    // For default plus submit this gives the default row's First phrase, the joining word and the
    // submit row's Later phrase; the question mark follows after the loop. The zeroed pool makes
    // the first append start from an empty string.
    if (First) {
      SafeStrCat (Sentence, Length, EngineString (kPhrases[Index].First));
      First = FALSE;
    } else if (kPhrases[Index].Later != 0) {
      SafeStrCat (Sentence, Length, EngineString (STR_AND));
      SafeStrCat (Sentence, Length, EngineString (kPhrases[Index].Later));
    }
  }

  SafeStrCat (Sentence, Length, EngineString (STR_QUESTION_MARK));
  Yes = EngineString (STR_YES_LETTER)[0] | 0x20;
  No  = EngineString (STR_NO_LETTER)[0] | 0x20;
  for (;;) {
    CreateDialog (&Key, u"", Sentence, EngineString (STR_CONFIRM_KEYS), u"", NULL);
    if ((Key.UnicodeChar != CHAR_NULL) && ((Key.UnicodeChar | 0x20) == Yes)) {
      FreePool (Sentence);
      return TRUE;
    }

    // Esc arrives as a scan code without a character and counts as no. Both ways out of the loop
    // free the sentence.
    if ((Key.ScanCode == SCAN_ESC) || ((Key.UnicodeChar != CHAR_NULL) && ((Key.UnicodeChar | 0x20) == No))) {
      FreePool (Sentence);
      return FALSE;
    }
  }
}

// Works out where the box goes without drawing it. In an area of columns 0 to 80 a Width of 40
// gives Left 20, text columns 21 to 60 and the right border at 61.
PopUpBox
MultiLinePopUpBox (
  UINTN  Width,
  UINTN  LineCount
  )
{
  PopUpBox  Box;
  UINTN     AreaWidth  = gStatementArea.RightColumn - gStatementArea.LeftColumn;
  INTN      AreaHeight = (INTN)gStatementArea.BottomRow - (INTN)gStatementArea.TopRow;
  INTN      Top;

  Box.Inside = Width;
  // The two extra columns are the borders. An area of 80 cuts a Width of 100 to 78.
  if (AreaWidth < Width + 2) {
    Box.Inside = AreaWidth > 2 ? AreaWidth - 2 : 0;
  }

  Box.Left = gStatementArea.LeftColumn + (AreaWidth - Box.Inside - 2) / 2 + 1;
  // The right border stays inside the area.
  if (Box.Left + Box.Inside + 2 > gStatementArea.RightColumn) {
    // With 78 columns inside an area of 80, the centring gives Left 1 and a right border at column
    // 80, one too far; this moves Left to 0.
    Box.Left = gStatementArea.RightColumn - Box.Inside - 2;
  }

  // Signed, because a box taller than the area makes the result fall below the top row. Rows 3 to
  // 21 with 4 lines give 8; with 20 lines they give 0, which is then raised to 3.
  Top = (INTN)gStatementArea.TopRow + (AreaHeight - (INTN)LineCount) / 2 - 2;
  if (Top < (INTN)gStatementArea.TopRow) {
    Top = (INTN)gStatementArea.TopRow;
  }

  Box.Top = (UINTN)Top;
  return Box;
}

VOID
ShowMultiLinePopUp (
  UINTN               Width,
  UINTN               LineCount,
  CONST CHAR16 *CONST *Lines
  )
{
  PopUpBox  Box;
  UINTN     AreaWidth;

  Box       = MultiLinePopUpBox (Width, LineCount);
  AreaWidth = gStatementArea.RightColumn - gStatementArea.LeftColumn;
  gST->ConOut->SetAttribute (gST->ConOut, GetPopupColor ());
  PrintCharAt (Box.Left, Box.Top, BOXDRAW_DOWN_RIGHT);
  for (UINTN Index = 0; Index < Box.Inside; Index++) {
    PrintCharAt (Box.Left + 1 + Index, Box.Top, BOXDRAW_HORIZONTAL);
  }

  PrintCharAt (Box.Left + 1 + Box.Inside, Box.Top, BOXDRAW_DOWN_LEFT);
  for (UINTN Index = 0; Index < LineCount; Index++) {
    UINTN         Row   = Box.Top + 1 + Index;
    CONST CHAR16  *Line = Lines[Index];
    UINTN         TextWidth;
    UINTN         At;

    // Keeps one row for the bottom border. With BottomRow 20 the last text row is 18 and the
    // border, limited the same way below, goes to 19.
    if (Row + 1 >= gStatementArea.BottomRow) {
      break;
    }

    gST->ConOut->SetAttribute (gST->ConOut, GetPopupColor ());
    PrintStringAtWithWidth (Box.Left + 1, Row, u"", Box.Inside);
    // A line that begins with a space is drawn as an inverse field across the whole box. An empty
    // line isn't, as its first character is the terminator.
    if (Line[0] == u' ') {
      gST->ConOut->SetAttribute (gST->ConOut, GetPopupInverseColor ());
      PrintStringAtWithWidth (Box.Left + 1, Row, u"", Box.Inside);
    }

    // The width comes in bytes with the terminator included: ten narrow characters give 22, and 22
    // / 2 - 1 is 10 columns.
    TextWidth = GetStringWidth (Line) / 2 - 1;
    // Text is centred in the area with the same rounding as the box, so a line of 40 in an area of
    // 80 starts at column 21, the box's first text column.
    At        = TextWidth < AreaWidth ? gStatementArea.LeftColumn + (AreaWidth - TextWidth) / 2 + 1 : Box.Left + 1;
    if (At < Box.Left + 1) {
      At = Box.Left + 1;
    }

    if (At < Box.Left + 1 + Box.Inside) {
      // The columns left before the right border; a longer line is cut there so it can't run over
      // the frame.
      UINTN  Room = Box.Left + 1 + Box.Inside - At;
      PrintStringAtWithWidth (At, Row, Line, TextWidth < Room ? TextWidth : Room);
    }

    gST->ConOut->SetAttribute (gST->ConOut, GetPopupColor ());
    PrintCharAt (Box.Left, Row, BOXDRAW_VERTICAL);
    PrintCharAt (Box.Left + 1 + Box.Inside, Row, BOXDRAW_VERTICAL);
  }

  UINTN  Bottom = Box.Top + 1 + LineCount;
  if (Bottom >= gStatementArea.BottomRow) {
    Bottom = gStatementArea.BottomRow - 1;
  }
  PrintCharAt (Box.Left, Bottom, BOXDRAW_UP_RIGHT);
  for (UINTN Index = 0; Index < Box.Inside; Index++) {
    PrintCharAt (Box.Left + 1 + Index, Bottom, BOXDRAW_HORIZONTAL);
  }

  PrintCharAt (Box.Left + 1 + Box.Inside, Bottom, BOXDRAW_UP_LEFT);
}
