/** @file
  The selection pop-up of one-of and ordered-list questions: a framed list
  of the options (of an ordered list: its entries in array order) with a
  highlight, scroll marks when the list is taller than the area, and '+'
  and '-' to reorder an ordered list.

  The order is kept in an array of the engine's own; the browser's option
  list is never changed, so leaving with Esc has nothing to undo.
**/
#include "Formview.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

struct PopUpList {
  // The array belongs to the pop-up, the records it points to belong to the browser. Reordering
  // swaps pointers only.
  QuestionOptionEntry  **Entries;
  UINTN                Count;
  // An index into Entries, not a row of the box; the row follows from Highlight - Top.
  UINTN                Highlight;
  UINTN                Top;          ///< first entry shown
  UINTN                Visible;      ///< entries the box shows
  UINTN                Left;         ///< left border column
  UINTN                BoxWidth;     ///< columns inside the borders
  UINTN                FirstRow;     ///< top border row
};

/// The option's text as the pop-up shows it (a pool string).
CHAR16 *
EntryText (
  QuestionOptionEntry  *Option
  )
{
  // The option's string id is the word right after the two-byte opcode header. The caller frees
  // the string and has to expect null.
  return FormString (gShownForm->HiiHandle, OpCodeWord ((EFI_IFR_OP_HEADER *)Option->OneOfOptionOp, 2));
}

// Draws the whole box anew after each key, from List alone, so moving and scrolling only have to
// change its fields.
VOID
DrawList (
  CONST PopUpList  &List
  )
{
  // With Left 10 and BoxWidth 20 the inside is columns 11 to 30, the right border is 31 and the
  // scroll marks sit at 21.
  UINTN   Right = List.Left + List.BoxWidth + 1;
  UINTN   Middle = List.Left + 1 + List.BoxWidth / 2;
  UINTN   Bottom = List.FirstRow + List.Visible + 1;

  gST->ConOut->SetAttribute (gST->ConOut, GetPopupColor ());
  PrintCharAt (List.Left, List.FirstRow, BOXDRAW_DOWN_RIGHT);
  PrintCharAt (List.Left, Bottom, BOXDRAW_UP_RIGHT);
  for (UINTN Column = List.Left + 1; Column < Right; Column++) {
    PrintCharAt (Column, List.FirstRow, (Column == Middle && List.Top > 0) ? GEOMETRICSHAPE_UP_TRIANGLE :
      BOXDRAW_HORIZONTAL);
    PrintCharAt (Column, Bottom, (Column == Middle && List.Top + List.Visible < List.Count) ?
      GEOMETRICSHAPE_DOWN_TRIANGLE : BOXDRAW_HORIZONTAL);
  }

  PrintCharAt (Right, List.FirstRow, BOXDRAW_DOWN_LEFT);
  PrintCharAt (Right, Bottom, BOXDRAW_UP_LEFT);

  for (UINTN Shown = 0; Shown < List.Visible; Shown++) {
    UINTN   Row   = List.FirstRow + 1 + Shown;
    UINTN   Index = List.Top + Shown;
    CHAR16  *Text = Index < List.Count ? EntryText (List.Entries[Index]) : nullptr;

    gST->ConOut->SetAttribute (gST->ConOut, GetPopupColor ());
    PrintCharAt (List.Left, Row, BOXDRAW_VERTICAL);
    // The row is blanked before its text, since scrolling can put a short text where a longer one
    // stood. An entry without text stays blank.
    PrintStringAtWithWidth (List.Left + 1, Row, u"", List.BoxWidth);
    PrintCharAt (Right, Row, BOXDRAW_VERTICAL);
    if (Text == nullptr) {
      continue;
    }

    // A text longer than the box shows its beginning and "...".
    UINTN  Width = GetStringWidth (Text) / 2 - 1;
    // One column inside the left border is kept as a margin, which is why the text starts at Left
    // + 2.
    UINTN  Room  = List.BoxWidth > 1 ? List.BoxWidth - 1 : 0;
    gST->ConOut->SetAttribute (gST->ConOut, Index == List.Highlight ? GetPickListColor () : GetPopupColor ());
    // In a box of 20 a text of 25 columns is cut to 15 and the dots take 3 more, so it ends short
    // of the border. A box narrower than 5 has no room for this, and BoxWidth - 5 would wrap
    // around.
    if ((Width > Room) && (List.BoxWidth >= 5)) {
      UINTN  Kept = PrintStringAtWithWidth (List.Left + 2, Row, Text, List.BoxWidth - 5);
      // Placed by the width really printed, which can differ from the width asked for.
      PrintStringAt (List.Left + 2 + Kept, Row, u"...");
    } else {
      PrintStringAtWithWidth (List.Left + 2, Row, Text, Width < Room ? Width : Room);
    }

    FreePool (Text);
  }
}

/// Builds the entries: every option of a one-of, the array's entries in
/// array order for an ordered list.
EFI_STATUS
CollectEntries (
  FormDisplayStatement  *Statement,
  PopUpList             &List,
  UINT8                 *ElementType
  )
{
  // List has to come in zeroed, because Count and Highlight are built up from 0. On success the
  // caller owns List.Entries.
  BOOLEAN              Ordered = OpCodeOf (Statement) == EFI_IFR_ORDERED_LIST_OP;
  UINTN                Options = 0;
  ValueRecord          Value;
  QuestionOptionEntry  *Current;

  for (LIST_ENTRY *Link = ListFirstNode (&Statement->Options); !IsListEnd (&Statement->Options, Link);
       Link = ListNextNode (&Statement->Options, Link)) {
    // The list may hold records that aren't options; the signature tells them apart, here and in
    // the loop that collects them.
    if (BASE_CR (Link, QuestionOptionEntry, Link)->Signature == QUESTION_OPTION_SIGNATURE) {
      Options++;
    }
  }

  // One slot more than needed keeps the size above zero for a question without options. The caller
  // then sees a Count of 0.
  List.Entries = (QuestionOptionEntry **)AllocateZeroPool ((Options + 1) * sizeof (QuestionOptionEntry *));
  if (List.Entries == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The elements of an ordered list's array have no type of their own; the first option's value
  // supplies it.
  OptionValueOf (FirstOptionOf (Statement), &Value);
  *ElementType = Value.Type;
  if (!Ordered) {
    // Null when the value matches no option, and then the highlight stays on the first entry.
    Current = FindOptionForValue (Statement, &Statement->QuestionValue);
    for (LIST_ENTRY *Link = ListFirstNode (&Statement->Options); !IsListEnd (&Statement->Options, Link);
         Link = ListNextNode (&Statement->Options, Link)) {
      QuestionOptionEntry  *Option = BASE_CR (Link, QuestionOptionEntry, Link);
      if (Option->Signature == QUESTION_OPTION_SIGNATURE) {
        if (Option == Current) {
          List.Highlight = List.Count;
        }

        List.Entries[List.Count++] = Option;
      }
    }

    return EFI_SUCCESS;
  }

  // The ordered list in the order of its array; an entry no option holds
  // cannot be shown.
  UINTN  Count = OrderedListCount (Statement, *ElementType);
  // Options is the room in Entries, so an array with more elements than there are options can't
  // write past its end.
  for (UINTN Index = 0; Index < Count && List.Count < Options; Index++) {
    ValueRecord  Element;
    ZeroMem (&Element, sizeof (Element));
    Element.Type      = *ElementType;
    Element.Value.u64 = ReadArrayElement (Statement->QuestionValue.Buffer, *ElementType, Index);
    QuestionOptionEntry  *Option = FindOptionForValue (Statement, &Element);
    if (Option == nullptr) {
      // Freed and cleared here because the caller returns at once on an error without touching the
      // array.
      FreePool (List.Entries);
      List.Entries = nullptr;
      return EFI_NOT_FOUND;
    }

    List.Entries[List.Count++] = Option;
  }

  return EFI_SUCCESS;
}

VOID
PlaceBox (
  PopUpList  &List
  )
{
  UINTN  AreaWidth  = gStatementArea.RightColumn - gStatementArea.LeftColumn;
  UINTN  AreaHeight = gStatementArea.BottomRow - gStatementArea.TopRow;
  UINTN  Longest    = 0;
  INTN   Left;

  for (UINTN Index = 0; Index < List.Count; Index++) {
    CHAR16  *Text = EntryText (List.Entries[Index]);
    if (Text != nullptr) {
      UINTN  Width = GetStringWidth (Text) / 2 - 1;
      Longest = Width > Longest ? Width : Longest;
      FreePool (Text);
    }
  }

  // A longest text of 10 columns gives 15 inside the borders and 17 with them, which is the
  // Longest + 7 tested next.
  List.BoxWidth = Longest + 5;
  if (AreaWidth < Longest + 7) {
    List.BoxWidth = AreaWidth > 2 ? AreaWidth - 2 : 0;
  }

  // At least two columns inside, and the box inside the screen.
  if (List.BoxWidth < 2) {
    List.BoxWidth = 2;
  }

  // Signed, because a box of the minimum width can be wider than the area, which would make the
  // offset negative.
  Left = ((INTN)AreaWidth - (INTN)List.BoxWidth) / 2 - 1 + (INTN)gStatementArea.LeftColumn;
  if (Left < (INTN)gStatementArea.LeftColumn) {
    Left = (INTN)gStatementArea.LeftColumn;
  }

  List.Left = (UINTN)Left;
  // The frame takes two rows. In 18 rows a list of 5 shows in full, starting 5 rows down; a list
  // of 30 shows 16 entries from the top row on. Testing the height first keeps the subtraction
  // from wrapping.
  if ((AreaHeight >= 2) && (List.Count <= AreaHeight - 2)) {
    List.Visible  = List.Count;
    List.FirstRow = gStatementArea.TopRow + (AreaHeight - List.Count - 2) / 2;
  } else {
    List.Visible  = AreaHeight > 2 ? AreaHeight - 2 : 1;
    List.FirstRow = gStatementArea.TopRow;
  }

  // Opens the list scrolled far enough to show the current value. A highlight of 20 with 16 rows
  // visible gives Top 5, so entries 5 to 20 show.
  if (List.Highlight >= List.Visible) {
    List.Top = List.Highlight - List.Visible + 1;
  }
}

}  // namespace

// Returns EFI_SUCCESS only when a changed value has been put into the user-input record. Esc and
// Enter on an unchanged value both return EFI_DEVICE_ERROR, the status set before the loop.
EFI_STATUS
RunSelectionPopUp (
  MenuOptionRecord  *MenuOption
  )
{
  FormDisplayStatement  *Statement = MenuOption->Statement;
  BOOLEAN               Ordered    = OpCodeOf (Statement) == EFI_IFR_ORDERED_LIST_OP;
  PopUpList             List;
  UINT8                 ElementType;
  EFI_INPUT_KEY         Key;
  EFI_STATUS            Status;
  INT32                 SavedAttribute;

  ZeroMem (&List, sizeof (List));
  Status = CollectEntries (Statement, List, &ElementType);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (List.Count == 0) {
    FreePool (List.Entries);
    return EFI_DEVICE_ERROR;
  }

  PlaceBox (List);
  SavedAttribute = gST->ConOut->Mode->Attribute;
  Status         = EFI_DEVICE_ERROR;
  for (;;) {
    DrawList (List);
    WaitForKeyStroke (&Key);
    if (Key.UnicodeChar == CHAR_NULL) {
      if (Key.ScanCode == SCAN_ESC) {
        break;
      }

      // The highlight stops at both ends instead of wrapping.
      if ((Key.ScanCode == SCAN_UP) && (List.Highlight > 0)) {
        List.Highlight--;
      } else if ((Key.ScanCode == SCAN_DOWN) && (List.Highlight + 1 < List.Count)) {
        List.Highlight++;
      }
    } else if (Ordered && ((Key.UnicodeChar == u'+') || (Key.UnicodeChar == u'-'))) {
      // At either end Other is no valid index, and for '+' on entry 0 it wraps around; the test
      // below keeps it from being used.
      UINTN  Other = Key.UnicodeChar == u'+' ? List.Highlight - 1 : List.Highlight + 1;
      if ((Key.UnicodeChar == u'+' ? List.Highlight > 0 : List.Highlight + 1 < List.Count)) {
        QuestionOptionEntry  *Moved = List.Entries[List.Highlight];
        List.Entries[List.Highlight] = List.Entries[Other];
        List.Entries[Other]          = Moved;
        // The highlight follows the moved entry, so repeated keys carry it on. With A, B, C and B
        // highlighted, '+' gives B, A, C and highlight 0.
        List.Highlight               = Other;
      }
    } else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      ValueRecord  Chosen;
      OptionValueOf (List.Entries[List.Highlight], &Chosen);
      if (!Ordered) {
        INTN  Result;
        gUserInput->NewValue.Type = Chosen.Type;
        // Choosing the value the question already has leaves the status as it was, so nothing is
        // stored. If the comparison fails, the choice counts as a change.
        if (!EFI_ERROR (CompareQuestionValues (&Chosen, &Statement->QuestionValue, &Result, gShownForm->HiiHandle)) &&
            (Result == 0))
        {
          break;
        }

        // A type without an element width, for which the function gives 0, has its whole value
        // copied.
        CopyMem (&gUserInput->NewValue.Value, &Chosen.Value, ArrayElementWidth (Chosen.Type) != 0 ?
          ArrayElementWidth (Chosen.Type) : sizeof (Chosen.Value));
        Status = EFI_SUCCESS;
        break;
      }

      // As long as the question's own buffer and zeroed, so that slots beyond the listed entries
      // hold 0 and the comparison below covers the same bytes.
      UINT8  *Array = (UINT8 *)AllocateZeroPool (Statement->QuestionValue.BufferLen);
      if (Array == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }

      UINTN  Capacity = OrderedListCapacity (Statement, ElementType);
      for (UINTN Index = 0; Index < List.Count && Index < Capacity; Index++) {
        OptionValueOf (List.Entries[Index], &Chosen);
        WriteArrayElement (Array, ElementType, Index, Chosen.Value.u64);
      }

      if (CompareMem (Array, Statement->QuestionValue.Buffer, Statement->QuestionValue.BufferLen) == 0) {
        FreePool (Array);
        break;
      }

      gUserInput->NewValue.Type      = Statement->QuestionValue.Type;
      // On this path the array passes to the user-input record and must not be freed here.
      gUserInput->NewValue.Buffer    = Array;
      gUserInput->NewValue.BufferLen = Statement->QuestionValue.BufferLen;
      Status                         = EFI_SUCCESS;
      break;
    }

    // Keep the highlight inside the box.
    if (List.Highlight < List.Top) {
      List.Top = List.Highlight;
    } else if (List.Highlight >= List.Top + List.Visible) {
      List.Top = List.Highlight - List.Visible + 1;
    }
  }

  // Each way out of the loop comes through here, so the colour is put back and the entry array
  // freed whatever the result.
  gST->ConOut->SetAttribute (gST->ConOut, (UINTN)SavedAttribute);
  FreePool (List.Entries);
  return Status;
}
