// A fresh host firmware per test with the HTTP stand-in on a controller
// handle, and a controller context of Webloader's set up by hand around it
// (an IPv4 child on an agent handle, a station address, a boot URI), so
// that the client's routines run as a boot attempt would run them.
#pragma once

#include <HostFirmware/TestSupport.h>
#include <HttpStandin/HttpStandin.h>
#include <Library/DevicePathLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/BaseLib.h>

#include "../Webloader.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class WebloaderTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St());
    UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St());
    UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), St());
    UefiLibConstructor(hostfw::FirmwareImageHandle(), St());

    // The controller: a device path and the HTTP service binding.
    ControllerPath = hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<uint8_t>(16, 0x5A)),
                                     hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, std::vector<uint8_t>(33, 0))});
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Controller, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                             hostfw::AsPath(ControllerPath)),
              EFI_SUCCESS);
    ASSERT_EQ(httpstandin::Install(Controller), Controller);
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Agent, &mAgentGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);

    Private = std::make_unique<HttpBootControllerContext>();
    std::memset(Private.get(), 0, sizeof(HttpBootControllerContext));
    Private->Signature = HTTP_BOOT_PRIVATE_DATA_SIGNATURE;
    Private->Controller = Controller;
    Private->ParentDevicePath = hostfw::AsPath(ControllerPath);
    InitListHead(&Private->CacheList);
    Private->Started = TRUE;
    Private->SelectProxyType = HttpOfferTypeMax;

    std::memset(&Nic, 0, sizeof Nic);
    Nic.Signature = HTTP_BOOT_VIRTUAL_NIC_SIGNATURE;
    Nic.ImageHandle = Agent;
    Nic.Private = Private.get();
    Private->Ip4Nic = &Nic;
    SetStation({127, 0, 0, 1}, {255, 0, 0, 0});
    Baseline = hostfw::LiveMemory();
  }

  void TearDown() override {
    if (Private->HttpCreated) {
      HttpBootIoDestroy(&Private->HttpIo);
      Private->HttpCreated = FALSE;
    }
    HttpBootDropCache(Private.get());
    UrlFree(Private->BootFileUriParser);
    Private->BootFileUriParser = nullptr;
    hostfw::MemoryUse After = hostfw::LiveMemory();
    EXPECT_EQ(After.PoolBlocks, Baseline.PoolBlocks) << "pool left behind";
    EXPECT_EQ(httpstandin::LiveChildren(), 0u);
    if (Nic.DevicePath != nullptr) {
      Bs()->FreePool(Nic.DevicePath);
    }
    httpstandin::Uninstall(Controller);
    FirmwareTest::TearDown();
  }

  void SetStation(std::vector<uint8_t> Address, std::vector<uint8_t> Mask) {
    std::memcpy(Private->StationIp.v4.Addr, Address.data(), 4);
    std::memcpy(Private->SubnetMask.v4.Addr, Mask.data(), 4);
  }

  // The URI of the attempt, as discovery would leave it.
  void UseUri(const std::string &Uri) {
    UrlFree(Private->BootFileUriParser);
    Private->BootFileUriParser = nullptr;
    UriText = Uri;
    Private->BootFileUri = UriText.data();
    ASSERT_EQ(UrlParse(UriText.data(), (UINT32)UriText.size(), FALSE, &Private->BootFileUriParser), EFI_SUCCESS) << Uri;
  }

  // HEAD (HeaderOnly) or GET into Into (empty: a size query).
  EFI_STATUS Fetch(bool HeaderOnly, std::vector<uint8_t> &Into, UINTN *Size, HttpBootImageKind *Kind) {
    if (!Private->HttpCreated) {
      EFI_STATUS Status = HttpBootOpenHttpIo(Private.get());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    *Size = Into.size();
    *Kind = HTTP_BOOT_IMAGE_NONE;
    return HttpBootFetch(Private.get(), HeaderOnly, Size, Into.empty() ? nullptr : Into.data(), Kind);
  }

  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Agent = nullptr;
  std::vector<uint8_t> ControllerPath;
  std::unique_ptr<HttpBootControllerContext> Private;
  HttpBootNicChild Nic;
  std::string UriText;
  hostfw::MemoryUse Baseline;
  static inline EFI_GUID mAgentGuid = {0x2D9A3E55, 0x61B4, 0x4C70, {0x9E, 0x12, 0x3A, 0x8F, 0x55, 0x0C, 0x7B, 0x21}};
};
