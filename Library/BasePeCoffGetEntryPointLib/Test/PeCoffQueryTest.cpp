// The header queries on images lld-link made (answers compared with
// llvm-readobj's), on TE images made from them, and on damaged and truncated
// copies. Every copy is a heap buffer of exactly its size, so AddressSanitizer
// reports any read beyond it.
#include <Sim/Assertions.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <Library/PeCoffGetEntryPointLib.h>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Get(const Bytes& B, size_t Offset, unsigned Width) {
  uint32_t Value = 0;
  for (unsigned I = 0; I < Width; ++I) Value |= uint32_t(B.at(Offset + I)) << (8 * I);
  return Value;
}

void Put(Bytes& B, size_t Offset, unsigned Width, uint32_t Value) {
  for (unsigned I = 0; I < Width; ++I) B.at(Offset + I) = uint8_t(Value >> (8 * I));
}

struct Fixture {
  Bytes Image;          // loaded: headers and sections at their RVAs
  uint16_t Machine;     // as llvm-readobj reports it
  std::string PdbName;  // as llvm-readobj reports it
  size_t NtHeader;
};

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::string ValueAfter(const std::string& Text, const std::string& Key) {
  const size_t At = Text.find(Key);
  if (At == std::string::npos) return "";
  const size_t Start = At + Key.size();
  return Text.substr(Start, Text.find('\n', Start) - Start);
}

// What a loader does: copy the headers and each section to its RVA.
Bytes LoadPe(const Bytes& File) {
  const size_t Nt = Get(File, 0x3C, 4);
  const size_t Sections = Get(File, Nt + 6, 2);
  const size_t Table = Nt + 0x18 + Get(File, Nt + 0x14, 2);
  Bytes Image(Get(File, Nt + 0x50, 4), 0);
  std::memcpy(Image.data(), File.data(), Get(File, Nt + 0x54, 4));
  for (size_t S = 0; S < Sections; ++S) {
    const size_t Header = Table + 40 * S;
    const size_t Rva = Get(File, Header + 12, 4), Raw = Get(File, Header + 16, 4), At = Get(File, Header + 20, 4);
    const size_t Length = std::min(Raw, std::min(File.size() - At, Image.size() - Rva));
    std::memcpy(Image.data() + Rva, File.data() + At, Length);
  }
  return Image;
}

Fixture LoadFixture(const std::string& Name) {
  const std::string Base = std::string(QUIL_PE_FIXTURE_DIR) + "/Fixture" + Name;
  const std::string File = ReadText(Base + ".efi");
  const std::string Report = ReadText(Base + ".txt");
  Fixture F;
  F.Image = LoadPe(Bytes(File.begin(), File.end()));
  const std::string Machine = ValueAfter(Report, "Machine: ");
  F.Machine = uint16_t(std::stoul(Machine.substr(Machine.find("(0x") + 1), nullptr, 16));
  F.PdbName = ValueAfter(Report, "PDBFileName: ");
  F.NtHeader = Get(F.Image, 0x3C, 4);
  return F;
}

std::string NameOf(const void* Found) { return Found == nullptr ? "(null)" : static_cast<const char*>(Found); }

// Offset of the CodeView record in Image.
size_t RecordOffset(Bytes& Image) {
  auto* Name = static_cast<uint8_t*>(PeCoffLoaderGetDebugFileName(Image.data()));
  return Name == nullptr ? 0 : size_t(Name - Image.data()) - 24;
}

TEST(PeCoffQuery, RealImagesGiveWhatLlvmReadobjReads) {
  for (const char* Name : {"X64", "Ia32"}) {
    SCOPED_TRACE(Name);
    Fixture F = LoadFixture(Name);
    ASSERT_FALSE(F.PdbName.empty());
    EXPECT_EQ(PeCoffLoaderGetMachineType(F.Image.data()), F.Machine);
    EXPECT_EQ(NameOf(PeCoffLoaderGetDebugFileName(F.Image.data())), F.PdbName);
    EXPECT_EQ(NameOf(PeCoffLoaderGetDebugFileNameWithin(F.Image.data(), F.Image.size())), F.PdbName);
  }
  EXPECT_EQ(LoadFixture("X64").Machine, 0x8664);
}

// Cut at every length, the image answers only when all it needs is there.
TEST(PeCoffQuery, TruncatedImagesNeverLeadOutside) {
  Fixture F = LoadFixture("X64");
  const size_t NameEnd = RecordOffset(F.Image) + 24 + F.PdbName.size() + 1;
  for (size_t Size = 1; Size <= F.Image.size(); ++Size) {
    Bytes Cut(F.Image.begin(), F.Image.begin() + Size);
    const void* Found = PeCoffLoaderGetDebugFileNameWithin(Cut.data(), Size);
    ASSERT_EQ(NameOf(Found), Size >= NameEnd ? F.PdbName : "(null)") << "size " << Size;
    ASSERT_EQ(PeCoffLoaderGetMachineTypeWithin(Cut.data(), Size), Size >= F.NtHeader + 6 ? 0x8664 : 0)
        << "size " << Size;
  }
}

// The plain query keeps inside the SizeOfImage the headers declare.
TEST(PeCoffQuery, DeclaredImageSizeBoundsThePlainQuery) {
  Fixture F = LoadFixture("X64");
  const size_t Record = RecordOffset(F.Image);
  const size_t NameEnd = Record + 24 + F.PdbName.size() + 1;
  const size_t SizeOfHeaders = Get(F.Image, F.NtHeader + 0x54, 4);
  struct Case { size_t DeclaredSize; bool Found; };
  for (Case C : {Case{SizeOfHeaders, false}, Case{Record + 4, false}, Case{NameEnd - 1, false}, Case{NameEnd, true}}) {
    Bytes Cut(F.Image.begin(), F.Image.begin() + C.DeclaredSize);
    Put(Cut, F.NtHeader + 0x50, 4, uint32_t(C.DeclaredSize));
    EXPECT_EQ(NameOf(PeCoffLoaderGetDebugFileName(Cut.data())), C.Found ? F.PdbName : "(null)")
        << "SizeOfImage " << C.DeclaredSize;
  }
  // Headers that disagree with each other are not trusted at all.
  Bytes Bad = F.Image;
  Put(Bad, F.NtHeader + 0x54, 4, uint32_t(Bad.size() + 1));  // SizeOfHeaders > SizeOfImage
  EXPECT_EQ(PeCoffLoaderGetDebugFileName(Bad.data()), nullptr);
  Bad = F.Image;
  Put(Bad, F.NtHeader + 0x14, 2, uint16_t(SizeOfHeaders));  // optional header beyond SizeOfHeaders
  EXPECT_EQ(PeCoffLoaderGetDebugFileName(Bad.data()), nullptr);
}

// A TE image made from the loaded PE image the way image tools make one: the
// headers before the section table are replaced by the 40-byte TE header.
Bytes MakeTe(const Fixture& F) {
  const size_t Stripped = F.NtHeader + 0x18 + Get(F.Image, F.NtHeader + 0x14, 2);
  Bytes Te(40, 0);
  Put(Te, 0, 2, 0x5A56);
  Put(Te, 2, 2, Get(F.Image, F.NtHeader + 4, 2));
  Te[4] = uint8_t(Get(F.Image, F.NtHeader + 6, 2));
  Put(Te, 6, 2, uint32_t(Stripped));
  Put(Te, 0x20, 4, Get(F.Image, F.NtHeader + 0xB8, 4));  // debug directory
  Put(Te, 0x24, 4, Get(F.Image, F.NtHeader + 0xBC, 4));
  Te.insert(Te.end(), F.Image.begin() + Stripped, F.Image.end());
  return Te;
}

TEST(PeCoffQuery, TeImagesFindTheirRecordThroughTheStrippedSize) {
  Fixture F = LoadFixture("X64");
  Bytes Te = MakeTe(F);
  EXPECT_EQ(PeCoffLoaderGetMachineType(Te.data()), 0x8664);
  EXPECT_EQ(NameOf(PeCoffLoaderGetDebugFileName(Te.data())), F.PdbName);
  const auto* Name = static_cast<const uint8_t*>(PeCoffLoaderGetDebugFileName(Te.data()));
  ASSERT_NE(Name, nullptr);
  const size_t NameEnd = size_t(Name - Te.data()) + F.PdbName.size() + 1;
  for (size_t Size = 1; Size <= Te.size(); ++Size) {
    Bytes Cut(Te.begin(), Te.begin() + Size);
    ASSERT_EQ(NameOf(PeCoffLoaderGetDebugFileNameWithin(Cut.data(), Size)), Size >= NameEnd ? F.PdbName : "(null)")
        << "size " << Size;
  }
  Put(Te, 0x20, 4, 0);  // no debug directory
  EXPECT_EQ(PeCoffLoaderGetDebugFileName(Te.data()), nullptr);
}

TEST(PeCoffQuery, ImagesWithoutAUsableRecordGiveNull) {
  Fixture F = LoadFixture("X64");
  const size_t Record = RecordOffset(F.Image);

  Bytes SixDirectories = F.Image;
  Put(SixDirectories, F.NtHeader + 0x84, 4, 6);
  EXPECT_EQ(PeCoffLoaderGetDebugFileName(SixDirectories.data()), nullptr);

  Bytes WrongMagic = F.Image;  // x86-64 machine with the PE32 magic
  Put(WrongMagic, F.NtHeader + 0x18, 2, 0x10B);
  EXPECT_EQ(PeCoffLoaderGetDebugFileName(WrongMagic.data()), nullptr);

  Bytes Unterminated = F.Image;  // the record ends before the name's NUL
  const size_t DebugDirectory = Get(F.Image, F.NtHeader + 0xB8, 4);
  Put(Unterminated, DebugDirectory + 0x10, 4, uint32_t(24 + F.PdbName.size()));
  EXPECT_EQ(PeCoffLoaderGetDebugFileName(Unterminated.data()), nullptr);

  Bytes Neither(64, 0x90);
  EXPECT_EQ(PeCoffLoaderGetDebugFileName(Neither.data()), nullptr);
  EXPECT_EQ(PeCoffLoaderGetMachineType(Neither.data()), 0);

  ASSERT_NE(Record, 0u);
}

// The three CodeView record kinds put the file name at their own offsets.
TEST(PeCoffQuery, EachCodeViewSignatureHasItsNameOffset) {
  Fixture F = LoadFixture("X64");
  const size_t Record = RecordOffset(F.Image);
  struct Case { const char* Signature; size_t NameOffset; };
  for (Case C : {Case{"NB10", 16}, Case{"RSDS", 24}, Case{"MTOC", 20}}) {
    Bytes Image = F.Image;
    std::memcpy(Image.data() + Record, C.Signature, 4);
    EXPECT_EQ(PeCoffLoaderGetDebugFileName(Image.data()), Image.data() + Record + C.NameOffset) << C.Signature;
  }
  Bytes Unknown = F.Image;
  std::memcpy(Unknown.data() + Record, "XXXX", 4);
  EXPECT_EQ(PeCoffLoaderGetDebugFileName(Unknown.data()), nullptr);
}

TEST(PeCoffQuery, ANullImageIsAnAssertion) {
  EXPECT_EQ(sim::StoppedAssertion([] { PeCoffLoaderGetDebugFileName(nullptr); }), "Pe32Data != ((void *) 0)");
  EXPECT_EQ(sim::StoppedAssertion([] { PeCoffLoaderGetMachineType(nullptr); }), "Pe32Data != ((void *) 0)");
}

}  // namespace
