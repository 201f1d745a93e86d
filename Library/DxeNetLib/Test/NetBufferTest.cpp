// Packet buffers: allocation, claiming room, slices, wrapped fragments,
// copies, cuts, queues and the reference counts that decide when memory and
// the owner's free callback go.
#include "NetLibTestSupport.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>
#include <TestMain/DeathPattern.h>

#include <algorithm>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

// Exercises packet buffers through the library's own calls and compares sizes, window layout and
// bytes with plain vectors held by the test. Seeded patterns are wrapped as external fragments, so
// the buffer's windows point into a test's vector, and a FreeCounter passed along shows when the
// library lets go of them. That vector and counter must outlive the buffers made from them. A test
// usually ends by releasing its references and checking that the pool balance is zero, so a buffer
// left unreleased shows up as a failure there.
class NetBufferTest : public NetLibraryTest {};

struct FreeCounter {
  int Calls = 0;
  // Static, so that it fits a plain callback pointer; the counter comes back through Arg and must
  // still be alive when the last reference goes.
  static VOID EFIAPI Count(VOID *Arg) { static_cast<FreeCounter *>(Arg)->Calls++; }
};

Bytes Contents(NetBuf *Nbuf) {
  Bytes Out(Nbuf->TotalSize);
  // An empty vector may have a null data pointer, so an empty buffer is returned without calling
  // the copy. For the rest, a short copy is reported as a failure of the calling test.
  if (!Out.empty()) {
    EXPECT_EQ(NbufCopyOut(Nbuf, 0, Nbuf->TotalSize, Out.data()), Nbuf->TotalSize);
  }
  return Out;
}

// The same length and seed give the same bytes on each run, so a failing comparison can be
// repeated.
Bytes Pattern(size_t Length, unsigned Seed) {
  std::mt19937 Random(Seed);
  Bytes Out(Length);
  for (auto &Byte : Out) {
    Byte = (UINT8)Random();
  }
  return Out;
}

// Wraps Data cut into windows of the given sizes (the fragments stay in
// Data, whose owner is told through Counter).
NetBuf *WrapPieces(Bytes &Data, const std::vector<UINT32> &Sizes, FreeCounter *Counter, UINT32 HeadSpace = 0) {
  // The descriptors live only for this call, while the windows go on pointing into Data, so Data
  // must not be resized or destroyed before the buffer is released.
  std::vector<NetExtFragment> Table;
  UINT32 At = 0;
  for (UINT32 Size : Sizes) {
    // Sizes {16, 48} become windows at Data+0 and Data+16. A size of 0 makes an empty window at
    // the place where the next one starts. Nothing checks that the sizes fit into Data.
    Table.push_back({Size, Data.data() + At});
    At += Size;
  }
  return NbufWrapFragments(Table.data(), (UINT32)Table.size(), HeadSpace, 0, FreeCounter::Count, Counter);
}

TEST_F(NetBufferTest, ClaimsRoomAtEitherEndOfAFreshBuffer) {
  NetBuf *Nbuf = NbufAlloc(100);
  ASSERT_NE(Nbuf, nullptr);
  EXPECT_EQ(Nbuf->TotalSize, 0u);
  EXPECT_EQ(Nbuf->Vector->Len, 100u);
  UINT8 *Start = Nbuf->BlockOp[0].BlockHead;
  EXPECT_EQ(NbufClaimSpace(Nbuf, 20, FALSE), Start);
  // FALSE claims at the tail: 20 bytes at the block's start, then 80 behind them, which fills the
  // 100. The refused claims that follow must leave TotalSize as it is.
  EXPECT_EQ(NbufClaimSpace(Nbuf, 80, FALSE), Start + 20);
  EXPECT_EQ(NbufClaimSpace(Nbuf, 1, FALSE), nullptr);
  EXPECT_EQ(NbufClaimSpace(Nbuf, 1, TRUE), nullptr);
  EXPECT_EQ(Nbuf->TotalSize, 100u);
  NbufRelease(Nbuf);

  Nbuf = NbufAlloc(100);
  Start = Nbuf->BlockOp[0].BlockHead;
  // Reserving moves the start of the still empty data 20 bytes into the block. A front claim of 21
  // therefore fails, while 20 fits exactly and returns the block's first byte.
  NbufReserveHead(Nbuf, 20);
  EXPECT_EQ(NbufClaimSpace(Nbuf, 21, TRUE), nullptr);
  EXPECT_EQ(NbufClaimSpace(Nbuf, 20, TRUE), Start);
  EXPECT_EQ(Nbuf->TotalSize, 20u);
  NbufRelease(Nbuf);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, FrontClaimMovesAtMostOneWindow) {
  // Window 0 is full and has no room in front; window 1 has room, but a
  // header can only go in front of the first byte.
  Bytes Data = Pattern(64, 1);
  FreeCounter Counter;
  NetBuf *Nbuf = WrapPieces(Data, {16, 48}, &Counter);
  // The tail cut shrinks window 1 from 48 to 40 bytes. The three edits below then open 8 bytes of
  // room in front of it by hand; head, size and total have to move together, leaving 16 + 32 = 48
  // bytes.
  NbufCut(Nbuf, 8, FALSE);
  Nbuf->BlockOp[1].Head += 8;
  Nbuf->BlockOp[1].Size -= 8;
  Nbuf->TotalSize -= 8;
  EXPECT_EQ(NbufClaimSpace(Nbuf, 4, TRUE), nullptr);

  // A slice with head room puts an empty window in front of its data.
  NetBuf *Slice = NbufSlice(Nbuf, 2, 10, 60);
  ASSERT_NE(Slice, nullptr);
  EXPECT_EQ(Slice->BlockOpNum, 2u);
  UINT8 *Header = NbufClaimSpace(Slice, 20, TRUE);
  ASSERT_NE(Header, nullptr);
  // Front claims are taken from the end of the room nearest the data: 60 - 20 = 40. The total
  // grows from 10 to 30, and with 40 bytes left a claim of 41 fails.
  EXPECT_EQ(Header, Slice->BlockOp[0].BlockHead + 40);
  EXPECT_EQ(Slice->TotalSize, 30u);
  EXPECT_EQ(NbufClaimSpace(Slice, 41, TRUE), nullptr);
  NbufRelease(Slice);
  NbufRelease(Nbuf);
  // Both buffers refer to the same wrapped data, so the callback runs once for the pair.
  EXPECT_EQ(Counter.Calls, 1);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, SliceBoundsAndWindowCounts) {
  Bytes Data = Pattern(300, 2);
  FreeCounter Counter;
  NetBuf *Nbuf = WrapPieces(Data, {100, 0, 100, 100}, &Counter);
  ASSERT_NE(Nbuf, nullptr);
  EXPECT_EQ(Nbuf->TotalSize, 300u);

  // With windows of 100, 0, 100 and 100 bytes, a slice at 90 of length 20 takes 10 bytes, passes
  // through the empty window and takes 10 more, hence 3 windows. Head room adds one window. 200 +
  // 101 ends at 301, past the 300 bytes. 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a bound tested
  // on the plain sum would let it through.
  struct Case { UINT32 Offset, Len, HeadSpace; bool Made; UINT32 Windows; } Cases[] = {
      {0, 300, 0, true, 4},    {200, 100, 0, true, 1}, {200, 101, 0, false, 0}, {301, 0, 0, false, 0},
      {10, 20, 0, true, 1},    {10, 20, 8, true, 2},   {90, 20, 0, true, 3},     {0, 0, 0, false, 0},
      {0xFFFFFFFF, 2, 0, false, 0},
  };
  for (const auto &C : Cases) {
    NetBuf *Slice = NbufSlice(Nbuf, C.Offset, C.Len, C.HeadSpace);
    EXPECT_EQ(Slice != nullptr, C.Made) << C.Offset << "+" << C.Len;
    if (Slice != nullptr) {
      EXPECT_EQ(Slice->BlockOpNum, C.Windows) << C.Offset << "+" << C.Len;
      EXPECT_EQ(Contents(Slice), Bytes(Data.begin() + C.Offset, Data.begin() + C.Offset + C.Len));
      NbufRelease(Slice);
    }
  }
  NbufRelease(Nbuf);
  EXPECT_EQ(Counter.Calls, 1);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, RandomSlicesCopiesAndBytesMatchTheData) {
  std::mt19937 Random(7);
  for (int Round = 0; Round < 40; Round++) {
    std::vector<UINT32> Sizes;
    UINT32 Total = 0;
    // One to six pieces of 0 to 39 bytes, so empty windows turn up at the front, in the middle and
    // at the end.
    for (int Piece = 0, Pieces = 1 + (int)(Random() % 6); Piece < Pieces; Piece++) {
      Sizes.push_back(Random() % 40);
      Total += Sizes.back();
    }
    // With no bytes at all, the remainder by Total further down would divide by zero.
    if (Total == 0) {
      continue;
    }
    Bytes Data = Pattern(Total, Round);
    FreeCounter Counter;
    NetBuf *Nbuf = WrapPieces(Data, Sizes, &Counter);
    for (UINT32 Offset = 0; Offset < Total; Offset++) {
      // 99 is no index of these at most six windows, so the lookup has to store the real one
      // before it is used below.
      UINT32 Index = 99;
      UINT8 *Byte = NbufByteAt(Nbuf, Offset, &Index);
      ASSERT_NE(Byte, nullptr);
      EXPECT_EQ(*Byte, Data[Offset]);
      // The index must name the window that holds the byte, not an empty one at the same offset.
      EXPECT_GT(Nbuf->BlockOp[Index].Size, 0u);
    }
    EXPECT_EQ(NbufByteAt(Nbuf, Total, nullptr), nullptr);

    UINT32 Offset = Random() % Total;
    // Keeps the slice non-empty and inside the data: with Total 50 and Offset 45, Len is 1 to 5.
    UINT32 Len = 1 + Random() % (Total - Offset);
    NetBuf *Slice = NbufSlice(Nbuf, Offset, Len, Random() % 2 ? 0 : 20);
    ASSERT_NE(Slice, nullptr);
    EXPECT_EQ(Contents(Slice), Bytes(Data.begin() + Offset, Data.begin() + Offset + Len));

    // The length may run past the end on purpose. With Total 50, Offset 45 and CopyLen 20, 5 bytes
    // are copied and Out[5] must still hold the 0xEE filler; the extra element gives that check a
    // place even when the whole length is copied.
    UINT32 CopyLen = Random() % (Total + 5);
    Bytes Out(CopyLen + 1, 0xEE);
    UINT32 Copied = NbufCopyOut(Nbuf, Offset, CopyLen, Out.data());
    EXPECT_EQ(Copied, std::min(CopyLen, Total - Offset));
    EXPECT_TRUE(std::equal(Out.begin(), Out.begin() + Copied, Data.begin() + Offset));
    EXPECT_EQ(Out[Copied], 0xEE);

    NbufRelease(Nbuf);
    EXPECT_EQ(Counter.Calls, 0) << "the slice still holds the data";
    NbufRelease(Slice);
    EXPECT_EQ(Counter.Calls, 1);
  }
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, CutsFromEitherEndAcrossWindows) {
  Bytes Data = Pattern(60, 3);
  FreeCounter Counter;
  NetBuf *Nbuf = WrapPieces(Data, {10, 0, 20, 30}, &Counter);
  // Empties the 10-byte window, passes the empty one and takes 5 bytes of the 20, leaving 15 + 30.
  EXPECT_EQ(NbufCut(Nbuf, 15, TRUE), 15u);
  EXPECT_EQ(Contents(Nbuf), Bytes(Data.begin() + 15, Data.end()));
  // From the tail, the 30-byte window goes whole and 5 of the remaining 15 follow, which leaves
  // bytes 15 to 24 of Data.
  EXPECT_EQ(NbufCut(Nbuf, 35, FALSE), 35u);
  EXPECT_EQ(Contents(Nbuf), Bytes(Data.begin() + 15, Data.begin() + 25));
  // A cut longer than the buffer removes what there is and returns that amount, here 10.
  EXPECT_EQ(NbufCut(Nbuf, 1000, TRUE), 10u);
  EXPECT_EQ(Nbuf->TotalSize, 0u);
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; Index++) {
    EXPECT_EQ(Nbuf->BlockOp[Index].Size, 0u);
  }
  EXPECT_EQ(NbufCut(Nbuf, 5, FALSE), 0u);
  NbufRelease(Nbuf);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, WrapGathersTheHeaderAndRestoresTheCallersFragments) {
  Bytes Data = Pattern(116, 4);
  NetExtFragment Table[] = {{8, Data.data()}, {8, Data.data() + 8}, {100, Data.data() + 16}};
  FreeCounter Counter;
  // A header length of 20 gathers 8 + 8 + 4 bytes into a first block owned by the buffer. The
  // third fragment is left with 96 bytes starting at Data + 20.
  NetBuf *Nbuf = NbufWrapFragments(Table, 3, 0, 20, FreeCounter::Count, &Counter);
  ASSERT_NE(Nbuf, nullptr);
  ASSERT_EQ(Nbuf->BlockOpNum, 2u);
  EXPECT_EQ(Nbuf->BlockOp[0].Size, 20u);
  EXPECT_EQ(Nbuf->BlockOp[1].Size, 96u);
  EXPECT_EQ(Nbuf->BlockOp[1].Head, Data.data() + 20);
  EXPECT_EQ(Nbuf->TotalSize, 116u);
  EXPECT_EQ(Nbuf->Vector->Flags & OwnFirstBlock, (UINT32)OwnFirstBlock);
  // The header ends inside this fragment, yet the caller's descriptor must read as before the
  // call.
  EXPECT_EQ(Table[2].Len, 100u);
  EXPECT_EQ(Table[2].Data, Data.data() + 16);
  EXPECT_EQ(Contents(Nbuf), Data);
  NbufRelease(Nbuf);
  EXPECT_EQ(Counter.Calls, 1);

  // Exact fit on a fragment boundary, with head room in front.
  NetExtFragment Exact[] = {{8, Data.data()}, {12, Data.data() + 8}, {96, Data.data() + 20}};
  // 8 + 12 is exactly the header, so the third fragment stays whole. The vector's length counts
  // the head room too: 40 + 20 + 96 = 156.
  Nbuf = NbufWrapFragments(Exact, 3, 40, 20, FreeCounter::Count, &Counter);
  ASSERT_EQ(Nbuf->BlockOpNum, 2u);
  EXPECT_EQ(Nbuf->BlockOp[0].Head - Nbuf->BlockOp[0].BlockHead, 40);
  EXPECT_EQ(Nbuf->Vector->Len, 156u);
  EXPECT_NE(NbufClaimSpace(Nbuf, 40, TRUE), nullptr);
  NbufRelease(Nbuf);
  EXPECT_EQ(Counter.Calls, 2);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, WrapFailuresLeaveNothingAndSkipTheCallback) {
  Bytes Data = Pattern(116, 5);
  FreeCounter Counter;
  // Each round lets one more allocation through before the failure, so the wrap is interrupted at
  // successive points.
  for (unsigned Successes = 0; Successes < 3; Successes++) {
    NetExtFragment Table[] = {{8, Data.data()}, {8, Data.data() + 8}, {100, Data.data() + 16}};
    hostfw::FailAllocations(Successes, 1);
    NetBuf *Nbuf = NbufWrapFragments(Table, 3, 0, 20, FreeCounter::Count, &Counter);
    hostfw::StopFailingAllocations();
    if (Nbuf != nullptr) {
      NbufRelease(Nbuf);
      // A wrap that succeeded runs the callback on release. Taking that call back leaves the final
      // zero to speak for the failed wraps alone.
      Counter.Calls--;
      continue;
    }
    EXPECT_EQ(Table[2].Len, 100u) << Successes;
    EXPECT_EQ(Table[2].Data, Data.data() + 16) << Successes;
    EXPECT_EQ(PoolTaken(), 0) << Successes;
  }
  EXPECT_EQ(Counter.Calls, 0);
}

TEST_F(NetBufferTest, AllocationFailuresLeaveNoLeak) {
  Bytes Data = Pattern(50, 6);
  FreeCounter Counter;
  NetBuf *Source = WrapPieces(Data, {25, 25}, &Counter);
  // Source keeps its memory throughout, so the rounds compare with this balance and not with zero.
  long Held = PoolTaken();
  for (unsigned Successes = 0; Successes < 4; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    // Initialisers in braces run from left to right, so the order of allocations is fixed and
    // Successes decides which call meets the failure. The others may succeed and are released
    // below.
    NetBuf *Made[] = {NbufAlloc(64), NbufSlice(Source, 5, 40, 16), NbufShare(Source),
                      NbufDeepCopy(Source, nullptr, 8)};
    hostfw::StopFailingAllocations();
    for (NetBuf *Nbuf : Made) {
      if (Nbuf != nullptr) {
        NbufRelease(Nbuf);
      }
    }
    EXPECT_EQ(PoolTaken(), Held) << Successes;
  }
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(NbufAllocRaw(2, 2), nullptr);
  hostfw::FailAllocations(1, 1);
  EXPECT_EQ(NbufAllocRaw(2, 2), nullptr);
  hostfw::StopFailingAllocations();
  NbufRelease(Source);
  EXPECT_EQ(Counter.Calls, 1);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, SharesAndSlicesKeepTheDataUntilTheLastReference) {
  Bytes Data = Pattern(80, 7);
  FreeCounter Counter;
  NetBuf *Nbuf = WrapPieces(Data, {30, 50}, &Counter);
  Nbuf->ProtocolData[3] = 0x5A;
  Nbuf->LinkHeader = Data.data();
  NetBuf *Share = NbufShare(Nbuf);
  // The count is of buffers using the vector: the original and its share make 2, and a slice of
  // the share makes 3.
  EXPECT_EQ(Nbuf->Vector->RefCnt, 2);
  EXPECT_EQ(Share->ProtocolData[3], 0x5A);
  // ProtocolData travels to shares and slices, but the link header pointer set on the original is
  // not handed on.
  EXPECT_EQ(Share->LinkHeader, nullptr);
  NetBuf *Slice = NbufSlice(Share, 20, 20, 10);
  EXPECT_EQ(Slice->ProtocolData[3], 0x5A);
  EXPECT_EQ(Nbuf->Vector->RefCnt, 3);
  // The ancestors go first, so the slice has to keep the data alive by its own reference.
  NbufRelease(Nbuf);
  NbufRelease(Share);
  EXPECT_EQ(Counter.Calls, 0);
  EXPECT_EQ(Contents(Slice), Bytes(Data.begin() + 20, Data.begin() + 40));
  NbufRelease(Slice);
  EXPECT_EQ(Counter.Calls, 1);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, DeepCopyIsContiguousBehindItsHeadRoom) {
  Bytes Data = Pattern(70, 8);
  FreeCounter Counter;
  NetBuf *Nbuf = WrapPieces(Data, {7, 0, 63}, &Counter);
  Nbuf->ProtocolData[0] = 9;
  NetBuf *Copy = NbufDeepCopy(Nbuf, nullptr, 60);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->BlockOpNum, 1u);
  EXPECT_EQ(Copy->BlockOp[0].Head - Copy->BlockOp[0].BlockHead, 60);
  EXPECT_EQ(Copy->ProtocolData[0], 9);
  // The source is released before the copy is read, so the copy may not depend on the source's
  // vector.
  NbufRelease(Nbuf);
  EXPECT_EQ(Contents(Copy), Data);
  EXPECT_NE(NbufClaimSpace(Copy, 60, TRUE), nullptr);
  NbufRelease(Copy);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, AnEmptyBufferWithoutHeadRoomIsCopied) {
  NetBuf *Empty = NbufAlloc(16);
  ASSERT_NE(Empty, nullptr);
  // Data length plus head room is 0 here, a size that NbufAlloc itself refuses by assertion; the
  // copy must still yield an empty buffer.
  NetBuf *Copy = NbufDeepCopy(Empty, nullptr, 0);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->TotalSize, 0u);
  NbufRelease(Copy);
  NbufRelease(Empty);
  EXPECT_EQ(PoolTaken(), 0);
}

// A slice describes part of another packet: whatever is claimed on it, at
// either end, lands in memory of its own and leaves the shared bytes alone.
TEST_F(NetBufferTest, ClaimsOnASliceNeverReachTheSharedPacket) {
  for (UINT32 HeadSpace : {0u, 20u}) {
    NetBuf *Nbuf = NbufAlloc(100);
    UINT8 *Data = NbufClaimSpace(Nbuf, 100, FALSE);
    ASSERT_NE(Data, nullptr);
    Bytes Original = Pattern(100, 10);
    std::copy(Original.begin(), Original.end(), Data);

    // The slice covers bytes 50 to 69, with packet bytes on both sides. Without head room, a front
    // claim of 20 would fall on bytes 30 to 49, so it has to fail.
    NetBuf *Slice = NbufSlice(Nbuf, 50, 20, HeadSpace);
    ASSERT_NE(Slice, nullptr);
    UINT8 *Header = NbufClaimSpace(Slice, 20, TRUE);
    if (HeadSpace == 0) {
      EXPECT_EQ(Header, nullptr);
    } else {
      ASSERT_NE(Header, nullptr);
      EXPECT_TRUE(Header < Data || Header >= Data + 100) << "header claimed inside the packet";
      std::fill(Header, Header + 20, 0xEE);
      EXPECT_EQ(Contents(Slice).size(), 40u);
    }
    EXPECT_EQ(NbufClaimSpace(Slice, 1, FALSE), nullptr) << "a tail claim returned packet bytes";
    EXPECT_EQ(Contents(Nbuf), Original) << "head space " << HeadSpace;
    NbufRelease(Slice);
    NbufRelease(Nbuf);
  }
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, FragmentTablesAndJoinedLists) {
  Bytes Data = Pattern(90, 9);
  FreeCounter Counter;
  NetBuf *Nbuf = WrapPieces(Data, {30, 0, 30, 30}, &Counter);
  NetExtFragment Table[3];
  UINT32 Count = 2;
  // Count goes in as the table's capacity and comes out as the entries used. The empty window
  // takes no entry, so three are enough for four windows and two are not.
  EXPECT_EQ(NbufToFragments(Nbuf, Table, &Count), EFI_BUFFER_TOO_SMALL);
  Count = 3;
  ASSERT_EQ(NbufToFragments(Nbuf, Table, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u);
  EXPECT_EQ(Table[1].Data, Data.data() + 30);

  LIST_ENTRY List;
  InitListHead(&List);
  // The cut at 45 splits the third window, so the parts are 30 + 15 and 15 + 30 bytes.
  NetBuf *Parts[] = {NbufSlice(Nbuf, 0, 45, 0), NbufSlice(Nbuf, 45, 45, 0)};
  for (NetBuf *Part : Parts) {
    ListInsertTail(&List, &Part->Link);
  }
  FreeCounter JoinCounter;
  NetBuf *Joined = NbufJoinList(&List, 0, 0, FreeCounter::Count, &JoinCounter);
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Contents(Joined), Data);
  NbufRelease(Joined);
  EXPECT_EQ(JoinCounter.Calls, 1);
  // The two parts and Nbuf are still held: releasing a joined buffer leaves the list in place for
  // the next join.
  long Held = PoolTaken();
  for (unsigned Successes = 0; Successes < 3; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    Joined = NbufJoinList(&List, 20, 40, FreeCounter::Count, &JoinCounter);
    hostfw::StopFailingAllocations();
    if (Joined != nullptr) {
      EXPECT_EQ(Contents(Joined), Data);
      NbufRelease(Joined);
    }
    EXPECT_EQ(PoolTaken(), Held) << Successes;
  }
  NbufReleaseList(&List);
  EXPECT_TRUE(IsListEmpty(&List));
  // With no parts left there is nothing to join, and the result is null.
  EXPECT_EQ(NbufJoinList(&List, 0, 0, FreeCounter::Count, &JoinCounter), nullptr);
  NbufRelease(Nbuf);
  EXPECT_EQ(Counter.Calls, 1);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, IpsecReleaseFreesWithoutTheCallback) {
  Bytes Data = Pattern(40, 10);
  FreeCounter Counter;
  NetExtFragment Table[] = {{40, Data.data()}};
  NetBuf *Nbuf = NbufWrapFragments(Table, 1, 60, 0, FreeCounter::Count, &Counter);
  // Frees the library's own memory but leaves the owner's callback uncalled.
  NbufReleaseIpsec(Nbuf);
  EXPECT_EQ(Counter.Calls, 0);
  EXPECT_EQ(PoolTaken(), 0);

  // While another buffer shares the vector the data stays; the released
  // buffer itself is gone.
  Nbuf = NbufWrapFragments(Table, 1, 60, 0, FreeCounter::Count, &Counter);
  NetBuf *Share = NbufShare(Nbuf);
  NbufReleaseIpsec(Nbuf);
  EXPECT_EQ(Contents(Share), Data);
  NbufRelease(Share);
  // The share's ordinary release is the one that reports the data as free.
  EXPECT_EQ(Counter.Calls, 1);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, QueueCopiesAcrossBuffersAndFlushes) {
  Bytes Data = Pattern(100, 11);
  NetBufQueue Queue;
  NbufQueueInit(&Queue);
  UINT32 Sizes[] = {10, 0, 40, 50};
  UINT32 At = 0;
  for (UINT32 Size : Sizes) {
    // One byte more than needed, since a length of 0 fails an assertion and the second buffer is
    // to stay empty.
    NetBuf *Nbuf = NbufAlloc(Size + 1);
    if (Size != 0) {
      CopyMem(NbufClaimSpace(Nbuf, Size, FALSE), Data.data() + At, Size);
    }
    At += Size;
    // The queue takes over the buffer; the flush below is what releases it.
    NbufQueueAppend(&Queue, Nbuf);
  }
  EXPECT_EQ(Queue.BufNum, 4u);
  EXPECT_EQ(Queue.BufBytes, 100u);

  // The buffers start at 0, 10, 10 and 50. A copy of 100 from offset 45 takes the last 5 bytes of
  // the third and all 50 of the fourth, 55 in total. At offset 100 nothing is left, so 0 is
  // returned.
  struct Case { UINT32 Offset, Len, Copied; } Cases[] = {
      {0, 100, 100}, {5, 10, 10}, {10, 40, 40}, {45, 100, 55}, {99, 1, 1}, {100, 1, 0}, {0, 0, 0}};
  for (const auto &C : Cases) {
    Bytes Out(C.Len + 1, 0xEE);
    EXPECT_EQ(NbufQueueCopyOut(&Queue, C.Offset, C.Len, Out.data()), C.Copied) << C.Offset;
    EXPECT_TRUE(std::equal(Out.begin(), Out.begin() + C.Copied, Data.begin() + C.Offset)) << C.Offset;
    EXPECT_EQ(Out[C.Copied], 0xEE);
  }
  NbufQueueFlush(&Queue);
  EXPECT_EQ(Queue.BufNum, 0u);
  EXPECT_EQ(Queue.BufBytes, 0u);
  EXPECT_TRUE(IsListEmpty(&Queue.Buffers));
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetBufferTest, CallerErrorsFailAssertions) {
  // Death tests run their statement in a child process, so Nbuf below is still intact here and is
  // released as usual.
  EXPECT_DEATH(NbufAlloc(0), AssertText("Len > 0"));
  NetBuf *Nbuf = NbufAlloc(10);
  NbufClaimSpace(Nbuf, 4, FALSE);
  EXPECT_DEATH(NbufReserveHead(Nbuf, 2), AssertText("(Nbuf->BlockOpNum == 1) && (Nbuf->TotalSize == 0)"));
  // Four bytes were claimed, so 5 is the smallest shrink that breaks the rule.
  EXPECT_DEATH(NbufShrinkBlock(&Nbuf->BlockOp[0], 5, TRUE), AssertText("Len <= BlockOp->Size"));
  NbufRelease(Nbuf);
  NetBuf Released = {};
  // A valid signature lets the zero reference count be the condition that fails.
  Released.Signature = NET_BUF_SIGNATURE;
  EXPECT_DEATH(NbufRelease(&Released), AssertText("Nbuf->RefCnt > 0"));
}

}  // namespace
