// Inetcore against the Linux kernel's IP stack over a TAP device, in a
// network namespace of the test program's own: Linux at 192.0.2.1 (and
// 198.51.100.200 behind it), the firmware at 192.0.2.2, and a VLAN 10 with
// 198.51.100.0/26 through a relay that stands in for Linux's 802.1Q device.
// Every wait is bounded; every peer process is stopped by its own PID.
#include "InetcoreFixture.h"
#include "LinuxPeerCalls.h"

#include <NetworkStandin/LinuxPeer.h>
#include <Protocol/VlanConfig.h>

#include <map>
#include <regex>

namespace {

using namespace ip4test;
using ip4wire::Ip;
using namespace std::chrono_literals;

// Empty until LinuxEnvironment::SetUp fills it in, which happens before any test calls Nic(). All
// tests of the program use the same name.
std::string gTap;

// Runs once before the first test. A fatal failure here keeps googletest from running the tests at
// all, so none of them works outside the private namespace.
class LinuxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string Error;
    // Has to come first: the sysctl below and the ip commands of the tests then change only this
    // namespace and not the host's network.
    ASSERT_TRUE(linuxpeer::EnterOwnNamespace(&Error)) << Error;
    gTap = linuxpeer::UniqueName("q16t");
    // IPv6 chatter on the TAP is noise here.
    linuxpeer::Run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
  }
};

// Registered during static initialization because googletest needs it before RUN_ALL_TESTS.
// Googletest owns the object and deletes it; the pointer is only there to get the call made.
const auto *const gEnvironment = ::testing::AddGlobalTestEnvironment(new LinuxEnvironment);

constexpr uint32_t kStation = 0xC0000202;  // 192.0.2.2
constexpr uint32_t kLinux = 0xC0000201;    // 192.0.2.1
constexpr uint32_t kMask = 0xFFFFFF00;

class Ip4LinuxTest : public InetcoreFixture, public LinuxPeerCalls {
 protected:
  netstandin::NicOptions Nic() override {
    netstandin::NicOptions Options;
    Options.TapName = gTap;
    // Three tries of 0.3 s end in about 0.9 s, well inside the 10 s that the tests wait for
    // EFI_NO_MAPPING.
    Options.ArpRetryCount = 2;
    Options.ArpRetryTimeoutNs = 300000000;
    return Options;
  }

  void SetUp() override {
    // Goes first because the ip commands need the TAP device to exist.
    InetcoreFixture::SetUp();
    Sh("ip addr add 192.0.2.1/24 dev " + gTap + " && ip link set " + gTap + " up");
    // Linux is also the gateway, so destinations off the subnet are sent to it.
    SetStatic(kStation, kMask, {kLinux});
    // Taken last, so that what the configuration itself allocated does not count as a leak.
    Baseline = hostfw::LiveMemory();
  }


  // tcpdump on an interface, ready when it says it listens.
  void Capture(linuxpeer::Background *Dump, const std::string &Interface, const std::string &Filter) {
    // With exec the shell becomes tcpdump, so stopping the process by its PID stops tcpdump
    // itself. -l flushes each line for Saw to find, and -e prints the link header that the VLAN
    // test looks for. The filter stands in single quotes and must not contain any.
    ASSERT_TRUE(Dump->Start("exec tcpdump -l -n -vv -e -i " + Interface + " '" + Filter + "'"));
    // Packets sent before tcpdump listens would be missing from the capture, so no test may send
    // earlier.
    ASSERT_TRUE(netstandin::PumpUntil([&] { return Dump->Output().find("listening on") != std::string::npos; }, 10s))
        << Dump->Output();
  }

  // Searches all the output since the capture began, so an earlier packet can satisfy the pattern
  // too. Gives false when the deadline passes.
  bool Saw(linuxpeer::Background *Dump, const std::string &Pattern, std::chrono::milliseconds Deadline = 10s) {
    std::regex Expression(Pattern);
    return netstandin::PumpUntil([&] { return std::regex_search(Dump->Output(), Expression); }, Deadline);
  }

  // Our echo request to Dst; the reply's payload, or nothing.
  Bytes Ping(EFI_IP4_PROTOCOL *Icmp, uint32_t Dst, size_t Size, uint16_t Seq) {
    Bytes Data(Size);
    for (size_t Index = 0; Index < Size; Index++) {
      // The pattern shifts with Seq, so the data of another ping would not compare equal.
      Data[Index] = (uint8_t)(Index + Seq);
    }
    Token &Reply = NewToken();
    // The receive is queued before the request goes out, so that a quick reply finds it waiting.
    EXPECT_EQ(Listen(Icmp, &Reply), EFI_SUCCESS);
    Token &Request = NewToken();
    EXPECT_EQ(Send(Icmp, &Request, Dst, ip4wire::IcmpEcho(0x5151, Seq, Data)), EFI_SUCCESS);
    // Other ICMP messages may reach this child first. Each one is taken and the token queued
    // again, for up to 20 messages with at most 5 s of waiting for each.
    for (int Attempt = 0; Attempt < 20; Attempt++) {
      if (!netstandin::PumpUntil([&] { return Reply.Done; }, 5s)) {
        break;
      }
      Bytes Got = Take(&Reply);
      // An echo reply is type 0 and has an 8-byte header in front of the data, with the sequence
      // number at offset 6.
      if (Got.size() == Size + 8 && Got[0] == 0 && ip4wire::Get16(Got.data() + 6) == Seq) {
        EXPECT_EQ(ip4wire::Checksum(Got.data(), Got.size()), 0);
        Icmp->Cancel(Icmp, &Reply.Ip4);
        // Altered data also gives an empty result, as a timeout does. Size must therefore not be
        // zero, or success would look like failure.
        return Bytes(Got.begin() + 8, Got.end()) == Data ? Data : Bytes{};
      }
      EXPECT_EQ(Listen(Icmp, &Reply), EFI_SUCCESS);
    }
    // The token may still be queued when the wait runs out, so it is withdrawn before returning.
    Icmp->Cancel(Icmp, &Reply.Ip4);
    return {};
  }

  void ExpectNoLeak() {
    // Frames still on their way out complete at the next polls.
    netstandin::PumpUntil(
        [&] {
          // Compares the number of pool blocks and not their bytes, together with the receive
          // buffers still held from the card.
          return netstandin::HeldReceiveBuffers(Card) == 0 && hostfw::LiveMemory().PoolBlocks == Baseline.PoolBlocks;
        },
        2s);
    EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 0u);
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Baseline.PoolBlocks);
    if (hostfw::LiveMemory().PoolBlocks != Baseline.PoolBlocks) {
      std::map<std::string, int> Sizes;
      for (const std::string &Line : hostfw::LiveAllocations()) {
        // Cuts each line at its last space, so allocations that differ only in the final field are
        // counted as one kind.
        Sizes[Line.substr(0, Line.rfind(' '))]++;
      }
      for (auto &[Line, Count] : Sizes) {
        ADD_FAILURE() << Count << " x " << Line;
      }
    }
  }

  // Tests take it again once caches have filled, so that lasting entries do not show up as leaks.
  hostfw::MemoryUse Baseline;
};

TEST_F(Ip4LinuxTest, LinuxPingsTheFirmwareInOneFrameAndInFragments) {
  EXPECT_EQ(Peer("ping -c 3 -i 0.2 -W 2 192.0.2.2"), 0) << LastOutput;
  // The route to the peer is cached from now on.
  Baseline = hostfw::LiveMemory();
  // 5000 bytes of data and the 8-byte ICMP header make 5008, which is three fragments of 1480 and
  // one of 568.
  EXPECT_EQ(Peer("ping -c 2 -i 0.3 -W 3 -s 5000 192.0.2.2"), 0) << LastOutput;
  // The largest datagram IPv4 allows: 65507 + 8 + 20 = 65535. Ping counts the ICMP header in its
  // output, hence the 65515 below.
  EXPECT_EQ(Peer("ping -c 2 -i 0.5 -W 5 -s 65507 192.0.2.2"), 0) << LastOutput;
  EXPECT_NE(LastOutput.find("65515 bytes from 192.0.2.2"), std::string::npos) << LastOutput;
  ExpectNoLeak();
}

TEST_F(Ip4LinuxTest, TheFirmwarePingsLinux) {
  EFI_IP4_PROTOCOL *Icmp = ConfiguredChild(ChildConfig(1));
  EXPECT_FALSE(Ping(Icmp, kLinux, 56, 1).empty());
  EXPECT_FALSE(Ping(Icmp, kLinux, 5000, 2).empty()) << "fragments both ways";
  EXPECT_FALSE(Ping(Icmp, kLinux, 65000, 3).empty());
}

TEST_F(Ip4LinuxTest, AnAddressNobodyAnswersForEndsWithNoMapping) {
  EFI_IP4_PROTOCOL *Udp = ConfiguredChild(ChildConfig(17));
  Token &T = NewToken();
  ASSERT_EQ(Send(Udp, &T, Ip("192.0.2.99"), ip4wire::Udp(1000, 9, Bytes(8, 1))), EFI_SUCCESS);
  ASSERT_TRUE(netstandin::PumpUntil([&] { return T.Done; }, 10s));
  EXPECT_EQ(T.Ip4.Status, EFI_NO_MAPPING);
}

TEST_F(Ip4LinuxTest, DestinationsBeyondTheGatewayAreReached) {
  // An address on Linux's own loopback is answered without forwarding. It is off the station's
  // subnet, so the firmware has to send through its gateway.
  Sh("ip addr add 198.51.100.200/32 dev lo");
  EFI_IP4_PROTOCOL *Icmp = ConfiguredChild(ChildConfig(1));
  EXPECT_FALSE(Ping(Icmp, Ip("198.51.100.200"), 100, 4).empty());
  // The namespace is shared by all tests in the program, so what a test sets up in it is taken
  // down again.
  Sh("ip addr del 198.51.100.200/32 dev lo");
}

TEST_F(Ip4LinuxTest, AClosedPortComesBackAsAnIcmpError) {
  EFI_IP4_PROTOCOL *Udp = ConfiguredChild(ChildConfig(17));
  Token &Error = NewToken();
  ASSERT_EQ(Listen(Udp, &Error), EFI_SUCCESS);
  // No process listens on port 9 in the namespace, so the kernel answers with an ICMP error. It
  // reaches the child that sent the quoted datagram.
  ASSERT_EQ(Send(Udp, &NewToken(), kLinux, ip4wire::Udp(40000, 9, Bytes(16, 2))), EFI_SUCCESS);
  ASSERT_TRUE(netstandin::PumpUntil([&] { return Error.Done; }, 10s));
  EXPECT_EQ(Error.Ip4.Status, EFI_ICMP_ERROR);
  Bytes Message = Take(&Error);
  // 8 bytes of ICMP header, the quoted 20-byte IP header and the first 8 bytes of its payload,
  // here the UDP header.
  ASSERT_GE(Message.size(), 36u);
  EXPECT_EQ(Message[0], 3) << "destination unreachable";
  EXPECT_EQ(Message[1], 3) << "port unreachable";
  // The destination port is at offset 2 of the quoted UDP header: 8 + 20 + 2 = 30.
  EXPECT_EQ(ip4wire::Get16(Message.data() + 8 + 20 + 2), 9) << "the quoted datagram";
}

// Linux forwards a datagram back onto the link it came from and tells the
// sender the better first hop; the next datagram goes there.
TEST_F(Ip4LinuxTest, ARedirectFromTheGatewayMovesTheNextHop) {
  Sh("sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.send_redirects=1 && "
     "ip neigh replace 192.0.2.3 lladdr 02:00:5e:10:00:03 dev " + gTap + " nud permanent && "
     "ip route replace 198.51.100.128/26 via 192.0.2.3 dev " + gTap);
  linuxpeer::Background Dump;
  Capture(&Dump, gTap, "icmp or arp");
  EFI_IP4_PROTOCOL *Udp = ConfiguredChild(ChildConfig(17));
  ASSERT_EQ(Send(Udp, &NewToken(), Ip("198.51.100.130"), ip4wire::Udp(1000, 7, Bytes(8, 3))), EFI_SUCCESS);
  EXPECT_TRUE(Saw(&Dump, "redirect 198\\.51\\.100\\.130 to host 192\\.0\\.2\\.3")) << Dump.Output();
  // Tcpdump may show the redirect before the firmware has read it from the TAP; pumping lets the
  // driver take it in before the next send.
  netstandin::Pump();
  Token &Next = NewToken();
  ASSERT_EQ(Send(Udp, &Next, Ip("198.51.100.130"), ip4wire::Udp(1000, 7, Bytes(8, 3))), EFI_SUCCESS);
  EXPECT_TRUE(Saw(&Dump, "Request who-has 192\\.0\\.2\\.3 tell 192\\.0\\.2\\.2")) << Dump.Output();
  ASSERT_TRUE(netstandin::PumpUntil([&] { return Next.Done; }, 10s));
  // The neighbour entry is known to Linux alone, so the firmware's own ARP request goes
  // unanswered.
  EXPECT_EQ(Next.Ip4.Status, EFI_NO_MAPPING) << "nobody answers for the new first hop";
  Dump.Stop();
  Sh("ip route del 198.51.100.128/26 && ip neigh del 192.0.2.3 dev " + gTap + " && sysctl -qw net.ipv4.ip_forward=0");
}

TEST_F(Ip4LinuxTest, IgmpReportsAndLeavesGoOutWithTtlOneAndRouterAlert) {
  linuxpeer::Background Dump;
  Capture(&Dump, gTap, "igmp");
  EFI_IP4_PROTOCOL *Udp = ConfiguredChild(ChildConfig(17));
  EFI_IPv4_ADDRESS Group = Address(Ip("224.1.2.3"));
  ASSERT_EQ(Udp->Groups(Udp, TRUE, &Group), EFI_SUCCESS);
  // With -vv tcpdump prints the IP header's fields on one line and the addresses on the next, so
  // the pattern spans a line break.
  EXPECT_TRUE(Saw(&Dump, "ttl 1,.*options \\(RA\\)[^\\n]*\\n[^\\n]*192\\.0\\.2\\.2 > 224\\.1\\.2\\.3: igmp v2 report "
                         "224\\.1\\.2\\.3"))
      << Dump.Output();
  ASSERT_EQ(Udp->Groups(Udp, FALSE, &Group), EFI_SUCCESS);
  EXPECT_TRUE(Saw(&Dump, "ttl 1,.*options \\(RA\\)[^\\n]*\\n[^\\n]*192\\.0\\.2\\.2 > 224\\.0\\.0\\.2: igmp leave "
                         "224\\.1\\.2\\.3"))
      << Dump.Output();
  EXPECT_EQ(Dump.Output().find("bad cksum"), std::string::npos) << Dump.Output();
  Dump.Stop();
}

TEST_F(Ip4LinuxTest, AVlanCarriesItsOwnSubnetThroughTheTaggedLink) {
  std::string Access = gTap + ".10";
  linuxpeer::VlanRelay Relay;
  std::string Error;
  ASSERT_TRUE(Relay.Start(gTap, 10, Access, &Error)) << Error;
  netstandin::AddPumpHook(Relay.TrunkFd(), [&] { Relay.Serve(); });
  netstandin::AddPumpHook(Relay.AccessFd(), [] {});
  Sh("ip addr add 198.51.100.1/26 dev " + Access + " && ip link set " + Access + " up");

  EFI_VLAN_CONFIG_PROTOCOL *Vlan = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(NicHandle(), &gEfiVlanConfigProtocolGuid, (VOID **)&Vlan), EFI_SUCCESS);
  // Set creates the VLAN device whose handle the next line connects, so the order of the two is
  // fixed.
  ASSERT_EQ(Vlan->Set(Vlan, 10, 0), EFI_SUCCESS);
  ASSERT_EQ(Connect(netstandin::VlanHandle(Card, 10)), EFI_SUCCESS);
  SetStatic(Ip("198.51.100.2"), Ip("255.255.255.192"));

  linuxpeer::Background Dump;
  // Captures on the trunk, where the frames still carry their tag.
  Capture(&Dump, gTap, "vlan 10");
  EXPECT_EQ(Peer("ping -c 3 -i 0.2 -W 2 198.51.100.2"), 0) << LastOutput;
  // 3008 bytes with the ICMP header, so three tagged fragments of 1480, 1480 and 48 bytes.
  EXPECT_EQ(Peer("ping -c 1 -W 3 -s 3000 198.51.100.2"), 0) << LastOutput;
  EFI_IP4_PROTOCOL *Icmp = ConfiguredChild(ChildConfig(1));
  EXPECT_FALSE(Ping(Icmp, Ip("198.51.100.1"), 64, 5).empty());
  EXPECT_TRUE(Saw(&Dump, "ethertype 802\\.1Q \\(0x8100\\), length [0-9]+: vlan 10, p 0, ethertype IPv4")) << Dump.Output();
  Dump.Stop();
  EXPECT_GT(Relay.Relayed(), 0u);
}

TEST_F(Ip4LinuxTest, MalformedPacketsAreDroppedWithoutLeaks) {
  linuxpeer::Background Dump;
  Capture(&Dump, gTap, "icmp and src 192.0.2.2");
  // Our station's MAC as the kernel learns it.
  EXPECT_EQ(Peer("ping -c 1 -W 2 192.0.2.2"), 0) << LastOutput;
  // Waits for the reply to be printed; otherwise it could arrive after the length is taken and
  // pass for an answer to a malformed packet.
  ASSERT_TRUE(Saw(&Dump, "echo reply"));
  // The length of the output in characters, not a number of replies: any growth means the firmware
  // answered something.
  size_t Replies = Dump.Output().size();
  Baseline = hostfw::LiveMemory();

  std::string Script = std::string(INETCORE_TEST_DIR) + "/send_malformed.py";
  EXPECT_EQ(Peer("/usr/bin/python3 " + Script + " " + gTap + " 02:00:5e:10:00:01 192.0.2.1 192.0.2.2", 60s), 0)
      << LastOutput;
  EXPECT_NE(LastOutput.find("sent"), std::string::npos) << LastOutput;
  // Keeps the driver running for half a second, so that a late answer still gets into the capture
  // before the lengths are compared.
  auto End = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < End) {
    netstandin::Pump();
  }
  EXPECT_EQ(Dump.Output().size(), Replies) << "answered: " << Dump.Output().substr(Replies);
  ExpectNoLeak();
  EXPECT_EQ(Peer("ping -c 1 -W 2 192.0.2.2"), 0) << "still answering";
  Dump.Stop();
}

}  // namespace
