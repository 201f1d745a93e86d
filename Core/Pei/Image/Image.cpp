/** @file
  Image services of the foundation.

  This is where the load-file PPI, PEIM loading and the copy of Prelude
  into permanent memory go. Until they are here, nothing is installed and
  Prelude goes on in the code that is running.
**/
#include "../PeiMain.h"

extern "C" VOID
InitializeImageServices (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_PRIVATE_DATA  *OldCoreData
  )
{
}

extern "C" PRELUDE_MAIN_FUNCTION
ShadowPrelude (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  return PreludeMain;
}
