// Records: initialise, write, add, delete, compare and free.
#include "BootManagerTestSupport.h"

#include <Library/MemoryAllocationLib.h>

namespace {

// Exercises the whole life of a load option record: filling it in, storing it as a variable,
// reading it back, searching for it, listing it in an order variable, deleting it and freeing it.
// The tests build records with Record, call one library function, then check the raw variable
// bytes and the order list instead of trusting the returned status alone. Out-of-memory paths are
// driven by hostfw::FailAllocations, whose first argument is how many allocations succeed before
// the failure. Tests that end with LeakedPool() at zero must free each record first.
class LoadOptionVariableTest : public BootManagerTest {};

// Each refused call spoils one argument and keeps the rest valid, so a refusal can only come from
// that argument. Optional data and its size must agree: a pointer with size 0 is refused, and so
// is a null pointer with size 2.
TEST_F(LoadOptionVariableTest, InitializeChecksItsArguments) {
  Bytes Path = SamplePath();
  LoadOptionRecord Option{};
  UINT8 Data[2] = {1, 2};
  EXPECT_EQ(BmInitializeLoadOption(nullptr, 1, LoadOptionTypeBoot, 1, u"x", hostfw::AsPath(Path), nullptr, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmInitializeLoadOption(&Option, 1, LoadOptionTypeBoot, 1, nullptr, hostfw::AsPath(Path), nullptr, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmInitializeLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"x", nullptr, nullptr, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmInitializeLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"x", hostfw::AsPath(Path), Data, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmInitializeLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"x", hostfw::AsPath(Path), nullptr, 2),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmInitializeLoadOption(&Option, 1, LoadOptionTypeMax, 1, u"x", hostfw::AsPath(Path), nullptr, 0),
            EFI_INVALID_PARAMETER);
  // None of the refused calls was followed by a free, so a rejected initialise must not have kept
  // any pool.
  EXPECT_EQ(LeakedPool(), 0u);

  // The record holds copies, not the caller's buffers.
  ASSERT_EQ(BmInitializeLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"x", hostfw::AsPath(Path), Data, 2),
            EFI_SUCCESS);
  // Different addresses show that the record owns its path and data. It can therefore outlive Path
  // and Data, and freeing it does not touch them.
  EXPECT_NE((void *)Option.FilePath, (void *)Path.data());
  EXPECT_NE(Option.OptionalData, Data);
  EXPECT_EQ(BmFreeLoadOption(&Option), EFI_SUCCESS);
  EXPECT_EQ(BmFreeLoadOption(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BmFreeLoadOptions(nullptr, 3), EFI_NOT_FOUND);
  EXPECT_EQ(LeakedPool(), 0u);
}

// Initialising makes at least three allocations when optional data is given. The loop lets 0, 1
// and 2 of them succeed and fails the next one. The record is not freed after the failure, so a
// zero leak count proves that the function released its own earlier copies.
TEST_F(LoadOptionVariableTest, InitializeThatRunsOutOfMemoryHoldsNothing) {
  Bytes Path = SamplePath();
  UINT8 Data[2] = {1, 2};
  for (unsigned Successes = 0; Successes < 3; Successes++) {
    LoadOptionRecord Option{};
    hostfw::FailAllocations(Successes, 1);
    EXPECT_EQ(BmInitializeLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"x", hostfw::AsPath(Path), Data, 2),
              EFI_OUT_OF_RESOURCES);
    hostfw::StopFailingAllocations();
    EXPECT_EQ(LeakedPool(), 0u) << "after " << Successes << " allocations";
  }
}

// Checks both directions against an independent encoding: the stored bytes are compared with
// LoadOptionBytes, then the variable is parsed back. Number 0x2B becomes the name Boot002B, four
// upper-case hex digits. The data ends in a zero byte, so a reader that stopped at a terminator
// would lose it.
TEST_F(LoadOptionVariableTest, WriteThenReadGivesTheSameRecord) {
  Bytes Data = {0xDE, 0xAD, 0xBE, 0xEF, 0};
  LoadOptionRecord Written = Record(LoadOptionTypeBoot, u"UEFI Disk", SamplePath(4), Data, 0x2B);
  Written.Attributes = LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP;
  ASSERT_EQ(BmWriteLoadOptionVariable(&Written), EFI_SUCCESS);

  Bytes Stored;
  UINT32 Attributes = 0;
  ASSERT_TRUE(GetRaw(u"Boot002B", &Stored, &Attributes));
  // 7 is non-volatile (1) plus boot-service access (2) plus runtime access (4).
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(Stored, LoadOptionBytes(LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, u"UEFI Disk", SamplePath(4), Data));

  LoadOptionRecord Read{};
  ASSERT_EQ(BmVariableToLoadOption(u"Boot002B", &Read), EFI_SUCCESS);
  // Index 0 in an array of one means that the records are equal. The search ignores the option
  // number, which is why the next line checks it separately.
  EXPECT_EQ(BmFindLoadOption(&Written, &Read, 1), 0);
  EXPECT_EQ(Read.OptionNumber, 0x2Bu);
  BmFreeLoadOption(&Read);
  BmFreeLoadOption(&Written);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionVariableTest, WriteRefusesWhatCannotBeStored) {
  LoadOptionRecord Option = Record(LoadOptionTypeBoot, u"x", SamplePath());
  EXPECT_EQ(BmWriteLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);  // no number yet
  // A valid number is set first, so that the next refusal is due to the type alone.
  Option.OptionNumber = 1;
  Option.OptionType = LoadOptionTypeMax;
  EXPECT_EQ(BmWriteLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  Option.OptionType = LoadOptionTypeBoot;
  EXPECT_EQ(BmWriteLoadOptionVariable(nullptr), EFI_INVALID_PARAMETER);

  // A path longer than the 16-bit FilePathListLength can describe.
  Bytes Node = hostfw::NodeOf(4, 4, Bytes(0xF000, 'a'));
  // Each node fits its own 16-bit length, but the payloads alone add up to 0xF000 + 0x1000 =
  // 0x10000, one more than 0xFFFF. A length cut to 16 bits would describe a far shorter path.
  Bytes LongPath = hostfw::PathOf({Node, hostfw::NodeOf(4, 4, Bytes(0x1000, 'b'))});
  // The record borrows LongPath's memory for one call. Its own path has to be put back before
  // BmFreeLoadOption, which would otherwise release memory that belongs to the vector and lose the
  // original.
  EFI_DEVICE_PATH_PROTOCOL *Saved = Option.FilePath;
  Option.FilePath = hostfw::AsPath(LongPath);
  EXPECT_EQ(BmWriteLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  Option.FilePath = Saved;

  // No description is written as the empty one.
  CHAR16 *Description = Option.Description;
  // Description is swapped out and restored for the same reason as the path: the record still owns
  // the original string.
  Option.Description = nullptr;
  ASSERT_EQ(BmWriteLoadOptionVariable(&Option), EFI_SUCCESS);
  Option.Description = Description;
  Bytes Stored;
  ASSERT_TRUE(GetRaw(u"Boot0001", &Stored));
  EXPECT_EQ(Stored, LoadOptionBytes(1, u"", SamplePath()));
  BmFreeLoadOption(&Option);
}

// A variable lock protocol that records what it was asked to lock.
std::vector<std::u16string> gLockRequests;
EFI_STATUS EFIAPI RecordLock(CONST VARIABLE_LOCK_REQUEST_PROTOCOL *, CONST CHAR16 *Name, CONST EFI_GUID *Guid) {
  EXPECT_TRUE(CompareGuid(Guid, &gEfiGlobalVariableGuid));
  gLockRequests.push_back((const char16_t *)Name);
  return EFI_SUCCESS;
}

// A recovery option is written with boot-service and runtime access only (2 + 4 = 6), without the
// non-volatile bit, and its name is passed to the lock protocol once. Number 0xC gives
// PlatformRecovery000C.
TEST_F(LoadOptionVariableTest, RecoveryOptionsAreLockedAndNotNonVolatile) {
  VARIABLE_LOCK_REQUEST_PROTOCOL Lock = {RecordLock};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &VariableLockRequestProtocolGuid, EFI_NATIVE_INTERFACE, &Lock),
            EFI_SUCCESS);
  gLockRequests.clear();

  LoadOptionRecord Option = Record(LoadOptionTypePlatformRecovery, u"Recovery", SamplePath(), {}, 0xC);
  ASSERT_EQ(BmWriteLoadOptionVariable(&Option), EFI_SUCCESS);
  Bytes Stored;
  UINT32 Attributes = 0;
  ASSERT_TRUE(GetRaw(u"PlatformRecovery000C", &Stored, &Attributes));
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(gLockRequests, std::vector<std::u16string>{u"PlatformRecovery000C"});

  // Boot options are not locked.
  Option.OptionType = LoadOptionTypeBoot;
  // The same record is written again as a boot option. The request count staying at 1 shows that
  // locking depends on the type.
  ASSERT_EQ(BmWriteLoadOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(gLockRequests.size(), 1u);
  BmFreeLoadOption(&Option);
}

// The first five entries each differ from the key in one respect: type, letter case of the
// description, path, a data byte, and data length. The sixth differs only in its number and is the
// one that must be found.
TEST_F(LoadOptionVariableTest, FindComparesEveryField) {
  LoadOptionRecord Key = Record(LoadOptionTypeBoot, u"Disk", SamplePath(1), {1, 2});
  LoadOptionRecord Array[6] = {
      Record(LoadOptionTypeDriver, u"Disk", SamplePath(1), {1, 2}),
      Record(LoadOptionTypeBoot, u"disk", SamplePath(1), {1, 2}),
      Record(LoadOptionTypeBoot, u"Disk", SamplePath(2), {1, 2}),
      Record(LoadOptionTypeBoot, u"Disk", SamplePath(1), {1, 3}),
      Record(LoadOptionTypeBoot, u"Disk", SamplePath(1), {1}),
      Record(LoadOptionTypeBoot, u"Disk", SamplePath(1), {1, 2}, 7),  // the number does not count
  };
  EXPECT_EQ(BmFindLoadOption(&Key, Array, 6), 5);
  // With a count of 5 the matching entry at index 5 is out of reach, so the search returns -1.
  EXPECT_EQ(BmFindLoadOption(&Key, Array, 5), -1);
  // Entry 0 differed only by type. With the type made equal and the attributes cleared, the
  // attributes are the one remaining difference.
  Array[0].OptionType = LoadOptionTypeBoot;
  Array[0].Attributes = 0;
  EXPECT_EQ(BmFindLoadOption(&Key, Array, 5), -1);  // attributes differ

  // A key whose path continues past the other's end node is not equal.
  Bytes Longer = hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 1, 0, 0, 0}),
                                 hostfw::NodeOf(4, 4, {'a', 0, 0, 0}), hostfw::NodeOf(4, 4, {'b', 0, 0, 0})});
  LoadOptionRecord LongKey = Record(LoadOptionTypeBoot, u"Disk", Longer, {1, 2});
  EXPECT_EQ(BmFindLoadOption(&LongKey, Array, 6), -1);
  BmFreeLoadOption(&LongKey);

  for (LoadOptionRecord &Option : Array) {
    BmFreeLoadOption(&Option);
  }
  BmFreeLoadOption(&Key);
}

// The position is an index into the existing order {5, 7}. Position 1 gives {5, 0, 7}; position 2
// equals the current count and so appends, as LOAD_OPTION_ORDER_APPEND does. The record carries no
// number, so the lowest free one, 0, is chosen.
TEST_F(LoadOptionVariableTest, AddPlacesTheNewNumberInTheOrder) {
  struct {
    UINTN Position;
    std::vector<uint16_t> Expected;
  } const Cases[] = {
      {0, {0, 5, 7}},
      {1, {5, 0, 7}},
      {2, {5, 7, 0}},
      {LOAD_OPTION_ORDER_APPEND, {5, 7, 0}},
  };
  for (const auto &Case : Cases) {
    SetOrder(u"BootOrder", {5, 7});
    // A size of 0 deletes the variable. Without this, Boot0000 from the previous round would
    // satisfy the Exists check even if nothing had been written.
    gRT->SetVariable((CHAR16 *)u"Boot0000", &gEfiGlobalVariableGuid, 0, 0, nullptr);
    LoadOptionRecord Option = Record(LoadOptionTypeBoot, u"New", SamplePath());
    ASSERT_EQ(BmAddLoadOptionVariable(&Option, Case.Position), EFI_SUCCESS);
    // The chosen number is written back into the caller's record.
    EXPECT_EQ(Option.OptionNumber, 0u);
    EXPECT_EQ(Order(u"BootOrder"), Case.Expected) << Case.Position;
    EXPECT_TRUE(Exists(u"Boot0000"));
    BmFreeLoadOption(&Option);
  }
}

// The driver record has no number and receives 0, while the SysPrep record keeps the 0x3E it came
// with. Each goes into its own order variable, and BootOrder is not created as a side effect.
TEST_F(LoadOptionVariableTest, AddUsesEachTypesOwnOrderAndRefusesRecovery) {
  LoadOptionRecord Driver = Record(LoadOptionTypeDriver, u"Drv", SamplePath());
  ASSERT_EQ(BmAddLoadOptionVariable(&Driver, LOAD_OPTION_ORDER_APPEND), EFI_SUCCESS);
  LoadOptionRecord SysPrep = Record(LoadOptionTypeSysPrep, u"Prep", SamplePath(), {}, 0x3E);
  ASSERT_EQ(BmAddLoadOptionVariable(&SysPrep, LOAD_OPTION_ORDER_APPEND), EFI_SUCCESS);
  EXPECT_EQ(Order(u"DriverOrder"), std::vector<uint16_t>{0});
  EXPECT_EQ(Order(u"SysPrepOrder"), std::vector<uint16_t>{0x3E});
  EXPECT_TRUE(Exists(u"Driver0000"));
  EXPECT_TRUE(Exists(u"SysPrep003E"));
  EXPECT_FALSE(Exists(u"BootOrder"));

  LoadOptionRecord Recovery = Record(LoadOptionTypePlatformRecovery, u"R", SamplePath(), {}, 1);
  EXPECT_EQ(BmAddLoadOptionVariable(&Recovery, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmAddLoadOptionVariable(nullptr, 0), EFI_INVALID_PARAMETER);
  // Cut to 16 bits this would be the valid number 1, so it has to be refused before any narrowing.
  Driver.OptionNumber = 0x10001;
  EXPECT_EQ(BmAddLoadOptionVariable(&Driver, 0), EFI_INVALID_PARAMETER);

  // A number already in the order is not added twice.
  SysPrep.OptionNumber = 0x3E;
  EXPECT_EQ(BmAddLoadOptionVariable(&SysPrep, 0), EFI_ALREADY_STARTED);
  EXPECT_EQ(Order(u"SysPrepOrder"), std::vector<uint16_t>{0x3E});
  for (LoadOptionRecord *Option : {&Driver, &SysPrep, &Recovery}) {
    BmFreeLoadOption(Option);
  }
}

// Adding puts the number into the order first and writes the option second. Here {1} becomes {4,
// 1}, the write is refused, and 4 has to be taken out again. The undo must cover only the order:
// deleting Boot0004 as well would destroy an option that was there before the call.
TEST_F(LoadOptionVariableTest, AFailedWriteTakesTheNumberOutAndKeepsWhatWasThere) {
  SetOrder(u"BootOrder", {1});
  // Boot0004 exists outside the order with other attributes, so the
  // variable service refuses to overwrite it.
  Bytes Old = LoadOptionBytes(1, u"Old", SamplePath(9));
  ASSERT_EQ(SetRaw(u"Boot0004", Old, EFI_VARIABLE_BOOTSERVICE_ACCESS), EFI_SUCCESS);
  LoadOptionRecord Option = Record(LoadOptionTypeBoot, u"New", SamplePath(), {}, 4);
  EXPECT_TRUE(EFI_ERROR(BmAddLoadOptionVariable(&Option, 0)));
  EXPECT_EQ(Order(u"BootOrder"), std::vector<uint16_t>{1});
  Bytes Stored;
  ASSERT_TRUE(GetRaw(u"Boot0004", &Stored));
  EXPECT_EQ(Stored, Old);
  BmFreeLoadOption(&Option);
}

// Deleting does two independent things: it drops one occurrence of the number from the order and
// removes the variable. {3, 1, 3, 2} becomes {1, 3, 2} on the first call and {1, 2} on the second.
// The second returns EFI_NOT_FOUND because the variable is already gone, although the order still
// changed.
TEST_F(LoadOptionVariableTest, DeleteRemovesTheFirstOccurrenceAndTheVariable) {
  SetOrder(u"BootOrder", {3, 1, 3, 2});
  PutBootOption(3, u"Three");
  EXPECT_EQ(BmDeleteLoadOptionVariable(3, LoadOptionTypeBoot), EFI_SUCCESS);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1, 3, 2}));
  EXPECT_FALSE(Exists(u"Boot0003"));
  // Nothing left to delete: the order still loses the number.
  EXPECT_EQ(BmDeleteLoadOptionVariable(3, LoadOptionTypeBoot), EFI_NOT_FOUND);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1, 2}));
  // Another type's order is not touched.
  EXPECT_EQ(BmDeleteLoadOptionVariable(1, LoadOptionTypeDriver), EFI_NOT_FOUND);
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1, 2}));

  EXPECT_EQ(BmDeleteLoadOptionVariable(0x10000, LoadOptionTypeBoot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmDeleteLoadOptionVariable(1, LoadOptionTypeMax), EFI_INVALID_PARAMETER);

  // Number 2 is also listed in BootOrder, so the unchanged order afterwards shows that deleting a
  // recovery option edits no boot order.
  LoadOptionRecord Recovery = Record(LoadOptionTypePlatformRecovery, u"R", SamplePath(), {}, 2);
  ASSERT_EQ(BmWriteLoadOptionVariable(&Recovery), EFI_SUCCESS);
  EXPECT_EQ(BmDeleteLoadOptionVariable(2, LoadOptionTypePlatformRecovery), EFI_SUCCESS);
  EXPECT_FALSE(Exists(u"PlatformRecovery0002"));
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1, 2}));
  BmFreeLoadOption(&Recovery);
}

// Fails one allocation at three different stages and checks that neither the order nor Boot0006
// shows any sign of the attempt.
TEST_F(LoadOptionVariableTest, WriteAndAddThatRunOutOfMemoryLeaveNoTrace) {
  LoadOptionRecord Option = Record(LoadOptionTypeBoot, u"New", SamplePath(), {}, 6);
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(BmWriteLoadOptionVariable(&Option), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_FALSE(Exists(u"Boot0006"));

  // Reading the order fails: the order and the option are left alone.
  SetOrder(u"BootOrder", {1, 2});
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(BmAddLoadOptionVariable(&Option, 0), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1, 2}));
  EXPECT_FALSE(Exists(u"Boot0006"));

  // The option's bytes cannot be built after the order took the number.
  hostfw::FailAllocations(2, 1);
  EXPECT_EQ(BmAddLoadOptionVariable(&Option, 0), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Order(u"BootOrder"), (std::vector<uint16_t>{1, 2}));
  EXPECT_FALSE(Exists(u"Boot0006"));
  BmFreeLoadOption(&Option);
  EXPECT_EQ(LeakedPool(), 0u);
}

}  // namespace
