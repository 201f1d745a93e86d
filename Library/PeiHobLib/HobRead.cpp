/** @file
  Finding HOBs: the list comes from the GetHobList service.
**/
#include <Library/HobLib.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

// Searches the HOB list by stepping from header to header until the end marker. GetNextHob does
// the walk by type, the GUID search repeats it over GUID extension HOBs, and the "first" variants
// start at the head that the service returns. A search tests its starting HOB too, so to continue
// after a match the caller must pass the HOB that follows it.
extern "C" VOID * EFIAPI
GetHobList (
  VOID
  )
{
  VOID        *HobList = nullptr;
  EFI_STATUS  Status   = PeiServicesGetHobList (&HobList);

  ASSERT_EFI_ERROR (Status);
  ASSERT (HobList != NULL);
  return HobList;
}

extern "C" VOID * EFIAPI
GetNextHob (
  IN UINT16      Type,
  IN CONST VOID  *HobStart
  )
{
  ASSERT (HobStart != NULL);

  EFI_PEI_HOB_POINTERS  Hob;

  Hob.Raw = (UINT8 *) HobStart;
  while (!END_OF_HOB_LIST (Hob)) {
    if (Hob.Header->HobType == Type) {
      return Hob.Raw;
    }

    Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob);
  }

  return nullptr;
}

extern "C" VOID * EFIAPI
GetFirstHob (
  IN UINT16  Type
  )
{
  return GetNextHob (Type, GetHobList ());
}

extern "C" VOID * EFIAPI
GetNextGuidHob (
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *HobStart
  )
{
  EFI_PEI_HOB_POINTERS  GuidHob;

  GuidHob.Raw = (UINT8 *) HobStart;
  // Null from GetNextHob ends the loop and becomes the result. A HOB with another name must be
  // stepped over in the body, or the same one would be found again without end.
  while ((GuidHob.Raw = (UINT8 *) GetNextHob (EFI_HOB_TYPE_GUID_EXTENSION, GuidHob.Raw)) != nullptr) {
    if (CompareGuid (Guid, &GuidHob.Guid->Name)) {
      break;
    }

    GuidHob.Raw = (UINT8 *) GET_NEXT_HOB (GuidHob);
  }

  return GuidHob.Raw;
}

extern "C" VOID * EFIAPI
GetFirstGuidHob (
  IN CONST EFI_GUID  *Guid
  )
{
  return GetNextGuidHob (Guid, GetHobList ());
}

extern "C" EFI_BOOT_MODE EFIAPI
GetHobBootMode (
  VOID
  )
{
  // No search is needed, because the hand-off HOB is the first in the list.
  return ((EFI_HOB_HANDOFF_INFO_TABLE *) GetHobList ())->BootMode;
}
