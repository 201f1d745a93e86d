// Smoke test.
#include <FormBrowser/FormBrowser.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <gtest/gtest.h>

#include "FormSampleHii.h"

namespace {
EFI_GUID kSample = FORM_SAMPLE_GUID;

class FormsTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(formbrowser::Install(St()), EFI_SUCCESS);
    for (const char *Path : {FORMVIEW_IMAGE_PATH, FORM_SAMPLE_IMAGE_PATH}) {
      EFI_HANDLE Image = nullptr;
      ASSERT_EQ(hostfw::LoadImageFile(Path, &Image), EFI_SUCCESS) << Path;
      ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Path;
    }
  }
};

void Dump() {
  for (const auto &Row : hostfw::Screen()) std::printf("|%s|\n", hostfw::ToUtf8(Row).c_str());
}

TEST_F(FormsTest, Smoke) {
  formbrowser::User User;
  User.Types("Down Down Down Down Down Down Down Down").Then(Dump, "d").Then(Dump, "d").Then(Dump, "Esc");
  EXPECT_EQ(formbrowser::SendFormSet(kSample), EFI_SUCCESS);
}
}  // namespace
