/** @file
  The image entry of Prelude.
**/
#include <Library/PreludeEntryPoint.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

extern "C" VOID EFIAPI
PreludeEntryPoint (
  IN CONST EFI_SEC_PEI_HAND_OFF    *SecCoreData,
  IN CONST EFI_PEI_PPI_DESCRIPTOR  *PpiList
  )
{
  PreludeMain (SecCoreData, PpiList, NULL);

  // PreludeMain never comes back.
  ASSERT (FALSE);
  for ( ; ;) {
    DeadLoop ();
  }
}
