/** @file
  The print engine shared by every routine of the print library.
**/
#ifndef QUIL_BASE_PRINT_LIB_INTERNAL_H_
#define QUIL_BASE_PRINT_LIB_INTERNAL_H_

#include <Base.h>
#include <Library/PrintLib.h>

//
// Engine flags. The PRINT_* values of PrintLib.h share this word: left
// alignment 0x01, thousands grouping 0x08, zero fill 0x20, hexadecimal 0x80.
// The 0x00000040 spelling of OUTPUT_UNICODE shows in an assertion text.
//
#define LEFT_ALIGN      0x00000001
#define PREFIX_SIGN     0x00000002
#define PREFIX_BLANK    0x00000004
#define COMMA_TYPE      0x00000008
#define LONG_TYPE       0x00000010
#define PREFIX_ZERO     0x00000020
#define OUTPUT_UNICODE  0x00000040
#define RADIX_HEX       0x00000080
#define FORMAT_UNICODE  0x00000100
#define PAD_TO_WIDTH    0x00000200
#define PRECISION       0x00000800
#define UNSIGNED_TYPE   0x00001000

static_assert (LEFT_ALIGN == PRINT_LEFT_ALIGN && COMMA_TYPE == PRINT_GROUP_THOUSANDS, "shared flag word");
static_assert (PREFIX_ZERO == PRINT_ZERO_FILL && RADIX_HEX == PRINT_HEX, "shared flag word");

/// Characters of the scratch text of one conversion (a number, a GUID, a time
/// or the number of a status outside the table), terminator included.
#define MAXIMUM_VALUE_CHARACTERS  38

///
/// Where the engine takes its arguments from: the 8-byte slots when Slots is
/// set, the variable-argument list otherwise. Either way one argument is one
/// 8-byte slot.
///
struct PRINT_ARGUMENTS {
  VA_LIST          *Marker;
  ARG_SLOT_LIST    Slots;
};

///
/// Formats into Buffer, which holds BufferSize characters of the output width
/// (2 bytes with OUTPUT_UNICODE, else 1); the format is UCS-2 with
/// FORMAT_UNICODE, else ASCII. Returns the characters written before the 0.
///
UINTN
InternalPrintEngine (
  UINTN            Flags,
  CHAR8            *Buffer,
  UINTN            BufferSize,
  CONST CHAR8      *Format,
  PRINT_ARGUMENTS  *Arguments
  );

/// The engine over a variable-argument list.
UINTN
InternalPrintVaList (
  UINTN        Flags,
  CHAR8        *Buffer,
  UINTN        BufferSize,
  CONST CHAR8  *Format,
  VA_LIST      Marker
  );

/// The engine with ASCII format and output over argument slots.
UINTN
InternalPrintSlots (
  CHAR8          *Buffer,
  UINTN          BufferSize,
  CONST CHAR8    *Format,
  ARG_SLOT_LIST  Slots
  );

///
/// Writes the digits of Value backwards, ending just before BufferEnd, in
/// decimal or (RADIX_HEX) upper-case hexadecimal, with a ',' between groups
/// of three decimal digits under COMMA_TYPE. Value 0 gives "0". Returns the
/// first character; at most 27 characters are used.
///
CHAR8 *
InternalPrintReversedDigits (
  CHAR8   *BufferEnd,
  UINT64  Value,
  UINTN   Flags
  );

///
/// The text of a status in the status table, or nullptr when the status has
/// no text there.
///
CONST CHAR8 *
InternalPrintStatusText (
  RETURN_STATUS  Status
  );

///
/// A number as text without a format (see UnicodeValueToText); CharSize is
/// the width of one output character (1 or 2 bytes).
///
UINTN
InternalPrintValueToText (
  CHAR8   *Buffer,
  UINTN   Flags,
  INT64   Value,
  UINTN   Width,
  UINTN   CharSize
  );

//
// Characters of the output width, written and read one byte at a time, so
// that no access depends on the caller's alignment.
//
inline VOID
InternalPrintPutCharacter (
  CHAR8   *Where,
  UINT16  Character,
  UINTN   CharSize
  )
{
  Where[0] = (CHAR8)(Character & 0xFF);
  if (CharSize == 2) {
    Where[1] = (CHAR8)(Character >> 8);
  }
}

inline UINT16
InternalPrintGetCharacter (
  CONST CHAR8  *Where,
  UINTN        CharSize
  )
{
  UINT16  Character;

  Character = (UINT8)Where[0];
  if (CharSize == 2) {
    Character |= (UINT16)((UINT8)Where[1] << 8);
  }

  return Character;
}

#endif // QUIL_BASE_PRINT_LIB_INTERNAL_H_
