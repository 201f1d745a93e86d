// The Webloader image as the DXE core runs it: its entry, the driver
// bindings' Start on a controller with every lower layer, and Stop, each
// with every allocation failing in turn; names of the driver and its
// controllers. The lower layers are the stand-ins on the loopback
// interface (nothing goes on the network here).
#include "Ip4ConfigStub.h"

#include <Dhcp4Client/Dhcp4Client.h>
#include <Dhcp6Client/Dhcp6Client.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <HttpStandin/HttpStandin.h>
#include <Ip6Standin/Ip6Standin.h>

#include <Protocol/ComponentName2.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Dhcp6.h>
#include <Protocol/Ip6.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleNetwork.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class WebloaderImageTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Boot();
  }
  void TearDown() override {
    Shut();
    FirmwareTest::TearDown();
  }

  // A firmware with the controller and its lower layers, no Webloader yet.
  void Boot() {
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    Path = hostfw::PathOf({hostfw::NodeOf(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}),
                           hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3}),
                           hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Bytes(33, 0x11))});
    Mode = {};
    Mode.HwAddressSize = 6;
    Snp = {};
    Snp.Mode = &Mode;
    Nic = nullptr;
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Nic, &gEfiDevicePathProtocolGuid, hostfw::AsPath(Path),
                                                      &gEfiSimpleNetworkProtocolGuid, &Snp, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(httpstandin::Install(Nic), Nic);
    dhcp4client::ClientOptions Dhcp4;
    Dhcp4.Interface = "lo";
    std::string Error;
    ASSERT_EQ(dhcp4client::Install(Nic, Dhcp4, &Error), EFI_SUCCESS) << Error;
    ASSERT_EQ(dhcp6client::Install(Nic, "lo"), Nic);
    ASSERT_EQ(ip6standin::Install(Nic, "lo"), Nic);
    Ip4Config = Ip4ConfigStub();
    ASSERT_EQ(Ip4Config.Install(Nic), EFI_SUCCESS);
    Image = nullptr;
  }

  void Shut() {
    if (Image != nullptr) {
      EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
      Image = nullptr;
    }
    Ip4Config.Uninstall();
    ip6standin::Uninstall(Nic);
    dhcp6client::Uninstall(Nic);
    dhcp4client::RemoveAll();
    httpstandin::Uninstall(Nic);
  }

  EFI_STATUS Load() { return hostfw::LoadImageFile(WEBLOADER_IMAGE_PATH, &Image); }

  size_t Children(EFI_GUID *Protocol) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    Bs()->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, &Handles);
    if (Handles != nullptr) {
      Bs()->FreePool(Handles);
    }
    return Count;
  }

  // The lower children Webloader opened BY_DRIVER: Stop is reached there.
  std::vector<EFI_HANDLE> LowerChildren() {
    std::vector<EFI_HANDLE> Found;
    for (EFI_GUID *Protocol : {&gEfiDhcp4ProtocolGuid, &gEfiDhcp6ProtocolGuid}) {
      UINTN Count = 0;
      EFI_HANDLE *Handles = nullptr;
      Bs()->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, &Handles);
      Found.insert(Found.end(), Handles, Handles + Count);
      if (Handles != nullptr) {
        Bs()->FreePool(Handles);
      }
    }
    return Found;
  }

  Bytes Path;
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Image = nullptr;
  Ip4ConfigStub Ip4Config;
};

TEST_F(WebloaderImageTest, EachControllerGetsOneChildPerIpVersionAndOneForm) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs()->ConnectController(Nic, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Children(&gEfiLoadFileProtocolGuid), 2u);
  EXPECT_EQ(Children(&gEfiHiiConfigAccessProtocolGuid), 1u) << "both versions share the controller's form";
  EXPECT_EQ(Bs()->ConnectController(Nic, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Children(&gEfiLoadFileProtocolGuid), 2u) << "a second connect adds nothing";

  // Names: the driver's, and a controller's through a lower child.
  EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiComponentName2ProtocolGuid, (VOID **)&Names), EFI_SUCCESS);
  CHAR16 *Name = nullptr;
  ASSERT_EQ(Names->GetDriverName(Names, (CHAR8 *)"en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"UEFI HTTP Boot Driver");
  std::vector<EFI_HANDLE> Lower = LowerChildren();
  ASSERT_EQ(Lower.size(), 2u);
  ASSERT_EQ(Names->GetControllerName(Names, Lower[0], nullptr, (CHAR8 *)"en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"UEFI Http Boot Controller");
  EXPECT_EQ(Names->GetControllerName(Names, Nic, nullptr, (CHAR8 *)"en", &Name), EFI_UNSUPPORTED);
  EXPECT_EQ(Names->GetControllerName(Names, Lower[0], Nic, (CHAR8 *)"en", &Name), EFI_UNSUPPORTED);
  EXPECT_EQ(Names->GetDriverName(Names, (CHAR8 *)"fr", &Name), EFI_UNSUPPORTED);

  // Stopping one version keeps the other and the form; the last one takes both.
  ASSERT_EQ(Bs()->DisconnectController(Lower[0], nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Children(&gEfiLoadFileProtocolGuid), 1u);
  EXPECT_EQ(Children(&gEfiHiiConfigAccessProtocolGuid), 1u);
  ASSERT_EQ(Bs()->DisconnectController(Lower[1], nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Children(&gEfiLoadFileProtocolGuid), 0u);
  EXPECT_EQ(Children(&gEfiHiiConfigAccessProtocolGuid), 0u);
  // A handle nobody opened anything on: nothing to stop.
  EXPECT_EQ(Bs()->DisconnectController(Nic, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(WebloaderImageTest, EveryAllocationFailureOfEntryStartAndStopIsReportedWithoutLeaks) {
  struct Step {
    const char *Name;
    std::function<EFI_STATUS()> Run;
  };
  // Each step runs on a firmware where the steps before it succeeded.
  auto Entry = [&] { return Bs()->StartImage(Image, nullptr, nullptr); };
  auto Start = [&] {
    EFI_STATUS Status = Bs()->ConnectController(Nic, nullptr, nullptr, TRUE);
    // Connect succeeds when one binding does: both children are the goal.
    return EFI_ERROR(Status) ? Status : Children(&gEfiLoadFileProtocolGuid) == 2 ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  };
  // The handles Stop is reached through, found before any failure is armed.
  std::vector<EFI_HANDLE> Lower;
  auto Stop = [&] {
    EFI_STATUS Result = EFI_SUCCESS;
    for (EFI_HANDLE Lower : Lower) {
      EFI_STATUS Status = Bs()->DisconnectController(Lower, nullptr, nullptr);
      Result = EFI_ERROR(Result) ? Result : Status;
    }
    return Result;
  };
  std::vector<Step> Steps = {{"entry", Entry}, {"Start", Start}, {"Stop", Stop}};

  for (size_t Target = 0; Target < Steps.size(); Target++) {
    for (unsigned Failing = 0;; Failing++) {
      ASSERT_LT(Failing, 400u) << Steps[Target].Name << " never got through";
      Shut();
      hostfw::Start();
      Boot();
      hostfw::MemoryUse Before = hostfw::LiveMemory();
      ASSERT_EQ(Load(), EFI_SUCCESS);
      for (size_t Earlier = 0; Earlier < Target; Earlier++) {
        ASSERT_EQ(Steps[Earlier].Run(), EFI_SUCCESS) << Steps[Earlier].Name;
      }
      Lower = LowerChildren();
      hostfw::FailAllocations(Failing);
      EFI_STATUS Status = Steps[Target].Run();
      // The failure was used when this allocation succeeds: the step made
      // more than Failing allocations. When it fails, the step made
      // exactly Failing, and each of them has had its turn.
      VOID *Probe = nullptr;
      bool Used = !EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, 8, &Probe));
      if (Probe != nullptr) {
        Bs()->FreePool(Probe);
      }
      hostfw::StopFailingAllocations();
      if (Used) {
        EXPECT_TRUE(EFI_ERROR(Status)) << Steps[Target].Name << " hid allocation failure " << Failing;
      } else {
        EXPECT_EQ(Status, EFI_SUCCESS) << Steps[Target].Name << " without a failure";
      }
      // What is left stops and unloads cleanly, and nothing stays behind.
      Lower = LowerChildren();
      EXPECT_EQ(Stop(), EFI_SUCCESS) << Steps[Target].Name << " failing at " << Failing;
      EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS) << Steps[Target].Name << " failing at " << Failing;
      Image = nullptr;
      hostfw::MemoryUse After = hostfw::LiveMemory();
      EXPECT_EQ(After.PoolBlocks, Before.PoolBlocks) << Steps[Target].Name << " failing at " << Failing;
      EXPECT_EQ(After.Pages, Before.Pages) << Steps[Target].Name << " failing at " << Failing;
      if (::testing::Test::HasFailure()) {
        for (const std::string &Line : hostfw::LiveAllocations()) {
          ADD_FAILURE() << Line;
        }
        return;
      }
      if (!Used) {
        break;
      }
    }
  }
}

}  // namespace
