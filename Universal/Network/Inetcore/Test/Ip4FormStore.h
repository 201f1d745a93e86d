// The IPv4 configuration form's store as the tests see it: its layout,
// its fields as text, the form's configuration access found by its device
// path, and the store the form would show now, decoded from ExtractConfig.
#pragma once

#include <HostFirmware/Harness.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ip4test {

// The form's store, "IP4_CONFIG2_IFR_NVDATA".
#pragma pack(1)
struct NvData {
  uint8_t Configured = 0;
  uint8_t EnableDhcp = 0;
  char16_t LocalIpAddress[16] = {};
  char16_t LocalNetMask[16] = {};
  char16_t LocalGateway[16] = {};
  char16_t LocalDnsServers[255] = {};
};
#pragma pack()
static_assert(sizeof(NvData) == 608, "the form's store");

template <size_t N>
void Put(char16_t (&Field)[N], const std::u16string &Text) {
  std::memset(Field, 0, sizeof Field);
  std::memcpy(Field, Text.data(), std::min(Text.size(), N) * sizeof(char16_t));
}

template <size_t N>
std::u16string Get(const char16_t (&Field)[N]) {
  size_t Length = 0;
  while (Length < N && Field[Length] != 0) Length++;
  return std::u16string(Field, Length);
}

// The configuration access of the form's child handle (its path ends in
// the form's vendor node), and that handle.
inline EFI_HII_CONFIG_ACCESS_PROTOCOL *FormAccess(EFI_HANDLE *Handle = nullptr) {
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    Bs->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&Path);
    std::string Text = Path != nullptr ? hostfw::DevicePathToText(Path) : "";
    if (Text.find("VenHw(9FB1A1F3-3B71-4324-B39A-745CBB015FFF)") != std::string::npos) {
      Bs->HandleProtocol(Handles[Index], &gEfiHiiConfigAccessProtocolGuid, (VOID **)&Found);
      if (Handle != nullptr) *Handle = Handles[Index];
    }
  }
  Bs->FreePool(Handles);
  return Found;
}

// The store the form would show now.
inline NvData ShownStore(EFI_HII_CONFIG_ACCESS_PROTOCOL *Access) {
  EFI_STRING Progress = nullptr, Results = nullptr;
  NvData Out;
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  if (Results == nullptr) return Out;
  std::u16string Text(Results);
  hostfw::SystemTable()->BootServices->FreePool(Results);
  std::u16string Digits = Text.substr(Text.find(u"&VALUE=") + 7);
  std::vector<uint8_t> Bytes(sizeof Out, 0);
  // The field as one number, its last byte first.
  for (size_t I = 0; I < Bytes.size() && 2 * I + 2 <= Digits.size(); I++) {
    Bytes[I] = (uint8_t)std::stoul(hostfw::ToUtf8(Digits.substr(Digits.size() - 2 * I - 2, 2)), nullptr, 16);
  }
  std::memcpy(&Out, Bytes.data(), sizeof Out);
  return Out;
}

}  // namespace ip4test
