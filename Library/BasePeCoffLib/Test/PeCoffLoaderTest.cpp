// The loader against lld-link: an image linked at one base and loaded for the
// other must equal the image linked at the other, for PE32+ and for TE, and
// the image tools' rebaser must agree. Images that run where they lie are
// never written.
#include <gtest/gtest.h>

#include "PeCoffTestImage.h"

namespace {

using namespace pecofftest;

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

TEST_P(PeCoffLoaderMatchesLinker, LoadingForAnotherBaseGivesThatBasesImage) {
  Bytes Low = Image(kLowBase);
  Bytes High = Image(kHighBase);
  ASSERT_NE(Low, High);

  LoaderRun Expected(High);
  ASSERT_EQ(Expected.Info(), RETURN_SUCCESS);
  uint64_t HighAddress = Expected.Context.ImageAddress;   // TE: the header's place at that base
  ASSERT_EQ(Expected.LoadAndRelocate(HighAddress), RETURN_SUCCESS);

  LoaderRun Moved(Low);
  ASSERT_EQ(Moved.LoadAndRelocate(HighAddress), RETURN_SUCCESS) << "image error " << Moved.Context.ImageError;
  EXPECT_EQ(Moved.Context.ImageSize, Expected.Context.ImageSize);
  EXPECT_EQ(Moved.Loaded(), Expected.Loaded());
  EXPECT_EQ(Moved.Context.EntryPoint - HighAddress, Expected.Context.EntryPoint - HighAddress);
  EXPECT_EQ(Moved.Context.IsTeImage, GetParam().Te);
  EXPECT_EQ(Moved.Context.Machine, IMAGE_FILE_MACHINE_X64);
}

TEST_P(PeCoffLoaderMatchesLinker, RebaserGivesTheLinkersBytes) {
  Bytes High = Image(kHighBase);
  LoaderRun Probe(High);
  ASSERT_EQ(Probe.Info(), RETURN_SUCCESS);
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
  InPlaceImage(const Bytes &Image, bool RebaseForHere) : Memory(Image.size()) {
    std::memcpy(Memory.Data(), Image.data(), Image.size());
    if (RebaseForHere) {
      Bytes Rebased = imagetool::RebaseImage(Image, Memory.Address());
      EXPECT_EQ(Rebased.size(), Image.size());
      std::memcpy(Memory.Data(), Rebased.data(), Rebased.size());
    }
    Record = {Memory.Data(), Memory.Size()};
    Context.ImageRead = PeCoffLoaderImageReadFromMemory;
    Context.Handle = &Record;
  }

  RETURN_STATUS Load() {
    RETURN_STATUS Status = PeCoffLoaderGetImageInfo(&Context);
    if (!RETURN_ERROR(Status)) {
      Context.ImageAddress = Memory.Address();
      Status = PeCoffLoaderLoadImage(&Context);
    }
    return Status;
  }

  AlignedMemory Memory;
  PE_COFF_LOADER_IMAGE_SOURCE Record{};
  PE_COFF_LOADER_IMAGE_CONTEXT Context{};
};

TEST(PeCoffLoaderInPlace, ImageBuiltForItsAddressRunsWithoutBeingWritten) {
  for (bool Te : {false, true}) {
    Bytes Pe = Fixture("small", kLowBase);
    InPlaceImage Image(Te ? imagetool::ConvertPeToTe(Pe) : imagetool::FlattenPe(Pe), true);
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
    InPlaceImage Image(C.Image, false);
    Bytes Before = Image.Memory.Copy();
    RETURN_STATUS Status = Image.Load();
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
    EXPECT_EQ(Run.Context.PdbPointer, static_cast<CHAR8 *>(Run.Context.CodeView) + 24);
    EXPECT_EQ(std::string(QUIL_PECOFF_FIXTURES) + "/debug-0x10000000.pdb", Run.Context.PdbPointer);
  }
}

TEST(PeCoffLoaderFormats, EbcAndUnknownMachinesAreRefused) {
  EXPECT_TRUE(PeCoffLoaderImageFormatSupported(IMAGE_FILE_MACHINE_X64));
  EXPECT_TRUE(PeCoffLoaderImageFormatSupported(IMAGE_FILE_MACHINE_I386));
  EXPECT_TRUE(PeCoffLoaderImageFormatSupported(IMAGE_FILE_MACHINE_ARM64));
  EXPECT_FALSE(PeCoffLoaderImageFormatSupported(IMAGE_FILE_MACHINE_EBC));
  EXPECT_FALSE(PeCoffLoaderImageFormatSupported(0x01C4));
}

}  // namespace

namespace {

using namespace pecofftest;

// The volume builder fixes each PEIM for the address it will run from: a
// volume built for where it lies loads its PE32 and TE images in place.
TEST(PeCoffLoaderInPlace, VolumeBuiltForItsAddressHoldsRunnableImages) {
  Bytes Pe = Fixture("small", kLowBase);
  const EFI_GUID PeName = {0xC0FFEE01, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const EFI_GUID TeName = {0xC0FFEE02, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  imagetool::FfsFileSpec PeFile;
  PeFile.Name = PeName;
  PeFile.Type = EFI_FV_FILETYPE_PEIM;
  PeFile.Alignment = 128;   // covers the image's 32-byte section alignment
  PeFile.Sections = {imagetool::BuildLeafSection(EFI_SECTION_PEI_DEPEX, {EFI_DEP_TRUE, EFI_DEP_END}),
                     imagetool::BuildLeafSection(EFI_SECTION_PE32, imagetool::FlattenPe(Pe))};
  imagetool::FfsFileSpec TeFile = PeFile;
  TeFile.Name = TeName;
  TeFile.Alignment = 1;
  TeFile.Sections = {imagetool::BuildLeafSection(EFI_SECTION_TE, imagetool::ConvertPeToTe(Pe))};

  imagetool::FvSpec Spec;
  Spec.Files = {imagetool::BuildFfsFile(TeFile), imagetool::BuildFfsFile(PeFile)};
  Bytes Probe = imagetool::BuildFv(Spec);
  AlignedMemory Memory(Probe.size());
  Spec.Base = Memory.Address();
  Bytes Volume = imagetool::BuildFv(Spec);
  ASSERT_EQ(Volume.size(), Probe.size());
  std::memcpy(Memory.Data(), Volume.data(), Volume.size());

  // Walk the files as the PEI walker does (polarity 1, 8-aligned files).
  unsigned Images = 0;
  for (uint64_t Offset = 0x48; Offset + 24 <= Volume.size();) {
    const uint8_t *File = Memory.Data() + Offset;
    if (static_cast<uint8_t>(~File[23]) != 0x07) break;
    uint64_t Size = imagetool::GetLe(Volume, Offset + 20, 3);
    ASSERT_GE(Size, 24u);
    bool Padding = File[18] == EFI_FV_FILETYPE_FFS_PAD;
    for (uint64_t At = Offset + 24; !Padding && At + 4 <= Offset + Size;) {
      uint64_t SectionSize = imagetool::GetLe(Volume, At, 3);
      ASSERT_GE(SectionSize, 4u);
      uint8_t Type = Volume[At + 3];
      if (Type == EFI_SECTION_PE32 || Type == EFI_SECTION_TE) {
        SCOPED_TRACE(Type == EFI_SECTION_TE ? "TE" : "PE32");
        PE_COFF_LOADER_IMAGE_SOURCE Record = {Memory.Data() + At + 4, SectionSize - 4};
        PE_COFF_LOADER_IMAGE_CONTEXT Context{};
        Context.ImageRead = PeCoffLoaderImageReadFromMemory;
        Context.Handle = &Record;
        ASSERT_EQ(PeCoffLoaderGetImageInfo(&Context), RETURN_SUCCESS);
        EXPECT_EQ(Context.ImageAddress, reinterpret_cast<uint64_t>(Record.Buffer)) << "image fixed for its place";
        Context.ImageAddress = reinterpret_cast<uint64_t>(Record.Buffer);
        Bytes Before = Memory.Copy();
        ASSERT_EQ(PeCoffLoaderLoadImage(&Context), RETURN_SUCCESS) << "image error " << Context.ImageError;
        ASSERT_EQ(PeCoffLoaderRelocateImage(&Context), RETURN_SUCCESS) << "image error " << Context.ImageError;
        EXPECT_EQ(Memory.Copy(), Before);
        Images++;
      }
      At += (SectionSize + 3) & ~uint64_t(3);
    }
    Offset += (Size + 7) & ~uint64_t(7);
  }
  EXPECT_EQ(Images, 2u);
}

}  // namespace
