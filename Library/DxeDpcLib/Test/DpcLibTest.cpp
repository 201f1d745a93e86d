// The DPC client against the DPC stand-in: calls run when dispatched,
// highest level first and in queue order within a level, each at its own
// level, and only those at or above the dispatcher's level.
#include <DpcStandin/DpcStandin.h>
#include <HostFirmware/TestSupport.h>
#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <TestMain/DeathPattern.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Record {
  std::vector<std::pair<int, EFI_TPL>> Runs;  // call id, TPL it ran at
};
// Recorded reaches the log through this pointer because its one context argument already carries
// the Call. It is set at the end of SetUp and cleared in TearDown, so no call may run outside that
// span.
Record *gRecord = nullptr;

struct Call {
  int Id;
  // Zero means that the call queues nothing further.
  EFI_TPL QueueAnotherAt = 0;
};

VOID EFIAPI Recorded(VOID *Context) {
  auto *C = static_cast<Call *>(Context);
  gRecord->Runs.push_back({C->Id, hostfw::CurrentTpl()});
  if (C->QueueAnotherAt != 0) {
    // Static, because the queued call reads its context after this function has returned. Its own
    // QueueAnotherAt is 0, so the chain ends with call 99.
    static Call Followup = {99};
    DpcLibQueue(C->QueueAnotherAt, Recorded, &Followup);
  }
}

class DpcLibTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    dpcstandin::Install();
    ASSERT_EQ(DpcClientConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()), EFI_SUCCESS);
    gRecord = &Log;
  }
  void TearDown() override {
    gRecord = nullptr;
    dpcstandin::Uninstall();
    FirmwareTest::TearDown();
  }
  Record Log;
};

using Runs = std::vector<std::pair<int, EFI_TPL>>;

TEST_F(DpcLibTest, DispatchRunsHigherLevelsFirstAndKeepsQueueOrder) {
  Call Calls[] = {{1}, {2}, {3}, {4}};
  // The levels alternate on purpose: queued as 1, 2, 3, 4, the calls must run as 2, 4 at
  // TPL_NOTIFY and then 1, 3 at TPL_CALLBACK.
  ASSERT_EQ(DpcLibQueue(TPL_CALLBACK, Recorded, &Calls[0]), EFI_SUCCESS);
  ASSERT_EQ(DpcLibQueue(TPL_NOTIFY, Recorded, &Calls[1]), EFI_SUCCESS);
  ASSERT_EQ(DpcLibQueue(TPL_CALLBACK, Recorded, &Calls[2]), EFI_SUCCESS);
  ASSERT_EQ(DpcLibQueue(TPL_NOTIFY, Recorded, &Calls[3]), EFI_SUCCESS);
  EXPECT_TRUE(Log.Runs.empty()) << "nothing runs before a dispatch";
  EXPECT_EQ(DpcLibDispatch(), EFI_SUCCESS);
  EXPECT_EQ(Log.Runs, (Runs{{2, TPL_NOTIFY}, {4, TPL_NOTIFY}, {1, TPL_CALLBACK}, {3, TPL_CALLBACK}}));
  EXPECT_EQ(hostfw::CurrentTpl(), TPL_APPLICATION);
  // The first dispatch emptied the queue, and a dispatch with nothing to run answers
  // EFI_NOT_READY.
  EXPECT_EQ(DpcLibDispatch(), EFI_NOT_READY);
}

TEST_F(DpcLibTest, CallsBelowTheDispatchersLevelWait) {
  Call Low = {1}, High = {2};
  DpcLibQueue(TPL_CALLBACK, Recorded, &Low);
  DpcLibQueue(TPL_NOTIFY, Recorded, &High);
  // At TPL_NOTIFY call 2 may run but call 1 must stay queued; it runs in the second dispatch,
  // after the level is restored.
  EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(DpcLibDispatch(), EFI_SUCCESS);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Log.Runs, (Runs{{2, TPL_NOTIFY}}));
  EXPECT_EQ(dpcstandin::Pending(), 1u);
  EXPECT_EQ(DpcLibDispatch(), EFI_SUCCESS);
  EXPECT_EQ(Log.Runs.back(), (std::pair<int, EFI_TPL>{1, TPL_CALLBACK}));
}

TEST_F(DpcLibTest, CallsQueuedByACallRunInTheSameDispatch) {
  Call First = {1, TPL_CALLBACK};
  DpcLibQueue(TPL_NOTIFY, Recorded, &First);
  EXPECT_EQ(DpcLibDispatch(), EFI_SUCCESS);
  EXPECT_EQ(Log.Runs, (Runs{{1, TPL_NOTIFY}, {99, TPL_CALLBACK}}));
  EXPECT_EQ(dpcstandin::Pending(), 0u);
}

TEST_F(DpcLibTest, ProviderStatusIsPassedOn) {
  Call C = {1};
  // The library checks none of these arguments itself, so the refusals of a level too high, a
  // level too low and a null procedure come from the provider.
  EXPECT_EQ(DpcLibQueue(TPL_HIGH_LEVEL + 1, Recorded, &C), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DpcLibQueue(TPL_APPLICATION - 1, Recorded, &C), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DpcLibQueue(TPL_CALLBACK, nullptr, &C), EFI_INVALID_PARAMETER);
  EXPECT_EQ(dpcstandin::Pending(), 0u);
}

TEST_F(DpcLibTest, ConstructorWithoutAProviderFailsItsAssertion) {
  // SetUp has installed a provider, so it is removed first to make the lookup fail.
  dpcstandin::Uninstall();
  EXPECT_DEATH(DpcClientConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()),
               AssertText("!EFI_ERROR (Status)"));
}

}  // namespace
