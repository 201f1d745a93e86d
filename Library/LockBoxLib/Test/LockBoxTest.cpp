// The lock-box store as the S3 resume path reads it: a store laid out by a
// small stand-in of the saving side, then restores into buffers and in place,
// on the PEI test bed's bare foundation (the memory the resume runs on).
#include <PeiTestBed.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <Ppi/FirmwareVolume.h>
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
    Foundation = std::make_unique<peitest::BareFoundation>();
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

  // An in-place slot 0 of kGuidA exactly as a case describes it.
  struct RawSlot {
    const char* Name;
    UINT64 CopyAddress;
    UINT64 OrigAddress;
    UINT32 Size;
  };
  void SaveRaw(const RawSlot& Raw) {
    LOCK_BOX_ENTRY* Entry = Slot(0);
    Entry->Guid = kGuidA;
    Entry->CopyAddress = Raw.CopyAddress;
    Entry->OrigAddress = Raw.OrigAddress;
    Entry->Size = Raw.Size;
    Entry->Attributes = LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE;
  }

  static std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
    std::vector<uint8_t> Bytes(Size);
    for (size_t i = 0; i < Size; i++) Bytes[i] = (uint8_t)(Seed + i * 7);
    return Bytes;
  }

  std::unique_ptr<peitest::BareFoundation> Foundation;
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
  const UINT64 StoreBase = (UINTN)Store.data();
  const RawSlot Cases[] = {
      {"copy wraps", 0xFFFFFFFFFFFFFFF0ULL, 0, 0x20},
      {"target wraps", (UINTN)Copy.data(), 0xFFFFFFFFFFFFFF00ULL, 0x200},
      {"target is the store", (UINTN)Copy.data(), StoreBase, 16},
      {"target ends in the store", (UINTN)Copy.data(), StoreBase - 8, 16},
      {"target starts at the store's last byte", (UINTN)Copy.data(), StoreBase + Store.size() - 1, 1},
  };
  for (const RawSlot& C : Cases) {
    SCOPED_TRACE(C.Name);
    SaveRaw(C);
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

// The memory the resume runs on, as the foundation knows it: a firmware
// volume (through an FV PPI of the test's own) and page tables in force
// (PML4 -> PDPT -> PD, whose entry 0 maps a 2-MiB page and entry 1 points to
// a page table).
class FirmwareMemory : public LockBoxStore {
 protected:
  static EFI_STATUS EFIAPI VolumeInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI*, EFI_PEI_FV_HANDLE Handle,
                                      EFI_FV_INFO* Info) {
    std::memset(Info, 0, sizeof(*Info));
    Info->FvStart = Handle;
    Info->FvSize = kVolumeSize;
    return EFI_SUCCESS;
  }

  void SetUp() override {
    LockBoxStore::SetUp();
    Volume.assign(kVolumeSize, 0xFF);
    FvPpi.GetVolumeInfo = VolumeInfo;
    FvRecord.FvHandle = Volume.data();
    FvRecord.FvPpi = &FvPpi;
    Foundation->Private().Fv = &FvRecord;
    Foundation->Private().FvCount = 1;

    Tables = static_cast<uint64_t*>(std::aligned_alloc(4096, 4 * 4096));
    std::memset(Tables, 0, 4 * 4096);
    LargePage.assign(4096, 0);
    SmallPage.assign(4096, 0);
    Table(0)[0] = (UINTN)Table(1) | 0x3;
    Table(1)[0] = (UINTN)Table(2) | 0x3;
    Table(2)[0] = ((UINTN)LargePage.data() & ~0xFFFULL) | 0x83;  // a 2-MiB page, not a table
    Table(2)[1] = (UINTN)Table(3) | 0x3;
    Table(3)[0] = ((UINTN)SmallPage.data() & ~0xFFFULL) | 0x3;
    Table(3)[1] = (UINTN)Table(3) | 0x2;                          // not present
    sim::Machine::Current().Cpu().Cr[3] = (UINTN)Table(0);
  }

  void TearDown() override {
    sim::Machine::Current().Cpu().Cr[3] = 0;
    std::free(Tables);
  }

  uint64_t* Table(unsigned Index) { return Tables + 512 * Index; }

  static constexpr size_t kVolumeSize = 0x2000;
  std::vector<uint8_t> Volume, LargePage, SmallPage;
  EFI_PEI_FIRMWARE_VOLUME_PPI FvPpi{};
  PEI_FOUNDATION_FV_RECORD FvRecord{};
  uint64_t* Tables = nullptr;
};

// A slot that would copy over the memory the resume runs on, or take its
// data from there, is refused like a slot that wraps, and nothing is
// written anywhere.
TEST_F(FirmwareMemory, InPlaceRestoresOverTheFirmwaresMemoryAreRefused) {
  auto Copy = Pattern(64, 1);
  std::vector<uint8_t> Elsewhere(64, 0);
  uint8_t* PeiMemory = Foundation->Heap();
  const IA32_DESCRIPTOR& Idtr = Foundation->Idtr();
  const RawSlot Cases[] = {
      {"target in the PEI memory", (UINTN)Copy.data(), (UINTN)PeiMemory + Foundation->HeapSize() - 64, 64},
      {"target ends in the PEI memory", (UINTN)Copy.data(), (UINTN)PeiMemory - 8, 16},
      {"target over the services pointer below the IDT", (UINTN)Copy.data(), Idtr.Base - 8, 8},
      {"target over the IDT's last byte", (UINTN)Copy.data(), Idtr.Base + Idtr.Limit, 1},
      {"target in the firmware volume", (UINTN)Copy.data(), (UINTN)Volume.data() + 0x100, 64},
      {"target over the top page table", (UINTN)Copy.data(), (UINTN)Table(0) + 8, 8},
      {"target over the page directory", (UINTN)Copy.data(), (UINTN)Table(2) + 4088, 8},
      {"target over a page table", (UINTN)Copy.data(), (UINTN)Table(3), 64},
      {"saved copy in the PEI memory", (UINTN)PeiMemory, (UINTN)Elsewhere.data(), 64},
      {"saved copy in the firmware volume", (UINTN)Volume.data(), (UINTN)Elsewhere.data(), 64},
  };
  for (const RawSlot& C : Cases) {
    SCOPED_TRACE(C.Name);
    SaveRaw(C);
    std::vector<uint64_t> Tables0(Table(0), Table(0) + 4 * 512);
    std::vector<uint8_t> Heap(PeiMemory, PeiMemory + Foundation->HeapSize());
    std::vector<uint8_t> Fv = Volume;
    EXPECT_EQ(RestoreLockBox(&kGuidA, nullptr, nullptr), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_VOLUME_CORRUPTED);
    EXPECT_TRUE(std::equal(Heap.begin(), Heap.end(), PeiMemory));
    EXPECT_EQ(Volume, Fv);
    EXPECT_EQ(Elsewhere, std::vector<uint8_t>(64, 0));
    EXPECT_TRUE(std::equal(Tables0.begin(), Tables0.end(), Table(0)));
  }
}

TEST_F(FirmwareMemory, MemoryThePageTablesOnlyMapIsRestoredAndCallersMayUseTheirOwnBuffers) {
  auto Copy = Pattern(64, 7);
  // Pages mapped by a large-page entry and by a page-table entry are plain memory.
  Save(0, kGuidA, Copy, LargePage.data(), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Save(1, kGuidB, Copy, SmallPage.data(), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Copy.begin(), Copy.end(), LargePage.begin()));
  EXPECT_TRUE(std::equal(Copy.begin(), Copy.end(), SmallPage.begin()));

  // A caller's buffer lives in the PEI memory (its stack or pool).
  uint8_t* Buffer = Foundation->Heap() + Foundation->HeapSize() - 128;
  UINTN Length = 64;
  EXPECT_EQ(RestoreLockBox(&kGuidA, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer, Copy.data(), 64), 0);
}

TEST_F(FirmwareMemory, RangeCheckOfOtherResumeRecords) {
  EXPECT_TRUE(LockBoxRangeAvoidsFirmware((UINTN)SmallPage.data(), 4096));
  EXPECT_TRUE(LockBoxRangeAvoidsFirmware((UINTN)Foundation->Heap(), 0));
  EXPECT_FALSE(LockBoxRangeAvoidsFirmware((UINTN)Store.data() + 100, 1));
  EXPECT_FALSE(LockBoxRangeAvoidsFirmware((UINTN)Foundation->Heap() + 4096, 16));
  EXPECT_FALSE(LockBoxRangeAvoidsFirmware(0xFFFFFFFFFFFFF000ULL, 0x2000));
}

TEST_F(LockBoxStore, InPlaceRangeOfALockBox) {
  auto Copy = Pattern(32, 1);
  std::vector<uint8_t> Orig(32, 0);
  Save(0, kGuidA, Copy, Orig.data(), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Save(1, kGuidB, Copy, Orig.data(), 0);
  EFI_PHYSICAL_ADDRESS Address = 0;
  UINT64 Length = 0;
  EXPECT_EQ(GetLockBoxInPlaceRange(&kGuidA, &Address, &Length), EFI_SUCCESS);
  EXPECT_EQ(Address, (UINTN)Orig.data());
  EXPECT_EQ(Length, 32u);
  EXPECT_EQ(GetLockBoxInPlaceRange(&kGuidB, &Address, &Length), EFI_WRITE_PROTECTED);
  EXPECT_EQ(GetLockBoxInPlaceRange(&kMissing, &Address, &Length), EFI_NOT_FOUND);
  EXPECT_EQ(GetLockBoxInPlaceRange(&kGuidA, nullptr, &Length), EFI_INVALID_PARAMETER);
}

// The constructor itself works on the configured area at 0x806000.
TEST(LockBoxConstructor, UsesTheConfiguredArea) {
  peitest::BareFoundation Foundation;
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
