// The Formview image as the DXE core loads it: it installs the form
// display protocol and registers its two hot keys with the browser's
// extension, unloads without leaving anything behind, and fails cleanly
// whichever of its allocations fails (the image's own entry and library
// lists, linked into this test, so that each of the many failing starts
// does not load a shared object again).
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/FormDisplay.h>
#include <Protocol/LoadedImage.h>

#include <string>
#include <vector>

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

struct Registration {
  UINT16 ScanCode;
  UINT32 Action;
  UINT16 DefaultId;
  std::u16string Help;
};

std::vector<Registration> mRegistrations;

EFI_STATUS EFIAPI SetScope(BrowserSettingScope) { return EFI_SUCCESS; }
BOOLEAN EFIAPI IsModified() { return FALSE; }
// Action 0 takes a key back.
EFI_STATUS EFIAPI RegisterHotKey(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId, EFI_STRING Help) {
  if (Action == 0) {
    // Matches on the scan code alone, so every record of that key goes, whatever its action or
    // default id.
    std::erase_if(mRegistrations, [&](const Registration &R) { return R.ScanCode == Key->ScanCode; });
    return EFI_SUCCESS;
  }
  // Help is copied into the record, so the checks don't depend on how long the caller's string
  // lives.
  mRegistrations.push_back({Key->ScanCode, Action, DefaultId, Help});
  return EFI_SUCCESS;
}
FormBrowserExtensionProtocol mExtension = {SetScope, IsModified, RegisterHotKey};

class FormviewImageTest : public hostfw::FirmwareTest {
 public:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    // The list is global and outlives the fixture, so keys left by an earlier test would be
    // counted here.
    mRegistrations.clear();
  }

  void InstallExtension() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &FormBrowserExtensionProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &mExtension),
              EFI_SUCCESS);
  }

  // Returns the load's error without starting, so one status covers both steps.
  EFI_STATUS Start(EFI_HANDLE *Image) {
    EFI_STATUS Status = hostfw::LoadImageFile(FORMVIEW_IMAGE_PATH, Image);
    return EFI_ERROR(Status) ? Status : Bs()->StartImage(*Image, nullptr, nullptr);
  }

  bool Installed() {
    VOID *Interface = nullptr;
    return !EFI_ERROR(Bs()->LocateProtocol(&FormDisplayProtocolGuid, nullptr, &Interface));
  }
};

TEST_F(FormviewImageTest, TheEngineRegistersItsHotKeysAndUnloadsCleanly) {
  InstallExtension();
  // Taken after the extension is installed, so that the blocks of that installation count on both
  // sides of the comparison.
  hostfw::MemoryUse Before = hostfw::LiveMemory();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Start(&Image), EFI_SUCCESS);
  EXPECT_TRUE(Installed());
  EXPECT_EQ(hiisvc::PackageListCount(), 2u) << "the engine's strings and the display library's";
  // Stops the test here on a wrong count, as the lines below index both records.
  ASSERT_EQ(mRegistrations.size(), 2u);
  EXPECT_EQ(mRegistrations[0].ScanCode, SCAN_F10);
  EXPECT_EQ(mRegistrations[0].Action, (UINT32)BrowserActionSubmit);
  EXPECT_EQ(mRegistrations[0].Help, u"F10=Save");
  EXPECT_EQ(mRegistrations[1].ScanCode, SCAN_F9);
  EXPECT_EQ(mRegistrations[1].Action, (UINT32)BrowserActionDefault);
  EXPECT_EQ(mRegistrations[1].DefaultId, 0);
  EXPECT_EQ(mRegistrations[1].Help, u"F9=Reset to Defaults");

  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_FALSE(Installed());
  EXPECT_TRUE(mRegistrations.empty()) << "the hot keys leave with the engine";
  EXPECT_EQ(hiisvc::PackageListCount(), 0u);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before.PoolBlocks);
  EXPECT_TRUE(hostfw::TplViolations().empty());
}

TEST_F(FormviewImageTest, WithoutTheBrowsersExtensionTheEngineStartsWithoutHotKeys) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Start(&Image), EFI_SUCCESS);
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(mRegistrations.empty());
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
}

TEST_F(FormviewImageTest, EachAllocationOfTheEntryFailingInTurnFailsTheStartCleanly) {
  InstallExtension();
  // No image loader runs on this path, so the test supplies the loaded image protocol itself.
  // Unload starts out null and is set by the entry.
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  Loaded.SystemTable = St();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Image, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded),
            EFI_SUCCESS);
  hostfw::MemoryUse Before = hostfw::LiveMemory();
  bool Started = false;
  unsigned Failures = 0;
  // Successes is how many allocations go through before one fails: 0 fails the first, 1 the
  // second. Once it reaches the number the entry makes, none fails and the start succeeds. The cap
  // of 1000 ends the loop if that never happens.
  for (unsigned Successes = 0; Successes < 1000 && !Started; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = _ModuleEntryPoint(Image, St());
    // Must come before the unload and the checks, which could otherwise meet a failure still
    // pending.
    hostfw::StopFailingAllocations();
    if (!EFI_ERROR(Status)) {
      Started = true;
      ASSERT_NE(Loaded.Unload, nullptr);
      EXPECT_EQ(Loaded.Unload(Image), EFI_SUCCESS);
    } else {
      Failures++;
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << "allocation " << Successes;
      EXPECT_FALSE(Installed()) << "allocation " << Successes;
      EXPECT_TRUE(mRegistrations.empty()) << "allocation " << Successes;
    }
    // Holds after a failed start and after the unload alike, so each round begins from the same
    // state.
    EXPECT_EQ(hiisvc::PackageListCount(), 0u) << "allocation " << Successes;
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before.PoolBlocks) << "allocation " << Successes;
  }
  EXPECT_TRUE(Started);
  EXPECT_GT(Failures, 60u) << "every string the engine and its library load is an allocation";
}

}  // namespace
