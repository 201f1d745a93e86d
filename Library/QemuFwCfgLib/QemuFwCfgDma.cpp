/** @file
  One DMA read of the selected item into a buffer.

  The request record lives on the stack; the device reads it, moves the
  bytes and writes the control field back (0 when done, the error bit on a
  failure). QEMU finishes the transfer within the port write that starts
  it, so the poll normally sees the result at once.
**/
#include <IndustryStandard/QemuFwCfg.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include "QemuFwCfgLibInternal.h"

namespace {

/// The control field as the device leaves it, from big-endian.
UINT32
DmaControlOf (
  CONST volatile FW_CFG_DMA_ACCESS  *Access
  )
{
  return ByteSwap32 (Access->Control);
}

} // namespace

VOID
InternalQemuFwCfgReadBytesThroughDma (
  UINT32  Size,
  VOID    *Buffer
  )
{
  volatile FW_CFG_DMA_ACCESS  Access;
  UINT64                      AccessAddress;
  UINT32                      Status;

  if (Size == 0) {
    return;
  }

  Access.Control = ByteSwap32 (FW_CFG_DMA_CTL_READ);
  Access.Length  = ByteSwap32 (Size);
  Access.Address = ByteSwap64 ((UINT64)(UINTN)Buffer);

  //
  // The record must be in memory before the device is told where it is.
  //
  AccessAddress = (UINT64)(UINTN)&Access;
  MemoryBarrier ();
  IoWrite32 (FW_CFG_IO_DMA_ADDRESS_HIGH, ByteSwap32 ((UINT32)(AccessAddress >> 32)));
  IoWrite32 (FW_CFG_IO_DMA_ADDRESS_LOW, ByteSwap32 ((UINT32)AccessAddress));
  MemoryBarrier ();

  do {
    Status = DmaControlOf (&Access);
    if ((Status & FW_CFG_DMA_CTL_ERROR) != 0) {
      break;
    }
  } while (Status != 0);

  ASSERT ((Status & 0x00000001) == 0);
  MemoryBarrier ();
}
