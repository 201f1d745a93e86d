// The lock-box store as the S3 resume path reads it: a store laid out by a
// small stand-in of the saving side, then restores into buffers and in place.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include <Sim/Machine.h>

#include "LockBoxLibInternal.h"

namespace {

constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr EFI_GUID kMissing = {0xDEADBEEF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// A store of the configured size in host memory, filled slot by slot the
// way the saving side leaves it.
class LockBoxStore : public ::testing::Test {
 protected:
  void SetUp() override {
    Store.assign(FixedPcdGet32(PcdLockBoxStorageSize), 0);
    ASSERT_EQ(InternalLockBoxStorageInitAt((UINTN)Store.data(), Store.size()), RETURN_SUCCESS);
  }

  LOCK_BOX_ENTRY* Slot(size_t Index) {
    return (LOCK_BOX_ENTRY*)(Store.data() + sizeof(LOCK_BOX_GLOBAL)) + Index;
  }

  // Saves Data under Guid into slot Index; the saved copy is kept by the test.
  void Save(size_t Index, const EFI_GUID& Guid, std::vector<uint8_t>& Copy, void* Orig, UINT64 Attributes) {
    LOCK_BOX_ENTRY* Entry = Slot(Index);
    Entry->Guid = Guid;
    Entry->OrigAddress = (UINTN)Orig;
    Entry->CopyAddress = (UINTN)Copy.data();
    Entry->Size = (UINT32)Copy.size();
    Entry->Attributes = Attributes;
  }

  static std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
    std::vector<uint8_t> Bytes(Size);
    for (size_t i = 0; i < Size; i++) Bytes[i] = (uint8_t)(Seed + i * 7);
    return Bytes;
  }

  std::vector<uint8_t> Store;
};

TEST_F(LockBoxStore, ConstructorStampsSignatureOnceAndRefusesTinyStores) {
  EXPECT_EQ(std::memcmp(Store.data(), "LBGS", 4), 0);
  // The 8 bytes after the signature belong to the saver and stay as they are.
  std::memset(Store.data() + 4, 0x5A, 8);
  ASSERT_EQ(InternalLockBoxStorageInitAt((UINTN)Store.data(), Store.size()), RETURN_SUCCESS);
  EXPECT_EQ(Store[4], 0x5A);
  EXPECT_EQ(Store[11], 0x5A);

  std::vector<uint8_t> Tiny(11, 0);
  EXPECT_EQ(InternalLockBoxStorageInitAt((UINTN)Tiny.data(), Tiny.size()), RETURN_UNSUPPORTED);
  EXPECT_EQ(Tiny[0], 0);
}

TEST_F(LockBoxStore, EmptyStoreFindsNothingAndRestoresNothing) {
  UINT8 Buffer[8];
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(&kGuidA, Buffer, &Length), EFI_NOT_FOUND);
  EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
}

TEST_F(LockBoxStore, ArgumentRules) {
  auto Copy = Pattern(16, 1);
  Save(0, kGuidA, Copy, nullptr, 0);
  UINT8 Buffer[16];
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(nullptr, Buffer, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RestoreLockBox(&kGuidA, Buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Length, sizeof(Buffer));
}

TEST_F(LockBoxStore, RestoreIntoBufferReportsTheSizeEveryTime) {
  auto Copy = Pattern(100, 3);
  Save(0, kGuidA, Copy, nullptr, 0);

  std::vector<uint8_t> Small(64, 0xEE);
  UINTN Length = Small.size();
  EXPECT_EQ(RestoreLockBox(&kGuidA, Small.data(), &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 100u);
  EXPECT_EQ(Small, std::vector<uint8_t>(64, 0xEE));

  std::vector<uint8_t> Large(200, 0xEE);
  Length = Large.size();
  EXPECT_EQ(RestoreLockBox(&kGuidA, Large.data(), &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 100u);
  EXPECT_TRUE(std::equal(Copy.begin(), Copy.end(), Large.begin()));
  EXPECT_EQ(Large[100], 0xEE);
}

TEST_F(LockBoxStore, InPlaceRestoreNeedsTheAttribute) {
  auto CopyA = Pattern(32, 5), CopyB = Pattern(8, 9);
  std::vector<uint8_t> OrigA(32, 0), OrigB(8, 0);
  Save(0, kGuidA, CopyA, OrigA.data(), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Save(1, kGuidB, CopyB, OrigB.data(), 0);

  EXPECT_EQ(RestoreLockBox(&kGuidB, nullptr, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(OrigB, std::vector<uint8_t>(8, 0));
  EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(OrigA, CopyA);
}

TEST_F(LockBoxStore, FirstOfTwoSlotsWithOneGuidWins) {
  auto First = Pattern(4, 0x10), Second = Pattern(4, 0x20);
  Save(0, kGuidA, First, nullptr, 0);
  Save(1, kGuidA, Second, nullptr, 0);
  UINT8 Buffer[4];
  UINTN Length = sizeof(Buffer);
  ASSERT_EQ(RestoreLockBox(&kGuidA, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer, First.data(), 4), 0);
}

TEST_F(LockBoxStore, FullStoreIsWalkedToItsLastSlotOnly) {
  // 92 slots fit in 4096 bytes; the 36 bytes behind them are not a slot even
  // when they look like one.
  auto Copy = Pattern(4, 1);
  for (size_t i = 0; i < 92; i++) Save(i, kGuidA, Copy, nullptr, 0);
  LOCK_BOX_ENTRY Tail{};
  Tail.Guid = kMissing;
  Tail.Size = 4;
  std::memcpy(Store.data() + 12 + 92 * 44, &Tail, 36);
  ASSERT_EQ(12 + 92 * 44 + 36, (int)Store.size());

  EXPECT_EQ(FindLockBoxEntry(&kMissing), nullptr);
  UINT8 Buffer[4];
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(&kMissing, Buffer, &Length), EFI_NOT_FOUND);
  Save(91, kMissing, Copy, nullptr, 0);
  EXPECT_EQ(FindLockBoxEntry(&kMissing), Slot(91));
}

TEST_F(LockBoxStore, RestoreAllCopiesInPlaceBoxesUpToTheFirstFreeSlot) {
  auto CopyA = Pattern(24, 1), CopyB = Pattern(24, 2), CopyC = Pattern(24, 3);
  std::vector<uint8_t> OrigA(24, 0), OrigB(24, 0), OrigC(24, 0);
  Save(0, kGuidA, CopyA, OrigA.data(), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Save(1, kGuidB, CopyB, OrigB.data(), 0);
  // Slot 2 is free, so slot 3 is past the end of the used slots.
  Save(3, kMissing, CopyC, OrigC.data(), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Slot(2)->Size = 0;

  sim::Machine::Current().ClearDebugLog();
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(OrigA, CopyA);
  EXPECT_EQ(OrigB, std::vector<uint8_t>(24, 0));
  EXPECT_EQ(OrigC, std::vector<uint8_t>(24, 0));
  // The messages are verbose-level: nothing at the default level.
  EXPECT_EQ(sim::Machine::Current().DebugLog(), "");
}

// The store is not protected: a slot whose copy would wrap the address space
// or land on the store itself is refused instead of being copied.
TEST_F(LockBoxStore, SlotsThatCopyOutOfBoundsAreRefused) {
  auto Copy = Pattern(64, 1);
  struct Case {
    const char* Name;
    UINT64 CopyAddress;
    UINT64 OrigAddress;
    UINT32 Size;
  };
  const UINT64 StoreBase = (UINTN)Store.data();
  const Case Cases[] = {
      {"copy wraps", 0xFFFFFFFFFFFFFFF0ULL, 0, 0x20},
      {"target wraps", (UINTN)Copy.data(), 0xFFFFFFFFFFFFFF00ULL, 0x200},
      {"target is the store", (UINTN)Copy.data(), StoreBase, 16},
      {"target ends in the store", (UINTN)Copy.data(), StoreBase - 8, 16},
      {"target starts at the store's last byte", (UINTN)Copy.data(), StoreBase + Store.size() - 1, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Save(0, kGuidA, Copy, nullptr, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    Slot(0)->CopyAddress = C.CopyAddress;
    Slot(0)->OrigAddress = C.OrigAddress;
    Slot(0)->Size = C.Size;
    std::vector<uint8_t> Before = Store;
    EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, nullptr), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(Store, Before);
  }
  // A target just past the store is fine.
  std::vector<uint8_t> Buffer(64, 0);
  Save(0, kGuidA, Copy, Buffer.data(), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(Buffer, Copy);
}

// The constructor itself works on the configured area at 0x806000.
TEST(LockBoxConstructor, UsesTheConfiguredArea) {
  void* Area = mmap((void*)(UINTN)FixedPcdGet32(PcdLockBoxStorageBase), FixedPcdGet32(PcdLockBoxStorageSize),
                    PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Area == MAP_FAILED) GTEST_SKIP() << "the fixed address is taken";
  ASSERT_EQ(Area, (void*)(UINTN)0x806000);
  EXPECT_EQ(LockBoxStorageInit(), RETURN_SUCCESS);
  EXPECT_EQ(*(UINT32*)Area, 0x5347424Cu);
  LOCK_BOX_ENTRY* End;
  EXPECT_EQ((UINTN)InternalLockBoxSlots(&End), 0x806000u + 12);
  EXPECT_EQ((UINTN)End, 0x806000u + 12 + 4048);
  EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, nullptr), EFI_NOT_FOUND);
  munmap(Area, FixedPcdGet32(PcdLockBoxStorageSize));
}

}  // namespace
