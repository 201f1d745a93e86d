// The Frontdesk image as the platform starts it, with each allocation of
// its constructors, entry and destructors failing in turn: an error status
// unless the front page was shown whole, no assertion, and nothing left
// behind (pool, package lists, configuration-access handles).
#include <Protocol/HiiConfigAccess.h>

#include "../Frontdesk.h"
#include "SetupPageTest.h"

namespace {

using setuptest::Statement;

// The page is built inside the loaded image, so the fixture judges it by what SendForm finds in
// the HII database.
class FrontdeskImageTest : public setuptest::SetupPageTest {
 protected:
  void SetUp() override {
    SetupPageTest::SetUp();
    hiisvc::BrowserScript Script;
    Script.SendForm = [this](EFI_HII_HANDLE *Handles, UINTN, EFI_GUID *, EFI_FORM_ID, EFI_BROWSER_ACTION_REQUEST *) {
      // What the user sees, read without the firmware's pool.
      std::vector<uint16_t> Questions;
      for (const Statement &S : setuptest::FormStatements(Handles[0], FRONT_PAGE_FORM_ID, false)) {
        if (S.QuestionId != 0) Questions.push_back(S.QuestionId);
      }
      // The language, three links, Continue and Reset, in that order. Options, subtitles and ENDs
      // have id 0 and were skipped, so a missing or extra question breaks the equality.
      ShownWhole = Questions == std::vector<uint16_t>{0x1002, 0x2000, 0x2001, 0x2002, 0x1000, 0x1001};
      return EFI_SUCCESS;
    };
    ASSERT_EQ(hiisvc::InstallScriptedBrowser(St(), Script), EFI_SUCCESS);
  }

  EFI_STATUS Run() {
    // Cleared first, so a run that fails before SendForm cannot keep the result of the one before.
    ShownWhole = false;
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = hostfw::LoadImageFile(FRONTDESK_IMAGE_PATH, &Image, hostfw::ImageKind::Application);
    return EFI_ERROR(Status) ? Status : Bs()->StartImage(Image, nullptr, nullptr);
  }

  size_t ConfigAccessHandles() {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Handles))) {
      return 0;
    }
    Bs()->FreePool(Handles);
    return Count;
  }

  bool ShownWhole = false;
};

TEST_F(FrontdeskImageTest, TheImageShowsTheFrontPageWithItsPagesAndLeavesNothing) {
  size_t Pool = hostfw::LiveMemory().PoolBlocks;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_TRUE(ShownWhole);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool);
  EXPECT_EQ(hiisvc::PackageListCount(), 0u);
  EXPECT_EQ(ConfigAccessHandles(), 0u);
}

TEST_F(FrontdeskImageTest, EachAllocationFailingInTurnGivesAnErrorOrTheWholePageAndLeavesNothing) {
  size_t Pool = hostfw::LiveMemory().PoolBlocks;
  unsigned Failed = 0;
  // Round k lets k allocations succeed and fails the next. The loop has no bound of its own: it
  // ends when a run finishes with the failure still pending, as it made no more than k
  // allocations.
  for (unsigned Successes = 0;; Successes++) {
    SCOPED_TRACE(Successes);
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Run();
    bool Reached = hostfw::PendingAllocationFailures() == 0;
    hostfw::StopFailingAllocations();
    if (!Reached) {
      break;
    }
    Failed++;
    EXPECT_TRUE(EFI_ERROR(Status) || ShownWhole) << "status " << Status;
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool);
    EXPECT_EQ(hiisvc::PackageListCount(), 0u);
    EXPECT_EQ(ConfigAccessHandles(), 0u);
    // One bad round ends the loop, since blocks left over would fail the later rounds too; the
    // live allocations are listed to show which they are.
    if (::testing::Test::HasFailure()) {
      for (const std::string &Line : hostfw::LiveAllocations()) ADD_FAILURE() << Line;
      break;
    }
  }
  // Guards against a loop that stops at once and so checks nothing.
  EXPECT_GT(Failed, 50u);
}

}  // namespace
