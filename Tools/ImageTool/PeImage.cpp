// PE32/PE32+ and TE images on the build machine: flattening to the memory
// layout, conversion to TE and rebasing by the base relocations.
#include <algorithm>
#include <cstring>

#include "ImageTool.h"

namespace imagetool {

namespace {

// Reads PE32, PE32+ and TE headers out of a byte buffer into one ImageLayout, on which the checks,
// the flattening, the TE conversion and the move to a new address are built. No layout is kept
// between calls; ParseImage derives it afresh from the bytes at hand. Flattening has to come
// before conversion or relocation, because from then on an RVA less Shift serves as the file
// offset. ConvertPeToTe and RebaseImage therefore pass a PE image through FlattenPe first, while
// RebaseFlat refuses an image not laid out that way. Refusals are thrown as ToolError.
constexpr uint32_t kTeHeaderSize = sizeof(EFI_TE_IMAGE_HEADER);
constexpr uint32_t kSectionHeaderSize = sizeof(EFI_IMAGE_SECTION_HEADER);

// The header facts the tools need, for PE and TE alike. TE offsets and RVAs
// map to the TE file by subtracting Shift.
struct ImageLayout {
  bool Te = false;
  bool Pe32Plus = false;
  // Stays 0 when the file has no DOS header, so the signature is then looked for at the very
  // start.
  uint64_t PeOffset = 0;
  // StrippedSize less the 40-byte TE header, and 0 for PE, so the same arithmetic serves both
  // kinds. With 0x188 bytes stripped, Shift is 0x160 and RVA 0x1000 lies at file offset 0xEA0.
  uint32_t Shift = 0;
  uint64_t SectionTable = 0;
  uint32_t Sections = 0;
  uint64_t ImageBase = 0;
  // File offset of the ImageBase field, kept so that RebaseFlat can write the new base back; the
  // field is 4 bytes wide in PE32 and 8 in PE32+ and TE.
  uint64_t ImageBaseField = 0;
  // A TE header has no such field; ParseImage takes all that lies before BaseOfCode as headers.
  uint32_t SizeOfHeaders = 0;
  uint32_t SizeOfImage = 0;       // PE only
  uint32_t SectionAlignment = 0;
  uint32_t Directories = 0;
  uint64_t DirectoryTable = 0;     // offset of DataDirectory[0]
  bool RelocationsStripped = false;
  // Left all zero when the image has no such directory; a Size of 0 is what the loops take as
  // "none".
  EFI_IMAGE_DATA_DIRECTORY Relocation{};
  EFI_IMAGE_DATA_DIRECTORY Debug{};
};

// Section header fields as they stand in the file. For TE they still count from the start of the
// original PE image, so Shift must be subtracted before using them as offsets.
struct Section {
  uint64_t HeaderOffset;
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t RawSize;
  uint32_t RawPointer;

  // Bytes the section takes in memory. Some images leave VirtualSize at 0, and then the raw size
  // stands in; 0 in both means an empty section, which the layout code skips.
  uint64_t Extent() const { return VirtualSize != 0 ? VirtualSize : RawSize; }
};

EFI_IMAGE_DATA_DIRECTORY DirectoryAt(const Bytes &Image, uint64_t Offset) {
  return {static_cast<uint32_t>(GetLe(Image, Offset, 4)), static_cast<uint32_t>(GetLe(Image, Offset + 4, 4))};
}

// Does not check Index, which must be below Layout.Sections. The values are a copy: changing a
// header means writing to the image at HeaderOffset.
Section SectionAt(const Bytes &Image, const ImageLayout &Layout, uint32_t Index) {
  uint64_t Header = Layout.SectionTable + static_cast<uint64_t>(Index) * kSectionHeaderSize;
  Section S{};
  S.HeaderOffset = Header;
  S.VirtualSize = static_cast<uint32_t>(GetLe(Image, Header + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, Misc), 4));
  S.VirtualAddress = static_cast<uint32_t>(GetLe(Image, Header + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, VirtualAddress), 4));
  S.RawSize = static_cast<uint32_t>(GetLe(Image, Header + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, SizeOfRawData), 4));
  S.RawPointer = static_cast<uint32_t>(GetLe(Image, Header + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, PointerToRawData), 4));
  return S;
}

// What every tool relies on of a PE image: the section table inside the
// headers, the headers inside the file, and the headers, every section and
// the entry point inside SizeOfImage.
void CheckPeLayout(const Bytes &Image, const ImageLayout &Layout) {
  constexpr uint32_t kMaxSections = 96;
  if (Layout.Sections > kMaxSections) {
    throw ToolError("PE image has " + std::to_string(Layout.Sections) + " sections; at most " +
                    std::to_string(kMaxSections) + " are allowed");
  }
  // The sum is made in 64 bits so that it cannot wrap. This test and the next one come before the
  // loop, which reads the section headers they bound.
  if (Layout.SectionTable + static_cast<uint64_t>(Layout.Sections) * kSectionHeaderSize > Layout.SizeOfHeaders) {
    throw ToolError("PE image's section table runs past SizeOfHeaders (" + std::to_string(Layout.SizeOfHeaders) + ")");
  }
  if (Layout.SizeOfHeaders > Image.size()) {
    throw ToolError("image is truncated inside its headers");
  }
  if (Layout.SizeOfImage < Layout.SizeOfHeaders) {
    throw ToolError("PE image's SizeOfImage (" + std::to_string(Layout.SizeOfImage) + ") is smaller than its headers (" +
                    std::to_string(Layout.SizeOfHeaders) + ")");
  }
  for (uint32_t Index = 0; Index < Layout.Sections; Index++) {
    Section S = SectionAt(Image, Layout, Index);
    // Widened before adding: an address of 0xFFFFF000 with an extent of 0x2000 would wrap to
    // 0x1000 in 32 bits and pass.
    if (static_cast<uint64_t>(S.VirtualAddress) + S.Extent() > Layout.SizeOfImage) {
      throw ToolError("PE image's section " + std::to_string(Index + 1) + " ends past SizeOfImage (" +
                      std::to_string(Layout.SizeOfImage) + ")");
    }
  }
  const uint64_t Optional = Layout.PeOffset + 4 + sizeof(EFI_IMAGE_FILE_HEADER);
  // AddressOfEntryPoint has the same offset in the 32-bit and 64-bit optional headers, so one read
  // serves both.
  uint64_t Entry = GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint), 4);
  if (Entry >= Layout.SizeOfImage) {
    throw ToolError("PE image's entry point lies past SizeOfImage");
  }
}

// Tells the kinds apart by signature: TE first, then PE, whose optional-header magic selects PE32
// or PE32+. A PE layout is returned only after CheckPeLayout has passed; a TE image has its own,
// shorter checks here because its header carries no SizeOfImage.
ImageLayout ParseImage(const Bytes &Image) {
  ImageLayout Layout;
  if (Image.size() >= 2 && GetLe(Image, 0, 2) == EFI_IMAGE_DOS_SIGNATURE) {
    Layout.PeOffset = GetLe(Image, OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew), 4);
  }
  if (GetLe(Image, Layout.PeOffset, 2) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    uint32_t Stripped = static_cast<uint32_t>(GetLe(Image, OFFSET_OF(EFI_TE_IMAGE_HEADER, StrippedSize), 2));
    uint32_t BaseOfCode = static_cast<uint32_t>(GetLe(Image, OFFSET_OF(EFI_TE_IMAGE_HEADER, BaseOfCode), 4));
    // Both bounds keep the subtractions below from wrapping: Shift comes out above 0, and
    // BaseOfCode stays larger than Shift.
    if (Stripped <= kTeHeaderSize || Stripped >= BaseOfCode) {
      throw ToolError("TE image has an invalid stripped size");
    }
    Layout.Te = true;
    Layout.Shift = Stripped - kTeHeaderSize;
    Layout.SectionTable = kTeHeaderSize;
    Layout.Sections = static_cast<uint32_t>(GetLe(Image, OFFSET_OF(EFI_TE_IMAGE_HEADER, NumberOfSections), 1));
    Layout.ImageBaseField = OFFSET_OF(EFI_TE_IMAGE_HEADER, ImageBase);
    Layout.ImageBase = GetLe(Image, Layout.ImageBaseField, 8);
    // With BaseOfCode at 0x1000 and Shift 0x160 the headers end at file offset 0xEA0, where the
    // code begins.
    Layout.SizeOfHeaders = BaseOfCode - Layout.Shift;
    Layout.Directories = 2;
    Layout.DirectoryTable = OFFSET_OF(EFI_TE_IMAGE_HEADER, DataDirectory);
    Layout.Relocation = DirectoryAt(Image, Layout.DirectoryTable);
    Layout.Debug = DirectoryAt(Image, Layout.DirectoryTable + 8);
    // TE has no flag for stripped relocations; a directory address of 0 says so. A nonzero address
    // with Size 0 means an image that can move but has nothing to patch.
    Layout.RelocationsStripped = Layout.Relocation.VirtualAddress == 0;
    if (Layout.SectionTable + static_cast<uint64_t>(Layout.Sections) * kSectionHeaderSize > Layout.SizeOfHeaders ||
        Layout.SizeOfHeaders > Image.size()) {
      throw ToolError("TE image is truncated inside its headers");
    }
    return Layout;
  }
  if (GetLe(Image, Layout.PeOffset, 4) != EFI_IMAGE_NT_SIGNATURE) {
    throw ToolError("not a PE32, PE32+ or TE image");
  }
  const uint64_t FileHeader = Layout.PeOffset + 4;
  const uint64_t Optional = FileHeader + sizeof(EFI_IMAGE_FILE_HEADER);
  uint32_t Magic = static_cast<uint32_t>(GetLe(Image, Optional, 2));
  if (Magic != EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC && Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    throw ToolError("PE image has an unknown optional-header magic");
  }
  Layout.Pe32Plus = Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  Layout.Sections = static_cast<uint32_t>(GetLe(Image, FileHeader + OFFSET_OF(EFI_IMAGE_FILE_HEADER, NumberOfSections), 2));
  uint32_t OptionalSize = static_cast<uint32_t>(GetLe(Image, FileHeader + OFFSET_OF(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader), 2));
  uint32_t Characteristics = static_cast<uint32_t>(GetLe(Image, FileHeader + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics), 2));
  // The table is found by the size the file declares for its optional header, not by the size of a
  // structure, since the number of data directories varies.
  Layout.SectionTable = Optional + OptionalSize;
  if (Layout.Pe32Plus) {
    Layout.ImageBaseField = Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase);
    Layout.ImageBase = GetLe(Image, Layout.ImageBaseField, 8);
    Layout.SectionAlignment = static_cast<uint32_t>(GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment), 4));
    Layout.SizeOfHeaders = static_cast<uint32_t>(GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders), 4));
    Layout.Directories = static_cast<uint32_t>(GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes), 4));
    Layout.DirectoryTable = Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
    Layout.SizeOfImage = static_cast<uint32_t>(GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage), 4));
  } else {
    Layout.ImageBaseField = Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase);
    Layout.ImageBase = GetLe(Image, Layout.ImageBaseField, 4);
    Layout.SectionAlignment = static_cast<uint32_t>(GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, SectionAlignment), 4));
    Layout.SizeOfHeaders = static_cast<uint32_t>(GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders), 4));
    Layout.Directories = static_cast<uint32_t>(GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes), 4));
    Layout.DirectoryTable = Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory);
    Layout.SizeOfImage = static_cast<uint32_t>(GetLe(Image, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage), 4));
  }
  // Keeps the directories the header claims in front of the section table, so that reading or
  // clearing one cannot touch a section header.
  if (Layout.Directories > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES ||
      Layout.DirectoryTable + 8ULL * Layout.Directories > Layout.SectionTable) {
    throw ToolError("PE image has an invalid data-directory count");
  }
  // A count greater than the index means the entry exists; otherwise the directory stays zero.
  if (Layout.Directories > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    Layout.Relocation = DirectoryAt(Image, Layout.DirectoryTable + 8 * EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  }
  if (Layout.Directories > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
    Layout.Debug = DirectoryAt(Image, Layout.DirectoryTable + 8 * EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  }
  Layout.RelocationsStripped = (Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  CheckPeLayout(Image, Layout);
  return Layout;
}


// File offset of an RVA in a flat image.
uint64_t FlatOffset(const ImageLayout &Layout, uint64_t Rva) {
  // Needed before the unsigned subtraction, which would otherwise turn a small RVA into a huge
  // offset. With PE the Shift is 0 and the test never fires.
  if (Rva < Layout.Shift) {
    throw ToolError("image has an RVA inside its stripped headers");
  }
  return Rva - Layout.Shift;
}

// Bytes a relocation of this type rewrites (0 for padding entries).
unsigned RelocationWidth(unsigned Type) {
  switch (Type) {
    case EFI_IMAGE_REL_BASED_ABSOLUTE: return 0;
    case EFI_IMAGE_REL_BASED_HIGH:
    case EFI_IMAGE_REL_BASED_LOW: return 2;
    case EFI_IMAGE_REL_BASED_HIGHLOW: return 4;
    case EFI_IMAGE_REL_BASED_DIR64: return 8;
    default: throw ToolError("image has an unsupported relocation type " + std::to_string(Type));
  }
}

// Calls Visit(type, file offset) for every relocation of a flat image.
template <typename VISIT>
void ForEachRelocation(const Bytes &Image, const ImageLayout &Layout, VISIT Visit) {
  if (Layout.Relocation.Size == 0 || Layout.RelocationsStripped) {
    return;
  }
  // The directory's own address is an RVA too and needs the same translation as the places it
  // lists.
  uint64_t Directory = FlatOffset(Layout, Layout.Relocation.VirtualAddress);
  uint64_t Offset = 0;
  while (Layout.Relocation.Size - Offset >= sizeof(EFI_IMAGE_BASE_RELOCATION)) {
    uint64_t Page = GetLe(Image, Directory + Offset, 4);
    uint64_t BlockSize = GetLe(Image, Directory + Offset + 4, 4);
    // A block counts its own 8-byte header. The lower bound makes each pass advance, so a size of
    // 0 cannot loop forever; the upper bound keeps the subtraction in the loop condition from
    // wrapping.
    if (BlockSize < sizeof(EFI_IMAGE_BASE_RELOCATION) || BlockSize > Layout.Relocation.Size - Offset) {
      throw ToolError("image has a malformed base-relocation block");
    }
    // Entries are two bytes each after the header: a block of 12 bytes has them at 8 and 10. An
    // odd last byte is ignored.
    for (uint64_t Entry = sizeof(EFI_IMAGE_BASE_RELOCATION); BlockSize - Entry >= 2; Entry += 2) {
      uint64_t Value = GetLe(Image, Directory + Offset + Entry, 2);
      // The top four bits are the type, the low twelve the offset in the page. In page 0x2000 the
      // entry 0xA123 is type 10 (DIR64) at RVA 0x2123, which is file offset 0x1FC3 when Shift is
      // 0x160.
      unsigned Type = static_cast<unsigned>(Value >> 12);
      // Padding entries are dropped before their address is translated. An unsupported type throws
      // here, so visitors see only types with a known width.
      if (RelocationWidth(Type) != 0) {
        Visit(Type, FlatOffset(Layout, Page + (Value & 0xFFF)));
      }
    }
    Offset += BlockSize;
  }
}

// Moves a flat image in place. The relocations are patched before ImageBase, and an exception on
// the way can leave the image half changed, so callers pass a copy of their own.
void RebaseFlat(Bytes &Image, uint64_t Address) {
  ImageLayout Layout = ParseImage(Image);
  if (!IsRunInPlaceLayout(Image)) {
    throw ToolError("image is not laid out to run in place (sections must sit at their RVA); "
                    "pass it through \"te\" or \"rebase\" first");
  }
  // A TE image takes as many bytes as its file has, counted from the TE header. For PE the
  // header's SizeOfImage counts, which can differ from the length of the file.
  const uint64_t Extent = Layout.Te ? Image.size() : Layout.SizeOfImage;
  // A PE32 image holds its base in four bytes, so its address space ends at 4 GiB.
  const uint64_t Limit = Layout.Te || Layout.Pe32Plus ? UINT64_MAX : MAX_UINT32;
  if (Address > Limit || Extent > Limit - Address + 1) {
    throw ToolError("an image of " + std::to_string(Extent) + " bytes at address " + HexText(Address) +
                    " would run past the top of its address space");
  }
  // ImageBase is the address of RVA 0, which for TE lies Shift bytes below the TE header: placed
  // at 0xFFE00000 with Shift 0x160, the new base is 0xFFDFFEA0. The arithmetic is unsigned, and a
  // move downwards relies on its wrap-around.
  uint64_t Adjust = Address - Layout.Shift - Layout.ImageBase;
  // Comes before the test for stripped relocations, so an image without them is still accepted at
  // the address it was linked for.
  if (Adjust == 0) {
    return;
  }
  if (Layout.RelocationsStripped) {
    throw ToolError("image has no relocations and cannot move to address " + std::to_string(Address));
  }
  ForEachRelocation(Image, Layout, [&](unsigned Type, uint64_t Offset) {
    unsigned Width = RelocationWidth(Type);
    uint64_t Value = GetLe(Image, Offset, Width);
    // HIGH covers the upper half of a 32-bit address and takes the difference shifted down by 16.
    // Padding never reaches this point, so the default stands for the remaining supported types.
    switch (Type) {
      case EFI_IMAGE_REL_BASED_HIGH: Value += Adjust >> 16; break;
      default: Value += Adjust; break;
    }
    PutLe(Image, Offset, Width, Value);
  });
  // The header must follow the patched addresses, because the next rebase measures its difference
  // from this field.
  if (Layout.Te || Layout.Pe32Plus) {
    PutLe(Image, Layout.ImageBaseField, 8, Address - Layout.Shift);
  } else {
    PutLe(Image, Layout.ImageBaseField, 4, Address);
  }
}

}  // namespace

// ParseImage throws by itself on malformed headers; only the kind of image is decided here.
void CheckPeImage(const Bytes &Image) {
  if (ParseImage(Image).Te) {
    throw ToolError("is a TE image, not a PE32 or PE32+ image");
  }
}

// For TE, ParseImage checks the header area alone; section extents are not compared with the file
// until IsRunInPlaceLayout.
void CheckTeImage(const Bytes &Image) {
  if (!ParseImage(Image).Te) {
    throw ToolError("is a PE image, not a TE image (convert it with \"te\")");
  }
}

bool IsRunInPlaceLayout(const Bytes &Image) {
  ImageLayout Layout = ParseImage(Image);
  for (uint32_t Index = 0; Index < Layout.Sections; Index++) {
    Section S = SectionAt(Image, Layout, Index);
    if (S.Extent() == 0) {
      continue;
    }
    // RawPointer and VirtualAddress count from the same origin in TE as well, so they compare
    // without Shift. The raw data must cover the whole extent, since zero-filled memory missing
    // from the file would overlap whatever follows the image. Testing against Shift comes before
    // subtracting it.
    if (S.RawPointer != S.VirtualAddress || S.RawSize < S.Extent() || S.VirtualAddress < Layout.Shift ||
        S.VirtualAddress - Layout.Shift + S.Extent() > Image.size()) {
      return false;
    }
  }
  return true;
}

Bytes FlattenPe(const Bytes &Pe) {
  ImageLayout Layout = ParseImage(Pe);
  if (Layout.Te) {
    throw ToolError("image is already TE");
  }
  if (Layout.SizeOfHeaders > Pe.size()) {
    throw ToolError("image is truncated inside its headers");
  }
  // The headers are copied to the same offsets, so the field offsets in Layout and Section hold
  // for Flat as well as for Pe.
  Bytes Flat(Pe.begin(), Pe.begin() + Layout.SizeOfHeaders);
  for (uint32_t Index = 0; Index < Layout.Sections; Index++) {
    Section S = SectionAt(Pe, Layout, Index);
    uint64_t Extent = S.Extent();
    if (Extent == 0) {
      continue;
    }
    // Data placed there would overwrite the headers just copied.
    if (S.VirtualAddress < Layout.SizeOfHeaders) {
      throw ToolError("image has a section inside its headers");
    }
    // Raw data padded beyond the virtual size is cut off, and data shorter than it leaves zeros
    // behind. At RVA 0x3000 with a virtual size of 0x1800 and raw size 0x1200, Flat reaches 0x4800
    // and its last 0x600 bytes stay zero.
    uint64_t Copy = std::min<uint64_t>(S.RawSize, Extent);
    if (S.RawPointer > Pe.size() || Copy > Pe.size() - S.RawPointer) {
      throw ToolError("image is truncated: a section's data lies past the end of the file");
    }
    // Only ever grows the buffer, so sections may come in any order, and gaps between them are
    // zero.
    if (Flat.size() < S.VirtualAddress + Extent) {
      Flat.resize(S.VirtualAddress + Extent, 0);
    }
    std::copy_n(Pe.begin() + S.RawPointer, Copy, Flat.begin() + S.VirtualAddress);
    // Makes the header agree with the new place of the data; IsRunInPlaceLayout judges by these
    // two fields.
    PutLe(Flat, S.HeaderOffset + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, PointerToRawData), 4, S.VirtualAddress);
    PutLe(Flat, S.HeaderOffset + OFFSET_OF(EFI_IMAGE_SECTION_HEADER, SizeOfRawData), 4, Extent);
  }
  // Debug entries name their data by file offset too.
  if (Layout.Debug.Size != 0) {
    for (uint64_t Entry = 0; Layout.Debug.Size - Entry >= sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
         Entry += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
      // Used directly as an offset into Flat, which works only because the sections have already
      // been moved to their RVAs.
      uint64_t At = Layout.Debug.VirtualAddress + Entry;
      uint64_t Rva = GetLe(Flat, At + OFFSET_OF(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), 4);
      // An entry with RVA 0 has no mapped address to take over and is left as it is.
      if (Rva != 0) {
        PutLe(Flat, At + OFFSET_OF(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset), 4, Rva);
      }
    }
  }
  // A signature covers the old file layout; it cannot survive the move.
  if (Layout.Directories > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) {
    PutLe(Flat, Layout.DirectoryTable + 8 * EFI_IMAGE_DIRECTORY_ENTRY_SECURITY, 8, 0);
  }
  // The COFF symbol and string tables (long section names) move to the end.
  const uint64_t FileHeader = Layout.PeOffset + 4;
  uint64_t Symbols = GetLe(Pe, FileHeader + OFFSET_OF(EFI_IMAGE_FILE_HEADER, PointerToSymbolTable), 4);
  if (Symbols != 0 && Symbols < Pe.size()) {
    PadTo(Flat, 8, 0);
    PutLe(Flat, FileHeader + OFFSET_OF(EFI_IMAGE_FILE_HEADER, PointerToSymbolTable), 4, Flat.size());
    // Copies from the symbol table to the end of the file, which keeps the string table right
    // behind the symbols, where readers look for it.
    Flat.insert(Flat.end(), Pe.begin() + static_cast<std::ptrdiff_t>(Symbols), Pe.end());
  }
  uint64_t FileAlignmentField = FileHeader + sizeof(EFI_IMAGE_FILE_HEADER) +
                                (Layout.Pe32Plus ? OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, FileAlignment)
                                                 : OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, FileAlignment));
  // Section data now starts at its RVA, so the file alignment becomes that of memory.
  PutLe(Flat, FileAlignmentField, 4, Layout.SectionAlignment);
  return Flat;
}

Bytes ConvertPeToTe(const Bytes &Pe) {
  Bytes Flat = FlattenPe(Pe);
  // FlattenPe hands back bytes only, so the layout is derived again from the flat image.
  ImageLayout Layout = ParseImage(Flat);
  if (!Layout.Pe32Plus) {
    throw ToolError("only PE32+ images are converted");
  }
  const uint64_t Optional = Layout.PeOffset + 4 + sizeof(EFI_IMAGE_FILE_HEADER);
  uint32_t BaseOfCode = static_cast<uint32_t>(GetLe(Flat, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, BaseOfCode), 4));
  // All that precedes the section table is replaced by the TE header, so the section headers
  // directly follow it, where ParseImage expects them. With the PE header at 0x80 and a 240-byte
  // optional header this is 0x80 + 4 + 20 + 240 = 0x188.
  uint64_t Stripped = Layout.SectionTable;
  if (Stripped <= kTeHeaderSize || Stripped > MAX_UINT16 || Stripped >= BaseOfCode) {
    throw ToolError("the image's headers cannot be stripped (section table at " + std::to_string(Stripped) +
                    ", code at " + std::to_string(BaseOfCode) + ")");
  }
  if (Layout.Sections > MAX_UINT8) {
    throw ToolError("more than 255 sections");
  }
  uint64_t Subsystem = GetLe(Flat, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem), 2);
  // The field is two bytes wide in PE but one in TE.
  if (Subsystem > MAX_UINT8) {
    throw ToolError("subsystem does not fit a TE header");
  }
  // A pass that changes nothing: it refuses relocations for bytes the TE file will no longer hold,
  // and malformed blocks along with them. Shift is 0 here, so the offset equals the RVA.
  ForEachRelocation(Flat, Layout, [&](unsigned, uint64_t Offset) {
    if (Offset < Stripped) {
      throw ToolError("a relocation lies in the stripped headers");
    }
  });

  EFI_TE_IMAGE_HEADER Te{};
  Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te.Machine = static_cast<UINT16>(GetLe(Flat, Layout.PeOffset + 4 + OFFSET_OF(EFI_IMAGE_FILE_HEADER, Machine), 2));
  Te.NumberOfSections = static_cast<UINT8>(Layout.Sections);
  Te.Subsystem = static_cast<UINT8>(Subsystem);
  Te.StrippedSize = static_cast<UINT16>(Stripped);
  Te.AddressOfEntryPoint = static_cast<UINT32>(GetLe(Flat, Optional + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint), 4));
  Te.BaseOfCode = BaseOfCode;
  // Copied unchanged, as are the RVAs and the section headers: they go on counting from the start
  // of the PE image, and readers subtract Shift.
  Te.ImageBase = Layout.ImageBase;
  // Leaving the entry zero is how a TE image records that its relocations were stripped.
  if (!Layout.RelocationsStripped) {
    Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = Layout.Relocation;
  }
  Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] = Layout.Debug;

  Bytes Out(sizeof(Te));
  std::memcpy(Out.data(), &Te, sizeof(Te));
  Out.insert(Out.end(), Flat.begin() + static_cast<std::ptrdiff_t>(Stripped), Flat.end());
  return Out;
}

// A TE image is not flattened here; it must already be flat, or RebaseFlat refuses it.
Bytes RebaseImage(const Bytes &Image, uint64_t Address) {
  Bytes Out = ParseImage(Image).Te ? Image : FlattenPe(Image);
  RebaseFlat(Out, Address);
  return Out;
}

void RebaseFlatImageAt(Bytes &Buffer, uint64_t Offset, uint64_t Length, uint64_t Address) {
  // Written as two comparisons because Offset + Length could wrap.
  if (Offset > Buffer.size() || Length > Buffer.size() - Offset) {
    throw ToolError("image lies outside its buffer");
  }
  // Works on a copy, since parsing expects the image to start at offset 0. It also means that a
  // failed rebase leaves Buffer untouched.
  Bytes Image(Buffer.begin() + static_cast<std::ptrdiff_t>(Offset),
              Buffer.begin() + static_cast<std::ptrdiff_t>(Offset + Length));
  RebaseFlat(Image, Address);
  std::copy(Image.begin(), Image.end(), Buffer.begin() + static_cast<std::ptrdiff_t>(Offset));
}

}  // namespace imagetool
