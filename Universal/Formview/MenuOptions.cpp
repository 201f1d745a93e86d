/** @file
  The menu option list of a shown form, the column widths, and the cutting
  of text into display lines with narrow and wide glyphs.

  Statements and their opcodes come from the form browser: every field is
  read only when the opcode is long enough to hold it, and line cutting
  advances by at least one character whatever the width, so no text and no
  screen size can stop it.
**/
#include "Formview.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

extern "C" {

// Row counts are worked out from the statement area, column widths and modal indent while the list
// is built, so these must be set before BuildMenuOptionList runs. Changing them later leaves every
// RowCount stale until the list is rebuilt.
LIST_ENTRY             gMenuOption;
EFI_SCREEN_DESCRIPTOR  gStatementArea;
UINTN                  gHelpBlockWidth;
UINTN                  gOptionColumnWidth;
UINTN                  gPromptColumnWidth;
UINT16                 gModalIndent;

}

namespace {

/// The prompt string id sits at byte 2 of every statement and question.
constexpr UINTN  kPromptOffset = 2;
/// A text statement's second text.
constexpr UINTN  kTextTwoOffset = 6;

BOOLEAN
IsEditableKind (
  UINT8  OpCode
  )
{
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return TRUE;
    default:
      return FALSE;
  }
}

// Appends one record, or three for a date or time, all with the same Number and Statement. A
// failure partway leaves the parts already linked on the list; BuildMenuOptionList then frees the
// whole list.
EFI_STATUS
AddMenuOption (
  FormDisplayStatement  *Statement,
  UINT16                Number,
  BOOLEAN               Nested
  )
{
  UINT8    OpCode;
  UINTN    Parts;
  UINT32   Attributes;
  BOOLEAN  FormLocked;

  OpCode     = OpCodeOf (Statement);
  Parts      = (OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP) ? 3 : 1;
  Attributes = Statement->StatementAttributes;
  FormLocked = (gShownForm->FormAttributes & FORM_DISPLAY_FORM_LOCKED) != 0;

  for (UINTN Part = 0; Part < Parts; Part++) {
    MenuOptionRecord  *MenuOption = (MenuOptionRecord *)AllocateZeroPool (sizeof (MenuOptionRecord));
    if (MenuOption == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    // The text is fetched before the record is linked, so every record on the list has a
    // PromptText that FreeMenuOptionList can free.
    MenuOption->PromptText = FormString (gShownForm->HiiHandle, OpCodeWord (Statement->OpCode, kPromptOffset));
    if (MenuOption->PromptText == nullptr) {
      FreePool (MenuOption);
      return EFI_OUT_OF_RESOURCES;
    }

    MenuOption->Signature   = MENU_OPTION_SIGNATURE;
    MenuOption->HiiHandle   = gShownForm->HiiHandle;
    MenuOption->Statement   = Statement;
    MenuOption->EntryIndex  = Number;
    MenuOption->PartIndex   = (UINT8)Part;
    MenuOption->Nested      = Nested;
    // Read-only is kept apart from this flag: such a statement only gets ValueLocked, while a
    // locked form disables all its options.
    MenuOption->Disabled    = (Attributes & (FORM_DISPLAY_STATEMENT_GRAYED_OUT | FORM_DISPLAY_STATEMENT_LOCKED)) != 0 ||
                              FormLocked;
    MenuOption->ValueLocked = (Attributes & FORM_DISPLAY_STATEMENT_READ_ONLY) != 0;
    MenuOption->Editable    = IsEditableKind (OpCode);
    // The three parts of a date or time share the rows of its prompt; the
    // last one owns them.
    if ((Parts == 3) && (Part != 2)) {
      MenuOption->RowCount = 0;
    } else {
      // The width depends on Statement and Nested, so both must be filled in before this call.
      MenuOption->RowCount = CountLines (MenuOption->PromptText, GetStatementPromptWidth (MenuOption));
    }

    ListInsertTail (&gMenuOption, &MenuOption->Link);
  }

  return EFI_SUCCESS;
}

// Calls Visit for each displayable statement in list order. The next link is read after Visit
// returns, so a visitor must not free or unlink the statement it is given.
template <typename Visitor>
VOID
ForEachShownStatement (
  LIST_ENTRY  *List,
  Visitor     Visit
  )
{
  for (LIST_ENTRY *Link = ListFirstNode (List); !IsListEnd (List, Link); Link = ListNextNode (List, Link)) {
    FormDisplayStatement  *Statement = BASE_CR (Link, FormDisplayStatement, Link);
    // A statement skipped here is never passed to Visit, so in BuildMenuOptionList its nested
    // statements are left out as well.
    if ((Statement->Signature == FORM_DISPLAY_STATEMENT_SIGNATURE) && (Statement->OpCode != nullptr) &&
        (Statement->OpCode->OpCode != EFI_IFR_GUID_OP))
    {
      Visit (Statement);
    }
  }
}

/// Width and code of one character for the line cutting.
BOOLEAN
IsWidthMark (
  CHAR16  Character
  )
{
  // A mark sets the width of the characters after it and takes no cell itself.
  return Character == NARROW_CHAR || Character == WIDE_CHAR;
}

}  // namespace

UINT8
OpCodeOf (
  CONST FormDisplayStatement  *Statement
  )
{
  return (Statement == nullptr || Statement->OpCode == nullptr) ? 0 : Statement->OpCode->OpCode;
}

UINT8
OpCodeByte (
  CONST EFI_IFR_OP_HEADER  *OpCode,
  UINTN                    Offset
  )
{
  if ((OpCode == nullptr) || (OpCode->Length < Offset + 1)) {
    return 0;
  }

  return ((CONST UINT8 *)OpCode)[Offset];
}

UINT16
OpCodeWord (
  CONST EFI_IFR_OP_HEADER  *OpCode,
  UINTN                    Offset
  )
{
  // Both bytes must lie inside the opcode: a word at offset 6 needs a Length of at least 8. A
  // shorter opcode yields 0, which HasOptionColumn takes as no second text.
  if ((OpCode == nullptr) || (OpCode->Length < Offset + sizeof (UINT16))) {
    return 0;
  }

  // Opcodes are packed byte streams, so the word may sit at an odd address.
  return ReadUnaligned16 ((CONST UINT16 *)((CONST UINT8 *)OpCode + Offset));
}

EFI_QUESTION_ID
QuestionIdOf (
  CONST EFI_IFR_OP_HEADER  *OpCode
  )
{
  if ((OpCode == nullptr) || (OpCode->Length < sizeof (EFI_IFR_OP_HEADER) + sizeof (EFI_IFR_QUESTION_HEADER))) {
    return 0;
  }

  // QuestionId is counted from the question header, which follows the 2-byte opcode header; that
  // puts it at byte 6 of the opcode.
  return OpCodeWord (OpCode, OFFSET_OF (EFI_IFR_QUESTION_HEADER, QuestionId) + sizeof (EFI_IFR_OP_HEADER));
}

BOOLEAN
IsModalForm (
  VOID
  )
{
  return gShownForm != nullptr && (gShownForm->FormAttributes & FORM_DISPLAY_FORM_MODAL) != 0;
}

BOOLEAN
HasOptionColumn (
  FormDisplayStatement  *Statement
  )
{
  switch (OpCodeOf (Statement)) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
      return FALSE;

    case EFI_IFR_TEXT_OP: {
      EFI_STRING_ID  TextTwo = OpCodeWord (Statement->OpCode, kTextTwoOffset);
      if ((TextTwo == 0) || (gShownForm == nullptr)) {
        return FALSE;
      }

      // HiiGetString returns an allocated copy, which is freed once its first character has been
      // tested. An empty second text counts as no option column, so the prompt gets both columns.
      CHAR16   *Text    = HiiGetString (gShownForm->HiiHandle, TextTwo, nullptr);
      BOOLEAN  NonEmpty = Text != nullptr && Text[0] != CHAR_NULL;
      if (Text != nullptr) {
        FreePool (Text);
      }

      return NonEmpty;
    }

    default:
      return TRUE;
  }
}

// With a prompt column of 30 and an option column of 25, a prompt beside an option gets 29 cells
// and one without gets 53; nesting takes 2 off either. The sums are signed so that a tiny screen
// goes negative and is caught by the final clamp instead of wrapping to a huge width.
UINTN
GetStatementPromptWidth (
  MenuOptionRecord  *MenuOption
  )
{
  INTN  Width;

  if (IsModalForm ()) {
    Width = (INTN)(gStatementArea.RightColumn - gStatementArea.LeftColumn) - 2 * (INTN)gModalIndent - 6;
  } else if (HasOptionColumn (MenuOption->Statement)) {
    Width = (INTN)gPromptColumnWidth - 1;
  } else {
    Width = (INTN)gPromptColumnWidth + (INTN)gOptionColumnWidth - 2;
  }

  if (MenuOption->Nested) {
    Width -= 2;
  }

  // At least one column, so that every line takes a character.
  return Width < 1 ? 1 : (UINTN)Width;
}

EFI_STATUS
BuildMenuOptionList (
  VOID
  )
{
  UINT16      Number;
  EFI_STATUS  Status;

  // This drops whatever the head pointed to without freeing it, so an earlier list has to go
  // through FreeMenuOptionList first.
  InitListHead (&gMenuOption);
  Number = 0;
  Status = EFI_SUCCESS;
  ForEachShownStatement (
    &gShownForm->StatementList,
    [&](FormDisplayStatement *Statement) {
    // The walk cannot be stopped early, so after the first failure the remaining visits do nothing
    // and Status keeps that error. Numbers run through nested statements too: a statement numbered
    // 0 with two nested ones is followed by number 3.
    if (!EFI_ERROR (Status)) {
      Status = AddMenuOption (Statement, Number++, FALSE);
    }

    // Nesting is one level deep.
    ForEachShownStatement (
      &Statement->NestedStatements,
      [&](FormDisplayStatement *Nested) {
      if (!EFI_ERROR (Status)) {
        Status = AddMenuOption (Nested, Number++, TRUE);
      }
    }
      );
  }
    );
  if (EFI_ERROR (Status)) {
    FreeMenuOptionList ();
  }

  return Status;
}

VOID
FreeMenuOptionList (
  VOID
  )
{
  while (!IsListEmpty (&gMenuOption)) {
    MenuOptionRecord  *MenuOption = MENU_OPTION_FROM_LINK (ListFirstNode (&gMenuOption));
    ListRemoveEntry (&MenuOption->Link);
    // The record owns its prompt text but only borrows Statement, which belongs to the form.
    FreePool (MenuOption->PromptText);
    FreePool (MenuOption);
  }
}

UINTN
GetStringWidth (
  CONST CHAR16  *String
  )
{
  UINTN  Cells;
  UINTN  Glyph;

  Cells = 0;
  Glyph = 1;
  for ( ; (String != nullptr) && (*String != CHAR_NULL); String++) {
    if (IsWidthMark (*String)) {
      Glyph = *String == WIDE_CHAR ? 2 : 1;
    } else {
      Cells += Glyph;
    }
  }

  // The result is a size in bytes, one CHAR16 per cell plus the terminator, not a column count:
  // three narrow characters give 8, two wide ones give 10, and a null string gives 2.
  return Cells * 2 + 2;
}

// Cuts the line starting at *Index and moves *Index past it, so repeated calls walk the text.
// Start with *Index at 0 and *GlyphWidth at 1, and pass both back unchanged. The caller frees each
// line; NULL means the text has ended or the allocation failed.
CHAR16 *
TakeLineByWidth (
  CONST CHAR16  *String,
  UINTN         Width,
  UINT16        *GlyphWidth,
  UINTN         *Index
  )
{
  UINTN    Start;
  UINTN    At;
  UINTN    End;
  UINTN    Next;
  UINTN    Used;
  UINTN    LastSpace;
  UINT16   StartGlyph;
  UINT16   Glyph;
  BOOLEAN  Overflow;
  CHAR16   *Line;

  if ((String == nullptr) || (String[*Index] == CHAR_NULL)) {
    return nullptr;
  }

  Start = *Index;
  if ((String[Start] == NARROW_CHAR) && (String[Start + 1] == CHAR_CARRIAGE_RETURN)) {
    Start += 2;
    *GlyphWidth = 1;
    if (String[Start] == CHAR_NULL) {
      *Index = Start;
      return nullptr;
    }
  }

  StartGlyph = *GlyphWidth;
  Glyph      = StartGlyph;
  Used       = 0;
  LastSpace  = MAX_UINTN;
  Overflow   = FALSE;
  for (At = Start; String[At] != CHAR_NULL; At++) {
    CHAR16  Character = String[At];
    if ((Character == CHAR_CARRIAGE_RETURN) || (Character == CHAR_LINEFEED)) {
      break;
    }

    if (IsWidthMark (Character)) {
      Glyph = Character == WIDE_CHAR ? 2 : 1;
      continue;
    }

    // The blank is noted before the fit test so that one which overflows can still be the break.
    // For "abc def" at width 3, the blank at index 3 does not fit; the line is "abc" and the next
    // starts at "def".
    if (Character == u' ') {
      LastSpace = At;
    }

    if (Used + Glyph > Width) {
      Overflow = TRUE;
      break;
    }

    Used += Glyph;
  }

  if (Overflow) {
    // Break at the last blank of the line, else before the character that
    // does not fit; a single character wider than the line still goes.
    if (Used == 0) {
      End  = At + 1;
      Next = End;
    } else if ((LastSpace != MAX_UINTN) && (LastSpace > Start)) {
      End  = LastSpace;
      Next = LastSpace + 1;
    } else {
      End  = At;
      Next = End;
    }
  } else {
    End  = At;
    Next = At;
    if (String[Next] == CHAR_CARRIAGE_RETURN) {
      // A CR and LF pair in either order is one break, while two equal characters are two and give
      // an empty line between them.
      Next += String[Next + 1] == CHAR_LINEFEED ? 2 : 1;
    } else if (String[Next] == CHAR_LINEFEED) {
      Next += String[Next + 1] == CHAR_CARRIAGE_RETURN ? 2 : 1;
    }
  }

  // The glyph width at the end of the line carries over to the next.
  Glyph = StartGlyph;
  // The first loop may have read marks beyond End before falling back to a blank, so the width is
  // worked out again from the characters actually taken.
  for (UINTN Scan = Start; Scan < End; Scan++) {
    if (IsWidthMark (String[Scan])) {
      Glyph = String[Scan] == WIDE_CHAR ? 2 : 1;
    }
  }

  // The two extra characters are the leading width mark and the terminator. The mark lets each
  // line be printed on its own with the width it inherited.
  Line = (CHAR16 *)AllocatePool ((End - Start + 2) * sizeof (CHAR16));
  if (Line == nullptr) {
    return nullptr;
  }

  Line[0] = StartGlyph == 2 ? WIDE_CHAR : NARROW_CHAR;
  CopyMem (Line + 1, String + Start, (End - Start) * sizeof (CHAR16));
  Line[End - Start + 1] = CHAR_NULL;
  *GlyphWidth           = Glyph;
  *Index                = Next;
  return Line;
}

// Counts with the same cutter that yields the lines, so the rows reserved agree with it: "abc def"
// at width 3 gives 2. Null or empty text still takes one row.
UINTN
CountLines (
  CONST CHAR16  *String,
  UINTN         Width
  )
{
  UINTN   Lines;
  UINTN   Index;
  UINT16  Glyph;
  CHAR16  *Line;

  Lines = 0;
  Index = 0;
  Glyph = 1;
  while ((Line = TakeLineByWidth (String, Width, &Glyph, &Index)) != nullptr) {
    FreePool (Line);
    Lines++;
  }

  return Lines == 0 ? 1 : Lines;
}
