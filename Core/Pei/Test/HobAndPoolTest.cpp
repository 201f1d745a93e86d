// The HOB list services and pool at the edges of their limits.
#include <gtest/gtest.h>

#include <PeiTestBed.h>

using peitest::BareFoundation;
using peitest::WalkHobList;

namespace {

// HobLength is compared only when Status is EFI_SUCCESS, so the 0 in the refused rows is a filler,
// not an expected length.
struct CreateHobCase {
  UINT16 Length;
  EFI_STATUS Status;
  UINT16 HobLength;  // when built
};

TEST(PeiCreateHob, LengthLimits) {
  // Lengths are rounded up to a multiple of 8, so 9 becomes 16. 0xFFF8 is the largest multiple of
  // 8 that a UINT16 holds; 0xFFF9 would round to 0x10000 and has to be refused rather than wrap to
  // 0.
  const CreateHobCase Cases[] = {
      {0, EFI_SUCCESS, 8},  // a header's worth, not the end HOB handed out
      {1, EFI_SUCCESS, 8},
      {8, EFI_SUCCESS, 8},
      {9, EFI_SUCCESS, 16},
      {0xFFF8, EFI_SUCCESS, 0xFFF8},
      {0xFFF9, EFI_INVALID_PARAMETER, 0},
      {0xFFFF, EFI_INVALID_PARAMETER, 0},
  };
  for (const CreateHobCase& Case : Cases) {
    // Each case gets a fresh list, and 0x20000 bytes leave room for even the 0xFFF8 HOB, so a
    // refusal comes from the length and not from lack of space.
    BareFoundation Foundation(0x20000);
    UINT64 EndBefore = Foundation.Phit()->EfiEndOfHobList;
    VOID* Hob = nullptr;
    EXPECT_EQ(PeiCreateHob(Foundation.Services(), EFI_HOB_TYPE_GUID_EXTENSION, Case.Length, &Hob), Case.Status)
        << "length " << Case.Length;
    auto Hobs = WalkHobList(Foundation.Phit());
    if (Case.Status == EFI_SUCCESS) {
      // Handoff HOB, new HOB and end HOB. A fresh list has two entries, so a refused request must
      // still show two.
      ASSERT_EQ(Hobs.size(), 3u);
      EXPECT_EQ((UINTN)Hob, EndBefore) << "the HOB takes the place of the old end HOB";
      EXPECT_EQ(Hobs[1].Length, Case.HobLength);
      EXPECT_EQ(Foundation.Phit()->EfiEndOfHobList, EndBefore + Case.HobLength);
    } else {
      EXPECT_EQ(Hobs.size(), 2u);
    }
  }
}

TEST(PeiCreateHob, ExactlyTheFreeBytesFitOneMoreDoesNot) {
  BareFoundation Foundation(0x1000);
  EFI_HOB_HANDOFF_INFO_TABLE* Phit = Foundation.Phit();
  // The handoff and end HOBs take 64 of the 0x1000 bytes, so Free is 0xFC0. Free + 1 is 0xFC1 and
  // rounds up to 0xFC8, the length that the log line below must show.
  UINT16 Free = (UINT16)(Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom);
  VOID* Hob = nullptr;

  // One byte more than what is free fails and leaves the list alone.
  EXPECT_EQ(PeiCreateHob(Foundation.Services(), EFI_HOB_TYPE_GUID_EXTENSION, Free + 1, &Hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(WalkHobList(Phit).size(), 2u);
  std::string Log = sim::Machine::Current().DebugLog();
  EXPECT_NE(Log.find("PeiCreateHob fail: Length - 0x00000FC8"), std::string::npos) << Log;
  EXPECT_NE(Log.find("  FreeMemoryTop    - 0x"), std::string::npos);
  EXPECT_NE(Log.find("  FreeMemoryBottom - 0x"), std::string::npos);

  // The full amount still fits because the failed call took nothing. The end HOB needs no extra
  // space: its 8 bytes already lie below EfiFreeMemoryBottom.
  EXPECT_EQ(PeiCreateHob(Foundation.Services(), EFI_HOB_TYPE_GUID_EXTENSION, Free, &Hob), EFI_SUCCESS);
  EXPECT_EQ(Phit->EfiFreeMemoryBottom, Phit->EfiFreeMemoryTop);
  EXPECT_EQ(WalkHobList(Phit).size(), 3u);
  // Even one byte needs a whole 8-byte HOB, and nothing is free any more.
  EXPECT_EQ(PeiCreateHob(Foundation.Services(), EFI_HOB_TYPE_GUID_EXTENSION, 1, &Hob), EFI_OUT_OF_RESOURCES);
}

TEST(PeiGetHobList, NeedsAnOutPointer) {
  BareFoundation Foundation;
  EXPECT_EQ(PeiGetHobList(Foundation.Services(), nullptr), EFI_INVALID_PARAMETER);
  VOID* List = nullptr;
  EXPECT_EQ(PeiGetHobList(Foundation.Services(), &List), EFI_SUCCESS);
  EXPECT_EQ(List, Foundation.Phit());
}

TEST(PeiHandOffTable, StartsTheList) {
  BareFoundation Foundation(0x4000);
  EFI_HOB_HANDOFF_INFO_TABLE* Phit = Foundation.Phit();
  UINTN Base = (UINTN)Foundation.Heap();
  EXPECT_EQ(Phit->BootMode, 0u);
  EXPECT_EQ(Phit->EfiMemoryBottom, Base);
  EXPECT_EQ(Phit->EfiMemoryTop, Base + 0x4000);
  EXPECT_EQ(Phit->EfiFreeMemoryTop, Base + 0x4000);
  // The handoff HOB is 56 bytes long and the end HOB follows it directly; its 8 bytes put the free
  // bottom at 64.
  EXPECT_EQ(Phit->EfiEndOfHobList, Base + 56);
  EXPECT_EQ(Phit->EfiFreeMemoryBottom, Base + 64);
  EXPECT_EQ(WalkHobList(Phit).size(), 2u);
}

TEST(PeiAllocatePool, SizeLimits) {
  BareFoundation Foundation(0x20000);
  VOID* Buffer = nullptr;
  // A marker that is compared but not dereferenced: a refused call must leave the caller's pointer
  // as it was.
  VOID* Untouched = (VOID*)0x1234;

  // The pool sits behind an 8-byte HOB header: 0xFFF1 + 8 = 0xFFF9, which no longer rounds within
  // 16 bits, while 0xFFF0 + 8 = 0xFFF8 just does.
  EXPECT_EQ(PeiAllocatePool(Foundation.Services(), 0xFFF1, &Untouched), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Untouched, (VOID*)0x1234);
  EXPECT_EQ(WalkHobList(Foundation.Phit()).size(), 2u) << "a refused pool leaves the list alone";

  ASSERT_EQ(PeiAllocatePool(Foundation.Services(), 0xFFF0, &Buffer), EFI_SUCCESS);
  auto Hobs = WalkHobList(Foundation.Phit());
  ASSERT_EQ(Hobs.size(), 3u);
  EXPECT_EQ(Hobs[1].Type, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(Hobs[1].Length, 0xFFF8);
  EXPECT_EQ((const uint8_t*)Buffer, Hobs[1].Address + 8);
  EXPECT_EQ((UINTN)Buffer % 8, 0u);

  // 3 + 8 = 11 bytes, rounded up to 16. The HOB is entry 2 because the large pool is still entry
  // 1.
  ASSERT_EQ(PeiAllocatePool(Foundation.Services(), 3, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(WalkHobList(Foundation.Phit())[2].Length, 16);
}

TEST(PeiAllocatePool, FailsLeavingTheBufferWhenTheListIsFull) {
  // Only 0x200 - 64 = 0x1C0 bytes are free, so here the heap is the limit and not the 16-bit
  // length.
  BareFoundation Foundation(0x200);
  VOID* Buffer = (VOID*)0x5678;
  EXPECT_EQ(PeiAllocatePool(Foundation.Services(), 0x200, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, (VOID*)0x5678);
}

TEST(PeiServices, AWrongServicesPointerIsCaught) {
  BareFoundation Foundation;
  // The signature is spoiled in the private data behind the services pointer, so the service has
  // to notice it when it goes from that pointer to the data. The stop is caught and returned with
  // its log.
  Foundation.Private().Signature = SIGNATURE_32('N', 'o', 'p', 'e');
  VOID* List = nullptr;
  sim::Stop Stop = sim::RunUntilStop([&] { PeiGetHobList(Foundation.Services(), &List); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("CR has Bad Signature"), std::string::npos);
}

}  // namespace
