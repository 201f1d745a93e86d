/** @file
  Formatted output on a console, and the display width of UCS-2 text.
**/
#include <Library/UefiLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
constexpr UINTN  kPrintBufferSize = (MAX_CONSOLE_PRINT_CHARACTERS + 1) * sizeof (CHAR16);

UINTN
WriteToConsole (
  IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Console,
  IN CHAR16                           *Buffer,
  IN UINTN                            Count
  )
{
  EFI_STATUS  Status;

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
  CHAR16  *Buffer;
  UINTN   Count;

  ASSERT (Format != NULL);
  ASSERT (((UINTN)Format & BIT0) == 0);
  ASSERT (Console != NULL);

  // Without a buffer nothing is printed; callers do not check.
  Buffer = (CHAR16 *)AllocateZeroPool (kPrintBufferSize);
  if (Buffer == NULL) {
    return 0;
  }

  Count = UnicodeBufferPrintV (Buffer, kPrintBufferSize, Format, Marker);
  return WriteToConsole (Console, Buffer, Count);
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
  CHAR16  *Buffer;
  UINTN   Count;

  ASSERT (Format != NULL);
  ASSERT (Console != NULL);

  Buffer = (CHAR16 *)AllocateZeroPool (kPrintBufferSize);
  if (Buffer == NULL) {
    return 0;
  }

  Count = UnicodeBufferPrintAsciiFormatV (Buffer, kPrintBufferSize, Format, Marker);
  return WriteToConsole (Console, Buffer, Count);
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
