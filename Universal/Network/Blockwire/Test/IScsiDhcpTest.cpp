// The DHCP run of a port against a DHCPv4 service of the test's own: the
// options asked for, the offer filter that wants a usable root path, the
// lease's addresses and servers, the options that are refused, and a child
// that is always given back.
#include "../IScsiTcpIo.h"
#include "BlockwireTestSupport.h"
#include "FakeDhcp.h"

#include <Protocol/ServiceBinding.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using fakedhcp::DhcpPacket;
using fakedhcp::FakeDhcp;
using fakedhcp::Text;

// These tests call IScsiRunDhcp, or the offer filter it hands to the service, directly and without
// loading the driver image. A test scripts Fake with offers, an ACK and a state, runs the lease,
// then checks both what Fake recorded of the calls and what landed in Config. SetUp builds the
// handles and zeroes Config before any test sets a flag in it. TearDown repeats the child and pool
// checks for every test, so error paths are held to the same cleanup as successful ones.
class DhcpTest : public BlockwireFirmwareTest {
 protected:
  void SetUp() override {
    BlockwireFirmwareTest::SetUp();
    ASSERT_EQ(fakedhcp::Install(Fake, &Controller), EFI_SUCCESS);
    // Installing on a null handle creates a new one. The GUID and the null interface serve only to
    // make Image a real handle.
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Image, &gEfiCallerIdGuidForTest, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    // Tests rely on the zeros: an unset target name must read as "", and an absent second DNS
    // server as 0.0.0.0.
    memset(&Config, 0, sizeof(Config));
    // Taken last, so that what the two installs allocate is not counted as taken by the test.
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }
  void TearDown() override {
    EXPECT_EQ(Fake.Children, 0) << "the DHCP child is given back";
    EXPECT_EQ(PoolTaken(), 0);
    // The global outlives the fixture while Fake does not, so it is cleared before Fake is
    // destroyed.
    fakedhcp::gFake = nullptr;
    BlockwireFirmwareTest::TearDown();
  }

  static inline EFI_GUID gEfiCallerIdGuidForTest = {0x6B2E0C71, 0x1D3A, 0x4F58, {0x8C, 0x9D, 0x21, 0x3E, 0x4B, 0x5A, 0x60, 0x7F}};
  FakeDhcp Fake;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Image = nullptr;
  IScsiSessionConfigData Config;
};

TEST_F(DhcpTest, ALeaseGivesTheAddressesAndServersAndTheRootPathTheTarget) {
  Config.NvData.TargetInfoFromDhcp = 1;
  // Only the second offer is usable. The first has no root path, and the third names protocol 9
  // where TCP would be 6 or an empty field.
  Fake.Offers = {DhcpPacket({{1, {255, 255, 255, 0}}}),
                 DhcpPacket({{17, Text("iscsi:10.0.0.9::3261:1:iqn.2026-12.org.quil:disk")}}),
                 DhcpPacket({{17, Text("iscsi:10.0.0.9:9:3261:1:iqn.x")}})};
  // The ACK carries no root path, so the target can only come from the offer. It has no mask or
  // router option either, so those two values cannot be read from its options. The 8 bytes of
  // option 6 are two DNS servers.
  Fake.Ack = DhcpPacket({{6, {10, 0, 0, 2, 10, 0, 0, 3}}, {54, {10, 0, 0, 1}}});
  ASSERT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_SUCCESS);
  // Subnet mask, router, DNS servers and root path. The server identifier, 54, is read from the
  // reply without being asked for.
  EXPECT_EQ(Fake.RequestedCodes, Bytes({1, 3, 6, 17}));
  EXPECT_TRUE(Fake.HadCallback);
  // A root path that does not parse passes the offer over, like one without a root path.
  EXPECT_EQ(Fake.OfferAnswers, (std::vector<EFI_STATUS>{EFI_NOT_READY, EFI_SUCCESS, EFI_NOT_READY}));
  EXPECT_TRUE(Fake.Stopped);
  EXPECT_FALSE(Fake.Configured);
  EXPECT_EQ(Bytes(Config.NvData.LocalIp, Config.NvData.LocalIp + 4), Bytes({10, 0, 0, 20}));
  EXPECT_EQ(Bytes(Config.NvData.SubnetMask, Config.NvData.SubnetMask + 4), Bytes({255, 255, 255, 0}));
  EXPECT_EQ(Bytes(Config.NvData.Gateway, Config.NvData.Gateway + 4), Bytes({10, 0, 0, 1}));
  EXPECT_EQ(Bytes(Config.PrimaryDns.Addr, Config.PrimaryDns.Addr + 4), Bytes({10, 0, 0, 2}));
  EXPECT_EQ(Bytes(Config.SecondaryDns.Addr, Config.SecondaryDns.Addr + 4), Bytes({10, 0, 0, 3}));
  EXPECT_EQ(Bytes(Config.DhcpServer.Addr, Config.DhcpServer.Addr + 4), Bytes({10, 0, 0, 1}));
  EXPECT_EQ(Bytes(Config.NvData.TargetIp, Config.NvData.TargetIp + 4), Bytes({10, 0, 0, 9}));
  EXPECT_EQ((uint16_t)Config.NvData.TargetPort, 3261);
  EXPECT_STREQ(Config.NvData.TargetName, "iqn.2026-12.org.quil:disk");
}

TEST_F(DhcpTest, TheTargetComesFromTheOfferThatWasBoundNotFromTheLastOneThatParsed) {
  Config.NvData.TargetInfoFromDhcp = 1;
  // Each offer differs in address, port, LUN and name, so a mix of two offers would show.
  Fake.Offers = {DhcpPacket({{17, Text("iscsi:10.0.0.7::3262:2:iqn.2026-12.org.quil:first")}}),
                 DhcpPacket({{17, Text("iscsi:10.0.0.8::3263:3:iqn.2026-12.org.quil:second")}}),
                 // Valid up to the LUN: nothing of it may reach the configuration.
                 DhcpPacket({{17, Text("iscsi:10.0.0.9::3264:12345:iqn.2026-12.org.quil:third")}})};
  Fake.Ack = DhcpPacket({});
  ASSERT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_SUCCESS);
  EXPECT_EQ(Fake.OfferAnswers, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_READY}));
  EXPECT_EQ(Bytes(Config.NvData.TargetIp, Config.NvData.TargetIp + 4), Bytes({10, 0, 0, 7}));
  EXPECT_EQ((uint16_t)Config.NvData.TargetPort, 3262);
  // LUN "2" is a single-level LUN: its first two bytes are 00 02, so the value lies in byte 1.
  EXPECT_EQ(Config.NvData.BootLun[1], 2);
  EXPECT_STREQ(Config.NvData.TargetName, "iqn.2026-12.org.quil:first");

  Fake.OfferAnswers.clear();
  // Config still holds the first target from the run above, so this run also shows that an older
  // target is replaced.
  Fake.SelectedOffer = 1;
  ASSERT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_SUCCESS);
  EXPECT_STREQ(Config.NvData.TargetName, "iqn.2026-12.org.quil:second");
  EXPECT_EQ((uint16_t)Config.NvData.TargetPort, 3263);
}

TEST_F(DhcpTest, ALeaseWithoutAnOfferNamingATargetIsNoTarget) {
  Config.NvData.TargetInfoFromDhcp = 1;
  Fake.Offers = {DhcpPacket({{1, {255, 255, 255, 0}}})};
  Fake.Ack = DhcpPacket({});
  // The lease itself binds, so the error comes from the missing target alone.
  EXPECT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_NOT_FOUND);
  EXPECT_STREQ(Config.NvData.TargetName, "");
  EXPECT_FALSE(Fake.Configured);
}

TEST_F(DhcpTest, WithoutTheTargetFromDhcpNoRootPathIsAskedForOrFiltered) {
  // SetUp left TargetInfoFromDhcp at 0, so the run needs no offers. Option 6 holds one server this
  // time.
  Fake.Ack = DhcpPacket({{6, {10, 0, 0, 2}}});
  ASSERT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_SUCCESS);
  EXPECT_EQ(Fake.RequestedCodes, Bytes({1, 3, 6}));
  EXPECT_FALSE(Fake.HadCallback);
  EXPECT_EQ(Bytes(Config.PrimaryDns.Addr, Config.PrimaryDns.Addr + 4), Bytes({10, 0, 0, 2}));
  // Four zero bytes, given as count and value; braces would make the two bytes 4 and 0.
  EXPECT_EQ(Bytes(Config.SecondaryDns.Addr, Config.SecondaryDns.Addr + 4), Bytes(4, 0));
}

TEST_F(DhcpTest, MalformedServerOptionsAnUnboundLeaseAndAFailedStartAreErrors) {
  // State and StartStatus script the service, and Status is what IScsiRunDhcp must return. A DNS
  // option needs a non-zero multiple of 4 bytes, so 6 and 0 are both refused, and a server
  // identifier of 3 bytes is too short.
  struct {
    const char *What;
    Bytes Ack;
    EFI_DHCP4_STATE State;
    EFI_STATUS StartStatus;
    EFI_STATUS Status;
  } Cases[] = {
      {"DNS option of 6 bytes", DhcpPacket({{6, {1, 2, 3, 4, 5, 6}}}), Dhcp4Bound, EFI_SUCCESS, EFI_INVALID_PARAMETER},
      {"empty DNS option", DhcpPacket({{6, {}}}), Dhcp4Bound, EFI_SUCCESS, EFI_INVALID_PARAMETER},
      {"server identifier of 3 bytes", DhcpPacket({{54, {1, 2, 3}}}), Dhcp4Bound, EFI_SUCCESS, EFI_INVALID_PARAMETER},
      {"a lease not bound", DhcpPacket({}), Dhcp4Requesting, EFI_SUCCESS, EFI_NO_MAPPING},
      {"no reply packet", Bytes(), Dhcp4Bound, EFI_SUCCESS, EFI_DEVICE_ERROR},
      {"Start fails", DhcpPacket({}), Dhcp4Bound, EFI_NO_RESPONSE, EFI_NO_RESPONSE},
  };
  // Fake and Config are shared by the cases, so each round sets all three scripted values again.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Fake.Ack = Case.Ack;
    Fake.StateAfterStart = Case.State;
    Fake.StartStatus = Case.StartStatus;
    EXPECT_EQ(IScsiRunDhcp(Image, Controller, &Config), Case.Status);
    EXPECT_FALSE(Fake.Configured);
  }
}

TEST_F(DhcpTest, TheOfferFilterLooksOnlyAtOffersAndKeepsOnlyTheSelectedOne) {
  // Protocol, port and LUN are empty here, which still makes a usable root path.
  Bytes Offer = DhcpPacket({{17, Text("iscsi:10.0.0.9::::iqn.x")}});
  // The filter's context: nothing is selected yet, and the filter marks a stored target in
  // HasSelected.
  IScsiDhcpTarget Target = {&Config, {}, FALSE};
  EFI_DHCP4_PACKET *New = nullptr;
  EXPECT_EQ(IScsiDhcpOfferFilter(&Fake.Protocol, &Target, Dhcp4Selecting, Dhcp4RcvdAck,
                                 (EFI_DHCP4_PACKET *)Offer.data(), &New),
            EFI_SUCCESS);
  EXPECT_FALSE(Target.HasSelected) << "an ACK is not an offer";
  EXPECT_EQ(IScsiDhcpOfferFilter(&Fake.Protocol, &Target, Dhcp4Selecting, Dhcp4RcvdOffer,
                                 (EFI_DHCP4_PACKET *)Offer.data(), &New),
            EFI_SUCCESS);
  EXPECT_FALSE(Target.HasSelected) << "a received offer is only checked";
  EXPECT_EQ(IScsiDhcpOfferFilter(&Fake.Protocol, &Target, Dhcp4Selecting, Dhcp4SelectOffer,
                                 (EFI_DHCP4_PACKET *)Offer.data(), &New),
            EFI_SUCCESS);
  EXPECT_TRUE(Target.HasSelected);
  EXPECT_STREQ(Target.Selected.TargetName, "iqn.x");
  EXPECT_EQ(Config.NvData.TargetName[0], 0) << "the configuration waits for the lease";
  Bytes Empty = DhcpPacket({});
  // NOT_READY tells the DHCP driver to go on waiting for another offer.
  EXPECT_EQ(IScsiDhcpOfferFilter(&Fake.Protocol, &Target, Dhcp4Selecting, Dhcp4RcvdOffer,
                                 (EFI_DHCP4_PACKET *)Empty.data(), &New),
            EFI_NOT_READY);
}

}  // namespace
