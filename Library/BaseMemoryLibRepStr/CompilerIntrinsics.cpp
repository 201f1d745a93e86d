/** @file
  The memory functions the compiler calls on its own in the firmware build
  (structure copies, array initialisers, loops it recognises). They have the
  plain C calling convention of the target and sit on the string
  instructions, so none of them can end up calling itself.
**/
#include "MemLibInternals.h"

extern "C" {

MEMLIB_NO_BUILTIN void *
memmove (
  void           *Destination,
  const void     *Source,
  __SIZE_TYPE__  Count
  )
{
  if ((Count != 0) && (Destination != Source)) {
    InternalMemCopyMem (Destination, Source, Count);
  }

  return Destination;
}

MEMLIB_NO_BUILTIN void *
memcpy (
  void           *Destination,
  const void     *Source,
  __SIZE_TYPE__  Count
  )
{
  // The direction test costs one comparison and keeps an overlapping caller
  // (which breaks memcpy's rule) from corrupting its data.
  return memmove (Destination, Source, Count);
}

MEMLIB_NO_BUILTIN void *
memset (
  void           *Destination,
  int            Value,
  __SIZE_TYPE__  Count
  )
{
  InternalMemSetMem (Destination, Count, (UINT8)Value);
  return Destination;
}

MEMLIB_NO_BUILTIN int
memcmp (
  const void     *Left,
  const void     *Right,
  __SIZE_TYPE__  Count
  )
{
  const INTN  Difference = InternalMemCompareMem (Left, Right, Count);

  return (Difference > 0) - (Difference < 0);
}

}
