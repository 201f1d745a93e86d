/** @file
  PCD names from the name table of a database, and the PCD information
  records built with them.
**/
#include "PcdDatabase.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// The name comes back in newly allocated pool that the caller owns. It is null when the database
// has no name table or the allocation fails. LocalIndex counts from 0 and is not checked.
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
    // The extra byte copies the terminator along with the name.
    return (CHAR8 *)AllocateCopyPool (SpaceLength + 1, TokenSpaceName);
  }

  UINTN  PcdLength = AsciiStrLen (PcdName);
  // The two added bytes are the dot and the terminator, which the zeroed pool already supplies.
  // gQuilTokenSpaceGuid.PcdU8 takes 19 + 1 + 5 + 1 = 26 bytes.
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

VOID
ClearPcdInfo (
  EFI_PCD_INFO  *PcdInfo
  )
{
  PcdInfo->PcdType = EFI_PCD_TYPE_8;
  PcdInfo->PcdSize = 0;
  PcdInfo->PcdName = nullptr;
}

VOID
GetPcdInfoOfToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      LocalIndex,
  EFI_PCD_INFO               *PcdInfo
  )
{
  PcdInfo->PcdSize = GetPcdTokenSize (Db, SkuId, LocalIndex);
  // The type comes from the token resolved for SkuId, the same SKU the size is taken for.
  PcdInfo->PcdType = GetPcdType (GetResolvedLocalToken (Db, SkuId, LocalIndex));
  PcdInfo->PcdName = GetPcdName (Db, FALSE, LocalIndex);
}

EFI_STATUS
GetPcdInfoOfExToken (
  CONST PCD_DATABASE_HEADER  *Db,
  UINT64                     SkuId,
  UINTN                      FirstTokenNumber,
  CONST EFI_GUID             *Guid,
  UINTN                      ExTokenNumber,
  EFI_PCD_INFO               *PcdInfo
  )
{
  UINTN  GuidIndex = Db->ExTokenCount == 0 ? PCD_NO_GUID_INDEX : FindPcdGuidIndex (Db, Guid);

  if (GuidIndex == PCD_NO_GUID_INDEX) {
    return EFI_NOT_FOUND;
  }

  // Ex token number 0 is no token here: it asks for the name of the token space alone.
  if (ExTokenNumber != 0) {
    UINTN  TokenNumber = FindExMapToken (Db, GuidIndex, ExTokenNumber);

    if (TokenNumber == 0) {
      return EFI_NOT_FOUND;
    }

    // The map holds token numbers, the tables take local indexes: with FirstTokenNumber 1, token 6
    // is index 5. The zero check above must come first, or the subtraction would wrap.
    GetPcdInfoOfToken (Db, SkuId, TokenNumber - FirstTokenNumber, PcdInfo);
    return EFI_SUCCESS;
  }

  //
  // The token space alone: its name from the first token that belongs to it.
  //
  ClearPcdInfo (PcdInfo);
  for (UINTN Index = 0; Index < Db->ExTokenCount; Index++) {
    DYNAMICEX_MAPPING  Entry = GetExMapEntry (Db, Index);

    if (Entry.ExGuidIndex == GuidIndex) {
      PcdInfo->PcdName = GetPcdName (Db, TRUE, Entry.TokenNumber - FirstTokenNumber);
      break;
    }
  }

  // A known GUID with no ex token in the map still succeeds, with the name left null.
  return EFI_SUCCESS;
}
