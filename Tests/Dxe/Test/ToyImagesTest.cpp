// The toy driver and application as shared objects in the host firmware:
// the driver model end to end, image isolation, unloading without leaks,
// and a variable that outlives the run.
#include "../ToyProtocols.h"

#include <HostFirmware/TestSupport.h>
#include <Protocol/DriverBinding.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Exercises the toy images through boot services: connecting and disconnecting a made-up bus, two
// loads of one driver file, and a run counter kept over a firmware restart. The fixture keeps the
// variables in a file named after the process, so a second start with the same settings finds what
// the first one stored. StartDriver and RunApplication load a new image on each call, and Count
// turns a protocol into a number of handles, which is how the tests see bindings and children come
// and go.
class ToyImagesTest : public hostfw::FirmwareTest {
 protected:
  std::string Variables = testing::TempDir() + "/toy-variables-" + std::to_string(getpid());
  hostfw::Config Settings() override {
    hostfw::Config C;
    C.VariableFile = Variables;
    return C;
  }
  void TearDown() override {
    // The file goes only after the base class has finished. Tests in one process share its name,
    // so a file left behind would carry the run count into the next test.
    FirmwareTest::TearDown();
    std::remove(Variables.c_str());
  }

  EFI_HANDLE StartDriver() {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(hostfw::LoadImageFile(TOY_DRIVER_PATH, &Image), EFI_SUCCESS);
    EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    return Image;
  }

  EFI_STATUS RunApplication() {
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = hostfw::LoadImageFile(TOY_APPLICATION_PATH, &Image, hostfw::ImageKind::Application);
    return EFI_ERROR(Status) ? Status : Bs()->StartImage(Image, nullptr, nullptr);
  }

  // A failed lookup, which is what boot services give when no handle has the protocol, counts as
  // 0. The handle buffer is freed so that counting does not upset the leak check.
  size_t Count(EFI_GUID *Guid) {
    UINTN Number = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Number, &Handles))) {
      return 0;
    }
    Bs()->FreePool(Handles);
    return Number;
  }
};

TEST_F(ToyImagesTest, DriverConnectsDisconnectsAndUnloadsWithoutLeaks) {
  // Taken before the driver is loaded, so the comparison at the end covers the image's load and
  // unload as well as its children.
  hostfw::MemoryUse Before = hostfw::LiveMemory();
  EFI_HANDLE Driver = StartDriver();
  // The node's data bytes are function 0, then device 5, while the text form puts the device
  // first: Pci(0x5,0x0).
  std::vector<uint8_t> BusPath = hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 5})});
  static TOY_BUS_PROTOCOL Bus = {3};
  EFI_HANDLE Controller = nullptr;
  Bs()->InstallMultipleProtocolInterfaces(&Controller, &gEfiDevicePathProtocolGuid, BusPath.data(),
                                          &gToyBusProtocolGuid, &Bus, nullptr);

  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Count(&gToyChildProtocolGuid), 3u);
  EXPECT_EQ(RunApplication(), EFI_SUCCESS);
  // Three children have the numbers 0 to 2, so this is the last one: the bus path with the child's
  // controller node appended.
  EXPECT_NE(hostfw::ConsoleTranscript().find("Toy child 2: Pci(0x5,0x0)/Ctrl(0x2)"), std::string::npos);
  // ToyStart reports one code for each start, so this has to be checked before the second connect
  // below.
  EXPECT_EQ(hostfw::StatusCodes().size(), 1u);

  EXPECT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count(&gToyChildProtocolGuid), 0u);
  // Connected again so that the driver holds the bus open when its protocol is uninstalled; boot
  // services must then disconnect the driver before they can remove the interface.
  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);

  // Unloading stops the driver on its controllers and removes its binding.
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Controller, &gEfiDevicePathProtocolGuid, BusPath.data(),
                                                      &gToyBusProtocolGuid, &Bus, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_SUCCESS);
  EXPECT_EQ(Count(&gEfiDriverBindingProtocolGuid), 0u);
  hostfw::MemoryUse After = hostfw::LiveMemory();
  EXPECT_EQ(After.PoolBlocks, Before.PoolBlocks);
  EXPECT_EQ(After.Pages, Before.Pages);
  EXPECT_TRUE(hostfw::TplViolations().empty());
}

TEST_F(ToyImagesTest, TwoImagesOfOneFileKeepTheirOwnState) {
  EFI_HANDLE First = StartDriver();
  EFI_HANDLE Second = StartDriver();
  // An assertion, because both entries of the handle buffer are used below.
  ASSERT_EQ(Count(&gEfiDriverBindingProtocolGuid), 2u);
  UINTN Number = 0;
  EFI_HANDLE *Handles = nullptr;
  Bs()->LocateHandleBuffer(ByProtocol, &gEfiDriverBindingProtocolGuid, nullptr, &Number, &Handles);
  EFI_DRIVER_BINDING_PROTOCOL *A = nullptr, *B = nullptr;
  Bs()->HandleProtocol(Handles[0], &gEfiDriverBindingProtocolGuid, (VOID **)&A);
  Bs()->HandleProtocol(Handles[1], &gEfiDriverBindingProtocolGuid, (VOID **)&B);
  Bs()->FreePool(Handles);
  EXPECT_NE(A, B);  // each image has its own binding record
  // This pairing relies on the handles being listed in the order the images were loaded.
  EXPECT_EQ(A->ImageHandle, First);
  EXPECT_EQ(B->ImageHandle, Second);
  EXPECT_EQ(Bs()->UnloadImage(First), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Second), EFI_SUCCESS);
}

TEST_F(ToyImagesTest, TheRunCountSurvivesARestart) {
  EXPECT_EQ(RunApplication(), EFI_SUCCESS);
  // Starts the firmware anew on the same variable file. The first run stored 1, so the next one
  // must read it and print 2.
  hostfw::Start(Settings());
  EXPECT_EQ(RunApplication(), EFI_SUCCESS);
  EXPECT_NE(hostfw::ConsoleTranscript().find("Hello from the toy application, run 2"), std::string::npos);
}

}  // namespace
