// Reassembly against a byte-array model: whatever the order, duplicates
// and overlaps of consistent fragments, a datagram comes back exactly when
// the model has every byte of it, once, with the original bytes. Fragments
// that cannot make a datagram (a hole, disagreeing ends) never do, and a
// flood stays within the table's bounds.
#include "InetcoreLibFixture.h"

#include "Ip4Wire.h"

#include <Library/BaseMemoryLib.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using ip4wire::Bytes;
using ip4wire::Ip;

class Ip4ReassemblyTest : public InetcoreLibTest {
 protected:
  void SetUp() override {
    InetcoreLibTest::SetUp();
    Ip4AssembleTableInit(&Table);
  }

  void TearDown() override {
    Ip4AssembleTableFlush(&Table);
    for (NetBuf *Packet : Delivered) {
      NbufRelease(Packet);
    }
    Delivered.clear();
    EXPECT_EQ(PoolTaken(), 0) << "fragments or entries left behind";
    InetcoreLibTest::TearDown();
  }

  // A fragment as the input path hands it on: payload bytes [Start, End)
  // of Datagram, the host-order header in front (cut off) and the clip
  // information filled in.
  NetBuf *Fragment(const Bytes &Datagram, uint32_t Start, uint32_t End, bool More, uint16_t Id = 7,
                   uint32_t Src = Ip("192.0.2.1")) {
    uint32_t Length = End - Start;
    NetBuf *Packet = NbufAlloc(IP4_MIN_HEADLEN + Length);
    UINT8 *Data = NbufClaimSpace(Packet, IP4_MIN_HEADLEN + Length, FALSE);
    auto *Head = reinterpret_cast<Ip4Header *>(Data);
    ZeroMem(Head, IP4_MIN_HEADLEN);
    Head->HeadLen = 5;
    Head->Ver = 4;
    Head->TotalLen = (UINT16)(IP4_MIN_HEADLEN + Length);
    Head->Id = Id;
    Head->Fragment = (UINT16)((More ? IP4_HEAD_MF_MASK : 0) | (Start / 8));
    Head->Protocol = 17;
    Head->Src = Src;
    Head->Dst = Ip("192.0.2.2");
    if (Length > 0) {
      CopyMem(Data + IP4_MIN_HEADLEN, Datagram.data() + Start, Length);
    }
    NbufCut(Packet, IP4_MIN_HEADLEN, TRUE);
    Packet->Ip.Ip4 = Head;
    Ip4ClipInfo *Info = IP4_GET_CLIP_INFO(Packet);
    Info->CastType = Ip4LocalHost;
    Info->Start = Start;
    Info->End = End;
    Info->Length = Length;
    Info->Status = EFI_SUCCESS;
    return Packet;
  }

  // Feeds a fragment; the datagram when it completed one.
  NetBuf *Feed(NetBuf *Piece) {
    NetBuf *Whole = Ip4AssembleFragment(&Table, Piece);
    if (Whole != nullptr) {
      Delivered.push_back(Whole);
    }
    return Whole;
  }

  static Bytes Contents(NetBuf *Packet) {
    Bytes Out(Packet->TotalSize);
    NbufCopyOut(Packet, 0, Packet->TotalSize, Out.data());
    return Out;
  }

  size_t Entries() {
    size_t Count = 0;
    for (auto &Bucket : Table.Bucket) {
      for (LIST_ENTRY *Link = Bucket.ForwardLink; Link != &Bucket; Link = Link->ForwardLink) {
        Count++;
      }
    }
    return Count;
  }

  size_t HeldFragments() {
    size_t Count = 0;
    for (auto &Bucket : Table.Bucket) {
      for (LIST_ENTRY *Link = Bucket.ForwardLink; Link != &Bucket; Link = Link->ForwardLink) {
        Count += BASE_CR(Link, Ip4AssembleEntry, Link)->FragmentCount;
      }
    }
    return Count;
  }

  Ip4AssembleTable Table;
  std::vector<NetBuf *> Delivered;
};

struct Piece {
  uint32_t Start, End;
};

TEST_F(Ip4ReassemblyTest, RandomOrdersDuplicatesAndOverlapsMatchTheModel) {
  std::mt19937 Random(20240516);
  for (int Round = 0; Round < 300; Round++) {
    uint32_t Length = 8 + Random() % 2400;
    Bytes Datagram(Length);
    for (auto &Byte : Datagram) {
      Byte = (uint8_t)Random();
    }
    uint32_t Units = (Length + 7) / 8;

    // Pieces on 8-byte boundaries; some repeated, some overlapping their
    // neighbours, some left out.
    std::vector<Piece> Pieces;
    for (uint32_t At = 0; At < Units;) {
      uint32_t Span = 1 + Random() % 40;
      Pieces.push_back({At * 8, std::min(Length, (At + Span) * 8)});
      At += Span;
    }
    size_t Base = Pieces.size();
    for (size_t Extra = Random() % 4; Extra > 0; Extra--) {
      Pieces.push_back(Pieces[Random() % Base]);
    }
    for (size_t Extra = Random() % 4; Extra > 0; Extra--) {
      uint32_t From = Random() % Units;
      uint32_t To = std::min(Units, From + 1 + (uint32_t)(Random() % 60));
      Pieces.push_back({From * 8, std::min(Length, To * 8)});
    }
    if (Random() % 5 == 0) {
      Pieces.erase(Pieces.begin() + (long)(Random() % Base));
    }
    std::shuffle(Pieces.begin(), Pieces.end(), Random);

    // The model: which bytes have arrived; complete when all have and the
    // last piece was seen.
    std::vector<bool> Have(Length, false);
    bool SawLast = false;
    int Completions = 0;
    for (const Piece &P : Pieces) {
      std::fill(Have.begin() + P.Start, Have.begin() + P.End, true);
      SawLast = SawLast || P.End == Length;
      bool ModelComplete = SawLast && std::all_of(Have.begin(), Have.end(), [](bool B) { return B; });

      NetBuf *Whole = Feed(Fragment(Datagram, P.Start, P.End, P.End != Length));
      ASSERT_EQ(Whole != nullptr, ModelComplete) << "round " << Round << " piece " << P.Start << "-" << P.End;
      if (Whole != nullptr) {
        Completions++;
        EXPECT_EQ(Contents(Whole), Datagram) << "round " << Round;
        EXPECT_EQ(IP4_GET_CLIP_INFO(Whole)->Length, (INTN)Length);
        EXPECT_EQ(Whole->Ip.Ip4->TotalLen, IP4_MIN_HEADLEN + Length) << "the header describes the whole datagram";
        EXPECT_EQ(Whole->Ip.Ip4->Fragment & (IP4_HEAD_MF_MASK | IP4_HEAD_OFFSET_MASK), 0);
        // What follows belongs to a new datagram with the same identity.
        std::fill(Have.begin(), Have.end(), false);
        SawLast = false;
      }
    }
    EXPECT_LE(Completions, 1 + (int)(Pieces.size() - Base)) << "round " << Round;
    Ip4AssembleTableFlush(&Table);
    for (NetBuf *Packet : Delivered) {
      NbufRelease(Packet);
    }
    Delivered.clear();
  }
}

// A fragment clipped by a later one makes the held byte count smaller; a
// count that ignored the clip would call [8,32) of a 32-byte datagram
// complete and join it with its first 8 bytes missing.
TEST_F(Ip4ReassemblyTest, ClippedOverlapsNeverCompleteADatagramWithAHole) {
  Bytes Datagram(32);
  for (size_t Index = 0; Index < Datagram.size(); Index++) {
    Datagram[Index] = (uint8_t)Index;
  }
  EXPECT_EQ(Feed(Fragment(Datagram, 16, 32, false)), nullptr);
  EXPECT_EQ(Feed(Fragment(Datagram, 8, 24, true)), nullptr) << "bytes 0-7 are still missing";
  NetBuf *Whole = Feed(Fragment(Datagram, 0, 8, true));
  ASSERT_NE(Whole, nullptr);
  EXPECT_EQ(Contents(Whole), Datagram);
}

TEST_F(Ip4ReassemblyTest, FragmentsThatCannotMakeADatagramAreDropped) {
  Bytes Datagram(64, 0x5A);
  struct Case {
    std::vector<std::pair<Piece, bool>> Pieces;  // piece, more fragments
    const char *What;
  } Cases[] = {
      {{{{32, 64}, false}, {{0, 40}, false}}, "two last fragments with different ends"},
      {{{{32, 48}, false}, {{40, 64}, true}}, "a fragment past the end of the datagram"},
      {{{{40, 64}, true}, {{0, 40}, false}}, "a held fragment past the end the last one gives"},
  };
  for (const Case &C : Cases) {
    for (const auto &Entry : C.Pieces) {
      EXPECT_EQ(Feed(Fragment(Datagram, Entry.first.Start, Entry.first.End, Entry.second)), nullptr) << C.What;
    }
    // Whatever is still held cannot complete with the missing bytes either.
    EXPECT_EQ(Feed(Fragment(Datagram, 0, 32, true)), nullptr) << C.What;
    Ip4AssembleTableFlush(&Table);
  }
}

TEST_F(Ip4ReassemblyTest, AnIncompleteDatagramGoesAfterItsLifetime) {
  Bytes Datagram(48, 1);
  EXPECT_EQ(Feed(Fragment(Datagram, 0, 16, true)), nullptr);
  for (int Tick = 0; Tick < IP4_FRAGMENT_LIFE - 1; Tick++) {
    Ip4AssembleTableTick(&Table);
  }
  EXPECT_EQ(Entries(), 1u);
  Ip4AssembleTableTick(&Table);
  EXPECT_EQ(Entries(), 0u);
  EXPECT_EQ(Feed(Fragment(Datagram, 16, 48, false)), nullptr) << "its first part went with it";
}

TEST_F(Ip4ReassemblyTest, AFloodStaysWithinTheTablesBounds) {
  Bytes Datagram(1024, 3);
  // Many datagrams from many sources, none complete: the oldest give way.
  for (uint16_t Id = 0; Id < 200; Id++) {
    for (uint32_t Start = 0; Start < 512; Start += 64) {
      EXPECT_EQ(Feed(Fragment(Datagram, Start, Start + 64, true, Id, Ip("192.0.2.1") + Id)), nullptr);
    }
    ASSERT_LE(Entries(), (size_t)IP4_ASSEMBLE_MAX_ENTRIES);
    ASSERT_LE(HeldFragments(), (size_t)IP4_ASSEMBLE_MAX_FRAGMENTS);
  }
  // The newest datagram still completes.
  NetBuf *Whole = Feed(Fragment(Datagram, 512, 1024, false, 199, Ip("192.0.2.1") + 199));
  ASSERT_NE(Whole, nullptr);
  EXPECT_EQ(Contents(Whole), Datagram);

  // One datagram in tiny pieces ends once it holds too many of them.
  Ip4AssembleTableFlush(&Table);
  Bytes Large(16 * (IP4_ASSEMBLE_MAX_ENTRY_FRAGMENTS + 8), 4);
  for (uint32_t Start = 0; Start + 8 < Large.size(); Start += 16) {
    Feed(Fragment(Large, Start, Start + 8, true, 999));
    ASSERT_LE(HeldFragments(), (size_t)IP4_ASSEMBLE_MAX_ENTRY_FRAGMENTS);
  }
}

}  // namespace
