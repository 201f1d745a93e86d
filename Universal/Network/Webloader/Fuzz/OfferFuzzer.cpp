// Fuzz target: DHCP offers as a server on the link may send them. The
// first byte picks DHCPv4 (even) or DHCPv6 (odd); the rest is the message,
// kept in an offer slot and classified, its options walked by the seekers
// over an exact-sized copy, the choice made, and the slots released.
#include "../Webloader.h"

#include <HostFirmware/Harness.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Sim/Fuzz.h>

#include <sanitizer/lsan_interface.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0x5EB00F21, 0x6101, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
}

namespace {

void StartOnce() {
  static bool Started = false;
  if (Started) {
    return;
  }
  Started = true;
  __lsan::ScopedDisabler KeptForTheRun;
  hostfw::Start();
  UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
  UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
  UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
  UefiLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
}

std::vector<uint8_t> Record(const uint8_t *Message, size_t Length) {
  std::vector<uint8_t> Bytes(8 + Length);
  uint32_t Size = (uint32_t)Bytes.size(), Used = (uint32_t)Length;
  std::memcpy(Bytes.data(), &Size, 4);
  std::memcpy(Bytes.data() + 4, &Used, 4);
  if (Length != 0) {
    std::memcpy(Bytes.data() + 8, Message, Length);
  }
  return Bytes;
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1 || Size > 1 + HTTP_BOOT_DHCP_MESSAGE_ROOM) {
    return -1;
  }
  StartOnce();
  auto Private = std::make_unique<HttpBootControllerContext>();
  std::memset(Private.get(), 0, sizeof(HttpBootControllerContext));
  InitListHead(&Private->CacheList);
  for (auto &Slot : Private->OfferBuffer) {
    WriteUnaligned32((UINT32 *)Slot.Packet.Raw, HTTP_BOOT_DHCP_PACKET_SIZE);
  }

  bool Ipv6 = (Data[0] & 1) != 0;
  std::vector<uint8_t> Exact(Data + 1, Data + Size);
  std::vector<uint8_t> Packet = Record(Exact.data(), Exact.size());
  // The same offer twice and once more on the choice, as arrivals would be.
  for (int Copy = 0; Copy < 2; Copy++) {
    if (Ipv6) {
      HttpBootKeepDhcp6Offer(Private.get(), reinterpret_cast<EFI_DHCP6_PACKET *>(Packet.data()));
      HttpBootSeekDhcp6Option(Exact.data(), (UINT32)Exact.size(), (UINT16)(Copy == 0 ? 59 : 16));
    } else {
      HttpBootKeepDhcp4Offer(Private.get(), reinterpret_cast<EFI_DHCP4_PACKET *>(Packet.data()));
      HttpBootSeekDhcp4Option(Exact.data(), (UINT32)Exact.size(), (UINT8)(Copy == 0 ? 67 : 60));
    }
  }
  HttpBootChooseOffer(Private.get());
  if (Private->SelectIndex != 0) {
    HttpBootOfferSlot &Chosen = Private->OfferBuffer[Private->SelectIndex - 1];
    if (Chosen.UriText != nullptr) {
      CHAR8 *Host = nullptr;
      if (!EFI_ERROR(UrlHostName(Chosen.UriText, Chosen.UriParser, &Host))) {
        gBS->FreePool(Host);
      }
      HttpBootImageKind Kind;
      HttpBootClassifyImage(Chosen.UriText, Chosen.UriParser, 0, nullptr, &Kind);
    }
  }
  HttpBootReleaseOffers(Private.get());
  return 0;
}
