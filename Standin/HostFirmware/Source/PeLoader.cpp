// Loads a PE32+ image of the firmware build into host memory so that it can
// run in this process: sections copied, base relocations applied. Images of
// the system import nothing and call only through the system table, and
// both sides use the Microsoft calling convention, so nothing else is needed.
//
// The file is outside input: every offset and size is checked against the
// buffer and the image before it is used.
#include "Internal.h"

#include <sys/mman.h>

namespace hostfw {
namespace {

// Copies bytes instead of casting the pointer, since offsets taken from the file need not be
// aligned. The subtraction happens only once Offset is known to be within Size: four bytes at
// offset 60 of 64 can be read, at 61 they cannot.
template <typename T>
bool Read(const uint8_t *Buffer, size_t Size, size_t Offset, T *Out) {
  if (Offset > Size || Size - Offset < sizeof(T)) {
    return false;
  }
  std::memcpy(Out, Buffer + Offset, sizeof(T));
  return true;
}

// Testing Offset first keeps Limit - Offset from wrapping, and no sum is formed that could
// overflow.
bool Fits(size_t Offset, size_t Length, size_t Limit) { return Offset <= Limit && Length <= Limit - Offset; }

// Once ReadHeaders has returned true, the sizes and the entry point here are within bounds, and
// the later steps rely on that without testing again.
struct Headers {
  uint32_t PeOffset = 0;
  uint16_t Sections = 0;
  uint16_t OptionalSize = 0;
  uint32_t EntryRva = 0;
  uint64_t ImageBase = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint16_t Subsystem = 0;
  uint32_t DirectoryCount = 0;
  size_t OptionalOffset = 0;
};

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kRelocationDirectory = 5;

// Each step reads at an offset that an earlier one found, so the order is fixed. Every failing
// path sets Why.
bool ReadHeaders(const uint8_t *Buffer, size_t Size, Headers *H, std::string *Why) {
  uint16_t Mz = 0;
  uint32_t Signature = 0;
  uint16_t Machine = 0, Magic = 0;
  if (!Read(Buffer, Size, 0, &Mz) || Mz != 0x5A4D || !Read(Buffer, Size, 0x3C, &H->PeOffset) ||
      !Read(Buffer, Size, H->PeOffset, &Signature) || Signature != 0x00004550) {
    *Why = "not a PE image";
    return false;
  }
  // The four signature bytes are followed by the 20-byte file header, which holds the machine at
  // 0, the section count at 2 and the optional header's size at 16.
  size_t Coff = H->PeOffset + 4;
  if (!Read(Buffer, Size, Coff, &Machine) || !Read(Buffer, Size, Coff + 2, &H->Sections) ||
      !Read(Buffer, Size, Coff + 16, &H->OptionalSize)) {
    *Why = "truncated file header";
    return false;
  }
  H->OptionalOffset = Coff + 20;
  size_t O = H->OptionalOffset;
  if (Machine != kMachineX64 || !Read(Buffer, Size, O, &Magic) || Magic != kPe32PlusMagic) {
    *Why = "not an x64 PE32+ image";
    return false;
  }
  // The fixed part of a PE32+ optional header is 112 bytes; the last field read, at 108, ends
  // exactly there.
  if (H->OptionalSize < 112 || !Fits(O, H->OptionalSize, Size) || !Read(Buffer, Size, O + 16, &H->EntryRva) ||
      !Read(Buffer, Size, O + 24, &H->ImageBase) || !Read(Buffer, Size, O + 56, &H->SizeOfImage) ||
      !Read(Buffer, Size, O + 60, &H->SizeOfHeaders) || !Read(Buffer, Size, O + 68, &H->Subsystem) ||
      !Read(Buffer, Size, O + 108, &H->DirectoryCount)) {
    *Why = "truncated optional header";
    return false;
  }
  // SizeOfHeaders is held to both the image and the file because CopySections copies that many
  // bytes without another check. An optional header of 240 bytes has room for (240 - 112) / 8 = 16
  // directories.
  if (H->SizeOfImage == 0 || H->SizeOfImage > SIZE_1GB || H->SizeOfHeaders > H->SizeOfImage ||
      H->SizeOfHeaders > Size || H->EntryRva >= H->SizeOfImage ||
      H->DirectoryCount > (H->OptionalSize - 112u) / 8u) {
    *Why = "inconsistent optional header";
    return false;
  }
  return true;
}

// A directory the image does not have is no error: it gives zero for both values and true. False
// means that the entry could not be read.
bool Directory(const uint8_t *Buffer, size_t Size, const Headers &H, unsigned Index, uint32_t *Rva, uint32_t *Length) {
  *Rva = *Length = 0;
  if (Index >= H.DirectoryCount) {
    return true;
  }
  size_t At = H.OptionalOffset + 112 + Index * 8;
  return Read(Buffer, Size, At, Rva) && Read(Buffer, Size, At + 4, Length);
}

bool CopySections(const uint8_t *Buffer, size_t Size, const Headers &H, uint8_t *Image, std::string *Why) {
  std::memcpy(Image, Buffer, H.SizeOfHeaders);
  // The section table starts after the optional header's declared size, which may be more than the
  // fixed part; each entry takes 40 bytes.
  size_t Table = H.OptionalOffset + H.OptionalSize;
  for (unsigned I = 0; I < H.Sections; ++I) {
    size_t At = Table + I * 40;
    uint32_t VirtualSize = 0, Rva = 0, RawSize = 0, RawOffset = 0;
    if (!Read(Buffer, Size, At + 8, &VirtualSize) || !Read(Buffer, Size, At + 12, &Rva) ||
        !Read(Buffer, Size, At + 16, &RawSize) || !Read(Buffer, Size, At + 20, &RawOffset)) {
      *Why = "truncated section table";
      return false;
    }
    // Copy is what the file supplies and Span what the section may occupy. For virtual size 0x1000
    // and raw size 0x200 they are 0x200 and 0x1000; the rest stays zero, as fresh anonymous memory
    // is. A zero virtual size means that the raw size counts.
    uint32_t Copy = RawSize < VirtualSize || VirtualSize == 0 ? RawSize : VirtualSize;
    uint32_t Span = VirtualSize > RawSize ? VirtualSize : RawSize;
    if (!Fits(Rva, Span, H.SizeOfImage) || !Fits(RawOffset, Copy, Size)) {
      *Why = "section outside the image or the file";
      return false;
    }
    std::memcpy(Image + Rva, Buffer + RawOffset, Copy);
  }
  return true;
}

bool Relocate(uint8_t *Image, const Headers &H, uint32_t Rva, uint32_t Length, std::string *Why) {
  if (!Fits(Rva, Length, H.SizeOfImage)) {
    *Why = "relocations outside the image";
    return false;
  }
  // Wraps when the image lies below its preferred base, and the additions wrap back. With base
  // 0x5000 and memory at 0x3000, a stored 0x5010 becomes 0x3010.
  uint64_t Delta = reinterpret_cast<uintptr_t>(Image) - H.ImageBase;
  size_t At = Rva, End = (size_t)Rva + Length;
  while (At + 8 <= End) {
    uint32_t Page = 0, BlockSize = 0;
    std::memcpy(&Page, Image + At, 4);
    std::memcpy(&BlockSize, Image + At + 4, 4);
    // The lower bound also guarantees progress, as a block of size zero would keep the loop in
    // place forever.
    if (BlockSize < 8 || BlockSize > End - At) {
      *Why = "bad relocation block";
      return false;
    }
    for (size_t Entry = At + 8; Entry + 2 <= At + BlockSize; Entry += 2) {
      uint16_t Value = 0;
      std::memcpy(&Value, Image + Entry, 2);
      // The top four bits are the type and the low twelve the offset in the page: 0xA123 with page
      // 0x2000 patches the eight bytes at 0x2123.
      unsigned Type = Value >> 12;
      size_t Target = (size_t)Page + (Value & 0xFFF);
      if (Type == 0) {  // padding
        continue;
      }
      // Type 10 is the 64-bit address fixup, the one kind applied here; any other ends the load.
      if (Type != 10 || !Fits(Target, 8, H.SizeOfImage)) {
        *Why = "unsupported or misplaced relocation";
        return false;
      }
      uint64_t Word = 0;
      std::memcpy(&Word, Image + Target, 8);
      Word += Delta;
      std::memcpy(Image + Target, &Word, 8);
    }
    At += BlockSize;
  }
  return true;
}

}  // namespace

// Out is written only on success and then owns the mapping until FreePeImage; a failure after
// mapping unmaps it here.
bool LoadPeImage(const uint8_t *Buffer, size_t Size, PeImage *Out, std::string *Why) {
  Headers H;
  if (!ReadHeaders(Buffer, Size, &H, Why)) {
    return false;
  }
  uint32_t ImportRva = 0, ImportSize = 0, RelocRva = 0, RelocSize = 0;
  if (!Directory(Buffer, Size, H, kImportDirectory, &ImportRva, &ImportSize) ||
      !Directory(Buffer, Size, H, kRelocationDirectory, &RelocRva, &RelocSize)) {
    *Why = "truncated data directories";
    return false;
  }
  if (ImportSize != 0) {
    *Why = "the image imports functions";
    return false;
  }
  // Writable for the copying and patching below, executable because the image then runs in place.
  void *Memory = mmap(nullptr, H.SizeOfImage, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    *Why = "no memory for the image";
    return false;
  }
  auto *Image = static_cast<uint8_t *>(Memory);
  if (!CopySections(Buffer, Size, H, Image, Why) || (RelocSize != 0 && !Relocate(Image, H, RelocRva, RelocSize, Why))) {
    munmap(Memory, H.SizeOfImage);
    return false;
  }
  Out->Memory = Memory;
  Out->Size = H.SizeOfImage;
  Out->Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Image + H.EntryRva);
  Out->Subsystem = H.Subsystem;
  return true;
}

void FreePeImage(PeImage &Image) {
  if (Image.Memory != nullptr) {
    munmap(Image.Memory, Image.Size);
  }
  // Clearing the record makes a second call do nothing.
  Image = PeImage{};
}

}  // namespace hostfw
