// After migration, the database's pointers into moved memory move with it.
#include <gtest/gtest.h>

#include <PeiTestBed.h>

#include <Guid/HobList.h>

using peitest::BareFoundation;

namespace {

TEST(ConvertPpiPointers, MovesWhatLayInEachMovedRange) {
  BareFoundation Foundation;
  PEI_FOUNDATION_PRIVATE_DATA& Private = Foundation.Private();

  // Old temporary RAM: stack [0x10000, 0x14000), heap [0x14000, 0x18000),
  // one hole [0x18000, 0x19000); each moved by its own offset.
  EFI_SEC_PEI_HAND_OFF SecCoreData = {};
  SecCoreData.StackBase = (VOID*)0x10000;
  SecCoreData.StackSize = 0x4000;
  SecCoreData.PeiTemporaryRamBase = (VOID*)0x14000;
  SecCoreData.PeiTemporaryRamSize = 0x4000;
  Private.HoleData[1] = {0x18000, 0x1000, 0, TRUE};

  // The descriptors were already copied to their new places (host memory
  // here); the slots still hold the old addresses.
  EFI_PEI_PPI_DESCRIPTOR InHeap = {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID*)0x14100, (VOID*)0x10100};
  EFI_PEI_PPI_DESCRIPTOR InStack = {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID*)0x10200, (VOID*)0x500000};
  EFI_PEI_NOTIFY_DESCRIPTOR InHole = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, (EFI_GUID*)0x18010,
                                      (EFI_PEIM_NOTIFY_ENTRY_POINT)0x18020};
  EFI_PEI_PPI_DESCRIPTOR Elsewhere = {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID*)0x14100, (VOID*)0x10100};

  PEI_PPI_DATABASE& Data = Private.PpiData;
  // Where each descriptor was before the move, from its new address.
  UINTN OldInHeap = 0x14800;
  UINTN OldInStack = 0x13000;
  UINTN OldInHole = 0x18400;
  Data.PpiListPtrs[0].Raw = (VOID*)OldInHeap;
  Data.PpiListPtrs[1].Raw = (VOID*)OldInStack;
  Data.PpiListPtrs[2].Ppi = &Elsewhere;
  Data.PpiListEnd = 3;
  Data.PpiListPtrs[63].Raw = (VOID*)OldInHole;
  Data.NotifyListEnd = 62;
  Data.PpiListPtrs[10].Raw = (VOID*)0x14900;  // a free slot: left alone

  // The conversion reads the descriptors at their new addresses; lay the
  // test's descriptors there by choosing offsets that lead to them.
  Private.HeapOffset = OldInHeap - (UINTN)&InHeap;
  Private.HeapOffsetPositive = FALSE;
  Private.StackOffset = (UINTN)&InStack - OldInStack;
  Private.StackOffsetPositive = TRUE;
  Private.HoleData[1].Offset = (UINTN)&InHole - OldInHole;

  ConvertPpiPointers(&SecCoreData, &Private);

  EXPECT_EQ(Data.PpiListPtrs[0].Ppi, &InHeap);
  EXPECT_EQ((UINTN)InHeap.Guid, 0x14100 - Private.HeapOffset) << "its GUID lay in the heap too";
  EXPECT_EQ((UINTN)InHeap.Ppi, 0x10100u) << "an interface in another range is not this range's business";

  EXPECT_EQ(Data.PpiListPtrs[1].Ppi, &InStack);
  EXPECT_EQ((UINTN)InStack.Guid, 0x10200 + Private.StackOffset);
  EXPECT_EQ((UINTN)InStack.Ppi, 0x500000u);

  EXPECT_EQ(Data.PpiListPtrs[63].Notify, &InHole);
  EXPECT_EQ((UINTN)InHole.Guid, 0x18010 + Private.HoleData[1].Offset);
  EXPECT_EQ((UINTN)InHole.Notify, 0x18020 + Private.HoleData[1].Offset);

  EXPECT_EQ(Data.PpiListPtrs[2].Ppi, &Elsewhere);
  EXPECT_EQ((UINTN)Elsewhere.Guid, 0x14100u) << "a descriptor outside the moved ranges is not touched";
  EXPECT_EQ((UINTN)Data.PpiListPtrs[10].Raw, 0x14900u);
}

TEST(ConvertPpiPointers, APointerMovedOnceIsNotMovedAgain) {
  // The heap moves down by exactly the stack's size, onto the old stack
  // range; a heap descriptor must not then be moved by the stack's offset.
  BareFoundation Foundation;
  PEI_FOUNDATION_PRIVATE_DATA& Private = Foundation.Private();
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiHobListGuid, nullptr};
  UINTN Old = (UINTN)&Descriptor + 0x4000;

  EFI_SEC_PEI_HAND_OFF SecCoreData = {};
  SecCoreData.PeiTemporaryRamBase = (VOID*)(Old & ~(UINTN)0xFFF);
  SecCoreData.PeiTemporaryRamSize = 0x2000;
  SecCoreData.StackBase = (VOID*)((Old & ~(UINTN)0xFFF) - 0x4000);
  SecCoreData.StackSize = 0x4000;
  Private.HeapOffset = 0x4000;
  Private.HeapOffsetPositive = FALSE;
  Private.StackOffset = 0x1000;
  Private.StackOffsetPositive = TRUE;
  Private.PpiData.PpiListPtrs[0].Raw = (VOID*)Old;
  Private.PpiData.PpiListEnd = 1;

  ConvertPpiPointers(&SecCoreData, &Private);
  EXPECT_EQ(Private.PpiData.PpiListPtrs[0].Ppi, &Descriptor);
}

}  // namespace
