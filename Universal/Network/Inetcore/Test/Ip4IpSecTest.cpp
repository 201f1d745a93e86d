// The IPsec hook with an IPsec 2 protocol of the test's own that arrives
// after the driver: in both directions it hands back the datagram's bytes
// in a buffer of its own, as a transform that leaves them as they were.
// The driver sends and answers through it, leaves room for what IPsec may
// add, and gives each buffer back through its recycle event.
#include "InetcoreFixture.h"

#include <Protocol/IpSec2.h>

namespace {

using namespace ip4test;
using ip4wire::Ip;

struct CopyingIpSec {
  EFI_IPSEC2_PROTOCOL Protocol = {Process, nullptr, FALSE};
  std::deque<Bytes> Buffers;
  std::deque<EFI_IPSEC_FRAGMENT_DATA> Tables;
  int Inbound = 0, Outbound = 0, Recycled = 0;

  static EFI_STATUS EFIAPI Process(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE, UINT8 IpVer, VOID *IpHead, UINT8 *,
                                   VOID **, UINT32 *, EFI_IPSEC_FRAGMENT_DATA **FragmentTable, UINT32 *FragmentCount,
                                   EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal) {
    auto *Self = reinterpret_cast<CopyingIpSec *>(This);
    if (IpVer != 4 || (static_cast<uint8_t *>(IpHead)[0] >> 4) != 4) {
      return EFI_INVALID_PARAMETER;
    }
    Bytes &Copy = Self->Buffers.emplace_back();
    for (UINT32 Index = 0; Index < *FragmentCount; Index++) {
      auto *Data = static_cast<uint8_t *>((*FragmentTable)[Index].FragmentBuffer);
      Copy.insert(Copy.end(), Data, Data + (*FragmentTable)[Index].FragmentLength);
    }
    Self->Tables.push_back({(UINT32)Copy.size(), Copy.data()});
    *FragmentTable = &Self->Tables.back();
    *FragmentCount = 1;
    hostfw::SystemTable()->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Recycle, Self, RecycleSignal);
    (Direction == EfiIPsecInBound ? Self->Inbound : Self->Outbound)++;
    return EFI_SUCCESS;
  }

  static void EFIAPI Recycle(EFI_EVENT Event, VOID *Context) {
    static_cast<CopyingIpSec *>(Context)->Recycled++;
    hostfw::SystemTable()->BootServices->CloseEvent(Event);
  }
};

class Ip4IpSecTest : public InetcoreFixture {
 protected:
  void SetUp() override {
    InetcoreFixture::SetUp();
    SetStatic(Ip("192.0.2.2"), Ip("255.255.255.0"));
    netstandin::SetArpEntry(Card, 0, Ip("192.0.2.1"), kPeerMac);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiIpSec2ProtocolGuid, EFI_NATIVE_INTERFACE, &IpSec.Protocol),
              EFI_SUCCESS);
    Sent();
  }

  CopyingIpSec IpSec;
};

TEST_F(Ip4IpSecTest, DatagramsPassThroughIpSecBothWays) {
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  Bytes Payload(3000);
  for (size_t Index = 0; Index < Payload.size(); Index++) {
    Payload[Index] = (uint8_t)(Index * 13);
  }
  Token &T = NewToken();
  ASSERT_EQ(Send(Ip4, &T, Ip("192.0.2.1"), Payload), EFI_SUCCESS);
  Advance(0.01);
  ASSERT_TRUE(T.Done);
  EXPECT_EQ(IpSec.Outbound, 1);
  EXPECT_EQ(IpSec.Recycled, 1) << "its buffer came back with the datagram";

  // Room for what IPsec may add: 54 bytes off every fragment.
  auto Frames = Sent();
  ASSERT_EQ(Frames.size(), 3u);
  Bytes Joined(Payload.size());
  for (const auto &F : Frames) {
    ASSERT_TRUE(F.Ok);
    EXPECT_LE(F.TotalLength, 1500 - 54);
    std::copy(F.Payload.begin(), F.Payload.end(), Joined.begin() + (F.Fragment & 0x1FFF) * 8);
  }
  EXPECT_EQ(Joined, Payload);
  EFI_IP4_MODE_DATA Mode;
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mode.MaxPacketSize, 1480u - 54);

  // An echo request in, its reply out, both through IPsec.
  ip4wire::Ip4Fields Request;
  Request.Src = Ip("192.0.2.1");
  Request.Dst = Ip("192.0.2.2");
  Request.Payload = ip4wire::IcmpEcho(9, 9, Bytes(100, 0x33));
  Inject(FromPeer(Request));
  Advance(0.01);
  Frames = Sent();
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0].Payload[0], 0);
  EXPECT_EQ(Bytes(Frames[0].Payload.begin() + 8, Frames[0].Payload.end()), Bytes(100, 0x33));
  EXPECT_EQ(IpSec.Inbound, 1);
  EXPECT_EQ(IpSec.Outbound, 2);
  EXPECT_EQ(IpSec.Recycled, 3);
  EXPECT_EQ(netstandin::HeldReceiveBuffers(Card), 0u);

  // Disabled, it is passed by and the room is given back.
  IpSec.Protocol.DisabledFlag = TRUE;
  ASSERT_EQ(Send(Ip4, &NewToken(), Ip("192.0.2.1"), Bytes(10, 1)), EFI_SUCCESS);
  Advance(0.01);
  EXPECT_EQ(IpSec.Outbound, 2);
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mode.MaxPacketSize, 1480u);
}

}  // namespace
