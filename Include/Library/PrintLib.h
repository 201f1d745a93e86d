/** @file
  Formatted text into a caller's buffer.

  One engine serves every routine here. Formats and output are each UCS-2 or
  ASCII; arguments come from a variable-argument list or from a list of 8-byte
  argument slots (every argument takes one slot either way). The conversions
  differ from the C ones on purpose, and the differences are part of the
  system's output formats:

    %d %u %x %X   numbers; 32 bits unless 'L' or 'l' is given; hexadecimal
                  digits are always upper case; X zero-fills to the width
    %p            pointer, as %X with a 64-bit argument
    %a            ASCII text; %s and %S UCS-2 text; NULL prints "<null string>"
    %c            one character (the low 16 bits; 0 prints nothing)
    %g            EFI_GUID as 8-4-4-4-12 upper-case hexadecimal
    %t            EFI_TIME as "mm/dd/yyyy  hh:mm"
    %r            status text ("Not Found"), or the status as %08X
    flags         '-' '+' ' ' ',' '0', width and precision digits or '*'

  A line feed in the format is written as carriage return + line feed.

  Every routine returns the number of characters written, without the
  terminating 0. At most capacity - 1 characters are written, then a 0; a
  BufferSize of 0 writes nothing at all.
**/
#ifndef QUIL_PRINT_LIB_H_
#define QUIL_PRINT_LIB_H_

#include <Base.h>

//
// Flags of UnicodeValueToText.
//
#define PRINT_LEFT_ALIGN       0x01
#define PRINT_GROUP_THOUSANDS  0x08
#define PRINT_ZERO_FILL        0x20
#define PRINT_HEX              0x80

/// Characters of the longest number text UnicodeValueToText writes, plus one.
#define PRINT_MAXIMUM_VALUE_WIDTH  38

extern "C" {
///
/// UCS-2 output from a UCS-2 format. BufferSize is in bytes (the capacity is
/// BufferSize / 2 characters); buffer and format are 2-byte aligned.
///
UINTN EFIAPI UnicodeBufferPrintV (CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, VA_LIST Marker);
UINTN EFIAPI UnicodeBufferPrint (CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...);

///
/// UCS-2 output from an ASCII format. BufferSize is in bytes.
///
UINTN EFIAPI UnicodeBufferPrintAsciiFormatV (CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker);
UINTN EFIAPI UnicodeBufferPrintAsciiFormat (CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);

///
/// ASCII output from an ASCII format. BufferSize is in bytes (= characters).
///
UINTN EFIAPI AsciiBufferPrintV (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker);
UINTN EFIAPI AsciiBufferPrint (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);

///
/// ASCII output from a UCS-2 format (each character keeps its low byte).
///
UINTN EFIAPI AsciiBufferPrintUnicodeFormatV (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, VA_LIST Marker);
UINTN EFIAPI AsciiBufferPrintUnicodeFormat (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR16 *FormatString, ...);

///
/// ASCII output from an ASCII format, arguments read from consecutive 8-byte
/// slots starting at Slots[0].
///
UINTN EFIAPI AsciiBufferPrintSlots (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ARG_SLOT_LIST Slots);

///
/// A number as UCS-2 text without a format. Flags are the PRINT_* flags
/// (grouping and hexadecimal exclude each other); Width < 38 is the most
/// characters written (0: no limit). Buffer holds Width + 1 characters, or
/// PRINT_MAXIMUM_VALUE_WIDTH when Width is 0. Never pads with blanks.
///
UINTN EFIAPI UnicodeValueToText (CHAR16 *Buffer, UINTN Flags, INT64 Value, UINTN Width);
}

#endif // QUIL_PRINT_LIB_H_
