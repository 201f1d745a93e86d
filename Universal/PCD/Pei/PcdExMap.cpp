/** @file
  The ex map of a PCD database: tokens by (token space, ex token number),
  and the walks over token spaces and their tokens.
**/
#include "PcdDatabase.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

/// The first entry at or after Start of GuidIndex, or the entry count.
UINTN
NextEntryOfSpace (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      GuidIndex,
  UINTN                      Start
  )
{
  // Running off the end gives the entry count, so callers compare the result with ExTokenCount to
  // learn that the space has no further entry.
  for (UINTN Index = Start; Index < Db->ExTokenCount; Index++) {
    if (GetExMapEntry (Db, Index).ExGuidIndex == GuidIndex) {
      return Index;
    }
  }

  return Db->ExTokenCount;
}

} // namespace

// Index must be below ExTokenCount; it is not checked here. The entry is copied out bytewise, so
// its place in the packed database need not be aligned.
DYNAMICEX_MAPPING
GetExMapEntry (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      Index
  )
{
  DYNAMICEX_MAPPING  Entry;

  CopyMem (&Entry, PcdDatabaseAt (Db, Db->ExMapTableOffset + Index * sizeof (DYNAMICEX_MAPPING)), sizeof (Entry));
  return Entry;
}

// A linear scan where the first match wins. 0 stands for no such pair, and callers test for it
// before using the number.
UINTN
FindExMapToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINTN                      GuidIndex,
  UINTN                      ExTokenNumber
  )
{
  for (UINTN Index = 0; Index < Db->ExTokenCount; Index++) {
    DYNAMICEX_MAPPING  Entry = GetExMapEntry (Db, Index);

    if (Entry.ExGuidIndex == GuidIndex && Entry.ExTokenNumber == ExTokenNumber) {
      return Entry.TokenNumber;
    }
  }

  return 0;
}

// ExTokenNumber is both cursor and result. With 0x40 and 0x50 in a space, 0 gives 0x40, 0x40 gives
// 0x50, and 0x50 gives EFI_NOT_FOUND with the cursor back at 0. A number the space does not hold
// also gives EFI_NOT_FOUND but leaves the cursor alone.
EFI_STATUS
GetNextExMapToken (
  CONST PCD_DATABASE_HEADER  *Db,
  CONST EFI_GUID             *Guid,
  UINTN                      *ExTokenNumber
  )
{
  UINTN  GuidIndex = Db->ExTokenCount == 0 ? PCD_NO_GUID_INDEX : FindPcdGuidIndex (Db, Guid);

  if (GuidIndex == PCD_NO_GUID_INDEX) {
    return EFI_NOT_FOUND;
  }

  UINTN  Index = NextEntryOfSpace (Db, GuidIndex, 0);

  // A GUID can be in the GUID table without an ex token of its own, so finding its index is not
  // enough.
  if (Index == Db->ExTokenCount) {
    return EFI_NOT_FOUND;
  }

  if (*ExTokenNumber == 0) {
    *ExTokenNumber = GetExMapEntry (Db, Index).ExTokenNumber;
    return EFI_SUCCESS;
  }

  for ( ; Index < Db->ExTokenCount; Index = NextEntryOfSpace (Db, GuidIndex, Index + 1)) {
    if (GetExMapEntry (Db, Index).ExTokenNumber != *ExTokenNumber) {
      continue;
    }

    UINTN  Next = NextEntryOfSpace (Db, GuidIndex, Index + 1);

    if (Next == Db->ExTokenCount) {
      *ExTokenNumber = 0;
      return EFI_NOT_FOUND;
    }

    *ExTokenNumber = GetExMapEntry (Db, Next).ExTokenNumber;
    return EFI_SUCCESS;
  }

  return EFI_NOT_FOUND;
}

EFI_STATUS
GetNextExMapTokenSpace (
  CONST PCD_DATABASE_HEADER  *Db,
  CONST EFI_GUID             **Guid
  )
{
  if (Db->ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }

  if (*Guid == nullptr) {
    *Guid = GetPcdGuidTableEntry (Db, GetExMapEntry (Db, 0).ExGuidIndex);
    return EFI_SUCCESS;
  }

  UINTN  GuidIndex = FindPcdGuidIndex (Db, *Guid);
  UINTN  First     = GuidIndex == PCD_NO_GUID_INDEX ? Db->ExTokenCount : NextEntryOfSpace (Db, GuidIndex, 0);

  if (First == Db->ExTokenCount) {
    return EFI_NOT_FOUND;
  }

  //
  // The next space is the first later entry whose space has not appeared
  // before it.
  //
  for (UINTN Index = First + 1; Index < Db->ExTokenCount; Index++) {
    UINTN  Candidate = GetExMapEntry (Db, Index).ExGuidIndex;

    // With GUID indexes 0, 1, 0 in the map, space 0 leads to entry 1. From there entry 2 is passed
    // over, because space 0 first appeared at entry 0, and the walk ends.
    if (NextEntryOfSpace (Db, Candidate, 0) == Index) {
      *Guid = GetPcdGuidTableEntry (Db, Candidate);
      return EFI_SUCCESS;
    }
  }

  *Guid = nullptr;
  return EFI_NOT_FOUND;
}
