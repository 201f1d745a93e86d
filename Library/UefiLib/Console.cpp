/** @file
  Formatted output on a console, and the display width of UCS-2 text.
**/
#include <Library/UefiLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
// Formats text into a temporary UCS-2 buffer and writes it to a text console, and separately
// measures how wide a string is. The variadic entry points build a VA_LIST and hand it with
// gST->ConOut to their VA_LIST counterparts. Those differ in the PrintLib call they pass as a
// lambda to FormatToConsole, which owns the buffer from allocation to release.
constexpr UINTN  kPrintBufferSize = (MAX_CONSOLE_PRINT_CHARACTERS + 1) * sizeof (CHAR16);

// Formats into a fresh print buffer and writes it to Console; 0 when
// there is no buffer or the console refuses the text.
template <typename FORMATTER>
UINTN
FormatToConsole (
  IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Console,
  IN FORMATTER                        Format
  )
{
  CHAR16      *Buffer;
  UINTN       Count;
  EFI_STATUS  Status;

  Buffer = (CHAR16 *)AllocateZeroPool (kPrintBufferSize);
  if (Buffer == NULL) {
    return 0;
  }

  // The formatter is given the buffer size in bytes and cuts longer text, so Count is the number
  // of characters that fitted, without the terminator.
  Count  = Format (Buffer);
  Status = Console->OutputString (Console, Buffer);
  FreePool (Buffer);
  return EFI_ERROR (Status) ? 0 : Count;
}
}

extern "C" {
UINTN
EFIAPI
PrintToConsole (
  IN CONST CHAR16                     *Format,
  IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Console,
  IN VA_LIST                          Marker
  )
{
  ASSERT (Format != NULL);
  ASSERT (((UINTN)Format & BIT0) == 0);
  ASSERT (Console != NULL);

  // Without a buffer nothing is printed; callers do not check.
  return FormatToConsole (Console, [&](CHAR16 *Buffer) {
    return UnicodeBufferPrintV (Buffer, kPrintBufferSize, Format, Marker);
  });
}

UINTN
EFIAPI
ConsolePrint (
  IN CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, Format);
  Count = PrintToConsole (Format, gST->ConOut, Marker);
  VA_END (Marker);
  return Count;
}

UINTN
EFIAPI
AsciiPrintToConsole (
  IN CONST CHAR8                      *Format,
  IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Console,
  IN VA_LIST                          Marker
  )
{
  ASSERT (Format != NULL);
  ASSERT (Console != NULL);

  return FormatToConsole (Console, [&](CHAR16 *Buffer) {
    return UnicodeBufferPrintAsciiFormatV (Buffer, kPrintBufferSize, Format, Marker);
  });
}

UINTN
EFIAPI
AsciiConsolePrint (
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, Format);
  Count = AsciiPrintToConsole (Format, gST->ConOut, Marker);
  VA_END (Marker);
  return Count;
}

// Adds one or two columns per character and returns twice the total, so a caller that wants
// columns halves it. NARROW_CHAR and WIDE_CHAR take no columns themselves; they set the width of
// what follows until the next marker.
UINTN
EFIAPI
ConsoleStringWidth (
  IN CONST CHAR16  *String,
  IN BOOLEAN       LimitLen,
  IN UINTN         MaxWidth,
  OUT UINTN        *Offset
  )
{
  UINTN  Index;
  UINTN  Count;
  UINTN  Increment;

  if (String == NULL) {
    return 0;
  }

  for (Index = 0, Count = 0, Increment = 1; String[Index] != 0; Index++) {
    if (String[Index] == NARROW_CHAR) {
      Increment = 1;
      continue;
    }

    if (String[Index] == WIDE_CHAR) {
      Increment = 2;
      continue;
    }

    Count += Increment;
    // The character that crosses the limit is already in Count: widths 1, 2, 2 with a limit of 3
    // give 5, so the result is 10. Offset is left untouched when the text fits.
    if (LimitLen && (Count > MaxWidth)) {
      if (Offset != NULL) {
        *Offset = Index;
      }

      break;
    }
  }

  return Count * 2;
}
}
