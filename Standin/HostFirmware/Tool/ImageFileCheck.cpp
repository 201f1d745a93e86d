// Checks of image files before they are loaded (see ImageFileCheck.h).
#include "ImageFileCheck.h"

#include <elf.h>

#include <cstring>

#include <IndustryStandard/PeImage.h>

namespace quildxerun {
namespace {

// The file's bytes [0, size) with reads that refuse to leave them.
class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t> &File) : File_(File) {}

  // Comparing Length with what is left after Offset avoids the sum Offset + Length, which could
  // wrap for huge header values. In a 100-byte file, offset 90 with length 20 fails because 20 >
  // 10; offset 100 with length 0 passes.
  bool Holds(uint64_t Offset, uint64_t Length) const {
    return Offset <= File_.size() && Length <= File_.size() - Offset;
  }

  template <typename T>
  bool Read(uint64_t Offset, T *Out) const {
    // On failure Out keeps its old value, which ImageFileProblem relies on for its zeroed Magic.
    if (!Holds(Offset, sizeof(T))) {
      return false;
    }
    // Copied rather than cast, since an offset taken from a header need not be aligned for T.
    std::memcpy(Out, File_.data() + Offset, sizeof(T));
    return true;
  }

  // Not bounds-checked, and the text need not end in a NUL: callers confirm the range first and
  // limit their own reads.
  const char *Text(uint64_t Offset) const { return reinterpret_cast<const char *>(File_.data() + Offset); }
  uint64_t Size() const { return File_.size(); }

 private:
  // Only a reference, so the vector must outlive this object and keep its size meanwhile.
  const std::vector<uint8_t> &File_;
};

std::string CutShort(const char *What, uint64_t End, uint64_t Size) {
  return "is cut short: its " + std::string(What) + " end at byte " + std::to_string(End) + ", the file has " +
         std::to_string(Size);
}

// A range of file bytes. {0, 0} stands for an entry with no data to check, as it fits in any file.
struct Extent {
  uint64_t Offset;
  uint64_t Size;
};

// A table of Count entries at Offset, all in the file, each entry's data
// (ExtentOf) too; "" or what is cut short.
template <typename ENTRY, typename EXTENT_OF>
std::string TableProblem(const Bytes &File, uint64_t Offset, unsigned Count, const char *Table, const char *Data,
                         EXTENT_OF ExtentOf) {
  // Three 56-byte program headers at offset 64 give End = 64 + 168 = 232, so the file needs at
  // least 232 bytes.
  uint64_t End = Offset + static_cast<uint64_t>(Count) * sizeof(ENTRY);
  if (!File.Holds(Offset, End - Offset)) {
    return CutShort(Table, End, File.Size());
  }
  for (unsigned Index = 0; Index < Count; Index++) {
    ENTRY Entry;
    // The result can be ignored: the whole table was found to be inside the file above.
    File.Read(Offset + Index * sizeof(ENTRY), &Entry);
    Extent Span = ExtentOf(Entry);
    if (!File.Holds(Span.Offset, Span.Size)) {
      return CutShort(Data, Span.Offset + Span.Size, File.Size());
    }
  }
  return "";
}

// Whether the dynamic symbol table defines Entry.
bool ExportsSymbol(const Bytes &File, const Elf64_Ehdr &Header, const std::string &Entry) {
  for (unsigned Index = 0; Index < Header.e_shnum; Index++) {
    Elf64_Shdr Symbols;
    Elf64_Shdr Strings;
    // The loop below steps by sizeof(Elf64_Sym), so a table with another entry size is skipped.
    // sh_link is the index of the section holding the symbols' names.
    if (!File.Read(Header.e_shoff + Index * sizeof(Elf64_Shdr), &Symbols) || Symbols.sh_type != SHT_DYNSYM ||
        Symbols.sh_entsize != sizeof(Elf64_Sym) || Symbols.sh_link >= Header.e_shnum ||
        !File.Read(Header.e_shoff + Symbols.sh_link * sizeof(Elf64_Shdr), &Strings)) {
      continue;
    }
    for (uint64_t At = 0; At + sizeof(Elf64_Sym) <= Symbols.sh_size; At += sizeof(Elf64_Sym)) {
      Elf64_Sym Symbol;
      // SHN_UNDEF marks a symbol the object imports, which does not count as an export. The name
      // and its terminating NUL must also fit in the string table.
      if (!File.Read(Symbols.sh_offset + At, &Symbol) || Symbol.st_shndx == SHN_UNDEF ||
          Symbol.st_name + Entry.size() + 1 > Strings.sh_size) {
        continue;
      }
      uint64_t Name = Strings.sh_offset + Symbol.st_name;
      // Comparing one byte more than the name takes in the NUL, so an Entry of "Run" does not
      // match "RunAll".
      if (File.Holds(Name, Entry.size() + 1) && std::memcmp(File.Text(Name), Entry.c_str(), Entry.size() + 1) == 0) {
        return true;
      }
    }
  }
  return false;
}

std::string SharedObjectProblem(const Bytes &File, const std::string &Entry) {
  Elf64_Ehdr Header;
  if (!File.Read(0, &Header)) {
    return "is cut short inside its ELF header";
  }
  if (Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_ident[EI_DATA] != ELFDATA2LSB ||
      Header.e_machine != EM_X86_64) {
    return "is not an x86-64 ELF file";
  }
  if (Header.e_type != ET_DYN) {
    return "is an ELF file but not a shared object: the host build's DXE images are shared objects (.so)";
  }
  // TableProblem and ExportsSymbol step through the tables by these struct sizes, so other sizes
  // would make them read entries at wrong places.
  if (Header.e_phentsize != sizeof(Elf64_Phdr) || Header.e_shentsize != sizeof(Elf64_Shdr)) {
    return "has ELF header tables of an unknown entry size";
  }
  std::string Problem = TableProblem<Elf64_Phdr>(File, Header.e_phoff, Header.e_phnum, "program headers",
                                                 "loaded segments", [](const Elf64_Phdr &Program) {
                                                   // Only the bytes stored in the file count: p_memsz
                                                   // may be larger, the rest being zero-filled in
                                                   // memory.
                                                   return Program.p_type == PT_LOAD ? Extent{Program.p_offset, Program.p_filesz}
                                                                                    : Extent{0, 0};
                                                 });
  if (Problem.empty()) {
    Problem = TableProblem<Elf64_Shdr>(File, Header.e_shoff, Header.e_shnum, "section headers", "sections",
                                       [](const Elf64_Shdr &Section) {
                                         // SHT_NOBITS sections such as .bss have a size but take
                                         // up no file bytes.
                                         return Section.sh_type != SHT_NOBITS ? Extent{Section.sh_offset, Section.sh_size}
                                                                              : Extent{0, 0};
                                       });
  }
  if (!Problem.empty()) {
    return Problem;
  }
  if (!ExportsSymbol(File, Header, Entry)) {
    return "exports no entry symbol " + Entry + ": not a DXE image of the host build";
  }
  return "";
}

std::string PeImageProblem(const Bytes &File, uint32_t PeOffset) {
  uint32_t Signature = 0;
  EFI_IMAGE_FILE_HEADER Coff;
  EFI_IMAGE_OPTIONAL_HEADER64 Optional;
  if (!File.Read(PeOffset, &Signature) || Signature != EFI_IMAGE_NT_SIGNATURE) {
    return "has a DOS header but no PE header";
  }
  if (!File.Read(PeOffset + 4, &Coff)) {
    return "is cut short inside its PE header";
  }
  const uint64_t OptionalAt = PeOffset + 4 + sizeof(Coff);
  uint16_t Magic = 0;
  if (!File.Read(OptionalAt, &Magic) || Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC || Coff.Machine != IMAGE_FILE_MACHINE_X64) {
    return "is not a PE32+ image for x64";
  }
  // The fixed fields up to DataDirectory must be declared, as SizeOfHeaders, SizeOfImage and
  // Subsystem are used below; the directories themselves may be fewer than the struct holds.
  if (Coff.SizeOfOptionalHeader < OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) ||
      !File.Read(OptionalAt, &Optional)) {
    return "is cut short inside its optional header";
  }
  if (Optional.SizeOfHeaders > File.Size()) {
    return CutShort("headers", Optional.SizeOfHeaders, File.Size());
  }
  // The section table starts after the declared optional header size, which can differ from
  // sizeof(Optional).
  const uint64_t Table = OptionalAt + Coff.SizeOfOptionalHeader;
  std::string Phase;
  for (unsigned Index = 0; Index < Coff.NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    if (!File.Read(Table + Index * sizeof(Section), &Section)) {
      return "is cut short inside its section table";
    }
    if (Section.SizeOfRawData != 0 && !File.Holds(Section.PointerToRawData, Section.SizeOfRawData)) {
      return CutShort("sections", static_cast<uint64_t>(Section.PointerToRawData) + Section.SizeOfRawData, File.Size());
    }
    // A VirtualSize of zero falls back to the raw size. The sum below is 64-bit: address
    // 0xFFFFF000 plus 0x2000 gives 0x100001000 instead of wrapping to 0x1000 and passing.
    uint64_t Extent = Section.Misc.VirtualSize != 0 ? Section.Misc.VirtualSize : Section.SizeOfRawData;
    if (static_cast<uint64_t>(Section.VirtualAddress) + Extent > Optional.SizeOfImage) {
      return "has a section past its SizeOfImage (" + std::to_string(Optional.SizeOfImage) + ")";
    }
    // Seven bytes include the NUL, so only the exact name ".phase" matches. The text may fill its
    // section without a NUL, hence strnlen; its range was checked above.
    if (std::memcmp(Section.Name, ".phase", 7) == 0 && Section.SizeOfRawData != 0) {
      const char *Name = File.Text(Section.PointerToRawData);
      Phase.assign(Name, strnlen(Name, Section.SizeOfRawData));
    }
  }
  // Tested before the subsystem, so an image naming a phase is refused even when its subsystem is
  // a DXE one.
  if (!Phase.empty()) {
    return "is a " + Phase + " image, not a DXE driver or application: it runs in the " + Phase +
           " phase, in QEMU (scripts/boot.sh)";
  }
  if (Optional.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION &&
      Optional.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER &&
      Optional.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
    return "is not a DXE driver or application (PE subsystem " + std::to_string(Optional.Subsystem) + ")";
  }
  return "";
}

}  // namespace

std::string ImageFileProblem(const std::vector<uint8_t> &Contents, const std::string &Entry) {
  Bytes File(Contents);
  if (File.Holds(0, 4) && std::memcmp(Contents.data(), ELFMAG, SELFMAG) == 0) {
    return SharedObjectProblem(File, Entry);
  }
  uint16_t Magic = 0;
  // A file under two bytes leaves Magic at 0 and falls through to the last message.
  File.Read(0, &Magic);
  if (Magic == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    return "is a TE image: TE images run in the PEI phase only";
  }
  uint32_t PeOffset = 0;
  if (Magic == EFI_IMAGE_DOS_SIGNATURE && File.Read(OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew), &PeOffset)) {
    return PeImageProblem(File, PeOffset);
  }
  return "is neither a shared object of the host build nor a PE32+ image";
}

}  // namespace quildxerun
