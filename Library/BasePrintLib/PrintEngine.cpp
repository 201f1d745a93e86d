/** @file
  The format engine: one pass over the format, one writer for the output.

  The format and the output are each 1 or 2 bytes per character; both are
  walked as bytes so that the same code serves the four combinations.
**/
#include <Base.h>
#include <Uefi/UefiBaseType.h>
#include <Library/BaseLibCore.h>
#include <Library/DebugLib.h>
#include "PrintLibInternal.h"

namespace {

///
/// The output: every character goes through PutCharacter, which stops at the
/// last character before the terminator's place. The end is kept as an
/// address, not a pointer: a caller's size may reach far beyond any object
/// (or the address space), and such a pointer must never be formed.
///
struct OUTPUT_WRITER {
  CHAR8  *Position;
  UINTN  End;
  UINTN  CharSize;

  BOOLEAN
  IsFull (
    ) const
  {
    return (UINTN)Position >= End;
  }

  UINTN
  Room (
    ) const
  {
    return (End - (UINTN)Position) / CharSize;
  }

  VOID
  PutCharacter (
    UINT16  Character
    )
  {
    if ((UINTN)Position < End) {
      InternalPrintPutCharacter (Position, Character, CharSize);
      Position += CharSize;
    }
  }

  /// Count characters of Text (TextCharSize bytes each), or as many as
  /// there is room for. The common case, one byte in and one out, is a
  /// plain byte loop.
  VOID
  PutText (
    CONST CHAR8  *Text,
    UINTN        Count,
    UINTN        TextCharSize
    )
  {
    Count = MIN (Count, Room ());
    if ((CharSize == 1) && (TextCharSize == 1)) {
      for (UINTN Index = 0; Index < Count; Index++) {
        Position[Index] = Text[Index];
      }

      Position += Count;
      return;
    }

    for (UINTN Index = 0; Index < Count; Index++) {
      PutCharacter (InternalPrintGetCharacter (Text + Index * TextCharSize, TextCharSize));
    }
  }

  /// Count copies of Character; a count beyond the room left only fills it.
  VOID
  PutRepeated (
    UINT16  Character,
    UINTN   Count
    )
  {
    Count = MIN (Count, Room ());
    while (Count-- > 0) {
      PutCharacter (Character);
    }
  }
};

///
/// The format, read one character at a time.
///
struct FORMAT_READER {
  CONST CHAR8  *Position;
  UINTN        CharSize;

  UINT16
  Peek (
    UINTN  Ahead = 0
    ) const
  {
    return InternalPrintGetCharacter (Position + Ahead * CharSize, CharSize);
  }

  VOID
  Skip (
    UINTN  Count = 1
    )
  {
    Position += Count * CharSize;
  }

  /// The characters from here that print as they are (up to a '%', a line
  /// end or the terminator), no more than Limit.
  UINTN
  PlainRun (
    UINTN  Limit
    ) const
  {
    UINTN  Count = 0;

    for ( ; Count < Limit; Count++) {
      UINT16  Character = Peek (Count);
      if ((Character == 0) || (Character == '%') || (Character == '\n') || (Character == '\r')) {
        break;
      }
    }

    return Count;
  }
};

///
/// What one conversion prints: its flags, width and precision, an optional
/// sign, and its text (CharSize bytes per character).
///
struct CONVERSION {
  UINTN        Flags;
  UINTN        Width;
  UINTN        Precision;
  BOOLEAN      IsNumber;
  UINT16       Sign;
  CONST CHAR8  *Text;
  UINTN        TextCharSize;
  UINTN        Count;
};

CONST CHAR8  mNullString[] = "<null string>";
CONST CHAR8  mNullGuid[]   = "<null guid>";
CONST CHAR8  mNullTime[]   = "<null time>";

UINT64
NextArgument (
  PRINT_ARGUMENTS  *Arguments
  )
{
  if (Arguments->Slots != nullptr) {
    return *Arguments->Slots++;
  }

  return VA_ARG (*Arguments->Marker, UINT64);
}

///
/// A line end of the format: LF and CR LF become CR LF, LF CR is consumed as
/// one line end, and a lone CR is kept as it is.
///
VOID
WriteLineEnd (
  FORMAT_READER  &Format,
  OUTPUT_WRITER  &Output
  )
{
  UINT16  First;
  UINT16  Second;

  First  = Format.Peek ();
  Second = Format.Peek (1);
  Format.Skip ();
  if ((First == '\r') && (Second != '\n')) {
    Output.PutCharacter ('\r');
    return;
  }

  Output.PutCharacter ('\r');
  Output.PutCharacter ('\n');
  if (Second == ((First == '\n') ? '\r' : '\n')) {
    Format.Skip ();
  }
}

/// The characters of Text, but no more than Limit (a string that ends
/// earlier stops at its 0).
UINTN
TextLength (
  CONST CHAR8  *Text,
  UINTN        CharSize,
  UINTN        Limit
  )
{
  UINTN  Length;

  for (Length = 0; Length < Limit; Length++) {
    if (InternalPrintGetCharacter (Text + Length * CharSize, CharSize) == 0) {
      break;
    }
  }

  return Length;
}

VOID
SetText (
  CONVERSION   &Conversion,
  CONST CHAR8  *Text,
  UINTN        CharSize
  )
{
  Conversion.Text         = Text;
  Conversion.TextCharSize = CharSize;
  Conversion.Count        = TextLength (Text, CharSize, ((Conversion.Flags & PRECISION) != 0) ? Conversion.Precision : MAX_UINTN);
}

///
/// A number (d, u, x, X, p) into Digits, which holds
/// MAXIMUM_VALUE_CHARACTERS characters.
///
VOID
SetNumber (
  CONVERSION  &Conversion,
  UINT64      Argument,
  CHAR8       (&Digits)[MAXIMUM_VALUE_CHARACTERS]
  )
{
  UINTN    Flags;
  UINT64   Magnitude;
  BOOLEAN  Negative;
  CHAR8    *End;
  CHAR8    *First;

  Flags = Conversion.Flags;
  if ((Flags & RADIX_HEX) != 0) {
    Flags &= ~COMMA_TYPE;
  } else if ((Flags & COMMA_TYPE) != 0) {
    Flags               &= ~(PREFIX_ZERO | PRECISION);
    Conversion.Precision = 1;
  }

  Negative = FALSE;
  if ((Flags & LONG_TYPE) == 0) {
    Argument = (UINT64)(INT64)(INT32)(UINT32)Argument;
    if ((Flags & (UNSIGNED_TYPE | RADIX_HEX)) != 0) {
      Argument = (UINT32)Argument;
    }
  }

  Magnitude = Argument;
  if (((Flags & (UNSIGNED_TYPE | RADIX_HEX)) == 0) && ((INT64)Argument < 0)) {
    Negative  = TRUE;
    Magnitude = 0 - Argument;
  }

  //
  // Only an explicit precision of 0 (".0") hides the digit of a 0.
  //
  End   = Digits + MAXIMUM_VALUE_CHARACTERS;
  First = End;
  if ((Magnitude != 0) || (Conversion.Precision != 0)) {
    First = InternalPrintReversedDigits (End, Magnitude, Flags);
  }

  Conversion.Sign = 0;
  if (Negative) {
    Conversion.Sign = '-';
  } else if ((Flags & PREFIX_SIGN) != 0) {
    Conversion.Sign = '+';
  } else if ((Flags & PREFIX_BLANK) != 0) {
    Conversion.Sign = ' ';
  }

  if (Conversion.Sign != 0) {
    Conversion.Precision++;
  }

  //
  // The zero fill raises the precision to the width; it never lowers it
  // (so the digit of a 0 is not lost to a width of 0).
  //
  if (((Flags & (PREFIX_ZERO | LEFT_ALIGN | PAD_TO_WIDTH | PRECISION)) == (PREFIX_ZERO | PAD_TO_WIDTH)) &&
      (Conversion.Width > Conversion.Precision))
  {
    Conversion.Precision = Conversion.Width;
  }

  Conversion.Flags        = Flags;
  Conversion.IsNumber     = TRUE;
  Conversion.Text         = First;
  Conversion.TextCharSize = 1;
  Conversion.Count        = (UINTN)(End - First) + ((Conversion.Sign != 0) ? 1 : 0);
}

/// A GUID as 8-4-4-4-12 upper-case hexadecimal digits.
VOID
SetGuid (
  CONVERSION  &Conversion,
  UINT64      Argument,
  CHAR8       (&Text)[MAXIMUM_VALUE_CHARACTERS]
  )
{
  GUID   Guid;
  UINTN  Slots[11];
  UINTN  Index;

  if (Argument == 0) {
    SetText (Conversion, mNullGuid, 1);
    return;
  }

  __builtin_memcpy (&Guid, (CONST VOID *)(UINTN)Argument, sizeof (Guid));
  Slots[0] = Guid.Data1;
  Slots[1] = Guid.Data2;
  Slots[2] = Guid.Data3;
  for (Index = 0; Index < ARRAY_SIZE (Guid.Data4); Index++) {
    Slots[3 + Index] = Guid.Data4[Index];
  }

  InternalPrintSlots (Text, sizeof (Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Slots);
  SetText (Conversion, Text, 1);
}

/// A time as "mm/dd/yyyy  hh:mm".
VOID
SetTime (
  CONVERSION  &Conversion,
  UINT64      Argument,
  CHAR8       (&Text)[MAXIMUM_VALUE_CHARACTERS]
  )
{
  EFI_TIME  Time;
  UINTN     Slots[5];

  if (Argument == 0) {
    SetText (Conversion, mNullTime, 1);
    return;
  }

  __builtin_memcpy (&Time, (CONST VOID *)(UINTN)Argument, sizeof (Time));
  Slots[0] = Time.Month;
  Slots[1] = Time.Day;
  Slots[2] = Time.Year;
  Slots[3] = Time.Hour;
  Slots[4] = Time.Minute;
  InternalPrintSlots (Text, sizeof (Text), "%02d/%02d/%04d  %02d:%02d", Slots);
  SetText (Conversion, Text, 1);
}

/// A status as its table text, or as eight hexadecimal digits.
VOID
SetStatus (
  CONVERSION  &Conversion,
  UINT64      Argument,
  CHAR8       (&Text)[MAXIMUM_VALUE_CHARACTERS]
  )
{
  CONST CHAR8  *Known;
  UINTN        Slots[1];

  Known = InternalPrintStatusText ((RETURN_STATUS)Argument);
  if (Known != nullptr) {
    SetText (Conversion, Known, 1);
    return;
  }

  Slots[0] = (UINTN)Argument;
  InternalPrintSlots (Text, sizeof (Text), "%08X", Slots);
  SetText (Conversion, Text, 1);
}

///
/// Writes a conversion as the fill rule lays it out: blanks up to the width
/// (right alignment), the sign and zeros up to the precision (numbers) or
/// blanks up to the precision (other arguments), the text, and blanks up to
/// the width (left alignment).
///
VOID
WriteConversion (
  CONST CONVERSION  &Conversion,
  OUTPUT_WRITER     &Output
  )
{
  UINTN  Precision;
  UINTN  Pad;
  UINTN  TextCount;

  //
  // Text without an explicit precision is never padded to the default
  // precision of 1, so an empty string or a %c of 0 prints nothing.
  //
  Precision = Conversion.Precision;
  if (!Conversion.IsNumber && ((Conversion.Flags & PRECISION) == 0)) {
    Precision = Conversion.Count;
  }

  Precision = MAX (Precision, Conversion.Count);
  Pad       = (Conversion.Width > Precision) ? Conversion.Width - Precision : 0;
  if ((Conversion.Flags & (PAD_TO_WIDTH | LEFT_ALIGN)) == PAD_TO_WIDTH) {
    Output.PutRepeated (' ', Pad);
  }

  TextCount = Conversion.Count;
  if (Conversion.IsNumber) {
    if (Conversion.Sign != 0) {
      Output.PutCharacter (Conversion.Sign);
      TextCount--;
    }

    Output.PutRepeated ('0', Precision - Conversion.Count);
  } else {
    Output.PutRepeated (' ', Precision - Conversion.Count);
  }

  Output.PutText (Conversion.Text, TextCount, Conversion.TextCharSize);

  if ((Conversion.Flags & (PAD_TO_WIDTH | LEFT_ALIGN)) == (PAD_TO_WIDTH | LEFT_ALIGN)) {
    Output.PutRepeated (' ', Pad);
  }
}

/// Reads decimal digits of a width or a precision.
UINTN
ReadDecimal (
  FORMAT_READER  &Format
  )
{
  UINTN   Value;
  UINT16  Character;

  Value = 0;
  for (Character = Format.Peek (); (Character >= '0') && (Character <= '9'); Character = Format.Peek ()) {
    //
    // A width beyond any buffer only fills the buffer; stop growing there.
    //
    if (Value <= MAX_UINT32) {
      Value = Value * 10 + (Character - '0');
    }

    Format.Skip ();
  }

  return Value;
}

///
/// Reads the flags, width and precision after a '%', up to the conversion
/// character, which is left unread. Returns FALSE when the format ends first.
///
BOOLEAN
ReadConversionSpec (
  FORMAT_READER    &Format,
  PRINT_ARGUMENTS  *Arguments,
  CONVERSION       &Conversion
  )
{
  UINTN  Value;

  Conversion.Flags     = 0;
  Conversion.Width     = 0;
  Conversion.Precision = 1;
  for ( ; ;) {
    switch (Format.Peek ()) {
      case 0:
        return FALSE;
      case '-':
        Conversion.Flags |= LEFT_ALIGN;
        break;
      case '+':
        Conversion.Flags |= PREFIX_SIGN;
        break;
      case ' ':
        Conversion.Flags |= PREFIX_BLANK;
        break;
      case ',':
        Conversion.Flags |= COMMA_TYPE;
        break;
      case 'L':
      case 'l':
        Conversion.Flags |= LONG_TYPE;
        break;
      case '.':
        Conversion.Flags |= PRECISION;
        break;
      case '*':
        //
        // Callers pass widths as int or UINTN; only the low 32 bits of the
        // slot are defined for an int.
        //
        Value = (UINT32)NextArgument (Arguments);
        if ((Conversion.Flags & PRECISION) != 0) {
          Conversion.Precision = Value;
        } else {
          Conversion.Width  = Value;
          Conversion.Flags |= PAD_TO_WIDTH;
        }

        break;
      case '0':
        if ((Conversion.Flags & PRECISION) == 0) {
          Conversion.Flags |= PREFIX_ZERO;
        }

        [[fallthrough]];
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        Value = ReadDecimal (Format);
        if ((Conversion.Flags & PRECISION) != 0) {
          Conversion.Precision = Value;
        } else {
          Conversion.Width  = Value;
          Conversion.Flags |= PAD_TO_WIDTH;
        }

        continue;
      default:
        return TRUE;
    }

    Format.Skip ();
  }
}

///
/// One conversion, from just after its '%'. Leaves the format after the
/// conversion character, or at the 0 of a format that ends inside it.
///
VOID
PrintConversion (
  FORMAT_READER    &Format,
  OUTPUT_WRITER    &Output,
  PRINT_ARGUMENTS  *Arguments
  )
{
  CONVERSION  Conversion;
  UINT16      Character;
  CHAR16      OneCharacter[2];
  CHAR8       Scratch[MAXIMUM_VALUE_CHARACTERS];
  UINT64      Argument;

  if (!ReadConversionSpec (Format, Arguments, Conversion)) {
    return;
  }

  Conversion.IsNumber = FALSE;
  Conversion.Sign     = 0;
  Character           = Format.Peek ();
  if ((Character == '\n') || (Character == '\r')) {
    WriteLineEnd (Format, Output);
    return;
  }

  Format.Skip ();
  switch (Character) {
    case 'p':
      Conversion.Flags &= ~(PREFIX_SIGN | PREFIX_BLANK);
      Conversion.Flags |= LONG_TYPE | RADIX_HEX | PREFIX_ZERO;
      SetNumber (Conversion, NextArgument (Arguments), Scratch);
      break;
    case 'X':
      Conversion.Flags |= PREFIX_ZERO;
      [[fallthrough]];
    case 'x':
      Conversion.Flags |= RADIX_HEX;
      SetNumber (Conversion, NextArgument (Arguments), Scratch);
      break;
    case 'u':
      Conversion.Flags &= ~(PREFIX_SIGN | PREFIX_BLANK);
      Conversion.Flags |= UNSIGNED_TYPE;
      [[fallthrough]];
    case 'd':
      SetNumber (Conversion, NextArgument (Arguments), Scratch);
      break;
    case 'a':
      Argument = NextArgument (Arguments);
      SetText (Conversion, (Argument == 0) ? mNullString : (CONST CHAR8 *)(UINTN)Argument, 1);
      break;
    case 's':
    case 'S':
      Argument = NextArgument (Arguments);
      if (Argument == 0) {
        SetText (Conversion, mNullString, 1);
      } else {
        SetText (Conversion, (CONST CHAR8 *)(UINTN)Argument, 2);
      }

      break;
    case 'c':
      OneCharacter[0] = (CHAR16)NextArgument (Arguments);
      OneCharacter[1] = 0;
      SetText (Conversion, (CONST CHAR8 *)OneCharacter, 2);
      break;
    case 'g':
      SetGuid (Conversion, NextArgument (Arguments), Scratch);
      break;
    case 't':
      SetTime (Conversion, NextArgument (Arguments), Scratch);
      break;
    case 'r':
      SetStatus (Conversion, NextArgument (Arguments), Scratch);
      break;
    default:
      //
      // '%' and every character without a meaning print themselves.
      //
      OneCharacter[0] = (CHAR16)Character;
      OneCharacter[1] = 0;
      SetText (Conversion, (CONST CHAR8 *)OneCharacter, 2);
      break;
  }

  WriteConversion (Conversion, Output);
}

/// The address of the terminator's last possible place, kept inside the
/// address space for absurd sizes.
UINTN
LastCharacter (
  CHAR8  *Buffer,
  UINTN  BufferSize,
  UINTN  CharSize
  )
{
  UINTN  Room;

  Room = (MAX_UINTN - (UINTN)Buffer) / CharSize;
  return (UINTN)Buffer + MIN (BufferSize - 1, Room) * CharSize;
}

} // namespace

UINTN
InternalPrintEngine (
  UINTN            Flags,
  CHAR8            *Buffer,
  UINTN            BufferSize,
  CONST CHAR8      *Format,
  PRINT_ARGUMENTS  *Arguments
  )
{
  CHAR8          *OriginalBuffer;
  OUTPUT_WRITER  Output;
  FORMAT_READER  Reader;
  UINT16         Character;
  UINTN          Written;

  if (BufferSize == 0) {
    return 0;
  }

  ASSERT (Buffer != NULL);
  if ((Flags & FORMAT_UNICODE) != 0) {
    ASSERT (StrSize ((CHAR16 *) Format) != 0);
  } else {
    ASSERT (AsciiStrSize (Format) != 0);
  }

  if ((Buffer == NULL) || (Format == NULL)) {
    return 0;
  }

  OriginalBuffer  = Buffer;
  Output.CharSize = ((Flags & OUTPUT_UNICODE) != 0) ? 2 : 1;
  Output.Position = Buffer;
  Output.End      = LastCharacter (Buffer, BufferSize, Output.CharSize);
  Reader.Position = Format;
  Reader.CharSize = ((Flags & FORMAT_UNICODE) != 0) ? 2 : 1;

  for (Character = Reader.Peek (); (Character != 0) && !Output.IsFull (); Character = Reader.Peek ()) {
    if (Character == '%') {
      Reader.Skip ();
      PrintConversion (Reader, Output, Arguments);
    } else if ((Character == '\n') || (Character == '\r')) {
      WriteLineEnd (Reader, Output);
    } else {
      // A run of plain characters goes out in one step.
      UINTN  Run = Reader.PlainRun (Output.Room ());

      Output.PutText (Reader.Position, Run, Reader.CharSize);
      Reader.Skip (Run);
    }
  }

  InternalPrintPutCharacter (Output.Position, 0, Output.CharSize);
  Written = (UINTN)(Output.Position - OriginalBuffer) / Output.CharSize;

  ASSERT ((((Flags & OUTPUT_UNICODE) == 0)) || (StrSize ((CHAR16 *) OriginalBuffer) != 0));
  ASSERT ((((Flags & OUTPUT_UNICODE) != 0)) || (AsciiStrSize (OriginalBuffer) != 0));

  return Written;
}

UINTN
InternalPrintVaList (
  UINTN        Flags,
  CHAR8        *Buffer,
  UINTN        BufferSize,
  CONST CHAR8  *Format,
  VA_LIST      Marker
  )
{
  PRINT_ARGUMENTS  Arguments = { &Marker, nullptr };

  return InternalPrintEngine (Flags, Buffer, BufferSize, Format, &Arguments);
}

UINTN
InternalPrintSlots (
  CHAR8          *Buffer,
  UINTN          BufferSize,
  CONST CHAR8    *Format,
  ARG_SLOT_LIST  Slots
  )
{
  PRINT_ARGUMENTS  Arguments = { nullptr, Slots };

  return InternalPrintEngine (0, Buffer, BufferSize, Format, &Arguments);
}
