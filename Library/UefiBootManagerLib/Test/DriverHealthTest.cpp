// Driver health: which reports are collected from scripted instances, and
// the repair pass before a boot (repairs, the configuration form, reconnects,
// the warm reset), bounded when a driver never gets well.
#include "BootManagerTestSupport.h"

#include <Devices/Devices.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/DriverBinding.h>

#include <list>

namespace {

// Runs the driver health collection and the repair pass against scripted health instances. SetUp
// installs a scripted form browser that counts how often the form set with this GUID is shown, and
// AddPackageList registers a package list under the same GUID. The tests give each scripted driver
// a status, per-controller statuses and the status a repair leads to, then check the returned
// records or the number of repairs, forms and queries. A small driver binding that refuses to stop
// provides the case where a reconnect fails.
EFI_GUID kConfigureFormSet = DRIVER_HEALTH_CONFIGURE_FORMSET_GUID;

class DriverHealthTest : public BootManagerTest {
 protected:
  void SetUp() override {
    BootManagerTest::SetUp();
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
    hiisvc::BrowserScript Script;
    Script.SendForm = [this](EFI_HII_HANDLE *, UINTN Count, EFI_GUID *FormSet, EFI_FORM_ID, EFI_BROWSER_ACTION_REQUEST *) {
      // Counts a call only if it passes exactly one HII handle and the configuration form set;
      // other calls succeed uncounted.
      FormsShown += (Count == 1 && FormSet != nullptr && CompareGuid(FormSet, &kConfigureFormSet)) ? 1 : 0;
      return EFI_SUCCESS;
    };
    ASSERT_EQ(hiisvc::InstallScriptedBrowser(St(), Script), EFI_SUCCESS);
  }

  // A controller: a handle with a device path of its own.
  EFI_HANDLE Controller(uint8_t Tag) {
    // Tag becomes the device number of a single PCI node, so different tags give different device
    // paths.
    Paths.push_back(hostfw::PathOf({hostfw::NodeOf(1, 1, {0, Tag})}));
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                             Paths.back().data()),
              EFI_SUCCESS);
    return Handle;
  }

  // A package list holding one GUID package, as a form set's list would
  // hold its forms.
  EFI_HII_HANDLE AddPackageList() {
    // The first 4 bytes give the total size, 24 = 4 + 20. The package follows: a 3-byte length of
    // 20, type 1 for a GUID package, then the 16-byte GUID at offset 8.
    static uint8_t Blob[4 + 20] = {24, 0, 0, 0, 20, 0, 0, 0x01};
    std::memcpy(Blob + 8, &kConfigureFormSet, 16);
    EFI_HII_HANDLE Handle = HiiAddPackages(&kConfigureFormSet, nullptr, Blob, nullptr);
    EXPECT_NE(Handle, nullptr);
    return Handle;
  }

  // The installed device path protocols point into these byte vectors, so an entry must stay as
  // long as its handle is used. A list does not move its elements when it grows, and back() is the
  // path of the latest controller.
  std::list<Bytes> Paths;
  int FormsShown = 0;
};

TEST_F(DriverHealthTest, AHealthyDriverIsOneRecordAndItsControllersAreNotAsked) {
  EFI_HANDLE Nic = Controller(1);
  // The script does list a controller, so the zero query count below shows that a healthy driver's
  // controllers are skipped.
  EFI_HANDLE Healthy = devices::AddDriverHealth({EfiDriverHealthStatusHealthy, {{Nic}}});
  UINTN Count = 0;
  DriverHealthRecord *Records = BmGetDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Records[0].DriverHealthHandle, Healthy);
  EXPECT_EQ(Records[0].ControllerHandle, nullptr);
  EXPECT_EQ(Records[0].HealthStatus, (UINT32)EfiDriverHealthStatusHealthy);
  EXPECT_EQ(devices::HealthCallsOf(Healthy).ControllerQueries, 0u);
  EXPECT_EQ(BmFreeDriverHealthInfo(Records, Count), EFI_SUCCESS);
  // An empty result has nothing to free, which is reported as EFI_NOT_FOUND.
  EXPECT_EQ(BmFreeDriverHealthInfo(nullptr, 0), EFI_NOT_FOUND);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(DriverHealthTest, AnUnhealthyDriverReportsEachControllerAndChild) {
  EFI_HANDLE Disk = Controller(1), Nic = Controller(2), Port = Controller(3);
  EFI_HII_HANDLE Strings = AddPackageList();
  // Each entry holds controller, child, status, status after a repair, and messages. The second
  // controller is healthy but still gets a record, because the driver as a whole is not.
  devices::HealthScript Script{EfiDriverHealthStatusRepairRequired,
                               {{Disk, nullptr, EfiDriverHealthStatusConfigurationRequired},
                                {Nic, nullptr, EfiDriverHealthStatusHealthy},
                                {Nic, Port, EfiDriverHealthStatusFailed, EfiDriverHealthStatusFailed, {{Strings, 1}}}}};
  EFI_HANDLE Driver = devices::AddDriverHealth(Script);
  UINTN Count = 0;
  DriverHealthRecord *Records = BmGetDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(Records[0].ControllerHandle, Disk);
  EXPECT_EQ(Records[1].ControllerHandle, Nic);
  EXPECT_EQ(Records[1].ChildHandle, nullptr);
  EXPECT_EQ(Records[2].ChildHandle, Port);
  EXPECT_EQ(Records[2].HealthStatus, (UINT32)EfiDriverHealthStatusFailed);
  ASSERT_NE(Records[2].MessageList, nullptr);
  // The message list has no count; an entry with a null HiiHandle ends it. With one message, that
  // is entry 1.
  EXPECT_EQ(static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(Records[2].MessageList)[1].HiiHandle, nullptr);
  for (UINTN Index = 0; Index < Count; Index++) {
    EXPECT_EQ(Records[Index].DriverHealthHandle, Driver);
  }
  // Freed before the loop, so that a leak found there belongs to the round that reports it.
  BmFreeDriverHealthInfo(Records, Count);

  // Each allocation failing in turn leaves a shorter list, never a leak.
  for (unsigned Successes = 0; Successes < 40; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    Records = BmGetDriverHealthInfo(&Count);
    hostfw::StopFailingAllocations();
    EXPECT_LE(Count, 3u);
    // An early failure may leave no list at all, which is accepted.
    if (Records != nullptr) {
      BmFreeDriverHealthInfo(Records, Count);
    }
    EXPECT_EQ(LeakedPool(), 0u) << Successes;
  }
}

TEST_F(DriverHealthTest, RepairFixesConfiguresAndShowsTheFormOncePerPass) {
  EFI_HANDLE Disk = Controller(1);
  // Registers the form set's GUID in the HII database; the handle itself is not needed here.
  AddPackageList();
  EFI_HANDLE Driver = devices::AddDriverHealth(
      {EfiDriverHealthStatusRepairRequired,
       {{Disk, nullptr, EfiDriverHealthStatusRepairRequired, EfiDriverHealthStatusConfigurationRequired}},
       u"Quil disk"});
  BmRunDriverHealthRepair();
  // The repair moves the controller from repair required to configuration required, so later
  // passes have nothing to repair.
  EXPECT_EQ(devices::HealthCallsOf(Driver).Repairs, 1u);
  // The first pass repairs and then configures; configuration stays
  // required, so every later pass shows the form again, up to the bound.
  EXPECT_GE(FormsShown, 2);
  EXPECT_LE(FormsShown, 16);
  // The progress callback handed to the driver's repair reached the console with its last step, 2
  // of 2.
  EXPECT_NE(hostfw::ConsoleTranscript().find("[BDS]RepairNotify: 2/2"), std::string::npos);
}

TEST_F(DriverHealthTest, ADriverThatNeverGetsWellIsRepairedABoundedNumberOfTimes) {
  EFI_HANDLE Disk = Controller(1);
  EFI_HANDLE Driver = devices::AddDriverHealth(
      {EfiDriverHealthStatusRepairRequired,
       {{Disk, nullptr, EfiDriverHealthStatusRepairRequired, EfiDriverHealthStatusRepairRequired}}});
  BmRunDriverHealthRepair();
  // Repairing changes nothing in this script, so each of the 16 passes repairs once more and then
  // the bound ends it.
  EXPECT_EQ(devices::HealthCallsOf(Driver).Repairs, 16u);
  EXPECT_EQ(FormsShown, 0);
}

TEST_F(DriverHealthTest, NothingToRepairDoesNothing) {
  BmRunDriverHealthRepair();
  EXPECT_EQ(FormsShown, 0);
  EXPECT_EQ(LeakedPool(), 0u);
}

// The binding callbacks get no context of their own, so the controller they accept is kept here.
// It must be set before the driver is connected.
EFI_HANDLE gStubbornController = nullptr;

EFI_STATUS EFIAPI StubbornSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  return Controller == gStubbornController ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
// Opening the device path BY_DRIVER records the driver as managing the controller, so a disconnect
// has to go through StubbornStop.
EFI_STATUS EFIAPI StubbornStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Path = nullptr;
  return gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Path, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}
// The error leaves the BY_DRIVER open in place, which makes the disconnect, and with it the
// reconnect, fail.
EFI_STATUS EFIAPI StubbornStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
  return EFI_DEVICE_ERROR;  // this driver never lets go
}

TEST_F(DriverHealthTest, ReconnectsAreBoundedAndAFailedOneEndsInAWarmReset) {
  // A controller that reconnects fine but keeps asking for it: the repair
  // gives up after a few rounds instead of recursing without end.
  EFI_HANDLE Easy = Controller(1);
  EFI_HANDLE Driver = devices::AddDriverHealth(
      {EfiDriverHealthStatusReconnectRequired, {{Easy, nullptr, EfiDriverHealthStatusReconnectRequired}}});
  // Returns either when the repair comes back or when it resets the machine; Happened tells which.
  hostfw::ResetRecord Reset = hostfw::RunUntilReset([] { BmRunDriverHealthRepair(); });
  EXPECT_FALSE(Reset.Happened);
  // More than two queries show that the health was collected again after reconnecting.
  EXPECT_GT(devices::HealthCallsOf(Driver).ControllerQueries, 2u);

  // Stops the first controller from asking for reconnects, so that the second half depends on the
  // stubborn one.
  devices::SetHealth(Driver, Easy, nullptr, EfiDriverHealthStatusHealthy);

  // A controller whose driver cannot be stopped: the machine is reset.
  gStubbornController = Controller(2);
  static EFI_DRIVER_BINDING_PROTOCOL Stubborn = {StubbornSupported, StubbornStart, StubbornStop, 1, nullptr, nullptr};
  EFI_HANDLE BindingHandle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&BindingHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Stubborn),
            EFI_SUCCESS);
  // The handle exists only after the install above. StubbornStart opens the protocol with it as
  // agent, so it has to be filled in before connecting.
  Stubborn.ImageHandle = Stubborn.DriverBindingHandle = BindingHandle;
  // The driver must really manage the controller first; otherwise the reconnect would have nothing
  // to stop.
  ASSERT_EQ(Bs()->ConnectController(gStubbornController, nullptr, nullptr, FALSE), EFI_SUCCESS);
  devices::AddDriverHealth(
      {EfiDriverHealthStatusReconnectRequired, {{gStubbornController, nullptr, EfiDriverHealthStatusReconnectRequired}}});
  Reset = hostfw::RunUntilReset([] { BmRunDriverHealthRepair(); });
  EXPECT_TRUE(Reset.Happened);
  EXPECT_EQ(Reset.Type, EfiResetWarm);
}

TEST_F(DriverHealthTest, ControllersAreNamedByTheirDriverOrTheirPath) {
  EFI_HANDLE Disk = Controller(7);
  EFI_HANDLE Named = devices::AddDriverHealth({EfiDriverHealthStatusHealthy, {}, u"Quil disk"});
  EFI_HANDLE Unnamed = devices::AddDriverHealth({EfiDriverHealthStatusHealthy, {}});
  CHAR16 *Name = BmControllerDisplayName(Named, Disk, nullptr);
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(std::u16string((char16_t *)Name), u"Quil disk");
  FreePool(Name);
  Name = BmControllerDisplayName(Unnamed, Disk, nullptr);
  ASSERT_NE(Name, nullptr);
  // This driver supplies no name, so the name is the text of the controller's path. Only one
  // controller was made, so back() is Disk's path.
  EXPECT_EQ(hostfw::ToUtf8((char16_t *)Name), hostfw::DevicePathToText(hostfw::AsPath(Paths.back()), false, true));
  FreePool(Name);
  EXPECT_EQ(LeakedPool(), 0u);
}

}  // namespace
