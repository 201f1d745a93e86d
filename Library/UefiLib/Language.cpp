/** @file
  Language codes: matching ISO 639-2 codes and choosing the best supported
  language among candidates.
**/
#include "LanguageInternal.h"

#include <Library/UefiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace UefiLibLanguage {

// Walks lists of language codes in two formats, runs of three-letter codes or tags separated by
// ';', and tests or picks entries. NextCode puts a cursor on the next code and returns its length;
// callers add that length to move on, until it is 0. IsSupported and SelectBestLanguage are both
// built on this walk, the first giving a yes or no, the second an allocated copy of the match.
UINTN
TagLength (
  CONST CHAR8  *Text
  )
{
  UINTN  Length;

  for (Length = 0; Text[Length] != '\0' && Text[Length] != ';'; Length++) {
  }

  return Length;
}

UINTN
NextCode (
  CONST CHAR8  **Cursor,
  BOOLEAN      Iso639Language
  )
{
  UINTN  Length;

  if (Iso639Language) {
    // A list whose length is not a multiple of 3 ends in a short code; never
    // step past its terminator.
    for (Length = 0; Length < 3 && (*Cursor)[Length] != '\0'; Length++) {
    }

    return Length;
  }

  // Skipping runs of separators drops empty entries: ";;en-US" yields en-US instead of a zero
  // length that would end the walk.
  while (**Cursor == ';') {
    (*Cursor)++;
  }

  return TagLength (*Cursor);
}

BOOLEAN
IsSupported (
  CONST CHAR8  *Supported,
  CONST CHAR8  *Language,
  BOOLEAN      Iso639Language,
  BOOLEAN      WholeLanguage
  )
{
  CONST CHAR8  *Cursor;
  UINTN        Length;

  for (Cursor = Supported; (Length = NextCode (&Cursor, Iso639Language)) != 0; Cursor += Length) {
    if (Iso639Language) {
      if ((Length == 3) && Iso639CodesMatch (Cursor, Language)) {
        return TRUE;
      }
    } else if ((AsciiStrnCmp (Cursor, Language, Length) == 0) &&
               (!WholeLanguage || (Language[Length] == '\0')))
    {
      return TRUE;
    }
  }

  return FALSE;
}

}  // namespace UefiLibLanguage

using namespace UefiLibLanguage;

extern "C" {
BOOLEAN
EFIAPI
Iso639CodesMatch (
  IN CONST CHAR8  *Language1,
  IN CONST CHAR8  *Language2
  )
{
  UINTN  Index;

  for (Index = 0; Index < 3; Index++) {
    if (Language1[Index] != Language2[Index]) {
      return FALSE;
    }

    // Stopping at a shared terminator keeps short codes from being read past their end.
    if (Language1[Index] == '\0') {
      break;
    }
  }

  return TRUE;
}

// Candidates are tried in argument order, which outranks the order of SupportedLanguages, and the
// arguments must end in NULL. The caller frees the result; it is null when nothing matches or
// memory runs out.
CHAR8 *
EFIAPI
SelectBestLanguage (
  IN CONST CHAR8  *SupportedLanguages,
  IN UINTN        Iso639Language,
  ...
  )
{
  VA_LIST      Args;
  CONST CHAR8  *Language;
  CONST CHAR8  *Supported;
  UINTN        LanguageLength;
  UINTN        CompareLength;
  CHAR8        *Buffer;

  ASSERT (SupportedLanguages != NULL);

  VA_START (Args, Iso639Language);
  while ((Language = VA_ARG (Args, CONST CHAR8 *)) != NULL) {
    if (Iso639Language) {
      LanguageLength = MIN (3, AsciiStrLen (Language));
    } else {
      LanguageLength = TagLength (Language);
    }

    while (LanguageLength > 0) {
      for (Supported = SupportedLanguages;
           (CompareLength = NextCode (&Supported, (BOOLEAN)(Iso639Language != 0))) != 0;
           Supported += CompareLength)
      {
        // A supported tag shorter than the candidate cannot match yet: fr-CA reaches fr only after
        // being cut to 2 characters.
        if (!Iso639Language && (LanguageLength > CompareLength)) {
          continue;
        }

        if (AsciiStrnCmp (Supported, Language, LanguageLength) == 0) {
          VA_END (Args);
          // The whole supported tag is copied, not just the matched part: candidate en against
          // en-US allocates 6 bytes and returns en-US. The zeroed last byte is the terminator.
          Buffer = (CHAR8 *)AllocateZeroPool (CompareLength + 1);
          if (Buffer == NULL) {
            return nullptr;
          }

          return (CHAR8 *)CopyMem (Buffer, Supported, CompareLength);
        }
      }

      // ISO codes have no subtags to drop, so one pass decides.
      if (Iso639Language) {
        break;
      }

      // en-US-x becomes en-US, then en.
      for (LanguageLength--; LanguageLength > 0 && Language[LanguageLength] != '-'; LanguageLength--) {
      }
    }
  }

  VA_END (Args);
  return nullptr;
}
}
