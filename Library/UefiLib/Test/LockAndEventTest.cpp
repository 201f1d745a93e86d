// Task-priority locks, the current level, and the event helpers.
#include "UefiLibTestSupport.h"

#include <Library/UefiLib.h>
#include <Guid/EventGroup.h>
#include <TestMain/DeathPattern.h>

namespace {

// Runs the lock routines and event helpers against the host firmware. The lock tests take a lock
// through its states while watching the task priority level, then provoke its assertions. The
// event tests hand counting callbacks to the helpers and compare the counts around a signal or a
// protocol installation. Those counters are globals, so a test that uses one resets it first.
class LockTest : public UefiLibraryTest {};

TEST_F(LockTest, LockRaisesAndRestoresTheLevel) {
  TplLock Lock{};
  ASSERT_EQ(InitializeLock(&Lock, TPL_NOTIFY), &Lock);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  EXPECT_EQ(Lock.OwnerTpl, (EFI_TPL)TPL_APPLICATION);
  AcquireLock(&Lock);
  EXPECT_EQ(Lock.Lock, EfiLockAcquired);
  EXPECT_EQ(GetCurrentTpl(), (EFI_TPL)TPL_NOTIFY);
  // The refused attempt must leave lock and level alone, since the one release below has to return
  // to TPL_APPLICATION.
  EXPECT_EQ(AcquireLockOrFail(&Lock), EFI_ACCESS_DENIED);
  ReleaseLock(&Lock);
  EXPECT_EQ(GetCurrentTpl(), (EFI_TPL)TPL_APPLICATION);
  EXPECT_EQ(AcquireLockOrFail(&Lock), EFI_SUCCESS);
  ReleaseLock(&Lock);
  EXPECT_TRUE(hostfw::TplViolations().empty());
}

TEST_F(LockTest, MisuseIsAnAssertion) {
  TplLock Lock = EFI_INITIALIZE_LOCK_VARIABLE(TPL_CALLBACK);
  // A death test runs its statement in a child process, so in this process the lock is still
  // released afterwards.
  EXPECT_DEATH(ReleaseLock(&Lock), AssertText("Lock->Lock == EfiLockAcquired"));
  AcquireLock(&Lock);
  EXPECT_DEATH(AcquireLock(&Lock), AssertText("Lock->Lock == EfiLockReleased"));
  ReleaseLock(&Lock);
  EXPECT_DEATH(InitializeLock(&Lock, 32), AssertText("Priority <= 31"));
  // A zeroed lock that skipped InitializeLock counts as uninitialized, which is not the same as
  // released.
  TplLock Fresh{};
  EXPECT_DEATH(AcquireLockOrFail(&Fresh), AssertText("Lock->Lock != EfiLockUninitialized"));
}

class EventHelperTest : public UefiLibraryTest {};

int gReadyToBoot;
VOID EFIAPI CountReadyToBoot(EFI_EVENT, VOID *) { ++gReadyToBoot; }

TEST_F(EventHelperTest, SignalReadyToBootNotifiesTheGroup) {
  gReadyToBoot = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(CreateReadyToBootEventEx(TPL_CALLBACK, CountReadyToBoot, nullptr, &Event), EFI_SUCCESS);
  SignalReadyToBoot();
  EXPECT_EQ(gReadyToBoot, 1);
  gBS->CloseEvent(Event);
  // Closing the event took it out of the group, so this signal must leave the count at 1.
  SignalReadyToBoot();
  EXPECT_EQ(gReadyToBoot, 1);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
}

TEST_F(EventHelperTest, EfiOneTablesHaveNoGroups) {
  // The major number sits in the high 16 bits, so this is 1.10, which predates the event groups of
  // UEFI 2.0.
  gST->Hdr.Revision = (1 << 16) | 10;
  EFI_EVENT Event = nullptr;
  EXPECT_EQ(CreateLegacyBootEventEx(TPL_CALLBACK, nullptr, nullptr, &Event), EFI_UNSUPPORTED);
  EXPECT_EQ(CreateReadyToBootEvent(&Event), EFI_UNSUPPORTED);
}

EFI_GUID gWatched = {0xA1, 0xB2, 0xC3, {1, 1, 1, 1, 1, 1, 1, 1}};
int gNotified;
VOID EFIAPI CountNotify(EFI_EVENT, VOID *) { ++gNotified; }

TEST_F(EventHelperTest, ProtocolNotifySeesEarlierAndLaterInstances) {
  gNotified = 0;
  static int Interface;
  EFI_HANDLE Handle = nullptr;
  // Installed before the event exists; the signal at creation is what lets a callback find such an
  // instance.
  gBS->InstallProtocolInterface(&Handle, &gWatched, EFI_NATIVE_INTERFACE, &Interface);
  VOID *Registration = nullptr;
  EFI_EVENT Event = CreateProtocolNotifyEvent(&gWatched, TPL_CALLBACK, CountNotify, nullptr, &Registration);
  ASSERT_NE(Event, nullptr);
  EXPECT_EQ(gNotified, 1);  // signalled once at creation
  EFI_HANDLE Other = nullptr;
  gBS->InstallProtocolInterface(&Other, &gWatched, EFI_NATIVE_INTERFACE, &Interface);
  EXPECT_EQ(gNotified, 2);
  gBS->CloseEvent(Event);
}

}  // namespace
