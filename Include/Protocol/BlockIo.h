/** @file
  Block I/O: a device read and written in whole blocks, addressed by LBA.
**/
#ifndef QUIL_PROTOCOL_BLOCK_IO_H_
#define QUIL_PROTOCOL_BLOCK_IO_H_

#include <Uefi/UefiBaseType.h>

#define EFI_BLOCK_IO_PROTOCOL_GUID \
  { 0x964E5B21, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

#define EFI_BLOCK_IO_PROTOCOL_REVISION   0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2  0x00020001
#define EFI_BLOCK_IO_PROTOCOL_REVISION3  0x0002001F

typedef struct _EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO_PROTOCOL;
typedef EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO;

///
/// What a block device holds. The fields after LastBlock exist from
/// revision 2 (LowestAlignedLba, LogicalBlocksPerPhysicalBlock) and 3
/// (OptimalTransferLengthGranularity) of the protocol; older callers never
/// read them. IoAlign 0 or 1 means any buffer address will do.
///
typedef struct {
  UINT32     MediaId;
  BOOLEAN    RemovableMedia;
  BOOLEAN    MediaPresent;
  BOOLEAN    LogicalPartition;
  BOOLEAN    ReadOnly;
  BOOLEAN    WriteCaching;
  UINT32     BlockSize;
  UINT32     IoAlign;
  EFI_LBA    LastBlock;
  EFI_LBA    LowestAlignedLba;
  UINT32     LogicalBlocksPerPhysicalBlock;
  UINT32     OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;

static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4, "UEFI layout");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, WriteCaching) == 8, "UEFI layout");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "UEFI layout");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, IoAlign) == 16, "UEFI layout");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "UEFI layout");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32, "UEFI layout");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40, "UEFI layout");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44, "UEFI layout");
static_assert (sizeof (EFI_BLOCK_IO_MEDIA) == 48, "UEFI layout");

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_RESET)(
  EFI_BLOCK_IO_PROTOCOL  *This,
  BOOLEAN                ExtendedVerification
  );

/// BufferSize is a multiple of the block size; the transfer starts at Lba.
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_READ)(
  EFI_BLOCK_IO_PROTOCOL  *This,
  UINT32                 MediaId,
  EFI_LBA                Lba,
  UINTN                  BufferSize,
  VOID                   *Buffer
  );

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_WRITE)(
  EFI_BLOCK_IO_PROTOCOL  *This,
  UINT32                 MediaId,
  EFI_LBA                Lba,
  UINTN                  BufferSize,
  VOID                   *Buffer
  );

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_FLUSH)(
  EFI_BLOCK_IO_PROTOCOL  *This
  );

struct _EFI_BLOCK_IO_PROTOCOL {
  UINT64                Revision;
  EFI_BLOCK_IO_MEDIA    *Media;
  EFI_BLOCK_RESET       Reset;
  EFI_BLOCK_READ        ReadBlocks;
  EFI_BLOCK_WRITE       WriteBlocks;
  EFI_BLOCK_FLUSH       FlushBlocks;
};

static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, Media) == 8, "UEFI layout");
static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 40, "UEFI layout");
static_assert (sizeof (EFI_BLOCK_IO_PROTOCOL) == 48, "UEFI layout");

inline EFI_GUID gEfiBlockIoProtocolGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_BLOCK_IO_H_
