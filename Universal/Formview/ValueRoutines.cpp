/** @file
  Question values: comparison, the option that holds a value, ordered-list
  arrays, numbers as text, and the help text cut into lines.

  Values and options are the form browser's. Array searches stop at the end
  of the question's buffer as well as at the first 0 element, differences
  are taken in a type wide enough for them, and the most negative number
  prints without overflow.
**/
#include "Formview.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

/// Bytes at byte 6 of an option opcode that hold its value.
constexpr UINTN  kOptionValueOffset = OFFSET_OF (EFI_IFR_ONE_OF_OPTION, Value);
/// The numeric opcode's flags byte.
constexpr UINTN  kNumericFlagsOffset = OFFSET_OF (EFI_IFR_NUMERIC, Flags);

// CompareQuestionValues asks this before its numeric range check, because these type codes all lie
// above EFI_IFR_TYPE_BOOLEAN and would be refused there.
BOOLEAN
IsBufferLike (
  UINT8  Type
  )
{
  return Type == EFI_IFR_TYPE_TIME || Type == EFI_IFR_TYPE_DATE || Type == EFI_IFR_TYPE_BUFFER ||
         Type == EFI_IFR_TYPE_REF;
}

/// The bytes a buffer-like value compares over.
CONST UINT8 *
BytesOf (
  CONST ValueRecord  *Value,
  UINTN              *Length
  )
{
  switch (Value->Type) {
    case EFI_IFR_TYPE_TIME:
      *Length = sizeof (EFI_HII_TIME);
      return (CONST UINT8 *)&Value->Value.time;
    case EFI_IFR_TYPE_DATE:
      *Length = sizeof (EFI_HII_DATE);
      return (CONST UINT8 *)&Value->Value.date;
    case EFI_IFR_TYPE_REF:
      *Length = sizeof (EFI_HII_REF);
      return (CONST UINT8 *)&Value->Value.ref;
    // A missing buffer gets length 0, so the comparison loop never dereferences the null pointer
    // and the value sorts as empty.
    default:
      *Length = Value->Buffer == nullptr ? 0 : Value->BufferLen;
      return Value->Buffer;
  }
}

/// A number or boolean widened to 64 bits without sign.
UINT64
WidenedNumber (
  CONST ValueRecord  *Value
  )
{
  // Each read goes through the union member of the value's own width, so bytes above it cannot
  // affect a comparison. The default serves 64-bit numbers, since CompareQuestionValues has
  // already turned away types above boolean.
  switch (Value->Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return Value->Value.u8;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return Value->Value.u16;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return Value->Value.u32;
    default:
      return Value->Value.u64;
  }
}

// Orders two strings by their first differing character. *Result is set only on success, and an id
// of 0 is refused before anything is fetched.
EFI_STATUS
CompareStrings (
  EFI_STRING_ID   Id1,
  EFI_STRING_ID   Id2,
  INTN            *Result,
  EFI_HII_HANDLE  HiiHandle
  )
{
  CHAR16  *Text1;
  CHAR16  *Text2;
  UINTN   Index;

  if ((Id1 == 0) || (Id2 == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (Id1 == Id2) {
    *Result = 0;
    return EFI_SUCCESS;
  }

  Text1 = FormString (HiiHandle, Id1);
  Text2 = FormString (HiiHandle, Id2);
  // Either fetch may fail alone, so whichever text did arrive is freed before the error is
  // returned.
  if ((Text1 == nullptr) || (Text2 == nullptr)) {
    if (Text1 != nullptr) {
      FreePool (Text1);
    }

    if (Text2 != nullptr) {
      FreePool (Text2);
    }

    return EFI_OUT_OF_RESOURCES;
  }

  // Testing Text1 alone for its end is enough: if Text2 ends first, its terminator differs from
  // Text1's character and stops the loop. "ab" against "abc" stops at index 2 and gives 0 - 99 =
  // -99.
  for (Index = 0; Text1[Index] != CHAR_NULL && Text1[Index] == Text2[Index]; Index++) {
  }

  *Result = (INTN)Text1[Index] - (INTN)Text2[Index];
  FreePool (Text1);
  FreePool (Text2);
  return EFI_SUCCESS;
}

}  // namespace

// Strings compare by text, buffer-like values by bytes, numbers and booleans by unsigned size.
// Types may differ inside the last two groups, so an 8-bit 5 equals a 64-bit 5. A pair from
// different groups returns EFI_UNSUPPORTED and leaves *Result unset, so check the status before
// reading it.
EFI_STATUS
CompareQuestionValues (
  CONST ValueRecord  *Value1,
  CONST ValueRecord  *Value2,
  INTN               *Result,
  EFI_HII_HANDLE     HiiHandle
  )
{
  if ((Value1->Type == EFI_IFR_TYPE_STRING) && (Value2->Type == EFI_IFR_TYPE_STRING)) {
    return CompareStrings (Value1->Value.string, Value2->Value.string, Result, HiiHandle);
  }

  if (IsBufferLike (Value1->Type) && IsBufferLike (Value2->Type)) {
    UINTN        Length1;
    UINTN        Length2;
    CONST UINT8  *Bytes1 = BytesOf (Value1, &Length1);
    CONST UINT8  *Bytes2 = BytesOf (Value2, &Length2);
    UINTN        Shorter = Length1 < Length2 ? Length1 : Length2;

    // The sign comes from the first differing byte in memory order. When one value is a prefix of
    // the other, the shorter is less: 01 02 against 01 02 03 gives -1.
    for (UINTN Index = 0; Index < Shorter; Index++) {
      if (Bytes1[Index] != Bytes2[Index]) {
        *Result = (INTN)Bytes1[Index] - (INTN)Bytes2[Index];
        return EFI_SUCCESS;
      }
    }

    *Result = Length1 == Length2 ? 0 : (Length1 > Length2 ? 1 : -1);
    return EFI_SUCCESS;
  }

  if ((Value1->Type > EFI_IFR_TYPE_BOOLEAN) || (Value2->Type > EFI_IFR_TYPE_BOOLEAN)) {
    return EFI_UNSUPPORTED;
  }

  // The sign alone: a 64-bit difference of two unsigned numbers overflows.
  UINT64  Number1 = WidenedNumber (Value1);
  UINT64  Number2 = WidenedNumber (Value2);
  *Result = Number1 == Number2 ? 0 : (Number1 > Number2 ? 1 : -1);
  return EFI_SUCCESS;
}

// Turns an option's opcode into a value that CompareQuestionValues accepts. The zeroing matters
// because a short opcode fills only the first bytes of the union.
VOID
OptionValueOf (
  CONST QuestionOptionEntry  *Option,
  ValueRecord                *Value
  )
{
  CONST EFI_IFR_OP_HEADER  *OpCode;
  UINTN                    Length;

  ZeroMem (Value, sizeof (*Value));
  OpCode = (CONST EFI_IFR_OP_HEADER *)Option->OneOfOptionOp;
  // The undefined type makes CompareQuestionValues return an error, so FindOptionForValue passes
  // over such an option.
  if ((OpCode == nullptr) || (OpCode->Length < kOptionValueOffset)) {
    Value->Type = EFI_IFR_TYPE_UNDEFINED;
    return;
  }

  Value->Type = OpCodeByte (OpCode, OFFSET_OF (EFI_IFR_ONE_OF_OPTION, Type));
  // The value is whatever the opcode holds from byte 6 on, so a 7-byte opcode carries one byte.
  // The clamp keeps a longer opcode from writing past the union.
  Length      = OpCode->Length - kOptionValueOffset;
  if (Length > sizeof (Value->Value)) {
    Length = sizeof (Value->Value);
  }

  CopyMem (&Value->Value, (CONST UINT8 *)OpCode + kOptionValueOffset, Length);
}

// Returns null when the list is empty or no entry bears the signature. The entry stays linked in
// the statement's list.
QuestionOptionEntry *
FirstOptionOf (
  FormDisplayStatement  *Statement
  )
{
  for (LIST_ENTRY *Link = ListFirstNode (&Statement->Options); !IsListEnd (&Statement->Options, Link);
       Link = ListNextNode (&Statement->Options, Link)) {
    QuestionOptionEntry  *Option = BASE_CR (Link, QuestionOptionEntry, Link);
    if (Option->Signature == QUESTION_OPTION_SIGNATURE) {
      return Option;
    }
  }

  return nullptr;
}

// The first match in list order wins when options share a value, and a comparison that fails
// counts as no match. String ids are looked up through gShownForm, which must be set by then.
QuestionOptionEntry *
FindOptionForValue (
  FormDisplayStatement  *Statement,
  CONST ValueRecord     *Value
  )
{
  for (LIST_ENTRY *Link = ListFirstNode (&Statement->Options); !IsListEnd (&Statement->Options, Link);
       Link = ListNextNode (&Statement->Options, Link)) {
    QuestionOptionEntry  *Option = BASE_CR (Link, QuestionOptionEntry, Link);
    ValueRecord          OptionValue;
    INTN                 Result;

    if (Option->Signature != QUESTION_OPTION_SIGNATURE) {
      continue;
    }

    OptionValueOf (Option, &OptionValue);
    // Result is written only on success, so the status has to be tested first.
    if (!EFI_ERROR (CompareQuestionValues (&OptionValue, Value, &Result, gShownForm->HiiHandle)) && (Result == 0)) {
      return Option;
    }
  }

  return nullptr;
}

// The integer type codes 0 to 3 are exponents: type 2 gives 1 << 2 = 4 bytes. A width of 0 marks a
// type that cannot be an array element, and the array routines test for it.
UINTN
ArrayElementWidth (
  UINT8  Type
  )
{
  return Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? (UINTN)1 << Type : 0;
}

// Copying bytes means the array needs no alignment. Index is not checked, so the caller must keep
// it inside the buffer. An unsupported type reads as 0, the same as the end of a list.
UINT64
ReadArrayElement (
  CONST VOID  *Array,
  UINT8       Type,
  UINTN       Index
  )
{
  UINT64  Value;
  UINTN   Width;

  Width = ArrayElementWidth (Type);
  Value = 0;
  if (Width != 0) {
    CopyMem (&Value, (CONST UINT8 *)Array + Index * Width, Width);
  }

  return Value;
}

// Stores the low bytes only: 0x1234 in an 8-bit array becomes 0x34. Index is the caller's to
// bound, and storing 0 ends the list for OrderedListCount and FindArrayElement.
VOID
WriteArrayElement (
  VOID    *Array,
  UINT8   Type,
  UINTN   Index,
  UINT64  Value
  )
{
  UINTN  Width;

  Width = ArrayElementWidth (Type);
  if (Width != 0) {
    CopyMem ((UINT8 *)Array + Index * Width, &Value, Width);
  }
}

BOOLEAN
FindArrayElement (
  CONST VOID  *Array,
  UINT8       Type,
  UINTN       Count,
  UINT64      Value,
  UINTN       *Index
  )
{
  UINTN   Width;
  UINT64  Wanted;

  Width = ArrayElementWidth (Type);
  if ((Width == 0) || (Array == nullptr)) {
    return FALSE;
  }

  // The value is cut to the element's width so that it can match: 0x1FF among 8-bit elements is
  // sought as 0xFF. Width 8 is handled apart because shifting a 64-bit number by 64 is undefined.
  Wanted = Width == 8 ? Value : (Value & ((1ULL << (8 * Width)) - 1));
  for (UINTN At = 0; At < Count; At++) {
    UINT64  Element = ReadArrayElement (Array, Type, At);
    // This test precedes the match, so a search for 0 returns FALSE instead of the first free
    // slot.
    if (Element == 0) {
      return FALSE;
    }

    if (Element == Wanted) {
      *Index = At;
      return TRUE;
    }
  }

  return FALSE;
}

// Takes the smaller of the opcode's count and the whole elements the buffer holds: 10 containers
// over 8 bytes of 16-bit elements give 4. The statement must carry an ordered-list opcode.
UINTN
OrderedListCapacity (
  FormDisplayStatement  *Statement,
  UINT8                 ElementType
  )
{
  UINTN  Width;
  UINTN  MaxContainers;

  Width         = ArrayElementWidth (ElementType);
  MaxContainers = OpCodeByte (Statement->OpCode, OFFSET_OF (EFI_IFR_ORDERED_LIST, MaxContainers));
  // A zero width has to leave here, before the divisions below.
  if ((Width == 0) || (Statement->QuestionValue.Buffer == nullptr)) {
    return 0;
  }

  // The browser's buffer bounds the array whatever the opcode says.
  if (MaxContainers > Statement->QuestionValue.BufferLen / Width) {
    MaxContainers = Statement->QuestionValue.BufferLen / Width;
  }

  return MaxContainers;
}

// Elements 3, 1, 0, 2 count as 2; an array with no 0 counts as its full capacity.
UINTN
OrderedListCount (
  FormDisplayStatement  *Statement,
  UINT8                 ElementType
  )
{
  UINTN  Capacity;
  UINTN  Count;

  Capacity = OrderedListCapacity (Statement, ElementType);
  for (Count = 0; Count < Capacity; Count++) {
    if (ReadArrayElement (Statement->QuestionValue.Buffer, ElementType, Count) == 0) {
      break;
    }
  }

  return Count;
}

// BufferSize is in bytes and must cover NUMERIC_INPUT_MAXIMUM characters, however short the number
// is.
EFI_STATUS
FormatNumericValue (
  FormDisplayStatement  *Statement,
  CHAR16                *Buffer,
  UINTN                 BufferSize
  )
{
  UINT8   Display;
  UINT8   Type;
  UINT64  Value;
  UINTN   Bits;

  if (BufferSize < (NUMERIC_INPUT_MAXIMUM * sizeof (CHAR16))) {
    return EFI_BUFFER_TOO_SMALL;
  }

  if (Statement->OpCode->Length <= kNumericFlagsOffset) {
    return EFI_UNSUPPORTED;
  }

  Display = OpCodeByte (Statement->OpCode, kNumericFlagsOffset) & EFI_IFR_DISPLAY;
  Type    = Statement->QuestionValue.Type;
  // Types 0 to 3 give 8, 16, 32 and 64 bits. The whole union is read as u64, so the mask drops
  // whatever lies above the value's width.
  Bits    = Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? 8u << Type : 64;
  Value   = Statement->QuestionValue.Value.u64;
  if (Bits < 64) {
    Value &= (1ULL << Bits) - 1;
  }

  switch (Display) {
    case EFI_IFR_DISPLAY_UINT_DEC:
      UnicodeBufferPrint (Buffer, BufferSize, u"%lu", Value);
      return EFI_SUCCESS;

    case EFI_IFR_DISPLAY_UINT_HEX:
      UnicodeBufferPrint (Buffer, BufferSize, u"%lx", Value);
      return EFI_SUCCESS;

    case EFI_IFR_DISPLAY_INT_DEC:
      // Sign-extend from the value's width; the magnitude is unsigned so
      // that the most negative number has one.
      if ((Bits < 64) && ((Value >> (Bits - 1)) & 1) != 0) {
        Value |= ~((1ULL << Bits) - 1);
      }

      // An 8-bit 0x80 is by now 0xFFFFFFFFFFFFFF80, and 0 minus that is 128, printed as "-128". An
      // 8-bit 0x7F was not extended and prints as 127.
      if ((INT64)Value < 0) {
        UnicodeBufferPrint (Buffer, BufferSize, u"-%lu", 0 - Value);
      } else {
        UnicodeBufferPrint (Buffer, BufferSize, u"%lu", Value);
      }

      return EFI_SUCCESS;

    default:
      return EFI_UNSUPPORTED;
  }
}

// Cuts the text twice, first to measure and then to copy. On success the caller owns one block in
// which line N starts at N * *LongestLineWidth characters. No lines or a failed allocation return
// 0 with a null block.
UINTN
WrapHelpText (
  CONST CHAR16  *String,
  CHAR16        **FormattedString,
  UINTN         *LongestLineWidth,
  UINTN         Rows
  )
{
  UINTN   Width;
  UINTN   Lines;
  UINTN   Longest;
  UINTN   Index;
  UINT16  Glyph;
  CHAR16  *Line;
  CHAR16  *Formatted;

  *FormattedString  = nullptr;
  *LongestLineWidth = 0;
  // The lower limit of 1 also keeps a block width of 0 from wrapping around in the subtraction.
  Width             = gHelpBlockWidth > 1 ? gHelpBlockWidth - 1 : 1;

  Lines   = 0;
  Longest = 0;
  Index   = 0;
  Glyph   = 1;
  while ((Line = TakeLineByWidth (String, Width, &Glyph, &Index)) != nullptr) {
    UINTN  Length = StrLen (Line);
    Longest = Length > Longest ? Length : Longest;
    Lines++;
    FreePool (Line);
  }

  if (Lines == 0) {
    return 0;
  }

  // Each line in a slot of the longest line's characters and a terminator.
  Formatted = (CHAR16 *)AllocateZeroPool (Lines * (Longest + 1) * sizeof (CHAR16));
  if (Formatted == nullptr) {
    return 0;
  }

  // Index and Glyph carry the position from call to call, so both return to their first values for
  // the second pass to cut the same lines.
  Index = 0;
  Glyph = 1;
  for (UINTN LineIndex = 0; LineIndex < Lines; LineIndex++) {
    Line = TakeLineByWidth (String, Width, &Glyph, &Index);
    if (Line == nullptr) {
      break;
    }

    // The terminator is not copied because the pool is zeroed. Lines of 5, 9 and 3 characters get
    // slots of 10, so the third starts at character 20.
    CopyMem (Formatted + LineIndex * (Longest + 1), Line, StrLen (Line) * sizeof (CHAR16));
    FreePool (Line);
  }

  *FormattedString  = Formatted;
  *LongestLineWidth = Longest + 1;
  return Lines;
}
