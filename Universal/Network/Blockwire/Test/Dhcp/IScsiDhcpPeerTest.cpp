// The DHCP run of a port against dnsmasq, which DhcpSuite.sh starts in a
// network namespace of its own beyond a veth pair; the DHCPv4 client
// stand-in talks to it from the other end. QUIL_DHCP_CASE says which
// configuration dnsmasq was given: "good" (a usable root path in option 17)
// or "late-fault" (a root path whose LUN is broken after a valid address).
#include "../BlockwireTestSupport.h"
#include "../../IScsiTcpIo.h"

#include <Dhcp4Client/Dhcp4Client.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// std::string cannot be built from the null pointer that getenv returns for an unset variable,
// hence the check before the conversion.
std::string Case() {
  const char *Value = std::getenv("QUIL_DHCP_CASE");
  return Value == nullptr ? "" : Value;
}

// Copies four raw bytes into a vector, so that addresses compare by content, not by pointer, and a
// failed check prints their bytes.
Bytes Address(const uint8_t *Four) { return Bytes(Four, Four + 4); }

class DhcpPeerTest : public BlockwireFirmwareTest {
 protected:
  void SetUp() override {
    BlockwireFirmwareTest::SetUp();
    const char *Interface = std::getenv("QUIL_DHCP_INTERFACE");
    ASSERT_NE(Interface, nullptr) << "run by DhcpSuite.sh";
    // Controller is still null here, so the boot service creates a new handle; the tag protocol
    // only gives that handle something to carry. The DHCP client below is installed on it, so this
    // must come first.
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Controller, &kControllerTag, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    dhcp4client::ClientOptions Settings;
    Settings.Interface = Interface;
    // A second a try, two tries: a run that takes no offer ends soon.
    Settings.DiscoverTimeouts = {1, 1};
    std::string Error;
    ASSERT_EQ(dhcp4client::Install(Controller, Settings, &Error), EFI_SUCCESS) << Error;
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Image, &kImageTag, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    memset(&Config, 0, sizeof(Config));
    // Counted last, so the figure already includes the pool blocks that the installations above
    // hold.
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }
  void TearDown() override {
    // Both checks come before RemoveAll, so they look at what IScsiRunDhcp left behind and not at
    // the state after the client has been cleared away.
    EXPECT_EQ(dhcp4client::ChildCount(), 0u) << "the DHCP child is given back";
    EXPECT_EQ(PoolTaken(), 0);
    dhcp4client::RemoveAll();
    BlockwireFirmwareTest::TearDown();
  }

  static inline EFI_GUID kImageTag = {0x1C0D6E52, 0x93B1, 0x4F2A, {0x8D, 0x37, 0x5A, 0x40, 0x61, 0x7E, 0x22, 0x9B}};
  static inline EFI_GUID kControllerTag = {0x1C0D6E53, 0x93B1, 0x4F2A, {0x8D, 0x37, 0x5A, 0x40, 0x61, 0x7E, 0x22, 0x9B}};
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Image = nullptr;
  IScsiSessionConfigData Config;
};

TEST_F(DhcpPeerTest, TheLeaseAndTheRootPathComeFromDnsmasq) {
  if (Case() != "good") GTEST_SKIP() << "dnsmasq runs with another configuration";
  // SetUp zeroes Config, so the root path is asked for only because this flag is set; the next
  // test leaves it at 0.
  Config.NvData.TargetInfoFromDhcp = 1;
  ASSERT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_SUCCESS);
  IScsiPortVariable &Nv = Config.NvData;
  EXPECT_EQ(Nv.LocalIp[0], 10);
  EXPECT_EQ(Nv.LocalIp[2], 0);
  // The server picks the address, so its last byte is held to a range, 50 to 60 inclusive, instead
  // of one value.
  EXPECT_GE(Nv.LocalIp[3], 50);
  EXPECT_LE(Nv.LocalIp[3], 60);
  EXPECT_EQ(Address(Nv.SubnetMask), Bytes({255, 255, 255, 0}));
  EXPECT_EQ(Address(Nv.Gateway), Bytes({10, 77, 0, 1}));
  EXPECT_EQ(Address(Config.PrimaryDns.Addr), Bytes({10, 77, 0, 2}));
  EXPECT_EQ(Address(Config.SecondaryDns.Addr), Bytes({10, 77, 0, 3}));
  EXPECT_EQ(Address(Config.DhcpServer.Addr), Bytes({10, 77, 0, 1}));
  EXPECT_EQ(Address(Nv.TargetIp), Bytes({10, 77, 0, 9}));
  // The cast makes a temporary value, so the macro binds no reference to the field itself.
  EXPECT_EQ((uint16_t)Nv.TargetPort, 3261);
  EXPECT_EQ(Bytes(Nv.BootLun, Nv.BootLun + 8), Bytes({0x47, 0x52, 0x3A, 0x4F, 0, 0, 0, 0}));
  EXPECT_STREQ(Nv.TargetName, "iqn.2026-12.org.quil:dhcp-disk");
}

TEST_F(DhcpPeerTest, WithoutTheTargetFromDhcpOnlyTheAddressesAreTaken) {
  if (Case() != "good") GTEST_SKIP() << "dnsmasq runs with another configuration";
  ASSERT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_SUCCESS);
  EXPECT_EQ(Config.NvData.LocalIp[0], 10);
  EXPECT_EQ(Address(Config.NvData.TargetIp), Bytes(4, 0)) << "no root path asked for, none taken";
  EXPECT_STREQ(Config.NvData.TargetName, "");
}

TEST_F(DhcpPeerTest, AnOfferWhoseRootPathFailsLateIsIgnoredAndWritesNothing) {
  if (Case() != "late-fault") GTEST_SKIP() << "dnsmasq runs with another configuration";
  Config.NvData.TargetInfoFromDhcp = 1;
  // A marker that is neither the zero left by SetUp nor a port a root path would plausibly carry,
  // so any write to the field shows.
  Config.NvData.TargetPort = 1;
  EXPECT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_TIMEOUT);
  // Tells a refused offer from a silent server: both would end in EFI_TIMEOUT, but only the first
  // has an offer among the received packets.
  EXPECT_GE(dhcp4client::CountOf(dhcp4client::Received(), dhcp4client::kOffer), 1u) << "dnsmasq did offer";
  EXPECT_EQ(Address(Config.NvData.TargetIp), Bytes(4, 0)) << "not even the address before the faulty LUN";
  EXPECT_EQ((uint16_t)Config.NvData.TargetPort, 1);
  EXPECT_STREQ(Config.NvData.TargetName, "");
  EXPECT_EQ(Address(Config.NvData.LocalIp), Bytes(4, 0));
}

}  // namespace
