/** @file
  Reading PEI PCDs: a token's place in the database HOB, HII values from
  the read-only variable PPI, and the token number of a token-space pair.
**/
#include "Knobseed.h"

#include <Ppi/ReadOnlyVariable2.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

namespace {

/// Variables up to this size are read into a buffer on the stack. Pool
/// taken in the PEI phase is never given back (its HOB stays in the list),
/// so a pool per read would let every read of an HII value use up more of
/// the temporary RAM.
constexpr UINTN  mStackVariableBytes = 256;

} // namespace

EFI_STATUS
KNOBSEED_PHASE::FindToken (
  UINTN            TokenNumber,
  PCD_TOKEN_PLACE  *Place
  )
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINTN  LocalTokenCount = Db->LocalTokenCount;

  // Token number 0 is invalid; the tokens are numbered from 1.
  ASSERT (TokenNumber != 0);
  TokenNumber--;
  ASSERT (TokenNumber + 1 < (LocalTokenCount + 1));
  if (TokenNumber >= LocalTokenCount) {
    return EFI_INVALID_PARAMETER;
  }

  *Place = { Db, TokenNumber, 1 };
  return EFI_SUCCESS;
}

VOID
KNOBSEED_PHASE::CheckGetSize (
  CONST PCD_TOKEN_PLACE  &Place,
  UINTN                  GetSize
  )
{
  PCD_DATABASE_HEADER  *Db         = Place.Db;
  UINTN                TokenNumber = Place.LocalIndex;

  ASSERT ((GetSize == GetPcdTokenSize (Db, Db->SystemSkuId, TokenNumber)) || (GetSize == 0));
}

/// The value of an HII-kind token: the variable's bytes at the head's
/// Offset, kept in the default's cell, or the default when there are none.
VOID *
KNOBSEED_PHASE::GetHiiValue (
  CONST PCD_TOKEN_PLACE  &Place,
  UINT32                 Resolved,
  UINTN                  GetSize
  )
{
  PCD_DATABASE_HEADER              *Db          = Place.Db;
  CONST VARIABLE_HEAD              *Head        = GetPcdVariableHead (Db, Resolved);
  CONST EFI_GUID                   *Guid        = GetPcdGuidTableEntry (Db, Head->GuidTableIndex);
  CONST CHAR16                     *Name        = GetPcdVariableName (Db, Head);
  EFI_PEI_READ_ONLY_VARIABLE2_PPI  *VariablePpi = nullptr;
  EFI_STATUS                       Status;
  UINTN                            Size         = 0;

  Status = PeiServicesLocatePpi (&gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, (VOID **)&VariablePpi);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return GetPcdVariableDefault (Db, Resolved);
  }

  Status = VariablePpi->GetVariable (VariablePpi, Name, Guid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return GetPcdVariableDefault (Db, Resolved);
  }

  UINT8  OnStack[mStackVariableBytes];
  UINT8  *Buffer = OnStack;

  if (Size > sizeof (OnStack)) {
    Buffer = (UINT8 *)AllocatePool (Size);
    ASSERT (Buffer != NULL);
    if (Buffer == nullptr) {
      return GetPcdVariableDefault (Db, Resolved);
    }
  }

  Status = VariablePpi->GetVariable (VariablePpi, Name, Guid, nullptr, &Size, Buffer);
  ASSERT_EFI_ERROR (Status);
  if (!EFI_ERROR (Status)) {
    CopyPcdHiiValue (Db, Db->SystemSkuId, Place.LocalIndex, Resolved, Buffer, Size, GetSize);
  }

  if (Buffer != OnStack) {
    FreePool (Buffer);
  }

  return GetPcdVariableDefault (Db, Resolved);
}

UINTN
KNOBSEED_PHASE::GetExPcdTokenNumber (
  CONST EFI_GUID  *Guid,
  UINTN           ExTokenNumber
  )
{
  PCD_DATABASE_HEADER  *Db = GetPeiPcdDatabase ();

  if (Db == nullptr) {
    return 0;
  }

  UINTN     GuidIndex = FindPcdGuidIndex (Db, Guid);
  EFI_GUID  *MatchGuid = GuidIndex == PCD_NO_GUID_INDEX ? nullptr : GetPcdGuidTableEntry (Db, GuidIndex);

  ASSERT (MatchGuid != NULL);
  if (MatchGuid == nullptr) {
    return 0;
  }

  return FindExMapToken (Db, GuidIndex, ExTokenNumber);
}
