// Internet checksums against an independent RFC 1071 reference: a sum of
// big-endian 16-bit words with end-around carry, folded at the end.
#include "NetLibTestSupport.h"

#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

// RFC 1071 section 4.1, on network-order words; the value as a number.
uint16_t ReferenceSum(const Bytes &Data) {
  uint64_t Sum = 0;
  for (size_t At = 0; At + 1 < Data.size(); At += 2) {
    Sum += (uint32_t)(Data[At] << 8 | Data[At + 1]);
  }
  if (Data.size() % 2 != 0) {
    Sum += (uint32_t)Data.back() << 8;
  }
  while (Sum >> 16) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (uint16_t)Sum;
}

// The library's sums are in stored order: their bytes in memory are the
// reference value in network order.
uint16_t AsNetworkValue(UINT16 StoredSum) { return (uint16_t)(StoredSum << 8 | StoredSum >> 8); }

Bytes Random(size_t Length, std::mt19937 &Generator) {
  Bytes Out(Length);
  for (auto &Byte : Out) {
    Byte = (UINT8)Generator();
  }
  return Out;
}

VOID EFIAPI NoFree(VOID *) {}

class NetChecksumTest : public NetLibraryTest {};

TEST_F(NetChecksumTest, BlockSumOfAnOddBlockAddsTheLastByteAlone) {
  UINT8 Three[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(NetSumBlock(Three, 3), 0x0204);
  UINT8 Carries[] = {0xFF, 0xFF, 0x01, 0x00};
  EXPECT_EQ(NetSumBlock(Carries, 4), 0x0001);
  EXPECT_EQ(NetSumBlock(Three, 0), 0);
  EXPECT_EQ(NetSumAdd(0xFFFF, 0x0001), 0x0001);
  EXPECT_EQ(NetSumAdd(0x1234, 0x0001), 0x1235);
}

TEST_F(NetChecksumTest, BlockSumsMatchTheReferenceOnRandomData) {
  std::mt19937 Generator(1071);
  for (size_t Length : {1u, 2u, 3u, 17u, 20u, 255u, 1500u, 1501u, 65535u, 200001u}) {
    Bytes Data = Random(Length, Generator);
    EXPECT_EQ(AsNetworkValue(NetSumBlock(Data.data(), (UINT32)Length)), ReferenceSum(Data)) << Length;
  }
  // All ones for long enough that a 32-bit running sum would carry out.
  Bytes Ones(300000, 0xFF);
  EXPECT_EQ(AsNetworkValue(NetSumBlock(Ones.data(), (UINT32)Ones.size())), ReferenceSum(Ones));
}

TEST_F(NetChecksumTest, PacketSumSwapsWindowsThatStartAtOddOffsets) {
  std::mt19937 Generator(791);
  for (int Round = 0; Round < 50; Round++) {
    std::vector<UINT32> Sizes;
    UINT32 Total = 0;
    for (int Piece = 0, Pieces = 1 + (int)(Generator() % 7); Piece < Pieces; Piece++) {
      Sizes.push_back(Generator() % 33);
      Total += Sizes.back();
    }
    Bytes Data = Random(Total + 1, Generator);
    std::vector<NetExtFragment> Table;
    UINT32 At = 0;
    for (UINT32 Size : Sizes) {
      Table.push_back({Size, Data.data() + At});
      At += Size;
    }
    NetBuf *Nbuf = NbufWrapFragments(Table.data(), (UINT32)Table.size(), 0, 0, NoFree, nullptr);
    ASSERT_NE(Nbuf, nullptr);
    Data.pop_back();
    EXPECT_EQ(AsNetworkValue(NbufSum(Nbuf)), ReferenceSum(Data)) << Round;
    NbufRelease(Nbuf);
  }
}

TEST_F(NetChecksumTest, UdpChecksumOverAPseudoHeaderVerifiesToZero) {
  std::mt19937 Generator(768);
  for (UINT16 PayloadLength : {0, 1, 7, 8, 513}) {
    Bytes Payload = Random(PayloadLength, Generator);
    UINT16 UdpLength = (UINT16)(8 + PayloadLength);
    Bytes Segment = {0x04, 0xD2, 0x00, 0x35, (UINT8)(UdpLength >> 8), (UINT8)UdpLength, 0, 0};
    Segment.insert(Segment.end(), Payload.begin(), Payload.end());
    Bytes Pseudo = {192, 168, 1, 10, 10, 0, 0, 1, 0, IP4_PROTOCOL_UDP, (UINT8)(UdpLength >> 8), (UINT8)UdpLength};

    // The sender's field, computed by the reference over pseudo-header and segment.
    Bytes Covered = Pseudo;
    Covered.insert(Covered.end(), Segment.begin(), Segment.end());
    uint16_t Field = (uint16_t)~ReferenceSum(Covered);
    Segment[6] = (UINT8)(Field >> 8);
    Segment[7] = (UINT8)Field;

    // The receiver's check with the library: segment in a packet, pseudo-header
    // summed on its own, sums added.
    NetBuf *Nbuf = NbufAlloc(UdpLength);
    CopyMem(NbufClaimSpace(Nbuf, UdpLength, FALSE), Segment.data(), UdpLength);
    IP4_PSEUDO_HEADER Header;
    CopyMem(&Header, Pseudo.data(), sizeof Header);
    UINT16 Sum = NetSumAdd(NetSumBlock(reinterpret_cast<UINT8 *>(&Header), sizeof Header), NbufSum(Nbuf));
    EXPECT_EQ((UINT16)~Sum, 0) << PayloadLength;
    NbufRelease(Nbuf);
  }
}

}  // namespace
