// The network stand-in on its in-memory wire, through the protocols it
// installs: per-child filters, queues and held receive buffers, both ways
// of completing a transmit, VLAN tags, ARP with its retries and time-out,
// and the media state.
#include <DpcStandin/DpcStandin.h>
#include <HostFirmware/TestSupport.h>
#include <NetworkStandin/NetworkStandin.h>
#include <Protocol/Arp.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/VlanConfig.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Drives a simulated network card from both ends: tests inject raw frames on the wire side and use
// the managed network, VLAN and ARP protocols on the other. The fixture builds a new card for each
// test; Child makes a configured protocol instance, Arm posts a receive on it, and Poll advances
// time so that waiting work can run. Completion events count their signals, which shows whether an
// operation finished inside the call or later. Received data keeps a receive buffer occupied until
// its RecycleEvent is signalled, so the tests give data back before they expect more.
const netstandin::MacAddress kStation = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
const netstandin::MacAddress kPeer = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x77};

// Builds a frame sent by kPeer: destination, source, optional VLAN tag, type, then Payload bytes
// of 0xAA. A default frame is 14 + 30 = 44 bytes, and a tag adds 4. VlanId 10 gives the tag 81 00
// 00 0A, which has priority 0; a negative VlanId leaves the tag out.
Bytes Frame(const netstandin::MacAddress &Dst, uint16_t Type, size_t Payload = 30, int VlanId = -1) {
  Bytes Out(Dst.begin(), Dst.end());
  Out.insert(Out.end(), kPeer.begin(), kPeer.end());
  if (VlanId >= 0) {
    Out.insert(Out.end(), {0x81, 0x00, (uint8_t)(VlanId >> 8), (uint8_t)VlanId});
  }
  Out.insert(Out.end(), {(uint8_t)(Type >> 8), (uint8_t)Type});
  Out.resize(Out.size() + Payload, 0xAA);
  return Out;
}

// A token together with a count of its event's signals. The event keeps the object's address as
// its context, so a Completion must not move or go away while its event can still be signalled.
struct Completion {
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {};
  int Signals = 0;
  static void EFIAPI Count(EFI_EVENT, VOID *Context) { static_cast<Completion *>(Context)->Signals++; }
};

class NetworkStandinTest : public hostfw::FirmwareTest {
 protected:
  virtual netstandin::NicOptions Options() {
    netstandin::NicOptions Nic;
    // Two buffers are few enough for a third frame to find none free, which the buffer test
    // depends on.
    Nic.ReceiveBuffers = 2;
    // The ARP test counts on this value: one request plus two retries makes three frames.
    Nic.ArpRetryCount = 2;
    Nic.ArpRetryTimeoutNs = 100000000;
    return Nic;
  }

  void SetUp() override {
    FirmwareTest::SetUp();
    dpcstandin::Install();
    Card = netstandin::AddNic(Options());
    ASSERT_NE(Card, nullptr);
  }

  void TearDown() override {
    netstandin::RemoveAll();
    dpcstandin::Uninstall();
    FirmwareTest::TearDown();
  }

  // Creates a child through the controller's service binding, fetches its protocol and configures
  // the receive filters. Controller may be the card's own handle or that of a VLAN. A Type of 0
  // sets no protocol filter, as the promiscuous child in the filter test shows by receiving both
  // IPv4 and ARP.
  EFI_MANAGED_NETWORK_PROTOCOL *Child(EFI_HANDLE Controller, uint16_t Type, bool Unicast, bool Broadcast,
                                      bool Multicast, bool Promiscuous) {
    EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, (VOID **)&Service),
              EFI_SUCCESS);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Service->CreateChild(Service, &Handle), EFI_SUCCESS);
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
    Bs()->HandleProtocol(Handle, &gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp);
    EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
    Config.ProtocolTypeFilter = Type;
    Config.EnableUnicastReceive = Unicast;
    Config.EnableBroadcastReceive = Broadcast;
    Config.EnableMulticastReceive = Multicast;
    Config.EnablePromiscuousReceive = Promiscuous;
    EXPECT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
    return Mnp;
  }

  // Posts one receive with a fresh token and event. If the child already has a frame queued, the
  // receive completes inside this call, so Signals can be 1 on return; otherwise the token stays
  // pending until a later Poll or a Cancel.
  Completion *Arm(EFI_MANAGED_NETWORK_PROTOCOL *Mnp) {
    Completion &C = Completions.emplace_back();
    Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Completion::Count, &C, &C.Token.Event);
    EXPECT_EQ(Mnp->Receive(Mnp, &C.Token), EFI_SUCCESS);
    return &C;
  }

  void Poll() { hostfw::AdvanceTime(2000000); }

  netstandin::Nic *Card = nullptr;
  // A deque keeps its elements in place when emplace_back adds more, so pending tokens, event
  // contexts and the pointers Arm returned stay valid. A vector could move them as it grows.
  std::deque<Completion> Completions;
};

TEST_F(NetworkStandinTest, EachChildSeesTheFramesItsFilterTakes) {
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = Child(netstandin::NicHandle(Card), 0x0800, true, true, true, false);
  EFI_MANAGED_NETWORK_PROTOCOL *Arp = Child(netstandin::NicHandle(Card), 0x0806, false, true, false, false);
  EFI_MANAGED_NETWORK_PROTOCOL *All = Child(netstandin::NicHandle(Card), 0, false, false, false, true);
  EFI_MAC_ADDRESS Group = {{0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}};
  ASSERT_EQ(Ip->Groups(Ip, TRUE, &Group), EFI_SUCCESS);
  // Joining the same group twice is reported as an error instead of being counted.
  EXPECT_EQ(Ip->Groups(Ip, TRUE, &Group), EFI_ALREADY_STARTED);

  struct Case {
    Bytes Wire;
    bool ToIp, ToArp;
    const char *What;
  } Cases[] = {
      {Frame(kStation, 0x0800), true, false, "IPv4 to the station"},
      {Frame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0806), false, true, "ARP to all"},
      {Frame(kStation, 0x0806), false, false, "ARP to the station, where that child takes broadcasts only"},
      {Frame({0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}, 0x0800), true, false, "IPv4 to a joined group"},
      {Frame({0x01, 0x00, 0x5E, 0x01, 0x02, 0x04}, 0x0800), false, false, "IPv4 to another group"},
      {Frame({0x02, 0, 0, 0, 0, 9}, 0x0800), false, false, "IPv4 to another station"},
  };
  for (const Case &C : Cases) {
    // Each round arms new tokens, so every count starts at 0 and a result belongs to this frame
    // alone.
    Completion *ToIp = Arm(Ip), *ToArp = Arm(Arp), *ToAll = Arm(All);
    netstandin::Inject(Card, C.Wire);
    Poll();
    // The expected bool converts to 0 or 1, so a frame delivered twice would fail as well.
    EXPECT_EQ(ToIp->Signals, C.ToIp) << C.What;
    EXPECT_EQ(ToArp->Signals, C.ToArp) << C.What;
    ASSERT_EQ(ToAll->Signals, 1) << C.What << ": the promiscuous child sees everything";
    EXPECT_EQ((bool)ToAll->Token.Packet.RxData->PromiscuousFlag, true) << C.What;
    for (Completion *Done : {ToIp, ToArp, ToAll}) {
      if (Done->Signals != 0) {
        // The length covers the payload only: the 44-byte frame less its 14-byte header.
        EXPECT_EQ(Done->Token.Packet.RxData->DataLength, 30u);
        // Six frames pass through a card with two buffers, so data kept from earlier rounds would
        // leave later frames waiting on the wire.
        Bs()->SignalEvent(Done->Token.Packet.RxData->RecycleEvent);
      }
    }
    // Receives that took nothing are still pending. Without the cancel, a matching frame of a
    // later round could complete an old token instead of the new one.
    for (auto [Mnp, Done] : {std::pair{Ip, ToIp}, {Arp, ToArp}}) {
      if (Done->Signals == 0) {
        EXPECT_EQ(Mnp->Cancel(Mnp, &Done->Token), EFI_SUCCESS);
        EXPECT_EQ(Done->Token.Status, EFI_ABORTED);
      }
    }
  }
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 0u);
}

TEST_F(NetworkStandinTest, FramesWaitOnTheWireWhileEveryBufferIsHeld) {
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = Child(netstandin::NicHandle(Card), 0x0800, true, false, false, false);
  for (int Index = 0; Index < 3; Index++) {
    // The payload sizes 20, 21 and 22 identify the frames, so the lengths checked below also prove
    // their order.
    netstandin::Inject(Card, Frame(kStation, 0x0800, 20 + Index));
  }
  Poll();
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 2u) << "two queued, the third left on the wire";
  EXPECT_EQ(netstandin::CountersOf(Card).Received, 2u);
  Completion *First = Arm(Ip);
  ASSERT_EQ(First->Signals, 1) << "a queued frame completes the receive at once";
  EXPECT_EQ(First->Token.Packet.RxData->DataLength, 20u);
  Bs()->SignalEvent(First->Token.Packet.RxData->RecycleEvent);
  // The recycle frees a buffer, but the third frame comes off the wire only when time advances.
  Poll();
  EXPECT_EQ(netstandin::CountersOf(Card).Received, 3u) << "a free buffer takes the next frame";
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 2u);
  // Both frames are already queued, so these two receives complete without another Poll.
  Completion *Second = Arm(Ip), *Third = Arm(Ip);
  EXPECT_EQ(Second->Token.Packet.RxData->DataLength, 21u);
  EXPECT_EQ(Third->Token.Packet.RxData->DataLength, 22u);
  // The copy is a token at a new address that shares Second's event. Its first Receive leaves it
  // pending, as no frame is left, and that makes the second one fail.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Same = Second->Token;
  EXPECT_EQ(Ip->Receive(Ip, &Same), EFI_SUCCESS) << "completed tokens may come again";
  EXPECT_EQ(Ip->Receive(Ip, &Same), EFI_ACCESS_DENIED) << "but not twice while pending";
  Bs()->SignalEvent(Second->Token.Packet.RxData->RecycleEvent);
  Bs()->SignalEvent(Third->Token.Packet.RxData->RecycleEvent);
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 0u);
  // A null token cancels all of the child's pending receives. Same is a local variable, so it must
  // not stay pending after the test returns.
  Ip->Cancel(Ip, nullptr);
}

TEST_F(NetworkStandinTest, TransmitsCompleteInsideTheCallOrAtTheNextPollWithTheirTag) {
  EFI_VLAN_CONFIG_PROTOCOL *Vlan = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(netstandin::NicHandle(Card), &gEfiVlanConfigProtocolGuid, (VOID **)&Vlan),
            EFI_SUCCESS);
  // Creates VLAN 10 with priority 3, after which VlanHandle can supply the controller for the
  // tagged child.
  ASSERT_EQ(Vlan->Set(Vlan, 10, 3), EFI_SUCCESS);
  // Usable VLAN numbers end at 4094; 4095 is reserved.
  EXPECT_EQ(Vlan->Set(Vlan, 4095, 0), EFI_INVALID_PARAMETER);
  EFI_MANAGED_NETWORK_PROTOCOL *Tagged = Child(netstandin::VlanHandle(Card, 10), 0x0800, true, true, false, false);
  Bytes Payload(40, 0x42);
  EFI_MAC_ADDRESS Dst = {{0x02, 0, 0, 0, 0, 7}};
  // The zeroed fields matter: with no header length and no source address given, the card builds
  // the header itself and puts in its station address.
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TxData = {};
  TxData.DestinationAddress = &Dst;
  TxData.ProtocolType = 0x0800;
  TxData.DataLength = (UINT32)Payload.size();
  TxData.FragmentCount = 1;
  TxData.FragmentTable[0] = {(UINT32)Payload.size(), Payload.data()};
  Completion Inside, After;
  // Two identical transmits cover both ways of completing: the first signals before Transmit
  // returns, the second stays EFI_NOT_READY until the Poll. They share TxData, which therefore has
  // to stay valid until After has completed.
  for (Completion *C : {&Inside, &After}) {
    Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Completion::Count, C, &C->Token.Event);
    C->Token.Packet.TxData = &TxData;
    ASSERT_EQ(Tagged->Transmit(Tagged, &C->Token), EFI_SUCCESS);
  }
  EXPECT_EQ(Inside.Signals, 1);
  EXPECT_EQ(After.Signals, 0);
  EXPECT_EQ(After.Token.Status, EFI_NOT_READY);
  Poll();
  EXPECT_EQ(After.Signals, 1);
  EXPECT_EQ(After.Token.Status, EFI_SUCCESS);

  auto Sent = netstandin::TakeSent(Card);
  ASSERT_EQ(Sent.size(), 2u);
  Bytes Expected(Dst.Addr, Dst.Addr + 6);
  Expected.insert(Expected.end(), kStation.begin(), kStation.end());
  // The tag's second half is (3 << 13) | 10 = 0x600A, and the frame's real type 0x0800 follows it.
  Expected.insert(Expected.end(), {0x81, 0x00, 0x60, 0x0A, 0x08, 0x00});  // priority 3, VLAN 10
  Expected.insert(Expected.end(), Payload.begin(), Payload.end());
  EXPECT_EQ(Sent[0], Expected);

  // Frames tagged for the VLAN reach its children with the tag off.
  Completion *Got = Arm(Tagged);
  // This tag has priority 0 while the VLAN was set up with 3, so delivery goes by the VLAN number
  // alone.
  netstandin::Inject(Card, Frame(kStation, 0x0800, 30, 10));
  Poll();
  ASSERT_EQ(Got->Signals, 1);
  EXPECT_EQ(Got->Token.Packet.RxData->ProtocolType, 0x0800);
  EXPECT_EQ(Got->Token.Packet.RxData->DataLength, 30u);
  Bs()->SignalEvent(Got->Token.Packet.RxData->RecycleEvent);
  // The tagged child still exists, and that keeps its VLAN from being removed.
  EXPECT_EQ(Vlan->Remove(Vlan, 10), EFI_ACCESS_DENIED) << "in use";
}

TEST_F(NetworkStandinTest, ArpAsksAgainThenGivesUpAndAnswersForItsStation) {
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(netstandin::NicHandle(Card), &gEfiArpServiceBindingProtocolGuid, (VOID **)&Service),
            EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Service->CreateChild(Service, &Handle), EFI_SUCCESS);
  EFI_ARP_PROTOCOL *Arp = nullptr;
  Bs()->HandleProtocol(Handle, &gEfiArpProtocolGuid, (VOID **)&Arp);
  uint8_t Station[4] = {192, 0, 2, 2}, Target[4] = {192, 0, 2, 9};
  // The last three zeros are the entry time-out, retry count and retry time-out. They leave the
  // defaults in force, here the values from Options.
  EFI_ARP_CONFIG_DATA Config = {0x0800, 4, Station, 0, 0, 0};
  ASSERT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);

  Completion Resolved;
  Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Completion::Count, &Resolved, &Resolved.Token.Event);
  uint8_t Mac[6] = {};
  // The cache is empty, so the call only starts the resolution; the event reports its end, whether
  // an address was found or not.
  EXPECT_EQ(Arp->Request(Arp, Target, Resolved.Token.Event, Mac), EFI_NOT_READY);
  hostfw::AdvanceTime(400000000);
  // TakeSent also empties the list, so the later call sees the reply alone.
  EXPECT_EQ(netstandin::TakeSent(Card).size(), 3u) << "the request and two retries";
  EXPECT_EQ(Resolved.Signals, 1) << "given up";
  EXPECT_EQ(Bytes(Mac, Mac + 6), Bytes(6, 0)) << "unresolved";

  // A request for the station is answered, and teaches the cache.
  Bytes Request = {0, 1, 8, 0, 6, 4, 0, 1};
  Request.insert(Request.end(), kPeer.begin(), kPeer.end());
  Request.insert(Request.end(), {192, 0, 2, 9, 0, 0, 0, 0, 0, 0, 192, 0, 2, 2});
  Bytes Wire = Frame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0806, 0);
  Wire.insert(Wire.end(), Request.begin(), Request.end());
  netstandin::Inject(Card, Wire);
  Poll();
  auto Replies = netstandin::TakeSent(Card);
  ASSERT_EQ(Replies.size(), 1u);
  EXPECT_EQ(Bytes(Replies[0].begin(), Replies[0].begin() + 6), Bytes(kPeer.begin(), kPeer.end()));
  // Offset 21 is the 14-byte Ethernet header plus 7, the low byte of the ARP operation.
  EXPECT_EQ(Replies[0][21], 2) << "a reply";
  // The same target now resolves at once, without an event, because the card kept the sender's
  // address from the request it answered.
  EXPECT_EQ(Arp->Request(Arp, Target, nullptr, Mac), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Mac, Mac + 6), Bytes(kPeer.begin(), kPeer.end()));
  Service->DestroyChild(Service, Handle);
}

TEST_F(NetworkStandinTest, TheMediaStateIsTheTests) {
  EFI_MANAGED_NETWORK_PROTOCOL *Ip = Child(netstandin::NicHandle(Card), 0x0800, true, false, false, false);
  EFI_SIMPLE_NETWORK_MODE Mode;
  ASSERT_EQ(Ip->GetModeData(Ip, nullptr, &Mode), EFI_SUCCESS);
  EXPECT_TRUE(Mode.MediaPresentSupported && Mode.MediaPresent);
  EXPECT_EQ(Mode.MaxPacketSize, 1500u);
  netstandin::SetMediaPresent(Card, false);
  // Mode is a copy made by the call, so it has to be read again to see the change.
  ASSERT_EQ(Ip->GetModeData(Ip, nullptr, &Mode), EFI_SUCCESS);
  EXPECT_FALSE(Mode.MediaPresent);
}

}  // namespace
