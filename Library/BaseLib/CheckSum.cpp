/** @file
  8- and 32-bit sums, and the checksum byte that makes a buffer sum to 0.
**/
#include "BaseLibInternals.h"

// Adds up a buffer's bytes or 32-bit words, dropping carries, and derives the byte that brings an
// 8-bit sum to zero. Length counts bytes in both forms.
extern "C" UINT8 EFIAPI
Sum8 (
  CONST UINT8  *Buffer,
  UINTN        Length
  )
{
  ASSERT (Buffer != NULL);
  ASSERT (Length <= (MAX_ADDRESS - ((UINTN) Buffer) + 1));

  UINT8  Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Buffer[Index]);
  }

  return Sum;
}

extern "C" UINT8 EFIAPI
CheckSum8 (
  CONST UINT8  *Buffer,
  UINTN        Length
  )
{
  // A sum of 0x30 gives 0xD0; a sum of 0 gives 0x100, which the cast cuts to 0.
  return (UINT8)(0x100 - Sum8 (Buffer, Length));
}

extern "C" UINT32 EFIAPI
Sum32 (
  CONST UINT32  *Buffer,
  UINTN         Length
  )
{
  ASSERT (Buffer != NULL);
  ASSERT (((UINTN) Buffer & 0x3) == 0);
  ASSERT ((Length & 0x3) == 0);
  ASSERT (Length <= (MAX_ADDRESS - ((UINTN) Buffer) + 1));

  UINT32  Sum = 0;
  for (UINTN Index = 0; Index < Length / sizeof (UINT32); Index++) {
    Sum += Buffer[Index];
  }

  return Sum;
}
