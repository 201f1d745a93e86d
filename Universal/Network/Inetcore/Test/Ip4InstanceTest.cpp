// The members of an IPv4 child on the in-memory wire: configuration,
// address resolution and what becomes of frames waiting for it, cancels,
// groups, routes, promiscuous receive; and IGMP as the wire sees it.
#include "InetcoreFixture.h"

namespace {

using namespace ip4test;
using ip4wire::Ip;
using ip4wire::Parsed;

constexpr uint32_t kStation = 0xC0000202;  // 192.0.2.2
constexpr uint32_t kMask = 0xFFFFFF00;

class Ip4InstanceTest : public InetcoreFixture {
 protected:
  // Two retries 0.2 s apart make an unanswered resolution end after about 3 x 0.2 = 0.6 s, so a
  // test that waits for the failure needs to advance only a second.
  netstandin::NicOptions Nic() override {
    netstandin::NicOptions Options;
    Options.ArpRetryCount = 2;
    Options.ArpRetryTimeoutNs = 200000000;
    return Options;
  }

  void SetUp() override {
    InetcoreFixture::SetUp();
    SetStatic(kStation, kMask);
    // Frames sent while the address was being set are taken off here, so the counts in each test
    // start from zero.
    Sent();
  }

  // Sent hands over the frames since its last call, so a call here uses up that whole interval:
  // frames of other types are dropped, and a second call sees only what was sent in between.
  std::vector<Parsed> SentOf(uint16_t EtherType) {
    std::vector<Parsed> Out;
    for (const Parsed &Frame : Sent()) {
      if (Frame.EtherType == EtherType) {
        Out.push_back(Frame);
      }
    }
    return Out;
  }

  // An ARP reply from Ip at Mac to this station.
  void ArpReply(uint32_t Ip, const ip4wire::Mac &Mac) {
    // The fixed part takes 8 bytes; the sender's MAC and address and then the target's follow, 8 +
    // 6 + 4 + 6 + 4 = 28 bytes in all. The order matters, as the resolver learns from the sender
    // pair.
    Bytes Arp = {0, 1, 8, 0, 6, 4, 0, 2};
    Arp.insert(Arp.end(), Mac.begin(), Mac.end());
    ip4wire::Put32(&Arp, Ip);
    // Nic() builds fresh options on each call, so this is the station's MAC only as long as every
    // override gives the same one each time.
    const ip4wire::Mac Station = Nic().Mac;
    Arp.insert(Arp.end(), Station.begin(), Station.end());
    ip4wire::Put32(&Arp, kStation);
    Inject(ip4wire::Ethernet(Station, Mac, 0x0806, Arp));
  }
};

TEST_F(Ip4InstanceTest, FramesWaitingForOneNextHopShareOneRequestAndLeaveInOrder) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  Token &First = NewToken(), &Second = NewToken();
  ASSERT_EQ(Send(Ip4, &First, Ip("192.0.2.7"), Bytes(10, 1)), EFI_SUCCESS);
  ASSERT_EQ(Send(Ip4, &Second, Ip("192.0.2.7"), Bytes(20, 2)), EFI_SUCCESS);
  auto Requests = SentOf(0x0806);
  ASSERT_EQ(Requests.size(), 1u) << "one request for both";
  EXPECT_EQ(Requests[0].Dst, ip4wire::kBroadcast);
  // The target address of an ARP message lies behind the fixed part, the sender pair and the
  // target MAC: 8 + 6 + 4 + 6 = 24.
  EXPECT_EQ(ip4wire::Get32(Requests[0].Raw.data() + 24), Ip("192.0.2.7"));
  EXPECT_FALSE(First.Done);

  const ip4wire::Mac Target = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x07};
  ArpReply(Ip("192.0.2.7"), Target);
  auto Frames = SentOf(0x0800);
  ASSERT_EQ(Frames.size(), 2u);
  EXPECT_EQ(Frames[0].Payload.size(), 10u) << "in the order they were queued";
  EXPECT_EQ(Frames[1].Payload.size(), 20u);
  EXPECT_EQ(Frames[0].Dst, Target);
  EXPECT_TRUE(First.Done && Second.Done);
  EXPECT_EQ(First.Ip4.Status, EFI_SUCCESS);
}

TEST_F(Ip4InstanceTest, UnresolvedNextHopsCompleteWithNoMapping) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  Token &First = NewToken(), &Second = NewToken();
  ASSERT_EQ(Send(Ip4, &First, Ip("192.0.2.99"), Bytes(10, 1)), EFI_SUCCESS);
  ASSERT_EQ(Send(Ip4, &Second, Ip("192.0.2.99"), Bytes(10, 1)), EFI_SUCCESS);
  // Long enough for all three tries to run out at 0.2 s each. Both tokens fail together, since
  // they wait for the same resolution.
  Advance(1.0);
  EXPECT_EQ(SentOf(0x0806).size(), 3u) << "the request and two retries";
  ASSERT_TRUE(First.Done && Second.Done);
  EXPECT_EQ(First.Ip4.Status, EFI_NO_MAPPING);
  EXPECT_EQ(Second.Ip4.Status, EFI_NO_MAPPING);
  EXPECT_EQ(SentOf(0x0800).size(), 0u);
}

// ARP that takes longer than the transmit may wait.
class Ip4SlowArpTest : public Ip4InstanceTest {
 protected:
  // One request and three retries at 1 s each take about 4 s, twice the 2 s the transmit is given
  // below. The timeout therefore comes first, and EFI_ABORTED instead of EFI_NO_MAPPING shows
  // which of the two ended the token.
  netstandin::NicOptions Nic() override {
    netstandin::NicOptions Options;
    Options.ArpRetryCount = 3;
    Options.ArpRetryTimeoutNs = 1000000000;
    return Options;
  }
};

TEST_F(Ip4SlowArpTest, ATransmitStuckInResolutionEndsAtItsTimeout) {
  EFI_IP4_CONFIG_DATA Config = ChildConfig(17);
  // In microseconds, so 2 s.
  Config.TransmitTimeout = 2000000;
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(Config);
  Token &T = NewToken();
  ASSERT_EQ(Send(Ip4, &T, Ip("192.0.2.98"), Bytes(10, 1)), EFI_SUCCESS);
  Advance(0.5);
  EXPECT_FALSE(T.Done);
  // Now 0.5 + 1.6 = 2.1 s have passed: beyond the transmit timeout, yet well before ARP would give
  // up by itself.
  Advance(1.6);
  ASSERT_TRUE(T.Done) << "two ticks at the most";
  EXPECT_EQ(T.Ip4.Status, EFI_ABORTED);
}

TEST_F(Ip4InstanceTest, CancelsEndWhatIsPendingAndNothingElse) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  EXPECT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_SUCCESS) << "nothing pending";
  Token &Stranger = NewToken();
  // The token is armed but was never handed to the instance, so a cancel by token has to report it
  // as unknown.
  Arm(&Stranger);
  EXPECT_EQ(Ip4->Cancel(Ip4, &Stranger.Ip4), EFI_NOT_FOUND);

  Token &Out = NewToken(), &In = NewToken();
  ASSERT_EQ(Send(Ip4, &Out, Ip("192.0.2.50"), Bytes(10, 1)), EFI_SUCCESS);
  ASSERT_EQ(Listen(Ip4, &In), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Cancel(Ip4, &Out.Ip4), EFI_SUCCESS);
  ASSERT_TRUE(Out.Done);
  EXPECT_EQ(Out.Ip4.Status, EFI_ABORTED);
  EXPECT_FALSE(In.Done);
  // A null token cancels whatever is left, here the receive that the cancel by token had to leave
  // alone.
  EXPECT_EQ(Ip4->Cancel(Ip4, nullptr), EFI_SUCCESS);
  ASSERT_TRUE(In.Done);
  EXPECT_EQ(In.Ip4.Status, EFI_ABORTED);
  // An aborted receive carries no data, so its owner has nothing to recycle.
  EXPECT_EQ(In.Ip4.Packet.RxData, nullptr);
}

TEST_F(Ip4InstanceTest, AConfiguredInstanceKeepsItsAddress) {
  EFI_IP4_PROTOCOL *Ip4 = CreateChild();
  Token &T = NewToken();
  // An instance that was never configured refuses the token outright. T is therefore not in use
  // and can be sent again below.
  EXPECT_EQ(Send(Ip4, &T, Ip("192.0.2.1"), Bytes(10, 1)), EFI_NOT_STARTED);
  EXPECT_EQ(Ip4->Poll(Ip4), EFI_NOT_STARTED);

  EFI_IP4_CONFIG_DATA Config = ChildConfig(17, Ip("192.0.2.9"), kMask);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  ASSERT_EQ(Send(Ip4, &T, Ip("192.0.2.51"), Bytes(10, 1)), EFI_SUCCESS);
  Config.TimeToLive = 3;
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS) << "another TTL";
  EXPECT_TRUE(T.Done) << "pending tokens are cancelled";
  EXPECT_EQ(T.Ip4.Status, EFI_ABORTED);
  // Only the address is fixed once the instance is configured. Both another address and a switch
  // to the default address are refused, and the mode data below shows that a refused call leaves
  // the old settings in force.
  Config.StationAddress = Address(Ip("192.0.2.10"));
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_ALREADY_STARTED);
  Config.UseDefaultAddress = TRUE;
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_ALREADY_STARTED);

  EFI_IP4_MODE_DATA Mode;
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Mode.IsStarted && Mode.IsConfigured);
  EXPECT_EQ(Host(Mode.ConfigData.StationAddress), Ip("192.0.2.9"));
  EXPECT_EQ(Mode.ConfigData.TimeToLive, 3);
  // The 1500-byte MTU less a 20-byte header without options.
  EXPECT_EQ(Mode.MaxPacketSize, 1480u);
  EXPECT_EQ(Mode.IcmpTypeCount, 23u);
  EXPECT_EQ(Mode.IcmpTypeList[22].Type, 12);

  // Its frames carry its own address and TTL.
  netstandin::SetArpEntry(Card, 0, Ip("192.0.2.1"), kPeerMac);
  // The ARP entry set just above lets this frame leave without a request, so its header can be
  // checked at once.
  ASSERT_EQ(Send(Ip4, &NewToken(), Ip("192.0.2.1"), Bytes(10, 1)), EFI_SUCCESS);
  Advance(0.01);
  auto Frames = SentOf(0x0800);
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0].Src4, Ip("192.0.2.9"));
  EXPECT_EQ(Frames[0].Ttl, 3);

  // A null configuration resets the instance. GetModeData still answers afterwards and reports it
  // as not started.
  EXPECT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Mode.IsStarted);
}

TEST_F(Ip4InstanceTest, StationAddressesAreChecked) {
  EFI_IP4_PROTOCOL *Ip4 = CreateChild();
  // In turn: a host part of all ones (the subnet's broadcast), a host part of all zeros (the
  // subnet itself), and a mask whose ones are not contiguous. The first element spells out the
  // pair type, which the braced ones after it rely on.
  for (auto [Station, Mask] : {std::pair{"10.255.255.255", "255.0.0.0"}, {"192.168.1.0", "255.255.255.0"},
                               {"192.168.1.5", "255.0.255.0"}}) {
    EFI_IP4_CONFIG_DATA Config = ChildConfig(17, Ip(Station), Ip(Mask));
    EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_INVALID_PARAMETER) << Station << "/" << Mask;
  }
  // 0.0.0.0/0: an unnumbered interface, which resolves nothing but
  // still reaches the link broadcast.
  EFI_IP4_CONFIG_DATA Unnumbered = ChildConfig(17);
  Unnumbered.UseDefaultAddress = FALSE;
  ASSERT_EQ(Ip4->Configure(Ip4, &Unnumbered), EFI_SUCCESS);
  // The refusal is Send's own return value; the token is not queued first, as it is for a
  // neighbour that fails to answer.
  EXPECT_EQ(Send(Ip4, &NewToken(), Ip("192.0.2.1"), Bytes(10, 1)), EFI_NO_MAPPING);
  // The limited broadcast maps straight to the broadcast MAC and needs no ARP, so it works without
  // an address.
  ASSERT_EQ(Send(Ip4, &NewToken(), Ip("255.255.255.255"), Bytes(10, 1)), EFI_SUCCESS);
  Advance(0.01);
  auto Frames = SentOf(0x0800);
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0].Dst, ip4wire::kBroadcast);
}

TEST_F(Ip4InstanceTest, RoutesAreTheInstancesOwnAndListedLongestFirst) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17, Ip("192.0.2.9"), kMask));
  auto Route = [&](BOOLEAN Delete, const char *Subnet, const char *Mask, const char *Gateway) {
    // Routes takes its three addresses by pointer, so they are kept in locals for the length of
    // the call.
    EFI_IPv4_ADDRESS S = Address(Ip(Subnet)), M = Address(Ip(Mask)), G = Address(Ip(Gateway));
    return Ip4->Routes(Ip4, Delete, &S, &M, &G);
  };
  EXPECT_EQ(Route(FALSE, "198.51.100.0", "255.255.255.0", "192.0.2.1"), EFI_SUCCESS);
  // The same subnet, mask and gateway a second time is refused and adds no entry; the count of
  // three below depends on that.
  EXPECT_EQ(Route(FALSE, "198.51.100.0", "255.255.255.0", "192.0.2.1"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Route(FALSE, "0.0.0.0", "0.0.0.0", "192.0.2.254"), EFI_SUCCESS);
  // This mask has a gap in its ones, so it has no prefix length to sort by.
  EXPECT_EQ(Route(FALSE, "198.51.100.0", "255.0.255.0", "192.0.2.1"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Route(FALSE, "198.51.100.0", "255.255.255.0", "10.0.0.1"), EFI_INVALID_PARAMETER) << "off the subnet";
  EXPECT_EQ(Route(FALSE, "198.51.100.0", "255.255.255.0", "192.0.2.255"), EFI_INVALID_PARAMETER) << "a broadcast";
  // A delete has to match an existing route; nothing was added for 203.0.113.0.
  EXPECT_EQ(Route(TRUE, "203.0.113.0", "255.255.255.0", "192.0.2.1"), EFI_NOT_FOUND);
  EXPECT_EQ(Ip4->Routes(Ip4, FALSE, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);

  EFI_IP4_MODE_DATA Mode;
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  // The two routes added above and the direct route that came with the instance's own address. The
  // refused calls left nothing behind.
  ASSERT_EQ(Mode.RouteCount, 3u);
  // The /24s, the newest first, then the default route.
  EXPECT_EQ(Host(Mode.RouteTable[0].SubnetAddress), Ip("198.51.100.0"));
  EXPECT_EQ(Host(Mode.RouteTable[0].GatewayAddress), Ip("192.0.2.1"));
  EXPECT_EQ(Host(Mode.RouteTable[1].SubnetAddress), Ip("192.0.2.0"));
  EXPECT_EQ(Host(Mode.RouteTable[1].SubnetMask), Ip("255.255.255.0"));
  EXPECT_EQ(Host(Mode.RouteTable[1].GatewayAddress), 0u) << "the direct route";
  EXPECT_EQ(Host(Mode.RouteTable[2].SubnetMask), 0u);
  EXPECT_EQ(Host(Mode.RouteTable[2].GatewayAddress), Ip("192.0.2.254"));

  netstandin::SetArpEntry(Card, 0, Ip("192.0.2.1"), kPeerMac);
  ASSERT_EQ(Send(Ip4, &NewToken(), Ip("198.51.100.4"), Bytes(4, 1)), EFI_SUCCESS);
  Advance(0.01);
  auto Frames = SentOf(0x0800);
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0].Dst, kPeerMac);
  EXPECT_EQ(Route(TRUE, "0.0.0.0", "0.0.0.0", "192.0.2.254"), EFI_SUCCESS);
  EXPECT_EQ(Send(Ip4, &NewToken(), Ip("203.0.113.4"), Bytes(4, 1)), EFI_NOT_FOUND) << "no route";
}

TEST_F(Ip4InstanceTest, PromiscuousInstancesSeeDatagramsForOtherHosts) {
  EFI_IP4_CONFIG_DATA Config = ChildConfig(17);
  Config.AcceptPromiscuous = TRUE;
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(Config);
  Token &T = NewToken();
  ASSERT_EQ(Listen(Ip4, &T), EFI_SUCCESS);
  ip4wire::Ip4Fields F;
  F.Src = Ip("192.0.2.1");
  F.Dst = Ip("192.0.2.77");
  F.Protocol = 17;
  F.Payload = ip4wire::Udp(1, 2, Bytes(4, 4));
  // Both the MAC and the IP destination belong to another host, so the frame has to get past the
  // link's receive filter as well as the address check in the IP layer.
  const ip4wire::Mac Other = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x77 + 1};
  Inject(ip4wire::Ethernet(Other, kPeerMac, 0x0800, ip4wire::Ip4(F)));
  ASSERT_TRUE(T.Done);
  EXPECT_EQ(Take(&T), F.Payload);
  // The reset must also withdraw the promiscuous setting from the link. The same instance is then
  // configured without it and offered the same frame.
  ASSERT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  Token &After = NewToken();
  EFI_IP4_CONFIG_DATA Plain = ChildConfig(17);
  ASSERT_EQ(Ip4->Configure(Ip4, &Plain), EFI_SUCCESS);
  ASSERT_EQ(Listen(Ip4, &After), EFI_SUCCESS);
  Inject(ip4wire::Ethernet(Other, kPeerMac, 0x0800, ip4wire::Ip4(F)));
  EXPECT_FALSE(After.Done) << "the link filter is back";
}

//
// IGMP.
//
class Ip4IgmpTest : public Ip4InstanceTest {
 protected:
  // Like SentOf, this uses up everything sent so far; tests also call it for that alone, to
  // discard reports they don't count.
  std::vector<Parsed> Igmp() {
    std::vector<Parsed> Out;
    for (const Parsed &Frame : SentOf(0x0800)) {
      if (Frame.Protocol == 2) {
        Out.push_back(Frame);
      }
    }
    return Out;
  }

  // Flag is passed on as the join flag: TRUE joins the group and FALSE leaves it.
  EFI_STATUS Join(EFI_IP4_PROTOCOL *Ip4, BOOLEAN Flag, const char *Group) {
    EFI_IPv4_ADDRESS G = Address(Ip(Group));
    return Ip4->Groups(Ip4, Flag, Group == nullptr ? nullptr : &G);
  }

  // MaxResp counts tenths of a second, so 100 means 10 s, and zero marks a version-1 querier.
  // Group 0 asks about all groups.
  void Query(uint8_t MaxResp, uint32_t Group = 0) {
    ip4wire::Ip4Fields F;
    F.Src = Ip("192.0.2.1");
    F.Dst = Ip("224.0.0.1");
    F.Protocol = 2;
    F.Ttl = 1;
    F.Payload = ip4wire::Igmp(0x11, MaxResp, Group);
    Inject(ip4wire::Ethernet({0x01, 0x00, 0x5E, 0, 0, 1}, kPeerMac, 0x0800, ip4wire::Ip4(F)));
  }
};

TEST_F(Ip4IgmpTest, JoinsReportOnceAndTheLastLeaveSaysSo) {
  EFI_IP4_PROTOCOL *First = ConfiguredChild(ChildConfig(17));
  EFI_IP4_PROTOCOL *Second = ConfiguredChild(ChildConfig(17));
  EXPECT_EQ(First->Groups(First, FALSE, nullptr), EFI_SUCCESS) << "leaving nothing";
  EXPECT_EQ(Join(First, FALSE, "224.1.2.3"), EFI_NOT_FOUND);
  EXPECT_EQ(Join(First, TRUE, "192.0.2.1"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(First->Groups(First, TRUE, nullptr), EFI_INVALID_PARAMETER);

  ASSERT_EQ(Join(First, TRUE, "224.1.2.3"), EFI_SUCCESS);
  // The repeated join is refused and sends nothing, which is why exactly one report is expected
  // next.
  EXPECT_EQ(Join(First, TRUE, "224.1.2.3"), EFI_ALREADY_STARTED);
  auto Reports = Igmp();
  ASSERT_EQ(Reports.size(), 1u);
  const Parsed &Report = Reports[0];
  ASSERT_TRUE(Report.Ok);
  EXPECT_EQ(Report.Dst4, Ip("224.1.2.3"));
  EXPECT_EQ(Report.Dst, (ip4wire::Mac{0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}));
  EXPECT_EQ(Report.Ttl, 1);
  EXPECT_EQ(Report.Options, (Bytes{0x94, 0x04, 0x00, 0x00})) << "router alert";
  ASSERT_EQ(Report.Payload.size(), 8u);
  EXPECT_EQ(Report.Payload[0], 0x16);
  EXPECT_EQ(ip4wire::Get32(Report.Payload.data() + 4), Ip("224.1.2.3"));
  // A sum over the whole message, its checksum field included, comes to zero when that field is
  // right.
  EXPECT_EQ(ip4wire::Checksum(Report.Payload.data(), 8), 0);

  ASSERT_EQ(Join(Second, TRUE, "224.1.2.3"), EFI_SUCCESS);
  EXPECT_EQ(Igmp().size(), 0u) << "already reported";
  // A host repeats its first report after a delay of up to 10 s; half a second more covers the
  // longest one.
  Advance(10.5);
  EXPECT_EQ(Igmp().size(), 1u) << "the unsolicited repeat";

  // Membership is shared by the instances of the station, so only the last one to leave puts a
  // message on the wire.
  ASSERT_EQ(Join(First, FALSE, "224.1.2.3"), EFI_SUCCESS);
  EXPECT_EQ(Igmp().size(), 0u) << "the second instance is still a member";
  ASSERT_EQ(Join(Second, FALSE, "224.1.2.3"), EFI_SUCCESS);
  auto Leaves = Igmp();
  ASSERT_EQ(Leaves.size(), 1u);
  // A leave goes to all routers, not to the group itself.
  EXPECT_EQ(Leaves[0].Dst4, Ip("224.0.0.2"));
  EXPECT_EQ(Leaves[0].Payload[0], 0x17);
  EXPECT_EQ(Leaves[0].Ttl, 1);
}

TEST_F(Ip4IgmpTest, QueriesAreAnsweredWithinTheirResponseTime) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  ASSERT_EQ(Join(Ip4, TRUE, "224.1.2.3"), EFI_SUCCESS);
  Advance(7.5);  // the repeat is 2.5 s away
  Igmp();
  ASSERT_EQ(Join(Ip4, TRUE, "224.5.6.7"), EFI_SUCCESS);
  Igmp();
  Query(100);  // 10 s
  // Enough for the 2.5 s that the first group's repeat still had to run, and too short for the
  // second group's delay. A query may shorten a pending delay but never lengthens it.
  Advance(3.0);
  auto Reports = Igmp();
  ASSERT_EQ(Reports.size(), 1u) << "the pending repeat keeps its shorter delay";
  EXPECT_EQ(ip4wire::Get32(Reports[0].Payload.data() + 4), Ip("224.1.2.3"));
  // 3.0 + 7.5 = 10.5 s after the query, just past its 10 s limit.
  Advance(7.5);
  Reports = Igmp();
  ASSERT_EQ(Reports.size(), 1u) << "the other group answers the query within 10 s";
  EXPECT_EQ(ip4wire::Get32(Reports[0].Payload.data() + 4), Ip("224.5.6.7"));
  for (const Parsed &Report : Reports) {
    EXPECT_NE(Report.Dst4, Ip("224.0.0.1")) << "all systems is never reported";
  }

  // Another host's report for a group answers for this one too.
  Query(50, Ip("224.1.2.3"));
  ip4wire::Ip4Fields Other;
  Other.Src = Ip("192.0.2.8");
  Other.Dst = Ip("224.1.2.3");
  Other.Protocol = 2;
  Other.Ttl = 1;
  Other.Payload = ip4wire::Igmp(0x16, 0, Ip("224.1.2.3"));
  // This arrives while our own answer to the query is still pending and must cancel it. The 6 s
  // that follow outlast the 5 s the query allowed.
  Inject(ip4wire::Ethernet({0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}, kPeerMac, 0x0800, ip4wire::Ip4(Other)));
  Advance(6.0);
  EXPECT_EQ(Igmp().size(), 0u);
  ASSERT_EQ(Join(Ip4, FALSE, "224.1.2.3"), EFI_SUCCESS);
  EXPECT_EQ(Igmp().size(), 0u) << "the last report was not ours: no leave";
}

TEST_F(Ip4IgmpTest, AVersionOneQuerierMeansVersionOneReportsAndNoLeaves) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  ASSERT_EQ(Join(Ip4, TRUE, "224.1.2.3"), EFI_SUCCESS);
  // Lets the unsolicited repeat go out first, so the report counted below can only be the answer
  // to the query.
  Advance(11);
  Igmp();
  Query(0);
  // A version-1 query names no response time; 10 s is used for it, and the extra half second
  // covers the longest delay.
  Advance(10.5);
  auto Reports = Igmp();
  ASSERT_EQ(Reports.size(), 1u);
  // The version-1 report type; a version-2 report would carry 0x16.
  EXPECT_EQ(Reports[0].Payload[0], 0x12);
  ASSERT_EQ(Join(Ip4, FALSE, "224.1.2.3"), EFI_SUCCESS);
  EXPECT_EQ(Igmp().size(), 0u) << "no leave while a version-1 querier is around";
}

}  // namespace
