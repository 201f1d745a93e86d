// The helpers the rest of the library shares: the PE check of loaded files,
// multi-instance paths, and variable writes that report their failure.
#include "BootManagerTestSupport.h"

#include <Guid/StatusCodeDataTypeVariable.h>
#include <Library/MemoryAllocationLib.h>
#include <Sim/Machine.h>

#include <memory>

extern "C" {
// Tests the library's shared helpers on hand-built bytes: the PE header check, removal and lookup
// of instances in multi-instance device paths, reporting of failed variable writes, and debug
// printing of a path. ImageOf and MultiOf build the inputs, and PathBytes turns a returned path
// into bytes that can be compared. A returned path is freed only when it is not the input itself,
// because the inputs live in vectors and not in pool.
EFI_GUID gEfiCallerIdGuid = {0xB007AB1E, 0x6101, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
}

namespace {

class SharedHelpersTest : public BootManagerTest {};

// A minimal image: DOS header with e_lfanew, then the PE headers.
Bytes ImageOf(uint16_t Machine, uint16_t Magic, uint16_t Subsystem, uint32_t PeAt = 0x80, size_t Size = 0x200) {
  Bytes Image(Size, 0);
  auto Put16 = [&](size_t At, uint16_t Value) { std::memcpy(&Image[At], &Value, 2); };
  Image[0] = 'M';
  Image[1] = 'Z';
  std::memcpy(&Image[60], &PeAt, 4);
  // The sum is made in size_t: in 32 bits, 0xFFFFFFF0 + 96 would wrap to 0x50 and appear to fit.
  if ((size_t)PeAt + 96 <= Size) {
    std::memcpy(&Image[PeAt], "PE\0\0", 4);
    // Offsets count from the PE signature: the machine follows its 4 bytes, the optional header
    // starts after the 20-byte file header at 24, and the subsystem is 68 bytes into it at 92, in
    // PE32 and PE32+ alike.
    Put16(PeAt + 4, Machine);
    Put16(PeAt + 24, Magic);
    Put16(PeAt + 92, Subsystem);
  }
  return Image;
}

// Subsystem 10 is a UEFI application, 11 a boot-service driver and 12 a runtime driver. Driver
// options accept 11 and 12, while boot, SysPrep and recovery options need 10.
TEST_F(SharedHelpersTest, PeCheckMatchesTheSubsystemToTheType) {
  Bytes App = ImageOf(0x8664, 0x20B, 10);
  Bytes Driver = ImageOf(0x8664, 0x20B, 11);
  Bytes RtDriver = ImageOf(0x0EBC, 0x10B, 12);
  EXPECT_TRUE(BmIsPeHeaderValidForType(LoadOptionTypeBoot, App.data(), App.size()));
  EXPECT_TRUE(BmIsPeHeaderValidForType(LoadOptionTypeSysPrep, App.data(), App.size()));
  EXPECT_TRUE(BmIsPeHeaderValidForType(LoadOptionTypePlatformRecovery, App.data(), App.size()));
  EXPECT_FALSE(BmIsPeHeaderValidForType(LoadOptionTypeDriver, App.data(), App.size()));
  EXPECT_TRUE(BmIsPeHeaderValidForType(LoadOptionTypeDriver, Driver.data(), Driver.size()));
  EXPECT_TRUE(BmIsPeHeaderValidForType(LoadOptionTypeDriver, RtDriver.data(), RtDriver.size()));
  EXPECT_FALSE(BmIsPeHeaderValidForType(LoadOptionTypeBoot, Driver.data(), Driver.size()));
}

TEST_F(SharedHelpersTest, PeCheckRefusesDamagedOrShortImages) {
  Bytes BadDos = ImageOf(0x8664, 0x20B, 10);
  BadDos[0] = 'N';
  Bytes BadPe = ImageOf(0x8664, 0x20B, 10);
  // The PE header starts at 0x80, so this changes the E of its signature.
  BadPe[0x81] = 'F';
  // Each row has one defect. 63 bytes is one short of a DOS header, and 263 is one short of the
  // 264 bytes of PE32+ headers (4 + 20 + 240). With an offset of 0xFFFFFFF0, adding 264 in 32 bits
  // would wrap to 0xF8 and pass a bounds check against 0x200.
  struct {
    const char *What;
    Bytes Image;
  } const Cases[] = {
      {"smaller than the DOS header", Bytes(63, 'M')},
      {"no DOS signature", BadDos},
      {"no PE signature", BadPe},
      {"e_lfanew past the end", ImageOf(0x8664, 0x20B, 10, 0x400)},
      {"headers cut short", ImageOf(0x8664, 0x20B, 10, 0x80, 0x80 + 263)},
      {"e_lfanew near 4 GiB", ImageOf(0x8664, 0x20B, 10, 0xFFFFFFF0u)},
      {"ia32 machine", ImageOf(0x014C, 0x10B, 10)},
      {"unknown magic", ImageOf(0x8664, 0x107, 10)},
      {"unknown subsystem", ImageOf(0x8664, 0x20B, 13)},
  };
  for (const auto &Case : Cases) {
    // Most rows carry subsystem 10, which a driver option refuses anyway, so the boot type is the
    // run that shows the defect itself being caught.
    for (LoadOptionType Type : {LoadOptionTypeDriver, LoadOptionTypeBoot}) {
      Bytes Image = Case.Image;
      if (std::string(Case.What) == "unknown subsystem" && Type == LoadOptionTypeDriver) {
        continue;
      }
      EXPECT_FALSE(BmIsPeHeaderValidForType(Type, Image.data(), Image.size())) << Case.What;
    }
  }
  // Headers that end exactly at the end of the buffer are accepted, which fixes the limit from the
  // other side of the 263-byte row.
  Bytes Exact = ImageOf(0x8664, 0x20B, 10, 0x80, 0x80 + 264);
  EXPECT_TRUE(BmIsPeHeaderValidForType(LoadOptionTypeBoot, Exact.data(), Exact.size()));
  EXPECT_FALSE(BmIsPeHeaderValidForType(LoadOptionTypeBoot, nullptr, 0x1000));
}

// Joins complete paths into one multi-instance path. Each input must finish with its own end node.
Bytes MultiOf(std::initializer_list<Bytes> Instances) {
  Bytes Out;
  for (const Bytes &Instance : Instances) {
    if (!Out.empty()) {
      // An end node is four bytes: type, subtype and a 16-bit length. The subtype is therefore at
      // size - 3, and changing it turns the end of the whole path into the end of one instance.
      // The last instance keeps its original end node.
      Out[Out.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    Out.insert(Out.end(), Instance.begin(), Instance.end());
  }
  return Out;
}

// Copies the path into a vector, end nodes included, so the result stays valid after the path is
// freed.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const uint8_t *Start = reinterpret_cast<const uint8_t *>(Path);
  return Bytes(Start, Start + GetDevicePathSize(Path));
}

// Removing A from {A, B, A, C} leaves {B, C} in new pool that the caller frees. The prefix used
// further down agrees with the first node of B only, so just B goes.
TEST_F(SharedHelpersTest, RemovesTheInstancesThatMatch) {
  Bytes A = SamplePath(1), B = SamplePath(2), C = SamplePath(3);
  Bytes Multi = MultiOf({A, B, A, C});
  EFI_DEVICE_PATH_PROTOCOL *Left = BmRemoveMatchingInstances(hostfw::AsPath(Multi), hostfw::AsPath(A));
  ASSERT_NE(Left, nullptr);
  EXPECT_EQ(PathBytes(Left), MultiOf({B, C}));
  FreePool(Left);

  // A shorter single path matches every instance that starts with it.
  Bytes Prefix = hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 2, 0, 0, 0})});
  Left = BmRemoveMatchingInstances(hostfw::AsPath(Multi), hostfw::AsPath(Prefix));
  EXPECT_EQ(PathBytes(Left), MultiOf({A, A, C}));
  FreePool(Left);

  Bytes Only = MultiOf({A, A});
  // Null here means that every instance matched, not that something failed.
  EXPECT_EQ(BmRemoveMatchingInstances(hostfw::AsPath(Only), hostfw::AsPath(A)), nullptr);
  // With nothing to match, the input pointer itself comes back, not a copy. Callers have to
  // compare pointers before freeing the result.
  EXPECT_EQ(BmRemoveMatchingInstances(hostfw::AsPath(Multi), nullptr), hostfw::AsPath(Multi));
  EXPECT_EQ(BmRemoveMatchingInstances(nullptr, hostfw::AsPath(A)), nullptr);
  EXPECT_EQ(Multi, MultiOf({A, B, A, C}));  // the input is left as it was
  EXPECT_EQ(LeakedPool(), 0u);
}

// Lookup is stricter than removal: an instance has to be equal as a whole, so the prefix that
// removed B above is not found here.
TEST_F(SharedHelpersTest, FindsAWholeInstance) {
  Bytes A = SamplePath(1), B = SamplePath(2);
  Bytes Multi = MultiOf({A, B});
  EXPECT_TRUE(BmPathHasInstance(hostfw::AsPath(Multi), hostfw::AsPath(B)));
  EXPECT_TRUE(BmPathHasInstance(hostfw::AsPath(Multi), hostfw::AsPath(A)));
  Bytes C = SamplePath(3);
  EXPECT_FALSE(BmPathHasInstance(hostfw::AsPath(Multi), hostfw::AsPath(C)));
  Bytes Prefix = hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 2, 0, 0, 0})});
  EXPECT_FALSE(BmPathHasInstance(hostfw::AsPath(Multi), hostfw::AsPath(Prefix)));
  EXPECT_FALSE(BmPathHasInstance(nullptr, hostfw::AsPath(A)));
  EXPECT_FALSE(BmPathHasInstance(hostfw::AsPath(Multi), nullptr));
  EXPECT_EQ(LeakedPool(), 0u);
}

// An instance of 32 bytes or more is compared in wide steps: a shorter path
// held in a buffer of its exact size must not be read over the instance's
// size.
TEST_F(SharedHelpersTest, AShortPathIsNeverReadOverALongerInstance) {
  // The long instance takes 12 + 6 + 14 + 4 = 36 bytes and the short path 12 + 4 = 16. Both begin
  // with the same node, so the contents alone do not differ early.
  Bytes Long = hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}),
                               hostfw::NodeOf(1, 1, {0, 2}), hostfw::NodeOf(4, 4, {'l', 0, 'o', 0, 'n', 0, 'g', 0, 0, 0})});
  ASSERT_GE(Long.size(), 32u);
  Bytes Multi = MultiOf({Long, SamplePath(2)});
  Bytes Short = hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0})});
  // The short path gets an allocation of exactly its own size, so comparing over 36 bytes would
  // read outside it.
  std::unique_ptr<uint8_t[]> Exact(new uint8_t[Short.size()]);
  std::memcpy(Exact.get(), Short.data(), Short.size());
  auto *Single = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Exact.get());
  EXPECT_FALSE(BmPathHasInstance(hostfw::AsPath(Multi), Single));
  EXPECT_TRUE(BmPathHasInstance(hostfw::AsPath(Multi), hostfw::AsPath(Long)));
}

TEST_F(SharedHelpersTest, InstancesAreNeverLostToAFailureOrAnUnmeasurablePath) {
  Bytes A = SamplePath(1), B = SamplePath(2), C = SamplePath(3);
  Bytes Multi = MultiOf({A, B, C});
  // A path with a node shorter than its header has no size to compare over.
  Bytes Broken = {2, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  // The two functions treat the same bad path differently: removal falls back to the input
  // pointer, while copying reports an error and sets no result.
  EXPECT_EQ(BmRemoveMatchingInstances(hostfw::AsPath(Multi), hostfw::AsPath(Broken)), hostfw::AsPath(Multi));
  EFI_DEVICE_PATH_PROTOCOL *Kept = nullptr;
  EXPECT_EQ(BmCopyUnmatchedInstances(hostfw::AsPath(Multi), hostfw::AsPath(Broken), &Kept), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Kept, nullptr);

  // Each copy and append failing in turn: either the whole answer or the
  // input untouched, never a path with some instances missing.
  for (unsigned Successes = 0;; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = BmCopyUnmatchedInstances(hostfw::AsPath(Multi), hostfw::AsPath(B), &Kept);
    EFI_DEVICE_PATH_PROTOCOL *Left = BmRemoveMatchingInstances(hostfw::AsPath(Multi), hostfw::AsPath(B));
    hostfw::StopFailingAllocations();
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(PathBytes(Kept), MultiOf({A, C}));
      FreePool(Kept);
      // The input is vector storage, so only a new path may go to FreePool.
      if (Left != hostfw::AsPath(Multi)) {
        FreePool(Left);
      }
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Kept, nullptr);
    ASSERT_TRUE(Left == hostfw::AsPath(Multi) || PathBytes(Left) == MultiOf({A, C})) << Successes;
    if (Left != hostfw::AsPath(Multi)) {
      FreePool(Left);
    }
    EXPECT_EQ(LeakedPool(), 0u) << "after " << Successes << " allocations";
  }
  EXPECT_EQ(Multi, MultiOf({A, B, C}));
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(SharedHelpersTest, AFailedWriteIsReportedWithTheVariableAndData) {
  // Codes reported earlier would upset the exact counts below.
  hostfw::ClearStatusCodes();
  UINT16 Number = 5;
  EXPECT_EQ(BmSetVariableWithReport(u"BootCurrent", &gEfiGlobalVariableGuid, 6, 2, &Number), EFI_SUCCESS);
  EXPECT_TRUE(hostfw::StatusCodes().empty());

  // Runtime access without boot-service access is refused by the store.
  EXPECT_EQ(BmSetVariableWithReport(u"BootCurrent", &gEfiGlobalVariableGuid, EFI_VARIABLE_RUNTIME_ACCESS, 2, &Number),
            EFI_INVALID_PARAMETER);
  auto Codes = hostfw::StatusCodes();
  ASSERT_EQ(Codes.size(), 1u);
  EXPECT_EQ(Codes[0].Type, (uint32_t)EFI_ERROR_CODE);
  EXPECT_EQ(Codes[0].Value, 0x03058002u);
  ASSERT_TRUE(Codes[0].HasData);
  EXPECT_TRUE(CompareGuid(&Codes[0].DataType, &SetVariableStatusCodeDataGuid));
  // The data is a 48-byte head, then the name, then the value. BootCurrent has 11 characters and a
  // terminator, 12 * 2 = 24 bytes, and the value takes 2.
  ASSERT_EQ(Codes[0].Data.size(), 48u + 24 + 2);
  // Copied out of the byte buffer so that the fields can be read without relying on its alignment.
  SetVariableStatusRecord Head;
  std::memcpy(&Head, Codes[0].Data.data(), sizeof Head);
  EXPECT_TRUE(CompareGuid(&Head.Guid, &gEfiGlobalVariableGuid));
  EXPECT_EQ(Head.NameSize, 24u);
  EXPECT_EQ(Head.DataSize, 2u);
  EXPECT_EQ(Head.SetStatus, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Head.Attributes, (UINT32)EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(Head.Reserved, 0u);
  EXPECT_EQ(std::u16string((const char16_t *)&Codes[0].Data[48]), u"BootCurrent");
  // The value starts at 72, and its first byte is the low byte of the 16-bit number 5.
  EXPECT_EQ(Codes[0].Data[48 + 24], 5);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(SharedHelpersTest, PrintsAPathAsText) {
  Bytes Path = SamplePath(1);
  // With the log emptied first, the equality below also proves that printing adds no prefix or
  // line break.
  sim::Machine::Current().ClearDebugLog();
  BmDebugPrintDevicePath(hostfw::AsPath(Path));
  EXPECT_EQ(sim::Machine::Current().DebugLog(), hostfw::DevicePathToText(hostfw::AsPath(Path)));
  EXPECT_EQ(LeakedPool(), 0u);
}

}  // namespace
