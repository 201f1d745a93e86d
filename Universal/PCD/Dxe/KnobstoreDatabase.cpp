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
UINTN            PeiLocalTokenCount      = 0;
UINTN            DxeLocalTokenCount      = 0;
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
/// A HOB whose database is unsound gives EFI_COMPROMISED_DATA: its token
/// numbers are taken, so the DXE tokens cannot be numbered without it.
EFI_STATUS
TakePeiDatabase (
  PCD_DATABASE_HEADER  **PeiDb
  )
{
  VOID  *GuidHob = GetFirstGuidHob (&PeiPcdDatabaseHobGuid);

  if (GuidHob != nullptr) {
    PCD_DATABASE_HEADER  *Hob  = (PCD_DATABASE_HEADER *)GET_GUID_HOB_DATA (GuidHob);
    UINTN                Bytes = GET_GUID_HOB_DATA_SIZE (GuidHob);

    if (PcdIsDatabaseImage (Hob, Bytes) && PcdDatabaseIsSound (Hob, Bytes, 1) && PcdDatabaseBytes (Hob) <= Bytes) {
      mPeiDatabaseEmpty = FALSE;
      *PeiDb            = Hob;
      return EFI_SUCCESS;
    }

    ASSERT (FALSE);
    return EFI_COMPROMISED_DATA;
  }

  *PeiDb = (PCD_DATABASE_HEADER *)AllocateZeroPool (sizeof (PCD_DATABASE_HEADER));
  return *PeiDb == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/// Frees what a failed build made (the PEI database of the HOB stays) and
/// leaves the service empty.
VOID
FreeDxePcdDatabase (
  VOID
  )
{
  if (mPcdDatabase.PeiDb != nullptr && mPeiDatabaseEmpty) {
    FreePool (mPcdDatabase.PeiDb);
  }

  if (mPcdDatabase.DxeDb != nullptr) {
    FreePool (mPcdDatabase.DxeDb);
  }

  if (TmpTokenSpaceBuffer != nullptr) {
    FreePool ((VOID *)TmpTokenSpaceBuffer);
  }

  if (mCallbackFnTable != nullptr) {
    FreePool (mCallbackFnTable);
  }

  mPcdDatabase        = { nullptr, nullptr };
  TmpTokenSpaceBuffer = nullptr;
  mCallbackFnTable    = nullptr;
  PeiLocalTokenCount = DxeLocalTokenCount = mPcdTotalTokenCount = 0;
  mPeiDatabaseEmpty   = TRUE;
}

/// The build's steps after the PEI database is taken; an allocation that
/// fails is EFI_OUT_OF_RESOURCES (the caller frees what was made).
EFI_STATUS
CopyDxeDatabase (
  CONST VOID  *KnobstoreDb,
  UINTN       Bytes
  )
{
  //
  // The image comes from a firmware volume: every table and value it names
  // must lie inside it before it is trusted.
  //
  if (!PcdIsDatabaseImage (KnobstoreDb, Bytes) || !PcdDatabaseIsSound (KnobstoreDb, Bytes, PeiLocalTokenCount + 1)) {
    ASSERT (FALSE);
    return EFI_COMPROMISED_DATA;
  }

  CONST PCD_DATABASE_HEADER  *Image = (CONST PCD_DATABASE_HEADER *)KnobstoreDb;

  mPcdDatabase.DxeDb = (PCD_DATABASE_HEADER *)AllocateZeroPool (PcdDatabaseBytes (Image));
  if (mPcdDatabase.DxeDb == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (mPcdDatabase.DxeDb, Image, Image->Length);
  mPcdDatabase.DxeDb->SystemSkuId = mPcdDatabase.PeiDb->SystemSkuId;

  DxeLocalTokenCount = mPcdDatabase.DxeDb->LocalTokenCount;
  mPcdTotalTokenCount = PeiLocalTokenCount + DxeLocalTokenCount;
  mPeiNexTokenCount   = PcdNonExTokenCount (mPcdDatabase.PeiDb);
  mDxeNexTokenCount   = PcdNonExTokenCount (mPcdDatabase.DxeDb);
  mPeiExMapTableEmpty = mPcdDatabase.PeiDb->ExTokenCount == 0;
  mDxeExMapTableEmpty = mPcdDatabase.DxeDb->ExTokenCount == 0;

  UINTN  ExTokens = (UINTN)mPcdDatabase.PeiDb->ExTokenCount + mPcdDatabase.DxeDb->ExTokenCount;

  TmpTokenSpaceBuffer      = (CONST EFI_GUID **)AllocateZeroPool ((ExTokens + 1) * sizeof (EFI_GUID *));
  TmpTokenSpaceBufferCount = 0;
  mCallbackFnTable         = (LIST_ENTRY *)AllocateZeroPool ((mPcdTotalTokenCount + 1) * sizeof (LIST_ENTRY));
  if (TmpTokenSpaceBuffer == nullptr || mCallbackFnTable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  for (UINTN Index = 0; Index < mPcdTotalTokenCount; Index++) {
    InitListHead (&mCallbackFnTable[Index]);
  }

  return EFI_SUCCESS;
}

} // namespace

PCD_TOKEN_PLACE
GetTokenPlace (
  UINTN  TokenNumber
  )
{
  if (TokenNumber <= PeiLocalTokenCount) {
    return { mPcdDatabase.PeiDb, TokenNumber - 1, 1 };
  }

  return { mPcdDatabase.DxeDb, TokenNumber - PeiLocalTokenCount - 1, PeiLocalTokenCount + 1 };
}

//
// A database that is not sound is the system's own build data gone wrong
// and is asserted; running out of memory is not, and gives
// EFI_OUT_OF_RESOURCES. Either way nothing is kept: the service is not
// installed rather than installed with tokens under other numbers.
//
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

  mPcdDatabase        = { nullptr, nullptr };
  TmpTokenSpaceBuffer = nullptr;
  mCallbackFnTable    = nullptr;
  mPeiDatabaseEmpty   = TRUE;

  EFI_STATUS  Status = TakePeiDatabase (&mPcdDatabase.PeiDb);

  if (!EFI_ERROR (Status)) {
    PeiLocalTokenCount = mPcdDatabase.PeiDb->LocalTokenCount;
    Status              = CopyDxeDatabase (KnobstoreDb, Bytes);
  }

  if (EFI_ERROR (Status)) {
    FreeDxePcdDatabase ();
  }

  return Status;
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
  if (EFI_ERROR (Status)) {
    // A file without its database is a build fault; no memory to read it is not.
    if (Status != EFI_OUT_OF_RESOURCES) {
      ASSERT_EFI_ERROR (Status);
    }

    return Status;
  }

  Status = BuildDxePcdDatabaseFromImage (KnobstoreDb, Bytes);
  // The section read from the file is not kept: the database is a copy.
  FreePool (KnobstoreDb);
  return Status;
}
