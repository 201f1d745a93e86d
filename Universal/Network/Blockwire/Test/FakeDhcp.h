// A DHCPv4 service of the test's own: what Start "receives" (offers and
// the acknowledgement) is set by the test, the options are parsed
// independently of the initiator, and children are counted.
#pragma once

#include <HostFirmware/Harness.h>

#include <Protocol/Dhcp4.h>
#include <Protocol/ServiceBinding.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fakedhcp {

using Bytes = std::vector<uint8_t>;

// A DHCP packet with the given options (code, bytes), laid out as RFC 2131 has it.
inline Bytes DhcpPacket(const std::vector<std::pair<uint8_t, Bytes>> &Options) {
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

inline Bytes Text(const std::string &Value) { return Bytes(Value.begin(), Value.end()); }

// The test's DHCPv4 client: what Start "receives" is set by the test.
struct FakeDhcp {
  EFI_DHCP4_PROTOCOL Protocol;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HANDLE Child = nullptr;
  Bytes RequestedCodes;
  bool HadCallback = false;
  std::vector<Bytes> Offers;
  std::vector<EFI_STATUS> OfferAnswers;
  int SelectedOffer = -1;  // -1: the first accepted one
  Bytes Ack;
  EFI_DHCP4_STATE StateAfterStart = Dhcp4Bound;
  EFI_IPv4_ADDRESS ClientAddress = {{10, 0, 0, 20}};
  EFI_IPv4_ADDRESS SubnetMask = {{255, 255, 255, 0}};
  EFI_IPv4_ADDRESS RouterAddress = {{10, 0, 0, 1}};
  EFI_STATUS StartStatus = EFI_SUCCESS;
  EFI_DHCP4_CONFIG_DATA Config = {};
  bool Configured = false;
  bool Stopped = false;
  int Children = 0;
};

inline FakeDhcp *gFake = nullptr;

inline EFI_STATUS EFIAPI FakeGetModeData(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_MODE_DATA *Mode) {
  memset(Mode, 0, sizeof(*Mode));
  Mode->State = gFake->StateAfterStart;
  Mode->ClientAddress = gFake->ClientAddress;
  Mode->SubnetMask = gFake->SubnetMask;
  Mode->RouterAddress = gFake->RouterAddress;
  Mode->ReplyPacket = gFake->Ack.empty() ? nullptr : (EFI_DHCP4_PACKET *)gFake->Ack.data();
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeConfigure(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_CONFIG_DATA *Data) {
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

// Every offer is shown to the callback as it arrives; like a DHCP driver,
// the fake then selects the first offer the callback accepted (or the
// one the test names) and binds it.
inline EFI_STATUS EFIAPI FakeStart(EFI_DHCP4_PROTOCOL *This, EFI_EVENT) {
  EXPECT_TRUE(gFake->Configured);
  if (gFake->Config.Dhcp4Callback != nullptr) {
    int Selected = gFake->SelectedOffer;
    for (size_t Index = 0; Index < gFake->Offers.size(); Index++) {
      EFI_DHCP4_PACKET *New = nullptr;
      EFI_STATUS Answer = gFake->Config.Dhcp4Callback(This, gFake->Config.CallbackContext, Dhcp4Selecting,
                                                      Dhcp4RcvdOffer, (EFI_DHCP4_PACKET *)gFake->Offers[Index].data(),
                                                      &New);
      gFake->OfferAnswers.push_back(Answer);
      if (Selected < 0 && Answer == EFI_SUCCESS) Selected = (int)Index;
    }
    if (Selected >= 0) {
      EFI_DHCP4_PACKET *New = nullptr;
      EXPECT_EQ(gFake->Config.Dhcp4Callback(This, gFake->Config.CallbackContext, Dhcp4Selecting, Dhcp4SelectOffer,
                                            (EFI_DHCP4_PACKET *)gFake->Offers[Selected].data(), &New),
                EFI_SUCCESS);
    }
  }
  return gFake->StartStatus;
}

inline EFI_STATUS EFIAPI FakeStop(EFI_DHCP4_PROTOCOL *) {
  gFake->Stopped = true;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeUnused(EFI_DHCP4_PROTOCOL *) { return EFI_UNSUPPORTED; }

// The options of a packet, read independently of the initiator.
inline EFI_STATUS EFIAPI FakeParse(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *Packet, UINT32 *Count,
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

inline EFI_STATUS EFIAPI FakeCreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child) {
  gFake->Children++;
  return hostfw::SystemTable()->BootServices->InstallProtocolInterface(Child, &gEfiDhcp4ProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, &gFake->Protocol);
}

inline EFI_STATUS EFIAPI FakeDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child) {
  gFake->Children--;
  return hostfw::SystemTable()->BootServices->UninstallProtocolInterface(Child, &gEfiDhcp4ProtocolGuid,
                                                                        &gFake->Protocol);
}

// Puts the service binding on Controller (a new handle when it is NULL).
inline EFI_STATUS Install(FakeDhcp &Fake, EFI_HANDLE *Controller) {
  gFake = &Fake;
  Fake.Protocol = {FakeGetModeData, FakeConfigure, FakeStart, nullptr, FakeUnused, FakeStop, nullptr, nullptr, FakeParse};
  Fake.Binding = {FakeCreateChild, FakeDestroyChild};
  return hostfw::SystemTable()->BootServices->InstallProtocolInterface(Controller, &gEfiDhcp4ServiceBindingProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, &Fake.Binding);
}

}  // namespace fakedhcp
