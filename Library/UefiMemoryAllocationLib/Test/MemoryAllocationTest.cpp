// Pool and page allocation over the boot services.
#include <HostFirmware/TestSupport.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <TestMain/DeathPattern.h>

#include "../MemoryAllocationLibInternal.h"

#include <cstring>

namespace {

// Tests the allocation routines through the public calls and one internal worker. Allocations are
// made to fail on demand, and the firmware's counts of live pages and pool blocks show whether
// memory was given back. The fixture sets up the boot services table, as the routines need it.
class MemoryAllocationTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
  }
};

TEST_F(MemoryAllocationTest, NoPagesMeansNoCall) {
  hostfw::FailAllocations(0, 1);  // a call would use up the failure
  EXPECT_EQ(InternalAllocatePages(EfiBootServicesData, 0), nullptr);
  // This call meets the failure still pending, which proves that the zero-page request never
  // reached the services.
  EXPECT_EQ(AllocatePages(1), nullptr);
  void *Reserved = AllocateReservedPages(2);
  ASSERT_NE(Reserved, nullptr);
  EXPECT_EQ(hostfw::LiveMemory().Pages, 2u);
  FreePages(Reserved, 2);
  // The assertion fires before the service is called, and in a child process, so it frees nothing
  // here.
  EXPECT_DEATH(FreePages(Reserved, 0), AssertText("Pages != 0"));
}

TEST_F(MemoryAllocationTest, AlignedPagesGiveBackTheRest) {
  void *Aligned = AllocateAlignedPages(3, SIZE_64KB);
  ASSERT_NE(Aligned, nullptr);
  EXPECT_EQ((UINTN)Aligned % SIZE_64KB, 0u);
  // The worker takes 3 + 16 = 19 pages at first, so a count of 3 shows both surplus ends were
  // freed.
  EXPECT_EQ(hostfw::LiveMemory().Pages, 3u);
  FreePages(Aligned, 3);
  EXPECT_EQ(hostfw::LiveMemory().Pages, 0u);
}

TEST_F(MemoryAllocationTest, PoolCopiesAndZeroes) {
  const char Source[] = "quil";
  char *Copy = static_cast<char *>(AllocateCopyPool(sizeof Source, Source));
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, "quil");
  uint8_t *Zero = static_cast<uint8_t *>(AllocateZeroPool(16));
  ASSERT_NE(Zero, nullptr);
  EXPECT_EQ(std::count(Zero, Zero + 16, 0), 16);
  FreePool(Copy);
  FreePool(Zero);
  // The pattern holds the expanded form of NULL, because that is how the macro appears in the
  // assertion text.
  EXPECT_DEATH(AllocateCopyPool(4, nullptr), AssertText("Buffer != ((void *) 0)"));
  // From this address 8 bytes remain up to MAX_ADDRESS, fewer than the 16 requested.
  EXPECT_DEATH(AllocateCopyPool(16, (void *)(UINTN)(MAX_ADDRESS - 7)), AssertText("AllocationSize <="));
}

TEST_F(MemoryAllocationTest, ReallocatePool) {
  // No old buffer: a fresh zeroed one.
  uint8_t *Fresh = static_cast<uint8_t *>(ReallocatePool(0, 8, nullptr));
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(std::count(Fresh, Fresh + 8, 0), 8);
  std::memcpy(Fresh, "abcdefgh", 8);

  uint8_t *Grown = static_cast<uint8_t *>(ReallocatePool(8, 12, Fresh));
  ASSERT_NE(Grown, nullptr);
  // The 8 old bytes come first and the 4 added ones must be zero.
  EXPECT_EQ(std::memcmp(Grown, "abcdefgh\0\0\0\0", 12), 0);
  // One live block means the old buffer was freed once its contents had moved.
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 1u);

  // A failed allocation leaves the old buffer untouched and allocated.
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(ReallocatePool(12, 64, Grown), nullptr);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 1u);
  EXPECT_EQ(std::memcmp(Grown, "abcdefgh", 8), 0);
  FreePool(Grown);
  // The block is already free, so the service rejects the pointer and FreePool turns that status
  // into an assertion.
  EXPECT_DEATH(FreePool(Grown), RegexLiteral("ASSERT_EFI_ERROR (Status = Invalid Parameter)"));
}

}  // namespace
