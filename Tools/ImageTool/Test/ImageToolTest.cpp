// The image tools: volumes read back by an independent checker, the depex
// assembler's byte code, the flash assembler and the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "VolumeChecker.h"

#include "ImageTool.h"

namespace {

using imagetool::Bytes;

// Most tests here build bytes with the library and then read them back by other means. The volume
// tests nest sections in files and files in a volume, pass the result to volumecheck::Check and
// compare what it lists with what went in. They run once per combination of file system format and
// erase polarity. The depex tests compare assembled code with a postfix shorthand and also feed
// hand-written code to the checker. The command line tests call RunTool in process, each step
// reading files that earlier steps left in a temporary directory.
const EFI_GUID kA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const EFI_GUID kB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
// Has to stay equal to the GUID spelled out as text in the depex vectors, because Expand turns the
// 0xC0 marker into this value.
const EFI_GUID kC = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const EFI_GUID kVolumeName = {0x5EC0A1D0, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};

// Gives the 16 bytes as the library writes them into an image, so they compare directly with the
// raw names the checker returns.
Bytes Raw(const EFI_GUID &Guid) {
  Bytes Out;
  imagetool::AppendGuid(Out, Guid);
  return Out;
}

// Alignment applies to the file's contents, not to its header. Checksum keeps the spec's default;
// a test that wants it off fills in an FfsFileSpec itself.
Bytes File(const EFI_GUID &Name, uint8_t Type, uint32_t Alignment, std::vector<Bytes> Sections) {
  imagetool::FfsFileSpec Spec;
  Spec.Name = Name;
  Spec.Type = Type;
  Spec.Alignment = Alignment;
  Spec.Sections = std::move(Sections);
  return imagetool::BuildFfsFile(Spec);
}

struct Format {
  bool Ffs3;
  unsigned Polarity;
};

class VolumeBuilder : public ::testing::TestWithParam<Format> {
 protected:
  // Sets only the two parameters. Size, name and a-priori list keep their defaults unless a test
  // sets them.
  imagetool::FvSpec Spec() const {
    imagetool::FvSpec S;
    S.Ffs3 = GetParam().Ffs3;
    S.ErasePolarity = GetParam().Polarity;
    return S;
  }
};

TEST_P(VolumeBuilder, FilesReadBackWithChecksumsAlignmentAndErasePolarity) {
  imagetool::FvSpec S = Spec();
  S.Name = kVolumeName;
  S.Size = 0x10000;
  // The order is the reverse of the order in which the files are added, so a list built from the
  // file order would be noticed.
  S.Apriori = {kB, kA};
  // Two depex bytes make a 6-byte section, so the next one has to start 8 bytes into the contents.
  // The 37-byte payload gives that section an odd length of 41.
  S.Files.push_back(File(kA, EFI_FV_FILETYPE_PEIM, 1,
                         {imagetool::BuildLeafSection(EFI_SECTION_PEI_DEPEX, {EFI_DEP_TRUE, EFI_DEP_END}),
                          imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(37, 0x5A))}));
  // The large alignment forces a gap in front of this file and also raises the alignment the
  // volume itself must declare.
  S.Files.push_back(File(kB, EFI_FV_FILETYPE_FREEFORM, 4096, {imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(100, 1))}));
  imagetool::FfsFileSpec Plain;
  Plain.Name = kC;
  Plain.Type = EFI_FV_FILETYPE_RAW;
  // Without a data checksum the attribute bit stays clear, and the checker then expects the fixed
  // value 0xAA in the checksum byte.
  Plain.Checksum = false;
  Plain.Sections = {imagetool::BuildUserInterfaceSection("Plain")};
  S.Files.push_back(imagetool::BuildFfsFile(Plain));

  Bytes V = imagetool::BuildFv(S);
  volumecheck::Volume R = volumecheck::Check(V);
  // Check reports problems without throwing and may return a partly filled result, so the test
  // stops here before it indexes into the lists.
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(R.Ffs3, GetParam().Ffs3);
  EXPECT_EQ(R.ErasePolarity, GetParam().Polarity);
  EXPECT_EQ(R.Name, Raw(kVolumeName));
  EXPECT_GE(R.Alignment, 4096u);

  // Pad files aside: the a-priori file first, then the files in order.
  std::vector<const volumecheck::File *> Named;
  for (const auto &F : R.Files) {
    // How many pad files there are depends on the layout, so they are not counted. The pointers
    // stay valid because R.Files is not changed afterwards.
    if (F.Type != EFI_FV_FILETYPE_FFS_PAD) Named.push_back(&F);
  }
  ASSERT_EQ(Named.size(), 4u);
  const EFI_GUID Apriori = EFI_PEI_APRIORI_FILE_NAME_GUID;
  EXPECT_EQ(Named[0]->Name, Raw(Apriori));
  EXPECT_EQ(Named[0]->Type, EFI_FV_FILETYPE_FREEFORM);
  ASSERT_EQ(Named[0]->Sections.size(), 1u);
  const auto &List = Named[0]->Sections[0];
  EXPECT_EQ(List.Type, EFI_SECTION_RAW);
  // The a-priori contents are just GUIDs back to back, here 32 bytes, with no count or terminator.
  Bytes Expected = Raw(kB);
  imagetool::Append(Expected, Raw(kA));
  EXPECT_EQ(Bytes(V.begin() + List.DataOffset, V.begin() + List.DataOffset + List.DataSize), Expected);

  EXPECT_EQ(Named[1]->Name, Raw(kA));
  ASSERT_EQ(Named[1]->Sections.size(), 2u);
  EXPECT_EQ(Named[1]->Sections[0].Type, EFI_SECTION_PEI_DEPEX);
  EXPECT_EQ(Named[2]->Name, Raw(kB));
  // The contents land on the boundary, so a 24-byte header that belongs to contents at 4096 would
  // start at 4072.
  EXPECT_EQ((Named[2]->Offset + Named[2]->HeaderSize) % 4096, 0u);
  EXPECT_EQ(Named[3]->Attributes & FFS_ATTRIB_CHECKSUM, 0);
}

TEST_P(VolumeBuilder, NestedVolumeAndGuidDefinedSections) {
  imagetool::FvSpec Inner = Spec();
  Inner.Files.push_back(File(kC, EFI_FV_FILETYPE_PEIM, 1, {imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(8, 7))}));
  Bytes InnerVolume = imagetool::BuildFv(Inner);

  // The 3-byte payload makes a 7-byte section, so JoinSections has to pad by one byte before the
  // volume image section.
  Bytes Guided = imagetool::BuildGuidDefinedSection(
      kB, EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
      imagetool::JoinSections({imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(3, 9)),
                               imagetool::BuildLeafSection(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, InnerVolume)}));
  imagetool::FvSpec Outer = Spec();
  Outer.Files.push_back(File(kA, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, 1, {Guided}));
  Bytes V = imagetool::BuildFv(Outer);
  volumecheck::Volume R = volumecheck::Check(V);
  ASSERT_EQ(R.Files.size(), 1u);
  ASSERT_EQ(R.Files[0].Sections.size(), 1u);
  // The checker does not look inside a GUID-defined section. Its DataOffset points at the GUID,
  // with the 2-byte data offset at +16 and the attributes at +18.
  const auto &G = R.Files[0].Sections[0];
  EXPECT_EQ(G.Type, EFI_SECTION_GUID_DEFINED);
  EXPECT_EQ(Bytes(V.begin() + G.DataOffset, V.begin() + G.DataOffset + 16), Raw(kB));
  uint64_t DataOffset = volumecheck::Le(V, G.DataOffset + 16, 2);
  EXPECT_EQ(volumecheck::Le(V, G.DataOffset + 18, 2), EFI_GUIDED_SECTION_AUTH_STATUS_VALID);
  // Counted from the start of the section, not from its contents: 4 bytes of common header, 16 of
  // GUID and two 2-byte fields.
  EXPECT_EQ(DataOffset, 24u);

  std::vector<volumecheck::Section> Inside;
  // An ASSERT inside ReadSections returns only from that function, so the size check that follows
  // is what stops this test after an early exit.
  volumecheck::ReadSections(V, G.Offset + DataOffset, G.DataOffset + G.DataSize, R.Ffs3, Inside);
  ASSERT_EQ(Inside.size(), 2u);
  ASSERT_EQ(Inside[1].Type, EFI_SECTION_FIRMWARE_VOLUME_IMAGE);
  // Copied out because Check takes the volume to start at offset 0 of its buffer.
  Bytes Nested(V.begin() + Inside[1].DataOffset, V.begin() + Inside[1].DataOffset + Inside[1].DataSize);
  EXPECT_EQ(Nested, InnerVolume);
  volumecheck::Volume N = volumecheck::Check(Nested);
  ASSERT_EQ(N.Files.size(), 1u);
  EXPECT_EQ(N.Files[0].Name, Raw(kC));
}

TEST_P(VolumeBuilder, LargeFilesNeedFfs3) {
  imagetool::FvSpec S = Spec();
  // The size is 16 bytes over 16 MiB, more than a 24-bit size field can hold. The file is built
  // outside EXPECT_THROW, so for FFS2 the refusal must come from BuildFv, which is where the
  // format is known.
  S.Files.push_back(File(kA, EFI_FV_FILETYPE_RAW, 1, {imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(0x1000010, 0))}));
  if (!GetParam().Ffs3) {
    EXPECT_THROW(imagetool::BuildFv(S), imagetool::ToolError);
    return;
  }
  volumecheck::Volume R = volumecheck::Check(imagetool::BuildFv(S));
  ASSERT_EQ(R.Files.size(), 1u);
  // The 24-byte header grows by an 8-byte size field; in the same way the section header below
  // grows from 4 to 8 bytes.
  EXPECT_EQ(R.Files[0].HeaderSize, 32u);
  ASSERT_EQ(R.Files[0].Sections.size(), 1u);
  EXPECT_EQ(R.Files[0].Sections[0].DataOffset - R.Files[0].Sections[0].Offset, 8u);
}

INSTANTIATE_TEST_SUITE_P(Formats, VolumeBuilder,
                         ::testing::Values(Format{false, 0}, Format{false, 1}, Format{true, 0}, Format{true, 1}),
                         [](const auto &Info) {
                           // Produces names such as Ffs2Polarity0. GoogleTest needs them unique
                           // and made of plain letters and digits.
                           return std::string(Info.param.Ffs3 ? "Ffs3" : "Ffs2") + "Polarity" +
                                  std::to_string(Info.param.Polarity);
                         });

TEST(VolumeBuilderErrors, ContentsLargerThanTheVolumeAndBadSizes) {
  imagetool::FvSpec S;
  S.Size = 0x1000;
  // The payload alone fills the 0x1000 bytes, so the headers push the contents over the limit.
  S.Files.push_back(File(kA, EFI_FV_FILETYPE_RAW, 1, {imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(0x1000, 0))}));
  EXPECT_THROW(imagetool::BuildFv(S), imagetool::ToolError);
  // The file from above, a little over 0x1000 bytes, would fit in 0x2800, so the refusal must come
  // from the size itself.
  S.Size = 0x2800;
  EXPECT_THROW(imagetool::BuildFv(S), imagetool::ToolError);   // not a multiple of the block size
  imagetool::FfsFileSpec Odd;
  // A file header can express only certain alignments, and 64 falls between 16 and 128.
  Odd.Alignment = 64;
  EXPECT_THROW(imagetool::BuildFfsFile(Odd), imagetool::ToolError);
}

struct DepexVector {
  const char *Text;
  std::vector<uint8_t> Code;   // 0xA0/0xB0/0xC0 stand for PUSH of A/B/C
  bool Dxe;
};

// Replaces each marker by PUSH and the 16 GUID bytes, and copies other bytes unchanged: {0xA0,
// END} becomes 18 bytes. After BEFORE or AFTER the GUID follows directly, without PUSH. Looking at
// the last output byte works because none of the three GUIDs ends in a byte equal to those
// opcodes; a new test GUID must keep to that.
Bytes Expand(const std::vector<uint8_t> &Code) {
  Bytes Out;
  for (uint8_t Op : Code) {
    const EFI_GUID *Guid = Op == 0xA0 ? &kA : Op == 0xB0 ? &kB : Op == 0xC0 ? &kC : nullptr;
    if (Guid != nullptr) {
      if (Out.empty() || (Out.back() != EFI_DEP_BEFORE && Out.back() != EFI_DEP_AFTER)) Out.push_back(EFI_DEP_PUSH);
      imagetool::AppendGuid(Out, *Guid);
    } else {
      Out.push_back(Op);
    }
  }
  return Out;
}

TEST(DepexAssembler, Vectors) {
  const imagetool::GuidNames Names = {{"A", kA}, {"B", kB}};
  // The expected code is postfix. AND binds tighter than OR, so A OR B AND C gives A B C AND OR,
  // while equal operators group from the left, so A AND B AND A gives A B AND A AND.
  const std::vector<DepexVector> Vectors = {
      {"TRUE", {EFI_DEP_TRUE, EFI_DEP_END}, false},
      {"false", {EFI_DEP_FALSE, EFI_DEP_END}, false},
      {"A", {0xA0, EFI_DEP_END}, false},
      {"A AND B", {0xA0, 0xB0, EFI_DEP_AND, EFI_DEP_END}, false},
      {"NOT A", {0xA0, EFI_DEP_NOT, EFI_DEP_END}, false},
      {"A OR B AND 01234567-89AB-CDEF-0123-456789ABCDEF", {0xA0, 0xB0, 0xC0, EFI_DEP_AND, EFI_DEP_OR, EFI_DEP_END}, false},
      {"(A OR B) AND NOT (TRUE)", {0xA0, 0xB0, EFI_DEP_OR, EFI_DEP_TRUE, EFI_DEP_NOT, EFI_DEP_AND, EFI_DEP_END}, false},
      {"A AND B AND A # trailing comment", {0xA0, 0xB0, EFI_DEP_AND, 0xA0, EFI_DEP_AND, EFI_DEP_END}, false},
      {"BEFORE A", {EFI_DEP_BEFORE, 0xA0, EFI_DEP_END}, true},
      {"AFTER B", {EFI_DEP_AFTER, 0xB0, EFI_DEP_END}, true},
      {"SOR A AND B", {EFI_DEP_SOR, 0xA0, 0xB0, EFI_DEP_AND, EFI_DEP_END}, true},
  };
  for (const DepexVector &V : Vectors) {
    imagetool::DepexOptions Options;
    Options.Dxe = V.Dxe;
    Bytes Code = imagetool::AssembleDepex(V.Text, Names, Options);
    EXPECT_EQ(Code, Expand(V.Code)) << V.Text;
    // The checker runs with the same options, so whatever the assembler emits must also pass its
    // rules.
    EXPECT_NO_THROW(imagetool::CheckDepex(Code, Options)) << V.Text;
  }
}

TEST(DepexChecker, RefusesByteCodeNoEvaluatorCouldRun) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Code;
    bool Dxe;
  };
  // Valid code ends in a single END and leaves exactly one result on the stack. SOR is accepted
  // only for DXE and only as the first opcode, and BEFORE allows nothing but its GUID and END.
  const std::vector<Case> Cases = {
      {"empty", {}, false},
      {"no END", {EFI_DEP_TRUE}, false},
      {"END inside", {EFI_DEP_TRUE, EFI_DEP_END, EFI_DEP_TRUE}, false},
      {"two results", {EFI_DEP_TRUE, EFI_DEP_TRUE, EFI_DEP_END}, false},
      {"AND of one", {EFI_DEP_TRUE, EFI_DEP_AND, EFI_DEP_END}, false},
      {"NOT of none", {EFI_DEP_NOT, EFI_DEP_END}, false},
      {"PUSH cut short", {EFI_DEP_PUSH, 1, 2, 3}, false},
      {"unknown opcode", {0x42, EFI_DEP_END}, false},
      {"SOR in PEI", {EFI_DEP_SOR, EFI_DEP_TRUE, EFI_DEP_END}, false},
      {"SOR not first", {EFI_DEP_TRUE, EFI_DEP_SOR, EFI_DEP_END}, true},
      {"BEFORE with more", Expand({EFI_DEP_BEFORE, 0xA0, EFI_DEP_TRUE, EFI_DEP_END}), true},
  };
  for (const Case &C : Cases) {
    EXPECT_THROW(imagetool::CheckDepex(C.Code, imagetool::DepexOptions{C.Dxe}), imagetool::ToolError) << C.What;
  }
  // 65 pushes followed by 64 ANDs leave one result, so the code is well formed and only its peak
  // depth of 65 can be refused. The default options mean PEI; the same bytes pass for DXE.
  Bytes Deep;
  for (int I = 0; I < 65; I++) imagetool::Append(Deep, {EFI_DEP_TRUE});
  for (int I = 0; I < 64; I++) imagetool::Append(Deep, {EFI_DEP_AND});
  Deep.push_back(EFI_DEP_END);
  EXPECT_THROW(imagetool::CheckDepex(Deep, {}), imagetool::ToolError) << "65 stack entries in PEI";
  EXPECT_NO_THROW(imagetool::CheckDepex(Deep, imagetool::DepexOptions{true}));
}

TEST(DepexAssembler, RefusesMalformedAndPeiUnfitExpressions) {
  const imagetool::GuidNames Names = {{"A", kA}};
  std::string Deep = "A";
  // Nesting on the right delays every AND until all operands are pushed: 64 rounds around the
  // first A reach 65 entries. The Long expression has 201 operands but combines after each one.
  for (int I = 0; I < 64; I++) Deep = "A AND (" + Deep + ")";
  std::string Long = "A";
  for (int I = 0; I < 200; I++) Long += " AND A";
  EXPECT_NO_THROW(imagetool::AssembleDepex(Long, Names));   // left-associative: depth 2
  // BEFORE A and SOR A are well formed and fail only because the default options are for PEI. The
  // last text has seven digits in its first group instead of eight.
  for (const char *Text : {"", "A AND", "(A", "A)", "AND A", "A B", "BEFORE A", "SOR A", "Unknown", "A OR OR A",
                           "1111111-2222-3333-4444-555555555555"}) {
    EXPECT_THROW(imagetool::AssembleDepex(Text, Names), imagetool::ToolError) << Text;
  }
  EXPECT_THROW(imagetool::AssembleDepex(Deep, Names), imagetool::ToolError) << "65 stack entries";
}

TEST(FlashAssembler, PlacesBlobsAndRefusesOverlaps) {
  // The second blob ends at 0xF0 + 0x10 = 0x100, exactly the flash size, which is still allowed.
  Bytes Flash = imagetool::BuildFlash(0x100, 0xFF, {{0x10, Bytes(4, 1), "a"}, {0xF0, Bytes(0x10, 2), "reset"}});
  EXPECT_EQ(Flash.size(), 0x100u);
  EXPECT_EQ(Flash[0x0F], 0xFF);
  EXPECT_EQ(Flash[0x10], 1);
  EXPECT_EQ(Flash[0xFF], 2);
  // The first blob covers 0x10 to 0x13 and the second starts at 0x12. In the next case 0xFE + 4 =
  // 0x102 runs past the end.
  EXPECT_THROW(imagetool::BuildFlash(0x100, 0xFF, {{0x10, Bytes(4, 1), "a"}, {0x12, Bytes(4, 1), "b"}}), imagetool::ToolError);
  EXPECT_THROW(imagetool::BuildFlash(0x100, 0xFF, {{0xFE, Bytes(4, 1), "a"}}), imagetool::ToolError);
}

class ToolCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's files.
    Dir = std::filesystem::temp_directory_path() / ("QuilImageToolTest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Path(const char *Name) const { return (Dir / Name).string(); }
  // Runs in process, so a failure has to come back as a status; an exception that escaped RunTool
  // would fail the test.
  int Run(std::vector<std::string> Arguments) { return imagetool::RunTool(Arguments); }

  std::filesystem::path Dir;
};

TEST_F(ToolCommandLine, BuildsAFlashImageFromAVolumePipeline) {
  const std::string A = imagetool::FormatGuid(kA);
  imagetool::WriteFile(Path("payload"), Bytes(40, 0x33));
  imagetool::WriteFile(Path("reset"), Bytes(16, 0x90));
  ASSERT_EQ(Run({"depex", "-o", Path("depex"), "-D", "A=" + A, "NOT A"}), 0);
  // Covers a comment line, a comment after an entry and an empty line in the names file.
  const std::string Names = "# PPIs\nA " + A + "  # the first\n\n";
  imagetool::WriteFile(Path("names"), imagetool::Bytes(Names.begin(), Names.end()));
  imagetool::WriteFile(Path("expression"), imagetool::Bytes({'N', 'O', 'T', ' ', 'A', '\n'}));
  ASSERT_EQ(Run({"depex", "-o", Path("depex2"), "--names", Path("names"), "-f", Path("expression")}), 0);
  // Names and expression given as arguments or read from files must lead to identical byte code.
  EXPECT_EQ(imagetool::ReadFile(Path("depex2")), imagetool::ReadFile(Path("depex")));
  ASSERT_EQ(Run({"section", "-o", Path("dep.sec"), "--type", "pei-depex", Path("depex")}), 0);
  ASSERT_EQ(Run({"section", "-o", Path("raw.sec"), "--type", "raw", Path("payload")}), 0);
  ASSERT_EQ(Run({"ffs", "-o", Path("file.ffs"), "--name", A, "--type", "peim", "--align", "16", Path("dep.sec"), Path("raw.sec")}), 0);
  // The 16K here is the 0x4000 bytes cut out of the flash image below, starting at the 0x1000
  // given to --at.
  ASSERT_EQ(Run({"fv", "-o", Path("volume.fv"), "--format", "ffs3", "--erase-polarity", "0", "--size", "16K", "--apriori", A,
                 Path("file.ffs")}), 0);
  ASSERT_EQ(Run({"flash", "-o", Path("flash.bin"), "--size", "64K", "--at", "0x1000=" + Path("volume.fv"),
                 "--reset-vector", Path("reset")}), 0);

  Bytes Flash = imagetool::ReadFile(Path("flash.bin"));
  ASSERT_EQ(Flash.size(), 0x10000u);
  // The reset blob is given without an offset; its value in the last byte shows that it ends at
  // the top of the flash.
  EXPECT_EQ(Flash[0xFFFF], 0x90);
  volumecheck::Volume R = volumecheck::Check(Bytes(Flash.begin() + 0x1000, Flash.begin() + 0x1000 + 0x4000));
  // The a-priori file comes first, then the PEIM. After a 72-byte volume header the first takes 44
  // bytes, rounded to 48, so the PEIM's contents start at 120 + 24 = 144, already a multiple of 16
  // and in need of no pad file.
  ASSERT_EQ(R.Files.size(), 2u);
  EXPECT_TRUE(R.Ffs3);
  EXPECT_EQ(R.ErasePolarity, 0u);
  EXPECT_EQ(R.Files[1].Type, EFI_FV_FILETYPE_PEIM);
  EXPECT_EQ(R.Files[1].Sections[0].Type, EFI_SECTION_PEI_DEPEX);
  // PUSH, the GUID, NOT and END: 19 bytes.
  EXPECT_EQ(R.Files[1].Sections[0].DataSize, 1u + sizeof(EFI_GUID) + 1u + 1u);
}

TEST_F(ToolCommandLine, BadInputGivesAnErrorStatus) {
  imagetool::WriteFile(Path("junk"), Bytes(100, 0x42));
  // The junk file is 100 bytes of 0x42, so it is no executable image for te and rebase, and at
  // offset 8 it does not fit a 16-byte flash.
  const std::vector<std::vector<std::string>> Bad = {
      {"nonsense"},
      {"depex", "-o", Path("x"), "--bogus", "TRUE"},
      {"depex", "-o", Path("x"), "-D", "A=not-a-guid", "A"},
      {"ffs", "-o", Path("x"), "--name", imagetool::FormatGuid(kA), "--type", "peim", Path("missing")},
      {"fv", "-o", Path("x"), "--erase-polarity", "2"},
      {"te", "-o", Path("x"), Path("junk")},
      {"rebase", "-o", Path("x"), "--address", "0x1000", Path("junk")},
      {"flash", "-o", Path("x"), "--size", "16", "--at", "8=" + Path("junk")},
  };
  for (const auto &Arguments : Bad) {
    // The message guards its index because the first case has only one argument.
    EXPECT_NE(Run(Arguments), 0) << Arguments[0] << " " << (Arguments.size() > 3 ? Arguments[3] : "");
  }
}

TEST(ToolText, GuidsAndNumbers) {
  // Lower-case digits are accepted on input, and the output is in upper case.
  EXPECT_EQ(imagetool::FormatGuid(imagetool::ParseGuid("01234567-89ab-CDEF-0123-456789ABCDEF")),
            "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(imagetool::ParseNumber("n", "0x1F"), 31u);
  EXPECT_EQ(imagetool::ParseNumber("n", "4K"), 4096u);
  // The last number is larger than 64 bits can hold, so it must be refused rather than wrap
  // around.
  for (const char *Bad : {"", "0x", "12z", "99999999999999999999"}) {
    EXPECT_THROW(imagetool::ParseNumber("n", Bad), imagetool::ToolError) << Bad;
  }
  // The last group is one digit short.
  EXPECT_THROW(imagetool::ParseGuid("01234567-89ab-CDEF-0123-456789ABCDE"), imagetool::ToolError);
}

}  // namespace
