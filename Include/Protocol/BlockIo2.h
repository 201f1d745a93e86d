/** @file
  Block I/O 2: block transfers that may complete later, signalled through
  the event of a caller's token.
**/
#ifndef QUIL_PROTOCOL_BLOCK_IO2_H_
#define QUIL_PROTOCOL_BLOCK_IO2_H_

#include <Protocol/BlockIo.h>

#define EFI_BLOCK_IO2_PROTOCOL_GUID \
  { 0xA77B2472, 0xE282, 0x4E9F, { 0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1 } }

typedef struct _EFI_BLOCK_IO2_PROTOCOL EFI_BLOCK_IO2_PROTOCOL;

///
/// A request that completes later. With no token (or a token without an
/// event) the request blocks; otherwise TransactionStatus is set and Event
/// signalled when it is done.
///
typedef struct {
  EFI_EVENT     Event;
  EFI_STATUS    TransactionStatus;
} EFI_BLOCK_IO2_TOKEN;

static_assert (OFFSET_OF (EFI_BLOCK_IO2_TOKEN, TransactionStatus) == 8, "UEFI layout");
static_assert (sizeof (EFI_BLOCK_IO2_TOKEN) == 16, "UEFI layout");

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_RESET_EX)(
  EFI_BLOCK_IO2_PROTOCOL  *This,
  BOOLEAN                 ExtendedVerification
  );

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_READ_EX)(
  EFI_BLOCK_IO2_PROTOCOL  *This,
  UINT32                  MediaId,
  EFI_LBA                 LBA,
  EFI_BLOCK_IO2_TOKEN     *Token,
  UINTN                   BufferSize,
  VOID                    *Buffer
  );

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_WRITE_EX)(
  EFI_BLOCK_IO2_PROTOCOL  *This,
  UINT32                  MediaId,
  EFI_LBA                 LBA,
  EFI_BLOCK_IO2_TOKEN     *Token,
  UINTN                   BufferSize,
  VOID                    *Buffer
  );

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_FLUSH_EX)(
  EFI_BLOCK_IO2_PROTOCOL  *This,
  EFI_BLOCK_IO2_TOKEN     *Token
  );

struct _EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA    *Media;
  EFI_BLOCK_RESET_EX    Reset;
  EFI_BLOCK_READ_EX     ReadBlocksEx;
  EFI_BLOCK_WRITE_EX    WriteBlocksEx;
  EFI_BLOCK_FLUSH_EX    FlushBlocksEx;
};

static_assert (OFFSET_OF (EFI_BLOCK_IO2_PROTOCOL, FlushBlocksEx) == 32, "UEFI layout");
static_assert (sizeof (EFI_BLOCK_IO2_PROTOCOL) == 40, "UEFI layout");

inline EFI_GUID gEfiBlockIo2ProtocolGuid = EFI_BLOCK_IO2_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_BLOCK_IO2_H_
