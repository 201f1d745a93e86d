// The volume reader and the dependency evaluator on outside input: volumes
// built by the image tool, then damaged; expressions that are malformed.
// Nothing may read outside the volume (the sanitizer watches) and nothing
// malformed may count as found or as TRUE.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <ImageTool.h>

#include <PeiTestBed.h>

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

#include "../../Dispatcher/Dispatcher.h"
#include "../../FwVol/FwVol.h"
#include "DispatchBed.h"
#include "VolumeFoundation.h"

namespace {

using dispatchtest::Bytes;
using dispatchtest::TestGuid;

using dispatchtest::VolumeFoundation;

// Builds the volume that most tests start from. In walk order, index 0 is the a-priori file, index
// 1 the 0xA1 PEIM and index 2 the 0xA2 PEIM. The damage helpers and the expected count of 3 depend
// on that order.
Bytes SampleVolume(unsigned ErasePolarity = 1) {
  imagetool::FvSpec Spec;
  Spec.ErasePolarity = ErasePolarity;
  Spec.Name = TestGuid(0xA0);
  Spec.Apriori = {TestGuid(0xA2)};
  for (uint8_t Tag : {0xA1, 0xA2}) {
    imagetool::FfsFileSpec File;
    File.Name = TestGuid(Tag);
    File.Type = EFI_FV_FILETYPE_PEIM;
    // The dependency section must stay the first section of the file: SecondFileDepexSize finds it
    // directly behind the 24-byte file header.
    File.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_PEI_DEPEX, imagetool::AssembleDepex("TRUE", {})));
    File.Sections.push_back(imagetool::BuildGuidDefinedSection(
        TestGuid(0xEE), 0, imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(40, Tag))));
    File.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_PE32, dispatchtest::MinimalPeImage()));
    Spec.Files.push_back(imagetool::BuildFfsFile(File));
  }
  return imagetool::BuildFv(Spec);
}

// Offset of the first file after the volume's headers (the a-priori file
// comes first, behind the extended header's pad file).
size_t FileOffset(const Bytes& Volume, size_t Index) {
  // Each call hands back the previous handle, so Index + 1 calls reach file Index. A walk that
  // ends early gives 0, which is the offset of the volume header and never that of a file.
  VolumeFoundation F(Volume);
  EFI_PEI_FILE_HANDLE File = nullptr;
  for (size_t I = 0; I <= Index; I++) {
    if (EFI_ERROR(F.Ppi()->FindFileByType(F.Ppi(), EFI_FV_FILETYPE_ALL, F.Handle(), &File))) {
      return 0;
    }
  }
  // The foundation holds its own copy of the bytes and handles point into that copy, so the base
  // is F's buffer and not the argument's. The resulting offset fits any copy with the same layout.
  return (size_t)((const uint8_t*)File - F.Volume().data());
}

// Runs the same checks on both erase polarities, because file state bits are stored inverted when
// erased flash reads as ones.
TEST(VolumeReader, FindsFilesAndSectionsOfAnIntactVolumeInBothPolarities) {
  for (unsigned Polarity : {0u, 1u}) {
    VolumeFoundation F(SampleVolume(Polarity));
    ASSERT_NE(F.Ppi(), nullptr);
    EXPECT_EQ(F.WalkAll(), 3u) << "polarity " << Polarity;  // a-priori file and two PEIMs

    // By type 0xFF the a-priori (freeform) file is skipped.
    EFI_PEI_FILE_HANDLE File = nullptr;
    // The a-priori list names 0xA2, yet 0xA1 is expected: the search follows the order of files in
    // the volume, not the dispatch order.
    ASSERT_EQ(F.Ppi()->FindFileByType(F.Ppi(), PEI_FV_FILETYPE_DISPATCHABLE, F.Handle(), &File), EFI_SUCCESS);
    EFI_GUID First = TestGuid(0xA1);
    // A file handle is the address of the file header, and the name GUID is that header's first
    // field.
    EXPECT_EQ(std::memcmp(File, &First, sizeof(First)), 0);

    // The raw section inside the GUID-defined one (no processing needed):
    // found in place, second instance absent.
    VOID* Data = nullptr;
    // Starts at a value other than the expected one, so the later check for 0 shows that the call
    // wrote the status.
    UINT32 Authentication = 0xFF;
    ASSERT_EQ(F.Ppi()->FindSectionByType2(F.Ppi(), EFI_SECTION_RAW, 0, File, &Data, &Authentication), EFI_SUCCESS);
    EXPECT_EQ(*(const uint8_t*)Data, 0xA1);
    EXPECT_EQ(Authentication, 0u);
    EXPECT_EQ(F.Ppi()->FindSectionByType2(F.Ppi(), EFI_SECTION_RAW, 1, File, &Data, &Authentication), EFI_NOT_FOUND);
  }
}

// One row of the damage table. Where needs a volume that can still be walked, so it is called
// before the bytes are written.
struct Damage {
  const char* What;
  size_t (*Where)(const Bytes&);   // byte offset to damage
  std::vector<uint8_t> Bytes_;     // written there
  // 1 leaves just the a-priori file in front of the damage; 3 means the walk passes over it. The
  // test also uses 3 to recognise the rows that damage a section.
  size_t FilesLeft;                // files the walk still finds
};

// Offsets inside the file header: the name takes bytes 0 to 15, the header checksum is at 16, the
// three size bytes start at 20, and the first section starts at 24 with its own three size bytes.
size_t SecondFileSize(const Bytes& V) { return FileOffset(V, 1) + 20; }
size_t SecondFileChecksum(const Bytes& V) { return FileOffset(V, 1) + 16; }
size_t SecondFileDepexSize(const Bytes& V) { return FileOffset(V, 1) + 24; }
size_t SecondFileName(const Bytes& V) { return FileOffset(V, 1); }

TEST(VolumeReader, DamagedHeadersEndTheWalkInsideTheVolume) {
  // Sizes are 24-bit little-endian: {0xFF, 0xFF, 0x7F} is 0x7FFFFF, {0xF0, 0xFF, 0x00} is 0xFFF0,
  // and {10, 0, 0} is less than the 24 bytes of the header itself.
  const std::vector<Damage> Table = {
      {"zero file size", SecondFileSize, {0, 0, 0}, 1},
      {"file size beyond the volume", SecondFileSize, {0xFF, 0xFF, 0x7F}, 1},
      {"file size below its header", SecondFileSize, {10, 0, 0}, 1},
      {"header checksum", SecondFileChecksum, {0x5A}, 1},
      {"zero section size", SecondFileDepexSize, {0, 0, 0}, 3},
      {"section size beyond the file", SecondFileDepexSize, {0xF0, 0xFF, 0x00}, 3},
  };
  for (const Damage& D : Table) {
    Bytes Volume = SampleVolume();
    size_t At = D.Where(Volume);
    std::memcpy(&Volume[At], D.Bytes_.data(), D.Bytes_.size());
    // The offset is taken from a fresh sample, which has the same layout as the damaged copy.
    // Without new seals a row could fail on the file's checks and never reach the section parser.
    if (D.FilesLeft == 3) {
      // Section damage: keep the file's own checks intact.
      imagetool::SealFfsFile(&Volume[FileOffset(SampleVolume(), 1)], QUIL_SIZE24(&Volume[FileOffset(SampleVolume(), 1) + 20]), 1);
    }
    VolumeFoundation F(Volume);
    // The walk also asks each file for section types 1 to 0x1F, so the damaged section size is
    // parsed even in the rows where the number of files stays at 3.
    EXPECT_EQ(F.WalkAll(), D.FilesLeft) << D.What;
  }
}

TEST(VolumeReader, AVolumeLongerThanItsBufferIsNotRead) {
  Bytes Volume = SampleVolume();
  // FvLength is a 64-bit field, so the value has to be eight bytes wide for the copy to replace it
  // whole.
  uint64_t Longer = Volume.size() * 2;
  std::memcpy(&Volume[OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength)], &Longer, sizeof(Longer));
  VolumeFoundation F(Volume);
  // The records start zeroed and a refused volume leaves record 0 untouched, so its PPI pointer is
  // still null.
  EXPECT_EQ(F.Ppi(), nullptr);
}

// Random damage; QUIL_FUZZ_ITERATIONS runs it longer on demand.
TEST(VolumeReader, RandomDamageNeverReadsOutsideTheVolume) {
  const char* Env = std::getenv("QUIL_FUZZ_ITERATIONS");
  int Iterations = Env != nullptr ? std::atoi(Env) : 200;
  // The fixed seed gives the same sequence of damage in each run, so a failing iteration can be
  // reproduced with the same iteration count or a higher one.
  std::mt19937 Random(0x5157);
  const Bytes Clean = SampleVolume();
  for (int Iteration = 0; Iteration < Iterations; Iteration++) {
    Bytes Volume = Clean;
    // One to eight attempts. One that lands on the format GUID is used up without a write, so an
    // iteration may damage fewer bytes than this.
    int Flips = 1 + (int)(Random() % 8);
    for (int Flip = 0; Flip < Flips; Flip++) {
      // Mostly inside the headers, where the damage matters.
      size_t At = Random() % 2 ? Random() % 0x200 : Random() % Volume.size();
      // A boot volume of an unknown format is an assertion, not input.
      if (At >= OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) && At < OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength)) {
        // With the standard header layout this spares bytes 16 to 31; the zero vector before them
        // and the length behind them can still be hit.
        continue;
      }
      Volume[At] = (uint8_t)Random();
    }
    // Damage may make the foundation refuse the volume, in which case WalkAll returns 0. No count
    // is expected here: the test passes if construction and walk finish without a sanitizer
    // report.
    VolumeFoundation F(Volume);
    F.WalkAll();
  }
}

struct DepexCase {
  const char* What;
  std::vector<uint8_t> Code;
  // False stands both for an expression that evaluates to FALSE and for one that is refused, as
  // the evaluator returns a single BOOLEAN.
  bool Expected;
};

// Encodes one PUSH as 17 bytes: the opcode, then the 16 bytes of the GUID as they lie in memory.
std::vector<uint8_t> Push(uint8_t Tag) {
  EFI_GUID G = TestGuid(Tag);
  std::vector<uint8_t> Code = {EFI_DEP_PUSH};
  Code.insert(Code.end(), (uint8_t*)&G, (uint8_t*)&G + sizeof(G));
  return Code;
}

// Concatenates the parts in order, so that encoded pushes and short lists of opcodes can be
// written as one expression.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> All;
  for (const auto& P : Parts) {
    All.insert(All.end(), P.begin(), P.end());
  }
  return All;
}

TEST(Depex, EvaluatesAgainstInstalledPpisAndRefusesMalformedExpressions) {
  peitest::BareFoundation F;
  // The PPI database works with the descriptor it is given, so the descriptor and what it points
  // to are static and outlive the foundation.
  static UINTN Interface;
  static EFI_GUID Installed = TestGuid(0xB0);
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Installed, &Interface};
  ASSERT_EQ(PeiInstallPpi(F.Services(), &Descriptor), EFI_SUCCESS);
  // Only the 0xB0 GUID is installed above, so pushing kPresent yields TRUE and pushing kMissing
  // yields FALSE.
  const uint8_t kMissing = 0xA0, kPresent = 0xB0;

  std::vector<uint8_t> Pushes65;
  // Every push names the installed PPI, so the expected FALSE cannot come from a missing one. The
  // code is 65 * 17 = 1105 bytes before END.
  for (int I = 0; I < 65; I++) {
    Pushes65 = Join({Pushes65, Push(kPresent)});
  }
  Pushes65.push_back(EFI_DEP_END);
  std::vector<uint8_t> CutGuid = Push(kPresent);
  // Keeps the opcode and 9 of the 16 GUID bytes, so reading the whole operand would run past the
  // end of the code.
  CutGuid.resize(10);

  // The malformed rows use TRUE operands where they can, so that FALSE shows a refusal. TRUE,
  // TRUE, END leaves two entries on the stack and must not count as TRUE just because the top one
  // is.
  const std::vector<DepexCase> Cases = {
      {"PUSH present END", Join({Push(kPresent), {EFI_DEP_END}}), true},
      {"PUSH missing, PUSH present, AND", Join({Push(kMissing), Push(kPresent), {EFI_DEP_AND, EFI_DEP_END}}), false},
      {"PUSH missing, PUSH present, OR", Join({Push(kMissing), Push(kPresent), {EFI_DEP_OR, EFI_DEP_END}}), true},
      {"PUSH missing, NOT", Join({Push(kMissing), {EFI_DEP_NOT, EFI_DEP_END}}), true},
      {"TRUE END", {EFI_DEP_TRUE, EFI_DEP_END}, true},
      {"FALSE END", {EFI_DEP_FALSE, EFI_DEP_END}, false},
      {"65 pushes", Pushes65, false},
      {"AND on one entry", {EFI_DEP_TRUE, EFI_DEP_AND, EFI_DEP_END}, false},
      {"END with two entries", {EFI_DEP_TRUE, EFI_DEP_TRUE, EFI_DEP_END}, false},
      {"NOT on an empty stack", {EFI_DEP_NOT, EFI_DEP_END}, false},
      {"no END inside the section", {EFI_DEP_TRUE}, false},
      {"GUID cut off by the section end", CutGuid, false},
      {"BEFORE is not a PEI opcode", Join({{EFI_DEP_BEFORE}, std::vector<uint8_t>(16, 0), {EFI_DEP_END}}), false},
      {"empty", {}, false},
  };
  for (const DepexCase& C : Cases) {
    // The size is the evaluator's only bound on the code. The empty row passes size 0, so nothing
    // may be read through its pointer.
    EXPECT_EQ(EvaluateDepex(&F.Private(), C.Code.data(), C.Code.size()), (BOOLEAN)C.Expected) << C.What;
  }
}

}  // namespace

namespace {

// An extraction PPI that "decodes" a GUID-defined section by handing out
// the sections after its header, counting its calls.
int gExtractions = 0;
// The output points into the input section and nothing is copied, so it stays valid as long as the
// volume does. A section of 36 bytes with DataOffset 24 yields the 12 bytes behind its header. The
// signed status is a marker that the test looks for in the lookup's result.
EFI_STATUS EFIAPI CountingExtract(CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI*, CONST VOID* InputSection, VOID** OutputBuffer,
                                  UINTN* OutputSize, UINT32* AuthenticationStatus) {
  gExtractions++;
  const EFI_GUID_DEFINED_SECTION* Section = (const EFI_GUID_DEFINED_SECTION*)InputSection;
  *OutputBuffer = (UINT8*)InputSection + Section->DataOffset;
  *OutputSize = SECTION_SIZE(Section) - Section->DataOffset;
  *AuthenticationStatus = EFI_AUTH_STATUS_IMAGE_SIGNED;
  return EFI_SUCCESS;
}

// Checks in order that the sections are hidden without a PPI, still hidden without the HOB, then
// decoded once and cached, and decoded again after their slot is reused. gExtractions tells a
// cache hit from a new decoding, so the order of lookups matters.
TEST(VolumeReader, ExtractedSectionsAreDecodedOnceAndTheCacheKeepsTheLatestSixteen) {
  const EFI_GUID Definition = TestGuid(0xC0);
  imagetool::FvSpec Spec;
  // Eighteen files are more than the sixteen cache slots. The payload byte of each equals its
  // index, so a lookup that returned another file's cached data would show.
  for (uint8_t Tag = 0; Tag < 18; Tag++) {
    imagetool::FfsFileSpec File;
    File.Name = TestGuid((uint8_t)(0xC1 + Tag));
    File.Type = EFI_FV_FILETYPE_FREEFORM;
    File.Sections.push_back(imagetool::BuildGuidDefinedSection(Definition, EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                                                               imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(8, Tag))));
    Spec.Files.push_back(imagetool::BuildFfsFile(File));
  }
  VolumeFoundation F(imagetool::BuildFv(Spec));
  ASSERT_NE(F.Ppi(), nullptr);
  std::vector<EFI_PEI_FILE_HANDLE> Files;
  // The search updates File in place, starting from null, so the loop needs no step expression. It
  // ends at the first error.
  for (EFI_PEI_FILE_HANDLE File = nullptr; !EFI_ERROR(F.Ppi()->FindFileByType(F.Ppi(), EFI_FV_FILETYPE_FREEFORM, F.Handle(), &File));) {
    Files.push_back(File);
  }
  ASSERT_EQ(Files.size(), 18u);
  // Returns the first payload byte, or 0xFF if the section is not found. Payloads run from 0 to
  // 17, so the two cannot be confused.
  auto FindRaw = [&](size_t Index, UINT32* Authentication) {
    VOID* Data = nullptr;
    EFI_STATUS Status = F.Ppi()->FindSectionByType2(F.Ppi(), EFI_SECTION_RAW, 0, Files[Index], &Data, Authentication);
    return Status == EFI_SUCCESS ? *(const uint8_t*)Data : 0xFF;
  };
  UINT32 Authentication = 0;

  // Processing required and no PPI yet: the contents are not visible.
  gExtractions = 0;
  EXPECT_EQ(FindRaw(0, &Authentication), 0xFF);

  // The PPI counts only when the platform names it in a GUID HOB.
  static EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI Extraction = {CountingExtract};
  // The same GUID must appear in three places: in the sections, as the PPI's GUID and as the name
  // of the HOB.
  static EFI_GUID Guid = Definition;
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid, &Extraction};
  ASSERT_EQ(PeiInstallPpi((const EFI_PEI_SERVICES**)&F.Private().Ps, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(FindRaw(0, &Authentication), 0xFF);
  // Both earlier lookups of file 0 failed and the next one must succeed, so a failed lookup may
  // not be cached as a result.
  BuildGuidDataHob(&Guid, &Guid, sizeof(Guid));

  EXPECT_EQ(FindRaw(0, &Authentication), 0);
  EXPECT_EQ(Authentication, (UINT32)EFI_AUTH_STATUS_IMAGE_SIGNED);
  EXPECT_EQ(FindRaw(0, &Authentication), 0);
  EXPECT_EQ(gExtractions, 1) << "a cached decoding is used again";

  // Sixteen new decodings bring the total to 17. Files 1 to 15 fill the remaining slots, and file
  // 16 replaces file 0.
  for (size_t Index = 1; Index < 17; Index++) {
    EXPECT_EQ(FindRaw(Index, &Authentication), Index);
  }
  EXPECT_EQ(gExtractions, 17);
  // The newest entry must still be cached, so the count stays at 17.
  EXPECT_EQ(FindRaw(16, &Authentication), 16);
  EXPECT_EQ(gExtractions, 17);
  // The seventeenth decoding took the oldest slot: file 0 is decoded again.
  EXPECT_EQ(FindRaw(0, &Authentication), 0);
  EXPECT_EQ(gExtractions, 18);
}

// A volume header is only read once its buffer is known to hold one: each
// buffer here is an exact-size copy of the start of a good volume.
TEST(VolumeReader, BuffersTooShortForAVolumeHeaderAreNotRead) {
  VolumeFoundation F(SampleVolume());
  const Bytes& Good = F.Volume();
  // The last size is one byte short of the fixed header, the boundary at which a wrong comparison
  // would let the header be read.
  for (size_t Size : {(size_t)0, (size_t)1, (size_t)8, sizeof(EFI_FIRMWARE_VOLUME_HEADER) - 1}) {
    SCOPED_TRACE("a buffer of " + std::to_string(Size) + " bytes");
    // The allocation matches the size exactly, so the sanitizer sees a read of even one byte more.
    // For size 0 one byte is allocated.
    std::unique_ptr<uint8_t[]> Short(new uint8_t[Size + (Size == 0)]);
    std::memcpy(Short.get(), Good.data(), Size);
    EFI_PEI_FV_HANDLE Handle = nullptr;
    EXPECT_EQ(F.Ppi()->ProcessVolume(F.Ppi(), Short.get(), Size, &Handle), EFI_VOLUME_CORRUPTED);
    // The same buffer also goes through the announcement path, which has no status for the volume
    // to check. The record count must stay at 1, the boot volume.
    PeiServicesInstallFvInfoPpi(&gEfiFirmwareFileSystem2Guid, Short.get(), (UINT32)Size, nullptr, nullptr);
    EXPECT_EQ(F.Private().FvCount, 1u);
  }
}

// The last file of a volume holds an FV-image section of its header alone:
// no volume header fits, and nothing past the section is read (the volume
// ends right behind it).
TEST(VolumeReader, AnFvImageSectionTooShortForAVolumeIsNotOpened) {
  imagetool::FfsFileSpec File;
  File.Name = TestGuid(0xB1);
  File.Type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  File.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, {}));
  imagetool::FvSpec Spec;
  // A small block size lets the volume end right behind its last file. With larger blocks, padding
  // could follow and hide a read past the section.
  Spec.BlockSize = 8;
  Spec.Files.push_back(imagetool::BuildFfsFile(File));
  VolumeFoundation F(imagetool::BuildFv(Spec));
  EFI_PEI_FILE_HANDLE Found = nullptr;
  ASSERT_EQ(F.Ppi()->FindFileByType(F.Ppi(), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, F.Handle(), &Found), EFI_SUCCESS);
  // 24 bytes of file header and 4 of section header make 28, which rounds up to 32 at the 8-byte
  // file alignment.
  ASSERT_EQ((const uint8_t*)Found + 32, F.Volume().data() + F.Volume().size()) << "the file ends the volume";
  EXPECT_EQ(ProcessFvImageFile(&F.Private(), &F.Private().Fv[0], Found), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(F.Private().FvCount, 1u);
}

// Thirty FV-image files in one announced volume: once the volume records
// are full the rest are skipped with one message, instead of each filling
// the PPI database with FV-info PPIs until an install stops the machine.
TEST(VolumeReader, FvImageFilesPastTheVolumeLimitAreSkipped) {
  imagetool::FvSpec Outer;
  for (uint8_t Tag = 0; Tag < 30; Tag++) {
    imagetool::FvSpec Inner;
    Inner.Name = TestGuid((uint8_t)(0x40 + Tag));
    imagetool::FfsFileSpec File;
    File.Name = TestGuid((uint8_t)(0x80 + Tag));
    File.Type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
    File.Alignment = 4096;
    File.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, imagetool::BuildFv(Inner)));
    Outer.Files.push_back(imagetool::BuildFfsFile(File));
  }
  // Has to outlive the foundation's use of it: the records refer to the volumes by address, and
  // the inner ones lie inside this buffer.
  Bytes Volume = imagetool::BuildFv(Outer);
  VolumeFoundation F(SampleVolume());
  // A stopped machine is caught here and reported with its log, instead of ending the test run.
  sim::Stop Stop = sim::RunUntilStop(
      [&] { PeiServicesInstallFvInfoPpi(&gEfiFirmwareFileSystem2Guid, Volume.data(), (UINT32)Volume.size(), nullptr, nullptr); });
  ASSERT_FALSE(Stop.Stopped) << Stop.DebugLog;
  // The boot volume takes record 0 and the outer volume record 1, so only the records left over
  // can go to inner volumes.
  EXPECT_EQ(F.Private().FvCount, (UINTN)PEI_FOUNDATION_MAX_FV);
  const std::string Log = sim::Machine::Current().DebugLog();
  const std::string Skipped = "The FV image files left in FV[1] are skipped";
  ASSERT_NE(Log.find(Skipped), std::string::npos) << Log;
  // Searches again from one character past the first match, so a second copy of the message would
  // be found.
  EXPECT_EQ(Log.find(Skipped, Log.find(Skipped) + 1), std::string::npos) << "one message";
}

TEST(VolumeReader, AnnouncedVolumesAreRecordedOnceUpToTheLimit) {
  std::vector<Bytes> Volumes;
  // Seven volumes and the boot volume compete for six records: the first five go to records 1 to 5
  // and the last two are dropped.
  for (uint8_t Tag = 0; Tag < 7; Tag++) {
    imagetool::FvSpec Spec;
    Spec.Name = TestGuid((uint8_t)(0xD0 + Tag));
    Volumes.push_back(imagetool::BuildFv(Spec));
  }
  VolumeFoundation F(SampleVolume());
  for (const Bytes& Volume : Volumes) {
    PeiServicesInstallFvInfoPpi(nullptr, Volume.data(), (UINT32)Volume.size(), nullptr, nullptr);
  }
  // Announced again with an authentication status: updated, not added.
  PeiServicesInstallFvInfo2Ppi(nullptr, Volumes[0].data(), (UINT32)Volumes[0].size(), nullptr, nullptr, 0x02);

  PEI_FOUNDATION_PRIVATE_DATA& P = F.Private();
  EXPECT_EQ(P.FvCount, (UINTN)PEI_FOUNDATION_MAX_FV);
  // A volume's handle is its base address, which is also how the repeated announcement of volume 0
  // is matched to record 1.
  EXPECT_EQ(P.Fv[1].FvHandle, (EFI_PEI_FV_HANDLE)Volumes[0].data());
  EXPECT_EQ(P.Fv[1].AuthenticationStatus, 0x02u);
  EXPECT_EQ(P.Fv[5].FvHandle, (EFI_PEI_FV_HANDLE)Volumes[4].data());

  EFI_PEI_FV_HANDLE Handle;
  // Instances count from 0 with the boot volume first, so 5 is the last of the six records and 6
  // is past the end.
  EXPECT_EQ(PeiFfsFindNextVolume((const EFI_PEI_SERVICES**)&P.Ps, 5, &Handle), EFI_SUCCESS);
  EXPECT_EQ(PeiFfsFindNextVolume((const EFI_PEI_SERVICES**)&P.Ps, 6, &Handle), EFI_NOT_FOUND);
  // The successful call before had set the handle, so null here shows that a failed search clears
  // it.
  EXPECT_EQ(Handle, nullptr);
}

}  // namespace

namespace {

TEST(VolumeReader, AVolumeOfAFormatWithoutReaderWaitsForItsFvPpi) {
  imagetool::FvSpec Spec;
  Spec.Name = TestGuid(0xE1);
  Bytes Announced = imagetool::BuildFv(Spec);
  VolumeFoundation F(SampleVolume());
  PEI_FOUNDATION_PRIVATE_DATA& P = F.Private();
  static EFI_GUID Format = TestGuid(0xE0);

  // The bytes are an ordinary volume, but the announced format GUID has no PPI yet. The volume
  // goes to the queue of unknown volumes and not to the records.
  PeiServicesInstallFvInfo2Ppi(&Format, Announced.data(), (UINT32)Announced.size(), nullptr, nullptr, 0);
  EXPECT_EQ(P.FvCount, 1u);
  EXPECT_EQ(P.UnknownFvInfoCount, 1u);

  // A reader for the format arrives (this foundation's own FFS2 reader
  // serves here): the queued volume is processed and recorded.
  static EFI_PEI_PPI_DESCRIPTOR Reader = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Format, F.Ppi()};
  // Installing a PPI under the format's GUID is itself the trigger; the volume is not announced a
  // second time.
  ASSERT_EQ(PeiInstallPpi((const EFI_PEI_SERVICES**)&P.Ps, &Reader), EFI_SUCCESS);
  EXPECT_EQ(P.UnknownFvInfoCount, 0u);
  ASSERT_EQ(P.FvCount, 2u);
  EXPECT_EQ(P.Fv[1].FvHandle, (EFI_PEI_FV_HANDLE)Announced.data());
}

}  // namespace

namespace {

Bytes RawSection(uint8_t Value) { return imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(8, Value)); }

TEST(VolumeReader, FileStatesDecideWhatTheWalkSees) {
  struct StateCase {
    const char* What;
    // Each row sets one more bit than the row before, and the highest bit set decides: 0x0F adds
    // 0x08 to 0x07, 0x1F adds 0x10 and 0x3F adds 0x20.
    uint8_t State;       // in a volume whose erased bits read 0
    bool FirstPeimFound;
  };
  const std::vector<StateCase> Cases = {
      {"data valid", 0x07, true},
      {"marked for update", 0x0F, true},
      {"deleted: skipped by its whole size", 0x1F, false},
      {"header invalid: skipped by its header", 0x3F, false},
  };
  for (const StateCase& C : Cases) {
    Bytes Volume = SampleVolume(0);
    size_t At = FileOffset(Volume, 1);
    // The file is not sealed again, because the header checksum does not cover the state byte.
    Volume[At + OFFSET_OF(EFI_FFS_FILE_HEADER, State)] = C.State;
    VolumeFoundation F(Volume);
    std::vector<EFI_GUID> Names;
    EFI_PEI_FILE_HANDLE File = nullptr;
    // The guard bounds the walk, so a reader that stopped advancing would fail the checks instead
    // of hanging the test.
    for (int Guard = 0; Guard < 8 && !EFI_ERROR(F.Ppi()->FindFileByType(F.Ppi(), EFI_FV_FILETYPE_ALL, F.Handle(), &File)); Guard++) {
      Names.push_back(*(const EFI_GUID*)File);
    }
    EFI_GUID First = TestGuid(0xA1), Second = TestGuid(0xA2);
    bool FoundFirst = false, FoundSecond = false;
    for (const EFI_GUID& Name : Names) {
      FoundFirst |= std::memcmp(&Name, &First, sizeof(Name)) == 0;
      FoundSecond |= std::memcmp(&Name, &Second, sizeof(Name)) == 0;
    }
    EXPECT_EQ(FoundFirst, C.FirstPeimFound) << C.What;
    // After an invalid header the walk goes on 24 bytes further, which is inside the first PEIM's
    // body and not at a file header. Whether it then reaches the second PEIM is left open.
    if (C.State != 0x3F) {
      EXPECT_TRUE(FoundSecond) << C.What;
    }
  }
}

// A header that was never completed says nothing about its size: the walk
// steps over the header alone, even when the size bytes are still erased.
TEST(VolumeReader, AnUnfinishedHeaderIsSkippedByItsHeaderWhateverItsSize) {
  struct UnfinishedCase {
    const char* What;
    unsigned ErasePolarity;
    uint8_t State;             // as stored
    uint8_t SizeByte;          // each of the three size bytes
  };
  // With polarity 1 the stored state is the complement: 0xFE stands for 0x01 and 0xDE for 0x21.
  // Erased size bytes then read as 0xFFFFFF, which would lead far outside the volume if used.
  const std::vector<UnfinishedCase> Cases = {
      {"under construction, size erased (polarity 0)", 0, 0x01, 0x00},
      {"under construction, size erased (polarity 1)", 1, 0xFE, 0xFF},
      {"header invalid, size erased (polarity 1)", 1, 0xDE, 0xFF},
  };
  for (const UnfinishedCase& C : Cases) {
    imagetool::FvSpec Spec;
    Spec.ErasePolarity = C.ErasePolarity;
    for (uint8_t Tag : {0xB1, 0xB2, 0xB3}) {
      imagetool::FfsFileSpec File;
      File.Name = TestGuid(Tag);
      File.Type = EFI_FV_FILETYPE_PEIM;
      // Without sections the middle file is just its header, so stepping over 24 bytes lands
      // exactly on the header of 0xB3.
      if (Tag != 0xB2) {
        File.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(8, Tag)));
      }
      Spec.Files.push_back(imagetool::BuildFfsFile(File));  // 0xB2: a bare 24-byte header
    }
    Bytes Volume = imagetool::BuildFv(Spec);
    EFI_GUID Bare = TestGuid(0xB2);
    // The name is the first field of the header, so the place where its bytes are found is the
    // offset of the header.
    size_t At = std::search(Volume.begin(), Volume.end(), (const uint8_t*)&Bare, (const uint8_t*)(&Bare + 1)) - Volume.begin();
    ASSERT_LT(At, Volume.size());
    Volume[At + OFFSET_OF(EFI_FFS_FILE_HEADER, State)] = C.State;
    std::memset(&Volume[At + OFFSET_OF(EFI_FFS_FILE_HEADER, Size)], C.SizeByte, 3);

    VolumeFoundation F(Volume);
    std::vector<uint8_t> Found;
    EFI_PEI_FILE_HANDLE File = nullptr;
    for (int Guard = 0; Guard < 8 && !EFI_ERROR(F.Ppi()->FindFileByType(F.Ppi(), EFI_FV_FILETYPE_PEIM, F.Handle(), &File)); Guard++) {
      // One GUID byte is kept as a short label for each file; the expected list takes the same
      // byte from TestGuid.
      Found.push_back(((const EFI_GUID*)File)->Data4[7]);
    }
    EXPECT_EQ(Found, (std::vector<uint8_t>{TestGuid(0xB1).Data4[7], TestGuid(0xB3).Data4[7]})) << C.What;
  }
}

// The walk enters an encapsulation where it meets it, so the payloads 1 to 4 come in reading
// order: one before, two inside and one behind the GUID-defined section. Instance 2 is therefore
// the payload 3.
TEST(VolumeReader, SectionInstancesCountInsideEncapsulationsInWalkOrder) {
  imagetool::FvSpec Spec;
  imagetool::FfsFileSpec File;
  File.Name = TestGuid(0xB1);
  File.Sections = {RawSection(1),
                   imagetool::BuildGuidDefinedSection(TestGuid(0xEE), 0, imagetool::JoinSections({RawSection(2), RawSection(3)})),
                   RawSection(4)};
  Spec.Files.push_back(imagetool::BuildFfsFile(File));
  VolumeFoundation F(imagetool::BuildFv(Spec));
  EFI_PEI_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(F.Ppi()->FindFileByType(F.Ppi(), EFI_FV_FILETYPE_ALL, F.Handle(), &Handle), EFI_SUCCESS);
  for (UINTN Instance = 0; Instance < 5; Instance++) {
    VOID* Data = nullptr;
    UINT32 Authentication;
    EFI_STATUS Status = F.Ppi()->FindSectionByType2(F.Ppi(), EFI_SECTION_RAW, Instance, Handle, &Data, &Authentication);
    if (Instance < 4) {
      ASSERT_EQ(Status, EFI_SUCCESS) << Instance;
      EXPECT_EQ(*(const uint8_t*)Data, Instance + 1);
    } else {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
    }
  }
}

int gDecompressions = 0;
// Stands in for a decompressor by returning the contents behind the section header in place. This
// gives the right result only because the test stores a plain raw section inside.
EFI_STATUS EFIAPI PassThroughDecompress(CONST EFI_PEI_DECOMPRESS_PPI*, CONST EFI_COMPRESSION_SECTION* Section, VOID** Output, UINTN* Size) {
  gDecompressions++;
  *Output = (UINT8*)Section + sizeof(EFI_COMPRESSION_SECTION);
  *Size = SECTION_SIZE(Section) - sizeof(EFI_COMPRESSION_SECTION);
  return EFI_SUCCESS;
}

TEST(VolumeReader, CompressedSectionsOpenOnlyThroughTheDecompressionPpi) {
  imagetool::FvSpec Spec;
  imagetool::FfsFileSpec File;
  File.Name = TestGuid(0xB2);
  File.Sections = {imagetool::BuildCompressionSection(RawSection(7))};
  Spec.Files.push_back(imagetool::BuildFfsFile(File));
  VolumeFoundation F(imagetool::BuildFv(Spec));
  EFI_PEI_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(F.Ppi()->FindFileByType(F.Ppi(), EFI_FV_FILETYPE_ALL, F.Handle(), &Handle), EFI_SUCCESS);
  VOID* Data = nullptr;
  // Without the PPI the compressed section is passed over, so the lookup ends as not found and not
  // with an error of its own.
  EXPECT_EQ(F.Ppi()->FindSectionByType(F.Ppi(), EFI_SECTION_RAW, Handle, &Data), EFI_NOT_FOUND);

  static EFI_PEI_DECOMPRESS_PPI Decompress = {PassThroughDecompress};
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiPeiDecompressPpiGuid, &Decompress};
  ASSERT_EQ(PeiInstallPpi((const EFI_PEI_SERVICES**)&F.Private().Ps, &Descriptor), EFI_SUCCESS);
  gDecompressions = 0;
  ASSERT_EQ(F.Ppi()->FindSectionByType(F.Ppi(), EFI_SECTION_RAW, Handle, &Data), EFI_SUCCESS);
  EXPECT_EQ(*(const uint8_t*)Data, 7);
  // The second lookup must be served from the cached output; the count of 1 below shows that the
  // PPI was not called again.
  ASSERT_EQ(F.Ppi()->FindSectionByType(F.Ppi(), EFI_SECTION_RAW, Handle, &Data), EFI_SUCCESS);
  EXPECT_EQ(gDecompressions, 1);
}

TEST(VolumeReader, FindFileByNameWithoutAVolumeSearchesTheKnownVolumesInOrder) {
  imagetool::FvSpec Spec;
  imagetool::FfsFileSpec File;
  File.Name = TestGuid(0xB3);
  File.Sections = {RawSection(1)};
  Spec.Files.push_back(imagetool::BuildFfsFile(File));
  Bytes Second = imagetool::BuildFv(Spec);
  VolumeFoundation F(SampleVolume());
  PeiServicesInstallFvInfoPpi(nullptr, Second.data(), (UINT32)Second.size(), nullptr, nullptr);
  ASSERT_EQ(F.Private().FvCount, 2u);

  EFI_GUID Name = TestGuid(0xB3);
  // Used in both directions: null asks for a search of all known volumes and receives the one that
  // held the file, while a handle limits the search to that volume.
  EFI_PEI_FV_HANDLE Volume = nullptr;
  EFI_PEI_FILE_HANDLE Found = nullptr;
  ASSERT_EQ(F.Ppi()->FindFileByName(F.Ppi(), &Name, &Volume, &Found), EFI_SUCCESS);
  EXPECT_EQ(Volume, (EFI_PEI_FV_HANDLE)Second.data());

  // With the boot volume given, the name is not there.
  Volume = F.Handle();
  EXPECT_EQ(F.Ppi()->FindFileByName(F.Ppi(), &Name, &Volume, &Found), EFI_NOT_FOUND);
  // Found still held the file from the first search, so null shows that the failed search cleared
  // it.
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ(F.Ppi()->FindFileByName(F.Ppi(), nullptr, &Volume, &Found), EFI_INVALID_PARAMETER);
}

}  // namespace
