// The PCI access method follows the host bridge: the PCI Express window
// on Q35, the 0xCF8/0xCFC ports on i440FX.
#include "../../DxePcdLib/Test/FakePcdProtocol.h"

#include <HostFirmware/TestSupport.h>
#include <Library/PciAccessLib.h>
#include <Library/PciLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Sim/Machine.h>
#include <TestMain/DeathPattern.h>

namespace {

// Checks which way a configuration read takes by looking at the simulated machine's bus trace.
// StartOn resets the machine to a bridge, supplies the matching device ID through the fake PCD
// protocol and then runs the library's constructor, which depends on both the boot services table
// and that value. Each test then makes a read and searches the trace for the access it expects and
// for one that must be absent.
class PciAccessTest : public hostfw::FirmwareTest {
 protected:
  void StartOn(sim::HostBridge Bridge, UINT16 DeviceId) {
    sim::Machine::Current().Reset(Bridge);
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    fakepcd::Install(Bs());
    fakepcd::gValues = {{2, DeviceId}};
    PciAccessLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    // Tracing starts after the constructor, so the tests look at their own accesses and not at
    // those of the set-up.
    sim::Machine::Current().TraceBus(true);
  }
  // Looks for an access of this kind at exactly this address; its width and value are not
  // compared.
  bool Saw(enum sim::BusAccess::Kind Kind, uint64_t Address) {
    for (const sim::BusAccess &Access : sim::Machine::Current().Trace()) {
      if (Access.Kind == Kind && Access.Address == Address) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(PciAccessTest, Q35ReadsThePciExpressWindow) {
  StartOn(sim::HostBridge::Q35, 0x29C0);
  // Register 0 holds the vendor ID in its low half and the device ID in its high half, so a 32-bit
  // read returns both.
  EXPECT_EQ(PciAccessRead32(PCI_LIB_ADDRESS(0, 0, 0, 0)), 0x29C08086u);
  EXPECT_TRUE(Saw(sim::BusAccess::MmioRead, 0x80000000));
  EXPECT_FALSE(Saw(sim::BusAccess::PortWrite, 0xCF8));
  // 0x10000000 is the first address past the 256 MiB window.
  EXPECT_DEATH(PciAccessRead32(0x10000000), AssertText("((Address) & ~0xfffffff) == 0"));
}

TEST_F(PciAccessTest, I440fxUsesThePorts) {
  StartOn(sim::HostBridge::I440FX, 0x1237);
  // The device ID is the 16-bit register at offset 2.
  EXPECT_EQ(PciAccessRead16(PCI_LIB_ADDRESS(0, 0, 0, 2)), 0x1237);
  EXPECT_TRUE(Saw(sim::BusAccess::PortWrite, 0xCF8));
  EXPECT_FALSE(Saw(sim::BusAccess::MmioRead, 0x80000000));
}

}  // namespace
