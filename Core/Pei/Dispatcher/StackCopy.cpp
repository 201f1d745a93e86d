/** @file
  Copying the live stack at migration: a plain copy of memory (one routine,
  so the host test bed can copy a stack its checkers watch).
**/
#include "Dispatcher.h"

#include <Library/BaseMemoryLib.h>

extern "C" VOID
CopyLiveStack (
  OUT VOID       *Destination,
  IN CONST VOID  *Source,
  IN UINTN       Length
  )
{
  CopyMem (Destination, Source, Length);
}
