/** @file
  Pool from the AllocatePool service (memory-pool HOBs). Pool is never
  freed in the PEI phase, so FreePool does nothing.
**/
#include <Library/MemoryAllocationLib.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

// Serves pool requests through the PEI service and turns a failure status into null. The zeroing,
// copying and resizing functions build on AllocatePool and pass its null on. As nothing is given
// back, each resize uses up a new buffer while the old one stays in place.
extern "C" VOID * EFIAPI
AllocatePool (
  IN UINTN  AllocationSize
  )
{
  VOID  *Buffer;

  if (EFI_ERROR (PeiServicesAllocatePool (AllocationSize, &Buffer))) {
    return nullptr;
  }

  return Buffer;
}

extern "C" VOID * EFIAPI
AllocateZeroPool (
  IN UINTN  AllocationSize
  )
{
  VOID  *Buffer = AllocatePool (AllocationSize);

  if (Buffer != nullptr) {
    ZeroMem (Buffer, AllocationSize);
  }

  return Buffer;
}

extern "C" VOID * EFIAPI
AllocateCopyPool (
  IN UINTN       AllocationSize,
  IN CONST VOID  *Buffer
  )
{
  ASSERT (Buffer != NULL);
  // The + 1 lets the source end exactly at the last address: at MAX_ADDRESS - 0x10, up to 0x11
  // bytes are allowed.
  ASSERT (AllocationSize <= (MAX_ADDRESS - (UINTN) Buffer + 1));

  VOID  *Memory = AllocatePool (AllocationSize);

  if (Memory != nullptr) {
    CopyMem (Memory, Buffer, AllocationSize);
  }

  return Memory;
}

extern "C" VOID * EFIAPI
ReallocatePool (
  IN UINTN  OldSize,
  IN UINTN  NewSize,
  IN VOID   *OldBuffer
  )
{
  VOID  *NewBuffer = AllocateZeroPool (NewSize);

  if ((NewBuffer != nullptr) && (OldBuffer != nullptr)) {
    // The smaller size bounds both the read and the write. When growing, the bytes past OldSize
    // stay zero from AllocateZeroPool. If the allocation fails, the old buffer is left untouched.
    CopyMem (NewBuffer, OldBuffer, MIN (OldSize, NewSize));
    FreePool (OldBuffer);
  }

  return NewBuffer;
}

extern "C" VOID EFIAPI
FreePool (
  IN VOID  *Buffer
  )
{
}
