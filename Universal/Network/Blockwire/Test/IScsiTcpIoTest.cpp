// The TCP connection of an iSCSI connection over the TCPv4 stand-in: the
// child's configuration and route, receives gathered from pieces, and the
// bounded waits and peer endings of receive and transmit.
#include "../IScsiTcpIo.h"
#include "BlockwireTestSupport.h"
#include "ScriptedTarget.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

class TcpIoTest : public BlockwireFirmwareTest {
 protected:
  void SetUp() override {
    BlockwireFirmwareTest::SetUp();
    Controller = tcpstandin::Install();
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Image, &kImageGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs()->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
    // Taken last, so pool blocks held by the set-up above already belong to the baseline.
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }
  void TearDown() override {
    // Must come before the checks below, which would otherwise count this child and its memory as
    // leaks.
    if (Open) IScsiTcpDestroy(&Socket);
    Bs()->CloseEvent(Timer);
    EXPECT_EQ(tcpstandin::LiveChildren(), 0u);
    EXPECT_EQ(PoolTaken(), 0);
    tcpstandin::Uninstall(Controller);
    BlockwireFirmwareTest::TearDown();
  }

  EFI_STATUS Create(uint16_t Port, EFI_IPv4_ADDRESS Gateway = {}) {
    IScsiTcpConfig Config = {{{127, 0, 0, 1}}, {{255, 0, 0, 0}}, Gateway, {{127, 0, 0, 1}}, Port};
    EFI_STATUS Status = IScsiTcpCreate(Image, Controller, &Config, &Socket);
    Open = !EFI_ERROR(Status);
    return Status;
  }

  EFI_STATUS Connect() {
    // Timer units are 100 ns, so 16 * 10000000 is 16 seconds.
    Bs()->SetTimer(Timer, TimerRelative, 16 * 10000000ull);
    EFI_STATUS Status = IScsiTcpConnect(&Socket, Timer);
    // Disarms the event, because a test may arm the same Timer for a receive.
    Bs()->SetTimer(Timer, TimerCancel, 0);
    return Status;
  }

  static inline EFI_GUID kImageGuid = {0x0E5C4B7A, 0x2D19, 0x4A83, {0xB7, 0x61, 0x5F, 0x0C, 0x33, 0xD8, 0x19, 0x42}};
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_EVENT Timer = nullptr;
  IScsiTcpSocket Socket = {};
  bool Open = false;
};

TEST_F(TcpIoTest, TheChildIsConfiguredForOneActiveConnectionAndAGatewayBecomesTheDefaultRoute) {
  ASSERT_EQ(Create(3260), EFI_SUCCESS);
  EXPECT_TRUE(tcpstandin::RoutesAdded().empty()) << "a zero gateway adds no route";
  EFI_TCP4_CONFIG_DATA Data = {};
  EFI_TCP4_OPTION Option = {};
  // The options come back through this pointer, so it must be set before GetModeData.
  Data.ControlOption = &Option;
  EFI_TCP4_CONNECTION_STATE State;
  ASSERT_EQ(Socket.Tcp4->GetModeData(Socket.Tcp4, &State, &Data, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Data.TypeOfService, 8);
  EXPECT_EQ(Data.TimeToLive, 255);
  EXPECT_FALSE(Data.AccessPoint.UseDefaultAddress);
  // Port 0 leaves the choice of an ephemeral local port to the TCP stack.
  EXPECT_EQ(Data.AccessPoint.StationPort, 0);
  EXPECT_EQ(Data.AccessPoint.RemotePort, 3260);
  EXPECT_TRUE(Data.AccessPoint.ActiveFlag);
  EXPECT_EQ(Option.ReceiveBufferSize, 0x200000u);
  EXPECT_EQ(Option.SendBufferSize, 0x200000u);
  EXPECT_EQ(Option.DataRetries, 6u);
  EXPECT_EQ(Option.KeepAliveProbes, 4u);
  EXPECT_FALSE(Option.EnableNagle);
  EXPECT_TRUE(Option.EnableWindowScaling);
  // Create reuses Socket, so the first child has to go before the second is made.
  IScsiTcpDestroy(&Socket);
  Open = false;

  ASSERT_EQ(Create(3260, {{127, 0, 0, 254}}), EFI_SUCCESS);
  std::vector<tcpstandin::Route> Routes = tcpstandin::RoutesAdded();
  ASSERT_EQ(Routes.size(), 1u);
  EXPECT_EQ(Bytes(Routes[0].Subnet.Addr, Routes[0].Subnet.Addr + 4), Bytes(4, 0));
  EXPECT_EQ(Bytes(Routes[0].Mask.Addr, Routes[0].Mask.Addr + 4), Bytes(4, 0));
  EXPECT_EQ(Bytes(Routes[0].Gateway.Addr, Routes[0].Gateway.Addr + 4), Bytes({127, 0, 0, 254}));
}

TEST_F(TcpIoTest, AReceiveGathersItsBytesFromAsManyPiecesAsTheyComeIn) {
  // Declared before Target, whose destructor joins the script thread, so the captured reference
  // stays valid while the script runs.
  Bytes Header = MessageBytes(48, 2);
  scripted::Target Target([&](scripted::Peer &P, unsigned) {
    P.SendBytes(Bytes(Header.begin(), Header.begin() + 20));
    // Without the pause both sends could arrive together and be taken by a single receive.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    P.SendBytes(Bytes(Header.begin() + 20, Header.end()));
    P.WaitForClose();
  });
  ASSERT_EQ(Create(Target.Port()), EFI_SUCCESS);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  NetBuf *Buffer = NbufAlloc(48);
  NbufClaimSpace(Buffer, 48, FALSE);
  // The counter is not reset here, so the test compares the difference.
  uint64_t Before = tcpstandin::Stats().Receives;
  ASSERT_EQ(IScsiTcpReceive(&Socket, Buffer, nullptr), EFI_SUCCESS);
  EXPECT_EQ(tcpstandin::Stats().Receives - Before, 2u) << "20 bytes, then 28";
  Bytes Got(48);
  NbufCopyOut(Buffer, 0, 48, Got.data());
  EXPECT_EQ(Got, Header);
  NbufRelease(Buffer);
}

TEST_F(TcpIoTest, APeerThatEndsOrResetsTheConnectionEndsTheReceiveWithItsStatus) {
  for (bool Reset : {false, true}) {
    SCOPED_TRACE(Reset ? "RST" : "FIN");
    scripted::Target Target([&](scripted::Peer &P, unsigned) {
      // Only 10 of the 48 bytes arrive, so the receive is still incomplete when the connection
      // ends.
      P.SendBytes(Bytes(10, 1));
      // Finish closes only the sending side, and WaitForClose then waits for the initiator. Reset
      // sets the descriptor to -1, so WaitForClose returns at once.
      Reset ? P.Reset() : P.Finish();
      P.WaitForClose();
    });
    ASSERT_EQ(Create(Target.Port()), EFI_SUCCESS);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    NetBuf *Buffer = NbufAlloc(48);
    NbufClaimSpace(Buffer, 48, FALSE);
    EXPECT_EQ(IScsiTcpReceive(&Socket, Buffer, nullptr), Reset ? EFI_CONNECTION_RESET : EFI_CONNECTION_FIN);
    NbufRelease(Buffer);
    IScsiTcpReset(&Socket);
    IScsiTcpDestroy(&Socket);
    Open = false;
  }
}

using SlowTcpIoTest = FastClock<TcpIoTest>;

TEST_F(SlowTcpIoTest, AReceiveFromASilentPeerEndsAtItsTimeOutAndIsCancelled) {
  Bytes Later = MessageBytes(8, 1);
  // Atomic because the test thread sets it while the script thread polls it.
  std::atomic<bool> Send{false};
  scripted::Target Target([&](scripted::Peer &P, unsigned) {
    while (!Send) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    P.SendBytes(Later);
    P.WaitForClose();
  });
  ASSERT_EQ(Create(Target.Port()), EFI_SUCCESS);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  NetBuf *Buffer = NbufAlloc(8);
  NbufClaimSpace(Buffer, 8, FALSE);
  // Two seconds in 100 ns units, counted from before the receive starts.
  ASSERT_EQ(Bs()->SetTimer(Timer, TimerRelative, 2 * 10000000ull), EFI_SUCCESS);
  EXPECT_EQ(IScsiTcpReceive(&Socket, Buffer, Timer), EFI_TIMEOUT);
  // The token must no longer point at receive data, since the same socket and buffer are used
  // again below.
  EXPECT_EQ(Socket.RxToken.Packet.RxData, nullptr);
  // The cancelled receive took nothing: the next one gets every byte.
  Send = true;
  ASSERT_EQ(IScsiTcpReceive(&Socket, Buffer, nullptr), EFI_SUCCESS);
  Bytes Got(8);
  NbufCopyOut(Buffer, 0, 8, Got.data());
  EXPECT_EQ(Got, Later);
  NbufRelease(Buffer);
}

TEST_F(SlowTcpIoTest, ATransmitToAPeerThatNeverReadsEndsInATimeOut) {
  scripted::Target Target([&](scripted::Peer &P, unsigned) { P.WaitForClose(); });
  ASSERT_EQ(Create(Target.Port()), EFI_SUCCESS);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  // More than both ends' socket buffers hold.
  NetBuf *Buffer = NbufAlloc(64 << 20);
  memset(NbufClaimSpace(Buffer, 64 << 20, FALSE), 0x33, 64 << 20);
  uint64_t Start = hostfw::NowNs();
  EXPECT_EQ(IScsiTcpTransmit(&Socket, Buffer), EFI_TIMEOUT);
  // Transmit takes no timer from the caller, so the 16 seconds are its own limit, measured here on
  // the firmware's clock in nanoseconds.
  EXPECT_GE(hostfw::NowNs() - Start, 16000000000ull);
  EXPECT_EQ(Socket.TxToken.Packet.TxData, nullptr);
  NbufRelease(Buffer);
  // Open stays true, so TearDown still destroys the socket after this reset.
  IScsiTcpReset(&Socket);
}

}  // namespace
