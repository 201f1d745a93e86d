/** @file
  The handler tables: creating one and walking them in HOB-list order.
**/
#include "ReportStatusCodeRouterPei.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>

STATUS_CODE_HANDLER_TABLE *
CreateHandlerTableHob (
  VOID
  )
{
  UINTN  *NumberOfEntries;

  NumberOfEntries = (UINTN *)BuildGuidHob (&StatusCodeHandlerTableHobGuid, sizeof (STATUS_CODE_HANDLER_TABLE));
  ASSERT (NumberOfEntries != NULL);
  if (NumberOfEntries == nullptr) {
    return nullptr;
  }

  //
  // Only the slots below the count are ever read, so they are not cleared.
  //
  *NumberOfEntries = 0;
  return (STATUS_CODE_HANDLER_TABLE *)NumberOfEntries;
}

namespace {

/// The table in the data of a GUID HOB found by the HOB library, or NULL.
STATUS_CODE_HANDLER_TABLE *
TableOfHob (
  VOID  *GuidHob
  )
{
  if (GuidHob == nullptr) {
    return nullptr;
  }

  return (STATUS_CODE_HANDLER_TABLE *)GET_GUID_HOB_DATA (GuidHob);
}

} // namespace

STATUS_CODE_HANDLER_TABLE *
FirstHandlerTable (
  VOID
  )
{
  return TableOfHob (GetFirstGuidHob (&StatusCodeHandlerTableHobGuid));
}

STATUS_CODE_HANDLER_TABLE *
NextHandlerTable (
  IN STATUS_CODE_HANDLER_TABLE  *Table
  )
{
  VOID  *Hob;

  Hob = (UINT8 *)Table - sizeof (EFI_HOB_GUID_TYPE);
  return TableOfHob (GetNextGuidHob (&StatusCodeHandlerTableHobGuid, GET_NEXT_HOB (Hob)));
}
