/** @file
  Moving the highlight and scrolling the menu: up, down, page up, page
  down, the highlight a form starts with, and the record that lets the
  next display of the same form put the highlight back.

  An option is selectable when it is not a subtitle, neither disabled nor
  locked, and shows some text. The searches move over non-selectable
  options but never further than the screen edge they cross: an option
  taller than what is left is scrolled in first, so every key moves the
  screen by a bounded amount and always ends.
**/
#include "KeyLoop.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

BOOLEAN
IsDateOrTimeOption (
  MenuOptionRecord  *MenuOption
  )
{
  UINT8  OpCode = OpCodeOf (MenuOption->Statement);

  return OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP;
}

BOOLEAN
HasText (
  CONST CHAR16  *Text
  )
{
  return Text != nullptr && GetStringWidth (Text) > 2;
}

/// The first selectable group from Start downward whose first row lies at
/// most Rows rows below the first option row; NULL when none.
MenuOptionRecord *
FirstSelectableWithin (
  CONST KeyLoopState  &State,
  MenuOptionRecord    *Start,
  UINTN               Rows
  )
{
  for (MenuOptionRecord *Group = Start; Group != nullptr; Group = NextGroup (Group)) {
    if (VirtualRow (State, Group) >= (INTN)(State.TopRow + Rows)) {
      break;
    }

    if (IsSelectable (Group)) {
      return Group;
    }
  }

  return nullptr;
}

/// The last selectable group upward from the list end that lies on the
/// screen; NULL when none.
MenuOptionRecord *
LastSelectableOnScreen (
  CONST KeyLoopState  &State
  )
{
  for (MenuOptionRecord *Group = FirstPartOf (LastMenuOption ()); Group != nullptr; Group = PreviousGroup (Group)) {
    if (VirtualRow (State, Group) < (INTN)State.TopRow) {
      break;
    }

    if (IsSelectable (Group) && (VirtualRow (State, Group) + (INTN)GroupRows (Group) - 1 <= (INTN)State.LastRow)) {
      return Group;
    }
  }

  return nullptr;
}

/// The first group after Start whose last row lies below the last option
/// row; NULL when the rest of the list is on the screen.
MenuOptionRecord *
FirstGroupBelowScreen (
  CONST KeyLoopState  &State,
  MenuOptionRecord    *Start
  )
{
  for (MenuOptionRecord *Group = NextGroup (Start); Group != nullptr; Group = NextGroup (Group)) {
    if (VirtualRow (State, Group) + (INTN)GroupRows (Group) - 1 > (INTN)State.LastRow) {
      return Group;
    }
  }

  return nullptr;
}

/// The top group and its hidden rows that put the end of Bottom on the
/// last option row (or Bottom at the top when it is taller than the screen).
VOID
TopEndingWith (
  KeyLoopState      &State,
  MenuOptionRecord  *Bottom
  )
{
  UINTN  Rows = GroupRows (Bottom);
  UINTN  Need;
  UINTN  Walked;

  if (Rows >= State.OptionRows) {
    State.FirstShown = Bottom;
    State.HiddenRows = 0;
    return;
  }

  Need   = State.OptionRows - Rows;
  Walked = 0;
  for (MenuOptionRecord *Group = PreviousGroup (Bottom); Group != nullptr; Group = PreviousGroup (Group)) {
    Walked += GroupRows (Group);
    if (Walked >= Need) {
      State.FirstShown = Group;
      State.HiddenRows = Walked - Need;
      return;
    }
  }

  State.FirstShown = FirstMenuOption ();
  State.HiddenRows = 0;
}

/// Scrolls down by Missing rows: first the rows of the top group, then
/// whole groups; the target itself is never scrolled off its first row.
VOID
ScrollDown (
  KeyLoopState      &State,
  UINTN             Missing,
  MenuOptionRecord  *Target
  )
{
  while ((Missing > 0) && (State.FirstShown != Target) && (State.FirstShown != nullptr)) {
    UINTN  Left = GroupRows (State.FirstShown) - State.HiddenRows;
    if (Left > Missing) {
      State.HiddenRows += Missing;
      Missing           = 0;
    } else {
      Missing         -= Left;
      State.FirstShown = NextGroup (State.FirstShown);
      State.HiddenRows = 0;
    }
  }

  if (State.FirstShown == Target) {
    State.HiddenRows = 0;
  }
}

/// Index among the earlier statements of the form with the same opcode bytes.
UINTN
OrdinalOf (
  MenuOptionRecord  *MenuOption
  )
{
  UINTN              Ordinal = 0;
  EFI_IFR_OP_HEADER  *OpCode = MenuOption->Statement->OpCode;

  for (MenuOptionRecord *Group = FirstMenuOption (); Group != nullptr && Group != FirstPartOf (MenuOption);
       Group = NextGroup (Group)) {
    EFI_IFR_OP_HEADER  *Other = Group->Statement->OpCode;
    if ((Other->Length == OpCode->Length) && (CompareMem (Other, OpCode, OpCode->Length) == 0)) {
      Ordinal++;
    }
  }

  return Ordinal;
}

/// Saves what identifies a statement: its question id, or a copy of its
/// opcode and its ordinal.
VOID
RememberStatement (
  MenuOptionRecord   *MenuOption,
  EFI_QUESTION_ID    *Question,
  EFI_IFR_OP_HEADER  **OpCode,
  UINTN              *Ordinal
  )
{
  if (*OpCode != nullptr) {
    FreePool (*OpCode);
    *OpCode = nullptr;
  }

  *Ordinal  = 0;
  *Question = 0;
  if (MenuOption == nullptr) {
    return;
  }

  *Question = QuestionIdOf (MenuOption->Statement->OpCode);
  if (*Question == 0) {
    *OpCode  = (EFI_IFR_OP_HEADER *)AllocateCopyPool (MenuOption->Statement->OpCode->Length,
                                      MenuOption->Statement->OpCode);
    *Ordinal = OrdinalOf (MenuOption);
  }
}

/// The option that a saved identity names (question id, or opcode bytes
/// and ordinal), with the given part; NULL when the form has none.
MenuOptionRecord *
FindRemembered (
  EFI_QUESTION_ID    Question,
  EFI_IFR_OP_HEADER  *OpCode,
  UINTN              Ordinal,
  UINT8              Part
  )
{
  UINTN  Seen = 0;

  for (MenuOptionRecord *Option = FirstMenuOption (); Option != nullptr; Option = NextMenuOption (Option)) {
    EFI_IFR_OP_HEADER  *Mine = Option->Statement->OpCode;
    BOOLEAN            Same;
    if (Question != 0) {
      Same = QuestionIdOf (Mine) == Question;
    } else if (OpCode != nullptr) {
      Same = (Mine->Length == OpCode->Length) && (CompareMem (Mine, OpCode, OpCode->Length) == 0);
      if (Same && (Option->PartIndex == 0)) {
        Seen++;
      }

      Same = Same && (Ordinal == 0 || Seen == Ordinal + 1);
    } else {
      return nullptr;
    }

    if (Same && (Option->PartIndex == Part)) {
      return Option;
    }
  }

  return nullptr;
}

BOOLEAN
SavedInfoIsForShownForm (
  VOID
  )
{
  return gHighligthMenuInfo.HiiHandle == gShownForm->HiiHandle && gHighligthMenuInfo.FormId == gShownForm->FormId;
}

/// Restores the saved highlight and top; FALSE when the saved highlight is
/// not on the form.
BOOLEAN
RestoreSaved (
  KeyLoopState  &State
  )
{
  MenuOptionRecord  *Highlight;
  MenuOptionRecord  *Top;

  Highlight = FindRemembered (gHighligthMenuInfo.HLTQuestion, gHighligthMenuInfo.HLTOpCode,
                gHighligthMenuInfo.HLTOrdinal, gHighligthMenuInfo.HLTPart);
  if (Highlight == nullptr) {
    return FALSE;
  }

  State.NewPos = Highlight;
  Top          = FindRemembered (gHighligthMenuInfo.TOSQuestion, gHighligthMenuInfo.TOSOpCode,
                   gHighligthMenuInfo.TOSOrdinal, 0);
  if (Top != nullptr) {
    State.FirstShown = FirstPartOf (Top);
    State.HiddenRows = gHighligthMenuInfo.HiddenRows < GroupRows (State.FirstShown) ?
                       gHighligthMenuInfo.HiddenRows : 0;
  }

  // A top that would leave the highlight off the screen is not kept.
  INTN  Row = Top == nullptr ? -1 : VirtualRow (State, FirstPartOf (Highlight));
  if ((Row < (INTN)State.TopRow) || (Row > (INTN)State.LastRow)) {
    TopEndingWith (State, FirstPartOf (Highlight));
  }

  return TRUE;
}

}  // namespace

MenuOptionRecord *
MoveToSelectable (
  CONST KeyLoopState  &State,
  MenuOptionRecord    *Start,
  BOOLEAN             Down
  )
{
  for (MenuOptionRecord *Group = Down ? NextGroup (Start) : PreviousGroup (Start); Group != nullptr;
       Group = Down ? NextGroup (Group) : PreviousGroup (Group)) {
    INTN  Top = VirtualRow (State, Group);
    if (IsSelectable (Group)) {
      return Group;
    }

    // The group that crosses the screen's edge ends the search: it is
    // scrolled in before the search goes on. Downward the edge is the arrow
    // row below the last option row, so that a selectable option behind one
    // empty line is reached at once.
    if (Down ? (Top + (INTN)GroupRows (Group) - 1 > (INTN)State.LastRow + 1) : (Top < (INTN)State.TopRow)) {
      return Group;
    }
  }

  return nullptr;
}

MenuOptionRecord *
FirstMenuOption (
  VOID
  )
{
  return IsListEmpty (&gMenuOption) ? nullptr : MENU_OPTION_FROM_LINK (gMenuOption.ForwardLink);
}

MenuOptionRecord *
LastMenuOption (
  VOID
  )
{
  return IsListEmpty (&gMenuOption) ? nullptr : MENU_OPTION_FROM_LINK (gMenuOption.BackLink);
}

MenuOptionRecord *
NextMenuOption (
  MenuOptionRecord  *MenuOption
  )
{
  return MenuOption->Link.ForwardLink == &gMenuOption ? nullptr : MENU_OPTION_FROM_LINK (MenuOption->Link.ForwardLink);
}

MenuOptionRecord *
PreviousMenuOption (
  MenuOptionRecord  *MenuOption
  )
{
  return MenuOption->Link.BackLink == &gMenuOption ? nullptr : MENU_OPTION_FROM_LINK (MenuOption->Link.BackLink);
}

MenuOptionRecord *
FirstPartOf (
  MenuOptionRecord  *MenuOption
  )
{
  while ((MenuOption != nullptr) && (MenuOption->PartIndex > 0)) {
    MenuOptionRecord  *Previous = PreviousMenuOption (MenuOption);
    if ((Previous == nullptr) || (Previous->Statement != MenuOption->Statement)) {
      break;
    }

    MenuOption = Previous;
  }

  return MenuOption;
}

MenuOptionRecord *
LastPartOf (
  MenuOptionRecord  *MenuOption
  )
{
  while (MenuOption != nullptr) {
    MenuOptionRecord  *Next = NextMenuOption (MenuOption);
    if ((Next == nullptr) || (Next->Statement != MenuOption->Statement) || (Next->PartIndex == 0)) {
      break;
    }

    MenuOption = Next;
  }

  return MenuOption;
}

MenuOptionRecord *
NextGroup (
  MenuOptionRecord  *MenuOption
  )
{
  return MenuOption == nullptr ? nullptr : NextMenuOption (LastPartOf (MenuOption));
}

MenuOptionRecord *
PreviousGroup (
  MenuOptionRecord  *MenuOption
  )
{
  MenuOptionRecord  *Previous;

  if (MenuOption == nullptr) {
    return nullptr;
  }

  Previous = PreviousMenuOption (FirstPartOf (MenuOption));
  return Previous == nullptr ? nullptr : FirstPartOf (Previous);
}

UINTN
RowCountOf (
  MenuOptionRecord  *MenuOption
  )
{
  CHAR16  *OptionString;

  if (MenuOption->RowsKnown || IsDateOrTimeOption (MenuOption)) {
    return MenuOption->RowCount;
  }

  // The option's own lines, shown without repairing a mismatched value.
  OptionString = nullptr;
  if (!EFI_ERROR (ProcessQuestionOption (MenuOption, FALSE, &OptionString, TRUE)) && (OptionString != nullptr)) {
    UINTN  Lines = CountLines (OptionString, gOptionColumnWidth > 1 ? gOptionColumnWidth - 1 : 1);
    if (Lines > MenuOption->RowCount) {
      MenuOption->RowCount = Lines;
    }

    FreePool (OptionString);
  }

  MenuOption->RowsKnown = TRUE;
  return MenuOption->RowCount;
}

UINTN
GroupRows (
  MenuOptionRecord  *MenuOption
  )
{
  MenuOptionRecord  *First = FirstPartOf (MenuOption);
  MenuOptionRecord  *Last  = LastPartOf (MenuOption);
  UINTN             Rows   = 0;

  for (MenuOptionRecord *Part = First; Part != nullptr; Part = NextMenuOption (Part)) {
    Rows += RowCountOf (Part);
    if (Part == Last) {
      break;
    }
  }

  return Rows;
}

INTN
VirtualRow (
  CONST KeyLoopState  &State,
  MenuOptionRecord    *MenuOption
  )
{
  INTN              Row;
  MenuOptionRecord  *Group;

  MenuOption = FirstPartOf (MenuOption);
  Row        = (INTN)State.TopRow - (INTN)State.HiddenRows;
  if (State.FirstShown == nullptr) {
    return Row;
  }

  // Downward from the top first: the options looked at are mostly there.
  for (Group = State.FirstShown; Group != nullptr && Group != MenuOption; Group = NextGroup (Group)) {
    Row += (INTN)GroupRows (Group);
  }

  if (Group == MenuOption) {
    return Row;
  }

  Row = (INTN)State.TopRow - (INTN)State.HiddenRows;
  for (Group = PreviousGroup (State.FirstShown); Group != nullptr; Group = PreviousGroup (Group)) {
    Row -= (INTN)GroupRows (Group);
    if (Group == MenuOption) {
      break;
    }
  }

  return Row;
}

BOOLEAN
IsSelectable (
  MenuOptionRecord  *MenuOption
  )
{
  CHAR16   *OptionString;
  BOOLEAN  Shows;

  if ((OpCodeOf (MenuOption->Statement) == EFI_IFR_SUBTITLE_OP) || MenuOption->Disabled || MenuOption->ValueLocked) {
    return FALSE;
  }

  if (HasText (MenuOption->PromptText)) {
    return TRUE;
  }

  if (OpCodeOf (MenuOption->Statement) == EFI_IFR_TEXT_OP) {
    EFI_STRING_ID  TextTwo = OpCodeWord (MenuOption->Statement->OpCode, OFFSET_OF (EFI_IFR_TEXT, TextTwo));
    CHAR16         *Text   = TextTwo == 0 ? nullptr : HiiGetString (MenuOption->HiiHandle, TextTwo, nullptr);
    Shows = HasText (Text);
    if (Text != nullptr) {
      FreePool (Text);
    }

    return Shows;
  }

  OptionString = nullptr;
  Shows        = !EFI_ERROR (ProcessQuestionOption (MenuOption, FALSE, &OptionString, TRUE)) && HasText (OptionString);
  if (OptionString != nullptr) {
    FreePool (OptionString);
  }

  return Shows;
}

VOID
MoveUp (
  KeyLoopState  &State
  )
{
  MenuOptionRecord  *Old;
  MenuOptionRecord  *Target;

  Old    = FirstPartOf (State.NewPos);
  Target = MoveToSelectable (State, Old, FALSE);

  if (Target != nullptr) {
    UINTN  Distance = (UINTN)(VirtualRow (State, Old) - VirtualRow (State, Target));
    if (VirtualRow (State, Target) < (INTN)State.TopRow) {
      State.FirstShown = Target;
      State.HiddenRows = 0;
      State.RedrawAll  = TRUE;
    }

    // Non-selectable text is scrolled through one option at a time while
    // the old highlight is still on the screen.
    if (!IsSelectable (Target) && IsSelectable (Old) &&
        ((INTN)State.OptionRows - 1 >= (INTN)(Distance + GroupRows (Old) + 1)))
    {
      return;
    }

    State.NewPos = Target;
    return;
  }

  if ((State.FirstShown != FirstMenuOption ()) || (State.HiddenRows != 0)) {
    State.FirstShown = FirstMenuOption ();
    State.HiddenRows = 0;
    State.RedrawAll  = TRUE;
    return;
  }

  // Wrap to the end of the list.
  TopEndingWith (State, FirstPartOf (LastMenuOption ()));
  Target = LastSelectableOnScreen (State);
  if (Target != nullptr) {
    State.NewPos = Target;
  } else if (VirtualRow (State, State.NewPos) < (INTN)State.TopRow) {
    State.NewPos = State.FirstShown;
  }

  State.RedrawAll = TRUE;
}

VOID
MoveDown (
  KeyLoopState  &State
  )
{
  MenuOptionRecord  *Old;
  MenuOptionRecord  *Target;

  Old    = FirstPartOf (State.NewPos);
  Target = MoveToSelectable (State, Old, TRUE);
  if (Target == nullptr) {
    // Nothing selectable follows: what is left of the list below the
    // screen is shown before the highlight wraps.
    Target = FirstGroupBelowScreen (State, Old);
  }

  if (Target == nullptr) {
    // Wrap to the first selectable option of the first screen.
    BOOLEAN  Scrolled = (State.FirstShown != FirstMenuOption ()) || (State.HiddenRows != 0);
    State.FirstShown = FirstMenuOption ();
    State.HiddenRows = 0;
    Target           = FirstSelectableWithin (State, FirstMenuOption (), State.OptionRows);
    State.NewPos     = Target != nullptr ? Target : FirstMenuOption ();
    State.RedrawAll  = State.RedrawAll || Scrolled;
    return;
  }

  BOOLEAN  ScrolledIn = FALSE;
  INTN     Bottom     = VirtualRow (State, Target) + (INTN)GroupRows (Target) - 1;
  if (Bottom > (INTN)State.LastRow) {
    ScrollDown (State, (UINTN)(Bottom - (INTN)State.LastRow), Target);
    State.RedrawAll = TRUE;
    ScrolledIn      = TRUE;
  }

  if (!IsSelectable (Target) && ScrolledIn && IsSelectable (Old) &&
      (VirtualRow (State, Old) >= (INTN)State.TopRow) &&
      (VirtualRow (State, Old) + (INTN)GroupRows (Old) - 1 <= (INTN)State.LastRow))
  {
    return;
  }

  State.NewPos = Target;
}

VOID
MovePageUp (
  KeyLoopState  &State
  )
{
  UINTN             Rows = State.OptionRows;
  MenuOptionRecord  *Target;

  if (State.HiddenRows < Rows) {
    UINTN             Need     = Rows - State.HiddenRows;
    UINTN             Walked   = 0;
    MenuOptionRecord  *NewTop  = FirstMenuOption ();
    UINTN             NewHidden = 0;
    for (MenuOptionRecord *Group = PreviousGroup (State.FirstShown); Group != nullptr; Group = PreviousGroup (Group)) {
      Walked += GroupRows (Group);
      if (Walked >= Need) {
        NewTop    = Group;
        NewHidden = Walked - Need;
        break;
      }
    }

    State.FirstShown = NewTop;
    State.HiddenRows = NewHidden;
    Target           = FirstSelectableWithin (State, State.FirstShown, Rows > 1 ? Rows - 1 : 1);
    State.NewPos     = Target != nullptr ? Target : State.FirstShown;
  } else {
    State.HiddenRows -= Rows;
    State.NewPos      = State.FirstShown;
  }

  State.RedrawAll = TRUE;
}

VOID
MovePageDown (
  KeyLoopState  &State
  )
{
  UINTN             Row  = State.TopRow;
  UINTN             Rows = State.OptionRows;
  MenuOptionRecord  *Group;
  MenuOptionRecord  *Target;

  for (Group = State.FirstShown; Group != nullptr; Group = NextGroup (Group)) {
    UINTN  Used = GroupRows (Group) - (Group == State.FirstShown ? State.HiddenRows : 0);
    if (Row + Used > State.LastRow + 1) {
      break;
    }

    Row += Used;
  }

  if (Group == nullptr) {
    // The rest of the list is on the screen already.
    Target = LastSelectableOnScreen (State);
    if (Target != nullptr) {
      State.NewPos = Target;
    }

    return;
  }

  UINTN  Shown = Row <= State.LastRow ? State.LastRow + 1 - Row : 0;
  if (Group == State.FirstShown) {
    // One option taller than the screen: the next screenful of it.
    State.HiddenRows += Rows;
    if (State.HiddenRows >= GroupRows (Group)) {
      State.HiddenRows = GroupRows (Group) - 1;
    }
  } else {
    State.FirstShown = Group;
    State.HiddenRows = Shown;
  }

  Target          = FirstSelectableWithin (State, State.FirstShown, Rows > 1 ? Rows - 1 : 1);
  State.NewPos    = Target != nullptr ? Target : State.FirstShown;
  State.RedrawAll = TRUE;
}

VOID
FindInitialHighlight (
  KeyLoopState  &State
  )
{
  MenuOptionRecord  *Target;
  BOOLEAN           Restored;

  State.FirstShown = FirstMenuOption ();
  State.HiddenRows = 0;
  State.NewPos     = State.FirstShown;
  Restored         = FALSE;
  if (State.FirstShown != nullptr) {
    if (gKeepHighlight && SavedInfoIsForShownForm ()) {
      Restored = RestoreSaved (State);
    } else if (gShownForm->HighlightedStatement != nullptr) {
      MenuOptionRecord  *Wanted = nullptr;
      for (MenuOptionRecord *Option = FirstMenuOption (); Option != nullptr; Option = NextMenuOption (Option)) {
        if (Option->Statement == gShownForm->HighlightedStatement) {
          Wanted = Option;
          break;
        }
      }

      if (Wanted != nullptr) {
        // The saved highlight is kept when it is that very statement.
        EFI_QUESTION_ID  Question = QuestionIdOf (Wanted->Statement->OpCode);
        BOOLEAN          Same     = SavedInfoIsForShownForm () &&
                                    ((Question != 0 && Question == gHighligthMenuInfo.HLTQuestion) ||
                                     (Question == 0 && FindRemembered (0, gHighligthMenuInfo.HLTOpCode,
                                                         gHighligthMenuInfo.HLTOrdinal, 0) == Wanted));
        Restored = Same && RestoreSaved (State);
        if (!Restored) {
          State.NewPos = Wanted;
          TopEndingWith (State, FirstPartOf (Wanted));
          Restored = TRUE;
        }
      }
    }

    if (!Restored) {
      State.FirstShown = FirstMenuOption ();
      State.HiddenRows = 0;
      Target           = FirstSelectableWithin (State, State.FirstShown, State.OptionRows);
      State.NewPos     = Target != nullptr ? Target : State.FirstShown;
    }
  }

  gKeepHighlight = FALSE;
  SaveHighlightInfo (State.HiddenRows, State.FirstShown, State.NewPos);
}

VOID
SaveHighlightInfo (
  UINTN             HiddenRows,
  MenuOptionRecord  *Top,
  MenuOptionRecord  *Highlight
  )
{
  gHighligthMenuInfo.HiiHandle = gShownForm->HiiHandle;
  gHighligthMenuInfo.FormId    = gShownForm->FormId;
  if ((Highlight == nullptr) || IsListEmpty (&gMenuOption)) {
    RememberStatement (nullptr, &gHighligthMenuInfo.HLTQuestion, &gHighligthMenuInfo.HLTOpCode,
      &gHighligthMenuInfo.HLTOrdinal);
    RememberStatement (nullptr, &gHighligthMenuInfo.TOSQuestion, &gHighligthMenuInfo.TOSOpCode,
      &gHighligthMenuInfo.TOSOrdinal);
    gHighligthMenuInfo.HLTPart    = 0;
    gHighligthMenuInfo.HiddenRows = 0;
    gUserInput->ChosenStatement   = nullptr;
    return;
  }

  gUserInput->ChosenStatement = Highlight->Statement;
  gHighligthMenuInfo.HLTPart  = Highlight->PartIndex;
  RememberStatement (Highlight, &gHighligthMenuInfo.HLTQuestion, &gHighligthMenuInfo.HLTOpCode,
    &gHighligthMenuInfo.HLTOrdinal);
  RememberStatement (Top, &gHighligthMenuInfo.TOSQuestion, &gHighligthMenuInfo.TOSOpCode,
    &gHighligthMenuInfo.TOSOrdinal);
  gHighligthMenuInfo.HiddenRows = (UINT16)HiddenRows;
}
