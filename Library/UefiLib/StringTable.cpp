/** @file
  Component-name string tables: names by language, looked up, added and
  freed.
**/
#include "LanguageInternal.h"

#include <Library/UefiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

using namespace UefiLibLanguage;

namespace {
/// TRUE when one of the ';'-separated codes of Entry equals the start of
/// Language over the code's length (empty codes match nothing).
BOOLEAN
EntryMatches (
  CONST CHAR8  *EntryLanguages,
  CONST CHAR8  *Language
  )
{
  CONST CHAR8  *Cursor;
  UINTN        Length;

  for (Cursor = EntryLanguages; (Length = NextCode (&Cursor, FALSE)) != 0; Cursor += Length) {
    if (AsciiStrnCmp (Cursor, Language, Length) == 0) {
      return TRUE;
    }
  }

  return FALSE;
}

// A null table counts as empty, which lets AddUnicodeString start from nothing. The terminating
// entry, whose Language is null, is not counted.
UINTN
EntryCount (
  CONST UnicodeStringTableEntry  *Table
  )
{
  UINTN  Count;

  for (Count = 0; Table != NULL && Table[Count].Language != NULL; Count++) {
  }

  return Count;
}
}

extern "C" {
// The string handed back belongs to the table, so the caller must not free it; on failure
// *UnicodeString is not written. Iso639Language affects only how SupportedLanguages is read, since
// entry languages are split at ';' in both modes.
EFI_STATUS
EFIAPI
LookupUnicodeString (
  IN CONST CHAR8                    *Language,
  IN CONST CHAR8                    *SupportedLanguages,
  IN CONST UnicodeStringTableEntry  *UnicodeStringTable,
  OUT CHAR16                        **UnicodeString,
  IN BOOLEAN                        Iso639Language
  )
{
  CONST UnicodeStringTableEntry  *Entry;

  if ((Language == NULL) || (UnicodeString == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((SupportedLanguages == NULL) || (UnicodeStringTable == NULL)) {
    return EFI_UNSUPPORTED;
  }

  // The language must be listed in full here: en-US is refused when only en is supported.
  if (!IsSupported (SupportedLanguages, Language, Iso639Language, TRUE)) {
    return EFI_UNSUPPORTED;
  }

  for (Entry = UnicodeStringTable; Entry->Language != NULL; Entry++) {
    if (EntryMatches (Entry->Language, Language)) {
      *UnicodeString = Entry->UnicodeString;
      return EFI_SUCCESS;
    }
  }

  return EFI_UNSUPPORTED;
}

// Adds an entry by building a larger table and swapping it in. Language and UnicodeString are
// copied, so the caller keeps its own. After success, other saved pointers to the old table are
// stale; on failure the old table is unchanged.
EFI_STATUS
EFIAPI
AddUnicodeString (
  IN CONST CHAR8                   *Language,
  IN CONST CHAR8                   *SupportedLanguages,
  IN OUT UnicodeStringTableEntry   **UnicodeStringTable,
  IN CONST CHAR16                  *UnicodeString,
  IN BOOLEAN                       Iso639Language
  )
{
  UnicodeStringTableEntry  *OldTable;
  UnicodeStringTableEntry  *NewTable;
  UINTN                    Count;
  CHAR8                    *LanguageCopy;
  CHAR16                   *StringCopy;

  if ((Language == NULL) || (UnicodeStringTable == NULL) || (UnicodeString == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (SupportedLanguages == NULL) {
    return EFI_UNSUPPORTED;
  }

  if (UnicodeString[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }

  // A supported prefix is enough, so Language may itself be a list: "en;fr" passes because it
  // starts with the supported en.
  if (!IsSupported (SupportedLanguages, Language, Iso639Language, FALSE)) {
    return EFI_UNSUPPORTED;
  }

  OldTable = *UnicodeStringTable;
  Count    = EntryCount (OldTable);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (EntryMatches (OldTable[Index].Language, Language)) {
      return EFI_ALREADY_STARTED;
    }
  }

  // Room for the old entries, the new one and the terminator: with one entry present, three are
  // allocated. The allocations all come before any change to the table, so a failure only has to
  // free what was obtained.
  NewTable     = (UnicodeStringTableEntry *)AllocatePool ((Count + 2) * sizeof (UnicodeStringTableEntry));
  LanguageCopy = (CHAR8 *)AllocateCopyPool (AsciiStrSize (Language), Language);
  StringCopy   = (CHAR16 *)AllocateCopyPool (StrSize (UnicodeString), UnicodeString);
  if ((NewTable == NULL) || (LanguageCopy == NULL) || (StringCopy == NULL)) {
    if (NewTable != NULL) {
      FreePool (NewTable);
    }

    if (LanguageCopy != NULL) {
      FreePool (LanguageCopy);
    }

    if (StringCopy != NULL) {
      FreePool (StringCopy);
    }

    return EFI_OUT_OF_RESOURCES;
  }

  if (Count != 0) {
    // The entries are copied with their pointers, so the strings pass to the new table and only
    // the old array is freed below.
    CopyMem (NewTable, OldTable, Count * sizeof (UnicodeStringTableEntry));
  }

  NewTable[Count].Language          = LanguageCopy;
  NewTable[Count].UnicodeString     = StringCopy;
  NewTable[Count + 1].Language      = nullptr;
  NewTable[Count + 1].UnicodeString = nullptr;

  if (OldTable != NULL) {
    FreePool (OldTable);
  }

  *UnicodeStringTable = NewTable;
  return EFI_SUCCESS;
}

// The table and its strings must come from pool, as AddUnicodeString allocates them. The strings
// go first because the array is needed to reach them.
EFI_STATUS
EFIAPI
FreeUnicodeStringTable (
  IN UnicodeStringTableEntry  *UnicodeStringTable
  )
{
  UINTN  Index;

  if (UnicodeStringTable == NULL) {
    return EFI_SUCCESS;
  }

  for (Index = 0; UnicodeStringTable[Index].Language != NULL; Index++) {
    FreePool (UnicodeStringTable[Index].Language);
    if (UnicodeStringTable[Index].UnicodeString != NULL) {
      FreePool (UnicodeStringTable[Index].UnicodeString);
    }
  }

  FreePool (UnicodeStringTable);
  return EFI_SUCCESS;
}
}
