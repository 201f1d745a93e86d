// EFI_LOAD_OPTION variables read back: every length is checked against the
// variable's size before what it covers is used.
#include "BootManagerTestSupport.h"

#include <Library/MemoryAllocationLib.h>

namespace {

class LoadOptionBufferTest : public BootManagerTest {};

// Overwrites FilePathListLength, which follows the 4-byte attributes. The option is taken by
// value, so the caller's bytes stay intact for the next case.
Bytes WithPathLength(Bytes Option, uint16_t Length) {
  std::memcpy(Option.data() + 4, &Length, 2);
  return Option;
}

TEST_F(LoadOptionBufferTest, RefusesEveryMalformedLayout) {
  const Bytes Path = SamplePath();
  // The three optional bytes matter: a path length raised by 4 then passes the end of the variable
  // by a single byte, the tightest case of that kind.
  const Bytes Good = LoadOptionBytes(1, u"Disk", Path, {9, 8, 7});
  // The fixed header takes 4 + 2 bytes and the description five 2-byte characters, so the path
  // starts at 16 and its first node's length is at 18 and 19.
  const size_t PathAt = 6 + 10;  // "Disk" and its terminator
  Bytes NoEnd = LoadOptionBytes(1, u"Disk", hostfw::NodeOf(4, 4, {'a', 0, 0, 0}));
  Bytes ZeroNode = Good;
  ZeroNode[PathAt + 2] = 0;
  ZeroNode[PathAt + 3] = 0;
  Bytes ShortNode = Good;
  // A node's header alone takes 4 bytes, so 3 is the largest length that is still too short.
  ShortNode[PathAt + 2] = 3;
  Bytes LongNode = Good;
  LongNode[PathAt + 2] = 0xF0;
  // The end node lies beyond FilePathListLength although inside the variable.
  Bytes EndBeyondLength = WithPathLength(Good, (uint16_t)(Path.size() - 4));
  // Only part of a node header fits in the path's length.
  Bytes CutPath = hostfw::NodeOf(4, 4, {'a', 0, 0, 0});
  // The path is a whole 8-byte node plus the type and subtype of an end node, 10 bytes in all.
  // With no optional data behind it, reading the missing length field would also run past the
  // variable.
  CutPath.insert(CutPath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE});
  Bytes HalfHeader = LoadOptionBytes(1, u"Disk", CutPath);
  // The description runs up to the last byte, so a search for its terminator has to stop at the
  // variable's size.
  Bytes Unterminated = {1, 0, 0, 0, 4, 0, 'D', 0, 'i', 0};
  Bytes OddTail = {1, 0, 0, 0, 4, 0, 'D', 0, 0};  // the NUL would need one more byte

  struct {
    const char *What;
    Bytes Data;
  } const Cases[] = {
      {"only the header", Bytes(6, 0)},
      {"shorter than the header", Bytes(4, 1)},
      {"description without terminator", Unterminated},
      {"terminator cut in half", OddTail},
      {"zero FilePathListLength", WithPathLength(Good, 0)},
      {"FilePathListLength past the end", WithPathLength(Good, (uint16_t)(Path.size() + 4))},
      {"path without end node", NoEnd},
      {"node of length 0", ZeroNode},
      {"node shorter than its header", ShortNode},
      {"node reaching past the path", LongNode},
      {"end node past FilePathListLength", EndBeyondLength},
      {"node header cut by the length", HalfHeader},
  };
  // Each layout goes through the plain buffer check and through the store, so the reader is shown
  // to apply the check before it fills a record.
  for (const auto &Case : Cases) {
    EXPECT_FALSE(BmIsValidLoadOptionBuffer(Case.Data.data(), Case.Data.size())) << Case.What;
    ASSERT_EQ(SetRaw(u"Boot0001", Case.Data), EFI_SUCCESS);
    LoadOptionRecord Option{};
    EXPECT_EQ(BmVariableToLoadOption(u"Boot0001", &Option), EFI_INVALID_PARAMETER) << Case.What;
  }
  // The unaltered option passes, so the cases derived from it fail because of their one change.
  EXPECT_TRUE(BmIsValidLoadOptionBuffer(Good.data(), Good.size()));
  EXPECT_FALSE(BmIsValidLoadOptionBuffer(nullptr, 100));
  EXPECT_EQ(LeakedPool(), 0u);
}

// Paths whose first node is 1 to 3 bytes long, laid out so that a walk
// that took such a length at its word would step onto overlapping headers
// and still reach a well-formed end node; and end nodes of other lengths.
TEST_F(LoadOptionBufferTest, NodesShorterThanAHeaderAndOddEndNodesAreRefused) {
  // A walk that trusted the length 1 would step to offset 1 and read type 1, subtype 1 and, from
  // bytes 3 and 4, the length 0x0100. That leads to 1 + 256 = 257, where a proper end node fills
  // the last 4 of the 261 bytes.
  Bytes Length1(261, 0);
  Length1[0] = 1;
  Length1[1] = 1;
  Length1[2] = 1;  // the node at 1 reads as type 1, length 0x0100
  Length1[4] = 1;
  Length1[257] = END_DEVICE_PATH_TYPE;
  Length1[258] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Length1[259] = 4;
  // The other short lengths are built alike. Length 2 leads to a header at 2 whose length 4 leads
  // to the end node at 6; length 3 leads by way of offset 3 to the end node at 7. The long end
  // nodes fit their buffers exactly, so only a length other than 4 speaks against them.
  struct {
    const char *What;
    Bytes Path;
  } const Cases[] = {
      {"first node of length 1", Length1},
      {"first node of length 2", {1, 1, 2, 0, 4, 0, 0x7F, 0xFF, 4, 0}},
      {"first node of length 3", {1, 1, 3, 0, 5, 4, 0, 0x7F, 0xFF, 4, 0}},
      {"end node of length 5", {4, 4, 8, 0, 'a', 0, 0, 0, 0x7F, 0xFF, 5, 0, 0}},
      {"end node of length 8", {4, 4, 8, 0, 'a', 0, 0, 0, 0x7F, 0xFF, 8, 0, 0, 0, 0, 0}},
  };
  for (const auto &Case : Cases) {
    Bytes Data = LoadOptionBytes(1, u"Odd", Case.Path);
    EXPECT_FALSE(BmIsValidLoadOptionBuffer(Data.data(), Data.size())) << Case.What;
    // A size of 0 is the answer for a path that is not well formed.
    EXPECT_EQ(BmBoundedDevicePathSize(Case.Path.data(), Case.Path.size()), 0u) << Case.What;
  }

  // Read back as boot options, such variables are dropped from the order.
  ASSERT_EQ(SetRaw(u"Boot0001", LoadOptionBytes(1, u"Odd", Cases[4].Path)), EFI_SUCCESS);
  PutBootOption(2, u"Fine");
  SetOrder(u"BootOrder", {1, 2});
  UINTN Count = 0;
  LoadOptionRecord *Options = BmGetLoadOptions(&Count, LoadOptionTypeBoot);
  // Option 1 has the 8-byte end node and is left out; the order read back below has lost it too.
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Options[0].OptionNumber, 2u);
  BmFreeLoadOptions(Options, Count);
  EXPECT_EQ(Order(u"BootOrder"), std::vector<uint16_t>({2}));
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionBufferTest, TheFirstPathMayBeFollowedByMoreInsideTheLength) {
  Bytes Two = SamplePath(1);
  Bytes Second = SamplePath(2);
  Two.insert(Two.end(), Second.begin(), Second.end());
  Bytes Data = LoadOptionBytes(1, u"Two", Two, {5});
  ASSERT_EQ(SetRaw(u"Boot0002", Data), EFI_SUCCESS);
  LoadOptionRecord Option{};
  ASSERT_EQ(BmVariableToLoadOption(u"Boot0002", &Option), EFI_SUCCESS);
  // The record keeps the first path only, yet the optional data is still found behind both,
  // because its start follows from FilePathListLength and not from the first end node.
  EXPECT_EQ(GetDevicePathSize(Option.FilePath), SamplePath().size());
  ASSERT_EQ(Option.OptionalDataSize, 1u);
  EXPECT_EQ(Option.OptionalData[0], 5);
  BmFreeLoadOption(&Option);
}

TEST_F(LoadOptionBufferTest, ReadsEveryFieldOfAValidVariable) {
  Bytes Path = SamplePath(3);
  ASSERT_EQ(SetRaw(u"Driver00A1", LoadOptionBytes(0x109, u"Net driver", Path, {1, 2, 3, 4, 5})), EFI_SUCCESS);
  LoadOptionRecord Option{};
  ASSERT_EQ(BmVariableToLoadOption(u"Driver00A1", &Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 0xA1u);
  EXPECT_EQ(Option.OptionType, (UINT32)LoadOptionTypeDriver);
  EXPECT_EQ(Option.Attributes, 0x109u);
  EXPECT_EQ(std::u16string((char16_t *)Option.Description), u"Net driver");
  // The sizes must agree before the bytes are compared, or the comparison could read past the
  // copied path.
  ASSERT_EQ(GetDevicePathSize(Option.FilePath), Path.size());
  EXPECT_EQ(std::memcmp(Option.FilePath, Path.data(), Path.size()), 0);
  EXPECT_EQ(Bytes(Option.OptionalData, Option.OptionalData + Option.OptionalDataSize), Bytes({1, 2, 3, 4, 5}));
  // The caller named no vendor, so the record has to carry the global one.
  EXPECT_TRUE(CompareGuid(&Option.VendorGuid, &gEfiGlobalVariableGuid));
  EXPECT_EQ(Option.ExitData, nullptr);
  BmFreeLoadOption(&Option);

  // Nothing after the path: no optional data at all.
  ASSERT_EQ(SetRaw(u"Boot0001", LoadOptionBytes(1, u"", Path)), EFI_SUCCESS);
  ASSERT_EQ(BmVariableToLoadOption(u"Boot0001", &Option), EFI_SUCCESS);
  // Absent data is a null pointer with size 0, while an empty description is still a buffer
  // holding its terminator.
  EXPECT_EQ(Option.OptionalData, nullptr);
  EXPECT_EQ(Option.OptionalDataSize, 0u);
  EXPECT_EQ(Option.Description[0], 0);
  BmFreeLoadOption(&Option);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(LoadOptionBufferTest, RefusesBadNamesAndMissingVariables) {
  LoadOptionRecord Option{};
  // The variable exists under this very name, so the refusal below is due to the lower-case digit
  // and not to a missing variable.
  ASSERT_EQ(SetRaw(u"Boot000a", LoadOptionBytes(1, u"x", SamplePath())), EFI_SUCCESS);
  EXPECT_EQ(BmVariableToLoadOption(u"Boot000a", &Option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmVariableToLoadOption(u"Boot0009", &Option), EFI_NOT_FOUND);
  EXPECT_EQ(BmVariableToLoadOption(nullptr, &Option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmVariableToLoadOption(u"Boot0009", nullptr), EFI_INVALID_PARAMETER);
  // Options under another vendor are not the global one's.
  EFI_GUID Other = {0x1234, 1, 2, {3}};
  ASSERT_EQ(SetRaw(u"Boot0005", LoadOptionBytes(1, u"x", SamplePath()), 7, Other), EFI_SUCCESS);
  EXPECT_EQ(BmVariableToLoadOption(u"Boot0005", &Option), EFI_NOT_FOUND);
  // Reading with an explicit vendor finds the same name, and the record remembers which vendor it
  // came from.
  ASSERT_EQ(BmReadLoadOptionVariable(u"Boot0005", &Other, &Option), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(&Option.VendorGuid, &Other));
  BmFreeLoadOption(&Option);
}

TEST_F(LoadOptionBufferTest, AReadThatRunsOutOfMemoryHoldsNothing) {
  ASSERT_EQ(SetRaw(u"Boot0001", LoadOptionBytes(1, u"Disk", SamplePath(), {1, 2})), EFI_SUCCESS);
  // Lets 0, 1, 2 and so on allocations succeed before one fails, until the read needs no more than
  // were let through. With four allocations, rounds 0 to 3 fail and round 4 succeeds. Each failed
  // round must give back what it had already taken.
  for (unsigned Successes = 0;; Successes++) {
    LoadOptionRecord Option{};
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = BmVariableToLoadOption(u"Boot0001", &Option);
    // Failures are switched off before the checks and the cleanup, so they hit nothing but the
    // read.
    hostfw::StopFailingAllocations();
    if (Status == EFI_SUCCESS) {
      BmFreeLoadOption(&Option);
      EXPECT_EQ(LeakedPool(), 0u);
      // An earlier success would mean that a failed allocation had gone unnoticed.
      EXPECT_GE(Successes, 3u);  // buffer, description, path, data
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(LeakedPool(), 0u) << "after " << Successes << " allocations";
  }
}

}  // namespace
