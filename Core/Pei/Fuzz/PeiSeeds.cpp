// Writes the seeds of the PEI fuzz targets, made by the project's image tool
// the way the tests make their volumes: volumes of both polarities and both
// formats with PEIMs, dependency expressions, encapsulated and nested
// sections, pad and a-priori files; and dependency expressions.
//
//   PeiSeeds VOLUME-FOLDER DEPEX-FOLDER
#include <ImageTool.h>

#include <cstdio>
#include <string>

namespace {

using imagetool::Bytes;

// Builds each seed from the inside out: sections go into files, files into volumes, and main
// writes the finished bytes under fixed names in the two folders. The GUIDs made here differ only
// in their last byte and equal those of the dependency-expression fuzz target, which installs tags
// 1 and 2 but not 3. PpiA and PpiB therefore evaluate TRUE there and PpiC evaluates FALSE.
EFI_GUID Tagged(uint8_t Tag) { return {0x51F2A9D4, 0x7C3E, 0x4B18, {0x9E, 0x65, 0x0D, 0x2B, 0x7A, 0x44, 0xC1, Tag}}; }

const imagetool::GuidNames kNames = {{"PpiA", Tagged(1)}, {"PpiB", Tagged(2)}, {"PpiC", Tagged(3)}};

// The Tag serves both as the file's name and as the fill of its raw sections, so the source file
// of a found section can be told from its bytes. The PE32 section is 64 bytes of 0xCC, not a
// loadable image.
Bytes Peim(uint8_t Tag, const char* Depex) {
  imagetool::FfsFileSpec File;
  File.Name = Tagged(Tag);
  File.Type = EFI_FV_FILETYPE_PEIM;
  File.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_PEI_DEPEX, imagetool::AssembleDepex(Depex, kNames)));
  File.Sections.push_back(imagetool::BuildGuidDefinedSection(
      Tagged(0xEE), 0, imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(24, Tag))));
  File.Sections.push_back(imagetool::BuildCompressionSection(imagetool::BuildLeafSection(EFI_SECTION_RAW, Bytes(8, Tag))));
  File.Sections.push_back(imagetool::BuildUserInterfaceSection("Seed"));
  File.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_PE32, Bytes(64, 0xCC)));
  return imagetool::BuildFfsFile(File);
}

Bytes FvImage(uint8_t Tag, const Bytes& Inner) {
  imagetool::FfsFileSpec File;
  File.Name = Tagged(Tag);
  File.Type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  File.Alignment = 4096;
  File.Sections.push_back(imagetool::BuildLeafSection(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner));
  return imagetool::BuildFfsFile(File);
}

// Files are stored in the order given; Apriori names files by GUID and may be left empty.
Bytes Volume(bool Ffs3, unsigned Polarity, uint32_t BlockSize, std::vector<Bytes> Files, std::vector<EFI_GUID> Apriori = {}) {
  imagetool::FvSpec Spec;
  Spec.Ffs3 = Ffs3;
  Spec.ErasePolarity = Polarity;
  Spec.BlockSize = BlockSize;
  Spec.Name = Tagged(0xA0);
  Spec.Apriori = std::move(Apriori);
  Spec.Files = std::move(Files);
  return imagetool::BuildFv(Spec);
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: PeiSeeds VOLUME-FOLDER DEPEX-FOLDER\n");
    return 2;
  }
  const std::string Volumes = Argv[1], Depexes = Argv[2];
  Bytes Inner = Volume(false, 1, 8, {Peim(0x11, "TRUE")});
  // The a-priori list names 0x22, which is stored second, so dispatch order and storage order
  // differ.
  imagetool::WriteFile(Volumes + "/peims.fv", Volume(false, 1, 8, {Peim(0x21, "PpiA AND PpiB"), Peim(0x22, "NOT PpiC")}, {Tagged(0x22)}));
  imagetool::WriteFile(Volumes + "/polarity-0.fv", Volume(false, 0, 8, {Peim(0x31, "TRUE")}));
  imagetool::WriteFile(Volumes + "/ffs3.fv", Volume(true, 1, 8, {Peim(0x41, "PpiA OR PpiC")}));
  imagetool::WriteFile(Volumes + "/nested.fv", Volume(false, 1, 8, {Peim(0x51, "TRUE"), FvImage(0x52, Inner)}));
  // With PpiA and PpiB installed and PpiC absent, only "FALSE" evaluates FALSE. The last one, for
  // example, is NOT (TRUE AND FALSE) OR FALSE, which is TRUE.
  const char* Expressions[] = {"TRUE", "FALSE", "PpiA", "PpiA AND PpiB", "PpiA AND NOT PpiC", "(PpiA OR PpiC) AND PpiB",
                               "NOT (PpiA AND PpiC) OR FALSE"};
  int Index = 0;
  for (const char* Text : Expressions) {
    imagetool::WriteFile(Depexes + "/depex-" + std::to_string(Index++) + ".bin", imagetool::AssembleDepex(Text, kNames));
  }
  return 0;
}
