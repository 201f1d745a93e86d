/** @file
  The numeric editor: typed digits for numeric questions and for each part
  of a date or time, or a single step up or down from '+' and '-' in the
  key loop.

  Limits come from the numeric opcode (read within its length) or from the
  calendar. Typing and stepping check for overflow before they compute, so
  a value never wraps past the limits of its width.
**/
#include "Formview.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// Decimal digits by storage size - 1.
CONST UINT8  kDecimalWidth[8] = { 3, 5, 0, 10, 0, 0, 0, 20 };

// Signed limits are kept as the 64-bit pattern of an INT64, so the fields must be compared through
// Below and Above or after a cast. A plain unsigned compare would rank -1 above every positive
// value.
struct NumericLimits {
  UINT64     Minimum;
  UINT64     Maximum;
  UINT64     Step;
  BOOLEAN    Signed;     ///< the three above hold INT64 values
  BOOLEAN    Hex;
  UINTN      InputWidth;  ///< characters that can be typed
};

// Copies the sign bit of a value of Bytes bytes into all higher bits. With one byte, 0xFE has bit
// 7 set and becomes 0xFFFFFFFFFFFFFFFE, which is -2, while 0x7E stays 126. The bits above the
// width must be clear on entry, because a positive value is returned as it came.
INT64
SignExtend (
  UINT64  Value,
  UINTN   Bytes
  )
{
  UINTN  Bits = Bytes * 8;

  // A full 64-bit value already has its sign in place, and shifting by 64 would be undefined.
  if ((Bits < 64) && (((Value >> (Bits - 1)) & 1) != 0)) {
    Value |= ~((1ULL << Bits) - 1);
  }

  return (INT64)Value;
}

// A field that does not fit inside the opcode's length reads as 0, which callers then treat as "no
// maximum given" or "no step". The bytes land in the low end of a zeroed UINT64, so narrow fields
// come out zero-extended.
UINT64
ReadField (
  CONST EFI_IFR_OP_HEADER  *OpCode,
  UINTN                    Offset,
  UINTN                    Bytes
  )
{
  UINT64  Value = 0;

  if (OpCode->Length >= Offset + Bytes) {
    CopyMem (&Value, (CONST UINT8 *)OpCode + Offset, Bytes);
  }

  return Value;
}

BOOLEAN
Below (
  CONST NumericLimits  &Limits,
  UINT64               Value,
  UINT64               Bound
  )
{
  return Limits.Signed ? (INT64)Value < (INT64)Bound : Value < Bound;
}

BOOLEAN
Above (
  CONST NumericLimits  &Limits,
  UINT64               Value,
  UINT64               Bound
  )
{
  return Limits.Signed ? (INT64)Value > (INT64)Bound : Value > Bound;
}

}  // namespace

/// Minimum, maximum and step of a numeric opcode at the width of its size
/// bits, sign-extended for a signed display. A maximum of 0 means the
/// largest value the width holds.
VOID
ReadNumericLimits (
  FormDisplayStatement  *Statement,
  NumericLimits         &Limits
  )
{
  CONST EFI_IFR_OP_HEADER  *OpCode = Statement->OpCode;
  UINT8                    Flags   = OpCodeByte (OpCode, OFFSET_OF (EFI_IFR_NUMERIC, Flags));
  // The size bits hold a power of two, so Bytes is 1, 2, 4 or 8, and Bytes - 1 hits just the
  // non-zero entries of kDecimalWidth. Minimum, maximum and step follow each other at this width.
  UINTN                    Bytes   = (UINTN)1 << (Flags & EFI_IFR_NUMERIC_SIZE);
  UINTN                    At      = OFFSET_OF (EFI_IFR_NUMERIC, data);

  Limits.Signed     = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_INT_DEC;
  Limits.Hex        = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
  Limits.Minimum    = ReadField (OpCode, At, Bytes);
  Limits.Maximum    = ReadField (OpCode, At + Bytes, Bytes);
  Limits.Step       = ReadField (OpCode, At + 2 * Bytes, Bytes);
  // Hex needs two characters per byte. A signed decimal gets one extra place for the minus sign:
  // one byte gives 3 + 1 = 4, enough for -128.
  Limits.InputWidth = Limits.Hex ? Bytes * 2 : kDecimalWidth[Bytes - 1] + (Limits.Signed ? 1 : 0);
  if (Limits.Signed) {
    Limits.Minimum = (UINT64)SignExtend (Limits.Minimum, Bytes);
    // The zero test has to look at the raw maximum. For one byte the default is (1 << 7) - 1 =
    // 127.
    Limits.Maximum = Limits.Maximum == 0 ? (Bytes == 8 ? (UINT64)MAX_INT64 : (1ULL << (8 * Bytes - 1)) - 1) :
                     (UINT64)SignExtend (Limits.Maximum, Bytes);
  } else if (Limits.Maximum == 0) {
    // Eight bytes are handled apart because 1ULL << 64 is undefined; one byte gives 255.
    Limits.Maximum = Bytes == 8 ? MAX_UINT64 : (1ULL << (8 * Bytes)) - 1;
  }
}

UINT8
DaysOfMonth (
  UINT8   Month,
  UINT16  Year
  )
{
  if ((Month == 4) || (Month == 6) || (Month == 9) || (Month == 11)) {
    return 30;
  }

  if (Month == 2) {
    // Century years are leap years only when divisible by 400: 2000 has 29 days in February, 1900
    // has 28.
    BOOLEAN  Leap = ((Year % 4 == 0) && (Year % 100 != 0)) || (Year % 400 == 0);
    return Leap ? 29 : 28;
  }

  return 31;
}

// Repairs a day that the month no longer has after an edit; Mode is the index of the part that
// changed. After a month change (0) the day drops to the last one, so 31 March becomes 30 April.
// After a year change (2) it goes to 1, so 29 February 2024 becomes 1 February 2023. Other modes
// leave the day alone.
VOID
FixDayOfMonth (
  UINTN         Mode,
  EFI_HII_DATE  *DateValue
  )
{
  UINT8  Days = DaysOfMonth (DateValue->Month, DateValue->Year);

  if (DateValue->Day <= Days) {
    return;
  }

  if (Mode == 0) {
    DateValue->Day = Days;
  } else if (Mode == 2) {
    DateValue->Day = 1;
  }
}

namespace {

// Part counts from 0 in display order: month, day, year when Date is set, otherwise hour, minute,
// second.
struct DatePart {
  BOOLEAN  Date;
  UINT8    Part;
};

VOID
PartLimits (
  FormDisplayStatement  *Statement,
  CONST DatePart        &Part,
  NumericLimits         &Limits
  )
{
  // The zeroed record already means unsigned, decimal and a minimum of 0, which the time parts
  // rely on.
  ZeroMem (&Limits, sizeof (Limits));
  Limits.Step       = 1;
  Limits.InputWidth = 2;
  if (Part.Date) {
    EFI_HII_DATE  &Date = Statement->QuestionValue.Value.date;
    if (Part.Part == 0) {
      Limits.Minimum = 1;
      Limits.Maximum = 12;
    } else if (Part.Part == 1) {
      Limits.Minimum = 1;
      // The upper limit of the day follows the month and year the statement holds now, so it is
      // worked out anew for each edit.
      Limits.Maximum = DaysOfMonth (Date.Month, Date.Year);
    } else {
      Limits.Minimum    = 1;
      Limits.Maximum    = 0xFFFF;
      // Typing stops at four digits, so 9999 is the largest year that can be typed; stepping is
      // bound by Maximum instead.
      Limits.InputWidth = 4;
    }
  } else {
    Limits.Maximum = Part.Part == 0 ? 23 : 59;
  }
}

UINT64
PartValue (
  FormDisplayStatement  *Statement,
  CONST DatePart        &Part
  )
{
  EFI_IFR_TYPE_VALUE  &Value = Statement->QuestionValue.Value;

  if (Part.Date) {
    return Part.Part == 0 ? Value.date.Month : (Part.Part == 1 ? Value.date.Day : Value.date.Year);
  }

  return Part.Part == 0 ? Value.time.Hour : (Part.Part == 1 ? Value.time.Minute : Value.time.Second);
}

/// Draws the part's value, or an empty field of InputWidth blanks, with its
/// brackets and separators at the option column.
VOID
DrawField (
  MenuOptionRecord  *MenuOption,
  BOOLEAN           DateOrTime,
  CONST DatePart    &Part,
  CONST CHAR16      *Digits,
  UINTN             InputWidth
  )
{
  // Room for the digits, a leading bracket, a trailing bracket or separator, and the terminator.
  CHAR16  Field[NUMERIC_INPUT_MAXIMUM + 4];
  UINTN   Length = 0;

  if (!DateOrTime || (Part.Part == 0)) {
    Field[Length++] = u'[';
  }

  for (UINTN Index = 0; Index < NUMERIC_INPUT_MAXIMUM; Index++) {
    // With Digits given, its terminator ends the loop and InputWidth is ignored, so callers may
    // pass 0 for it.
    if (Digits != nullptr ? Digits[Index] == CHAR_NULL : Index >= InputWidth) {
      break;
    }

    Field[Length++] = Digits != nullptr ? Digits[Index] : u' ';
  }

  if (!DateOrTime || (Part.Part == 2)) {
    Field[Length++] = u']';
  } else {
    Field[Length++] = Part.Date ? u'/' : u':';
  }

  Field[Length] = CHAR_NULL;
  gST->ConOut->SetAttribute (gST->ConOut, GetFieldTextColor ());
  PrintStringAt (MenuOption->OptionColumn, MenuOption->ScreenRow, Field);
}

// Returns -1 for anything that is not a digit in the current base; letters count only when Hex is
// set.
INTN
DigitValue (
  CHAR16   Character,
  BOOLEAN  Hex
  )
{
  if ((Character >= u'0') && (Character <= u'9')) {
    return Character - u'0';
  }

  if (Hex && (Character >= u'a') && (Character <= u'f')) {
    return Character - u'a' + 10;
  }

  if (Hex && (Character >= u'A') && (Character <= u'F')) {
    return Character - u'A' + 10;
  }

  return -1;
}

/// Value with one more digit, or FALSE when it would leave the limits (or
/// the 64 bits).
BOOLEAN
AddDigit (
  CONST NumericLimits  &Limits,
  BOOLEAN              Negative,
  UINT64               Value,
  UINTN                Digit,
  UINT64               *Result
  )
{
  // A negative number grows away from zero by subtracting the digit: -12 followed by 3 gives -120
  // - 3 = -123. This way the lowest INT64 can be typed without its positive counterpart, which
  // does not exist.
  if (Limits.Signed) {
    INT64  Scaled;
    INT64  Next;
    if (__builtin_mul_overflow ((INT64)Value, (INT64)10, &Scaled) ||
        (Negative ? __builtin_sub_overflow (Scaled, (INT64)Digit, &Next) :
                    __builtin_add_overflow (Scaled, (INT64)Digit, &Next)))
    {
      return FALSE;
    }

    *Result = (UINT64)Next;
    // Just the limit the number is growing towards is tested. The other one has to wait for the
    // end of input, since a 1 may still become 15 when the minimum is 10.
    return Negative ? !Below (Limits, *Result, Limits.Minimum) : !Above (Limits, *Result, Limits.Maximum);
  }

  UINT64  Scaled;
  if (__builtin_mul_overflow (Value, (UINT64)(Limits.Hex ? 16 : 10), &Scaled) ||
      __builtin_add_overflow (Scaled, (UINT64)Digit, Result))
  {
    return FALSE;
  }

  return !Above (Limits, *Result, Limits.Maximum);
}

/// One step up or down, wrapping from one limit to the other.
UINT64
StepValue (
  CONST NumericLimits  &Limits,
  UINT64               Value,
  BOOLEAN              Up
  )
{
  // A step that would pass a limit stops on it first, and only a step taken from the limit wraps.
  // With 0 to 10 and a step of 4, going up from 8 gives 10, and the next step gives 0.
  if (Limits.Signed) {
    INT64  Current = (INT64)Value;
    INT64  Next;
    INT64  Step = (INT64)Limits.Step;
    if (Up) {
      if (!__builtin_add_overflow (Current, Step, &Next) && (Next <= (INT64)Limits.Maximum)) {
        return (UINT64)Next;
      }

      return Current < (INT64)Limits.Maximum ? Limits.Maximum : Limits.Minimum;
    }

    if (!__builtin_sub_overflow (Current, Step, &Next) && (Next >= (INT64)Limits.Minimum)) {
      return (UINT64)Next;
    }

    return Current > (INT64)Limits.Minimum ? Limits.Minimum : Limits.Maximum;
  }

  UINT64  Next;
  if (Up) {
    if (!__builtin_add_overflow (Value, Limits.Step, &Next) && (Next <= Limits.Maximum)) {
      return Next;
    }

    return Value < Limits.Maximum ? Limits.Maximum : Limits.Minimum;
  }

  // Comparing before subtracting keeps the unsigned difference from wrapping below zero: 3 with a
  // step of 5 lands on the minimum.
  if ((Value >= Limits.Step) && (Value - Limits.Step >= Limits.Minimum)) {
    return Value - Limits.Step;
  }

  return Value > Limits.Minimum ? Limits.Minimum : Limits.Maximum;
}

}  // namespace

// Runs one edit, either typed or a single step as gAdjustDirection asks. On success the result is
// in gUserInput->NewValue; the statement's own value is not written. Esc or a step of 0 returns
// EFI_DEVICE_ERROR before NewValue is touched.
EFI_STATUS
RunNumericEditor (
  MenuOptionRecord  *MenuOption
  )
{
  FormDisplayStatement  *Statement = MenuOption->Statement;
  UINT8                 OpCode     = OpCodeOf (Statement);
  BOOLEAN               DateOrTime = OpCode == EFI_IFR_DATE_OP || OpCode == EFI_IFR_TIME_OP;
  DatePart              Part       = { OpCode == EFI_IFR_DATE_OP, MenuOption->PartIndex };
  NumericLimits         Limits;
  UINT16                Direction;
  UINT64                Value;
  UINT64                PreviousNumber[NUMERIC_INPUT_MAXIMUM];
  UINTN                 Count;
  BOOLEAN               Negative;
  BOOLEAN               Typed;
  EFI_INPUT_KEY         Key;
  UINTN                 TypingColumn;

  // The request is good for one call: it is reset before any return, so a later call does not step
  // again.
  Direction        = gAdjustDirection;
  gAdjustDirection = ADJUST_MANUAL;
  if (DateOrTime) {
    PartLimits (Statement, Part, Limits);
    Value = PartValue (Statement, Part);
  } else {
    ReadNumericLimits (Statement, Limits);
    Value = Statement->QuestionValue.Value.u64;
    UINTN  Bytes = ArrayElementWidth (Statement->QuestionValue.Type);
    if ((Bytes != 0) && (Bytes < 8)) {
      // Drops the bytes of the union above the stored width, which also meets what SignExtend
      // needs.
      Value &= (1ULL << (8 * Bytes)) - 1;
      if (Limits.Signed) {
        Value = (UINT64)SignExtend (Value, Bytes);
      }
    }
  }

  // Count never passes InputWidth, so this cap also bounds the index into PreviousNumber.
  if (Limits.InputWidth > NUMERIC_INPUT_MAXIMUM) {
    Limits.InputWidth = NUMERIC_INPUT_MAXIMUM;
  }

  // Only a field that opens with a bracket has its first digit one column further right.
  TypingColumn = MenuOption->OptionColumn + ((!DateOrTime || Part.Part == 0) ? 1 : 0);
  Count        = 0;
  Negative     = FALSE;
  Typed        = FALSE;
  if (Direction == ADJUST_MANUAL) {
    // Only the display is blanked. Value keeps the current number, so Enter without typing submits
    // that number.
    DrawField (MenuOption, DateOrTime, Part, nullptr, Limits.InputWidth);
  } else if (Limits.Step == 0) {
    // Nothing to step by: the value stays.
    return EFI_DEVICE_ERROR;
  }

  for (;;) {
    if (Direction != ADJUST_MANUAL) {
      // A step is fed in as an arrow key, so it shares the limit check and the exit with typed
      // input.
      Key.UnicodeChar = CHAR_NULL;
      Key.ScanCode    = Direction == ADJUST_UP ? SCAN_RIGHT : SCAN_LEFT;
    } else {
      WaitForKeyStroke (&Key);
    }

    CHAR16  Character = Key.UnicodeChar;
    if ((Direction == ADJUST_MANUAL) && (Character == u'-') && Limits.Signed && !Negative && (Count == 0)) {
      gST->ConOut->SetAttribute (gST->ConOut, GetHighlightTextColor ());
      PrintCharAt (TypingColumn, MenuOption->ScreenRow, u'-');
      // The minus takes slot 0 like a typed character, so backspace can undo it. Value stays as it
      // was until a digit follows.
      Negative          = TRUE;
      PreviousNumber[0] = Value;
      Count             = 1;
      continue;
    }

    if ((Direction == ADJUST_MANUAL) && (Character == u'+') && Limits.Signed) {
      continue;
    }

    if ((Character == u'+') || (Character == u'-')) {
      Key.ScanCode = Character == u'+' ? SCAN_RIGHT : SCAN_LEFT;
      Character    = CHAR_NULL;
    }

    if (Character == CHAR_CARRIAGE_RETURN) {
      Key.ScanCode = SCAN_DOWN;
      Character    = CHAR_NULL;
    }

    if (Character == CHAR_NULL) {
      if (Key.ScanCode == SCAN_ESC) {
        return EFI_DEVICE_ERROR;
      }

      // While typing, left and right end the input just as up, down and Enter do; they step only
      // when a direction was requested.
      BOOLEAN  Sideways = (Key.ScanCode == SCAN_RIGHT) || (Key.ScanCode == SCAN_LEFT);
      if (Sideways && (Direction != ADJUST_MANUAL) && (Limits.Step != 0)) {
        Value     = StepValue (Limits, Value, Key.ScanCode == SCAN_RIGHT);
        // The step is spent. If the check below refuses the value, the loop then waits for a key
        // instead of stepping again.
        Direction = ADJUST_MANUAL;
        CHAR16  Digits[NUMERIC_INPUT_MAXIMUM + 1];
        if (DateOrTime) {
          UnicodeBufferPrint (Digits, sizeof (Digits), (Part.Date && Part.Part == 2) ? u"%04d" : u"%02d", (UINTN)Value);
        } else {
          // Formats a copy, so the stepped number can be shown while the statement keeps its old
          // value.
          FormDisplayStatement  Shown = *Statement;
          Shown.QuestionValue.Value.u64 = Value;
          if (EFI_ERROR (FormatNumericValue (&Shown, Digits, sizeof (Digits)))) {
            Digits[0] = CHAR_NULL;
          }
        }

        DrawField (MenuOption, DateOrTime, Part, Digits, 0);
      } else if (!Sideways && (Key.ScanCode != SCAN_UP) && (Key.ScanCode != SCAN_DOWN)) {
        continue;
      }

      // The end of the input: the value must reach the minimum (a negative
      // one must not pass the maximum).
      if ((Negative && Above (Limits, Value, Limits.Maximum)) || (!Negative && Below (Limits, Value, Limits.Minimum))) {
        UpdateStatusBar (INPUT_ERROR, TRUE);
        continue;
      }

      break;
    }

    if (Direction != ADJUST_MANUAL) {
      break;
    }

    if (Character == CHAR_BACKSPACE) {
      if (Count > 0) {
        // PreviousNumber[n] holds the value from before character n was typed. After 1 and 2, one
        // backspace brings back 1, and a second brings back the value from before the edit.
        Count--;
        Value = PreviousNumber[Count];
        if (Negative && (Count == 0)) {
          Negative = FALSE;
        }

        UpdateStatusBar (INPUT_ERROR, FALSE);
        gST->ConOut->SetAttribute (gST->ConOut, GetFieldTextColor ());
        PrintCharAt (TypingColumn + Count, MenuOption->ScreenRow, u' ');
        // A minus on its own is not a digit, so the next digit must start a new number. Negative
        // has to be updated before this line.
        Typed = Count > (Negative ? 1u : 0u);
      }

      continue;
    }

    INTN  Digit = DigitValue (Character, Limits.Hex);
    if (Digit < 0) {
      UpdateStatusBar (INPUT_ERROR, TRUE);
      continue;
    }

    if (Count >= Limits.InputWidth) {
      continue;
    }

    UINT64  Next;
    if (!Typed) {
      // The first digit replaces the value.
      Next = Negative ? (UINT64)(-(INT64)Digit) : (UINT64)Digit;
      // Even one digit can be too much, such as 7 with a maximum of 5.
      if ((Negative && Below (Limits, Next, Limits.Minimum)) || (!Negative && Above (Limits, Next, Limits.Maximum))) {
        UpdateStatusBar (INPUT_ERROR, TRUE);
        continue;
      }
    } else if (!AddDigit (Limits, Negative, Value, (UINTN)Digit, &Next)) {
      UpdateStatusBar (INPUT_ERROR, TRUE);
      continue;
    }

    UpdateStatusBar (INPUT_ERROR, FALSE);
    // The old value must be saved before it is replaced, or backspace would have nothing to return
    // to.
    PreviousNumber[Count] = Value;
    Value                 = Next;
    Typed                 = TRUE;
    gST->ConOut->SetAttribute (gST->ConOut, GetHighlightTextColor ());
    PrintCharAt (TypingColumn + Count, MenuOption->ScreenRow, Character);
    Count++;
  }

  // The new value is the current one with the edited number or part.
  CopyMem (&gUserInput->NewValue, &Statement->QuestionValue, sizeof (ValueRecord));
  if (DateOrTime) {
    EFI_IFR_TYPE_VALUE  &New = gUserInput->NewValue.Value;
    if (Part.Date) {
      if (Part.Part == 0) {
        New.date.Month = (UINT8)Value;
        // The new month may be shorter than the day still held in the copy.
        FixDayOfMonth (0, &New.date);
      } else if (Part.Part == 1) {
        New.date.Day = (UINT8)Value;
      } else {
        New.date.Year = (UINT16)Value;
        FixDayOfMonth (2, &New.date);
      }
    } else if (Part.Part == 0) {
      New.time.Hour = (UINT8)Value;
    } else if (Part.Part == 1) {
      New.time.Minute = (UINT8)Value;
    } else {
      New.time.Second = (UINT8)Value;
    }
  } else {
    UINTN  Bytes = ArrayElementWidth (Statement->QuestionValue.Type);
    // Cuts the sign extension off again: -2 in a one-byte question is stored as 0xFE with the
    // upper bytes zero.
    gUserInput->NewValue.Value.u64 = (Bytes != 0 && Bytes < 8) ? Value & ((1ULL << (8 * Bytes)) - 1) : Value;
  }

  UpdateStatusBar (INPUT_ERROR, FALSE);
  return EFI_SUCCESS;
}
