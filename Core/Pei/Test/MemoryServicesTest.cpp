// Page allocation before permanent memory, between InstallPeiMemory and
// migration, and after it, with the allocation HOBs that record the pages.
#include <gtest/gtest.h>

#include <PeiTestBed.h>

using peitest::BareFoundation;
using peitest::HobsOfType;
using peitest::WalkHobList;

namespace {

// Casts without looking at the type, so pass only entries that HobsOfType has picked as
// EFI_HOB_TYPE_MEMORY_ALLOCATION. The result points at the HOB itself, not at a copy.
const EFI_HOB_MEMORY_ALLOCATION* AllocationHob(const peitest::HobEntry& Hob) {
  return (const EFI_HOB_MEMORY_ALLOCATION*)Hob.Address;
}

TEST(PeiAllocatePages, MemoryTypes) {
  BareFoundation Foundation(0x8000);
  // Without installed memory the valid types would fail with EFI_NOT_AVAILABLE_YET. The 0x40000
  // bytes are 64 pages, plenty for the five one-page requests that succeed.
  Foundation.InstallMemory(0x40000);
  struct {
    int Type;
    // The numbers sit on both sides of each change between accepted and refused: 6 and 7, 8 and 9,
    // 10 and 11.
    EFI_STATUS Status;
  } Cases[] = {{0, EFI_SUCCESS}, {4, EFI_SUCCESS}, {6, EFI_SUCCESS}, {7, EFI_INVALID_PARAMETER},
               {8, EFI_INVALID_PARAMETER}, {9, EFI_SUCCESS}, {10, EFI_SUCCESS}, {11, EFI_INVALID_PARAMETER}};
  for (auto& Case : Cases) {
    EFI_PHYSICAL_ADDRESS Memory = 0;
    EXPECT_EQ(PeiAllocatePages(Foundation.Services(), (EFI_MEMORY_TYPE)Case.Type, 1, &Memory), Case.Status)
        << "type " << Case.Type;
  }
}

TEST(PeiAllocatePages, NotAvailableBeforePermanentMemory) {
  BareFoundation Foundation;
  // A marker value: the failing call must not write to the out parameter.
  EFI_PHYSICAL_ADDRESS Memory = 0x77;
  EXPECT_EQ(PeiAllocatePages(Foundation.Services(), EfiBootServicesData, 1, &Memory), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(Memory, 0x77u);
}

TEST(PeiAllocatePages, BeforeMigrationFromTheTopOfInstalledMemory) {
  BareFoundation Foundation(0x8000);
  uint8_t* Memory = Foundation.InstallMemory(0x10000);
  // Top is the first address past the installed memory. Two pages put First at Top - 0x2000, and
  // one more puts Second at Top - 0x3000, which also becomes the new free top.
  UINTN Top = (UINTN)Memory + 0x10000;
  EFI_PHYSICAL_ADDRESS First = 0;
  EFI_PHYSICAL_ADDRESS Second = 0;

  ASSERT_EQ(PeiAllocatePages(Foundation.Services(), EfiBootServicesData, 2, &First), EFI_SUCCESS);
  ASSERT_EQ(PeiAllocatePages(Foundation.Services(), EfiACPIMemoryNVS, 1, &Second), EFI_SUCCESS);
  EXPECT_EQ(First, Top - 0x2000);
  EXPECT_EQ(Second, First - 0x1000) << "adjacent, descending";
  EXPECT_EQ(Foundation.Private().FreePhysicalMemoryTop, Second);

  // Both HOBs are in the temporary-RAM list; its free range did not move.
  auto Hobs = HobsOfType(WalkHobList(Foundation.Phit()), EFI_HOB_TYPE_MEMORY_ALLOCATION);
  ASSERT_EQ(Hobs.size(), 2u);
  EXPECT_EQ(AllocationHob(Hobs[0])->AllocDescriptor.MemoryBaseAddress, First);
  EXPECT_EQ(AllocationHob(Hobs[0])->AllocDescriptor.MemoryLength, 0x2000u);
  EXPECT_EQ(AllocationHob(Hobs[0])->AllocDescriptor.MemoryType, EfiBootServicesData);
  EXPECT_EQ(AllocationHob(Hobs[1])->AllocDescriptor.MemoryBaseAddress, Second);
  EXPECT_EQ(AllocationHob(Hobs[1])->AllocDescriptor.MemoryType, EfiACPIMemoryNVS);
  // Until migration the pages come from FreePhysicalMemoryTop, while the handoff table still
  // describes the temporary heap. Lowering its free top here would take heap space for pages that
  // lie elsewhere.
  EXPECT_EQ(Foundation.Phit()->EfiFreeMemoryTop, (UINTN)Foundation.Heap() + Foundation.HeapSize());
}

TEST(PeiAllocatePages, RunsOutWithTheFreeTopOnlyAligned) {
  BareFoundation Foundation(0x8000);
  uint8_t* Memory = Foundation.InstallMemory(0x4000);
  // An unaligned top: aligned down on the first call and kept so.
  Foundation.Private().FreePhysicalMemoryTop = (UINTN)Memory + 0x3F80;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  // Three pages lie below the aligned top, less the 48 bytes of a HOB: 2.
  EXPECT_EQ(PeiAllocatePages(Foundation.Services(), EfiBootServicesData, 3, &Pages), EFI_OUT_OF_RESOURCES);
  // 0x3F80 aligned down is 0x3000. The alignment stays although the request failed, but no pages
  // are taken off.
  EXPECT_EQ(Foundation.Private().FreePhysicalMemoryTop, (UINTN)Memory + 0x3000);
  std::string Log = sim::Machine::Current().DebugLog();
  EXPECT_NE(Log.find("AllocatePages failed: No 0x3 Pages is available."), std::string::npos) << Log;
  // 0x3000 less 48 is 0x2FD0, which holds two whole pages. The count in the message therefore
  // already allows for the HOB.
  EXPECT_NE(Log.find("There is only left 0x2 pages memory resource to be allocated."), std::string::npos);
  EXPECT_EQ(PeiAllocatePages(Foundation.Services(), EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  // Two pages below the aligned top: 0x3000 - 0x2000 = 0x1000.
  EXPECT_EQ(Pages, (UINTN)Memory + 0x1000);
}

TEST(PeiAllocatePages, AfterMigrationPagesAndHobsShareOneRange) {
  BareFoundation Foundation(0x8000);
  uint8_t* Memory = Foundation.InstallMemory(0x10000);
  Foundation.BecomePermanent(Memory, 0x10000);
  // Fetched after BecomePermanent, since from here on the table must describe the installed memory
  // and no longer the temporary heap.
  EFI_HOB_HANDOFF_INFO_TABLE* Phit = Foundation.Phit();
  UINT64 BottomBefore = Phit->EfiFreeMemoryBottom;

  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(PeiAllocatePages(Foundation.Services(), EfiBootServicesCode, 3, &Pages), EFI_SUCCESS);
  EXPECT_EQ(Pages, (UINTN)Memory + 0x10000 - 0x3000);
  EXPECT_EQ(Phit->EfiFreeMemoryTop, Pages) << "pages come down from the top";
  // 48 bytes is the size of one memory allocation HOB. Pages and HOBs now eat into the same free
  // range from opposite ends, so each allocation costs its pages plus these 48 bytes.
  EXPECT_EQ(Phit->EfiFreeMemoryBottom, BottomBefore + 48) << "the HOB goes up from the bottom";
  auto Hobs = HobsOfType(WalkHobList(Phit), EFI_HOB_TYPE_MEMORY_ALLOCATION);
  ASSERT_EQ(Hobs.size(), 1u);
  EXPECT_EQ(AllocationHob(Hobs[0])->AllocDescriptor.MemoryBaseAddress, Pages);

  // Everything that is left but one HOB's room goes; then nothing.
  UINT64 Left = (Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom - 48) >> 12;
  // Left keeps 48 bytes back for this allocation's own HOB before it rounds down to whole pages.
  // What remains afterwards is less than one page, so the next request for a single page has to
  // fail.
  ASSERT_EQ(PeiAllocatePages(Foundation.Services(), EfiBootServicesData, Left, &Pages), EFI_SUCCESS);
  // If the HOB's room were not counted, the bottom could pass the top and the HOB list would run
  // into the allocated pages.
  EXPECT_GE(Phit->EfiFreeMemoryTop, Phit->EfiFreeMemoryBottom);
  EXPECT_EQ(PeiAllocatePages(Foundation.Services(), EfiBootServicesData, 1, &Pages), EFI_OUT_OF_RESOURCES);
  // The result is dropped; the walk only has to get through the list once the range is nearly used
  // up.
  WalkHobList(Phit);
}

TEST(PeiAllocatePages, FailsWhenItsHobCannotBeBuilt) {
  // Before migration the HOB goes to the temporary-RAM list, which may be
  // full while permanent memory has pages to spare.
  BareFoundation Foundation(0x200);
  uint8_t* Memory = Foundation.InstallMemory(0x10000);
  EFI_HOB_HANDOFF_INFO_TABLE* Phit = Foundation.Phit();
  VOID* Filler = nullptr;
  // Of the 0x200 - 64 = 448 free bytes the filler takes 408, already a multiple of 8, and leaves
  // 40. That is 8 too few for a 48-byte allocation HOB. The unused type keeps the filler out of
  // the count of allocation HOBs below.
  ASSERT_EQ(PeiCreateHob(Foundation.Services(), EFI_HOB_TYPE_UNUSED,
                         (UINT16)(Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom - 40), &Filler),
            EFI_SUCCESS);

  EFI_PHYSICAL_ADDRESS Pages = 0x99;
  EXPECT_EQ(PeiAllocatePages(Foundation.Services(), EfiBootServicesData, 1, &Pages), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Pages, 0x99u) << "no pages without their HOB";
  // The 64 KB of installed memory could easily give the page, so the failure comes from the HOB
  // alone. A lowered top would lose a page that no HOB records.
  EXPECT_EQ(Foundation.Private().FreePhysicalMemoryTop, (UINTN)Memory + 0x10000) << "nothing was taken";
  EXPECT_TRUE(HobsOfType(WalkHobList(Phit), EFI_HOB_TYPE_MEMORY_ALLOCATION).empty());
}

TEST(PeiInstallPeiMemory, LaterCallBeforeMigrationWinsAfterMigrationAsserts) {
  BareFoundation Foundation(0x8000);
  Foundation.InstallMemory(0x10000);
  uint8_t* Second = Foundation.InstallMemory(0x20000);
  // Before migration nothing lives in the installed memory yet, so the second call simply replaces
  // the recorded base and length of the first.
  EXPECT_EQ(Foundation.Private().PhysicalMemoryBegin, (UINTN)Second);
  EXPECT_EQ(Foundation.Private().PhysicalMemoryLength, 0x20000u);
  EXPECT_TRUE(Foundation.Private().SwitchStackSignal);

  Foundation.BecomePermanent(Second, 0x20000);
  // The address and length are only numbers that differ from the recorded ones. The call has to
  // stop before it stores them, which the last check confirms through PhysicalMemoryBegin.
  sim::Stop Stop = sim::RunUntilStop([&] { PeiInstallPeiMemory(Foundation.Services(), 0x100000, 0x1000); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("ERROR: PeiInstallPeiMemory is called more than once!"), std::string::npos);
  EXPECT_NE(Stop.DebugLog.find("((BOOLEAN)(0==1))"), std::string::npos);
  EXPECT_EQ(Foundation.Private().PhysicalMemoryBegin, (UINTN)Second) << "the recorded memory stays";
}

}  // namespace
