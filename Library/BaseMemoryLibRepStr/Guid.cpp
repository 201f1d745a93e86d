/** @file
  GUIDs are read and written as two unaligned 64-bit halves.
**/
#include "MemLibInternals.h"

#include <Library/BaseLibCore.h>

extern "C" GUID * EFIAPI
CopyGuid (
  GUID        *DestinationGuid,
  CONST GUID  *SourceGuid
  )
{
  WriteUnaligned64 ((UINT64 *)DestinationGuid, ReadUnaligned64 ((CONST UINT64 *)SourceGuid));
  // Adding 1 to the UINT64 pointer steps 8 bytes, to the second half of the GUID.
  WriteUnaligned64 ((UINT64 *)DestinationGuid + 1, ReadUnaligned64 ((CONST UINT64 *)SourceGuid + 1));
  return DestinationGuid;
}

extern "C" BOOLEAN EFIAPI
CompareGuid (
  CONST GUID  *Guid1,
  CONST GUID  *Guid2
  )
{
  return (BOOLEAN)((ReadUnaligned64 ((CONST UINT64 *)Guid1) == ReadUnaligned64 ((CONST UINT64 *)Guid2)) &&
                   (ReadUnaligned64 ((CONST UINT64 *)Guid1 + 1) == ReadUnaligned64 ((CONST UINT64 *)Guid2 + 1)));
}

extern "C" BOOLEAN EFIAPI
IsZeroGuid (
  CONST GUID  *Guid
  )
{
  return (BOOLEAN)((ReadUnaligned64 ((CONST UINT64 *)Guid) == 0) && (ReadUnaligned64 ((CONST UINT64 *)Guid + 1) == 0));
}

extern "C" VOID * EFIAPI
ScanGuid (
  CONST VOID  *Buffer,
  UINTN       Length,
  CONST GUID  *Guid
  )
{
  CONST GUID  *GuidPtr = (CONST GUID *)Buffer;

  // Four-byte alignment is enough, as CompareGuid reads its halves unaligned.
  ASSERT (((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0);
  ASSERT (Length <= (MAX_ADDRESS - (UINTN)Buffer + 1));
  // The size is 16, so the mask is 15: a Length of 40 leaves 8 and asserts, 48 passes.
  ASSERT ((Length & (sizeof (*GuidPtr) - 1)) == 0);

  // A Length of 48 gives three candidates at offsets 0, 16 and 32; a match at any other offset is
  // not found. A Length of 0 makes End equal to GuidPtr, so nothing is read and the result is
  // nullptr.
  for (CONST GUID *End = GuidPtr + Length / sizeof (*GuidPtr); GuidPtr < End; GuidPtr++) {
    if (CompareGuid (GuidPtr, Guid)) {
      return (VOID *)GuidPtr;
    }
  }

  return nullptr;
}
