/** @file
  The public print routines: each picks the output and format widths and the
  argument source, and hands the rest to the engine.
**/
#include <Base.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include "PrintLibInternal.h"

extern "C" {
// Forwards to a shared engine that takes byte pointers for either character width, with flags
// telling it how to read them. Each variadic routine only opens its argument list and calls its V
// counterpart, which keeps the alignment checks, flags and size conversion in one place. Callers
// give BufferSize in bytes while the engine counts characters, so the CHAR16 outputs divide it.
// The slot and number routines go to engine functions of their own.
UINTN
EFIAPI
UnicodeBufferPrintV (
  CHAR16        *StartOfBuffer,
  UINTN         BufferSize,
  CONST CHAR16  *FormatString,
  VA_LIST       Marker
  )
{
  ASSERT ((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  ASSERT ((((UINTN) (FormatString)) & 0x01) == 0);
  // The division rounds down, so an odd byte goes unused: 101 bytes give the engine 50 characters.
  return InternalPrintVaList (OUTPUT_UNICODE | FORMAT_UNICODE, (CHAR8 *)StartOfBuffer, BufferSize / sizeof (CHAR16), (CONST CHAR8 *)FormatString, Marker);
}

UINTN
EFIAPI
UnicodeBufferPrint (
  CHAR16        *StartOfBuffer,
  UINTN         BufferSize,
  CONST CHAR16  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Written;

  VA_START (Marker, FormatString);
  // The result is held in Written so that VA_END runs before the return.
  Written = UnicodeBufferPrintV (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Written;
}

UINTN
EFIAPI
UnicodeBufferPrintAsciiFormatV (
  CHAR16       *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  VA_LIST      Marker
  )
{
  ASSERT ((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  // Without FORMAT_UNICODE the format is read as single bytes, so only the output pointer needs an
  // even address.
  return InternalPrintVaList (OUTPUT_UNICODE, (CHAR8 *)StartOfBuffer, BufferSize / sizeof (CHAR16), FormatString, Marker);
}

UINTN
EFIAPI
UnicodeBufferPrintAsciiFormat (
  CHAR16       *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Written;

  VA_START (Marker, FormatString);
  Written = UnicodeBufferPrintAsciiFormatV (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Written;
}

UINTN
EFIAPI
AsciiBufferPrintV (
  CHAR8        *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  VA_LIST      Marker
  )
{
  // No flag means ASCII on both sides, where bytes and characters are the same count.
  return InternalPrintVaList (0, StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
AsciiBufferPrint (
  CHAR8        *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Written;

  VA_START (Marker, FormatString);
  Written = AsciiBufferPrintV (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Written;
}

UINTN
EFIAPI
AsciiBufferPrintUnicodeFormatV (
  CHAR8         *StartOfBuffer,
  UINTN         BufferSize,
  CONST CHAR16  *FormatString,
  VA_LIST       Marker
  )
{
  ASSERT ((((UINTN) (FormatString)) & 0x01) == 0);
  // The flag describes the format alone; output characters are one byte, so BufferSize passes
  // undivided.
  return InternalPrintVaList (FORMAT_UNICODE, StartOfBuffer, BufferSize, (CONST CHAR8 *)FormatString, Marker);
}

UINTN
EFIAPI
AsciiBufferPrintUnicodeFormat (
  CHAR8         *StartOfBuffer,
  UINTN         BufferSize,
  CONST CHAR16  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Written;

  VA_START (Marker, FormatString);
  Written = AsciiBufferPrintUnicodeFormatV (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Written;
}

UINTN
EFIAPI
AsciiBufferPrintSlots (
  CHAR8          *StartOfBuffer,
  UINTN          BufferSize,
  CONST CHAR8    *FormatString,
  ARG_SLOT_LIST  Slots
  )
{
  return InternalPrintSlots (StartOfBuffer, BufferSize, FormatString, Slots);
}

// Takes no buffer size: the caller must provide room for up to 37 characters and the terminator,
// 76 bytes.
UINTN
EFIAPI
UnicodeValueToText (
  CHAR16  *Buffer,
  UINTN   Flags,
  INT64   Value,
  UINTN   Width
  )
{
  // A null Buffer passes this parity test and is caught in InternalPrintValueToText.
  ASSERT ((((UINTN) (Buffer)) & 0x01) == 0);
  return InternalPrintValueToText ((CHAR8 *)Buffer, Flags, Value, Width, sizeof (CHAR16));
}
}
