/** @file
  Bounded conversions between ASCII and UCS-2 strings. Their rules check
  both limits because the destination and the source are of different kinds.
**/
#include "BaseLibInternals.h"

extern "C" RETURN_STATUS EFIAPI
SafeAsciiStrToStr (
  CHAR16       *Destination,
  UINTN        DestMax,
  CONST CHAR8  *Source
  )
{
  ASSERT (((UINTN) Destination & BIT0) == 0);

  SAFE_STRING_CONSTRAINT_CHECK ((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax <= UNICODE_STRING_LIMIT), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax <= ASCII_STRING_LIMIT), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);

  UINTN  SourceLen = SafeAsciiStrnLen (Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK (!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);

  // Bytes above 0x7F are not ASCII; they widen as Latin-1 (U+0080-U+00FF)
  // rather than sign-extended into the U+FF80 block.
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (CHAR16)(UINT8)Source[Index];
  }

  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

extern "C" RETURN_STATUS EFIAPI
SafeStrToAsciiStr (
  CONST CHAR16  *Source,
  CHAR8         *Destination,
  UINTN         DestMax
  )
{
  ASSERT (((UINTN) Source & BIT0) == 0);

  SAFE_STRING_CONSTRAINT_CHECK ((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax <= ASCII_STRING_LIMIT), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax <= UNICODE_STRING_LIMIT), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);

  UINTN  SourceLen = SafeStrnLen (Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK ((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK (!InternalSafeStringIsOverlap (Destination, DestMax, (void *)Source, (SourceLen + 1) * sizeof(CHAR16)), RETURN_ACCESS_DENIED);

  // Every character is checked before the first is written: text from a
  // user or a peer that the destination cannot hold is refused whole, and
  // the destination stays as it was.
  CONST CHAR16  *Text = Source;
  for (UINTN Index = 0; Index < SourceLen; Index++, Source++) {
    SAFE_STRING_CONSTRAINT_CHECK (*Source < 0x100, RETURN_UNSUPPORTED);
  }

  // Only the low byte of a character is kept, and it is the whole character.
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (CHAR8)Text[Index];
  }

  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}
