// The dispatcher on volumes built by the project's image tool: a-priori
// order, dependency chains over several passes, register-for-shadow,
// migration into permanent memory (with a hole, temporary RAM sealed
// afterwards), Security2 and authentication, nested volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <ImageTool.h>

#include "DispatchBed.h"

#include <PeiTestBed.h>

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MemoryDiscovered.h>

#include "../../Security/Security.h"

using dispatchtest::Bed;
using dispatchtest::Bytes;
using dispatchtest::PeimFile;
using dispatchtest::TestGuid;

namespace {

std::string GuidText(uint8_t Tag) {
  EFI_GUID G = TestGuid(Tag);
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// PPIs the test PEIMs install, by tag (descriptors live "in their images").
struct TestPpi {
  EFI_GUID Guid;
  UINTN Interface;
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
};
// Static storage, indexed by tag: it lies outside temporary RAM, so descriptors installed before
// memory stay valid after migration and after the sealing.
TestPpi gPpis[256];

// The list is a single descriptor, so it carries the terminate flag itself. Install each tag once
// in a run, as a second call reuses the same descriptor.
EFI_STATUS InstallTestPpi(uint8_t Tag) {
  TestPpi& P = gPpis[Tag];
  P.Guid = TestGuid(Tag);
  P.Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &P.Guid, &P.Interface};
  return PeiServicesInstallPpi(&P.Descriptor);
}

// An entry that records its name and installs the PPI of its tag.
dispatchtest::PeimEntry Records(std::string Name, int InstallsTag = -1) {
  // Name and tag are captured by value, because the entry runs long after Records has returned. A
  // negative tag installs nothing and the entry just succeeds.
  return [Name, InstallsTag](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
    dispatchtest::gEntered->push_back(Name);
    return InstallsTag >= 0 ? InstallTestPpi((uint8_t)InstallsTag) : EFI_SUCCESS;
  };
}

PEI_FOUNDATION_PRIVATE_DATA* PrivateOf(const EFI_PEI_SERVICES** PeiServices) {
  return PEI_FOUNDATION_FROM_SERVICES(PeiServices);
}

// gEntered points at the fixture's own list during a test, so each test starts with an empty
// record and no entry writes to a destroyed one.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatchtest::gEntered = &Entered; }
  void TearDown() override { dispatchtest::gEntered = nullptr; }
  std::vector<std::string> Entered;
};

// Tags: 0x10.. files, 0x80.. PPIs.
constexpr uint8_t kPpiA = 0x8A, kPpiB = 0x8B, kPpiC = 0x8C, kPpiNobody = 0x8F;

class ChainByPolarity : public DispatchTest, public ::testing::WithParamInterface<unsigned> {};

// "early" is in the a-priori list, so it runs first although its depex is FALSE. Pass one then
// skips A and B, runs C, which installs kPpiC, and installs memory. Pass two skips A again, as
// kPpiB is missing, and runs B; pass three runs A. No PEIM installs kPpiNobody, so "never" stays
// out.
TEST_P(ChainByPolarity, AprioriFilesFirstThenAChainOverThreePasses) {
  Bed B;
  std::vector<Bytes> Files = {
      B.Peim({TestGuid(0x1A), GuidText(kPpiB)}, Records("A", kPpiA)),
      B.Peim({TestGuid(0x1B), GuidText(kPpiC)}, Records("B", kPpiB)),
      B.Peim({TestGuid(0x1C), "TRUE"}, Records("C", kPpiC)),
      B.Peim({TestGuid(0x1D), GuidText(kPpiNobody)}, Records("never")),
      B.Peim({TestGuid(0x1E), "FALSE"}, Records("early")),
      B.Peim({TestGuid(0x1F)}, B.InstallMemory()),
  };
  // Named twice, and a name that is in no file: each found file once, first.
  B.BootVolume(Files, {TestGuid(0x1E), TestGuid(0x1E), TestGuid(0x77)}, GetParam());

  sim::Stop Stop = B.Run();

  // A run that stopped before the DXE IPL has no HOB list and perhaps half a record, so the test
  // ends here and prints the debug log.
  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_EQ(Entered, (std::vector<std::string>{"early", "C", "memory", "B", "A"}));
}

INSTANTIATE_TEST_SUITE_P(ErasePolarity, ChainByPolarity, ::testing::Values(0u, 1u));

// The same PEIM is entered twice, before memory and again after it. File order matters: the PEIM
// sets ShadowFile before Other uses it, and memory comes last so that the second entry follows
// both.
TEST_F(DispatchTest, RegisterForShadowRunsAPeimAgainFromMemory) {
  Bed B;
  EFI_PEI_FILE_HANDLE ShadowFile = nullptr;
  std::vector<EFI_STATUS> Answers;
  std::vector<bool> FromMemory;
  auto Shadowed = [&](EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** PeiServices) {
    ShadowFile = File;
    FromMemory.push_back(PrivateOf(PeiServices)->PeiMemoryInstalled);
    Answers.push_back(PeiServicesRegisterForShadow(File));
    if (FromMemory.size() == 1) {
      Answers.push_back(PeiServicesRegisterForShadow(File));
    }
    return EFI_SUCCESS;
  };
  auto Other = [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
    Answers.push_back(PeiServicesRegisterForShadow(ShadowFile));
    return EFI_SUCCESS;
  };
  B.BootVolume({B.Peim({TestGuid(0x21)}, Shadowed), B.Peim({TestGuid(0x22)}, Other), B.Peim({TestGuid(0x23)}, B.InstallMemory())});

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_EQ(FromMemory, (std::vector<bool>{false, true}));
  // In order: the first registration, its repeat, Other's attempt on a file that is not its own,
  // and the registration on the second entry, which finds the file already registered.
  EXPECT_EQ(Answers, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_NOT_FOUND, EFI_ALREADY_STARTED}));
}

// No temporary-RAM PPI is passed here, so the foundation does the migration itself, hole included.
// The second PEIM waits for the GUID in its depex, which appears once memory is there, and then
// seals the old RAM; "last" and the hand-off must work without it.
TEST_F(DispatchTest, MigrationMovesEverythingOutOfTemporaryRamAndResumesOnTheMovedStack) {
  dispatchtest::Layout L;
  L.HoleSize = 32 * 1024;
  Bed B(L);
  bool StackInMemory = false;
  auto AfterMemory = [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
    UINTN Here = (UINTN)__builtin_frame_address(0);
    StackInMemory = Here >= (UINTN)B.PermanentMemory() && Here < (UINTN)B.PermanentMemory() + L.PermanentMemorySize;
    // Nothing may use temporary RAM any more: any access now faults.
    B.SealTemporaryRam();
    return InstallTestPpi(kPpiA);
  };
  B.BootVolume({
      B.Peim({TestGuid(0x31)}, B.InstallMemory()),
      B.Peim({TestGuid(0x32), "F894643D-C449-42D1-8EA8-85BDD8C65BDE"}, AfterMemory),
      B.Peim({TestGuid(0x33), GuidText(kPpiA)}, Records("last")),
  });

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_TRUE(StackInMemory);
  // AfterMemory does not record itself, so two names are expected for three PEIMs.
  EXPECT_EQ(Entered, (std::vector<std::string>{"memory", "last"}));
  std::vector<peitest::HobEntry> Hobs = peitest::WalkHobList(B.HobList.Raw);
  EXPECT_GE((UINTN)B.HobList.Raw, (UINTN)B.PermanentMemory());
  bool StackHob = false;
  for (const peitest::HobEntry& Hob : peitest::HobsOfType(Hobs, EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
    const EFI_HOB_MEMORY_ALLOCATION* Allocation = (const EFI_HOB_MEMORY_ALLOCATION*)Hob.Address;
    // The new stack sits at the very bottom of permanent memory: the base equals PermanentMemory()
    // and the length 0x20000 is the default StackSize of 128 KiB.
    StackHob |= Allocation->AllocDescriptor.MemoryBaseAddress == (UINTN)B.PermanentMemory() &&
                Allocation->AllocDescriptor.MemoryLength == 0x20000;
  }
  EXPECT_TRUE(StackHob);
  EXPECT_NE(Stop.DebugLog.find("Heap Offset = 0x"), std::string::npos);
}

TEST_F(DispatchTest, TheTemporaryRamSupportPpiMigratesWhenSecGivesIt) {
  // The PPI moves stack and heap only: SEC keeps its data on the stack.
  dispatchtest::Layout L;
  // With no hole, SecMain puts its frame at the low end of the stack, and BedCopyForMigration then
  // has to move the IDT base along with it.
  L.HoleSize = 0;
  Bed B(L);
  B.WithTemporaryRamSupport();
  bool StackInMemory = false;
  auto AfterMemory = [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
    UINTN Here = (UINTN)__builtin_frame_address(0);
    StackInMemory = Here >= (UINTN)B.PermanentMemory() && Here < (UINTN)B.PermanentMemory() + B.Sizes().PermanentMemorySize;
    B.SealTemporaryRam();
    return EFI_SUCCESS;
  };
  B.BootVolume({
      B.Peim({TestGuid(0x81)}, B.InstallMemory()),
      B.Peim({TestGuid(0x82), "F894643D-C449-42D1-8EA8-85BDD8C65BDE"}, AfterMemory),
  });

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_EQ(B.TemporaryRamMigrations, 1u);
  EXPECT_TRUE(StackInMemory);
  EXPECT_GE((UINTN)B.HobList.Raw, (UINTN)B.PermanentMemory());
  // The walk itself is the check: temporary RAM is sealed by now, so a list that still led there
  // would fault.
  peitest::WalkHobList(B.HobList.Raw);
}

// The TE form of the minimal image has no relocations: it must name the
// address it runs at, which the volume's layout decides. Lays the volume out
// once to learn where the TE image lands, gives it that address and makes
// the boot volume. Returns the TE image's offset in the volume.
template <typename FilesOf>
size_t BootVolumeWithPlacedTe(Bed& B, Bytes& Te, FilesOf Build) {
  imagetool::FvSpec Probe;
  Probe.Files = Build(Te);
  Bytes Laid = imagetool::BuildFv(Probe);
  size_t TeOffset = std::search(Laid.begin(), Laid.end(), Te.begin(), Te.end()) - Laid.begin();
  const EFI_TE_IMAGE_HEADER* Header = (const EFI_TE_IMAGE_HEADER*)Te.data();
  // Offset x of the loaded image lies at x - StrippedSize + sizeof(EFI_TE_IMAGE_HEADER) in the TE
  // data, since the TE header took the place of the stripped headers. Setting x to 0 gives the
  // base. For a StrippedSize of 0x148 and the 0x28-byte header it lies 0x120 bytes below the TE
  // header.
  uint64_t ImageBase = (uint64_t)(uintptr_t)B.Volume() + TeOffset - (Header->StrippedSize - sizeof(EFI_TE_IMAGE_HEADER));
  std::memcpy(&Te[OFFSET_OF(EFI_TE_IMAGE_HEADER, ImageBase)], &ImageBase, sizeof(ImageBase));
  // Build runs a second time, now with the patched image. The length is unchanged, so the image
  // lands at the offset the probe found.
  B.BootVolume(Build(Te));
  return TeOffset;
}

// The PE32 section comes first in the file, so a loader that took the first image it met would log
// another address than the TE image's.
TEST_F(DispatchTest, AFileWithTeAndPe32SectionsLoadsTheTeImage) {
  Bed B;
  Bytes Te = imagetool::ConvertPeToTe(dispatchtest::MinimalPeImage());
  auto Build = [&](const Bytes& TeImage) {
    imagetool::FfsFileSpec Spec;
    Spec.Name = TestGuid(0x91);
    Spec.Type = EFI_FV_FILETYPE_PEIM;
    Spec.Alignment = 128;
    Spec.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_PE32, dispatchtest::MinimalPeImage()));
    Spec.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_TE, TeImage));
    return std::vector<Bytes>{imagetool::BuildFfsFile(Spec), B.Peim({TestGuid(0x92)}, B.InstallMemory())};
  };
  size_t TeOffset = BootVolumeWithPlacedTe(B, Te, Build);

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  char Expected[64];
  std::snprintf(Expected, sizeof(Expected), "Loading PEIM at 0x%011llX", (unsigned long long)(uintptr_t)(B.Volume() + TeOffset));
  EXPECT_NE(Stop.DebugLog.find(Expected), std::string::npos) << Stop.DebugLog;
}

// A PEIM without relocations that registers for shadow: dispatched after
// memory it runs in place and its entry point is simply called again;
// registered before memory, its reload in the shadow pass is refused
// (EFI_UNSUPPORTED) and it is not entered again.
struct StrippedCase {
  const char* Name;
  bool DispatchedAfterMemory;
  std::vector<EFI_STATUS> Answers;
  // How often the log names the in-place address, including a load that is then refused.
  size_t Loads;
};

class StrippedImage : public DispatchTest, public ::testing::WithParamInterface<StrippedCase> {};

// After memory, the PEIM registers, is called again and gets EFI_ALREADY_STARTED, all with one
// load. Before memory there is one entry but two loads: the first dispatch and the refused attempt
// in the shadow pass.
TEST_P(StrippedImage, RegisteringForShadow) {
  const StrippedCase& Case = GetParam();
  Bed B;
  std::vector<EFI_STATUS> Answers;
  auto Stripped = [&](EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES**) {
    Answers.push_back(PeiServicesRegisterForShadow(File));
    return EFI_SUCCESS;
  };
  Bytes Te = imagetool::ConvertPeToTe(dispatchtest::MinimalPeImage());
  auto Build = [&](const Bytes& TeImage) {
    imagetool::FfsFileSpec Spec;
    Spec.Name = TestGuid(0x95);
    Spec.Type = EFI_FV_FILETYPE_PEIM;
    Spec.Alignment = 128;
    if (Case.DispatchedAfterMemory) {
      Spec.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_PEI_DEPEX, imagetool::AssembleDepex("F894643D-C449-42D1-8EA8-85BDD8C65BDE", {})));
    }
    Spec.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_TE, TeImage));
    Bytes Installer = B.Peim({TestGuid(0x94)}, B.InstallMemory());
    return Case.DispatchedAfterMemory ? std::vector<Bytes>{Installer, imagetool::BuildFfsFile(Spec)}
                                      : std::vector<Bytes>{imagetool::BuildFfsFile(Spec), Installer};
  };
  size_t TeOffset = BootVolumeWithPlacedTe(B, Te, Build);
  // The test's entry for the TE file.
  B.Peim({TestGuid(0x95)}, Stripped);

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_NE(Stop.DebugLog.find("without reloc section can't be loaded into memory"), std::string::npos) << Stop.DebugLog;
  EXPECT_EQ(Answers, Case.Answers);
  char Line[64];
  std::snprintf(Line, sizeof(Line), "Loading PEIM at 0x%011llX", (unsigned long long)(uintptr_t)(B.Volume() + TeOffset));
  size_t Loads = 0;
  for (size_t At = Stop.DebugLog.find(Line); At != std::string::npos; At = Stop.DebugLog.find(Line, At + 1)) {
    Loads++;
  }
  EXPECT_EQ(Loads, Case.Loads) << "every load of the image is in place";
}

INSTANTIATE_TEST_SUITE_P(
    DispatchTest, StrippedImage,
    ::testing::Values(StrippedCase{"AfterMemoryIsEnteredAgainInPlace", true, {EFI_SUCCESS, EFI_ALREADY_STARTED}, 1},
                      StrippedCase{"BeforeMemoryIsNotReloadedForShadow", false, {EFI_SUCCESS}, 2}),
    [](const ::testing::TestParamInfo<StrippedCase>& Info) { return std::string(Info.param.Name); });

// The first PEIM registers for shadow and sets the boot mode before memory is installed. On a
// resume the registration must not lead to a second entry, and the PEIM dispatched after memory
// must still be loaded from the volume.
TEST_F(DispatchTest, OnAnS3ResumePeimsRunInPlaceAndAreNotShadowed) {
  Bed B;
  int ShadowEntries = 0;
  auto Resume = [&](EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES**) {
    ShadowEntries++;
    PeiServicesRegisterForShadow(File);
    return PeiServicesSetBootMode(BOOT_ON_S3_RESUME);
  };
  B.BootVolume({B.Peim({TestGuid(0xA5)}, Resume), B.Peim({TestGuid(0xA6)}, B.InstallMemory()),
                B.Peim({TestGuid(0xA7), "F894643D-C449-42D1-8EA8-85BDD8C65BDE"}, Records("after"))});

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_EQ(ShadowEntries, 1);
  EXPECT_EQ(Entered, (std::vector<std::string>{"memory", "after"}));
  // Every image was loaded where it lies in the volume.
  size_t Loads = 0;
  for (size_t At = Stop.DebugLog.find("Loading PEIM at 0x"); At != std::string::npos; At = Stop.DebugLog.find("Loading PEIM at 0x", At + 1)) {
    // 18 is the length of the searched text, so parsing starts at the first hex digit and stops at
    // the first character that is not one.
    UINTN Address = std::strtoull(Stop.DebugLog.c_str() + At + 18, nullptr, 16);
    EXPECT_GE(Address, (UINTN)B.Volume());
    EXPECT_LT(Address, (UINTN)B.Volume() + 1024 * 1024);
    Loads++;
  }
  EXPECT_EQ(Loads, 3u);
}

// A Security2 PPI that refuses one file by answering with an error.
EFI_STATUS EFIAPI RefuseTag44(CONST EFI_PEI_SERVICES**, CONST EFI_PEI_SECURITY2_PPI*, UINT32, EFI_PEI_FV_HANDLE,
                              EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN* DeferExecution) {
  // DeferExecution stays FALSE, so the refusal rests on the returned status alone.
  EFI_GUID Refused = TestGuid(0x44);
  *DeferExecution = FALSE;
  return std::memcmp(&((EFI_FFS_FILE_HEADER*)FileHandle)->Name, &Refused, sizeof(EFI_GUID)) == 0 ? EFI_ACCESS_DENIED
                                                                                                 : EFI_SUCCESS;
}

// SEC passes the PPI, the foundation's notify stores it, and AuthenticatePeim turns
// EFI_ACCESS_DENIED into EFI_SECURITY_VIOLATION for file 0x44. File 0x45 gets a plain success and
// runs.
TEST_F(DispatchTest, ASecurityAnswerOtherThanSuccessKeepsAPeimOut) {
  Bed B;
  EFI_PEI_SECURITY2_PPI Security = {RefuseTag44};
  B.AddSecPpi(&gEfiPeiSecurity2PpiGuid, &Security);
  B.BootVolume({B.Peim({TestGuid(0x44)}, Records("refused")), B.Peim({TestGuid(0x45)}, Records("allowed")),
                B.Peim({TestGuid(0x46)}, B.InstallMemory())});

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_EQ(Entered, (std::vector<std::string>{"allowed", "memory"}));
}

// AuthenticatePeim has no PPI here and judges by the status bits: signed and not tested gives
// EFI_SECURITY_VIOLATION. The plain image has no signed bit and gets EFI_NOT_FOUND, an answer that
// does not keep it out.
TEST_F(DispatchTest, WithoutSecurityPpiASignedUntestedImageIsNotEntered) {
  Bed B;
  PeimFile Signed{TestGuid(0x51)};
  Signed.SignedNotTested = true;
  B.BootVolume({B.Peim(Signed, Records("signed")), B.Peim({TestGuid(0x52)}, Records("plain")),
                B.Peim({TestGuid(0x53)}, B.InstallMemory())});

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_EQ(Entered, (std::vector<std::string>{"plain", "memory"}));
}

// The loader accepts IA32 and EBC images, but only x64 code is entered.
TEST_F(DispatchTest, OnlyX64ImagesAreEntered) {
  Bed B;
  std::vector<Bytes> Files;
  const std::vector<std::pair<UINT16, const char*>> Machines = {
      {IMAGE_FILE_MACHINE_EBC, "ebc"}, {IMAGE_FILE_MACHINE_I386, "ia32"}, {IMAGE_FILE_MACHINE_X64, "x64"}};
  uint8_t Tag = 0x55;
  for (const auto& [Machine, Name] : Machines) {
    Bytes Image = dispatchtest::MinimalPeImage();
    // Machine is the two-byte field right after the four-byte signature at 0x40, so it lies at
    // 0x44; the rest of the image stays as it is for x64.
    imagetool::PutLe(Image, 0x40 + 4, 2, Machine);
    imagetool::FfsFileSpec Spec;
    Spec.Name = TestGuid(Tag);
    Spec.Type = EFI_FV_FILETYPE_PEIM;
    Spec.Alignment = 128;
    Spec.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_PE32, Image));
    Files.push_back(imagetool::BuildFfsFile(Spec));
    // Peim's own file would hold an x64 image, so it is dropped and just the entry is kept. Tag
    // must advance here, after its uses above: it runs from 0x55 to 0x57, which leaves 0x58 for
    // the installer.
    B.Peim({TestGuid(Tag++)}, Records(Name));  // the test's entry for the file
  }
  Files.push_back(B.Peim({TestGuid(0x58)}, B.InstallMemory()));
  B.BootVolume(Files);

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_EQ(Entered, (std::vector<std::string>{"x64", "memory"}));
}

TEST_F(DispatchTest, APeimThatFailsToLoadIsNotRetriedOnEveryPass) {
  Bed B;
  PeimFile Broken{TestGuid(0x61)};
  Broken.Type = EFI_FV_FILETYPE_PEIM;
  // The chain needs two passes; the broken file (no image section) would
  // be loaded again in each.
  std::vector<Bytes> Files = {
      B.Peim({TestGuid(0x62), GuidText(kPpiB)}, Records("second", kPpiA)),
      B.Peim({TestGuid(0x63)}, Records("first", kPpiB)),
      B.Peim({TestGuid(0x64)}, B.InstallMemory()),
  };
  imagetool::FfsFileSpec NoImage;
  NoImage.Name = TestGuid(0x61);
  NoImage.Type = EFI_FV_FILETYPE_PEIM;
  NoImage.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(16, 0)));
  Files.insert(Files.begin(), imagetool::BuildFfsFile(NoImage));
  B.BootVolume(Files);

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  // Pass one runs "first" and the memory installer, pass two runs "second", which had waited for
  // kPpiB. The broken file at the front does not stop the others.
  EXPECT_EQ(Entered, (std::vector<std::string>{"first", "memory", "second"}));
}

TEST_F(DispatchTest, APeimInANestedVolumeIsDispatchedAndTheVolumeGetsItsHobs) {
  Bed B;
  Bytes Inner = B.Peim({TestGuid(0x71)}, Records("inner"));
  B.BootVolume({B.Peim({TestGuid(0x72)}, B.InstallMemory()), B.FvImageFile(TestGuid(0x73), {Inner})});

  sim::Stop Stop = B.Run();

  ASSERT_TRUE(B.HandedOff) << Stop.DebugLog;
  EXPECT_EQ(Entered, (std::vector<std::string>{"memory", "inner"}));
  std::vector<peitest::HobEntry> Hobs = peitest::WalkHobList(B.HobList.Raw);
  // One HOB of each kind, for the nested volume; the boot volume adds none.
  ASSERT_EQ(peitest::HobsOfType(Hobs, EFI_HOB_TYPE_FV).size(), 1u);
  ASSERT_EQ(peitest::HobsOfType(Hobs, EFI_HOB_TYPE_FV2).size(), 1u);
  const EFI_HOB_FIRMWARE_VOLUME2* Fv2 = (const EFI_HOB_FIRMWARE_VOLUME2*)peitest::HobsOfType(Hobs, EFI_HOB_TYPE_FV2)[0].Address;
  // The FV2 HOB names the file that held the volume, 0x73, not the volume's own name, 0xF0.
  EFI_GUID File = TestGuid(0x73);
  EXPECT_EQ(std::memcmp(&Fv2->FileName, &File, sizeof(File)), 0);
}

}  // namespace
