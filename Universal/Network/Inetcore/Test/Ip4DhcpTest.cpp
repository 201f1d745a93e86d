// The DHCP policy against dnsmasq, in a network namespace of the test
// program's own: the TAP of the firmware's NIC and one end of a veth pair
// are ports of a Linux bridge on which dnsmasq serves 10.17.0.0/24 (router
// 10.17.0.1, DNS servers 10.17.0.53 and .54); the other end of the pair
// lies in a second namespace, where the DHCPv4 stand-in's socket speaks to
// dnsmasq. Linux then pings the leased address over the TAP.
#include "InetcoreFixture.h"
#include "Ip4FormStore.h"
#include "LinuxPeerCalls.h"

#include <Dhcp4Client/Dhcp4Client.h>
#include <NetworkStandin/LinuxPeer.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/DriverBinding.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>

namespace {

using namespace ip4test;
using ip4wire::Ip;
using namespace std::chrono_literals;

constexpr uint32_t kRouter = 0x0A110001;  // 10.17.0.1
constexpr uint32_t kMask = 0xFFFFFF00;

struct Names {
  std::string Tap, Bridge, ServerSide, ClientSide;
};
Names gNames;
linuxpeer::Namespace *gClientNamespace = nullptr;

class DhcpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(linuxpeer::EnterOwnNamespace(&Error)) << Error;
    gNames = {linuxpeer::UniqueName("q17t"), linuxpeer::UniqueName("q17b"), linuxpeer::UniqueName("q17s"),
              linuxpeer::UniqueName("q17c")};
    linuxpeer::Run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    gClientNamespace = new linuxpeer::Namespace;
    ASSERT_TRUE(gClientNamespace->Create(&Error)) << Error;
    const Names &N = gNames;
    std::string Pid = std::to_string(gClientNamespace->Pid());
    for (const std::string &Command : {
             "ip link add " + N.Bridge + " type bridge && ip addr add 10.17.0.1/24 dev " + N.Bridge +
                 " && ip link set " + N.Bridge + " up",
             "ip link add " + N.ServerSide + " type veth peer name " + N.ClientSide + " && ip link set " +
                 N.ClientSide + " netns " + Pid + " && ip link set " + N.ServerSide + " master " + N.Bridge +
                 " up",
             gClientNamespace->Enter() + "ip link set " + N.ClientSide + " up",
         }) {
      auto Result = linuxpeer::Run(Command);
      ASSERT_EQ(Result.ExitCode, 0) << Command << ": " << Result.Output;
    }
  }

  void TearDown() override { delete gClientNamespace; }
};

const auto *const gEnvironment = ::testing::AddGlobalTestEnvironment(new DhcpEnvironment);

class Ip4DhcpTest : public InetcoreFixture, public LinuxPeerCalls {
 protected:
  netstandin::NicOptions Nic() override {
    netstandin::NicOptions Options;
    Options.TapName = gNames.Tap;
    Options.Mac = {0x02, 0x00, 0x5E, 0x11, 0x00, 0x01};
    // Leases last minutes of virtual time.
    Options.PollIntervalNs = 10000000;
    return Options;
  }

  void SetUp() override {
    InetcoreFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    Sh("ip link set " + gNames.Tap + " master " + gNames.Bridge + " up");
    char Folder[] = "/tmp/q17-dnsmasq-XXXXXX";
    ASSERT_NE(mkdtemp(Folder), nullptr);
    LeaseFolder = Folder;
    StartServer();
    if (InstallClientAtStart()) {
      InstallClient();
    }
  }

  void TearDown() override {
    Server.Stop(SIGTERM);
    InetcoreFixture::TearDown();
    linuxpeer::Run("rm -rf " + LeaseFolder);
  }

  void RemoveLowerLayers() override {
    dhcp4client::RemoveAll();
    InetcoreFixture::RemoveLowerLayers();
  }

  virtual bool InstallClientAtStart() { return true; }

  void InstallClient() {
    dhcp4client::ClientOptions Options;
    Options.Interface = gNames.ClientSide;
    Options.NamespacePid = gClientNamespace->Pid();
    std::string Error;
    ASSERT_EQ(dhcp4client::Install(NicHandle(), Options, &Error), EFI_SUCCESS) << Error;
  }

  // dnsmasq on the bridge, DHCP only, leases of two minutes (its least)
  // renewed after 10 seconds and rebound after 15.
  void StartServer() {
    ASSERT_TRUE(Server.Start("exec dnsmasq --no-daemon --conf-file=/dev/null --port=0 --user=root --bind-interfaces"
                             " --interface=" + gNames.Bridge +
                             " --dhcp-range=10.17.0.50,10.17.0.99,255.255.255.0,2m"
                             " --dhcp-option=option:router,10.17.0.1"
                             " --dhcp-option=option:dns-server,10.17.0.53,10.17.0.54"
                             " --dhcp-option=option:T1,10 --dhcp-option=option:T2,15"
                             " --dhcp-leasefile=" + LeaseFolder + "/leases --pid-file=" + LeaseFolder +
                             "/pid --no-ping --log-dhcp --log-facility=-"));
    ASSERT_TRUE(netstandin::PumpUntil(
        [&] { return Server.Output().find("DHCP, IP range") != std::string::npos || !Server.Running(); }, 10s));
    ASSERT_TRUE(Server.Running()) << Server.Output();
  }


  void SetPolicy(UINT32 Policy) {
    ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof Policy, &Policy), EFI_SUCCESS);
  }

  // The interface information with its routes.
  struct Info {
    uint32_t Station = 0;
    uint32_t Mask = 0;
    std::vector<std::pair<uint32_t, uint32_t>> Routes;  // subnet, gateway
  };
  Info Interface() {
    Info Out;
    UINTN Size = 0;
    if (Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return Out;
    }
    std::vector<uint8_t> Buffer(Size);
    if (EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.data()))) {
      return Out;
    }
    auto *Data = reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Buffer.data());
    Out.Station = Host(Data->StationAddress);
    Out.Mask = Host(Data->SubnetMask);
    for (UINT32 Index = 0; Index < Data->RouteTableSize; Index++) {
      Out.Routes.push_back({Host(Data->RouteTable[Index].SubnetAddress), Host(Data->RouteTable[Index].GatewayAddress)});
    }
    return Out;
  }

  std::vector<uint32_t> DnsServers() {
    EFI_IPv4_ADDRESS List[8];
    UINTN Size = sizeof List;
    std::vector<uint32_t> Out;
    if (!EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &Size, List))) {
      for (UINTN Index = 0; Index < Size / sizeof(EFI_IPv4_ADDRESS); Index++) {
        Out.push_back(Host(List[Index]));
      }
    }
    return Out;
  }

  bool Leased(std::chrono::milliseconds Deadline = 15s) {
    return netstandin::PumpUntil([&] { return Interface().Station != 0; }, Deadline);
  }

  size_t Count(uint8_t Type) {
    size_t N = 0;
    for (const auto &Message : dhcp4client::Sent()) {
      N += Message.Type == Type;
    }
    return N;
  }

  size_t ServerSaid(const std::string &Text) {
    size_t N = 0;
    for (size_t At = Server.Output().find(Text); At != std::string::npos; At = Server.Output().find(Text, At + 1)) {
      N++;
    }
    return N;
  }

  // Lets virtual time pass in larger steps, reading the wire as it goes,
  // until Done() holds; the last Done().
  bool WaitUntil(const std::function<bool()> &Done, double Seconds) {
    for (double Passed = 0; Passed < Seconds && !Done(); Passed += 0.05) {
      netstandin::Pump(std::chrono::microseconds(200), std::chrono::milliseconds(50));
    }
    return Done();
  }
  void Wait(double Seconds) {
    WaitUntil([] { return false; }, Seconds);
  }

  linuxpeer::Background Server;
  std::string LeaseFolder;
};

constexpr uint8_t kDiscover = 1, kRequest = 3;

TEST_F(Ip4DhcpTest, ALeaseFromDnsmasqGivesAddressRouteAndDnsServers) {
  SetPolicy(Ip4Config2PolicyDhcp);
  ASSERT_TRUE(Leased()) << Server.Output();
  Info Now = Interface();
  EXPECT_GE(Now.Station, Ip("10.17.0.50"));
  EXPECT_LE(Now.Station, Ip("10.17.0.99"));
  EXPECT_EQ(Now.Mask, kMask);
  EXPECT_NE(std::find(Now.Routes.begin(), Now.Routes.end(), std::make_pair(0u, kRouter)), Now.Routes.end())
      << "a default route via the router";
  EXPECT_EQ(DnsServers(), (std::vector<uint32_t>{Ip("10.17.0.53"), Ip("10.17.0.54")}));

  // Exactly the parameters the driver asks for, as the server read them.
  auto Sent = dhcp4client::Sent();
  ASSERT_FALSE(Sent.empty());
  EXPECT_EQ(Sent[0].Type, kDiscover);
  EXPECT_EQ(Sent[0].Options[55], (std::vector<uint8_t>{1, 3, 6}));
  EXPECT_NE(Server.Output().find("requested options: 1:netmask, 3:router, 6:dns-server"), std::string::npos)
      << Server.Output();

  // The form shows the DHCP policy and no address fields.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = FormAccess();
  ASSERT_NE(Access, nullptr);
  NvData Form = ShownStore(Access);
  EXPECT_EQ(Form.Configured, 1);
  EXPECT_EQ(Form.EnableDhcp, 1);
  EXPECT_EQ(Get(Form.LocalIpAddress), u"");
  EXPECT_EQ(Get(Form.LocalDnsServers), u"");

  // Linux reaches the leased address over the TAP.
  std::string Leased = std::to_string(Now.Station >> 24) + "." + std::to_string((Now.Station >> 16) & 255) + "." +
                       std::to_string((Now.Station >> 8) & 255) + "." + std::to_string(Now.Station & 255);
  EXPECT_EQ(Peer("ping -c 3 -i 0.2 -W 2 " + Leased), 0) << LastOutput;

  // The DHCP policy again starts no second run once one has succeeded.
  size_t Discovers = Count(kDiscover);
  SetPolicy(Ip4Config2PolicyDhcp);
  Wait(2);
  EXPECT_EQ(Count(kDiscover), Discovers);
  EXPECT_EQ(Interface().Station, Now.Station);
}

TEST_F(Ip4DhcpTest, TheLeaseIsRenewedAndItsEndDropsTheAddress) {
  SetPolicy(Ip4Config2PolicyDhcp);
  ASSERT_TRUE(Leased()) << Server.Output();
  uint32_t Station = Interface().Station;
  size_t Acks = ServerSaid("DHCPACK(");
  ASSERT_EQ(Acks, 1u) << Server.Output();

  // At T1 the client asks again and dnsmasq extends the lease.
  size_t Requests = Count(kRequest);
  Wait(11);
  EXPECT_GT(Count(kRequest), Requests);
  EXPECT_TRUE(netstandin::PumpUntil([&] { return ServerSaid("DHCPACK(") > Acks; }, 5s)) << Server.Output();
  EXPECT_EQ(Interface().Station, Station);

  // Without a server the lease runs out: the address and the DNS servers
  // go, and a new run begins.
  Server.Stop(SIGTERM);
  size_t Discovers = Count(kDiscover);
  EXPECT_TRUE(WaitUntil([&] { return Interface().Station == 0; }, 125)) << "the lease ends two minutes on";
  EXPECT_TRUE(DnsServers().empty());
  EXPECT_GT(Count(kDiscover), Discovers);
  EXPECT_EQ(dhcp4client::ChildCount(), 1u) << "the new run's client";

  // The server back: the new run gets an address again.
  StartServer();
  EXPECT_TRUE(WaitUntil([&] { return Interface().Station != 0; }, 40)) << Server.Output();
}

TEST_F(Ip4DhcpTest, StaticAfterDhcpEndsTheClientAndTellsTheStaticItems) {
  SetPolicy(Ip4Config2PolicyDhcp);
  ASSERT_TRUE(Leased()) << Server.Output();
  std::map<EFI_EVENT, int> Signals;
  EFI_EVENT_NOTIFY CountIt = [](EFI_EVENT Event, VOID *Context) EFIAPI {
    (*static_cast<std::map<EFI_EVENT, int> *>(Context))[Event]++;
  };
  std::vector<EFI_EVENT> Events;
  for (int Type : {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer}) {
    EFI_EVENT Event;
    ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountIt, &Signals, &Event), EFI_SUCCESS);
    ASSERT_EQ(Config2->RegisterDataNotify(Config2, (EFI_IP4_CONFIG2_DATA_TYPE)Type, Event), EFI_SUCCESS);
    Events.push_back(Event);
  }
  SetPolicy(Ip4Config2PolicyStatic);
  EXPECT_EQ(dhcp4client::ChildCount(), 0u);
  for (EFI_EVENT Event : Events) {
    EXPECT_EQ(Signals[Event], 1);
  }
  EXPECT_EQ(Interface().Station, 0u) << "the lease's address went with the policy";
  EXPECT_TRUE(DnsServers().empty());

  // A static address on the same link answers Linux.
  SetStatic(Ip("10.17.0.7"), kMask, {kRouter});
  EXPECT_EQ(Peer("ping -c 2 -i 0.2 -W 2 10.17.0.7"), 0) << LastOutput;
  for (EFI_EVENT Event : Events) {
    Bs()->CloseEvent(Event);
  }
}

TEST_F(Ip4DhcpTest, MediaBackUnderDhcpAsksAgain) {
  SetPolicy(Ip4Config2PolicyDhcp);
  ASSERT_TRUE(Leased()) << Server.Output();
  size_t Discovers = Count(kDiscover);
  netstandin::SetMediaPresent(Card, false);
  Wait(2.5);
  netstandin::SetMediaPresent(Card, true);
  EXPECT_TRUE(netstandin::PumpUntil([&] { return Count(kDiscover) > Discovers; }, 10s));
  EXPECT_TRUE(Leased()) << Server.Output();
  EXPECT_EQ(dhcp4client::ChildCount(), 1u);
}

// Stopping the driver for its DHCPv4 child (the DHCPv4 driver leaving)
// ends only the client; the service and its address stay.
TEST_F(Ip4DhcpTest, StopForTheDhcpChildEndsOnlyTheClient) {
  SetPolicy(Ip4Config2PolicyDhcp);
  ASSERT_TRUE(Leased()) << Server.Output();
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiDhcp4ProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EFI_HANDLE Child = Handles[0];
  Bs()->FreePool(Handles);
  EXPECT_EQ(Binding->Stop(Binding, Child, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(dhcp4client::ChildCount(), 0u);
  EFI_IP4_CONFIG2_PROTOCOL *Still = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(NicHandle(), &gEfiIp4Config2ProtocolGuid, (VOID **)&Still), EFI_SUCCESS);
  EXPECT_NE(Interface().Station, 0u);
}

// Without a DHCPv4 driver the policy waits; its service binding arriving
// starts the run.
class Ip4DhcpLateDriverTest : public Ip4DhcpTest {
 protected:
  bool InstallClientAtStart() override { return false; }
};

TEST_F(Ip4DhcpLateDriverTest, DhcpStartsWhenTheDhcpDriverArrives) {
  SetPolicy(Ip4Config2PolicyDhcp);
  Wait(1);
  EXPECT_EQ(Interface().Station, 0u);
  InstallClient();
  EXPECT_TRUE(Leased()) << Server.Output();
}

// Every allocation of a Start that finds a stored DHCP policy failing in
// turn: each gives an error, and neither pool nor clients are left.
TEST_F(Ip4DhcpTest, EveryFailedAllocationOfADhcpStartIsReportedWithoutLeaks) {
  SetPolicy(Ip4Config2PolicyDhcp);
  ASSERT_TRUE(Leased()) << Server.Output();
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding), EFI_SUCCESS);
  auto StopAll = [&] {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
    std::vector<EFI_HANDLE> All(Handles, Handles + Count);
    Bs()->FreePool(Handles);
    for (EFI_HANDLE Handle : All) {
      Bs()->DisconnectController(Handle, Image, nullptr);
    }
  };
  StopAll();
  ASSERT_EQ(dhcp4client::ChildCount(), 0u);
  hostfw::MemoryUse Baseline = hostfw::LiveMemory();
  bool Succeeded = false;
  unsigned Successes = 0;
  for (; Successes < 400 && !Succeeded; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Binding->Start(Binding, NicHandle(), nullptr);
    hostfw::StopFailingAllocations();
    Succeeded = !EFI_ERROR(Status);
    if (!Succeeded) {
      EXPECT_EQ(dhcp4client::ChildCount(), 0u) << "allocation " << Successes;
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Baseline.PoolBlocks) << "allocation " << Successes;
    }
  }
  ASSERT_TRUE(Succeeded);
  EXPECT_GT(Successes, 10u) << "Start allocates";
  EXPECT_EQ(dhcp4client::ChildCount(), 1u) << "the run of the stored policy";
  StopAll();
  EXPECT_EQ(dhcp4client::ChildCount(), 0u);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Baseline.PoolBlocks);
}

}  // namespace
