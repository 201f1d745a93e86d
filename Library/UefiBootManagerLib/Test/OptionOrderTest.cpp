// Order variables: free numbers, insertion and the refusal of duplicates.
#include "BootManagerTestSupport.h"
#include <TestMain/DeathPattern.h>

namespace {

// Checks how option numbers are chosen and inserted in the order variables. Tests seed an order
// with SetOrder or raw bytes, call BmGetFreeOptionNumber or BmInsertOptionNumber, and read the
// order back to see that refused or failed calls changed nothing.
class OptionOrderTest : public BootManagerTest {};

// The lowest number found neither in the type's order nor, for boot options, in BootNext is free.
// With {0, 1, 3} that is 2; once BootNext holds 2 it is 4. The SysPrep order {1, 0} shows that the
// list need not be sorted.
TEST_F(OptionOrderTest, FreeNumberSkipsTheOrderAndBootNext) {
  UINTN Number = 0;
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0u);  // no order at all

  SetOrder(u"BootOrder", {0, 1, 3});
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2u);
  ASSERT_EQ(SetRaw(u"BootNext", {2, 0}, 6), EFI_SUCCESS);
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 4u);

  // BootNext holds no number for the other types.
  SetOrder(u"DriverOrder", {0, 1, 3});
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeDriver, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2u);
  SetOrder(u"SysPrepOrder", {1, 0});
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeSysPrep, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2u);

  // A BootNext that is not one number names none.
  ASSERT_EQ(SetRaw(u"BootNext", {2}, 6), EFI_SUCCESS);
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2u);
}

// Taking a failed read for an empty order would hand out 0, which is in use, or replace the whole
// order with {5}. The 0x77 shows that the output is left alone on failure.
TEST_F(OptionOrderTest, ReadFailureIsNotAnEmptyOrder) {
  SetOrder(u"BootOrder", {0, 1});
  UINTN Number = 0x77;
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Number, 0x77u);
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 5, 0), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(OptionOrderTest, InsertKeepsTheOthersInOrderAndRefusesDuplicates) {
  // Position 5 lies past the end of the empty order, so the number goes to the end.
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 9, 5), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), std::vector<uint16_t>{9});
  UINT32 Attributes = 0;
  Bytes Data;
  ASSERT_TRUE(GetRaw(u"BootOrder", &Data, &Attributes));
  EXPECT_EQ(Attributes, 7u);

  // The order grows from {9} to {4, 9}, {4, 6, 9} and {4, 6, 9, 0xFFFF}. 0xFFFF is the largest
  // number accepted.
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 4, 0), EFI_SUCCESS);
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 6, 1), EFI_SUCCESS);
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 0xFFFF, (UINTN)-1), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{4, 6, 9, 0xFFFF}));
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 6, 0), EFI_ALREADY_STARTED);
  // Cut to 16 bits this would be 4, which is already listed. The different status shows that the
  // range is checked on the full value.
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 0x10004, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{4, 6, 9, 0xFFFF}));
  EXPECT_EQ(LeakedPool(), 0u);
}

// The bytes 1, 0, 2 hold the single number 1 and a stray byte. An insertion rebuilds the order
// from whole numbers, so appending 2 gives {1, 2} and the stray byte disappears.
TEST_F(OptionOrderTest, AnOddTrailingByteIsNoNumber) {
  ASSERT_EQ(SetRaw(u"BootOrder", {1, 0, 2}), EFI_SUCCESS);
  UINTN Number = 0;
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0u);
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 2, (UINTN)-1), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1, 2}));
}

TEST_F(OptionOrderTest, InsertThatCannotBuildTheNewOrderFailsAndKeepsTheOrder) {
  SetOrder(u"BootOrder", {1});
  // The first allocation, which reads the order, succeeds; the one for the new list fails.
  hostfw::FailAllocations(1, 1);
  EXPECT_EQ(BmInsertOptionNumber(u"BootOrder", 2, 0), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1}));
  EXPECT_EQ(LeakedPool(), 0u);
}

}  // namespace
