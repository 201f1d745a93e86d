/** @file
  The opcode handle: a pool buffer of IFR opcodes that grows as opcodes are
  appended.

  A buffer that cannot grow is reported to the caller (NULL) after the
  assertion, and the handle keeps its old bytes and position, so a caller
  that goes on sees a consistent, shorter buffer rather than a broken one.
**/
#include "HiiLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// Keeps a growing run of opcodes behind an opaque handle that records the buffer, its size and the
// position of the next free byte. The append functions all reach GrowOpCodeBuffer, which reserves
// space at that position and enlarges the buffer when needed, and then copy their bytes in. A
// handle comes from AllocateOpCodeHandle and ends with FreeOpCodeHandle, which releases buffer and
// handle together.
extern "C" VOID * EFIAPI
AllocateOpCodeHandle (
  VOID
  )
{
  OpCodeBuffer  *Handle = static_cast<OpCodeBuffer *>(AllocatePool (sizeof (OpCodeBuffer)));

  if (Handle == nullptr) {
    return nullptr;
  }

  Handle->Buffer = static_cast<UINT8 *>(AllocatePool (HII_LIB_OPCODE_ALLOCATION_SIZE));
  if (Handle->Buffer == nullptr) {
    FreePool (Handle);
    return nullptr;
  }

  Handle->BufferSize = HII_LIB_OPCODE_ALLOCATION_SIZE;
  Handle->Position   = 0;
  return Handle;
}

extern "C" VOID EFIAPI
FreeOpCodeHandle (
  VOID  *OpCodeHandle
  )
{
  ASSERT (OpCodeHandle != NULL);

  OpCodeBuffer  *Handle = static_cast<OpCodeBuffer *>(OpCodeHandle);
  if (Handle->Buffer != nullptr) {
    FreePool (Handle->Buffer);
  }

  FreePool (Handle);
}

// The reserved bytes are uninitialised and must be filled by the caller. The address holds only
// until the next growth, which may move the buffer.
extern "C" UINT8 * EFIAPI
GrowOpCodeBuffer (
  VOID   *OpCodeHandle,
  UINTN  Size
  )
{
  ASSERT (OpCodeHandle != NULL);

  OpCodeBuffer  *Handle = static_cast<OpCodeBuffer *>(OpCodeHandle);
  // Position never exceeds BufferSize, so the subtraction cannot wrap. With 10 bytes left, a Size
  // of 10 fits and 11 makes the buffer grow.
  if (Handle->BufferSize - Handle->Position < Size) {
    UINTN  NewSize = Handle->BufferSize + Size + HII_LIB_OPCODE_ALLOCATION_SIZE;
    // A sum that wrapped around is not larger than the old size and is treated like a failed
    // allocation.
    UINT8  *Buffer = (NewSize > Handle->BufferSize)
                     ? static_cast<UINT8 *>(ReallocatePool (Handle->BufferSize, NewSize, Handle->Buffer))
                     : nullptr;
    ASSERT (Buffer != NULL);
    if (Buffer == nullptr) {
      return nullptr;
    }

    Handle->Buffer     = Buffer;
    Handle->BufferSize = NewSize;
  }

  UINT8  *Reserved = Handle->Buffer + Handle->Position;
  Handle->Position += Size;
  return Reserved;
}

// Writes the header into the caller's template before copying it. ExtensionSize bytes are counted
// in the opcode's length and reserved behind the template, but left for the caller to write.
extern "C" UINT8 * EFIAPI
AppendOpCodeEx (
  VOID   *OpCodeHandle,
  VOID   *OpCodeTemplate,
  UINT8  OpCode,
  UINTN  OpCodeSize,
  UINTN  ExtensionSize,
  UINT8  Scope
  )
{
  ASSERT (OpCodeTemplate != NULL);
  // The length shares one byte with the scope bit and has 7 bits.
  ASSERT ((OpCodeSize + ExtensionSize) <= 0x7F);

  EFI_IFR_OP_HEADER  *Header = static_cast<EFI_IFR_OP_HEADER *>(OpCodeTemplate);
  Header->OpCode = OpCode;
  Header->Length = (UINT8)(OpCodeSize + ExtensionSize);
  Header->Scope  = (UINT8)(Scope & 1);

  UINT8  *OpCodeInBuffer = GrowOpCodeBuffer (OpCodeHandle, OpCodeSize + ExtensionSize);
  if (OpCodeInBuffer == nullptr) {
    return nullptr;
  }

  return static_cast<UINT8 *>(CopyMem (OpCodeInBuffer, OpCodeTemplate, OpCodeSize));
}

extern "C" UINT8 * EFIAPI
AppendOpCode (
  VOID   *OpCodeHandle,
  VOID   *OpCodeTemplate,
  UINT8  OpCode,
  UINTN  OpCodeSize
  )
{
  return AppendOpCodeEx (OpCodeHandle, OpCodeTemplate, OpCode, OpCodeSize, 0, 0);
}

// Takes the bytes as they are, with their own lengths and scope bits.
extern "C" UINT8 * EFIAPI
AppendRawOpCodes (
  VOID         *OpCodeHandle,
  CONST UINT8  *RawBuffer,
  UINTN        RawBufferSize
  )
{
  ASSERT (RawBuffer != NULL);

  UINT8  *Raw = GrowOpCodeBuffer (OpCodeHandle, RawBufferSize);
  if (Raw == nullptr) {
    return nullptr;
  }

  return static_cast<UINT8 *>(CopyMem (Raw, RawBuffer, RawBufferSize));
}

// Copies only the used part of the other handle, which remains the caller's to free.
extern "C" UINT8 * EFIAPI
AppendOpCodeHandle (
  VOID  *OpCodeHandle,
  VOID  *RawOpCodeHandle
  )
{
  ASSERT (RawOpCodeHandle != NULL);

  OpCodeBuffer  *Raw = static_cast<OpCodeBuffer *>(RawOpCodeHandle);
  return AppendRawOpCodes (OpCodeHandle, Raw->Buffer, Raw->Position);
}
