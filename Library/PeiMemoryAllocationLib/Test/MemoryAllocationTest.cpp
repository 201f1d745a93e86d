// Page and pool allocation of PEI images, with the HOBs they leave.
#include <gtest/gtest.h>

#include <cstring>

#include <PeiTestBed.h>

#include <Library/MemoryAllocationLib.h>

using peitest::BareFoundation;
using peitest::HobsOfType;
using peitest::WalkHobList;

namespace {

// The fields of one memory-allocation HOB, copied out so that tests can compare them without
// further casts.
struct Run {
  UINT64 Base;
  UINT64 Length;
  EFI_MEMORY_TYPE Type;
};

// Keeps the order of the list, so an index in the result follows the order in which the HOBs were
// created.
std::vector<Run> AllocationRuns(const void* HobList) {
  std::vector<Run> Runs;
  for (const auto& Hob : HobsOfType(WalkHobList(HobList), EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
    auto* Allocation = (const EFI_HOB_MEMORY_ALLOCATION*)Hob.Address;
    Runs.push_back({Allocation->AllocDescriptor.MemoryBaseAddress, Allocation->AllocDescriptor.MemoryLength,
                    Allocation->AllocDescriptor.MemoryType});
  }
  return Runs;
}

TEST(PeiMemoryAllocationLib, ZeroPagesAndNoMemoryGiveNull) {
  BareFoundation Foundation;
  // The page service fails at this stage, and the library has to turn that into null.
  EXPECT_EQ(AllocatePages(1), nullptr) << "no permanent memory yet";
  uint8_t* Memory = Foundation.InstallMemory(0x10000);
  EXPECT_EQ(AllocatePages(0), nullptr);
  EXPECT_EQ(AllocateAlignedPages(0, 0x10000), nullptr);
  // An unchanged free top and an empty list of runs together show that zero-page requests are
  // answered before the service is reached.
  EXPECT_EQ(Foundation.Private().FreePhysicalMemoryTop, (UINTN)Memory + 0x10000) << "the service was not called";
  EXPECT_TRUE(AllocationRuns(Foundation.Phit()).empty());

  VOID* Pages = AllocatePages(2);
  // Pages are taken from the top down: 0x10000 - 2 * 0x1000 = 0xE000. The single reserved page
  // below then lands at 0xD000.
  EXPECT_EQ(Pages, Memory + 0xE000);
  auto Runs = AllocationRuns(Foundation.Phit());
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].Type, EfiBootServicesData);
  EXPECT_EQ(AllocateReservedPages(1), Memory + 0xD000);
  EXPECT_EQ(AllocationRuns(Foundation.Phit())[1].Type, EfiReservedMemoryType);
}

// Follows an aligned allocation through its split into three runs and checks that they cover
// exactly the pages taken.
TEST(PeiMemoryAllocationLib, AlignedPagesSplitTheirHob) {
  BareFoundation Foundation(0x8000);
  uint8_t* Memory = Foundation.InstallMemory(0x100000);
  Foundation.BecomePermanent(Memory, 0x100000);
  // Take one page so that the free top is not 64 KiB aligned.
  ASSERT_NE(AllocatePages(1), nullptr);
  // Read after the single page was taken, so this is the end of the run that the aligned request
  // will get.
  UINT64 TopBefore = Foundation.Phit()->EfiFreeMemoryTop;

  VOID* Aligned = AllocateAlignedRuntimePages(3, 0x10000);
  ASSERT_NE(Aligned, nullptr);
  EXPECT_EQ((UINTN)Aligned % 0x10000, 0u);

  // 3 + 16 pages were taken: the part before the aligned pages and the part
  // after them are conventional memory again.
  UINT64 Base = TopBefore - 19 * EFI_PAGE_SIZE;
  UINT64 AlignedBase = (UINTN)Aligned;
  auto Runs = AllocationRuns(Foundation.Phit());
  // Index 0 is the single page from above; 1 to 3 are the parts before, inside and after the
  // aligned range.
  ASSERT_EQ(Runs.size(), 4u);
  EXPECT_EQ(Runs[1].Base, Base);
  EXPECT_EQ(Runs[1].Length, AlignedBase - Base);
  EXPECT_EQ(Runs[1].Type, EfiConventionalMemory);
  EXPECT_EQ(Runs[2].Base, AlignedBase);
  EXPECT_EQ(Runs[2].Length, 3u * EFI_PAGE_SIZE);
  EXPECT_EQ(Runs[2].Type, EfiRuntimeServicesData);
  EXPECT_EQ(Runs[3].Base, AlignedBase + 3 * EFI_PAGE_SIZE);
  // The runs adjoin each other, start at Base and end at the old free top, so no page is lost or
  // counted twice.
  EXPECT_EQ(Runs[3].Base + Runs[3].Length, TopBefore);
  EXPECT_EQ(Runs[3].Type, EfiConventionalMemory);
  std::string Log = sim::Machine::Current().DebugLog();
  EXPECT_NE(Log.find("Updated before-mem HOB with BaseAddress = "), std::string::npos);
  EXPECT_NE(Log.find("Created aligned-mem HOB with BaseAddress = "), std::string::npos);
  EXPECT_NE(Log.find("Created after-mem HOB with BaseAddress = "), std::string::npos);
}

TEST(PeiMemoryAllocationLib, PageAlignmentNeedsNoSplit) {
  BareFoundation Foundation(0x8000);
  Foundation.InstallMemory(0x10000);
  // An alignment of one page adds no extra pages, so the service's HOB already has the right
  // length and no other is created.
  VOID* Pages = AllocateAlignedPages(2, EFI_PAGE_SIZE);
  ASSERT_NE(Pages, nullptr);
  auto Runs = AllocationRuns(Foundation.Phit());
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].Base, (UINTN)Pages);
  EXPECT_EQ(Runs[0].Length, 2u * EFI_PAGE_SIZE);
  EXPECT_NE(sim::Machine::Current().DebugLog().find("Updated aligned-mem HOB"), std::string::npos);

  // 0x3000 is not a power of two: 0x3000 & 0x2FFF = 0x2000.
  sim::Stop Stop = sim::RunUntilStop([] { AllocateAlignedPages(1, 0x3000); });
  EXPECT_NE(Stop.DebugLog.find("(Alignment & (Alignment - 1)) == 0"), std::string::npos) << Stop.DebugLog;
}

TEST(PeiMemoryAllocationLib, AnAlignedRunWithoutRoomForItsSplitStaysWhole) {
  // Before migration the HOBs go to the temporary list; leave room there for
  // the allocation's own HOB only, so the split cannot be recorded.
  BareFoundation Foundation(0x400);
  uint8_t* Memory = Foundation.InstallMemory(0x100000);
  // The run of 17 pages ending here starts 0x2000 past a 64 KiB boundary, so the result has to
  // move up and the split path is taken.
  UINTN Top = (((UINTN)Memory + 0x80000) & ~(UINTN)0xFFFF) + 0x3000;  // not 64 KiB aligned
  Foundation.Private().FreePhysicalMemoryTop = Top;
  EFI_HOB_HANDOFF_INFO_TABLE* Phit = Foundation.Phit();
  VOID* Filler = nullptr;
  // The filler leaves exactly 48 bytes free, the size of one memory-allocation HOB. The service
  // uses them for its own record, and the library's attempt to add a second one then fails.
  ASSERT_EQ(PeiCreateHob(Foundation.Services(), EFI_HOB_TYPE_UNUSED,
                         (UINT16)(Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom - 48), &Filler),
            EFI_SUCCESS);

  VOID* Aligned = AllocateAlignedPages(1, 0x10000);
  ASSERT_NE(Aligned, nullptr);
  EXPECT_EQ((UINTN)Aligned % 0x10000, 0u);
  auto Runs = AllocationRuns(Phit);
  ASSERT_EQ(Runs.size(), 1u);
  // One page plus 16 for the alignment makes 17, counted down from the free top.
  EXPECT_EQ(Runs[0].Base, Top - 17 * EFI_PAGE_SIZE);
  EXPECT_EQ(Runs[0].Length, 17u * EFI_PAGE_SIZE) << "the whole run stays allocated";
  // The type is still that of the request, since the HOB is not modified until the aligned part
  // has its own.
  EXPECT_EQ(Runs[0].Type, EfiBootServicesData);
  EXPECT_LE(Runs[0].Base, (UINTN)Aligned);
}

TEST(PeiMemoryAllocationLib, Pool) {
  BareFoundation Foundation;
  UINT8* Zero = (UINT8*)AllocateZeroPool(40);
  ASSERT_NE(Zero, nullptr);
  for (int Index = 0; Index < 40; Index++) EXPECT_EQ(Zero[Index], 0);

  const char Text[] = "quil";
  char* Copy = (char*)AllocateCopyPool(sizeof(Text), Text);
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Text);

  // Growing from 5 bytes, terminator included, to 16 copies only those 5; the rest, up to index
  // 15, must read as zero.
  char* Longer = (char*)ReallocatePool(sizeof(Text), 16, Copy);
  ASSERT_NE(Longer, nullptr);
  EXPECT_STREQ(Longer, Text);
  EXPECT_EQ(Longer[15], 0);
  // Only 2 bytes are copied, so no terminator follows them and the check has to be a memcmp rather
  // than a string comparison.
  char* Shorter = (char*)ReallocatePool(16, 2, Longer);
  EXPECT_EQ(std::memcmp(Shorter, "qu", 2), 0);
  // Without an old buffer the call acts as a plain zeroed allocation.
  UINT8* Fresh = (UINT8*)ReallocatePool(0, 8, nullptr);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(Fresh[7], 0);

  // With the 8-byte HOB header this makes 0xFFF9, one more than 0xFFF8, the largest multiple of 8
  // that a 16-bit HOB length can hold.
  EXPECT_EQ(AllocatePool(0xFFF1), nullptr);
  FreePool(Fresh);  // nothing happens
  // Zero came from pool, not from the page service; that does not matter here, because FreePages
  // ignores its arguments.
  FreePages(Zero, 1);

  sim::Stop Stop = sim::RunUntilStop([] { AllocateCopyPool(4, nullptr); });
  EXPECT_NE(Stop.DebugLog.find("Buffer != ((void *) 0)"), std::string::npos);
  // Only 0x11 bytes lie between this address and the end of the address space, so 0x100 must be
  // caught by the assertion before anything is read.
  Stop = sim::RunUntilStop([] { AllocateCopyPool(0x100, (VOID*)(MAX_ADDRESS - 0x10)); });
  EXPECT_NE(Stop.DebugLog.find("AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)"), std::string::npos)
      << Stop.DebugLog;
}

}  // namespace
