// Block I/O and block I/O 2 on a registered disk: transfers land in the
// disk's memory, refused requests touch nothing, tokens are completed, and
// a disk of an odd size never reaches past its memory.
#include "MemvolumeTestSupport.h"

#include <Protocol/BlockIo2.h>

#include <cstring>

namespace {

// Runs block transfers against a disk laid directly over the fixture's Memory array, so that a
// test can look at the stored bytes without going through the driver. The array holds a guard, the
// disk and a second guard; SetUp fills the guards with 0xEE and the disk with zeros. A test first
// calls Attach, which registers the disk and fetches both block interfaces, then issues requests
// and compares return codes, disk bytes and guards. For block I/O 2, events that count their
// signals show when a token was completed.
class RamDiskBlockIoTest : public MemvolumeTest {
 protected:
  // Eight blocks of 512 bytes, so the valid LBAs are 0 to 7.
  static constexpr size_t kDiskSize = 8 * 512;
  static constexpr size_t kGuard = 64;

  void SetUp() override {
    MemvolumeTest::SetUp();
    std::memset(Memory, 0xEE, sizeof(Memory));
    // Has to follow the fill above, which covers the disk area too.
    std::memset(Disk(), 0, kDiskSize);
  }

  uint8_t *Disk() { return Memory + kGuard; }

  // Size may be smaller than kDiskSize but not larger, since the disk would then run into the rear
  // guard.
  void Attach(uint64_t Size) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    ASSERT_EQ(Register(Disk(), Size, &Path), EFI_SUCCESS);
    EFI_HANDLE Handle = HandleOf(Path);
    BlockIo = On<EFI_BLOCK_IO_PROTOCOL>(Handle, &gEfiBlockIoProtocolGuid);
    BlockIo2 = On<EFI_BLOCK_IO2_PROTOCOL>(Handle, &gEfiBlockIo2ProtocolGuid);
    ASSERT_NE(BlockIo, nullptr);
    ASSERT_NE(BlockIo2, nullptr);
  }

  bool GuardsIntact() {
    for (size_t I = 0; I < kGuard; I++) {
      // One index checks both guards: for I = 0 it looks at byte 0 and at byte 64 + 4096 = 4160,
      // the first one after the disk.
      if (Memory[I] != 0xEE || Memory[kGuard + kDiskSize + I] != 0xEE) return false;
    }
    return true;
  }

  static void EFIAPI CountSignal(EFI_EVENT Event, VOID *Context) { ++*static_cast<int *>(Context); }

  // The counter is passed by address and must outlive the event. Signalled from application level,
  // the callback runs before SignalEvent returns, so tests can read the counter right after a
  // request.
  EFI_EVENT CountingEvent(int *Counter) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, Counter, &Event), EFI_SUCCESS);
    return Event;
  }

  // The front guard is 64 bytes, a multiple of 16, so Disk() is 16-aligned as well.
  alignas(16) uint8_t Memory[kGuard + kDiskSize + kGuard];
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_BLOCK_IO2_PROTOCOL *BlockIo2 = nullptr;
};

TEST_F(RamDiskBlockIoTest, WritesLandInTheDiskMemoryAndReadBack) {
  Attach(kDiskSize);
  std::vector<uint8_t> Out(1024), In(1024);
  for (size_t I = 0; I < Out.size(); I++) Out[I] = uint8_t(I * 7 + 1);

  // 1024 bytes at LBA 6 fill blocks 6 and 7, the last two. The write ends exactly where the rear
  // guard starts, so one byte too many would be noticed.
  ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 6, Out.size(), Out.data()), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Disk() + 6 * 512, Out.data(), Out.size()), 0);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 6, In.size(), In.data()), EFI_SUCCESS);
  EXPECT_EQ(In, Out);
  EXPECT_EQ(BlockIo->FlushBlocks(BlockIo), EFI_SUCCESS);
  EXPECT_EQ(BlockIo->Reset(BlockIo, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(RamDiskBlockIoTest, RefusedRequestsTouchNothing) {
  Attach(kDiskSize);
  // One block larger than the disk, so the buffer really covers the largest request that a driver
  // could mistakenly carry out.
  std::vector<uint8_t> Buffer(kDiskSize + 512, 0x33);
  // One bad request and the status it must get. The last two cases aim at overflow: LBA 2^64 - 1
  // plus one block wraps to 0, and 2 * 512 bytes plus a length of 2^64 - 512 wraps to 512, so a
  // plain sum would look as if it were inside the disk.
  struct Case {
    const char *What;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    bool NullBuffer;
    EFI_STATUS Status;
  } Cases[] = {
      {"no buffer", 0, 0, 512, true, EFI_INVALID_PARAMETER},
      {"stale media id", 1, 0, 512, false, EFI_MEDIA_CHANGED},
      {"partial block", 0, 0, 100, false, EFI_BAD_BUFFER_SIZE},
      {"lba past the last block", 0, 8, 512, false, EFI_INVALID_PARAMETER},
      {"run past the last block", 0, 7, 1024, false, EFI_INVALID_PARAMETER},
      {"larger than the disk", 0, 0, kDiskSize + 512, false, EFI_INVALID_PARAMETER},
      {"lba near 2^64", 0, ~0ULL, 512, false, EFI_INVALID_PARAMETER},
      {"lba + length wraps", 0, 2, (UINTN)~0ULL - 511, false, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    void *Data = C.NullBuffer ? nullptr : Buffer.data();
    // All four entry points must give the same answer, so the checks cannot differ between reads
    // and writes or between the two protocols.
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, C.MediaId, C.Lba, C.Size, Data), C.Status) << C.What;
    EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, C.MediaId, C.Lba, C.Size, Data), C.Status) << C.What;
    EXPECT_EQ(BlockIo2->ReadBlocksEx(BlockIo2, C.MediaId, C.Lba, nullptr, C.Size, Data), C.Status) << C.What;
    EXPECT_EQ(BlockIo2->WriteBlocksEx(BlockIo2, C.MediaId, C.Lba, nullptr, C.Size, Data), C.Status) << C.What;
  }
  // An unchanged buffer shows that no read was carried out, and an all-zero disk that no 0x33 was
  // written.
  EXPECT_EQ(std::count(Buffer.begin(), Buffer.end(), 0x33), (long)Buffer.size());
  EXPECT_EQ(std::count(Disk(), Disk() + kDiskSize, 0), (long)kDiskSize);
  EXPECT_TRUE(GuardsIntact());

  // An empty transfer succeeds before the media id is looked at.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 7, 99, 0, Buffer.data()), EFI_SUCCESS);
  // Same request but without a buffer: the null check comes even before the shortcut for empty
  // transfers.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 7, 99, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RamDiskBlockIoTest, ReadOnlyMediaRefusesWritesAndFlushes) {
  Attach(kDiskSize);
  // Set straight in the shared media structure; the driver has to consult it on each request
  // rather than remember it from registration.
  BlockIo->Media->ReadOnly = TRUE;
  std::vector<uint8_t> Buffer(512, 0x44);
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 0, 512, Buffer.data()), EFI_WRITE_PROTECTED);
  // With two faults at once the order of the checks shows: a wrong media id is reported before
  // write protection, and write protection before the partial block of the next call.
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 1, 0, 512, Buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 0, 100, Buffer.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(BlockIo2->WriteBlocksEx(BlockIo2, 0, 0, nullptr, 512, Buffer.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(BlockIo2->FlushBlocksEx(BlockIo2, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, 512, Buffer.data()), EFI_SUCCESS);
  // Still zero rather than 0x44, so none of the refused writes reached the disk.
  EXPECT_EQ(Disk()[0], 0);
}

TEST_F(RamDiskBlockIoTest, BuffersFollowTheMediaAlignment) {
  Attach(kDiskSize);
  // The 16 spare bytes let a full block fit at each offset used here, up to Buffer + 16.
  alignas(16) uint8_t Buffer[512 + 16];
  // The disk asks for none; a media that asks for 16 refuses an odd address.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, 512, Buffer + 1), EFI_SUCCESS);
  BlockIo->Media->IoAlign = 16;
  // The buffer itself is 16-aligned, so offset 8 breaks the alignment and offset 16 keeps it.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, 512, Buffer + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockIo2->WriteBlocksEx(BlockIo2, 0, 0, nullptr, 512, Buffer + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, 512, Buffer + 16), EFI_SUCCESS);
}

TEST_F(RamDiskBlockIoTest, AnOddSizedDiskNeverReachesPastItsMemory) {
  // 1000 bytes: two blocks, the second one 488 bytes short.
  Attach(1000);
  for (size_t I = 0; I < 1000; I++) Disk()[I] = uint8_t(I);
  // Turns the 3096 bytes behind the short disk into a further guard, since the fixed guards start
  // only at the end of the full-size area.
  std::memset(Disk() + 1000, 0xEE, kDiskSize - 1000);

  // Prefilled with 0x77, so zeros in the tail must have been put there by the driver and are not
  // left over.
  std::vector<uint8_t> In(1024, 0x77);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, In.size(), In.data()), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(In.data(), Disk(), 1000), 0);
  // Two blocks are 1024 bytes and the disk has 1000, so the last 24 bytes read as zero.
  EXPECT_EQ(std::count(In.begin() + 1000, In.end(), 0), 24);

  std::vector<uint8_t> Out(512, 0xA5);
  ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 1, Out.size(), Out.data()), EFI_SUCCESS);
  // Block 1 starts at byte 512, so only 1000 - 512 = 488 of the 512 bytes written have a place;
  // the other 24 must be dropped.
  EXPECT_EQ(std::count(Disk() + 512, Disk() + 1000, 0xA5), 488);
  EXPECT_EQ(std::count(Disk() + 1000, Disk() + kDiskSize, 0xEE), (long)(kDiskSize - 1000));
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(RamDiskBlockIoTest, BlockIo2CompletesTokensOfRequestsThatSucceed) {
  Attach(kDiskSize);
  std::vector<uint8_t> Out(512, 0x61), In(512);
  int Signals = 0;
  // The status starts as EFI_NOT_READY so that the driver's write of EFI_SUCCESS can be seen; it
  // is set back before each further request.
  EFI_BLOCK_IO2_TOKEN Token = {CountingEvent(&Signals), EFI_NOT_READY};

  ASSERT_EQ(BlockIo2->WriteBlocksEx(BlockIo2, 0, 3, &Token, Out.size(), Out.data()), EFI_SUCCESS);
  EXPECT_EQ(Signals, 1);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(Disk()[3 * 512], 0x61);

  Token.TransactionStatus = EFI_NOT_READY;
  ASSERT_EQ(BlockIo2->ReadBlocksEx(BlockIo2, 0, 3, &Token, In.size(), In.data()), EFI_SUCCESS);
  EXPECT_EQ(Signals, 2);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(In, Out);

  Token.TransactionStatus = EFI_NOT_READY;
  EXPECT_EQ(BlockIo2->FlushBlocksEx(BlockIo2, &Token), EFI_SUCCESS);
  EXPECT_EQ(Signals, 3);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);

  // A refused request is answered at once; its token is left alone.
  Token.TransactionStatus = EFI_NOT_READY;
  EXPECT_EQ(BlockIo2->ReadBlocksEx(BlockIo2, 0, 8, &Token, In.size(), In.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Signals, 3);
  EXPECT_EQ(Token.TransactionStatus, EFI_NOT_READY);

  // Blocking forms: no token, or a token without an event.
  EFI_BLOCK_IO2_TOKEN NoEvent = {nullptr, EFI_NOT_READY};
  EXPECT_EQ(BlockIo2->ReadBlocksEx(BlockIo2, 0, 3, &NoEvent, In.size(), In.data()), EFI_SUCCESS);
  // Without an event the token is not used at all: even its status stays as it was.
  EXPECT_EQ(NoEvent.TransactionStatus, EFI_NOT_READY);
  EXPECT_EQ(BlockIo2->ReadBlocksEx(BlockIo2, 0, 3, nullptr, In.size(), In.data()), EFI_SUCCESS);
  EXPECT_EQ(BlockIo2->FlushBlocksEx(BlockIo2, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BlockIo2->Reset(BlockIo2, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Signals, 3);
  Bs()->CloseEvent(Token.Event);
}

TEST_F(RamDiskBlockIoTest, ATokenEventCanBeWaitedOn) {
  Attach(kDiskSize);
  std::vector<uint8_t> In(512);
  EFI_EVENT Event = nullptr;
  // Type 0 has no notify function. WaitForEvent does not accept notify-signal events, so the
  // counting event cannot serve here.
  ASSERT_EQ(Bs()->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  EFI_BLOCK_IO2_TOKEN Token = {Event, EFI_NOT_READY};
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_NOT_READY);
  ASSERT_EQ(BlockIo2->ReadBlocksEx(BlockIo2, 0, 0, &Token, In.size(), In.data()), EFI_SUCCESS);
  // A value that WaitForEvent cannot return for a single event, so the 0 below must have been
  // written by it.
  UINTN Index = 9;
  EXPECT_EQ(Bs()->WaitForEvent(1, &Event, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  Bs()->CloseEvent(Event);
}

}  // namespace
