/** @file
  How each statement kind shows in the prompt and option columns, and what
  selecting it does: the check box toggles, one-of and ordered-list
  questions open the selection pop-up, numbers, dates and times the numeric
  editor, strings and passwords the string editor; the result goes into
  the user-input record for the browser.

  A one-of or ordered-list value that matches no option is repaired
  through the user-input record after a notice, so the browser stores a
  valid value and shows the form again with the same highlight.
**/
#include "Formview.h"
#include "TextBuilder.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Date and time opcodes keep their flags at the same offset, so this one constant serves both in
// BlankSuppressedPart.
constexpr UINTN  kDateTimeFlagsOffset = OFFSET_OF (EFI_IFR_DATE, Flags);

/// Appends "<", the option's text, ">" with a narrow-glyph mark before each.
VOID
AppendOptionText (
  TextBuilder                &Text,
  CONST QuestionOptionEntry  *Option,
  EFI_HII_HANDLE             HiiHandle
  )
{
  CHAR16  *OptionText;

  OptionText = FormString (HiiHandle, OpCodeWord ((EFI_IFR_OP_HEADER *)Option->OneOfOptionOp, 2));
  Text.AppendCharacter (NARROW_CHAR);
  Text.AppendCharacter (u'<');
  Text.AppendCharacter (NARROW_CHAR);
  // The function has no status to return, so a missing text is recorded in the builder itself.
  if (OptionText == nullptr) {
    Text.Failed = TRUE;
    return;
  }

  Text.Append (OptionText);
  Text.AppendCharacter (NARROW_CHAR);
  Text.AppendCharacter (u'>');
  FreePool (OptionText);
}

/// Gives the browser a value to store instead of a mismatched one: the
/// notice, the statement, and the keep-highlight mark.
VOID
ReportMismatch (
  FormDisplayStatement  *Statement
  )
{
  // Waits for Enter before anything is recorded. The new value isn't set here; OneOfText and
  // OrderedListText each fill it in.
  ShowNotice (EngineString (STR_OPTION_MISMATCH));
  gUserInput->ChosenStatement = Statement;
  gKeepHighlight              = TRUE;
}

// Builds the text of the option that matches the value. A question without options leaves the
// builder empty, which ProcessQuestionOption takes as nothing to show.
EFI_STATUS
OneOfText (
  MenuOptionRecord  *MenuOption,
  TextBuilder       &Text,
  BOOLEAN           KeepMismatch
  )
{
  FormDisplayStatement  *Statement = MenuOption->Statement;
  QuestionOptionEntry   *Option;
  QuestionOptionEntry   *First;

  First = FirstOptionOf (Statement);
  if (First == nullptr) {
    return EFI_SUCCESS;
  }

  Option = FindOptionForValue (Statement, &Statement->QuestionValue);
  if (Option == nullptr) {
    if (!KeepMismatch) {
      ValueRecord  FirstValue;
      ReportMismatch (Statement);
      OptionValueOf (First, &FirstValue);
      // The first option's value becomes the replacement for the mismatched one.
      gUserInput->NewValue.Type = FirstValue.Type;
      CopyMem (&gUserInput->NewValue.Value, &FirstValue.Value, ArrayElementWidth (FirstValue.Type) != 0 ?
        ArrayElementWidth (FirstValue.Type) : sizeof (FirstValue.Value));
      // This error goes up through ProcessQuestionOption and makes DrawMenuOption return before it
      // draws anything.
      return EFI_NOT_FOUND;
    }

    // With KeepMismatch the first option's text stands in for the display alone; the question's
    // value isn't touched and no notice appears.
    Option = First;
  }

  AppendOptionText (Text, Option, MenuOption->HiiHandle);
  return EFI_SUCCESS;
}

/// A new array for the browser: a copy of the question's buffer (or zeroes).
UINT8 *
NewArray (
  FormDisplayStatement  *Statement,
  BOOLEAN               CopyCurrent
  )
{
  // Always as long as the question's own buffer, which is the length OfferArray reports. Null on
  // lack of memory.
  UINT8  *Array = (UINT8 *)AllocateZeroPool (Statement->QuestionValue.BufferLen);

  if ((Array != nullptr) && CopyCurrent) {
    CopyMem (Array, Statement->QuestionValue.Buffer, Statement->QuestionValue.BufferLen);
  }

  return Array;
}

// Hands Array over to the user-input record, so the caller must not free it afterwards.
VOID
OfferArray (
  FormDisplayStatement  *Statement,
  UINT8                 *Array
  )
{
  gUserInput->NewValue.Type      = Statement->QuestionValue.Type;
  gUserInput->NewValue.Buffer    = Array;
  gUserInput->NewValue.BufferLen = Statement->QuestionValue.BufferLen;
}

// Works in two passes: first the elements the array holds, then the options it leaves out. Either
// pass may find a mismatch, and unless it is to be kept, a repaired array is offered and
// EFI_NOT_FOUND returned.
EFI_STATUS
OrderedListText (
  MenuOptionRecord  *MenuOption,
  TextBuilder       &Text,
  BOOLEAN           KeepMismatch
  )
{
  FormDisplayStatement  *Statement = MenuOption->Statement;
  QuestionOptionEntry   *First;
  ValueRecord           Value;
  UINT8                 Type;
  UINTN                 Count;
  UINTN                 Capacity;
  UINT8                 *Repair;

  First = FirstOptionOf (Statement);
  if ((First == nullptr) || (Statement->QuestionValue.Buffer == nullptr)) {
    return EFI_SUCCESS;
  }

  OptionValueOf (First, &Value);
  Type     = Value.Type;
  // Capacity is how many elements the buffer can hold, Count how many of them are in use; the
  // second pass may fill the gap between them.
  Capacity = OrderedListCapacity (Statement, Type);
  Count    = OrderedListCount (Statement, Type);

  for (UINTN Index = 0; Index < Count; Index++) {
    ValueRecord  Element;
    ZeroMem (&Element, sizeof (Element));
    Element.Type      = Type;
    Element.Value.u64 = ReadArrayElement (Statement->QuestionValue.Buffer, Type, Index);
    QuestionOptionEntry  *Option = FindOptionForValue (Statement, &Element);
    if (Option == nullptr) {
      // When the value is to be kept, an element without an option has no text and is passed over.
      if (KeepMismatch) {
        continue;
      }

      // An element no option holds: the options' values in list order.
      ReportMismatch (Statement);
      Repair = NewArray (Statement, FALSE);
      if (Repair == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }

      UINTN  At = 0;
      // The old order is given up: with options 1, 2, 3 an array of 1, 9, 3 is replaced by 1, 2,
      // 3. The test on At keeps more options than slots from writing past the array.
      for (LIST_ENTRY *Link = ListFirstNode (&Statement->Options);
           !IsListEnd (&Statement->Options, Link) && At < Capacity; Link = ListNextNode (&Statement->Options, Link)) {
        QuestionOptionEntry  *Each = BASE_CR (Link, QuestionOptionEntry, Link);
        if (Each->Signature == QUESTION_OPTION_SIGNATURE) {
          OptionValueOf (Each, &Value);
          WriteArrayElement (Repair, Type, At++, Value.Value.u64);
        }
      }

      OfferArray (Statement, Repair);
      return EFI_NOT_FOUND;
    }

    AppendOptionText (Text, Option, MenuOption->HiiHandle);
    Text.AppendCharacter (CHAR_CARRIAGE_RETURN);
  }

  // A full array has no room for a left-out option, so leaving one out isn't treated as a
  // mismatch.
  if (Count >= Capacity) {
    return EFI_SUCCESS;
  }

  // Options the array leaves out: appended to a copy for the browser, or
  // only shown when the value is to be kept.
  Repair = nullptr;
  for (LIST_ENTRY *Link = ListFirstNode (&Statement->Options); !IsListEnd (&Statement->Options, Link);
       Link = ListNextNode (&Statement->Options, Link)) {
    QuestionOptionEntry  *Each = BASE_CR (Link, QuestionOptionEntry, Link);
    UINTN                Found;
    if (Each->Signature != QUESTION_OPTION_SIGNATURE) {
      continue;
    }

    OptionValueOf (Each, &Value);
    // Searches the whole capacity, not just the part in use.
    if (FindArrayElement (Statement->QuestionValue.Buffer, Type, Capacity, Value.Value.u64, &Found)) {
      continue;
    }

    if (KeepMismatch) {
      AppendOptionText (Text, Each, MenuOption->HiiHandle);
      Text.AppendCharacter (CHAR_CARRIAGE_RETURN);
      continue;
    }

    // Done at the first left-out option only, so several of them give one notice and one copy.
    // With options 1, 2, 3 and an array holding just 2, the copy becomes 2, 1, 3.
    if (Repair == nullptr) {
      ReportMismatch (Statement);
      Repair = NewArray (Statement, TRUE);
      if (Repair == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }

    // Count moves on with each option added; once the array is full, further options are dropped.
    if (Count < Capacity) {
      WriteArrayElement (Repair, Type, Count++, Value.Value.u64);
    }
  }

  if (Repair != nullptr) {
    OfferArray (Statement, Repair);
    return EFI_NOT_FOUND;
  }

  return EFI_SUCCESS;
}

VOID
AppendNumber (
  TextBuilder   &Text,
  CONST CHAR16  *Format,
  UINTN         Value
  )
{
  // Holds seven characters and the terminator, enough for the five digits of the largest 16-bit
  // year.
  CHAR16  Digits[8];

  UnicodeBufferPrint (Digits, sizeof (Digits), Format, Value);
  Text.Append (Digits);
}

// Makes the text of one part, as each part of a date or time is a menu option of its own. The
// question's value is only read.
VOID
DateOrTimeText (
  MenuOptionRecord  *MenuOption,
  TextBuilder       &Text
  )
{
  FormDisplayStatement  *Statement = MenuOption->Statement;
  BOOLEAN               Date       = OpCodeOf (Statement) == EFI_IFR_DATE_OP;
  EFI_IFR_TYPE_VALUE    &Value     = Statement->QuestionValue.Value;
  // The blanks stand for the columns of the parts before: "[03/" takes 4, and "07/" brings it to
  // 7. DrawMenuOption turns them into a shift of the option column, so that the parts line up as
  // [03/07/2024].
  static CONST CHAR16   *kLeading[3] = { u"[", u"    ", u"       " };

  Text.Append (kLeading[MenuOption->PartIndex]);
  if (Date) {
    switch (MenuOption->PartIndex) {
      case 0:
        // A field of 0xFF holds no number and shows as question marks. The year is tested against
        // 0x00FF in the same way, though it is 16 bits wide.
        Value.date.Month == 0xFF ? Text.Append (u"??") : AppendNumber (Text, u"%02d", Value.date.Month);
        Text.AppendCharacter (u'/');
        break;
      case 1:
        Value.date.Day == 0xFF ? Text.Append (u"??") : AppendNumber (Text, u"%02d", Value.date.Day);
        Text.AppendCharacter (u'/');
        break;
      default:
        Value.date.Year == 0x00FF ? Text.Append (u"????") : AppendNumber (Text, u"%04d", Value.date.Year);
        Text.AppendCharacter (u']');
        break;
    }

    return;
  }

  UINT8  Part = MenuOption->PartIndex == 0 ? Value.time.Hour : (MenuOption->PartIndex == 1 ? Value.time.Minute :
                                                                 Value.time.Second);
  Part == 0xFF ? Text.Append (u"??") : AppendNumber (Text, u"%02d", Part);
  Text.AppendCharacter (MenuOption->PartIndex == 2 ? u']' : u':');
}

VOID
StringText (
  FormDisplayStatement  *Statement,
  TextBuilder           &Text
  )
{
  CONST CHAR16  *Value  = (CONST CHAR16 *)Statement->QuestionValue.Buffer;
  UINTN         Length  = Value == nullptr ? 0 : Statement->QuestionValue.BufferLen / sizeof (CHAR16);
  // More characters than the option column could show on a full screen aren't worth collecting,
  // and this also bounds the work on a long value.
  UINTN         Limit   = (gOptionColumnWidth + 1) * gStatementArea.BottomRow;
  UINTN         Index;

  // The buffer length is checked before the character is read, so a value that fills its buffer
  // without a terminator is fine.
  for (Index = 0; Index < Length && Index < Limit && Value[Index] != CHAR_NULL; Index++) {
    Text.AppendCharacter (Value[Index]);
  }

  // An empty string would leave nothing to see or highlight, so an underscore marks the field.
  if (Index == 0) {
    Text.AppendCharacter (u'_');
  }
}

/// Sets the edited text into the form's package under the question's
/// string id, and hands the text to the browser.
EFI_STATUS
OfferText (
  FormDisplayStatement  *Statement,
  MenuOptionRecord      *MenuOption,
  CONST CHAR16          *Text
  )
{
  // The browser gets a buffer of the length the question already has, whatever the length of the
  // text. With a length of 0 there is still room for a terminator.
  UINTN  Size  = Statement->QuestionValue.BufferLen;
  UINTN  Bytes = StrSize (Text);
  UINT8  *Copy = (UINT8 *)AllocateZeroPool (Size > 0 ? Size : sizeof (CHAR16));

  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Copies the smaller of the two sizes: a short text leaves the rest zero, and a long one is cut
  // to the buffer.
  CopyMem (Copy, Text, Bytes < Size ? Bytes : Size);
  gUserInput->NewValue.Type      = Statement->QuestionValue.Type;
  gUserInput->NewValue.Buffer    = Copy;
  gUserInput->NewValue.BufferLen = Statement->QuestionValue.BufferLen;
  // The whole value is copied first, because it includes the string id that the next statement
  // replaces; the other way round would lose the new id.
  CopyMem (&gUserInput->NewValue.Value, &Statement->QuestionValue.Value, sizeof (EFI_IFR_TYPE_VALUE));
  gUserInput->NewValue.Value.string = HiiSetString (MenuOption->HiiHandle, Statement->QuestionValue.Value.string,
                                        (EFI_STRING)Text, nullptr);
  return EFI_SUCCESS;
}

/// A zeroed editing buffer for a string question's text: its current value,
/// room for MaxSize characters and the terminator whatever the browser's
/// buffer holds.
CHAR16 *
EditingBuffer (
  FormDisplayStatement  *Statement,
  UINTN                 *Bytes,
  BOOLEAN               CopyValue
  )
{
  UINTN   MinSize;
  UINTN   MaxSize;
  UINTN   Size;
  CHAR16  *Text;

  StringSizeLimits (Statement, &MinSize, &MaxSize);
  // A maximum of 10 characters needs 22 bytes. If the browser's buffer is 40 bytes, the size rises
  // to 42, so the copied value is followed by a zero character even when it has no terminator.
  Size = (MaxSize + 1) * sizeof (CHAR16);
  if (Size < (UINTN)Statement->QuestionValue.BufferLen + sizeof (CHAR16)) {
    Size = (UINTN)Statement->QuestionValue.BufferLen + sizeof (CHAR16);
  }

  Text = (CHAR16 *)AllocateZeroPool (Size);
  if ((Text != nullptr) && CopyValue && (Statement->QuestionValue.Buffer != nullptr)) {
    CopyMem (Text, Statement->QuestionValue.Buffer, Statement->QuestionValue.BufferLen);
  }

  *Bytes = Size;
  return Text;
}

// Wipes the text before the pool takes it back, so no password stays behind in freed memory. Null
// is accepted, which the cleanup in EditPassword relies on.
VOID
FreeSecret (
  CHAR16  *Text,
  UINTN   Bytes
  )
{
  if (Text != nullptr) {
    ZeroMem (Text, Bytes);
    FreePool (Text);
  }
}

EFI_STATUS
EditString (
  MenuOptionRecord  *MenuOption
  )
{
  FormDisplayStatement  *Statement = MenuOption->Statement;
  UINTN                 Bytes;
  CHAR16                *Text;
  EFI_STATUS            Status;

  Text = EditingBuffer (Statement, &Bytes, TRUE);
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The editor works on a copy, so leaving it with an error changes nothing in the question.
  Status = RunStringEditor (MenuOption, EngineString (STR_TYPE_DATA), Text);
  if (!EFI_ERROR (Status)) {
    Status = OfferText (Statement, MenuOption, Text);
  }

  // OfferText has made its own copy by now, so the editing buffer is freed on success too.
  FreePool (Text);
  return Status;
}

// Goes from a first call of the validator through the old password, if one is set, to the new one
// and its confirmation. Status carries the outcome of each step to the next, so the order of the
// blocks matters.
EFI_STATUS
EditPassword (
  MenuOptionRecord  *MenuOption
  )
{
  FormDisplayStatement       *Statement = MenuOption->Statement;
  PasswordValidatorFunction  Validate   = Statement->PasswordValidator;
  UINTN                      Bytes;
  CHAR16                     *Password;
  CHAR16                     *Confirmation;
  EFI_STATUS                 Status;

  if (Validate == nullptr) {
    ShowNotice (EngineString (STR_PASSWORD_UNSUPPORTED));
    return EFI_SUCCESS;
  }

  // Probes the state before anything is typed. Success means that no old password has to be asked
  // for, and two errors end the matter here; the remaining ones mean that a password is set.
  Status = Validate (gShownForm, Statement, (EFI_STRING)u"");
  if (Status == EFI_NOT_AVAILABLE_YET) {
    return EFI_SUCCESS;
  }

  if (Status == EFI_UNSUPPORTED) {
    ShowNotice (EngineString (STR_PASSWORD_UNSUPPORTED));
    return EFI_SUCCESS;
  }

  Password     = EditingBuffer (Statement, &Bytes, FALSE);
  // Both calls compute the same size, so the one Bytes holds for either buffer when they are
  // wiped.
  Confirmation = EditingBuffer (Statement, &Bytes, FALSE);
  if ((Password == nullptr) || (Confirmation == nullptr)) {
    FreeSecret (Password, Bytes);
    FreeSecret (Confirmation, Bytes);
    return EFI_OUT_OF_RESOURCES;
  }

  // A password is set: the old one first.
  if (EFI_ERROR (Status)) {
    Status = RunStringEditor (MenuOption, EngineString (STR_TYPE_PASSWORD), Password);
    if (!EFI_ERROR (Status)) {
      Status = Validate (gShownForm, Statement, Password);
      // EFI_NOT_READY is the answer for a wrong password: the user is told, and the error is
      // returned.
      if (Status == EFI_NOT_READY) {
        ShowNotice (EngineString (STR_INCORRECT_PASSWORD));
      } else if (EFI_ERROR (Status)) {
        // A mark for use within this function; the last branch below turns it into success without
        // a new password being asked for.
        Status = EFI_ALREADY_STARTED;
      }
    }
  }

  if (!EFI_ERROR (Status)) {
    // The buffer may hold the old password, which would otherwise appear as the starting text of
    // the new one.
    ZeroMem (Password, Bytes);
    Status = RunStringEditor (MenuOption, EngineString (STR_TYPE_NEW_PASSWORD), Password);
    if (!EFI_ERROR (Status)) {
      Status = RunStringEditor (MenuOption, EngineString (STR_CONFIRM_PASSWORD), Confirmation);
    }

    // The comparison runs only when both entries were completed. A difference is reported to the
    // user and returned as an error.
    if (!EFI_ERROR (Status) && (StrCmp (Password, Confirmation) != 0)) {
      Validate (gShownForm, Statement, nullptr);
      ShowNotice (EngineString (STR_PASSWORDS_DIFFER));
      Status = EFI_INVALID_PARAMETER;
    } else if (EFI_ERROR (Status)) {
      // The validator is called with a null string on each path where the new password isn't
      // completed, here as after a mismatch.
      Validate (gShownForm, Statement, nullptr);
    } else {
      Status = OfferText (Statement, MenuOption, Password);
    }
  } else if (Status == EFI_ALREADY_STARTED) {
    // The browser refused the old password for a reason of its own:
    // nothing changes.
    Status = EFI_SUCCESS;
  }

  // Reached from all the paths after the buffers exist, so both are wiped on success and on
  // failure.
  FreeSecret (Password, Bytes);
  FreeSecret (Confirmation, Bytes);
  return Status;
}

/// Blanks the digits of the parts a date or time opcode suppresses.
VOID
BlankSuppressedPart (
  MenuOptionRecord  *MenuOption,
  CHAR16            *Text
  )
{
  // Text must come without its leading blanks, because the first digit is looked for at the start
  // or right after the bracket.
  UINT8    Flags = OpCodeByte (MenuOption->Statement->OpCode, kDateTimeFlagsOffset);
  BOOLEAN  Date  = OpCodeOf (MenuOption->Statement) == EFI_IFR_DATE_OP;
  // Bits by part: a date's month, day, year; a time's hour, minute, second.
  static CONST UINT8  kDateBit[3] = { QF_DATE_MONTH_SUPPRESS, QF_DATE_DAY_SUPPRESS, QF_DATE_YEAR_SUPPRESS };
  static CONST UINT8  kTimeBit[3] = { QF_TIME_HOUR_SUPPRESS, QF_TIME_MINUTE_SUPPRESS, QF_TIME_SECOND_SUPPRESS };
  UINT8               Part = MenuOption->PartIndex;

  if ((Flags & (Date ? kDateBit[Part] : kTimeBit[Part])) == 0) {
    return;
  }

  UINTN  First = Text[0] == u'[' ? 1 : 0;
  // Only digits are blanked: "[03/" becomes "[  /", so the bracket and the separators keep their
  // columns and the other parts stay in place.
  UINTN  Count = (Date && Part == 2) ? 4 : 2;
  for (UINTN Index = First; Index < First + Count && Text[Index] != CHAR_NULL; Index++) {
    Text[Index] = u' ';
  }
}

// Walks through a text one screen line at a time. Index and Glyph carry the position and glyph
// width from one call to the next and start at 0 and 1.
struct Lines {
  CONST CHAR16  *Text;
  UINTN         Width;
  UINTN         Index;
  UINT16        Glyph;

  CHAR16 *
  Next (
    )
  {
    // Returns null after the last line, and at once for a null text, so a statement without a
    // prompt gives no lines. The caller frees each line.
    return Text == nullptr ? nullptr : TakeLineByWidth (Text, Width, &Glyph, &Index);
  }
};

/// Prints Text in Attribute, then blanks in FillAttribute up to Fill columns.
VOID
PrintFilled (
  UINTN         Column,
  UINTN         Row,
  CONST CHAR16  *Text,
  UINTN         Fill,
  UINTN         Attribute,
  UINTN         FillAttribute
  )
{
  UINTN  TextWidth;

  // Bytes to columns with the terminator taken off: a text of 5 narrow characters measures 12 and
  // gives 5.
  TextWidth = GetStringWidth (Text) / 2 - 1;
  if (TextWidth > Fill) {
    TextWidth = Fill;
  }

  gST->ConOut->SetAttribute (gST->ConOut, Attribute);
  PrintStringAtWithWidth (Column, Row, Text, TextWidth);
  // The rest of the row takes the second colour, so a highlight ends with its text. That colour is
  // still set when the function returns.
  gST->ConOut->SetAttribute (gST->ConOut, FillAttribute);
  if (TextWidth < Fill) {
    PrintStringAtWithWidth (Column + TextWidth, Row, u"", Fill - TextWidth);
  }
}

}  // namespace

VOID
StringSizeLimits (
  FormDisplayStatement  *Statement,
  UINTN                 *MinSize,
  UINTN                 *MaxSize
  )
{
  // A string opcode keeps its limits in single bytes, so at most 255 characters; a password opcode
  // keeps them in words. Other opcodes give 0 for both.
  switch (OpCodeOf (Statement)) {
    case EFI_IFR_STRING_OP:
      *MinSize = OpCodeByte (Statement->OpCode, OFFSET_OF (EFI_IFR_STRING, MinSize));
      *MaxSize = OpCodeByte (Statement->OpCode, OFFSET_OF (EFI_IFR_STRING, MaxSize));
      break;
    case EFI_IFR_PASSWORD_OP:
      *MinSize = OpCodeWord (Statement->OpCode, OFFSET_OF (EFI_IFR_PASSWORD, MinSize));
      *MaxSize = OpCodeWord (Statement->OpCode, OFFSET_OF (EFI_IFR_PASSWORD, MaxSize));
      break;
    default:
      *MinSize = 0;
      *MaxSize = 0;
      break;
  }
}

// Serves two purposes: with Selected it edits the question and puts the result into the user-input
// record, without touching OptionString; otherwise it builds the display text, which the caller
// frees. A null text together with success means there is nothing to show.
EFI_STATUS
ProcessQuestionOption (
  MenuOptionRecord  *MenuOption,
  BOOLEAN           Selected,
  CHAR16            **OptionString,
  BOOLEAN           KeepMismatch
  )
{
  FormDisplayStatement  *Statement = MenuOption->Statement;
  TextBuilder           Text;
  EFI_STATUS            Status;
  BOOLEAN               Shown;

  if (!Selected) {
    *OptionString = nullptr;
  }

  Status = EFI_SUCCESS;
  Shown  = FALSE;
  switch (OpCodeOf (Statement)) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      if (Selected) {
        return FirstOptionOf (Statement) != nullptr ? RunSelectionPopUp (MenuOption) : EFI_SUCCESS;
      }

      Status = OpCodeOf (Statement) == EFI_IFR_ONE_OF_OP ? OneOfText (MenuOption, Text, KeepMismatch) :
               OrderedListText (MenuOption, Text, KeepMismatch);
      // The builder stays empty for a question without options or an ordered list without a
      // buffer, and then no option text is returned.
      Shown = Text.Length != 0;
      break;

    case EFI_IFR_CHECKBOX_OP:
      if (Selected) {
        gUserInput->NewValue.Type     = Statement->QuestionValue.Type;
        // Any value other than 0 counts as checked and toggles to 0.
        gUserInput->NewValue.Value.u8 = Statement->QuestionValue.Value.u8 != 0 ? 0 : 1;
        return EFI_SUCCESS;
      }

      Text.Append (Statement->QuestionValue.Value.u8 != 0 ? u"[X]" : u"[ ]");
      Shown = TRUE;
      break;

    case EFI_IFR_NUMERIC_OP:
      if (Selected) {
        return RunNumericEditor (MenuOption);
      }

      {
        CHAR16  Number[NUMERIC_INPUT_MAXIMUM + 1];
        // A display format the engine does not know shows nothing.
        if (!EFI_ERROR (FormatNumericValue (Statement, Number, sizeof (Number)))) {
          Text.AppendCharacter (u'[');
          Text.Append (Number);
          Text.AppendCharacter (u']');
          Shown = TRUE;
        }
      }

      break;

    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      if (Selected) {
        return RunNumericEditor (MenuOption);
      }

      DateOrTimeText (MenuOption, Text);
      Shown = TRUE;
      break;

    case EFI_IFR_STRING_OP:
      if (Selected) {
        return EditString (MenuOption);
      }

      StringText (Statement, Text);
      Shown = TRUE;
      break;

    // The value of a password question is never shown; without Selected it yields no text at all.
    case EFI_IFR_PASSWORD_OP:
      return Selected ? EditPassword (MenuOption) : EFI_SUCCESS;

    default:
      return EFI_SUCCESS;
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Shown) {
    *OptionString = Text.Release ();
    // A null result stands for a failure while the text was being built, such as an append that
    // ran out of memory.
    if (*OptionString == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  return EFI_SUCCESS;
}

// Draws the option text, then the prompt, then blanks what neither covered. SkipRows counts the
// statement's own lines scrolled off above ScreenRow, and no row after LastOptionRow is touched.
EFI_STATUS
DrawMenuOption (
  MenuOptionRecord  *MenuOption,
  UINTN             SkipRows,
  UINTN             LastOptionRow,
  BOOLEAN           Highlight,
  BOOLEAN           FullRepaint
  )
{
  FormDisplayStatement  *Statement = MenuOption->Statement;
  UINT8                 OpCode     = OpCodeOf (Statement);
  BOOLEAN               DateTime   = OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP;
  UINTN                 Normal;
  UINTN                 Field;
  UINTN                 HighlightColor;
  CHAR16                *OptionString;
  CHAR16                *Shown;
  EFI_STATUS            Status;
  UINTN                 OptionLines;
  UINTN                 PromptLines;
  UINTN                 PromptFill;
  UINTN                 Row;

  Field          = GetFieldTextColor ();
  HighlightColor = GetHighlightTextColor ();
  Normal         = MenuOption->Disabled ? GetGrayedTextColor () :
                   (OpCode == EFI_IFR_SUBTITLE_OP ? GetSubTitleTextColor () : Field);

  // Mismatches aren't kept here, so merely drawing a question can show the notice and queue a
  // repair. In that case the function returns with nothing drawn.
  Status = ProcessQuestionOption (MenuOption, FALSE, &OptionString, FALSE);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A text statement's second text stands where an option text would.
  if ((OptionString == nullptr) && (OpCode == EFI_IFR_TEXT_OP) && HasOptionColumn (Statement)) {
    OptionString = FormString (MenuOption->HiiHandle, OpCodeWord (Statement->OpCode, OFFSET_OF (EFI_IFR_TEXT, TextTwo)));
    if (OptionString == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  // Shown may move past leading blanks; OptionString keeps the start of the allocation for
  // FreePool.
  Shown = OptionString;
  if (DateTime && (OptionString != nullptr)) {
    UINTN  Blanks = 0;
    while (Shown[Blanks] == u' ') {
      Blanks++;
    }

    Shown += Blanks;
    // Added on a full repaint only. Later repaints find the column already shifted; adding again
    // would move a day from column 44 to 48 and on.
    if (FullRepaint) {
      MenuOption->OptionColumn += Blanks;
    }

    BlankSuppressedPart (MenuOption, Shown);
  }

  OptionLines = 0;
  if (Shown != nullptr) {
    // Lines are cut one column narrower than the option column, but never to less than one column.
    Lines  Cut = { Shown, gOptionColumnWidth > 1 ? gOptionColumnWidth - 1 : 1, 0, 1 };
    CHAR16 *Line;
    UINTN  Fill = gOptionColumnWidth;
    if (DateTime) {
      // A part fills only its own text, or its blanks would wipe the part to its right. The last
      // one also clears the rest of the column, 23 of 30 columns after the 7 taken by the others.
      Fill = MenuOption->PartIndex == 2 ? (gOptionColumnWidth > 7 ? gOptionColumnWidth - 7 : StrLen (Shown)) :
             StrLen (Shown);
    }

    while ((Line = Cut.Next ()) != nullptr) {
      Row = MenuOption->ScreenRow + OptionLines - SkipRows;
      if ((OptionLines >= SkipRows) && (Row <= LastOptionRow)) {
        PrintFilled (MenuOption->OptionColumn, Row, Line, Fill, Highlight ? HighlightColor : Normal, Normal);
      }

      // Lines outside the visible rows are still cut and counted, because OptionLines has to be
      // the full height.
      FreePool (Line);
      OptionLines++;
    }
  }

  // The prompt: highlighted itself only when no option text carries the
  // highlight; its blanks reach the option column, or the help column.
  PromptFill = GetStatementPromptWidth (MenuOption) + (IsModalForm () ? 3 : (HasOptionColumn (Statement) ? 1 : 2));
  PromptLines = 0;
  {
    Lines   Cut = { MenuOption->PromptText, GetStatementPromptWidth (MenuOption), 0, 1 };
    CHAR16  *Line;
    while ((Line = Cut.Next ()) != nullptr) {
      Row = MenuOption->ScreenRow + PromptLines - SkipRows;
      if ((PromptLines >= SkipRows) && (Row <= LastOptionRow)) {
        PrintFilled (MenuOption->PromptColumn, Row, Line, PromptFill,
          (Highlight && Shown == nullptr) ? HighlightColor : Normal, Normal);
        // The two columns before the prompt hold a goto's marker, and a
        // marker left there by what the row showed before goes.
        if (MenuOption->PromptColumn >= 2) {
          gST->ConOut->SetAttribute (gST->ConOut, Normal);
          // The marker goes on the first visible line of the prompt, so it stays in view when the
          // statement's top is scrolled away.
          if ((OpCode == EFI_IFR_REF_OP) && (PromptLines == SkipRows)) {
            PrintCharAt (MenuOption->PromptColumn - 2, Row, GEOMETRICSHAPE_RIGHT_TRIANGLE);
          } else {
            PrintStringAtWithWidth (MenuOption->PromptColumn - 2, Row, u"", 1);
          }
        }
      }

      FreePool (Line);
      PromptLines++;
    }
  }

  // Rows where one side has ended are blanked on that side, and so are the
  // rows of a statement with nothing to show (an empty subtitle): it still
  // takes its row, which would keep what the screen showed there before.
  gST->ConOut->SetAttribute (gST->ConOut, Normal);
  UINTN  Rows = OptionLines > PromptLines ? OptionLines : PromptLines;
  // A statement recorded as taller than it now is has its leftover rows blanked too. Date and time
  // parts are left out of this.
  if (!DateTime && (Rows < MenuOption->RowCount)) {
    Rows = MenuOption->RowCount;
  }
  if (Rows == 0) {
    Rows = 1;
  }

  for (UINTN Line = SkipRows; Line < Rows; Line++) {
    Row = MenuOption->ScreenRow + Line - SkipRows;
    if (Row > LastOptionRow) {
      break;
    }

    if (Line >= PromptLines) {
      // The margin takes in the two marker columns, so an old marker on a row without prompt text
      // is cleared as well.
      UINTN  Margin = MenuOption->PromptColumn >= 2 ? 2 : 0;
      PrintStringAtWithWidth (MenuOption->PromptColumn - Margin, Row, u"", PromptFill + Margin);
    }

    // The parts of a date or time share its first row, each drawing its own
    // columns there; below it the first part, which starts at the option
    // column, blanks the column (the others start further right).
    if ((Line >= OptionLines) && HasOptionColumn (Statement) &&
        (!DateTime || ((Line > 0) && (MenuOption->PartIndex == 0))))
    {
      PrintStringAtWithWidth (MenuOption->OptionColumn, Row, u"", gOptionColumnWidth);
    }
  }

  // The three parts of a date or time count as one, and the last part records the height. RowCount
  // is only ever raised here, never lowered.
  if (!DateTime || (MenuOption->PartIndex == 2)) {
    if (Rows > MenuOption->RowCount) {
      MenuOption->RowCount = Rows;
    }
  }

  MenuOption->RowsKnown = TRUE;
  // Leaves the console in the ordinary field colour for whatever is printed next.
  gST->ConOut->SetAttribute (gST->ConOut, Field);
  if (OptionString != nullptr) {
    FreePool (OptionString);
  }

  return EFI_SUCCESS;
}
