/** @file
  PCD names from the name table of a database.
**/
#include "PcdDatabase.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

CHAR8 *
GetPcdName (
  CONST PCD_DATABASE_HEADER  *Db,
  BOOLEAN                    OnlyTokenSpaceName,
  UINTN                      LocalIndex
  )
{
  if (Db->PcdNameTableOffset == 0) {
    return nullptr;
  }

  PCD_NAME_INDEX  Entry;

  CopyMem (&Entry, PcdDatabaseAt (Db, Db->PcdNameTableOffset + LocalIndex * sizeof (PCD_NAME_INDEX)), sizeof (Entry));

  CONST CHAR8  *TokenSpaceName = (CONST CHAR8 *)PcdDatabaseAt (Db, Db->StringTableOffset + Entry.TokenSpaceCNameIndex);
  CONST CHAR8  *PcdName        = (CONST CHAR8 *)PcdDatabaseAt (Db, Db->StringTableOffset + Entry.PcdCNameIndex);
  UINTN        SpaceLength     = AsciiStrLen (TokenSpaceName);

  if (OnlyTokenSpaceName) {
    return (CHAR8 *)AllocateCopyPool (SpaceLength + 1, TokenSpaceName);
  }

  UINTN  PcdLength = AsciiStrLen (PcdName);
  CHAR8  *Name     = (CHAR8 *)AllocateZeroPool (SpaceLength + 1 + PcdLength + 1);

  ASSERT (Name != NULL);
  if (Name == nullptr) {
    return nullptr;
  }

  CopyMem (Name, TokenSpaceName, SpaceLength);
  Name[SpaceLength] = '.';
  CopyMem (Name + SpaceLength + 1, PcdName, PcdLength);
  return Name;
}
