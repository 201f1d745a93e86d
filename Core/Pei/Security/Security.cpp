/** @file
  Security services of the foundation.

  This is where the Security2 notify and PEIM authentication go; until they
  are here nothing is registered.
**/
#include "../PeiMain.h"

extern "C" VOID
InitSecurityServices (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_PRIVATE_DATA  *OldCoreData
  )
{
}
