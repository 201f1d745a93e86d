/** @file
  The bounded memory reader of the loader.
**/
#include "PeCoffLoaderInternal.h"

// Serves reads from the memory block that FileHandle describes. A read past the end is shortened,
// not refused: with a source of 100 bytes, offset 90 and *ReadSize 20, it copies 10 bytes, stores
// 10 in *ReadSize and succeeds.
extern "C"
RETURN_STATUS
EFIAPI
PeCoffLoaderImageReadFromMemory (
  IN     VOID   *FileHandle,
  IN     UINTN  FileOffset,
  IN OUT UINTN  *ReadSize,
  OUT    VOID   *Buffer
  )
{
  CONST PE_COFF_LOADER_IMAGE_SOURCE  *Source = (CONST PE_COFF_LOADER_IMAGE_SOURCE *)FileHandle;
  UINTN                              Available;

  if ((Source == nullptr) || (ReadSize == nullptr) || (Buffer == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  Available = (FileOffset < Source->Size) ? Source->Size - FileOffset : 0;
  if (*ReadSize > Available) {
    *ReadSize = Available;
  }

  // Nothing is copied when Buffer already is the requested source range.
  if ((*ReadSize != 0) && ((CONST UINT8 *)Source->Buffer + FileOffset != Buffer)) {
    CopyMem (Buffer, (CONST UINT8 *)Source->Buffer + FileOffset, *ReadSize);
  }

  return RETURN_SUCCESS;
}

BOOLEAN
PeCoffReadExactly (
  PE_COFF_LOADER_READ_FILE  Read,
  VOID                      *Handle,
  UINT64                    Offset,
  UINT64                    Size,
  VOID                      *Buffer
  )
{
  UINTN  ReadSize = (UINTN)Size;

  if (Read == nullptr) {
    return FALSE;
  }

  if (RETURN_ERROR (Read (Handle, (UINTN)Offset, &ReadSize, Buffer))) {
    return FALSE;
  }

  // Comparing with the 64-bit Size also fails a request whose size was cut by the cast to UINTN.
  return (BOOLEAN)(ReadSize == Size);
}
