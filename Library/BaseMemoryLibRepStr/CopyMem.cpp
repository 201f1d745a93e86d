/** @file
  CopyMem: a move that is correct for overlapping ranges.
**/
#include "MemLibInternals.h"

extern "C" VOID * EFIAPI
CopyMem (
  VOID        *DestinationBuffer,
  CONST VOID  *SourceBuffer,
  UINTN       Length
  )
{
  // Nothing to move: not even the ranges are looked at.
  if ((Length == 0) || (DestinationBuffer == SourceBuffer)) {
    return DestinationBuffer;
  }

  MEMLIB_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)DestinationBuffer));
  MEMLIB_ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)SourceBuffer));

  return InternalMemCopyMem (DestinationBuffer, SourceBuffer, Length);
}
