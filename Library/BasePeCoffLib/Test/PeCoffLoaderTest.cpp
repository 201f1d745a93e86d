// The loader against lld-link: an image linked at one base and loaded for the
// other must equal the image linked at the other, for PE32+ and for TE, and
// the image tools' rebaser must agree. Images that run where they lie are
// never written.
#include <gtest/gtest.h>

#include "PeCoffTestImage.h"

namespace {

using namespace pecofftest;

// Drives the loader through info, load and relocation and compares whole buffers, so a single
// wrong or stray byte fails a test. An ImageKind selects a fixture and its PE or TE form for the
// comparisons with the linker, where LoaderRun loads into separate memory. InPlaceImage and
// VolumeInPlace instead make the load address the address of the source, and compare a copy taken
// before loading with the memory afterwards. In both, the load address is set after the info call,
// because that call reports the linked address in the same field.
struct ImageKind {
  const char *Variant;
  bool Te;
};

class PeCoffLoaderMatchesLinker : public ::testing::TestWithParam<ImageKind> {
 protected:
  Bytes Image(uint64_t Base) const {
    Bytes Pe = Fixture(GetParam().Variant, Base);
    return GetParam().Te ? imagetool::ConvertPeToTe(Pe) : Pe;
  }
};

// Both images are loaded for the same destination. The one linked there needs no change and serves
// as the reference; the other must reach the same bytes through its fixups.
TEST_P(PeCoffLoaderMatchesLinker, LoadingForAnotherBaseGivesThatBasesImage) {
  Bytes Low = Image(kLowBase);
  Bytes High = Image(kHighBase);
  // If the fixtures were equal, the comparison below would pass without a single fixup being
  // applied.
  ASSERT_NE(Low, High);

  LoaderRun Expected(High);
  ASSERT_EQ(Expected.Info(), RETURN_SUCCESS);
  // Kept now because LoadAndRelocate replaces ImageAddress with the address of its buffer.
  uint64_t HighAddress = Expected.Context.ImageAddress;   // TE: the header's place at that base
  ASSERT_EQ(Expected.LoadAndRelocate(HighAddress), RETURN_SUCCESS);

  LoaderRun Moved(Low);
  ASSERT_EQ(Moved.LoadAndRelocate(HighAddress), RETURN_SUCCESS) << "image error " << Moved.Context.ImageError;
  EXPECT_EQ(Moved.Context.ImageSize, Expected.Context.ImageSize);
  // The whole buffers can be compared because AlignedMemory fills both with the same byte, so
  // places the loader leaves alone are equal too.
  EXPECT_EQ(Moved.Loaded(), Expected.Loaded());
  EXPECT_EQ(Moved.Context.EntryPoint - HighAddress, Expected.Context.EntryPoint - HighAddress);
  EXPECT_EQ(Moved.Context.IsTeImage, GetParam().Te);
  EXPECT_EQ(Moved.Context.Machine, IMAGE_FILE_MACHINE_X64);
}

TEST_P(PeCoffLoaderMatchesLinker, RebaserGivesTheLinkersBytes) {
  Bytes High = Image(kHighBase);
  // Used only to learn the address the high image is linked for, which for TE is not simply
  // kHighBase.
  LoaderRun Probe(High);
  ASSERT_EQ(Probe.Info(), RETURN_SUCCESS);
  // The rebaser returns a PE image laid out as in memory, so the linker's file is flattened before
  // comparing. A TE image keeps its layout.
  Bytes Expected = GetParam().Te ? High : imagetool::FlattenPe(High);
  EXPECT_EQ(imagetool::RebaseImage(Image(kLowBase), Probe.Context.ImageAddress), Expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeCoffLoaderMatchesLinker,
                         ::testing::Values(ImageKind{"pages", false}, ImageKind{"small", false}, ImageKind{"pages", true},
                                           ImageKind{"small", true}),
                         [](const auto &Info) {
                           return std::string(Info.param.Variant) + (Info.param.Te ? "Te" : "Pe");
                         });

// An image placed where it will run, as the volume builder places PEIMs.
struct InPlaceImage {
  // The address is known only once Memory exists, so the rebasing has to happen here and not in
  // the caller. With RebaseForHere the image must be TE or already flat, since its size may not
  // change.
  InPlaceImage(const Bytes &Image, bool RebaseForHere) : Memory(Image.size()) {
    std::memcpy(Memory.Data(), Image.data(), Image.size());
    if (RebaseForHere) {
      Bytes Rebased = imagetool::RebaseImage(Image, Memory.Address());
      // Not a fatal check, because those cannot be used in a constructor.
      EXPECT_EQ(Rebased.size(), Image.size());
      std::memcpy(Memory.Data(), Rebased.data(), Rebased.size());
    }
    Record = {Memory.Data(), Memory.Size()};
    Context.ImageRead = PeCoffLoaderImageReadFromMemory;
    // Handle points at a member of this object, so a copied or moved object would still read
    // through the old one's Record.
    Context.Handle = &Record;
  }

  RETURN_STATUS Load() {
    RETURN_STATUS Status = PeCoffLoaderGetImageInfo(&Context);
    if (!RETURN_ERROR(Status)) {
      // Source and destination become the same memory, which is what makes this a load in place.
      Context.ImageAddress = Memory.Address();
      Status = PeCoffLoaderLoadImage(&Context);
    }
    return Status;
  }

  // Declared before Record and Context, which refer to it.
  AlignedMemory Memory;
  PE_COFF_LOADER_IMAGE_SOURCE Record{};
  PE_COFF_LOADER_IMAGE_CONTEXT Context{};
};

TEST(PeCoffLoaderInPlace, ImageBuiltForItsAddressRunsWithoutBeingWritten) {
  for (bool Te : {false, true}) {
    Bytes Pe = Fixture("small", kLowBase);
    InPlaceImage Image(Te ? imagetool::ConvertPeToTe(Pe) : imagetool::FlattenPe(Pe), true);
    // Taken after the rebasing done by the constructor, so only writes by the loader can show up
    // as a difference.
    Bytes Before = Image.Memory.Copy();
    ASSERT_EQ(Image.Load(), RETURN_SUCCESS) << "image error " << Image.Context.ImageError;
    ASSERT_EQ(PeCoffLoaderRelocateImage(&Image.Context), RETURN_SUCCESS);
    EXPECT_EQ(Image.Memory.Copy(), Before);
    EXPECT_GT(Image.Context.EntryPoint, Image.Memory.Address());
    EXPECT_LT(Image.Context.EntryPoint, Image.Memory.Address() + Image.Memory.Size());
  }
}

TEST(PeCoffLoaderInPlace, ImageNeedingFixupsOrMovesIsRefusedUntouched) {
  struct Case {
    const char *What;
    Bytes Image;
    // Tells which call refuses the image: loading when set, otherwise relocation.
    bool LoadFails;
    UINT32 ImageError;
  };
  Bytes Pe = Fixture("small", kLowBase);
  std::vector<Case> Cases = {
      {"flat PE linked for another base", imagetool::FlattenPe(Pe), false, IMAGE_ERROR_INVALID_IMAGE_ADDRESS},
      {"TE linked for another base", imagetool::ConvertPeToTe(Pe), false, IMAGE_ERROR_INVALID_IMAGE_ADDRESS},
      {"PE whose sections would have to move", Pe, true, IMAGE_ERROR_SECTION_NOT_LOADED},
  };
  for (Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // The bytes stay linked for kLowBase although they lie at another address.
    InPlaceImage Image(C.Image, false);
    Bytes Before = Image.Memory.Copy();
    RETURN_STATUS Status = Image.Load();
    // A flat PE or a TE has nothing to move, so loading succeeds; the need to write appears only
    // when the fixups are due.
    if (!C.LoadFails) {
      ASSERT_EQ(Status, RETURN_SUCCESS);
      Status = PeCoffLoaderRelocateImage(&Image.Context);
    }
    EXPECT_TRUE(RETURN_ERROR(Status));
    EXPECT_EQ(Image.Context.ImageError, C.ImageError);
    EXPECT_EQ(Image.Memory.Copy(), Before);
  }
}

TEST(PeCoffLoaderInPlace, DestinationOverlappingTheSourceIsRefused) {
  Bytes Pe = imagetool::FlattenPe(Fixture("small", kLowBase));
  AlignedMemory Memory(Pe.size() + 0x1000);
  // The source starts 0x20 bytes into the buffer and the destination at its start. The two ranges
  // overlap without being equal, so this is neither a load in place nor a plain copy.
  std::memcpy(Memory.Data() + 0x20, Pe.data(), Pe.size());
  PE_COFF_LOADER_IMAGE_SOURCE Record = {Memory.Data() + 0x20, Pe.size()};
  PE_COFF_LOADER_IMAGE_CONTEXT Context{};
  Context.ImageRead = PeCoffLoaderImageReadFromMemory;
  Context.Handle = &Record;
  ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), RETURN_SUCCESS);
  Context.ImageAddress = Memory.Address();
  EXPECT_EQ(PeCoffLoaderLoadImage(&Context), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Context.ImageError, (UINT32)IMAGE_ERROR_INVALID_IMAGE_ADDRESS);
}

TEST(PeCoffLoaderDebugData, CodeViewRecordNamesTheDebugFile) {
  for (bool Te : {false, true}) {
    Bytes Pe = Fixture("debug", kLowBase);
    LoaderRun Run(Te ? imagetool::ConvertPeToTe(Pe) : Pe);
    ASSERT_EQ(Run.LoadAndRelocate(0), RETURN_SUCCESS) << "image error " << Run.Context.ImageError;
    ASSERT_NE(Run.Context.CodeView, nullptr);
    EXPECT_EQ(std::memcmp(Run.Context.CodeView, "RSDS", 4), 0);
    ASSERT_NE(Run.Context.PdbPointer, nullptr);
    // The name follows the 4-byte signature, a 16-byte GUID and a 4-byte age: 4 + 16 + 4 = 24.
    EXPECT_EQ(Run.Context.PdbPointer, static_cast<CHAR8 *>(Run.Context.CodeView) + 24);
    EXPECT_EQ(std::string(QUIL_PECOFF_FIXTURES) + "/debug-0x10000000.pdb", Run.Context.PdbPointer);
  }
}

TEST(PeCoffLoaderFormats, TheFourKnownMachinesAreAcceptedAndOthersRefused) {
  EXPECT_TRUE(PeCoffLoaderImageFormatSupported(IMAGE_FILE_MACHINE_X64));
  EXPECT_TRUE(PeCoffLoaderImageFormatSupported(IMAGE_FILE_MACHINE_I386));
  EXPECT_TRUE(PeCoffLoaderImageFormatSupported(IMAGE_FILE_MACHINE_ARM64));
  EXPECT_TRUE(PeCoffLoaderImageFormatSupported(IMAGE_FILE_MACHINE_EBC));
  EXPECT_FALSE(PeCoffLoaderImageFormatSupported(0x01C4));
}

}  // namespace

namespace {

using namespace pecofftest;

// The volume builder fixes each PEIM for the address it will run from: a
// volume built for where it lies, nested volumes included, loads its PE32
// and TE images in place without a byte written.
class VolumeInPlace {
 public:
  // Only the size of the volume is used here. The caller must copy the final volume into Memory
  // before LoadImages, which reads the structure from Volume_ but loads the images from Memory_,
  // so both need the same layout.
  explicit VolumeInPlace(const Bytes &Volume) : Volume_(Volume), Memory_(Volume.size()) {}

  AlignedMemory &Memory() { return Memory_; }

  // Walks the volume at Offset as the PEI walker does (erase polarity 1,
  // 8-aligned files) and loads every image in place; returns how many.
  unsigned LoadImages(uint64_t Volume) {
    unsigned Images = 0;
    // The volume's length is at +32 and the length of its header, where the first file starts, at
    // +48.
    uint64_t End = Volume + imagetool::GetLe(Volume_, Volume + 32, 8);
    for (uint64_t Offset = Volume + imagetool::GetLe(Volume_, Volume + 48, 2); Offset + 24 <= End;) {
      // State bits are cleared as a file is written, so a complete file has 0xF8 here, which
      // inverts to 0x07. Free space reads 0xFF, inverts to 0 and ends the walk.
      if (static_cast<uint8_t>(~Volume_[Offset + 23]) != 0x07) break;
      uint64_t Size = imagetool::GetLe(Volume_, Offset + 20, 3);
      EXPECT_GE(Size, 24u);
      // The check above only records a failure. Without this break a size of 0 would leave Offset
      // where it is and loop forever.
      if (Size < 24) break;
      // Sections start after the 24-byte file header. The type test keeps a pad file from being
      // read as sections.
      for (uint64_t At = Offset + 24; Volume_[Offset + 18] != EFI_FV_FILETYPE_FFS_PAD && At + 4 <= Offset + Size;) {
        uint64_t SectionSize = imagetool::GetLe(Volume_, At, 3);
        EXPECT_GE(SectionSize, 4u);
        if (SectionSize < 4) break;
        uint8_t Type = Volume_[At + 3];
        if (Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
          // A nested volume starts right after the 4-byte section header, and its offsets are
          // again taken from the outermost buffer.
          Images += LoadImages(At + 4);
        } else if (Type == EFI_SECTION_PE32 || Type == EFI_SECTION_TE) {
          Images += LoadInPlace(At + 4, SectionSize - 4);
        }
        // Sections are padded to 4 bytes and files to 8: a section of 0x1D bytes moves At by 0x20.
        At += (SectionSize + 3) & ~uint64_t(3);
      }
      Offset += (Size + 7) & ~uint64_t(7);
    }
    return Images;
  }

 private:
  unsigned LoadInPlace(uint64_t Offset, uint64_t Size) {
    SCOPED_TRACE("image at volume offset " + std::to_string(Offset));
    PE_COFF_LOADER_IMAGE_SOURCE Record = {Memory_.Data() + Offset, Size};
    PE_COFF_LOADER_IMAGE_CONTEXT Context{};
    Context.ImageRead = PeCoffLoaderImageReadFromMemory;
    Context.Handle = &Record;
    EXPECT_EQ(PeCoffLoaderGetImageInfo(&Context), RETURN_SUCCESS);
    // The info call reports the address the image is linked for, so equality shows that the
    // builder fixed it for this very place.
    EXPECT_EQ(Context.ImageAddress, reinterpret_cast<uint64_t>(Record.Buffer)) << "image fixed for its place";
    Context.ImageAddress = reinterpret_cast<uint64_t>(Record.Buffer);
    // The whole volume is copied, so a write outside the image is noticed as well.
    Bytes Before = Memory_.Copy();
    EXPECT_EQ(PeCoffLoaderLoadImage(&Context), RETURN_SUCCESS) << "image error " << Context.ImageError;
    EXPECT_EQ(PeCoffLoaderRelocateImage(&Context), RETURN_SUCCESS) << "image error " << Context.ImageError;
    EXPECT_EQ(Memory_.Copy(), Before);
    // Counts the images reached, not those that passed; failures are recorded by the checks above.
    return 1;
  }

  const Bytes &Volume_;
  AlignedMemory Memory_;
};

TEST(PeCoffLoaderInPlace, VolumeBuiltForItsAddressHoldsRunnableImages) {
  Bytes Pe = Fixture("small", kLowBase);
  auto Peim = [](uint32_t Tag, uint8_t SectionType, const Bytes &Image, uint32_t Alignment) {
    imagetool::FfsFileSpec File;
    // Tag is the only part of the file name that differs, which keeps the names distinct.
    File.Name = {Tag, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    File.Type = EFI_FV_FILETYPE_PEIM;
    File.Alignment = Alignment;
    File.Sections = {imagetool::BuildLeafSection(EFI_SECTION_PEI_DEPEX, {EFI_DEP_TRUE, EFI_DEP_END}),
                     imagetool::BuildLeafSection(SectionType, Image)};
    return imagetool::BuildFfsFile(File);
  };
  imagetool::FvSpec Inner;
  Inner.Files = {Peim(3, EFI_SECTION_TE, imagetool::ConvertPeToTe(Pe), 1)};
  imagetool::FfsFileSpec Nested;
  Nested.Name = {4, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  Nested.Type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  Nested.Alignment = 16;
  Nested.Sections = {imagetool::BuildLeafSection(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, imagetool::BuildFv(Inner))};

  imagetool::FvSpec Spec;
  // The PE32 image needs its 32-byte section alignment; 128 covers it.
  Spec.Files = {Peim(1, EFI_SECTION_TE, imagetool::ConvertPeToTe(Pe), 1),
                Peim(2, EFI_SECTION_PE32, imagetool::FlattenPe(Pe), 128), imagetool::BuildFfsFile(Nested)};
  // The volume is built twice. The first build gives the size of the memory, whose address becomes
  // the base of the second.
  Bytes Probe = imagetool::BuildFv(Spec);
  VolumeInPlace Place(Probe);
  Spec.Base = Place.Memory().Address();
  Bytes Volume = imagetool::BuildFv(Spec);
  // Place was sized by the first build and walks its structure, so the second must not differ in
  // size.
  ASSERT_EQ(Volume.size(), Probe.size());
  std::memcpy(Place.Memory().Data(), Volume.data(), Volume.size());
  // The TE and PE32 images of the outer volume and the TE image of the nested one.
  EXPECT_EQ(Place.LoadImages(0), 3u);
}

}  // namespace
