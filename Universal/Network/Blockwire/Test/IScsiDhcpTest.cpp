// The DHCP run of a port against a DHCPv4 service of the test's own: the
// options asked for, the offer filter that wants a usable root path, the
// lease's addresses and servers, the options that are refused, and a child
// that is always given back.
#include "../IScsiTcpIo.h"
#include "BlockwireTestSupport.h"

#include <Protocol/ServiceBinding.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A DHCP packet with the given options (code, bytes), laid out as RFC 2131 has it.
Bytes DhcpPacket(const std::vector<std::pair<uint8_t, Bytes>> &Options) {
  Bytes Packet(8 + 236, 0);
  Packet.insert(Packet.end(), {0x63, 0x82, 0x53, 0x63});
  for (const auto &Option : Options) {
    Packet.push_back(Option.first);
    Packet.push_back((uint8_t)Option.second.size());
    Packet.insert(Packet.end(), Option.second.begin(), Option.second.end());
  }
  Packet.push_back(255);
  uint32_t Size = (uint32_t)Packet.size();
  memcpy(&Packet[0], &Size, 4);
  uint32_t Length = Size - 8;
  memcpy(&Packet[4], &Length, 4);
  return Packet;
}

Bytes Text(const std::string &Value) { return Bytes(Value.begin(), Value.end()); }

// The test's DHCPv4 client: what Start "receives" is set by the test.
struct FakeDhcp {
  EFI_DHCP4_PROTOCOL Protocol;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HANDLE Child = nullptr;
  Bytes RequestedCodes;
  bool HadCallback = false;
  std::vector<Bytes> Offers;
  std::vector<EFI_STATUS> OfferAnswers;
  Bytes Ack;
  EFI_DHCP4_STATE StateAfterStart = Dhcp4Bound;
  EFI_STATUS StartStatus = EFI_SUCCESS;
  EFI_DHCP4_CONFIG_DATA Config = {};
  bool Configured = false;
  bool Stopped = false;
  int Children = 0;
};

FakeDhcp *gFake = nullptr;

EFI_STATUS EFIAPI FakeGetModeData(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_MODE_DATA *Mode) {
  memset(Mode, 0, sizeof(*Mode));
  Mode->State = gFake->StateAfterStart;
  Mode->ClientAddress = {{10, 0, 0, 20}};
  Mode->SubnetMask = {{255, 255, 255, 0}};
  Mode->RouterAddress = {{10, 0, 0, 1}};
  Mode->ReplyPacket = gFake->Ack.empty() ? nullptr : (EFI_DHCP4_PACKET *)gFake->Ack.data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeConfigure(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_CONFIG_DATA *Data) {
  if (Data == nullptr) {
    gFake->Configured = false;
    return EFI_SUCCESS;
  }
  gFake->Configured = true;
  gFake->Config = *Data;
  gFake->HadCallback = Data->Dhcp4Callback != nullptr;
  EXPECT_EQ(Data->OptionCount, 1u);
  EFI_DHCP4_PACKET_OPTION *List = Data->OptionList[0];
  EXPECT_EQ(List->OpCode, 55);
  gFake->RequestedCodes.assign(List->Data, List->Data + List->Length);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeStart(EFI_DHCP4_PROTOCOL *This, EFI_EVENT) {
  EXPECT_TRUE(gFake->Configured);
  if (gFake->Config.Dhcp4Callback != nullptr) {
    for (Bytes &Offer : gFake->Offers) {
      EFI_DHCP4_PACKET *New = nullptr;
      gFake->OfferAnswers.push_back(gFake->Config.Dhcp4Callback(This, gFake->Config.CallbackContext, Dhcp4Selecting,
                                                                Dhcp4RcvdOffer, (EFI_DHCP4_PACKET *)Offer.data(),
                                                                &New));
    }
  }
  return gFake->StartStatus;
}

EFI_STATUS EFIAPI FakeStop(EFI_DHCP4_PROTOCOL *) {
  gFake->Stopped = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeUnused(EFI_DHCP4_PROTOCOL *) { return EFI_UNSUPPORTED; }

// The options of a packet, read independently of the initiator.
EFI_STATUS EFIAPI FakeParse(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *Packet, UINT32 *Count,
                            EFI_DHCP4_PACKET_OPTION *List[]) {
  uint8_t *Options = Packet->Dhcp4.Option;
  uint8_t *End = (uint8_t *)&Packet->Dhcp4 + Packet->Length;
  std::vector<EFI_DHCP4_PACKET_OPTION *> Found;
  for (uint8_t *At = Options; At < End && *At != 255;) {
    if (*At == 0) {
      At++;
      continue;
    }
    Found.push_back((EFI_DHCP4_PACKET_OPTION *)At);
    At += 2 + At[1];
  }
  UINT32 Room = *Count;
  *Count = (UINT32)Found.size();
  if (Room < Found.size()) return EFI_BUFFER_TOO_SMALL;
  for (size_t Index = 0; Index < Found.size(); Index++) List[Index] = Found[Index];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeCreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child) {
  gFake->Children++;
  return hostfw::SystemTable()->BootServices->InstallProtocolInterface(Child, &gEfiDhcp4ProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, &gFake->Protocol);
}

EFI_STATUS EFIAPI FakeDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child) {
  gFake->Children--;
  return hostfw::SystemTable()->BootServices->UninstallProtocolInterface(Child, &gEfiDhcp4ProtocolGuid,
                                                                        &gFake->Protocol);
}

class DhcpTest : public BlockwireFirmwareTest {
 protected:
  void SetUp() override {
    BlockwireFirmwareTest::SetUp();
    gFake = &Fake;
    Fake.Protocol = {FakeGetModeData, FakeConfigure, FakeStart, nullptr, FakeUnused, FakeStop, nullptr, nullptr,
                     FakeParse};
    Fake.Binding = {FakeCreateChild, FakeDestroyChild};
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Controller, &gEfiDhcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &Fake.Binding),
              EFI_SUCCESS);
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Image, &gEfiCallerIdGuidForTest, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    memset(&Config, 0, sizeof(Config));
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }
  void TearDown() override {
    EXPECT_EQ(Fake.Children, 0) << "the DHCP child is given back";
    EXPECT_EQ(PoolTaken(), 0);
    gFake = nullptr;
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
  Fake.Offers = {DhcpPacket({{1, {255, 255, 255, 0}}}),
                 DhcpPacket({{17, Text("iscsi:10.0.0.9::3261:1:iqn.2026-12.org.quil:disk")}}),
                 DhcpPacket({{17, Text("iscsi:10.0.0.9:9:3261:1:iqn.x")}})};
  Fake.Ack = DhcpPacket({{6, {10, 0, 0, 2, 10, 0, 0, 3}}, {54, {10, 0, 0, 1}}});
  ASSERT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_SUCCESS);
  EXPECT_EQ(Fake.RequestedCodes, Bytes({1, 3, 6, 17}));
  EXPECT_TRUE(Fake.HadCallback);
  EXPECT_EQ(Fake.OfferAnswers, (std::vector<EFI_STATUS>{EFI_NOT_READY, EFI_SUCCESS, EFI_INVALID_PARAMETER}));
  EXPECT_TRUE(Fake.Stopped);
  EXPECT_FALSE(Fake.Configured);
  EXPECT_EQ(Bytes(Config.NvData.LocalIp, Config.NvData.LocalIp + 4), Bytes({10, 0, 0, 20}));
  EXPECT_EQ(Bytes(Config.NvData.SubnetMask, Config.NvData.SubnetMask + 4), Bytes({255, 255, 255, 0}));
  EXPECT_EQ(Bytes(Config.NvData.Gateway, Config.NvData.Gateway + 4), Bytes({10, 0, 0, 1}));
  EXPECT_EQ(Bytes(Config.PrimaryDns.Addr, Config.PrimaryDns.Addr + 4), Bytes({10, 0, 0, 2}));
  EXPECT_EQ(Bytes(Config.SecondaryDns.Addr, Config.SecondaryDns.Addr + 4), Bytes({10, 0, 0, 3}));
  EXPECT_EQ(Bytes(Config.DhcpServer.Addr, Config.DhcpServer.Addr + 4), Bytes({10, 0, 0, 1}));
  // The last offer that parsed decided the target (the third one did not).
  EXPECT_EQ(Bytes(Config.NvData.TargetIp, Config.NvData.TargetIp + 4), Bytes({10, 0, 0, 9}));
  EXPECT_EQ((uint16_t)Config.NvData.TargetPort, 3261);
  EXPECT_STREQ(Config.NvData.TargetName, "iqn.2026-12.org.quil:disk");
}

TEST_F(DhcpTest, WithoutTheTargetFromDhcpNoRootPathIsAskedForOrFiltered) {
  Fake.Ack = DhcpPacket({{6, {10, 0, 0, 2}}});
  ASSERT_EQ(IScsiRunDhcp(Image, Controller, &Config), EFI_SUCCESS);
  EXPECT_EQ(Fake.RequestedCodes, Bytes({1, 3, 6}));
  EXPECT_FALSE(Fake.HadCallback);
  EXPECT_EQ(Bytes(Config.PrimaryDns.Addr, Config.PrimaryDns.Addr + 4), Bytes({10, 0, 0, 2}));
  EXPECT_EQ(Bytes(Config.SecondaryDns.Addr, Config.SecondaryDns.Addr + 4), Bytes(4, 0));
}

TEST_F(DhcpTest, MalformedServerOptionsAnUnboundLeaseAndAFailedStartAreErrors) {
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
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Fake.Ack = Case.Ack;
    Fake.StateAfterStart = Case.State;
    Fake.StartStatus = Case.StartStatus;
    EXPECT_EQ(IScsiRunDhcp(Image, Controller, &Config), Case.Status);
    EXPECT_FALSE(Fake.Configured);
  }
}

TEST_F(DhcpTest, TheOfferFilterLooksOnlyAtOffers) {
  Bytes Offer = DhcpPacket({{17, Text("iscsi:10.0.0.9::::iqn.x")}});
  EFI_DHCP4_PACKET *New = nullptr;
  EXPECT_EQ(IScsiDhcpOfferFilter(&Fake.Protocol, &Config, Dhcp4Selecting, Dhcp4RcvdAck,
                                 (EFI_DHCP4_PACKET *)Offer.data(), &New),
            EFI_SUCCESS);
  EXPECT_EQ(Config.NvData.TargetName[0], 0) << "an ACK is not an offer";
  EXPECT_EQ(IScsiDhcpOfferFilter(&Fake.Protocol, &Config, Dhcp4Selecting, Dhcp4SelectOffer,
                                 (EFI_DHCP4_PACKET *)Offer.data(), &New),
            EFI_SUCCESS);
  EXPECT_STREQ(Config.NvData.TargetName, "iqn.x");
  Bytes Empty = DhcpPacket({});
  EXPECT_EQ(IScsiDhcpOfferFilter(&Fake.Protocol, &Config, Dhcp4Selecting, Dhcp4RcvdOffer,
                                 (EFI_DHCP4_PACKET *)Empty.data(), &New),
            EFI_NOT_READY);
}

}  // namespace
