// The driver entry: constructors, unload registration, the module entry,
// and the destructors only on a failed entry or after a successful unload.
#include <HostFirmware/TestSupport.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/LoadedImage.h>

#include <string>

namespace {
// Replaces the lists a driver entry calls with stubs that append their names to one string, so a
// test can compare the exact order of calls. The entry and unload stubs return statuses the test
// chooses. String and statuses are globals shared by the tests, so the fixture resets them before
// each one.
std::string gCalls;
EFI_STATUS gEntryStatus, gUnloadStatus;
}

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0xD41, 0, 0, {1}};
// Zero skips the revision check in _ModuleEntryPoint.
CONST UINT32 _gUefiDriverRevision = 0;
// Not zero, so the entry registers its unload handler.
CONST UINT8 _gDriverUnloadImageCount = 1;

VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE, EFI_SYSTEM_TABLE *) { gCalls += "constructors;"; }
VOID EFIAPI ProcessLibraryDestructorList(EFI_HANDLE, EFI_SYSTEM_TABLE *) { gCalls += "destructors;"; }
EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gCalls += "entry;";
  return gEntryStatus;
}
EFI_STATUS EFIAPI ProcessModuleUnloadList(EFI_HANDLE) {
  gCalls += "unload;";
  return gUnloadStatus;
}
}

namespace {

class DriverEntryTest : public hostfw::FirmwareTest {
 protected:
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  EFI_HANDLE Image = nullptr;
  void SetUp() override {
    FirmwareTest::SetUp();
    EFI_GUID Guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    // The entry looks up Loaded through this handle and writes its Unload field, which the test
    // then calls.
    Bs()->InstallProtocolInterface(&Image, &Guid, EFI_NATIVE_INTERFACE, &Loaded);
    gCalls.clear();
    gEntryStatus = gUnloadStatus = EFI_SUCCESS;
  }
};

TEST_F(DriverEntryTest, ASuccessfulEntryKeepsTheLibraries) {
  EXPECT_EQ(_ModuleEntryPoint(Image, St()), EFI_SUCCESS);
  EXPECT_EQ(gCalls, "constructors;entry;");
  ASSERT_NE(Loaded.Unload, nullptr);

  // A refused unload must not run the destructors, so that a second attempt can still succeed.
  gUnloadStatus = EFI_ACCESS_DENIED;
  EXPECT_EQ(Loaded.Unload(Image), EFI_ACCESS_DENIED);
  EXPECT_EQ(gCalls, "constructors;entry;unload;");
  gUnloadStatus = EFI_SUCCESS;
  EXPECT_EQ(Loaded.Unload(Image), EFI_SUCCESS);
  EXPECT_EQ(gCalls, "constructors;entry;unload;unload;destructors;");
}

TEST_F(DriverEntryTest, AFailedEntryRunsTheDestructors) {
  gEntryStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(_ModuleEntryPoint(Image, St()), EFI_DEVICE_ERROR);
  EXPECT_EQ(gCalls, "constructors;entry;destructors;");
}

}  // namespace
