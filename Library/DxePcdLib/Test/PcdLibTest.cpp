// Dynamic values through the PCD protocol, located once.
#include "FakePcdProtocol.h"

#include <HostFirmware/TestSupport.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <TestMain/DeathPattern.h>

namespace {

// Runs the PCD library against a fake protocol that keeps its values in a map by token and counts
// the calls. Set-up makes the boot services table available and installs the fake before a test
// makes its first PCD call, since the library locates the protocol only then. Values and call
// count are reset for each test, but the library's cached protocol pointer is not.
class PcdLibTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    fakepcd::Install(Bs());
    fakepcd::gValues = {{2, 0x29C0}, {5, 70000}, {6, 1}};
    fakepcd::gCalls = 0;
  }
};

TEST_F(PcdLibTest, ReadsAndSetsByToken) {
  EXPECT_EQ(PcdGet16(PcdHostBridgeDeviceId), 0x29C0);
  EXPECT_EQ(LibPcdGet32(5), 70000u);
  EXPECT_TRUE(LibPcdGetBool(6));
  EXPECT_EQ(LibPcdSet32(7, 9), EFI_SUCCESS);
  EXPECT_EQ(LibPcdGet32(7), 9u);
  // Three reads, one set and the read that confirms it make five calls.
  EXPECT_EQ(fakepcd::gCalls, 5);
}

// The level is checked only while no protocol pointer is cached, so this must be the first PCD use
// in its process.
TEST_F(PcdLibTest, TheFirstUseAboveNotifyIsAFault) {
  EXPECT_DEATH(
      {
        gBS->RaiseTPL(TPL_HIGH_LEVEL);
        LibPcdGet16(2);
      },
      AssertText("mPcd != ((void *) 0)"));
}

}  // namespace

namespace {

// Installs no PCD protocol, so the lookup itself fails.
class PcdLibWithoutDatabaseTest : public hostfw::FirmwareTest {};

TEST_F(PcdLibWithoutDatabaseTest, AMissingProtocolIsAnAssertion) {
  EXPECT_DEATH(
      {
        UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
        LibPcdGet16(2);
      },
      RegexLiteral("ASSERT Library/DxePcdLib/DxePcdLib.cpp(78): !EFI_ERROR (Status)"));
}

}  // namespace
