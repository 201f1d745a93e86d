/** @file
  The PEI database: found in a raw section of Knobseed's own file, copied
  into its GUID HOB with a HOB of callback slots beside it, and found again
  through the HOB on every call (the HOB list moves with temporary RAM).
**/
#include "Knobseed.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

namespace {

/// Bytes of the data of the section whose data starts at Data.
UINTN
SectionDataSize (
  CONST VOID  *Data
  )
{
  CONST EFI_COMMON_SECTION_HEADER  *Header = (CONST EFI_COMMON_SECTION_HEADER *)Data - 1;
  UINTN                            Size    = Header->Size[0] | (Header->Size[1] << 8) | (Header->Size[2] << 16);

  if (Size == SECTION_SIZE_LIMIT) {
    CONST EFI_COMMON_SECTION_HEADER2  *Header2 = (CONST EFI_COMMON_SECTION_HEADER2 *)Data - 1;

    return Header2->ExtendedSize >= sizeof (*Header2) ? Header2->ExtendedSize - sizeof (*Header2) : 0;
  }

  return Size >= sizeof (*Header) ? Size - sizeof (*Header) : 0;
}

} // namespace

PCD_DATABASE_HEADER *
LocatePeiPcdDatabaseImage (
  EFI_PEI_FILE_HANDLE  FileHandle
  )
{
  VOID        *Data = nullptr;
  EFI_STATUS  Status;

  ASSERT (FileHandle != NULL);
  Status = PeiServicesFfsFindSectionData (EFI_SECTION_RAW, FileHandle, &Data);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status) || Data == nullptr) {
    return nullptr;
  }

  //
  // The image comes from a firmware volume: besides its signature, every
  // table and value it names must lie inside it before it is trusted.
  //
  PCD_DATABASE_HEADER  *Image = (PCD_DATABASE_HEADER *)Data;
  UINTN                Bytes  = SectionDataSize (Data);

  //
  // Its callback slots go into a GUID HOB of their own, which must hold them.
  //
  if (!PcdIsDatabaseImage (Image, Bytes) || !PcdDatabaseIsSound (Image, Bytes, 1) ||
      (UINTN)Image->LocalTokenCount * PEI_PCD_CALLBACK_SLOTS_PER_TOKEN * sizeof (PCD_PPI_CALLBACK) > PCD_LARGEST_GUID_HOB_DATA)
  {
    ASSERT (FALSE);
    return nullptr;
  }

  return Image;
}

EFI_STATUS
BuildPeiPcdDatabase (
  EFI_PEI_FILE_HANDLE  FileHandle
  )
{
  PCD_DATABASE_HEADER  *PeiPcdDbBinary = LocatePeiPcdDatabaseImage (FileHandle);

  ASSERT (PeiPcdDbBinary != NULL);
  if (PeiPcdDbBinary == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINTN  DatabaseBytes = PcdDatabaseBytes (PeiPcdDbBinary);
  VOID   *Database     = BuildGuidHob (&PeiPcdDatabaseHobGuid, DatabaseBytes);

  ASSERT (Database != NULL);
  if (Database == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  ZeroMem (Database, DatabaseBytes);
  CopyMem (Database, PeiPcdDbBinary, PeiPcdDbBinary->Length);

  UINTN  SlotBytes = (UINTN)PeiPcdDbBinary->LocalTokenCount * PEI_PCD_CALLBACK_SLOTS_PER_TOKEN * sizeof (PCD_PPI_CALLBACK);
  VOID   *Slots    = BuildGuidHob (&KnobseedCallbackHobGuid, SlotBytes);

  ASSERT (Slots != NULL);
  if (Slots == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  ZeroMem (Slots, SlotBytes);
  return EFI_SUCCESS;
}

PCD_DATABASE_HEADER *
GetPeiPcdDatabase (
  VOID
  )
{
  VOID  *GuidHob = GetFirstGuidHob (&PeiPcdDatabaseHobGuid);

  ASSERT (GuidHob != NULL);
  return GuidHob == nullptr ? nullptr : (PCD_DATABASE_HEADER *)GET_GUID_HOB_DATA (GuidHob);
}

PCD_PPI_CALLBACK *
GetPeiPcdCallbackSlots (
  UINTN  TokenNumber
  )
{
  VOID  *GuidHob = GetFirstGuidHob (&KnobseedCallbackHobGuid);

  ASSERT (GuidHob != NULL);
  if (GuidHob == nullptr) {
    return nullptr;
  }

  return (PCD_PPI_CALLBACK *)GET_GUID_HOB_DATA (GuidHob) + (TokenNumber - 1) * PEI_PCD_CALLBACK_SLOTS_PER_TOKEN;
}
