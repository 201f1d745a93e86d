// The boot target in the host firmware: what it prints and returns, and
// each of its allocations failing in turn (an error status, no assertion,
// nothing left allocated).
#include <HostFirmware/TestSupport.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/LoadedImage.h>

namespace {

// Drives the boot target image through the host firmware's own load and start services, as a boot
// manager would. The fixture's Run loads a fresh image, points its loaded-image record at the
// given options, starts it and either hands over or frees the exit data. One test reads the
// console transcript and the exit data; the other repeats the "fail" path while the failing
// allocation moves one place later on each pass, comparing the pool block count with the one taken
// at the start.
class BootTargetTest : public hostfw::FirmwareTest {
 protected:
  EFI_STATUS Run(const std::u16string &Options, CHAR16 **ExitData = nullptr) {
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = hostfw::LoadImageFile(BOOT_TARGET_PATH, &Image, hostfw::ImageKind::Application);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded), EFI_SUCCESS);
    // The image gets a pointer, not a copy, so the text is kept in a member that stays alive while
    // the image runs.
    OptionsText = Options;
    Loaded->LoadOptions = OptionsText.data();
    // The size is in bytes and leaves out the terminator: "hello" gives 10.
    Loaded->LoadOptionsSize = (UINT32)(OptionsText.size() * 2);
    UINTN ExitSize = 0;
    CHAR16 *Data = nullptr;
    Status = Bs()->StartImage(Image, &ExitSize, &Data);
    if (ExitData != nullptr) {
      *ExitData = Data;
    } else if (Data != nullptr) {
      // Exit data the caller did not ask for is freed here; otherwise the block count in the
      // allocation test would rise with each "fail" run.
      Bs()->FreePool(Data);
    }
    return Status;
  }
  std::u16string OptionsText;
};

TEST_F(BootTargetTest, SaysWhereItCameFromAndDoesWhatItsOptionsAsk) {
  UINT16 Current = 7;
  // Attributes 6 are boot-service plus runtime access, and 2 is the size of Current in bytes. The
  // value 7 is expected back as "0007".
  ASSERT_EQ(Rt()->SetVariable((CHAR16 *)u"BootCurrent", &gEfiGlobalVariableGuid, 6, 2, &Current), EFI_SUCCESS);
  EXPECT_EQ(Run(u"hello"), EFI_SUCCESS);
  const std::string &Text = hostfw::ConsoleTranscript();
  EXPECT_NE(Text.find("Boot target started from "), std::string::npos) << Text;
  EXPECT_NE(Text.find("Boot target options: \"hello\""), std::string::npos);
  EXPECT_NE(Text.find("Boot target BootCurrent 0007"), std::string::npos);
  EXPECT_NE(Text.find("Boot target returns"), std::string::npos);

  CHAR16 *ExitData = nullptr;
  EXPECT_EQ(Run(u"fail", &ExitData), EFI_DEVICE_ERROR);
  // An assertion, because the next line reads through the pointer.
  ASSERT_NE(ExitData, nullptr);
  EXPECT_EQ(std::u16string((char16_t *)ExitData), u"boot target failed");
  Bs()->FreePool(ExitData);
}

TEST_F(BootTargetTest, EveryAllocationFailingInTurnGivesAnErrorAndLeavesNothing) {
  size_t Before = hostfw::LiveMemory().PoolBlocks;
  bool SawFailure = false;
  for (unsigned Successes = 0; Successes < 24; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Run(u"fail");
    hostfw::StopFailingAllocations();
    EXPECT_TRUE(Status == EFI_DEVICE_ERROR || Status == EFI_OUT_OF_RESOURCES) << Successes << " " << Status;
    // Without this flag the loop would also pass if no injected failure ever reached the image.
    SawFailure = SawFailure || Status == EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before) << Successes;
  }
  EXPECT_TRUE(SawFailure);
}

}  // namespace
