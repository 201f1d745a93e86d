// A host firmware with the DPC stand-in, the HII services, a network stand-in NIC and the
// Inetcore image started and connected to the NIC, as the tests of the
// driver through its protocols use it; and the calls those tests make.
#pragma once

#include "Ip4Wire.h"

#include <DpcStandin/DpcStandin.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <NetworkStandin/NetworkStandin.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/ServiceBinding.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace ip4test {

using ip4wire::Bytes;

inline EFI_IPv4_ADDRESS Address(uint32_t Host) {
  return {{(UINT8)(Host >> 24), (UINT8)(Host >> 16), (UINT8)(Host >> 8), (UINT8)Host}};
}

inline uint32_t Host(const EFI_IPv4_ADDRESS &A) {
  return (uint32_t)A.Addr[0] << 24 | (uint32_t)A.Addr[1] << 16 | (uint32_t)A.Addr[2] << 8 | A.Addr[3];
}

// A configuration of an IPv4 child with the values most tests want.
inline EFI_IP4_CONFIG_DATA ChildConfig(uint8_t Protocol, uint32_t Station = 0, uint32_t Mask = 0) {
  EFI_IP4_CONFIG_DATA Config = {};
  Config.DefaultProtocol = Protocol;
  Config.AcceptIcmpErrors = TRUE;
  Config.UseDefaultAddress = Station == 0;
  Config.StationAddress = Address(Station);
  Config.SubnetMask = Address(Mask);
  Config.TimeToLive = 64;
  return Config;
}

// One pending Receive or Transmit with its own event.
struct Token {
  EFI_IP4_COMPLETION_TOKEN Ip4 = {};
  bool Done = false;
  static void EFIAPI Mark(EFI_EVENT, VOID *Context) { static_cast<Token *>(Context)->Done = true; }
};

class InetcoreFixture : public hostfw::FirmwareTest {
 protected:
  virtual netstandin::NicOptions Nic() { return {}; }
  virtual bool ConnectAtStart() { return true; }

  void SetUp() override {
    FirmwareTest::SetUp();
    dpcstandin::Install();
    ASSERT_EQ(hiisvc::Install(hostfw::SystemTable()), EFI_SUCCESS);
    std::string Error;
    Card = netstandin::AddNic(Nic(), &Error);
    ASSERT_NE(Card, nullptr) << Error;
    ASSERT_EQ(hostfw::LoadImageFile(INETCORE_IMAGE_PATH, &Image), EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    if (ConnectAtStart()) {
      ASSERT_EQ(Connect(NicHandle()), EFI_SUCCESS);
    }
  }

  void TearDown() override {
    for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
      DestroyChild(*It);
    }
    if (Image != nullptr) {
      Bs()->UnloadImage(Image);
    }
    RemoveLowerLayers();
    dpcstandin::Uninstall();
    FirmwareTest::TearDown();
  }

  // The stand-ins below the driver, once it has stopped.
  virtual void RemoveLowerLayers() { netstandin::RemoveAll(); }

  EFI_HANDLE NicHandle() { return netstandin::NicHandle(Card); }

  EFI_STATUS Connect(EFI_HANDLE Controller) {
    EFI_STATUS Status = Bs()->ConnectController(Controller, nullptr, nullptr, TRUE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Service = nullptr;
    Config2 = nullptr;
    Bs()->HandleProtocol(Controller, &gEfiIp4ServiceBindingProtocolGuid, (VOID **)&Service);
    Bs()->HandleProtocol(Controller, &gEfiIp4Config2ProtocolGuid, (VOID **)&Config2);
    ServiceHandle = Controller;
    return Service != nullptr && Config2 != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

  // The static address (and gateways) of the controller's default interface.
  void SetStatic(uint32_t Station, uint32_t Mask, std::vector<uint32_t> Gateways = {}) {
    UINT32 Policy = Ip4Config2PolicyStatic;
    ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof Policy, &Policy), EFI_SUCCESS);
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Address(Station), Address(Mask)};
    ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof Manual, &Manual), EFI_SUCCESS);
    if (!Gateways.empty()) {
      std::vector<EFI_IPv4_ADDRESS> List;
      for (uint32_t Gateway : Gateways) {
        List.push_back(Address(Gateway));
      }
      ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeGateway, List.size() * sizeof(EFI_IPv4_ADDRESS),
                                 List.data()),
                EFI_SUCCESS);
    }
  }

  EFI_IP4_PROTOCOL *CreateChild(EFI_HANDLE *Handle = nullptr) {
    EFI_HANDLE Child = nullptr;
    if (EFI_ERROR(Service->CreateChild(Service, &Child))) {
      return nullptr;
    }
    Children.push_back(Child);
    if (Handle != nullptr) {
      *Handle = Child;
    }
    EFI_IP4_PROTOCOL *Ip4 = nullptr;
    Bs()->HandleProtocol(Child, &gEfiIp4ProtocolGuid, (VOID **)&Ip4);
    return Ip4;
  }

  void DestroyChild(EFI_HANDLE Child) {
    if (Service != nullptr) {
      Service->DestroyChild(Service, Child);
    }
    Children.erase(std::remove(Children.begin(), Children.end(), Child), Children.end());
  }

  // A child configured with Config (EFI_SUCCESS expected).
  EFI_IP4_PROTOCOL *ConfiguredChild(const EFI_IP4_CONFIG_DATA &Config) {
    EFI_IP4_PROTOCOL *Ip4 = CreateChild();
    if (Ip4 != nullptr) {
      EFI_IP4_CONFIG_DATA Copy = Config;
      EXPECT_EQ(Ip4->Configure(Ip4, &Copy), EFI_SUCCESS);
    }
    return Ip4;
  }

  // A token that lives as long as the test.
  Token &NewToken() { return Tokens.emplace_back(); }

  void Arm(Token *T) {
    T->Done = false;
    if (T->Ip4.Event == nullptr) {
      ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Token::Mark, T, &T->Ip4.Event), EFI_SUCCESS);
      Events.push_back(T->Ip4.Event);
    }
  }

  // Sends Payload to Dst from a child (options and override optional);
  // returns Transmit's status. The token and its data stay alive in the
  // fixture until the test ends.
  EFI_STATUS Send(EFI_IP4_PROTOCOL *Ip4, Token *T, uint32_t Dst, const Bytes &Payload,
                  const std::vector<uint32_t> &Pieces = {}, const Bytes &Options = {},
                  EFI_IP4_OVERRIDE_DATA *Override = nullptr) {
    Arm(T);
    Held.push_back(Payload);
    Held.push_back(Options);
    Bytes &Data = Held[Held.size() - 2];
    Bytes &Opts = Held.back();
    std::vector<uint32_t> Sizes = Pieces.empty() ? std::vector<uint32_t>{(uint32_t)Data.size()} : Pieces;
    size_t Size = sizeof(EFI_IP4_TRANSMIT_DATA) + Sizes.size() * sizeof(EFI_IP4_FRAGMENT_DATA);
    TxBuffers.emplace_back(Size);
    auto *TxData = reinterpret_cast<EFI_IP4_TRANSMIT_DATA *>(TxBuffers.back().data());
    TxData->DestinationAddress = Address(Dst);
    TxData->OverrideData = Override;
    TxData->OptionsLength = (UINT32)Opts.size();
    TxData->OptionsBuffer = Opts.empty() ? nullptr : Opts.data();
    TxData->TotalDataLength = (UINT32)Data.size();
    TxData->FragmentCount = (UINT32)Sizes.size();
    uint32_t At = 0;
    for (size_t Index = 0; Index < Sizes.size(); Index++) {
      TxData->FragmentTable[Index].FragmentLength = Sizes[Index];
      TxData->FragmentTable[Index].FragmentBuffer = Data.data() + At;
      At += Sizes[Index];
    }
    T->Ip4.Packet.TxData = TxData;
    return Ip4->Transmit(Ip4, &T->Ip4);
  }

  EFI_STATUS Listen(EFI_IP4_PROTOCOL *Ip4, Token *T) {
    Arm(T);
    T->Ip4.Packet.RxData = nullptr;
    return Ip4->Receive(Ip4, &T->Ip4);
  }

  // The data of a completed receive, gathered, and the receive recycled.
  Bytes Take(Token *T) {
    Bytes Out;
    EFI_IP4_RECEIVE_DATA *Rx = T->Ip4.Packet.RxData;
    if (Rx == nullptr) {
      return Out;
    }
    for (UINT32 Index = 0; Index < Rx->FragmentCount; Index++) {
      auto *Data = static_cast<uint8_t *>(Rx->FragmentTable[Index].FragmentBuffer);
      Out.insert(Out.end(), Data, Data + Rx->FragmentTable[Index].FragmentLength);
    }
    Bs()->SignalEvent(Rx->RecycleSignal);
    T->Ip4.Packet.RxData = nullptr;
    return Out;
  }

  // Lets Seconds of virtual time pass in steps of the background poll.
  void Advance(double Seconds) {
    for (double Done = 0; Done < Seconds; Done += 0.001) {
      netstandin::Pump(std::chrono::microseconds(0), std::chrono::milliseconds(1));
    }
  }

  // Frames put on the in-memory wire since the last call.
  std::vector<ip4wire::Parsed> Sent() {
    std::vector<ip4wire::Parsed> Out;
    for (const auto &Frame : netstandin::TakeSent(Card)) {
      Out.push_back(ip4wire::Parse(Frame));
    }
    return Out;
  }

  void Inject(const Bytes &Frame) {
    netstandin::Inject(Card, Frame);
    Advance(0.002);
  }

  // A frame from the peer Mac/Src to our station.
  Bytes FromPeer(const ip4wire::Ip4Fields &Fields) {
    return ip4wire::Ethernet(Nic().Mac, kPeerMac, 0x0800, ip4wire::Ip4(Fields));
  }

  static constexpr ip4wire::Mac kPeerMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x77};

  netstandin::Nic *Card = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE ServiceHandle = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  std::vector<EFI_HANDLE> Children;
  std::vector<EFI_EVENT> Events;
  std::deque<Bytes> Held;
  std::deque<Token> Tokens;
  std::deque<std::vector<uint8_t>> TxBuffers;
};

}  // namespace ip4test
