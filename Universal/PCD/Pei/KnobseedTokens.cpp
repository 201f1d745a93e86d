/** @file
  The SKU in use, the walks over tokens and token spaces, and the PCD
  information of the PEI database.
**/
#include "Knobseed.h"

#include <Library/DebugLib.h>

// Selects the SKU and answers walks and information requests from the database HOB. The chosen SKU
// is stored in the database header itself, where later reads and sets pick it up. In the walks and
// queries a null Guid means plain token numbers, and any other Guid goes through the ex map.
VOID EFIAPI
KNOBSEED_PHASE::SetSku (UINTN SkuId)
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return;
  }

  if (PcdSkuTableHas (Db, Db->SkuIdTableOffset, SkuId)) {
    Db->SystemSkuId = SkuId;
    return;
  }

  DEBUG ((DEBUG_INFO, "Knobseed - Invalid input SkuId, the default SKU Id will be used.\n"));
  // An unknown id does not leave the earlier choice in place.
  Db->SystemSkuId = 0;
}

UINTN EFIAPI
KNOBSEED_PHASE::GetSku (VOID)
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  return Db == nullptr ? 0 : (UINTN)Db->SystemSkuId;
}

EFI_STATUS EFIAPI
KNOBSEED_PHASE::GetNextToken (CONST EFI_GUID *Guid, UINTN *TokenNumber)
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return EFI_NOT_FOUND;
  }

  if (Guid != nullptr) {
    return GetNextExMapToken (Db, Guid, TokenNumber);
  }

  // The walk starts from 0: with 3 non-ex tokens it gives 1, 2 and 3, then puts the number back to
  // 0 and reports EFI_NOT_FOUND.
  UINTN  NonExCount = PcdNonExTokenCount (Db);

  if (*TokenNumber > NonExCount) {
    return EFI_NOT_FOUND;
  }

  (*TokenNumber)++;
  if (*TokenNumber > NonExCount) {
    *TokenNumber = 0;
    return EFI_NOT_FOUND;
  }

  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
KNOBSEED_PHASE::GetNextTokenSpace (CONST EFI_GUID **Guid)
{
  ASSERT (Guid != NULL);

  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Guid == nullptr || Db == nullptr) {
    return EFI_NOT_FOUND;
  }

  return GetNextExMapTokenSpace (Db, Guid);
}

EFI_STATUS EFIAPI
KNOBSEED_PHASE::GetInfoEx (CONST EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo)
{
  ASSERT (PcdInfo != NULL);

  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (PcdInfo == nullptr || Db == nullptr) {
    return EFI_NOT_FOUND;
  }

  if (Guid != nullptr) {
    return GetPcdInfoOfExToken (Db, Db->SystemSkuId, 1, Guid, ExTokenNumber, PcdInfo);
  }

  // Numbers count from 1, so the count itself is still valid; ex tokens have to be asked for with
  // their Guid.
  if (ExTokenNumber > PcdNonExTokenCount (Db)) {
    return EFI_NOT_FOUND;
  }

  // Number 0 names no token, yet succeeds with cleared information.
  if (ExTokenNumber == 0) {
    ClearPcdInfo (PcdInfo);
    return EFI_SUCCESS;
  }

  GetPcdInfoOfToken (Db, Db->SystemSkuId, ExTokenNumber - 1, PcdInfo);
  return EFI_SUCCESS;
}
