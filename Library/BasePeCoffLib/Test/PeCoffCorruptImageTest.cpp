// Truncated and corrupt images are refused at the step that first sees the
// fault, with the image error that names it, and never read or written out
// of bounds (the source is an exactly-sized heap block under AddressSanitizer).
#include <gtest/gtest.h>

#include <functional>

#include "PeCoffTestImage.h"

namespace {

using namespace pecofftest;

// Offsets into a PE32+ fixture, found through its own headers.
struct PeFields {
  // Each offset builds on the one before it, so the order matters: Optional skips the 4-byte
  // signature and the file header, and Sections uses the size stored in the file header, not the
  // size of a structure. Get reads through the member Image, which is why that is set first.
  explicit PeFields(const Bytes &Image) : Image(Image) {
    Pe = Get(OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew), 4);
    Optional = Pe + 4 + sizeof(EFI_IMAGE_FILE_HEADER);
    Sections = Optional + Get(Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader), 2);
  }
  uint64_t Get(uint64_t Offset, unsigned Width) const { return imagetool::GetLe(Image, Offset, Width); }
  uint64_t OptionalField(size_t FieldOffset) const { return Optional + FieldOffset; }
  // An entry is 8 bytes, the RVA in the first 4 and the size in the next 4, so callers add 4 to
  // reach the size. The offset of the table holds for PE32+ headers only.
  uint64_t Directory(unsigned Index) const {
    return Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) + 8 * Index;
  }
  // A section header takes 40 bytes, so field 12 of section 1 lies at Sections + 52.
  uint64_t Section(unsigned Index, size_t FieldOffset) const { return Sections + 40 * Index + FieldOffset; }
  uint64_t SizeOfImage() const { return Get(OptionalField(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage)), 4); }
  uint64_t SizeOfHeaders() const { return Get(OptionalField(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders)), 4); }
  // File offset of an RVA through the section table.
  uint64_t FileOffset(uint64_t Rva) const {
    // The range test uses the raw size, not the virtual size, because only bytes stored in the
    // file have a file offset. With a section at RVA 0x2000 and its data at 0x600, RVA 0x2010
    // gives 0x610.
    for (unsigned Index = 0; Index < Get(Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, NumberOfSections), 2); Index++) {
      uint64_t Va = Get(Section(Index, OFFSET_OF(EFI_IMAGE_SECTION_HEADER, VirtualAddress)), 4);
      uint64_t Size = Get(Section(Index, OFFSET_OF(EFI_IMAGE_SECTION_HEADER, SizeOfRawData)), 4);
      if (Rva >= Va && Rva < Va + Size) {
        return Rva - Va + Get(Section(Index, OFFSET_OF(EFI_IMAGE_SECTION_HEADER, PointerToRawData)), 4);
      }
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and 0 is returned.
    ADD_FAILURE() << "RVA outside every section";
    return 0;
  }
  // File offset of the first relocation block: its page RVA is at +0, its size in bytes at +4 and
  // its first 16-bit entry at +8. The rows below write at these places.
  uint64_t RelocationBlock() const { return FileOffset(Get(Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC), 4)); }
  uint64_t DebugEntry() const { return FileOffset(Get(Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG), 4)); }

  // Borrowed, so the image must outlive this object. Get sees later changes to the bytes, but the
  // three offsets below are computed once and do not follow a change of the headers.
  const Bytes &Image;
  uint64_t Pe;
  uint64_t Optional;
  uint64_t Sections;
};

// The loader's calls in the order they are made; None means that all three succeeded.
enum class Step { Info, Load, Relocate, None };

// One row: the fixture to damage, the change to make, and the step and image error expected from
// it. For a TE row the PeFields argument describes the PE image the TE was made from, so its
// offsets do not fit the bytes being changed.
struct Corruption {
  const char *Name;
  const char *Variant;
  bool Te;
  std::function<void(Bytes &, const PeFields &)> Change;
  Step FailsAt;
  UINT32 ImageError;
};

void Put(Bytes &Image, uint64_t Offset, unsigned Width, uint64_t Value) { imagetool::PutLe(Image, Offset, Width, Value); }

// The table is built on the first call, so it does not depend on the order in which static objects
// are initialized.
const std::vector<Corruption> &Corruptions() {
  // Most rows break one field of a valid image so that no other check can fire first. A relocation
  // entry holds its type in the top 4 bits and the offset within the page in the low 12. The debug
  // rows turn on the 24 bytes before the file name in the record: a size of 20 is too short for
  // them, while 24 + 5 leaves five characters and no terminator, which loads but gives no name.
  static const std::vector<Corruption> kCases = {
      {"SeventeenDirectories", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.OptionalField(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)), 4, 17); },
       Step::Info, IMAGE_ERROR_UNSUPPORTED},
      {"UnknownMagic", "pages", false, [](Bytes &I, const PeFields &F) { Put(I, F.Optional, 2, 0x30B); },
       Step::Info, IMAGE_ERROR_INVALID_MACHINE_TYPE},
      {"UnknownMachine", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Machine), 2, 0x01C4); },
       Step::Info, IMAGE_ERROR_INVALID_MACHINE_TYPE},
      {"HeadersAsLargeAsImage", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.OptionalField(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders)), 4, F.SizeOfImage()); },
       Step::Info, IMAGE_ERROR_UNSUPPORTED},
      {"SectionDataPastTheFile", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.Section(0, OFFSET_OF(EFI_IMAGE_SECTION_HEADER, PointerToRawData)), 4, 0xFFFFFF00); },
       Step::Info, IMAGE_ERROR_UNSUPPORTED},
      {"SectionPastTheImageEnd", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.Section(1, OFFSET_OF(EFI_IMAGE_SECTION_HEADER, VirtualAddress)), 4, F.SizeOfImage() - 4); },
       Step::Load, IMAGE_ERROR_INVALID_IMAGE_ADDRESS},
      {"EntryPointPastTheImage", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.OptionalField(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint)), 4, F.SizeOfImage()); },
       Step::Load, IMAGE_ERROR_UNSUPPORTED},
      {"HighAdjustRelocation", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.RelocationBlock() + 8, 2, (EFI_IMAGE_REL_BASED_HIGHADJ << 12) | 0x10); },
       Step::Relocate, IMAGE_ERROR_FAILED_RELOCATION},
      {"EmptyRelocationBlock", "pages", false, [](Bytes &I, const PeFields &F) { Put(I, F.RelocationBlock() + 4, 4, 0); },
       Step::Relocate, IMAGE_ERROR_FAILED_RELOCATION},
      {"RelocationBlockPastDirectory", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.RelocationBlock() + 4, 4, 0x1000); },
       Step::Relocate, IMAGE_ERROR_FAILED_RELOCATION},
      {"RelocationPageOutsideImage", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.RelocationBlock(), 4, F.SizeOfImage()); },
       Step::Relocate, IMAGE_ERROR_FAILED_RELOCATION},
      {"FixupCrossingTheImageEnd", "pages", false,
       [](Bytes &I, const PeFields &F) {
         // The last page of the image is itself a valid target; only the width of the fixup goes
         // too far. An 8-byte fixup at offset 0xFFC covers 0xFFC to 0x1003, four bytes past the
         // end.
         Put(I, F.RelocationBlock(), 4, F.SizeOfImage() - 0x1000);
         Put(I, F.RelocationBlock() + 8, 2, (EFI_IMAGE_REL_BASED_DIR64 << 12) | 0xFFC);
       },
       Step::Relocate, IMAGE_ERROR_FAILED_RELOCATION},
      {"RelocationDirectoryPastImage", "pages", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) + 4, 4, 0x100000); },
       Step::Relocate, IMAGE_ERROR_FAILED_RELOCATION},
      {"ShortRsdsRecord", "debug", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.DebugEntry() + OFFSET_OF(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData), 4, 20); },
       Step::Load, IMAGE_ERROR_UNSUPPORTED},
      {"UnterminatedDebugFileName", "debug", false,
       [](Bytes &I, const PeFields &F) { Put(I, F.DebugEntry() + OFFSET_OF(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData), 4, 24 + 5); },
       Step::None, IMAGE_ERROR_SUCCESS},
      {"StrippedRelocationsAtAnotherAddress", "pages", false,
       [](Bytes &I, const PeFields &F) {
         // The flag is added to the characteristics already there, so the others stay as linked.
         // Loading fails because the buffer is not at the linked base and nothing is left to move
         // the image with.
         Put(I, F.Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics), 2,
             F.Get(F.Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics), 2) | EFI_IMAGE_FILE_RELOCS_STRIPPED);
       },
       Step::Load, IMAGE_ERROR_INVALID_IMAGE_ADDRESS},
      {"RuntimeDriverWithoutRelocations", "pages", false,
       [](Bytes &I, const PeFields &F) {
         // The same flag as in the row above, but the subsystem is changed too, and the expected
         // error becomes the one about the subsystem. This pins which of the two checks comes
         // first.
         Put(I, F.Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics), 2,
             F.Get(F.Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics), 2) | EFI_IMAGE_FILE_RELOCS_STRIPPED);
         Put(I, F.OptionalField(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem)), 2, EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER);
       },
       Step::Load, IMAGE_ERROR_INVALID_SUBSYSTEM},
      {"TeStrippedSizeOfItsHeader", "small", true,
       [](Bytes &I, const PeFields &) { Put(I, OFFSET_OF(EFI_TE_IMAGE_HEADER, StrippedSize), 2, sizeof(EFI_TE_IMAGE_HEADER)); },
       Step::Info, IMAGE_ERROR_UNSUPPORTED},
      {"TeRelocationsWithoutAddress", "small", true,
       [](Bytes &I, const PeFields &) { Put(I, OFFSET_OF(EFI_TE_IMAGE_HEADER, DataDirectory), 4, 0); },
       Step::Info, IMAGE_ERROR_UNSUPPORTED},
  };
  return kCases;
}

class PeCoffLoaderRefuses : public ::testing::TestWithParam<Corruption> {};

// Failed is set before each call, so that when a call returns an error it already names that step.
// Later steps are skipped because each one is guarded by the status of the one before.
TEST_P(PeCoffLoaderRefuses, AtTheStepThatSeesTheFault) {
  const Corruption &C = GetParam();
  Bytes Pe = Fixture(C.Variant, kLowBase);
  // The conversion comes before the damage, so the converter is given a valid image and only the
  // loader meets the fault.
  Bytes Image = C.Te ? imagetool::ConvertPeToTe(Pe) : Pe;
  if (!C.Te) {
    PeFields Fields(Image);
    C.Change(Image, Fields);
  } else {
    // TE rows ignore this argument and write at offsets from the start of the TE header. It is
    // built only to fit the signature of Change.
    PeFields Unused(Pe);
    C.Change(Image, Unused);
  }

  // LoaderRun copies the bytes, so the change has to be made before this line.
  LoaderRun Run(Image);
  RETURN_STATUS Status = Run.Info();
  Step Failed = Step::Info;
  if (!RETURN_ERROR(Status)) {
    Failed = Step::Load;
    // ImageSize is filled in by Info, so the buffer can be sized only after that call succeeds.
    Run.Memory = std::make_unique<AlignedMemory>(Run.Context.ImageSize);
    Run.Context.ImageAddress = Run.Memory->Address();
    Status = PeCoffLoaderLoadImage(&Run.Context);
  }
  if (!RETURN_ERROR(Status)) {
    Failed = Step::Relocate;
    // The fixtures used here are linked at kLowBase. A different destination makes fixups
    // necessary, so the damaged relocation data is really walked.
    Run.Context.DestinationAddress = kHighBase;
    Status = PeCoffLoaderRelocateImage(&Run.Context);
  }
  if (!RETURN_ERROR(Status)) {
    Failed = Step::None;
  }
  EXPECT_EQ(Failed, C.FailsAt);
  EXPECT_EQ(Run.Context.ImageError, C.ImageError);
  if (C.FailsAt == Step::None) {
    EXPECT_EQ(Run.Context.PdbPointer, nullptr) << "a name without its terminator inside the record is not used";
  }
}

// The row's Name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Corruptions, PeCoffLoaderRefuses, ::testing::ValuesIn(Corruptions()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(PeCoffLoaderTruncated, EveryCutOfTheImageIsRefused) {
  for (const char *Variant : {"pages", "small"}) {
    for (bool Te : {false, true}) {
      Bytes Pe = Fixture(Variant, kLowBase);
      Bytes Whole = Te ? imagetool::ConvertPeToTe(Pe) : Pe;
      // Cuts inside the first 600 bytes are tried one by one, as each header field may end there;
      // after that the step is 37, so 599 is followed by 600 and then 637. Length 0 is included,
      // and LoaderRun records a size of 0 for it.
      for (size_t Length = 0; Length < Whole.size(); Length += (Length < 600 ? 1 : 37)) {
        SCOPED_TRACE(std::string(Variant) + (Te ? " TE" : " PE") + " cut to " + std::to_string(Length));
        LoaderRun Run(Bytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Length)));
        RETURN_STATUS Status = Run.Info();
        if (!RETURN_ERROR(Status)) {
          Run.Memory = std::make_unique<AlignedMemory>(Run.Context.ImageSize);
          Run.Context.ImageAddress = Run.Memory->Address();
          Status = PeCoffLoaderLoadImage(&Run.Context);
        }
        // Only cuts that leave out nothing the image needs may load: the
        // trailing bytes past the last section's data.
        if (!RETURN_ERROR(Status)) {
          // For a 4096-byte image a cut may load only from 3584 bytes on.
          EXPECT_GE(Length, Whole.size() - 512);
        } else {
          // A refusal must also set the image error, not just return a failing status.
          EXPECT_NE(Run.Context.ImageError, (UINT32)IMAGE_ERROR_SUCCESS);
        }
      }
    }
  }
}

TEST(PeCoffLoaderContext, NullContextAndSmallBuffer) {
  EXPECT_EQ(PeCoffLoaderGetImageInfo(nullptr), RETURN_INVALID_PARAMETER);
  LoaderRun Run(Fixture("pages", kLowBase));
  ASSERT_EQ(Run.Info(), RETURN_SUCCESS);
  Run.Memory = std::make_unique<AlignedMemory>(Run.Context.ImageSize);
  Run.Context.ImageAddress = Run.Memory->Address();
  // The buffer keeps its full size; only the size told to the loader is one byte short. The loader
  // must compare it with what the headers ask for, not take it as given.
  Run.Context.ImageSize -= 1;
  EXPECT_EQ(PeCoffLoaderLoadImage(&Run.Context), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Run.Context.ImageError, (UINT32)IMAGE_ERROR_INVALID_IMAGE_SIZE);
}

}  // namespace

namespace {

// A resource tree written into the fixture's read-only data: root directory
// with one named entry, a subdirectory, and a data entry.
struct ResourceTree {
  // Added to both the RVA and the file offset of the section, so the same bytes are meant in
  // memory and in the file.
  static constexpr uint32_t kTreeOffset = 0x40;   // inside .rdata
  // Counted in characters, not bytes, and stored in front of the name, which is why Name has no
  // terminator.
  uint32_t NameLength = 3;
  char16_t Name[3] = {u'H', u'I', u'I'};
  // When set, the entry of the subdirectory points back at the subdirectory, so a walk without a
  // bound would never end.
  bool SubdirectoryLoops = false;
};

// Offsets within the tree count from its root: root at 0, subdirectory at 0x20, name at 0x40, data
// entry at 0x60. A directory has a 16-byte header, with the count of named entries at +12 and of
// id entries at +14, and its 8-byte entries follow.
Bytes WithResources(const ResourceTree &Tree) {
  Bytes Image = Fixture("pages", kLowBase);
  PeFields F(Image);
  const uint64_t Rdata = F.Section(1, 0);
  const uint64_t Rva = F.Get(Rdata + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, VirtualAddress), 4) + ResourceTree::kTreeOffset;
  const uint64_t At = F.Get(Rdata + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, PointerToRawData), 4) + ResourceTree::kTreeOffset;
  // Let the whole raw data of .rdata be loaded.
  Put(Image, Rdata + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, Misc), 4, 0x200);
  // Root: one named entry -> name at 0x40, subdirectory at 0x20.
  Put(Image, At + 12, 2, 1);
  // The high-bit flags tell the two words of an entry apart: here the first is the offset of a
  // string, not an id, and the second leads to a directory, not to a data entry.
  Put(Image, At + 16, 4, EFI_IMAGE_RESOURCE_NAME_IS_STRING | 0x40);
  Put(Image, At + 20, 4, EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY | 0x20);
  // Subdirectory: one id entry -> data entry at 0x60 (or itself).
  Put(Image, At + 0x20 + 14, 2, 1);
  Put(Image, At + 0x20 + 16, 4, 1);
  // Without the directory flag, 0x60 is taken as a data entry, which ends the walk.
  Put(Image, At + 0x20 + 20, 4, Tree.SubdirectoryLoops ? (EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY | 0x20) : 0x60);
  Put(Image, At + 0x40, 2, Tree.NameLength);
  // The characters go to 0x42, 0x44 and 0x46. With a NameLength of 4, the fourth character is
  // whatever the fixture holds at 0x48.
  for (unsigned I = 0; I < 3; I++) Put(Image, At + 0x42 + 2 * I, 2, Tree.Name[I]);
  Put(Image, At + 0x60, 4, 0x1234);   // the data's RVA
  Put(Image, At + 0x64, 4, 0x10);
  Put(Image, F.Directory(EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE), 4, Rva);
  // The size covers the tree up to the end of the 16-byte data entry: 0x60 + 0x10 = 0x70.
  Put(Image, F.Directory(EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE) + 4, 4, 0x70);
  return Image;
}

TEST(PeCoffLoaderResources, HiiResourceIsFoundAndTheWalkIsBounded) {
  struct Case {
    const char *What;
    ResourceTree Tree;
    // The RVA stored in the data entry, not an address in the load buffer; 0 when no matching
    // resource is found.
    PHYSICAL_ADDRESS Expected;
  };
  ResourceTree Looping;
  Looping.SubdirectoryLoops = true;
  ResourceTree OtherName;
  OtherName.Name[2] = u'X';
  ResourceTree LongerName;
  LongerName.NameLength = 4;
  for (const Case &C : {Case{"HII", ResourceTree{}, 0x1234}, Case{"looping tree", Looping, 0},
                        Case{"other name", OtherName, 0}, Case{"longer name", LongerName, 0}}) {
    SCOPED_TRACE(C.What);
    LoaderRun Run(WithResources(C.Tree));
    // A tree that loops or has another name is no reason to refuse the image: loading succeeds and
    // only the resource is missing.
    ASSERT_EQ(Run.LoadAndRelocate(0), RETURN_SUCCESS) << "image error " << Run.Context.ImageError;
    EXPECT_EQ(Run.Context.HiiResourceData, C.Expected);
  }
}

}  // namespace

namespace {

TEST(ImageToolsRefuse, ImagesTheyCannotConvertOrMove) {
  Bytes Pe = Fixture("small", kLowBase);
  // The offsets are taken once from Pe and reused for the copies below, which have the same
  // layout.
  PeFields F(Pe);
  Bytes Stripped = Pe;
  Put(Stripped, F.Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics), 2,
      F.Get(F.Pe + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics), 2) | EFI_IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_THROW(imagetool::RebaseImage(Stripped, kHighBase), imagetool::ToolError);
  // No move means no fixups, so the missing relocations do not matter.
  EXPECT_NO_THROW(imagetool::RebaseImage(Stripped, kLowBase));   // already there

  Bytes Pe32 = Pe;
  Put(Pe32, F.Optional, 2, EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_THROW(imagetool::ConvertPeToTe(Pe32), imagetool::ToolError);

  Bytes BadRelocation = Pe;
  Put(BadRelocation, F.RelocationBlock() + 8, 2, (EFI_IMAGE_REL_BASED_HIGHADJ << 12) | 0x10);
  EXPECT_THROW(imagetool::RebaseImage(BadRelocation, kHighBase), imagetool::ToolError);

  // An image not laid out as in memory cannot be fixed inside a volume.
  Bytes Volume = Pe;
  // Volume is the linker's file as it stands; FlattenPe has not been applied to it.
  EXPECT_THROW(imagetool::RebaseFlatImageAt(Volume, 0, Volume.size(), kHighBase), imagetool::ToolError);
}

}  // namespace
