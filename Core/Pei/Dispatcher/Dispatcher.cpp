/** @file
  The PEIM dispatcher.

  This is where the dispatcher goes: FV walks, a-priori ordering, dependency
  expressions, PEIM entry and the migration to permanent memory. Until it is
  here no PEIM is found, so nothing is dispatched and no PEIM can be the
  running one.
**/
#include "../PeiMain.h"

extern "C" VOID
DispatchPeims (
  IN CONST EFI_SEC_PEI_HAND_OFF   *SecCoreData,
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  ProcessPendingNotifies (Private);
}

extern "C" EFI_STATUS EFIAPI
PeiRegisterForShadow (
  IN EFI_PEI_FILE_HANDLE  FileHandle
  )
{
  return EFI_NOT_FOUND;
}
