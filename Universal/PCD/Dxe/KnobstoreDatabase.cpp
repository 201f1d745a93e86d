/** @file
  Knobstore's databases: the PEI half used in place in its HOB, the DXE half
  a zeroed pool copy of the image in the driver's own file, and the state
  the services keep beside them.
**/
#include "Knobstore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>

PCD_DATABASE     mPcdDatabase             = { nullptr, nullptr };
UINTN            mPeiLocalTokenCount      = 0;
UINTN            mDxeLocalTokenCount      = 0;
UINTN            mPcdTotalTokenCount      = 0;
UINTN            mPeiNexTokenCount        = 0;
UINTN            mDxeNexTokenCount        = 0;
BOOLEAN          mPeiExMapTableEmpty      = TRUE;
BOOLEAN          mDxeExMapTableEmpty      = TRUE;
BOOLEAN          mPeiDatabaseEmpty        = TRUE;
CONST EFI_GUID   **TmpTokenSpaceBuffer    = nullptr;
UINTN            TmpTokenSpaceBufferCount = 0;
LIST_ENTRY       *mCallbackFnTable        = nullptr;
EFI_LOCK         mPcdDatabaseLock         = EFI_INITIALIZE_LOCK_VARIABLE (TPL_NOTIFY);

namespace {

/// The PEI database in its HOB, or an empty header when there is none.
PCD_DATABASE_HEADER *
TakePeiDatabase (
  VOID
  )
{
  VOID  *GuidHob = GetFirstGuidHob (&gPeiPcdDatabaseHobGuid);

  if (GuidHob != nullptr) {
    PCD_DATABASE_HEADER  *PeiDb = (PCD_DATABASE_HEADER *)GET_GUID_HOB_DATA (GuidHob);
    UINTN                Bytes  = GET_GUID_HOB_DATA_SIZE (GuidHob);

    if (PcdIsDatabaseImage (PeiDb, Bytes) && PcdDatabaseIsSound (PeiDb, Bytes, 1) && PcdDatabaseBytes (PeiDb) <= Bytes) {
      mPeiDatabaseEmpty = FALSE;
      return PeiDb;
    }

    ASSERT (FALSE);
  }

  return (PCD_DATABASE_HEADER *)AllocateZeroPool (sizeof (PCD_DATABASE_HEADER));
}

} // namespace

PCD_TOKEN_PLACE
GetTokenPlace (
  UINTN  TokenNumber
  )
{
  if (TokenNumber <= mPeiLocalTokenCount) {
    return { mPcdDatabase.PeiDb, TokenNumber - 1, 1 };
  }

  return { mPcdDatabase.DxeDb, TokenNumber - mPeiLocalTokenCount - 1, mPeiLocalTokenCount + 1 };
}

EFI_STATUS
BuildDxePcdDatabaseFromImage (
  CONST VOID  *KnobstoreDb,
  UINTN       Bytes
  )
{
  ASSERT (KnobstoreDb != NULL);
  if (KnobstoreDb == nullptr) {
    return EFI_NOT_FOUND;
  }

  mPeiDatabaseEmpty  = TRUE;
  mPcdDatabase.PeiDb = TakePeiDatabase ();
  ASSERT (mPcdDatabase.PeiDb != NULL);
  if (mPcdDatabase.PeiDb == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  mPeiLocalTokenCount = mPcdDatabase.PeiDb->LocalTokenCount;

  //
  // The image comes from a firmware volume: every table and value it names
  // must lie inside it before it is trusted.
  //
  if (!PcdIsDatabaseImage (KnobstoreDb, Bytes) || !PcdDatabaseIsSound (KnobstoreDb, Bytes, mPeiLocalTokenCount + 1)) {
    ASSERT (FALSE);
    return EFI_COMPROMISED_DATA;
  }

  CONST PCD_DATABASE_HEADER  *Image = (CONST PCD_DATABASE_HEADER *)KnobstoreDb;

  mPcdDatabase.DxeDb = (PCD_DATABASE_HEADER *)AllocateZeroPool (PcdDatabaseBytes (Image));
  ASSERT (mPcdDatabase.DxeDb != NULL);
  if (mPcdDatabase.DxeDb == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (mPcdDatabase.DxeDb, Image, Image->Length);
  mPcdDatabase.DxeDb->SystemSkuId = mPcdDatabase.PeiDb->SystemSkuId;

  mDxeLocalTokenCount = mPcdDatabase.DxeDb->LocalTokenCount;
  mPcdTotalTokenCount = mPeiLocalTokenCount + mDxeLocalTokenCount;
  mPeiNexTokenCount   = PcdNonExTokenCount (mPcdDatabase.PeiDb);
  mDxeNexTokenCount   = PcdNonExTokenCount (mPcdDatabase.DxeDb);
  mPeiExMapTableEmpty = mPcdDatabase.PeiDb->ExTokenCount == 0;
  mDxeExMapTableEmpty = mPcdDatabase.DxeDb->ExTokenCount == 0;

  UINTN  ExTokens = (UINTN)mPcdDatabase.PeiDb->ExTokenCount + mPcdDatabase.DxeDb->ExTokenCount;

  TmpTokenSpaceBuffer      = (CONST EFI_GUID **)AllocateZeroPool ((ExTokens + 1) * sizeof (EFI_GUID *));
  TmpTokenSpaceBufferCount = 0;
  ASSERT (TmpTokenSpaceBuffer != NULL);

  mCallbackFnTable = (LIST_ENTRY *)AllocateZeroPool ((mPcdTotalTokenCount + 1) * sizeof (LIST_ENTRY));
  ASSERT (mCallbackFnTable != NULL);
  if (TmpTokenSpaceBuffer == nullptr || mCallbackFnTable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  for (UINTN Index = 0; Index < mPcdTotalTokenCount; Index++) {
    InitListHead (&mCallbackFnTable[Index]);
  }

  return EFI_SUCCESS;
}

EFI_STATUS
BuildDxePcdDatabase (
  VOID
  )
{
  VOID        *KnobstoreDb = nullptr;
  UINTN       Bytes        = 0;
  EFI_STATUS  Status;

  Status = GetSectionFromOwnFile (EFI_SECTION_RAW, 0, &KnobstoreDb, &Bytes);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = BuildDxePcdDatabaseFromImage (KnobstoreDb, Bytes);
  // The section read from the file is not kept: the database is a copy.
  FreePool (KnobstoreDb);
  return Status;
}
