// Datagrams through the image on the in-memory wire: what the output path
// puts on the link (fragments, headers, raw datagrams, broadcasts), what
// the input path accepts and answers, and what it drops.
#include "InetcoreFixture.h"

namespace {

using namespace ip4test;
using ip4wire::Ip;
using ip4wire::Parsed;

// Checks the IPv4 layer from both sides of a simulated card: child instances send and listen with
// tokens, while the link side injects frames and collects what was sent. SetUp gives the station a
// static address with the peer as its gateway. SentIp4 empties the record of sent frames, so each
// call covers only what happened since the last one, and the tests advance the clock after a send
// before they take its frames. Several tests also count held receive buffers to show that the
// layer gives them back.
constexpr uint32_t kStation = 0xC0000202;  // 192.0.2.2
constexpr uint32_t kPeer = 0xC0000201;     // 192.0.2.1
constexpr uint32_t kMask = 0xFFFFFF00;

class Ip4DatagramTest : public InetcoreFixture {
 protected:
  void SetUp() override {
    InetcoreFixture::SetUp();
    SetStatic(kStation, kMask, {kPeer});
    netstandin::SetArpEntry(Card, 0, kPeer, kPeerMac);
    // Discards what the setup itself sent, so the frame counts start at zero.
    Sent();
  }

  // An echo request from the peer, as the tests vary it.
  ip4wire::Ip4Fields Echo(uint32_t Dst = kStation, uint32_t Src = kPeer, size_t Size = 32) {
    ip4wire::Ip4Fields Fields;
    Fields.Src = Src;
    Fields.Dst = Dst;
    // The default 32 bytes of data make a datagram of 60 bytes: 20 of IPv4 header, 8 of ICMP
    // header and the data. The malformed cases below are measured against that length.
    Fields.Payload = ip4wire::IcmpEcho(0x4242, 1, Bytes(Size, 0x61));
    return Fields;
  }

  // The IPv4 frames sent since the last call.
  std::vector<Parsed> SentIp4() {
    std::vector<Parsed> Out;
    for (const Parsed &Frame : Sent()) {
      if (Frame.EtherType == 0x0800) {
        Out.push_back(Frame);
      }
    }
    return Out;
  }
};

TEST_F(Ip4DatagramTest, ALargeDatagramLeavesInFragmentsTailFirst) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  Bytes Payload(3000);
  for (size_t Index = 0; Index < Payload.size(); Index++) {
    Payload[Index] = (uint8_t)(Index * 7);
  }
  // The cuts at 1000 and 1001 miss the fragment borders at 1480 and 2960, so the fragment at
  // offset 0 has to gather bytes from all three pieces.
  Token &T = NewToken();
  // The caller's data in three pieces of its own.
  ASSERT_EQ(Send(Ip4, &T, kPeer, Payload, {1000, 1, 1999}), EFI_SUCCESS);
  Advance(0.01);
  EXPECT_TRUE(T.Done);
  EXPECT_EQ(T.Ip4.Status, EFI_SUCCESS);

  auto Frames = SentIp4();
  ASSERT_EQ(Frames.size(), 3u);
  // Fragment offsets count units of 8 bytes: 2960 / 8 = 370 for the 40-byte tail, which lacks the
  // more-fragments flag 0x2000, 1480 / 8 = 185 for the middle and 0 for the head. The table is in
  // link order.
  struct Expect {
    uint16_t Fragment;
    size_t Size;
  } Layout[] = {{370, 40}, {0x2000 | 185, 1480}, {0x2000, 1480}};
  Bytes Joined(3000);
  for (size_t Index = 0; Index < 3; Index++) {
    const Parsed &F = Frames[Index];
    ASSERT_TRUE(F.Ok) << Index;
    EXPECT_EQ(F.Fragment, Layout[Index].Fragment) << Index;
    EXPECT_EQ(F.Payload.size(), Layout[Index].Size) << Index;
    EXPECT_EQ(F.Id, Frames[0].Id);
    EXPECT_EQ(F.Dst, kPeerMac);
    std::copy(F.Payload.begin(), F.Payload.end(), Joined.begin() + (F.Fragment & 0x1FFF) * 8);
  }
  EXPECT_EQ(Joined, Payload);

  // Exactly the link's size goes whole.
  ASSERT_EQ(Send(Ip4, &T, kPeer, Bytes(1480, 9)), EFI_SUCCESS);
  Advance(0.01);
  Frames = SentIp4();
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0].TotalLength, 1500);
  EXPECT_EQ(Frames[0].Fragment, 0);
}

TEST_F(Ip4DatagramTest, OptionsWithoutTheCopyBitStayInTheFirstFragment) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  // Option type 7 has its top bit, the copy bit, clear, so only the fragment at offset 0 may carry
  // it.
  Token &T = NewToken();
  // Record route with no room: three bytes, padded to a 24-byte header.
  ASSERT_EQ(Send(Ip4, &T, kPeer, Bytes(3000, 5), {}, {7, 3, 4}), EFI_SUCCESS);
  Advance(0.01);
  auto Frames = SentIp4();
  // The 24-byte header leaves 1476 bytes in the first fragment, rounded down to 1472 = 184 * 8;
  // the remaining 1528 go as 1480 and 48 behind 20-byte headers.
  ASSERT_EQ(Frames.size(), 3u);
  for (const Parsed &F : Frames) {
    ASSERT_TRUE(F.Ok);
    bool First = (F.Fragment & 0x1FFF) == 0;
    EXPECT_EQ(F.HeaderLength, First ? 24 : 20);
    if (First) {
      EXPECT_EQ(F.Options, (Bytes{7, 3, 4, 0}));
      EXPECT_EQ(F.Payload.size(), 1472u) << "(1500 - 24) rounded down to 8";
    }
  }
}

TEST_F(Ip4DatagramTest, TransmitRefusesWhatItCannotSend) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  EFI_IP4_OVERRIDE_DATA Broadcast = {Address(0xC00002FF), Address(0), 17, 0, 64, FALSE};
  EFI_IP4_OVERRIDE_DATA FarGateway = {Address(kStation), Address(Ip("10.0.0.1")), 17, 0, 64, FALSE};
  EFI_IP4_OVERRIDE_DATA DontFragment = {Address(kStation), Address(0), 17, 0, 64, TRUE};
  // Sizes sit just past their limits: 65516 + 20 = 65536 is one above what the 16-bit total length
  // holds, and 1481 + 20 = 1501 one above the link size. Option 0x44 declares 9 bytes where 2 are
  // given, and the source route's pointer 8 is past its length 7.
  struct Case {
    Bytes Payload;
    Bytes Options;
    EFI_IP4_OVERRIDE_DATA *Override;
    EFI_STATUS Status;
    const char *What;
  } Cases[] = {
      {Bytes(65536, 1), {}, nullptr, EFI_BAD_BUFFER_SIZE, "more than an IPv4 datagram holds"},
      {Bytes(65516, 1), {}, nullptr, EFI_BAD_BUFFER_SIZE, "header and data above 65535"},
      {Bytes(10, 1), Bytes(41, 1), nullptr, EFI_INVALID_PARAMETER, "options above 40 bytes"},
      {Bytes(10, 1), {0x44, 9}, nullptr, EFI_INVALID_PARAMETER, "an option past its area"},
      {Bytes(10, 1), {0x83, 7, 8, 1, 2, 3, 4}, nullptr, EFI_INVALID_PARAMETER, "a source route already followed"},
      {Bytes(10, 1), {}, &Broadcast, EFI_INVALID_PARAMETER, "a broadcast source"},
      {Bytes(10, 1), {}, &FarGateway, EFI_INVALID_PARAMETER, "a gateway off the subnet"},
      {Bytes(1481, 1), {}, &DontFragment, EFI_BAD_BUFFER_SIZE, "too large to go unfragmented"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Send(Ip4, &NewToken(), kPeer, C.Payload, {}, C.Options, C.Override), C.Status) << C.What;
  }
  Token &T = NewToken();
  Arm(&T);
  EXPECT_EQ(Ip4->Transmit(Ip4, nullptr), EFI_INVALID_PARAMETER);
  // Pieces that do not add up to the total.
  ASSERT_EQ(Send(Ip4, &T, kPeer, Bytes(100, 1), {40, 60}), EFI_SUCCESS);
  // Send has filled in TxData; only the total is changed, to 99 against pieces of 40 + 60 = 100.
  T.Ip4.Packet.TxData->TotalDataLength = 99;
  EXPECT_EQ(Ip4->Transmit(Ip4, &T.Ip4), EFI_INVALID_PARAMETER);
  Advance(0.01);
  EXPECT_EQ(SentIp4().size(), 1u) << "only the datagram that was taken";
}

// A raw datagram carries the caller's header in its first piece: the
// layer reads it only when the piece holds all of it, never fragments it,
// and gives the caller its fragment table back unchanged.
TEST_F(Ip4DatagramTest, RawDatagramsKeepTheCallersHeader) {
  EFI_IP4_CONFIG_DATA Config = ChildConfig(17);
  Config.RawData = TRUE;
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(Config);

  // Words changes only the length the header declares. With 100 bytes of data the datagram stays
  // 120 bytes long, so the pieces 12 + 108 and 20 + 100 both add up.
  auto Raw = [&](uint16_t Fragment, int Words, size_t Data) {
    ip4wire::Ip4Fields F;
    F.HeaderWords = Words;
    F.Fragment = Fragment;
    F.Id = 0x7777;
    F.Ttl = 9;
    F.Protocol = 17;
    F.Src = kStation;
    F.Dst = kPeer;
    F.Payload = Bytes(Data, 0x3C);
    return ip4wire::Ip4(F);
  };
  // No pieces means one piece with the whole datagram. With Words 6 the header claims 24 bytes, 4
  // more than the 20-byte first piece has; 1500 bytes of data make 1520, which a raw datagram may
  // not split.
  struct Case {
    Bytes Datagram;
    std::vector<uint32_t> Pieces;
    EFI_STATUS Status;
    const char *What;
  } Cases[] = {
      {Raw(0x4000, 5, 100), {}, EFI_SUCCESS, "a whole header with DF"},
      {Raw(0, 5, 100), {}, EFI_INVALID_PARAMETER, "without DF"},
      {Raw(0x4000, 4, 100), {}, EFI_INVALID_PARAMETER, "a header length below 5"},
      {Raw(0x4000, 5, 100), {12, 108}, EFI_INVALID_PARAMETER, "a first piece shorter than the fixed header"},
      {Raw(0x4000, 6, 100), {20, 100}, EFI_INVALID_PARAMETER, "a first piece shorter than the header it declares"},
      {Raw(0x4000, 5, 1500), {}, EFI_BAD_BUFFER_SIZE, "larger than the link"},
  };
  for (const Case &C : Cases) {
    Token &T = NewToken();
    EFI_STATUS Status = Send(Ip4, &T, kPeer, C.Datagram, C.Pieces);
    EXPECT_EQ(Status, C.Status) << C.What;
    EFI_IP4_FRAGMENT_DATA &First = T.Ip4.Packet.TxData->FragmentTable[0];
    // The next-to-last entry of Held is the buffer of the datagram just passed to Send. Equal
    // addresses show that the first table entry points at the caller's header, after success and
    // refusal alike.
    EXPECT_EQ(First.FragmentBuffer, Held[Held.size() - 2].data()) << C.What;
    EXPECT_EQ(First.FragmentLength, C.Pieces.empty() ? C.Datagram.size() : C.Pieces[0]) << C.What;
  }
  Advance(0.01);
  auto Frames = SentIp4();
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_TRUE(Frames[0].Ok) << "the checksum is the layer's";
  EXPECT_EQ(Frames[0].Id, 0x7777);
  EXPECT_EQ(Frames[0].Ttl, 9);
  EXPECT_EQ(Frames[0].Payload, Bytes(100, 0x3C));
}

// The first address is a broadcast only under the subnet's mask, the second on every link. Both
// must get the broadcast MAC address, while the destination in the IPv4 header stays as given.
TEST_F(Ip4DatagramTest, BroadcastsGoToTheLinkBroadcastWithoutARoute) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  for (uint32_t Dst : {Ip("192.0.2.255"), Ip("255.255.255.255")}) {
    ASSERT_EQ(Send(Ip4, &NewToken(), Dst, Bytes(8, 1)), EFI_SUCCESS);
    Advance(0.01);
    auto Frames = SentIp4();
    ASSERT_EQ(Frames.size(), 1u);
    EXPECT_EQ(Frames[0].Dst, ip4wire::kBroadcast);
    EXPECT_EQ(Frames[0].Dst4, Dst);
  }
}

TEST_F(Ip4DatagramTest, EchoRequestsToThisHostAreAnswered) {
  Inject(FromPeer(Echo(kStation, kPeer, 1000)));
  auto Frames = SentIp4();
  ASSERT_EQ(Frames.size(), 1u);
  const Parsed &Reply = Frames[0];
  ASSERT_TRUE(Reply.Ok);
  EXPECT_EQ(Reply.Src4, kStation);
  EXPECT_EQ(Reply.Dst4, kPeer);
  EXPECT_EQ(Reply.Ttl, 64);
  EXPECT_EQ(Reply.Protocol, 1);
  ASSERT_EQ(Reply.Payload.size(), 1008u);
  EXPECT_EQ(Reply.Payload[0], 0) << "echo reply";
  EXPECT_EQ(ip4wire::Checksum(Reply.Payload.data(), Reply.Payload.size()), 0) << "ICMP checksum";
  Bytes Request = ip4wire::IcmpEcho(0x4242, 1, Bytes(1000, 0x61));
  // The comparison starts at byte 4 because type and checksum differ between request and reply;
  // identifier, sequence number and data must come back unchanged.
  EXPECT_TRUE(std::equal(Reply.Payload.begin() + 4, Reply.Payload.end(), Request.begin() + 4));

  // Surplus link bytes behind the datagram are cut off first.
  Bytes Short = FromPeer(Echo(kStation, kPeer, 18));
  // The datagram is 20 + 8 + 18 = 46 bytes. Had the 14 extra bytes been counted as data, the ICMP
  // checksum would not verify and no reply would come.
  Short.resize(Short.size() + 14, 0xEE);
  Inject(Short);
  Frames = SentIp4();
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0].TotalLength, 46);
}

// RFC 1122 3.2.2.6: no answers to echo requests for a broadcast or
// multicast address, nor to ones that claim such a source.
TEST_F(Ip4DatagramTest, EchoRequestsToOrFromGroupAddressesAreNotAnswered) {
  // An empty LinkDst stands for the station's own MAC address. The cases with a bad source use it,
  // so that the source is the only thing wrong with them.
  struct Case {
    uint32_t Dst, Src;
    ip4wire::Mac LinkDst;
    const char *What;
  } Cases[] = {
      {Ip("192.0.2.255"), kPeer, ip4wire::kBroadcast, "to the subnet broadcast"},
      {Ip("255.255.255.255"), kPeer, ip4wire::kBroadcast, "to the local broadcast"},
      {Ip("224.0.0.1"), kPeer, {0x01, 0x00, 0x5E, 0, 0, 1}, "to all systems"},
      {kStation, Ip("192.0.2.255"), {}, "from the subnet broadcast"},
      {kStation, Ip("224.0.0.9"), {}, "from a group"},
      {kStation, Ip("255.255.255.255"), {}, "from the local broadcast"},
  };
  for (const Case &C : Cases) {
    ip4wire::Mac LinkDst = C.LinkDst == ip4wire::Mac{} ? Nic().Mac : C.LinkDst;
    Inject(ip4wire::Ethernet(LinkDst, kPeerMac, 0x0800, ip4wire::Ip4(Echo(C.Dst, C.Src))));
    EXPECT_EQ(SentIp4().size(), 0u) << C.What;
  }
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 0u);
}

// Every malformed frame is an echo request that would be answered if the
// input path took it.
TEST_F(Ip4DatagramTest, MalformedFramesAreDroppedAndTheirBuffersGoBack) {
  struct Case {
    ip4wire::Ip4Fields Fields;
    const char *What;
  };
  std::vector<Case> Cases;
  // Each case starts from a fresh valid echo request and changes it in one respect, so a missing
  // answer can be put down to that change.
  auto Add = [&](const char *What, auto Change) {
    ip4wire::Ip4Fields F = Echo();
    Change(F);
    Cases.push_back({F, What});
  };
  Add("version 6", [](auto &F) { F.Version = 6; });
  Add("header length 4", [](auto &F) { F.HeaderWords = 4; });
  // Against the 60-byte request, 15 words are 60 bytes of header, more than the total of 48;
  // further down, 200 is beyond the frame and 16 is below the 20-byte header.
  Add("header length past the total", [](auto &F) { F.HeaderWords = 15; F.TotalLength = 48; });
  Add("total length past the frame", [](auto &F) { F.TotalLength = 200; });
  Add("total length shorter than the header", [](auto &F) { F.TotalLength = 16; });
  Add("a wrong checksum", [](auto &F) { F.Checksum = 0x1234; });
  Add("a zero checksum that does not verify", [](auto &F) { F.Checksum = 0; });
  Add("DF with MF", [](auto &F) { F.Fragment = 0x6000; });
  Add("DF on a later fragment", [](auto &F) { F.Fragment = 0x4000 | 4; });
  Add("a non-final fragment not a multiple of 8", [](auto &F) { F.Fragment = 0x2000; F.Payload.resize(44); });
  // The offset 8191 * 8 = 65528 plus the 40 bytes of payload ends at 65568.
  Add("a fragment past 65535", [](auto &F) { F.Fragment = 8191; });
  Add("an option past the header", [](auto &F) { F.Options = {0x44, 12, 5, 0}; });
  // Three one-byte fillers put the type into the last byte of the option area, where its length
  // would already lie outside.
  Add("an option type without a length", [](auto &F) { F.Options = {1, 1, 1, 0x44}; });
  // The pointer of a record route starts at 4 and moves in steps of 4, so 5 points into the middle
  // of an address.
  Add("a record route with a bad pointer", [](auto &F) { F.Options = {7, 7, 5, 0, 0, 0, 0, 0}; });
  Add("an ICMP checksum that does not verify", [](auto &F) { F.Payload[3] ^= 0xFF; });
  Add("an ICMP type above 16", [](auto &F) {
    F.Payload[0] = 17;
    F.Payload[2] = F.Payload[3] = 0;
    ip4wire::PutChecksum(&F.Payload, 2, 0, F.Payload.size());
  });
  Add("an ICMP message shorter than its header", [](auto &F) { F.Payload.resize(3); });
  Add("to another host", [](auto &F) {
    F.Dst = Ip("192.0.2.77");
  });

  // Taken before the first injection, so that an equal number of pool blocks afterwards shows that
  // dropped frames leave no allocation behind.
  hostfw::MemoryUse Before = hostfw::LiveMemory();
  for (const Case &C : Cases) {
    Inject(FromPeer(C.Fields));
    EXPECT_EQ(SentIp4().size(), 0u) << C.What;
  }
  // 13 is one byte short of an Ethernet header, and 14 + 19 one short of an IPv4 header behind it.
  for (size_t Size : {0, 1, 13, 14 + 19}) {
    Bytes Frame = FromPeer(Echo());
    Frame.resize(Size);
    netstandin::Inject(Card, Frame);
  }
  Advance(0.01);
  EXPECT_EQ(SentIp4().size(), 0u) << "short frames";
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 0u);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before.PoolBlocks);

  // A header whose correct checksum is 0 is taken like any other.
  bool Found = false;
  // Only the id varies. The checksum is 0 when the other header words sum to 0xFFFF, and one of
  // the 65536 ids completes that sum. The counter has 32 bits because a 16-bit one could never
  // pass 0xFFFF.
  for (uint32_t Id = 0; Id <= 0xFFFF && !Found; Id++) {
    ip4wire::Ip4Fields F = Echo();
    F.Id = (uint16_t)Id;
    Bytes Header = ip4wire::Ip4(F);
    if (Header[10] == 0 && Header[11] == 0) {
      Found = true;
      Inject(FromPeer(F));
      EXPECT_EQ(SentIp4().size(), 1u) << "a header whose checksum is 0";
    }
  }
  EXPECT_TRUE(Found);
  Inject(FromPeer(Echo()));
  EXPECT_EQ(SentIp4().size(), 1u) << "still answering";
}

TEST_F(Ip4DatagramTest, FragmentsReassembleOnceInAnyOrder) {
  EFI_IP4_CONFIG_DATA Config = ChildConfig(17);
  Config.AcceptAnyProtocol = FALSE;
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(Config);
  Bytes Data(2000);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    Data[Index] = (uint8_t)(Index ^ 0x55);
  }
  // Takes the bytes from Start up to but not including End. Start must be a multiple of 8, as the
  // offset field holds Start / 8: 800 becomes 100 and 1600 becomes 200.
  auto Piece = [&](size_t Start, size_t End, bool More) {
    ip4wire::Ip4Fields F;
    F.Src = kPeer;
    F.Dst = kStation;
    F.Protocol = 17;
    F.Id = 0x0BAD;
    F.Fragment = (uint16_t)((More ? 0x2000 : 0) | Start / 8);
    F.Payload.assign(Data.begin() + (long)Start, Data.begin() + (long)End);
    return FromPeer(F);
  };
  // The second token is there to catch a second delivery caused by the repeated fragment.
  Token *Pair[2] = {&NewToken(), &NewToken()};
  ASSERT_EQ(Listen(Ip4, Pair[0]), EFI_SUCCESS);
  ASSERT_EQ(Listen(Ip4, Pair[1]), EFI_SUCCESS);
  // Middle, tail and the middle again arrive first; the datagram may complete only when bytes 0 to
  // 799 close the gap.
  Inject(Piece(800, 1600, true));
  Inject(Piece(1600, 2000, false));
  Inject(Piece(800, 1600, true));
  EXPECT_FALSE(Pair[0]->Done);
  Inject(Piece(0, 800, true));
  ASSERT_TRUE(Pair[0]->Done);
  EXPECT_EQ(Pair[0]->Ip4.Status, EFI_SUCCESS);
  EFI_IP4_RECEIVE_DATA *Rx = Pair[0]->Ip4.Packet.RxData;
  EXPECT_EQ(Rx->HeaderLength, 20u);
  // The length is 20 + 2000, not the 820 of the fragment that brought this header.
  EXPECT_EQ(ip4wire::Get16((uint8_t *)Rx->Header + 2), 2020) << "the header of the whole datagram";
  EXPECT_EQ(Take(Pair[0]), Data);
  Advance(0.01);
  EXPECT_FALSE(Pair[1]->Done) << "delivered once";
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 0u);
}

TEST_F(Ip4DatagramTest, DatagramsWaitForReceiversWithinTheirTimeout) {
  // A ReceiveTimeout of 0xFFFFFFFF is expected to make the instance take no datagrams rather than
  // keep them: its token stays pending although one arrives while it listens.
  EFI_IP4_CONFIG_DATA Never = ChildConfig(17);
  Never.ReceiveTimeout = 0xFFFFFFFF;
  EFI_IP4_CONFIG_DATA Briefly = ChildConfig(17);
  // Timeouts are in microseconds, so this is 2.5 seconds: reading after 2.2 still finds the
  // datagram, after 3.1 it is gone.
  Briefly.ReceiveTimeout = 2500000;
  EFI_IP4_PROTOCOL *Deaf = ConfiguredChild(Never);
  EFI_IP4_PROTOCOL *Shared[] = {ConfiguredChild(ChildConfig(17)), ConfiguredChild(ChildConfig(17))};
  EFI_IP4_PROTOCOL *Brief = ConfiguredChild(Briefly);

  ip4wire::Ip4Fields F;
  F.Src = kPeer;
  F.Dst = kStation;
  F.Protocol = 17;
  F.Options = {0x94, 4, 0, 0};
  F.Payload = ip4wire::Udp(7, 9, Bytes(100, 0x11));
  // No token is queued yet, so the datagram has to wait, and a later Listen on a shared instance
  // completes at once.
  Inject(FromPeer(F));

  // Both instances get the datagram, each its own, with its header.
  Token *Got[2] = {&NewToken(), &NewToken()};
  for (int Index = 0; Index < 2; Index++) {
    ASSERT_EQ(Listen(Shared[Index], Got[Index]), EFI_SUCCESS);
    ASSERT_TRUE(Got[Index]->Done);
    EFI_IP4_RECEIVE_DATA *Rx = Got[Index]->Ip4.Packet.RxData;
    EXPECT_EQ(Rx->HeaderLength, 24u);
    EXPECT_EQ(Rx->OptionsLength, 4u);
    EXPECT_EQ(Bytes((uint8_t *)Rx->Options, (uint8_t *)Rx->Options + 4), (Bytes{0x94, 4, 0, 0}));
    EXPECT_EQ(Host(Rx->Header->SourceAddress), kPeer);
    EXPECT_EQ(Rx->DataLength, 108u);
  }
  EXPECT_EQ(Take(Got[0]), F.Payload);
  EXPECT_NE(netstandin::HeldReceiveBuffers(Card), 0u) << "the other one still holds its copy";
  EXPECT_EQ(Take(Got[1]), F.Payload);

  Token &Nothing = NewToken();
  ASSERT_EQ(Listen(Deaf, &Nothing), EFI_SUCCESS);
  Token &Late = NewToken();
  Advance(2.2);
  ASSERT_EQ(Listen(Brief, &Late), EFI_SUCCESS);
  EXPECT_TRUE(Late.Done) << "still waiting after two ticks";
  Take(&Late);
  Inject(FromPeer(F));
  Advance(3.1);
  Token &Expired = NewToken();
  ASSERT_EQ(Listen(Brief, &Expired), EFI_SUCCESS);
  EXPECT_FALSE(Expired.Done) << "gone after three ticks";
  EXPECT_FALSE(Nothing.Done);

  Token &Again = NewToken();
  Arm(&Again);
  // Expired is still pending at this point, so its event is in use; neither a new token with that
  // event nor the same token again may be queued.
  Again.Ip4.Event = Expired.Ip4.Event;
  EXPECT_EQ(Brief->Receive(Brief, &Again.Ip4), EFI_ACCESS_DENIED) << "an event already queued";
  EXPECT_EQ(Brief->Receive(Brief, &Expired.Ip4), EFI_ACCESS_DENIED) << "a token already queued";
  // Datagrams still waiting go when their instance is reset.
  EXPECT_NE(netstandin::HeldReceiveBuffers(Card), 0u);
  for (EFI_IP4_PROTOCOL *Each : {Deaf, Shared[0], Shared[1], Brief}) {
    EXPECT_EQ(Each->Configure(Each, nullptr), EFI_SUCCESS);
  }
  Advance(0.01);
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 0u);
}

TEST_F(Ip4DatagramTest, IcmpErrorsReachTheInstancesOfTheQuotedProtocol) {
  EFI_IP4_PROTOCOL *Udp = ConfiguredChild(ChildConfig(17));
  EFI_IP4_CONFIG_DATA NoErrors = ChildConfig(17);
  NoErrors.AcceptIcmpErrors = FALSE;
  EFI_IP4_PROTOCOL *Quiet = ConfiguredChild(NoErrors);
  EFI_IP4_PROTOCOL *Icmp = ConfiguredChild(ChildConfig(1));

  // Port unreachable, quoting a UDP datagram this host sent.
  ip4wire::Ip4Fields Quoted;
  // The quoted header names protocol 17, and that, not the ICMP protocol of the outer datagram,
  // selects the UDP instances that get the error.
  Quoted.Src = kStation;
  Quoted.Dst = kPeer;
  Quoted.Protocol = 17;
  Quoted.Payload = ip4wire::Udp(1000, 9, {});
  ip4wire::Ip4Fields Error;
  Error.Src = kPeer;
  Error.Dst = kStation;
  Error.Payload = ip4wire::Icmp(3, 3, 0, ip4wire::Ip4(Quoted));
  Token &ForUdp = NewToken(), &ForQuiet = NewToken(), &ForIcmp = NewToken();
  ASSERT_EQ(Listen(Udp, &ForUdp), EFI_SUCCESS);
  ASSERT_EQ(Listen(Quiet, &ForQuiet), EFI_SUCCESS);
  ASSERT_EQ(Listen(Icmp, &ForIcmp), EFI_SUCCESS);
  Inject(FromPeer(Error));
  ASSERT_TRUE(ForUdp.Done);
  EXPECT_EQ(ForUdp.Ip4.Status, EFI_ICMP_ERROR);
  EXPECT_EQ(Take(&ForUdp), Error.Payload);
  EXPECT_FALSE(ForQuiet.Done);
  ASSERT_TRUE(ForIcmp.Done) << "an ICMP instance gets every ICMP message";
  Take(&ForIcmp);

  // Queries other than echo go to the instances; a timestamp reply does not.
  ip4wire::Ip4Fields Query;
  Query.Src = kPeer;
  Query.Dst = kStation;
  // The token is queued once for both messages; the timestamp reply comes first because the
  // timestamp completes the token.
  ASSERT_EQ(Listen(Icmp, &ForIcmp), EFI_SUCCESS);
  Query.Payload = ip4wire::Icmp(14, 0, 0, Bytes(12, 0));
  Inject(FromPeer(Query));
  EXPECT_FALSE(ForIcmp.Done) << "a timestamp reply";
  Query.Payload = ip4wire::Icmp(13, 0, 0, Bytes(12, 0));
  Inject(FromPeer(Query));
  EXPECT_TRUE(ForIcmp.Done) << "a timestamp";
  Take(&ForIcmp);
}

TEST_F(Ip4DatagramTest, RedirectsFromTheFirstHopMoveTheCachedNextHop) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  const ip4wire::Mac NewMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x03};
  netstandin::SetArpEntry(Card, 0, Ip("192.0.2.3"), NewMac);
  const uint32_t Far = Ip("198.51.100.9");
  Token &T = NewToken();
  ASSERT_EQ(Send(Ip4, &T, Far, Bytes(8, 1)), EFI_SUCCESS);
  Advance(0.01);
  auto First = SentIp4();
  ASSERT_EQ(First.size(), 1u);
  EXPECT_EQ(First[0].Dst, kPeerMac) << "through the gateway";

  // The frame comes from the peer's MAC address in each case; only the IPv4 source and the offered
  // gateway vary. The quote is held to 28 bytes, a header and 8 bytes of data, and the checksum is
  // recomputed for that length.
  auto Redirect = [&](uint32_t From, uint32_t Gateway) {
    ip4wire::Ip4Fields F;
    F.Src = From;
    F.Dst = kStation;
    F.Payload = ip4wire::Icmp(5, 1, Gateway, First[0].Raw);
    F.Payload.resize(8 + 28);
    ip4wire::PutChecksum(&F.Payload, 2, 0, F.Payload.size());
    Inject(FromPeer(F));
  };
  // Sends another datagram to Far and reports where it went; anything but exactly one frame gives
  // an empty address, which matches neither expected one.
  auto NextMac = [&]() {
    EXPECT_EQ(Send(Ip4, &NewToken(), Far, Bytes(8, 1)), EFI_SUCCESS);
    Advance(0.01);
    auto Frames = SentIp4();
    return Frames.size() == 1 ? Frames[0].Dst : ip4wire::Mac{};
  };
  Redirect(Ip("192.0.2.50"), Ip("192.0.2.3"));
  EXPECT_EQ(NextMac(), kPeerMac) << "not from the gateway the datagram went to";
  Redirect(kPeer, Ip("10.0.0.3"));
  EXPECT_EQ(NextMac(), kPeerMac) << "a new gateway off the subnet";
  Redirect(kPeer, Ip("192.0.2.3"));
  EXPECT_EQ(NextMac(), NewMac);
}

}  // namespace
