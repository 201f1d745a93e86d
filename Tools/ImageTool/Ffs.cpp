// Sections, FFS files and firmware volumes.
#include <algorithm>
#include <cstring>
#include <map>

#include "ImageTool.h"

namespace imagetool {

namespace {

// Files start at multiples of 8 from the volume start, and sections at multiples of 4 from the
// start of the list they are in.
constexpr uint32_t kFileAlignment = 8;
constexpr uint32_t kSectionAlignment = 4;
// The state of a finished file, as it reads with erase polarity 0. In a volume that erases to
// ones, the bits are stored inverted.
constexpr uint8_t kStateDataValid = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
// Data alignments an FFS file can ask for, by the 3-bit attribute field.
constexpr uint32_t kFfsAlignments[] = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};

const EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
const EFI_GUID kFfs3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
const EFI_GUID kAprioriGuid = EFI_PEI_APRIORI_FILE_NAME_GUID;

// Builds the common header for a section whose body follows ExtraHeader bytes of type-specific
// header; the caller appends both. The size field counts all three parts, so a 10-byte body with
// no extra header gives 14.
Bytes SectionHeader(uint8_t Type, uint64_t BodySize, uint64_t ExtraHeader) {
  Bytes Header;
  uint64_t Total = sizeof(EFI_COMMON_SECTION_HEADER) + ExtraHeader + BodySize;
  if (Total < SECTION_SIZE_LIMIT) {
    PutLe(Header = Bytes(4), 0, 3, Total);
  } else {
    // The 3-byte size can't hold the total, so it gets the limit value as a marker and the real
    // size goes into a 4-byte field behind it. That field makes the header 4 bytes longer, which
    // the total has to include.
    Total += sizeof(EFI_COMMON_SECTION_HEADER2) - sizeof(EFI_COMMON_SECTION_HEADER);
    if (Total > MAX_UINT32) {
      throw ToolError("section of " + std::to_string(Total) + " bytes is too large");
    }
    Header = Bytes(8);
    PutLe(Header, 0, 3, SECTION_SIZE_LIMIT);
    PutLe(Header, 4, 4, Total);
  }
  Header[3] = Type;
  return Header;
}

// Byte sum modulo 256. A range that includes its own correct checksum byte sums to 0.
uint8_t Sum8(const uint8_t *Data, uint64_t Length) {
  uint8_t Sum = 0;
  for (uint64_t Index = 0; Index < Length; Index++) {
    Sum = static_cast<uint8_t>(Sum + Data[Index]);
  }
  return Sum;
}

// Gives the attribute field's value for an alignment, such as 5 for 4096. An alignment outside the
// table is refused and not rounded up.
uint32_t FfsAlignmentIndex(uint32_t Alignment) {
  for (uint32_t Index = 0; Index < std::size(kFfsAlignments); Index++) {
    if (kFfsAlignments[Index] == Alignment) {
      return Index;
    }
  }
  throw ToolError("file alignment " + std::to_string(Alignment) +
                  " is not one of 1, 16, 128, 512, 1K, 4K, 32K, 64K");
}

// The large-file attribute alone decides between the 24-byte and the 32-byte header, and with it
// where the size is stored.
uint64_t FileHeaderSize(const uint8_t *File) {
  return (File[OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_LARGE_FILE) ? sizeof(EFI_FFS_FILE_HEADER2)
                                                                                  : sizeof(EFI_FFS_FILE_HEADER);
}

// One FFS file as read back from its bytes.
struct FileView {
  uint64_t HeaderSize;
  uint64_t Size;
  uint8_t Type;
  uint32_t Alignment;
};

FileView ViewFile(const Bytes &File) {
  if (File.size() < sizeof(EFI_FFS_FILE_HEADER)) {
    throw ToolError("is shorter than an FFS file header");
  }
  FileView View{};
  View.HeaderSize = FileHeaderSize(File.data());
  View.Size = View.HeaderSize == sizeof(EFI_FFS_FILE_HEADER2) ? GetLe(File, OFFSET_OF(EFI_FFS_FILE_HEADER2, ExtendedSize), 8)
                                                               : GetLe(File, OFFSET_OF(EFI_FFS_FILE_HEADER, Size), 3);
  // The buffer must be exactly one file: trailing bytes are refused as well as missing ones.
  if (View.Size != File.size() || View.Size < View.HeaderSize) {
    throw ToolError("is not one FFS file: its size field gives " + std::to_string(View.Size) + " bytes, the file has " +
                    std::to_string(File.size()));
  }
  View.Type = File[OFFSET_OF(EFI_FFS_FILE_HEADER, Type)];
  uint8_t Attributes = File[OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes)];
  // The inverse of FfsAlignmentIndex: the masked field is the index into the same table.
  View.Alignment = kFfsAlignments[(Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT];
  return View;
}

// A section's header: its type, header size and whole size, read from Data
// at Offset with Limit bytes available; refuses one that does not fit.
struct SectionHead {
  uint8_t Type;
  uint64_t HeaderSize;
  uint64_t Size;
};

// Reads at Offset, but judges the section only against Limit, so callers pass the bytes left in
// the enclosing section or file and not those of the whole buffer.
SectionHead ReadSectionHead(const Bytes &Data, uint64_t Offset, uint64_t Limit) {
  if (Limit < sizeof(EFI_COMMON_SECTION_HEADER)) {
    throw ToolError("a section is shorter than its header");
  }
  SectionHead Head{Data[Offset + 3], sizeof(EFI_COMMON_SECTION_HEADER), GetLe(Data, Offset, 3)};
  // The marker value written by SectionHeader: the real size is in the 4 bytes after the normal
  // header.
  if (Head.Size == SECTION_SIZE_LIMIT) {
    if (Limit < sizeof(EFI_COMMON_SECTION_HEADER2)) {
      throw ToolError("a section is shorter than its 8-byte header");
    }
    Head.HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    Head.Size = GetLe(Data, Offset + 4, 4);
  }
  // The lower bound also keeps the list walkers moving, since a size of 0 would leave them at the
  // same offset forever.
  if (Head.Size < Head.HeaderSize || Head.Size > Limit) {
    throw ToolError("a section's size field (" + std::to_string(Head.Size) + ") does not fit the " +
                    std::to_string(Limit) + " bytes it has");
  }
  return Head;
}

// An empty result means the type is unknown; CheckSectionAt relies on that to refuse it.
std::string SectionTypeName(uint8_t Type) {
  switch (Type) {
    case EFI_SECTION_COMPRESSION: return "compression";
    case EFI_SECTION_GUID_DEFINED: return "GUID-defined";
    case EFI_SECTION_PE32: return "PE32";
    case EFI_SECTION_TE: return "TE";
    case EFI_SECTION_DXE_DEPEX: return "DXE depex";
    case EFI_SECTION_VERSION: return "version";
    case EFI_SECTION_USER_INTERFACE: return "user interface";
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE: return "FV image";
    case EFI_SECTION_FREEFORM_SUBTYPE_GUID: return "freeform subtype GUID";
    case EFI_SECTION_RAW: return "raw";
    case EFI_SECTION_PEI_DEPEX: return "PEI depex";
    default: return "";
  }
}

// Nested encapsulations and volumes are followed at most this deep.
constexpr unsigned kMaxNesting = 8;

// Declared ahead because the two functions call each other: a list checks its sections, and an
// encapsulating section checks its inner list.
void CheckSectionAt(const Bytes &Data, uint64_t Offset, uint64_t Limit, unsigned Nesting);

// The sections of an encapsulation, one after the other, 4-aligned.
void CheckSectionList(const Bytes &Data, uint64_t Offset, uint64_t End, unsigned Nesting) {
  if (Nesting > kMaxNesting) {
    throw ToolError("sections nest deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  while (Offset < End) {
    SectionHead Head = ReadSectionHead(Data, Offset, End - Offset);
    CheckSectionAt(Data, Offset, Head.Size, Nesting);
    // The step is rounded up to 4, so a 14-byte section is followed by one 16 bytes on. After the
    // last section this may pass End, which simply ends the loop.
    Offset += (Head.Size + kSectionAlignment - 1) & ~uint64_t(kSectionAlignment - 1);
  }
}

// A UCS-2 text of a user-interface or version section: whole characters,
// ending with its NUL.
bool IsUcs2Text(const Bytes &Data, uint64_t Offset, uint64_t Length) {
  return Length >= 2 && Length % 2 == 0 && GetLe(Data, Offset + Length - 2, 2) == 0;
}

// Checks the section that fills exactly Size bytes at Offset, then its contents according to type.
// Types with a name but no case below, such as raw, pass on their header alone.
void CheckSectionAt(const Bytes &Data, uint64_t Offset, uint64_t Size, unsigned Nesting) {
  SectionHead Head = ReadSectionHead(Data, Offset, Size);
  if (Head.Size != Size) {
    throw ToolError("is not one section: its header gives " + std::to_string(Head.Size) + " bytes, there are " +
                    std::to_string(Size));
  }
  const std::string Name = SectionTypeName(Head.Type);
  if (Name.empty()) {
    throw ToolError("section type " + std::to_string(Head.Type) + " is not one the tools know");
  }
  const uint64_t Body = Offset + Head.HeaderSize;
  const uint64_t Length = Head.Size - Head.HeaderSize;
  // Copies the body out, because the image, depex and volume checks each take a buffer of their
  // own. It is a lambda so that only the cases that need the copy make it.
  auto Contents = [&] { return Bytes(Data.begin() + static_cast<std::ptrdiff_t>(Body),
                                     Data.begin() + static_cast<std::ptrdiff_t>(Body + Length)); };
  try {
    switch (Head.Type) {
      case EFI_SECTION_PE32: CheckPeImage(Contents()); break;
      case EFI_SECTION_TE: CheckTeImage(Contents()); break;
      case EFI_SECTION_PEI_DEPEX: CheckDepex(Contents(), DepexOptions{false}); break;
      case EFI_SECTION_DXE_DEPEX: CheckDepex(Contents(), DepexOptions{true}); break;
      case EFI_SECTION_FIRMWARE_VOLUME_IMAGE: CheckVolumeHeader(Contents()); break;
      case EFI_SECTION_USER_INTERFACE:
        if (!IsUcs2Text(Data, Body, Length)) throw ToolError("the name is not a NUL-terminated UCS-2 text");
        break;
      case EFI_SECTION_VERSION:
        // The 2-byte build number comes before the text. The length test comes first because
        // Length - 2 would wrap for a shorter body.
        if (Length < 2 || !IsUcs2Text(Data, Body + 2, Length - 2)) throw ToolError("the version is not a NUL-terminated UCS-2 text");
        break;
      case EFI_SECTION_COMPRESSION:
        if (Length < 5) throw ToolError("the header is cut short");
        // The 5 bytes ahead of the contents are a 4-byte uncompressed length and the compression
        // type. Only uncompressed contents can be walked; for other types the check ends with the
        // header.
        if (Data[Body + 4] == EFI_NOT_COMPRESSED) {
          if (GetLe(Data, Body, 4) != Length - 5) throw ToolError("the uncompressed length does not match the contents");
          CheckSectionList(Data, Body + 5, Body + Length, Nesting + 1);
        }
        break;
      case EFI_SECTION_GUID_DEFINED: {
        if (Length < sizeof(EFI_GUID) + 4) throw ToolError("the header is cut short");
        uint64_t DataOffset = GetLe(Data, Body + sizeof(EFI_GUID), 2);
        // The data offset counts from the section start, so it must clear the common header, the
        // GUID and the two 2-byte fields: at least 24 with a 4-byte header. An offset equal to the
        // section size means empty contents.
        if (DataOffset < Head.HeaderSize + sizeof(EFI_GUID) + 4 || DataOffset > Head.Size) {
          throw ToolError("its data offset " + std::to_string(DataOffset) + " lies outside the section");
        }
        uint16_t Attributes = static_cast<uint16_t>(GetLe(Data, Body + sizeof(EFI_GUID) + 2, 2));
        // With the processing attribute set, the contents are not plain sections until they have
        // been processed, so they are not walked.
        if ((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) == 0) {
          CheckSectionList(Data, Offset + DataOffset, Offset + Head.Size, Nesting + 1);
        }
        break;
      }
      default: break;
    }
  } catch (const ToolError &Error) {
    // An error that already names its place passes unchanged. Others gain the section name at each
    // level on the way out, giving text such as "compression section: PE32 section: ...".
    if (!Error.Where().empty()) throw;
    throw ToolError(Name + " section: " + Error.what());
  }
}

// Builds the header with its size filled in, but with checksums and state still zero; SealFfsFile
// must run once the data is in place.
Bytes BuildFileHeader(const EFI_GUID &Name, uint8_t Type, uint8_t Attributes, uint64_t DataSize) {
  // The choice is made on the size with the small header. A large file then counts its longer
  // header in ExtendedSize and leaves the 3-byte size zero.
  bool Large = sizeof(EFI_FFS_FILE_HEADER) + DataSize > FFS_FILE_SIZE_LIMIT;
  Bytes Header;
  AppendGuid(Header, Name);
  Header.resize(Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER), 0);
  Header[OFFSET_OF(EFI_FFS_FILE_HEADER, Type)] = Type;
  Header[OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes)] = static_cast<uint8_t>(Attributes | (Large ? FFS_ATTRIB_LARGE_FILE : 0));
  if (Large) {
    PutLe(Header, OFFSET_OF(EFI_FFS_FILE_HEADER2, ExtendedSize), 8, Header.size() + DataSize);
  } else {
    PutLe(Header, OFFSET_OF(EFI_FFS_FILE_HEADER, Size), 3, Header.size() + DataSize);
  }
  return Header;
}

// A pad file: no checksummed data, so its file checksum is the fixed one.
Bytes BuildPadFile(uint64_t Size, const Bytes &Data = {}) {
  EFI_GUID Name;
  std::memset(&Name, 0xFF, sizeof(Name));
  Bytes File = BuildFileHeader(Name, EFI_FV_FILETYPE_FFS_PAD, 0, Size - sizeof(EFI_FFS_FILE_HEADER));
  Append(File, Data);
  File.resize(Size, 0);
  return File;
}

// The list is the bare GUIDs one after the other in a single raw section, so the order of Names is
// the order in the file.
Bytes BuildAprioriFile(const std::vector<EFI_GUID> &Names) {
  Bytes List;
  for (const EFI_GUID &Name : Names) {
    AppendGuid(List, Name);
  }
  FfsFileSpec Spec;
  Spec.Name = kAprioriGuid;
  Spec.Type = EFI_FV_FILETYPE_FREEFORM;
  Spec.Sections.push_back(BuildLeafSection(EFI_SECTION_RAW, List));
  return BuildFfsFile(Spec);
}

// The file types whose PE32 and TE images are fixed for their address in the volume. Images in
// other file types are left as they are.
bool RunsInPlace(uint8_t FileType) {
  return FileType == EFI_FV_FILETYPE_SECURITY_CORE || FileType == EFI_FV_FILETYPE_PEI_CORE ||
         FileType == EFI_FV_FILETYPE_PEIM || FileType == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

struct SectionView {
  uint8_t Type;
  uint64_t DataOffset;   // from the file start
  uint64_t DataSize;
};

// The top-level sections of an FFS file.
std::vector<SectionView> TopLevelSections(const Bytes &File) {
  std::vector<SectionView> Sections;
  FileView View = ViewFile(File);
  uint64_t Offset = View.HeaderSize;
  while (Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= View.Size) {
    SectionHead Head = ReadSectionHead(File, Offset, View.Size - Offset);
    Sections.push_back({Head.Type, Offset + Head.HeaderSize, Head.Size - Head.HeaderSize});
    Offset += (Head.Size + kSectionAlignment - 1) & ~uint64_t(kSectionAlignment - 1);
  }
  return Sections;
}

// Fixes every run-in-place image of the volume at Offset of Buffer for the
// address Base the volume will lie at, nested volumes of FV-image files
// included, and reseals the files it changed.
void RebaseVolumeImages(Bytes &Buffer, uint64_t Offset, uint64_t Base, unsigned Nesting = 0) {
  if (Nesting > kMaxNesting) {
    throw ToolError("volumes nest deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  const uint64_t Length = GetLe(Buffer, Offset + OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength), 8);
  const uint32_t Attributes = static_cast<uint32_t>(GetLe(Buffer, Offset + OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Attributes), 4));
  const unsigned Polarity = (Attributes & EFI_FVB2_ERASE_POLARITY) ? 1 : 0;
  // A volume's own polarity decides how a finished file's state reads, and a nested volume may
  // differ from the one around it.
  const uint8_t ValidState = Polarity ? static_cast<uint8_t>(~kStateDataValid) : kStateDataValid;
  uint64_t At = GetLe(Buffer, Offset + OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), 2);
  // Pad files keep the chain of files unbroken, so the walk ends at the first header position
  // whose state is not "data valid". In erased space that byte is all ones or all zeros and does
  // not match.
  while (At + sizeof(EFI_FFS_FILE_HEADER) <= Length && Buffer[Offset + At + OFFSET_OF(EFI_FFS_FILE_HEADER, State)] == ValidState) {
    uint64_t FileStart = Offset + At;
    uint64_t HeaderSize = FileHeaderSize(Buffer.data() + FileStart);
    uint64_t Size = HeaderSize == sizeof(EFI_FFS_FILE_HEADER2)
                        ? GetLe(Buffer, FileStart + OFFSET_OF(EFI_FFS_FILE_HEADER2, ExtendedSize), 8)
                        : GetLe(Buffer, FileStart + OFFSET_OF(EFI_FFS_FILE_HEADER, Size), 3);
    // The size is checked against what is left of this volume before the file is copied out.
    if (Size < HeaderSize || Size > Length - At) {
      throw ToolError("volume holds a malformed file");
    }
    // The sections are listed from a copy while the images are changed in Buffer. The section
    // offsets stay good because rebasing works in place.
    Bytes File(Buffer.begin() + static_cast<std::ptrdiff_t>(FileStart), Buffer.begin() + static_cast<std::ptrdiff_t>(FileStart + Size));
    uint8_t Type = File[OFFSET_OF(EFI_FFS_FILE_HEADER, Type)];
    if (Type != EFI_FV_FILETYPE_FFS_PAD) {
      bool Changed = false;
      for (const SectionView &Section : TopLevelSections(File)) {
        uint64_t Data = FileStart + Section.DataOffset;
        if (RunsInPlace(Type) && (Section.Type == EFI_SECTION_PE32 || Section.Type == EFI_SECTION_TE)) {
          // Data - Offset is the image's distance from the volume start. An image 0x1000 into a
          // volume based at 0xFFF00000 is fixed for 0xFFF01000.
          RebaseFlatImageAt(Buffer, Data, Section.DataSize, Base + (Data - Offset));
          Changed = true;
        } else if (Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE && Section.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
          // The nested volume gets the address its first byte will have. Its files are resealed
          // inside this call, before the outer file is, because the outer data checksum covers
          // them.
          RebaseVolumeImages(Buffer, Data, Base + (Data - Offset), Nesting + 1);
          Changed = true;
        }
      }
      if (Changed) {
        // Rebasing changes bytes under the data checksum, so the file is sealed again with the
        // polarity of the volume that holds it.
        SealFfsFile(Buffer.data() + FileStart, Size, Polarity);
      }
    }
    At += (Size + kFileAlignment - 1) & ~uint64_t(kFileAlignment - 1);
  }
}

// The next offset at or after Offset where a file with HeaderSize bytes of
// header can start so that its data is Alignment-aligned, leaving either no
// gap or one large enough for a pad file.
uint64_t PlaceFile(uint64_t Offset, uint64_t HeaderSize, uint32_t Alignment) {
  for (uint64_t At = Offset;; At += kFileAlignment) {
    uint64_t Gap = At - Offset;
    // A gap below 24 bytes can't hold a pad file's header. From offset 112 with a 24-byte header
    // and alignment 16, 120 is aligned but leaves only 8 bytes, so the result is 136 with a gap of
    // 24.
    if ((At + HeaderSize) % Alignment == 0 && (Gap == 0 || Gap >= sizeof(EFI_FFS_FILE_HEADER))) {
      return At;
    }
  }
}

// Fills in the fixed header and one block-map entry covering the whole volume. Length must already
// be a multiple of the block size, or the block count would fall short of it.
Bytes BuildVolumeHeader(const FvSpec &Spec, uint64_t Length, uint32_t Alignment, uint16_t ExtHeaderOffset) {
  EFI_FIRMWARE_VOLUME_HEADER Header{};
  Header.FileSystemGuid = Spec.Ffs3 ? kFfs3Guid : kFfs2Guid;
  Header.FvLength = Length;
  Header.Signature = EFI_FVH_SIGNATURE;
  uint32_t Exponent = 0;
  // The attributes hold the alignment as a power of two: 4096 gives exponent 12.
  while ((1u << Exponent) < Alignment) {
    Exponent++;
  }
  Header.Attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                      (Spec.ErasePolarity ? EFI_FVB2_ERASE_POLARITY : 0) | (Exponent << EFI_FVB2_ALIGNMENT_SHIFT);
  Header.HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  Header.ExtHeaderOffset = ExtHeaderOffset;
  Header.Revision = EFI_FVH_REVISION;
  Header.BlockMap[0].NumBlocks = static_cast<UINT32>(Length / Spec.BlockSize);
  Header.BlockMap[0].Length = Spec.BlockSize;
  // The struct has room for one block-map entry. The zero bytes beyond it are the empty entry that
  // ends the map, and HeaderLength counts them.
  Bytes Out(Header.HeaderLength, 0);
  std::memcpy(Out.data(), &Header, sizeof(Header));
  uint16_t Sum = 0;
  for (size_t Index = 0; Index < Out.size(); Index += 2) {
    Sum = static_cast<uint16_t>(Sum + GetLe(Out, Index, 2));
  }
  // The field was zero while summing, so storing the negated sum makes all 16-bit words of the
  // header add up to 0, which is what CheckVolumeHeader tests.
  PutLe(Out, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Checksum), 2, static_cast<uint16_t>(0x10000 - Sum));
  return Out;
}

// Leaves out two bytes, which amounts to taking them as zero without changing the data.
uint8_t Sum8Skipping(const uint8_t *Data, uint64_t Length, uint64_t SkipA, uint64_t SkipB) {
  uint8_t Sum = 0;
  for (uint64_t Index = 0; Index < Length; Index++) {
    if (Index != SkipA && Index != SkipB) {
      Sum = static_cast<uint8_t>(Sum + Data[Index]);
    }
  }
  return Sum;
}

}  // namespace

// Compares the size field with the buffer first, so that a mismatch is worded for a whole file. A
// buffer too short for its header skips that and is refused by ReadSectionHead.
void CheckSection(const Bytes &Section) {
  if (Section.size() >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    uint64_t Size = GetLe(Section, 0, 3);
    if (Size == SECTION_SIZE_LIMIT && Section.size() >= sizeof(EFI_COMMON_SECTION_HEADER2)) {
      Size = GetLe(Section, 4, 4);
    }
    if (Size != Section.size()) {
      throw ToolError("is not one section: its header gives " + std::to_string(Size) + " bytes, the file has " +
                      std::to_string(Section.size()));
    }
  }
  CheckSectionAt(Section, 0, Section.size(), 0);
}

// Checks a finished file's size, both checksums, state and type. Its sections are not examined
// here; CheckSection does that for a section on its own.
void CheckFfsFile(const Bytes &File) {
  FileView View = ViewFile(File);
  const uint64_t HeaderSum = OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck);
  const uint64_t StateAt = OFFSET_OF(EFI_FFS_FILE_HEADER, State);
  // The stored header checksum is part of the sum, so a correct header gives 0. The file checksum
  // and the state are skipped because SealFfsFile takes them as zero.
  if (Sum8Skipping(File.data(), View.HeaderSize, HeaderSum + 1, StateAt) != 0) {
    throw ToolError("the FFS header checksum is wrong");
  }
  const uint8_t Attributes = File[OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes)];
  const uint8_t FileSum = File[HeaderSum + 1];
  if (Attributes & FFS_ATTRIB_CHECKSUM) {
    // The data checksum is kept in the header, outside the summed data, so it is added here to
    // reach 0.
    if (static_cast<uint8_t>(Sum8(File.data() + View.HeaderSize, View.Size - View.HeaderSize) + FileSum) != 0) {
      throw ToolError("the FFS data checksum is wrong");
    }
  } else if (FileSum != FFS_FIXED_CHECKSUM) {
    throw ToolError("the FFS file checksum is not the fixed 0xAA of a file without a data checksum");
  }
  const uint8_t State = File[StateAt];
  // Either polarity is accepted, since a file alone does not tell which volume it will go into;
  // BuildFv reseals it with the volume's own.
  if (State != kStateDataValid && State != static_cast<uint8_t>(~kStateDataValid)) {
    throw ToolError("the FFS file is not in the state \"data valid\"");
  }
  if (View.Type == EFI_FV_FILETYPE_ALL) {
    throw ToolError("file type 0 is not a file type");
  }
}

// Covers the signature, lengths and header checksum only; the files in the volume are not looked
// at.
void CheckVolumeHeader(const Bytes &Volume) {
  if (Volume.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      GetLe(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature), 4) != EFI_FVH_SIGNATURE) {
    throw ToolError("is not a firmware volume (no \"_FVH\" signature)");
  }
  uint64_t Length = GetLe(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength), 8);
  if (Length != Volume.size()) {
    throw ToolError("the volume's length field (" + std::to_string(Length) + ") is not its size (" +
                    std::to_string(Volume.size()) + ")");
  }
  uint64_t HeaderLength = GetLe(Volume, OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), 2);
  // The length must be even because the checksum below reads the header in 2-byte words.
  if (HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || HeaderLength % 2 != 0 || HeaderLength > Length) {
    throw ToolError("the volume's header length " + std::to_string(HeaderLength) + " is not possible");
  }
  uint16_t Sum = 0;
  for (uint64_t Index = 0; Index < HeaderLength; Index += 2) {
    Sum = static_cast<uint16_t>(Sum + GetLe(Volume, Index, 2));
  }
  if (Sum != 0) {
    throw ToolError("the volume header checksum is wrong");
  }
}

// The body is taken as it is. No padding is added after it, since JoinSections aligns the next
// section.
Bytes BuildLeafSection(uint8_t Type, const Bytes &Body) {
  Bytes Section = SectionHeader(Type, Body.size(), 0);
  Append(Section, Body);
  return Section;
}

Bytes BuildGuidDefinedSection(const EFI_GUID &Definition, uint16_t Attributes, const Bytes &Sections) {
  const uint64_t Extra = sizeof(EFI_GUID) + 2 * sizeof(UINT16);
  Bytes Section = SectionHeader(EFI_SECTION_GUID_DEFINED, Sections.size(), Extra);
  // The header may be 4 or 8 bytes long, so the offset is taken from its actual size: 24 for a
  // small section, 28 for a large one.
  uint64_t DataOffset = Section.size() + Extra;
  AppendGuid(Section, Definition);
  Section.resize(Section.size() + 4);
  PutLe(Section, Section.size() - 4, 2, DataOffset);
  PutLe(Section, Section.size() - 2, 2, Attributes);
  Append(Section, Sections);
  return Section;
}

// Wraps the sections without compressing them, so the recorded length equals the contents that
// follow, as CheckSectionAt expects.
Bytes BuildCompressionSection(const Bytes &Sections) {
  Bytes Section = SectionHeader(EFI_SECTION_COMPRESSION, Sections.size(), 5);
  Section.resize(Section.size() + 5);
  PutLe(Section, Section.size() - 5, 4, Sections.size());
  Section.back() = EFI_NOT_COMPRESSED;
  Append(Section, Sections);
  return Section;
}

namespace {
// Each ASCII character becomes its byte and a zero byte, followed by a 2-byte NUL: "Ab" gives 6
// bytes. Empty text still gives the NUL.
Bytes Ucs2(std::string_view Text) {
  Bytes Out;
  for (unsigned char C : Text) {
    if (C >= 0x80) {
      throw ToolError("only ASCII text is written into UCS-2 sections");
    }
    Out.push_back(C);
    Out.push_back(0);
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}
}  // namespace

Bytes BuildUserInterfaceSection(std::string_view Name) { return BuildLeafSection(EFI_SECTION_USER_INTERFACE, Ucs2(Name)); }

Bytes BuildVersionSection(uint16_t BuildNumber, std::string_view Version) {
  Bytes Body(2);
  PutLe(Body, 0, 2, BuildNumber);
  Append(Body, Ucs2(Version));
  return BuildLeafSection(EFI_SECTION_VERSION, Body);
}

// Padding goes in front of a section and not after it, so the result ends with the last section's
// last byte and no section's size includes padding.
Bytes JoinSections(const std::vector<Bytes> &Sections) {
  Bytes Out;
  for (const Bytes &Section : Sections) {
    PadTo(Out, kSectionAlignment, 0);
    Append(Out, Section);
  }
  return Out;
}

// Sets checksums and state in place, from the attributes and size already in the header. It can be
// repeated, and has to be after any change to the header or data, or when the file moves to a
// volume of other polarity.
void SealFfsFile(uint8_t *File, uint64_t Size, unsigned ErasePolarity) {
  uint64_t HeaderSize = FileHeaderSize(File);
  uint8_t &HeaderSum = File[OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck)];
  uint8_t &FileSum = File[OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1];
  uint8_t &State = File[OFFSET_OF(EFI_FFS_FILE_HEADER, State)];
  // The header checksum covers the header with both the state and the file
  // checksum taken as zero.
  HeaderSum = 0;
  FileSum = 0;
  State = 0;
  // A header sum of 0x30 gives 0xD0; a sum of 0 gives 0x100, which the cast turns into 0.
  HeaderSum = static_cast<uint8_t>(0x100 - Sum8(File, HeaderSize));
  if (File[OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_CHECKSUM) {
    FileSum = static_cast<uint8_t>(0x100 - Sum8(File + HeaderSize, Size - HeaderSize));
  } else {
    FileSum = FFS_FIXED_CHECKSUM;
  }
  // The state goes in last, after the header sum was taken with it as zero.
  State = ErasePolarity ? static_cast<uint8_t>(~kStateDataValid) : kStateDataValid;
}

Bytes BuildFfsFile(const FfsFileSpec &Spec) {
  uint8_t Attributes = static_cast<uint8_t>(FfsAlignmentIndex(Spec.Alignment) << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT);
  Attributes |= Spec.Fixed ? FFS_ATTRIB_FIXED : 0;
  Attributes |= Spec.Checksum ? FFS_ATTRIB_CHECKSUM : 0;

  // Within the file, an image or volume section's data is placed at the
  // file's data alignment (a raw section pads in front of it), so aligning the file
  // aligns the image.
  std::vector<Bytes> Sections;
  // Counts from the start of the file's data, not of the file. That is enough because PlaceFile
  // aligns the data start, whatever the header size.
  uint64_t Offset = 0;
  for (const Bytes &Section : Spec.Sections) {
    if (Section.size() < sizeof(EFI_COMMON_SECTION_HEADER)) {
      throw ToolError("section is shorter than its header");
    }
    Offset = (Offset + kSectionAlignment - 1) & ~uint64_t(kSectionAlignment - 1);
    uint8_t Type = Section[3];
    // The data to align starts after the section's own header, so the header's length is part of
    // the sum.
    uint64_t Header = GetLe(Section, 0, 3) == SECTION_SIZE_LIMIT ? 8 : 4;
    bool Aligned = Type == EFI_SECTION_PE32 || Type == EFI_SECTION_TE || Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE;
    if (Aligned && Spec.Alignment > kSectionAlignment) {
      uint64_t Pad = 0;
      // The pad grows in steps of 4. At offset 0 with a 4-byte header and alignment 16 it ends at
      // 12, putting the section at 12 and its data at 16.
      while ((Offset + Pad + Header) % Spec.Alignment != 0 || (Pad != 0 && Pad < sizeof(EFI_COMMON_SECTION_HEADER))) {
        Pad += kSectionAlignment;
      }
      if (Pad != 0) {
        // The pad includes the raw section's own 4-byte header, so a pad of 12 has a body of 8. A
        // pad of 4 is a section with no body.
        Sections.push_back(BuildLeafSection(EFI_SECTION_RAW, Bytes(Pad - sizeof(EFI_COMMON_SECTION_HEADER), 0)));
        Offset += Pad;
      }
    }
    Sections.push_back(Section);
    Offset += Section.size();
  }
  Bytes Data = JoinSections(Sections);
  Bytes File = BuildFileHeader(Spec.Name, Spec.Type, Attributes, Data.size());
  Append(File, Data);
  // Sealed for polarity 1, as the volume isn't known yet.
  SealFfsFile(File.data(), File.size(), 1);
  return File;
}

// Builds the volume in passes: check the files, lay them out in Body, fix the length, put the
// header in front, then seal and rebase. The header has to wait because it records the final
// length and the strictest file alignment.
Bytes BuildFv(const FvSpec &Spec) {
  if (Spec.ErasePolarity > 1) {
    throw ToolError("erase polarity must be 0 or 1");
  }
  if (Spec.BlockSize == 0 || (Spec.BlockSize & (Spec.BlockSize - 1)) != 0) {
    throw ToolError("block size must be a power of two");
  }
  if (Spec.Size > kMaxImageBytes) {
    throw ToolError("a volume of " + std::to_string(Spec.Size) + " bytes is larger than the " +
                    quiltool::SizeText(kMaxImageBytes) + " the tools make");
  }
  const uint8_t Erased = Spec.ErasePolarity ? 0xFF : 0x00;
  std::vector<Bytes> Files;
  std::vector<std::string> Names;   // for messages, one per file
  if (!Spec.Apriori.empty()) {
    // The a-priori file goes in front of the given files, and from here on is checked and placed
    // like them.
    Files.push_back(BuildAprioriFile(Spec.Apriori));
    Names.push_back("the a-priori file");
  }
  for (size_t Index = 0; Index < Spec.Files.size(); Index++) {
    Files.push_back(Spec.Files[Index]);
    // A file without a given name is called by its position, counted from 1.
    Names.push_back(Index < Spec.FileNames.size() ? Spec.FileNames[Index] : "file " + std::to_string(Index + 1));
  }

  // Every file whole and sealed, each name once, and the a-priori file
  // naming files the volume holds.
  uint32_t VolumeAlignment = kFileAlignment;
  std::map<std::string, std::string> Seen;   // GUID text -> file that holds it
  for (size_t Index = 0; Index < Files.size(); Index++) {
    quiltool::ForInput(Names[Index], [&] {
      CheckFfsFile(Files[Index]);
      FileView View = ViewFile(Files[Index]);
      if (View.HeaderSize == sizeof(EFI_FFS_FILE_HEADER2) && !Spec.Ffs3) {
        throw ToolError("a file larger than 16 MiB needs an FFS3 volume (--format ffs3)");
      }
      // A file's alignment is counted from the volume start, so the volume itself must be aligned
      // at least as strictly as its most demanding file.
      VolumeAlignment = std::max(VolumeAlignment, View.Alignment);
      // Pad files are exempt from the duplicate check, because BuildPadFile gives them all the
      // same all-ones name.
      if (View.Type != EFI_FV_FILETYPE_FFS_PAD) {
        EFI_GUID Name;
        // The name is the first field of the file header.
        std::memcpy(&Name, Files[Index].data(), sizeof(Name));
        auto [Earlier, Fresh] = Seen.emplace(FormatGuid(Name), Names[Index]);
        if (!Fresh) {
          throw ToolError("file " + Earlier->first + " is already in the volume (" + Earlier->second + ")");
        }
      }
    });
  }
  if (Spec.AprioriNamesMustExist) {
    for (const EFI_GUID &Name : Spec.Apriori) {
      if (Seen.count(FormatGuid(Name)) == 0) {
        throw ToolError("the a-priori file names " + FormatGuid(Name) + ", which is not a file of the volume", "--apriori");
      }
    }
  }

  // Header, then the extended header wrapped in a pad file, then the files.
  const uint64_t HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  Bytes Body;
  uint16_t ExtHeaderOffset = 0;
  if (Spec.Name) {
    Bytes Ext;
    AppendGuid(Ext, *Spec.Name);
    Ext.resize(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER));
    PutLe(Ext, OFFSET_OF(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize), 4, Ext.size());
    Bytes Pad = BuildPadFile(sizeof(EFI_FFS_FILE_HEADER) + Ext.size(), Ext);
    SealFfsFile(Pad.data(), Pad.size(), Spec.ErasePolarity);
    // Points past the pad file's header at the extended header itself: 72 + 24 = 96. This holds
    // because the pad file is the first thing in Body.
    ExtHeaderOffset = static_cast<uint16_t>(HeaderLength + sizeof(EFI_FFS_FILE_HEADER));
    Append(Body, Pad);
  }

  std::vector<std::pair<uint64_t, uint64_t>> Placed;   // volume offset and size of each file
  for (const Bytes &File : Files) {
    FileView View = ViewFile(File);
    PadTo(Body, kFileAlignment, Erased);
    // Body doesn't contain the volume header, so its length is added to get the offset from the
    // volume start that alignment is measured by.
    uint64_t Here = HeaderLength + Body.size();
    uint64_t At = PlaceFile(Here, View.HeaderSize, View.Alignment);
    if (At != Here) {
      Bytes Pad = BuildPadFile(At - Here);
      SealFfsFile(Pad.data(), Pad.size(), Spec.ErasePolarity);
      Append(Body, Pad);
    }
    // Taken after the pad went in, so this is the file's own offset. Pad files are not recorded,
    // as they already carry the volume's polarity.
    Placed.emplace_back(HeaderLength + Body.size(), File.size());
    Append(Body, File);
  }
  PadTo(Body, kFileAlignment, Erased);

  uint64_t Used = HeaderLength + Body.size();
  // A size of 0 means as small as possible: the contents rounded up to whole blocks, so 5000 bytes
  // in 4096-byte blocks make 8192.
  uint64_t Length = Spec.Size ? Spec.Size : (Used + Spec.BlockSize - 1) / Spec.BlockSize * Spec.BlockSize;
  if (Length < Used) {
    throw ToolError("volume contents need " + std::to_string(Used) + " bytes; the volume holds " + std::to_string(Length));
  }
  if (Length % Spec.BlockSize != 0) {
    throw ToolError("volume size must be a multiple of the block size");
  }
  // The earlier test covers a requested size only; this one catches a length worked out from the
  // contents.
  if (Length > kMaxImageBytes) {
    throw ToolError("the volume contents need " + std::to_string(Length) + " bytes, more than the " +
                    quiltool::SizeText(kMaxImageBytes) + " the tools make");
  }
  // Base is compared first so that the subtraction can't wrap. A volume that ends exactly at the
  // limit is accepted, and a limit of 0 turns the check off.
  if (Spec.Base && Spec.BaseLimit != 0 && (*Spec.Base > Spec.BaseLimit || Length > Spec.BaseLimit - *Spec.Base)) {
    throw ToolError("a volume of " + std::to_string(Length) + " bytes at " + HexText(*Spec.Base) + " would not end below " +
                        quiltool::SizeText(Spec.BaseLimit) + ", where the PEI phase runs images in place",
                    "--base");
  }
  // Compares the last byte's address, so a volume may reach the very top of the address space.
  // Length is at least the header here, so Length - 1 doesn't wrap.
  if (Spec.Base && Length - 1 > UINT64_MAX - *Spec.Base) {
    throw ToolError("a volume of " + std::to_string(Length) + " bytes at " + HexText(*Spec.Base) +
                        " would run past the top of the address space",
                    "--base");
  }

  Bytes Volume = BuildVolumeHeader(Spec, Length, VolumeAlignment, ExtHeaderOffset);
  Append(Volume, Body);
  // The space after the last file gets the erased value, which is what ends the walk in
  // RebaseVolumeImages.
  Volume.resize(Length, Erased);
  if (Spec.Base && *Spec.Base % VolumeAlignment != 0) {
    throw ToolError("volume base is not aligned to the volume's alignment (" + std::to_string(VolumeAlignment) + ")");
  }
  for (const auto &[Offset, Size] : Placed) {
    // Files may arrive sealed for either polarity. This must come before rebasing, which
    // recognises files by the state of this volume's polarity.
    SealFfsFile(Volume.data() + Offset, Size, Spec.ErasePolarity);
  }
  if (Spec.Base) {
    RebaseVolumeImages(Volume, 0, *Spec.Base);
  }
  return Volume;
}

// Starts with an image full of Fill and copies each placement in, so space that none covers keeps
// that value. Any placement that doesn't fit or overlaps fails the whole build.
Bytes BuildFlash(uint64_t Size, uint8_t Fill, const std::vector<FlashPlacement> &Placements) {
  Bytes Flash(Size, Fill);
  std::vector<std::pair<uint64_t, uint64_t>> Used;
  for (const FlashPlacement &Place : Placements) {
    // The offset is tested first, so the subtraction can't wrap and a huge offset can't pass.
    if (Place.Offset > Size || Place.Data.size() > Size - Place.Offset) {
      throw ToolError(std::to_string(Place.Data.size()) + " bytes at offset " + HexText(Place.Offset) +
                          " do not fit a flash image of " + std::to_string(Size) + " bytes",
                      Place.What);
    }
    for (const auto &[Start, End] : Used) {
      // Ranges include their start but not their end: after one at 0x1000 to 0x2000, the next may
      // begin at 0x2000, while one at 0x1FFF overlaps.
      if (Place.Offset < End && Start < Place.Offset + Place.Data.size()) {
        throw ToolError("overlaps an earlier placement at " + HexText(Start), Place.What);
      }
    }
    Used.emplace_back(Place.Offset, Place.Offset + Place.Data.size());
    std::copy(Place.Data.begin(), Place.Data.end(), Flash.begin() + static_cast<std::ptrdiff_t>(Place.Offset));
  }
  return Flash;
}

}  // namespace imagetool
