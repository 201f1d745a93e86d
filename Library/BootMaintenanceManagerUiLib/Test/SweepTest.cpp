// The library's construction with each of its allocations failing in turn:
// an error status, nothing of it left behind (pool, package list, handle),
// and a construction that gets every allocation builds everything.
#include "BmmTestSupport.h"

namespace {

using namespace bmmtest;

TEST_F(BmmTest, EachFailedAllocationOfTheConstructionIsAnErrorWithNothingLeftBehind) {
  PutBootOptions(3);
  PutOption(u"Driver", 1, u"Driver");
  SetOrder(u"DriverOrder", {1});
  serialports::AddSerialPort({.Uid = 0});
  serialports::AddSerialPort({.Uid = 1});
  Bytes Video = FilePath(2, u"\\v");
  Bytes Terminal = serialports::TerminalPath({.Uid = 0}, gEfiVTUTF8Guid);
  ASSERT_EQ(serialports::SetConsoleDevices({Video, Terminal}, {Video, Terminal}, {Video}), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"ConOut", serialports::MultiInstance({Video, Terminal})), EFI_SUCCESS);
  // The refresh of the automatic options runs first: it changes nothing
  // when one of its allocations fails (the boot manager library's sweep
  // covers it), and the construction goes on. Such absorbed failures can
  // only be the first allocations.
  bool SawError = false;
  auto Handles = [&] {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer);
    if (Buffer != nullptr) Bs()->FreePool(Buffer);
    return Count;
  };
  size_t Lists = hiisvc::PackageListCount();
  size_t PoolBefore = hostfw::LiveMemory().PoolBlocks;
  unsigned Allowed = 0;
  bool Through = false;
  for (; Allowed < 2000 && !Through; Allowed++) {
    SCOPED_TRACE(Allowed);
    size_t Pool = hostfw::LiveMemory().PoolBlocks;
    size_t HandleCount = Handles();
    hostfw::FailAllocations(Allowed);
    EFI_STATUS Status = BootMaintenanceManagerUiLibConstructor(hostfw::FirmwareImageHandle(), St());
    Through = hostfw::PendingAllocationFailures() != 0;
    hostfw::StopFailingAllocations();
    if (Through) {
      ASSERT_EQ(Status, EFI_SUCCESS);
      Constructed = true;
      break;
    }
    if (!EFI_ERROR(Status)) {
      EXPECT_FALSE(SawError) << "a failure absorbed after the refresh";
      EXPECT_EQ(BootOptionMenu.MenuNumber, 3u);
      BootMaintenanceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool);
      continue;
    }
    SawError = true;
    EXPECT_TRUE(EFI_ERROR(Status));
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool) << "pool left behind";
    EXPECT_EQ(hiisvc::PackageListCount(), Lists);
    EXPECT_EQ(Bmm()->BmmDriverHandle, nullptr);
    EXPECT_EQ(Handles(), HandleCount) << "a handle left behind";
  }
  EXPECT_TRUE(Through);
  EXPECT_GT(Allowed, 30u) << "menus, strings and pages allocate";
  EXPECT_EQ(BootOptionMenu.MenuNumber, 3u);
  EXPECT_EQ(ComTerminalMenu.MenuNumber, 2u);
  EXPECT_EQ(ConsoleOutMenu.MenuNumber, 1u);
  BootMaintenanceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
  Constructed = false;
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, PoolBefore) << "the destructor gives everything back";
}

}  // namespace
