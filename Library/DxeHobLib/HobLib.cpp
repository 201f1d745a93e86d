/** @file
  Read access to the HOB list that the PEI phase handed over, found in the
  configuration table by the constructor.
**/
#include <Library/HobLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>
#include <Guid/HobList.h>

namespace {
VOID  *mHobList = nullptr;

CONST EFI_HOB_GENERIC_HEADER *
AsHob (
  CONST VOID  *Hob
  )
{
  return (CONST EFI_HOB_GENERIC_HEADER *)Hob;
}
}

extern "C" {
EFI_STATUS
EFIAPI
HobLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = GetConfigurationTable (&gEfiHobListGuid, &mHobList);
  ASSERT_EFI_ERROR (Status);
  ASSERT (mHobList != NULL);
  return Status;
}

VOID *
EFIAPI
GetHobList (
  VOID
  )
{
  ASSERT (mHobList != NULL);
  return mHobList;
}

VOID *
EFIAPI
GetNextHob (
  IN UINT16      Type,
  IN CONST VOID  *HobStart
  )
{
  CONST EFI_HOB_GENERIC_HEADER  *Hob;

  ASSERT (HobStart != NULL);
  for (Hob = AsHob (HobStart); Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = AsHob ((CONST UINT8 *)Hob + Hob->HobLength))
  {
    //
    // A HOB shorter than its header would make the walk stand still, here
    // or in a caller that steps past what it was given.
    //
    if (Hob->HobLength < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }

    if (Hob->HobType == Type) {
      return (VOID *)Hob;
    }
  }

  return NULL;
}

VOID *
EFIAPI
GetFirstHob (
  IN UINT16  Type
  )
{
  return GetNextHob (Type, GetHobList ());
}

VOID *
EFIAPI
GetNextGuidHob (
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *HobStart
  )
{
  CONST EFI_HOB_GUID_TYPE  *GuidHob;

  for (GuidHob = (CONST EFI_HOB_GUID_TYPE *)GetNextHob (EFI_HOB_TYPE_GUID_EXTENSION, HobStart);
       GuidHob != NULL;
       GuidHob = (CONST EFI_HOB_GUID_TYPE *)GetNextHob (
                                              EFI_HOB_TYPE_GUID_EXTENSION,
                                              (CONST UINT8 *)GuidHob + GuidHob->Header.HobLength
                                              ))
  {
    if (CompareGuid (Guid, &GuidHob->Name)) {
      return (VOID *)GuidHob;
    }
  }

  return NULL;
}

VOID *
EFIAPI
GetFirstGuidHob (
  IN CONST EFI_GUID  *Guid
  )
{
  return GetNextGuidHob (Guid, GetHobList ());
}

EFI_BOOT_MODE
EFIAPI
GetHobBootMode (
  VOID
  )
{
  return ((CONST EFI_HOB_HANDOFF_INFO_TABLE *)GetHobList ())->BootMode;
}
}
