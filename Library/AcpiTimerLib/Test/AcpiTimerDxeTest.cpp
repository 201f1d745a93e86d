// The DXE flavour of the constructor: the host bridge from the PCD, the base
// register through the DXE PCI access library, and nothing written.
#include "../../DxePcdLib/Test/FakePcdProtocol.h"

#include <HostFirmware/TestSupport.h>
#include <Library/PciAccessLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Sim/Assertions.h>
#include <Sim/Machine.h>

namespace {

class AcpiTimerDxeConstructor : public hostfw::FirmwareTest {
 protected:
  // A machine whose earlier phase left the PM base at Base, enabled.
  void StartOn(sim::HostBridge Bridge, UINT16 PcdDeviceId, uint8_t Device, uint8_t Function,
               uint8_t EnableRegister, uint8_t EnableBit, uint16_t Base) {
    sim::Machine &M = sim::Machine::Current();
    M.Reset(Bridge);
    uint8_t *Config = M.PciConfig(0, Device, Function);
    Config[0x40] = (uint8_t)(Base | 1);
    Config[0x41] = (uint8_t)(Base >> 8);
    Config[EnableRegister] = EnableBit;
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    fakepcd::Install(Bs());
    fakepcd::gValues = {{2, PcdDeviceId}};
    PciAccessLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    M.TraceBus(true);
  }
  static bool Wrote(enum sim::BusAccess::Kind Kind) {
    for (const sim::BusAccess &A : sim::Machine::Current().Trace()) {
      if (A.Kind == Kind && (Kind == sim::BusAccess::MmioWrite || (A.Address >= 0xCFC && A.Address <= 0xCFF))) {
        return true;
      }
    }
    return false;
  }
  static bool Read(enum sim::BusAccess::Kind Kind, uint64_t Address) {
    for (const sim::BusAccess &A : sim::Machine::Current().Trace()) {
      if (A.Kind == Kind && A.Address == Address) return true;
    }
    return false;
  }

  struct Case {
    sim::HostBridge Bridge;
    UINT16 Id;
    uint8_t Device, Function, EnableRegister, EnableBit;
    enum sim::BusAccess::Kind BaseReadKind;
    uint64_t BaseReadAddress;
  };

  // The port is base + 8, found with reads only, through the access method
  // of the host bridge.
  void ExpectPortFound(const Case &C) {
    StartOn(C.Bridge, C.Id, C.Device, C.Function, C.EnableRegister, C.EnableBit, 0xC000);
    EXPECT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
    EXPECT_TRUE(Read(C.BaseReadKind, C.BaseReadAddress));
    EXPECT_FALSE(Wrote(sim::BusAccess::PortWrite));
    EXPECT_FALSE(Wrote(sim::BusAccess::MmioWrite));
    sim::Machine &M = sim::Machine::Current();
    ASSERT_EQ(M.PmTimerPort(), 0xC008);
    M.AdvanceNs(1000000000);
    const uint32_t Expected = M.PmTimerTicks();
    EXPECT_EQ(AcpiTimerTick(), Expected);
  }
};

TEST_F(AcpiTimerDxeConstructor, Q35ReadsTheLpcBridgeThroughThePciExpressWindow) {
  ExpectPortFound({sim::HostBridge::Q35, 0x29C0, 0x1F, 0, 0x44, 0x80, sim::BusAccess::MmioRead,
                   0x80000000 + (0x1F << 15) + 0x40});
}

TEST_F(AcpiTimerDxeConstructor, I440fxReadsThePmFunctionThroughThePorts) {
  ExpectPortFound({sim::HostBridge::I440FX, 0x1237, 1, 3, 0x80, 0x01, sim::BusAccess::PortRead, 0xCFC});
}

// The id is the PCD's, not the bridge's: a PCD naming neither bridge stops
// with the message and the assertion.
TEST_F(AcpiTimerDxeConstructor, AnUnknownHostBridgeIdStopsWithIt) {
  StartOn(sim::HostBridge::Q35, 0x7190, 0x1F, 0, 0x44, 0x80, 0x0600);
  const sim::Stop S = sim::RunUntilStop([] { AcpiTimerLibConstructor(); });
  EXPECT_TRUE(S.Stopped);
  EXPECT_NE(S.DebugLog.find("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x7190\r\n"), std::string::npos)
      << S.DebugLog;
  EXPECT_EQ(sim::StoppedAssertion([] { AcpiTimerLibConstructor(); }), "((BOOLEAN)(0==1))");
}

}  // namespace
