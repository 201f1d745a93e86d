/** @file
  Block I/O and block I/O 2 on a disk's memory: each transfer is one
  memory copy, checked against the media and the disk's bounds first.

  A disk whose size is not a multiple of the block size has a last block
  that reaches past its memory. Reads of those bytes give zeros and writes
  to them are dropped, so the disk never touches memory that is not its own.
**/
#include "Memvolume.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

enum class Direction { ToBuffer, ToDisk };

/// The request checks of both directions, in the order the block I/O
/// protocol answers them. BufferSize is not 0.
EFI_STATUS
CheckTransfer (
  CONST EFI_BLOCK_IO_MEDIA  *Media,
  UINT32                    MediaId,
  EFI_LBA                   Lba,
  UINTN                     BufferSize,
  CONST VOID                *Buffer,
  Direction                 Way
  )
{
  UINT64  Blocks;

  if (MediaId != Media->MediaId) {
    return EFI_MEDIA_CHANGED;
  }

  if ((Way == Direction::ToDisk) && Media->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }

  if ((BufferSize % Media->BlockSize) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }

  // Written as differences so that no sum can wrap around 2^64.
  Blocks = BufferSize / Media->BlockSize;
  if ((Lba > Media->LastBlock) || (Blocks - 1 > Media->LastBlock - Lba)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((Media->IoAlign > 1) && (((UINTN)Buffer % Media->IoAlign) != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  return EFI_SUCCESS;
}

/// Copies a checked transfer; bytes past the disk's end read as zeros and
/// are not written.
VOID
CopyTransfer (
  CONST RamDiskInstance  *Disk,
  EFI_LBA                Lba,
  UINTN                  BufferSize,
  VOID                   *Buffer,
  Direction              Way
  )
{
  UINT64  Offset;
  UINTN   InDisk;
  UINT8   *Memory;

  Offset = Lba * RAM_DISK_BLOCK_SIZE;
  InDisk = (UINTN)((Disk->Size - Offset < BufferSize) ? Disk->Size - Offset : BufferSize);
  Memory = (UINT8 *)(UINTN)(Disk->StartingAddr + Offset);
  if (Way == Direction::ToBuffer) {
    CopyMem (Buffer, Memory, InDisk);
    ZeroMem ((UINT8 *)Buffer + InDisk, BufferSize - InDisk);
  } else {
    CopyMem (Memory, Buffer, InDisk);
  }
}

EFI_STATUS
Transfer (
  RamDiskInstance  *Disk,
  UINT32           MediaId,
  EFI_LBA          Lba,
  UINTN            BufferSize,
  VOID             *Buffer,
  Direction        Way
  )
{
  EFI_STATUS  Status;

  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }

  Status = CheckTransfer (&Disk->Media, MediaId, Lba, BufferSize, Buffer, Way);
  if (!EFI_ERROR (Status)) {
    CopyTransfer (Disk, Lba, BufferSize, Buffer, Way);
  }

  return Status;
}

/// A request that succeeded at once completes its token, when it has one.
VOID
CompleteToken (
  EFI_BLOCK_IO2_TOKEN  *Token
  )
{
  if ((Token != nullptr) && (Token->Event != nullptr)) {
    Token->TransactionStatus = EFI_SUCCESS;
    gBS->SignalEvent (Token->Event);
  }
}

EFI_STATUS
TransferEx (
  EFI_BLOCK_IO2_PROTOCOL  *This,
  UINT32                  MediaId,
  EFI_LBA                 Lba,
  EFI_BLOCK_IO2_TOKEN     *Token,
  UINTN                   BufferSize,
  VOID                    *Buffer,
  Direction               Way
  )
{
  EFI_STATUS  Status;

  Status = Transfer (RAM_DISK_FROM_BLOCK_IO2 (This), MediaId, Lba, BufferSize, Buffer, Way);
  if (!EFI_ERROR (Status)) {
    CompleteToken (Token);
  }

  return Status;
}

}  // namespace

extern "C" {

VOID
RamDiskSetupBlockIo (
  IN OUT RamDiskInstance  *Instance
  )
{
  EFI_BLOCK_IO_MEDIA  *Media;

  Media = &Instance->Media;
  ZeroMem (Media, sizeof (*Media));
  Media->MediaId          = 0;
  Media->RemovableMedia   = FALSE;
  Media->MediaPresent     = TRUE;
  Media->LogicalPartition = FALSE;
  Media->ReadOnly         = FALSE;
  Media->WriteCaching     = FALSE;
  Media->BlockSize        = RAM_DISK_BLOCK_SIZE;
  Media->IoAlign          = 0;
  Media->LastBlock        = (Instance->Size + RAM_DISK_BLOCK_SIZE - 1) / RAM_DISK_BLOCK_SIZE - 1;

  Instance->BlockIo.Revision    = EFI_BLOCK_IO_PROTOCOL_REVISION;
  Instance->BlockIo.Media       = Media;
  Instance->BlockIo.Reset       = RamDiskBlockIoReset;
  Instance->BlockIo.ReadBlocks  = RamDiskBlockIoReadBlocks;
  Instance->BlockIo.WriteBlocks = RamDiskBlockIoWriteBlocks;
  Instance->BlockIo.FlushBlocks = RamDiskBlockIoFlushBlocks;

  Instance->BlockIo2.Media         = Media;
  Instance->BlockIo2.Reset         = RamDiskBlockIo2Reset;
  Instance->BlockIo2.ReadBlocksEx  = RamDiskBlockIo2ReadBlocksEx;
  Instance->BlockIo2.WriteBlocksEx = RamDiskBlockIo2WriteBlocksEx;
  Instance->BlockIo2.FlushBlocksEx = RamDiskBlockIo2FlushBlocksEx;
}

EFI_STATUS
EFIAPI
RamDiskBlockIoReset (
  IN EFI_BLOCK_IO_PROTOCOL  *This,
  IN BOOLEAN                ExtendedVerification
  )
{
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
RamDiskBlockIoReadBlocks (
  IN  EFI_BLOCK_IO_PROTOCOL  *This,
  IN  UINT32                 MediaId,
  IN  EFI_LBA                Lba,
  IN  UINTN                  BufferSize,
  OUT VOID                   *Buffer
  )
{
  return Transfer (RAM_DISK_FROM_BLOCK_IO (This), MediaId, Lba, BufferSize, Buffer, Direction::ToBuffer);
}

EFI_STATUS
EFIAPI
RamDiskBlockIoWriteBlocks (
  IN EFI_BLOCK_IO_PROTOCOL  *This,
  IN UINT32                 MediaId,
  IN EFI_LBA                Lba,
  IN UINTN                  BufferSize,
  IN VOID                   *Buffer
  )
{
  return Transfer (RAM_DISK_FROM_BLOCK_IO (This), MediaId, Lba, BufferSize, Buffer, Direction::ToDisk);
}

EFI_STATUS
EFIAPI
RamDiskBlockIoFlushBlocks (
  IN EFI_BLOCK_IO_PROTOCOL  *This
  )
{
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
RamDiskBlockIo2Reset (
  IN EFI_BLOCK_IO2_PROTOCOL  *This,
  IN BOOLEAN                 ExtendedVerification
  )
{
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
RamDiskBlockIo2ReadBlocksEx (
  IN     EFI_BLOCK_IO2_PROTOCOL  *This,
  IN     UINT32                  MediaId,
  IN     EFI_LBA                 Lba,
  IN OUT EFI_BLOCK_IO2_TOKEN     *Token,
  IN     UINTN                   BufferSize,
  OUT    VOID                    *Buffer
  )
{
  return TransferEx (This, MediaId, Lba, Token, BufferSize, Buffer, Direction::ToBuffer);
}

EFI_STATUS
EFIAPI
RamDiskBlockIo2WriteBlocksEx (
  IN     EFI_BLOCK_IO2_PROTOCOL  *This,
  IN     UINT32                  MediaId,
  IN     EFI_LBA                 Lba,
  IN OUT EFI_BLOCK_IO2_TOKEN     *Token,
  IN     UINTN                   BufferSize,
  IN     VOID                    *Buffer
  )
{
  return TransferEx (This, MediaId, Lba, Token, BufferSize, Buffer, Direction::ToDisk);
}

EFI_STATUS
EFIAPI
RamDiskBlockIo2FlushBlocksEx (
  IN     EFI_BLOCK_IO2_PROTOCOL  *This,
  IN OUT EFI_BLOCK_IO2_TOKEN     *Token
  )
{
  if (RAM_DISK_FROM_BLOCK_IO2 (This)->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }

  CompleteToken (Token);
  return EFI_SUCCESS;
}

}
