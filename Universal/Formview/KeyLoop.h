/** @file
  The state one run of the key loop keeps, shared by the loop and the
  movements. Rows: the first option row is the statement area's top + 1,
  the last option row its bottom - 2; the row below is left for the down
  arrow.

  The movements work on groups: a date or time is three menu options (one
  per part) that share one row and move as one statement; every other
  statement is one option. A group is named by its first option.
**/
#ifndef QUIL_FORMVIEW_KEY_LOOP_H_
#define QUIL_FORMVIEW_KEY_LOOP_H_

#include "Formview.h"

struct KeyLoopState {
  UINTN               TopRow;          ///< first option row
  UINTN               LastRow;         ///< last option row
  UINTN               OptionRows;      ///< rows for options (H)
  MenuOptionRecord    *FirstShown;     ///< first option of the top group
  UINTN               HiddenRows;      ///< rows of the top group scrolled off
  MenuOptionRecord    *NewPos;         ///< highlighted option
  MenuOptionRecord    *Drawn;          ///< option drawn highlighted last
  BOOLEAN             RedrawAll;
  BOOLEAN             HighlightMoved;
  BOOLEAN             HighlightRedrawn;  ///< the repaint drew the highlight itself
};

//
// Walking the menu option list.
//
MenuOptionRecord *
FirstMenuOption (
  VOID
  );

MenuOptionRecord *
LastMenuOption (
  VOID
  );

MenuOptionRecord *
NextMenuOption (
  MenuOptionRecord  *MenuOption
  );

MenuOptionRecord *
PreviousMenuOption (
  MenuOptionRecord  *MenuOption
  );

/// The next or previous group, by its first option; NULL at the list ends.
MenuOptionRecord *
NextGroup (
  MenuOptionRecord  *MenuOption
  );

MenuOptionRecord *
PreviousGroup (
  MenuOptionRecord  *MenuOption
  );

/// Rows a group takes (its parts' rows together).
UINTN
GroupRows (
  MenuOptionRecord  *MenuOption
  );

/// The screen row where a group starts if the screen went on without end
/// above and below.
INTN
VirtualRow (
  CONST KeyLoopState  &State,
  MenuOptionRecord    *MenuOption
  );

/// Walks from the group after (Down) or before Start to the first
/// selectable group, stopping early at the group that crosses the edge of
/// the screen it walks towards (the first option row upward, the arrow row
/// below the last option row downward); NULL at the end of the list.
MenuOptionRecord *
MoveToSelectable (
  CONST KeyLoopState  &State,
  MenuOptionRecord    *Start,
  BOOLEAN             Down
  );

//
// Movements (each leaves the new top, hidden rows and highlight in State
// and sets RedrawAll when the screen scrolled).
//
VOID
MoveUp (
  KeyLoopState  &State
  );

VOID
MoveDown (
  KeyLoopState  &State
  );

VOID
MovePageUp (
  KeyLoopState  &State
  );

VOID
MovePageDown (
  KeyLoopState  &State
  );

/// Chooses the top of the screen, its hidden rows and the highlight when a
/// form is shown, restoring the saved highlight where it applies.
VOID
FindInitialHighlight (
  KeyLoopState  &State
  );

#endif // QUIL_FORMVIEW_KEY_LOOP_H_
