// Collecting all options of a type, with repair of order entries that name
// nothing loadable, and the recovery options found by walking the store.
#include "BootManagerTestSupport.h"

#include <Sim/Machine.h>
#include <TestMain/DeathPattern.h>

#include <algorithm>

namespace {

class LoadOptionCollectionTest : public BootManagerTest {};

// With a count of 0 the array is never touched, so a null result can be passed in.
std::vector<UINTN> NumbersOf(const LoadOptionRecord *Options, UINTN Count) {
  std::vector<UINTN> Numbers;
  for (UINTN Index = 0; Index < Count; Index++) {
    Numbers.push_back(Options[Index].OptionNumber);
  }
  return Numbers;
}

TEST_F(LoadOptionCollectionTest, ReturnsOptionsInOrderAndDropsMissingOnes) {
  SetOrder(u"BootOrder", {1, 2});
  PutBootOption(1, u"One");
  // A value that cannot be the answer, so the check below proves that the count was written.
  UINTN Count = 9;
  LoadOptionRecord *Options = BmGetLoadOptions(&Count, LoadOptionTypeBoot);
  ASSERT_NE(Options, nullptr);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(std::u16string((char16_t *)Options[0].Description), u"One");
  // The order in the store is repaired as well as the result: the entry for the missing Boot0002
  // is gone.
  EXPECT_EQ(Order(u"BootOrder"), std::vector<uint16_t>{1});
  EXPECT_NE(sim::Machine::Current().DebugLog().find(
                "[Bds] Boot0002 doesn't exist - Update ****Order variable to remove the reference!!"),
            std::string::npos);
  EXPECT_EQ(BmFreeLoadOptions(Options, Count), EFI_SUCCESS);

  SetOrder(u"BootOrder", {7, 3, 5});
  PutBootOption(3, u"Three");
  PutBootOption(5, u"Five");
  PutBootOption(7, u"Seven");
  Options = BmGetLoadOptions(&Count, LoadOptionTypeBoot);
  // The order variable decides the sequence; sorted by number it would be 3, 5, 7.
  EXPECT_EQ(NumbersOf(Options, Count), (std::vector<UINTN>{7, 3, 5}));
  BmFreeLoadOptions(Options, Count);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionCollectionTest, InvalidVariablesAreDroppedFromTheOrder) {
  SetOrder(u"DriverOrder", {4, 1, 2});
  // Six bytes hold the fixed header but no description, so this variable exists and is still not
  // an option.
  ASSERT_EQ(SetRaw(u"Driver0001", Bytes(6, 0)), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"Driver0002", LoadOptionBytes(1, u"Good", SamplePath())), EFI_SUCCESS);
  // The description 'x' fills the rest of the variable and has no terminator.
  ASSERT_EQ(SetRaw(u"Driver0004", {1, 0, 0, 0, 4, 0, 'x', 0}), EFI_SUCCESS);
  UINTN Count = 0;
  LoadOptionRecord *Options = BmGetLoadOptions(&Count, LoadOptionTypeDriver);
  // Both bad entries stand before the good one, so dropping them must neither end the collection
  // nor skip what follows.
  EXPECT_EQ(NumbersOf(Options, Count), std::vector<UINTN>{2});
  EXPECT_EQ(Order(u"DriverOrder"), std::vector<uint16_t>{2});
  BmFreeLoadOptions(Options, Count);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionCollectionTest, NothingToCollect) {
  UINTN Count = 5;
  EXPECT_EQ(BmGetLoadOptions(&Count, LoadOptionTypeBoot), nullptr);
  EXPECT_EQ(Count, 0u);
  SetOrder(u"SysPrepOrder", {8});
  Count = 5;
  EXPECT_EQ(BmGetLoadOptions(&Count, LoadOptionTypeSysPrep), nullptr);
  EXPECT_EQ(Count, 0u);
  EXPECT_FALSE(Exists(u"SysPrepOrder"));  // its only entry named nothing
  Count = 5;
  // The end marker of the enumeration is no type to collect, and the count is still set to 0.
  EXPECT_EQ(BmGetLoadOptions(&Count, LoadOptionTypeMax), nullptr);
  EXPECT_EQ(Count, 0u);
  Count = 5;
  EXPECT_EQ(BmGetLoadOptions(&Count, LoadOptionTypePlatformRecovery), nullptr);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionCollectionTest, ALackOfMemoryDoesNotCountAsAMissingOption) {
  SetOrder(u"BootOrder", {1, 2});
  PutBootOption(1, u"One");
  PutBootOption(2, u"Two");
  // The order, the array and the first option (buffer, description, path)
  // are had; the copy of the second one's description is not.
  hostfw::FailAllocations(2 + 4, 1);
  // Six allocations get through: the order, the array, three for the first option and the variable
  // buffer of the second. The seventh, for the second description, fails.
  UINTN Count = 0;
  LoadOptionRecord *Options = BmGetLoadOptions(&Count, LoadOptionTypeBoot);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(NumbersOf(Options, Count), std::vector<UINTN>{1});
  // Option 2 is left out of this result only. Were the order rewritten here, a passing shortage
  // would remove a good option for good.
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1, 2}));
  EXPECT_TRUE(Exists(u"Boot0002"));
  BmFreeLoadOptions(Options, Count);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionCollectionTest, AnArrayThatCannotBeHadGivesNoOptionsAndKeepsTheOrder) {
  SetOrder(u"BootOrder", {1});
  PutBootOption(1, u"One");
  UINTN Count = 7;
  // The order is read with the first allocation; the second, for the array, fails.
  hostfw::FailAllocations(1, 1);
  EXPECT_EQ(BmGetLoadOptions(&Count, LoadOptionTypeBoot), nullptr);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1}));
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionCollectionTest, RecoveryOptionsComeInAscendingNumberOrder) {
  Bytes Option = LoadOptionBytes(1, u"Recovery", SamplePath());
  // This type has no order variable, so the options are found by name and sorted by number. They
  // are written as 3, 1, 9 and must come back as 1, 3, 9.
  ASSERT_EQ(SetRaw(u"PlatformRecovery0003", Option, 6), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"PlatformRecovery0001", Option, 6), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"PlatformRecovery0002", Bytes(6, 0), 6), EFI_SUCCESS);  // invalid: skipped
  ASSERT_EQ(SetRaw(u"PlatformRecovery000a", Option, 6), EFI_SUCCESS);       // not an option name
  // A valid option with a valid name, but under another vendor, so it must not be collected.
  ASSERT_EQ(SetRaw(u"PlatformRecovery0000", Option, 6, EFI_GUID{0x55, 0, 0, {1}}), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"PlatformRecovery0002X", Option, 6), EFI_SUCCESS);
  // A sound option of another type, which the walk also meets and has to pass over.
  ASSERT_EQ(SetRaw(u"Boot0000", Option), EFI_SUCCESS);
  // A long name makes the walk grow its buffer.
  ASSERT_EQ(SetRaw(std::u16string(200, u'L'), {1}), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"PlatformRecovery0009", Option, 6), EFI_SUCCESS);
  UINTN Count = 0;
  LoadOptionRecord *Options = BmGetLoadOptions(&Count, LoadOptionTypePlatformRecovery);
  EXPECT_EQ(NumbersOf(Options, Count), (std::vector<UINTN>{1, 3, 9}));
  for (UINTN Index = 0; Index < Count; Index++) {
    EXPECT_EQ(Options[Index].OptionType, (UINT32)LoadOptionTypePlatformRecovery);
  }
  BmFreeLoadOptions(Options, Count);
  EXPECT_TRUE(Exists(u"PlatformRecovery0002"));  // nothing is deleted without an order
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionCollectionTest, VisitsEveryVariableOnce) {
  ASSERT_EQ(SetRaw(u"A", {1}), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(std::u16string(300, u'B'), {1}), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"C", {1}, 7, EFI_GUID{0x77, 0, 0, {0}}), EFI_SUCCESS);
  std::vector<std::u16string> Seen;
  // The lambda captures nothing, so it converts to a plain function pointer; the vector travels
  // through the context argument instead.
  auto Visitor = [](CONST CHAR16 *Name, CONST EFI_GUID *, VOID *Context) {
    static_cast<std::vector<std::u16string> *>(Context)->push_back((const char16_t *)Name);
  };
  EXPECT_EQ(BmVisitAllVariables(Visitor, &Seen), EFI_SUCCESS);
  // Sorting keeps the test independent of the sequence in which the store hands out names. A name
  // visited twice would still show as an extra element.
  std::sort(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, (std::vector<std::u16string>{u"A", std::u16string(300, u'B'), u"C"}));

  // The name buffer cannot grow: the walk ends without a leak.
  Seen.clear();
  // The first buffer is granted and its enlargement for the 300-character name is refused. The
  // walk has to report that and free the buffer it holds.
  hostfw::FailAllocations(1, 1);
  EXPECT_EQ(BmVisitAllVariables(Visitor, &Seen), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(LeakedPool(), 0u);
}

}  // namespace
