/** @file
  Reading and checking the DOS, PE32, PE32+ and TE headers of an image.
**/
#include "PeCoffLoaderInternal.h"

namespace {

///
/// Bytes read at the PE header: enough for the PE32+ headers with all sixteen
/// directories. Smaller images are fine as long as their own headers fit.
///
constexpr UINT32  kPeHeaderReadSize = sizeof (EFI_IMAGE_NT_HEADERS64);

// The 4-byte signature and the 20-byte file header: the optional header starts 24 bytes into the
// PE header in both PE32 and PE32+.
constexpr UINT32  kPeSignatureAndFileHeader = sizeof (UINT32) + sizeof (EFI_IMAGE_FILE_HEADER);

// One read buffer seen as each header kind; the signature, and for PE images the magic, tells
// which member applies. It is zeroed before each read, so fields beyond a short read are 0.
union RAW_HEADERS {
  EFI_IMAGE_DOS_HEADER      Dos;
  EFI_IMAGE_NT_HEADERS32    Pe32;
  EFI_IMAGE_NT_HEADERS64    Pe32Plus;
  EFI_TE_IMAGE_HEADER       Te;
  UINT8                     Bytes[kPeHeaderReadSize];
};

// TeShift is the number of bytes by which the image moved down when its original headers were
// replaced by the 40-byte TE header. For StrippedSize 0x200 and BaseOfCode 0x1000 it is 0x1D8, and
// SizeOfHeaders becomes 0xE28.
RETURN_STATUS
ReadTeHeaders (
  PE_COFF_LOADER_READ_FILE   Read,
  VOID                       *Handle,
  CONST EFI_TE_IMAGE_HEADER  &Te,
  PE_COFF_IMAGE_HEADERS      *Headers,
  UINT32                     *ImageError
  )
{
  UINT8  LastByte;

  // These bounds keep TeShift above zero and SizeOfHeaders larger than the TE header, so neither
  // subtraction below can wrap.
  if ((Te.StrippedSize <= sizeof (EFI_TE_IMAGE_HEADER)) || (Te.StrippedSize >= Te.BaseOfCode)) {
    return PeCoffFail (ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
  }

  Headers->IsTe                 = TRUE;
  Headers->Machine              = Te.Machine;
  Headers->Subsystem            = Te.Subsystem;
  Headers->TeShift              = Te.StrippedSize - (UINT32)sizeof (EFI_TE_IMAGE_HEADER);
  Headers->NumberOfSections     = Te.NumberOfSections;
  Headers->SectionTableOffset   = sizeof (EFI_TE_IMAGE_HEADER);
  Headers->ImageBase            = Te.ImageBase;
  Headers->ImageBaseFieldOffset = OFFSET_OF (EFI_TE_IMAGE_HEADER, ImageBase);
  Headers->AddressOfEntryPoint  = Te.AddressOfEntryPoint;
  Headers->SizeOfHeaders        = Te.BaseOfCode - Headers->TeShift;
  // A TE header keeps just the relocation and debug directories, at index values of its own, so
  // both are marked present and an empty one shows by its zero address and size.
  Headers->NumberOfDirectories  = 2;
  Headers->HasRelocationDirectory = TRUE;
  Headers->HasDebugDirectory    = TRUE;
  Headers->Relocation           = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  Headers->Debug                = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];

  // Reading the last header byte proves that the source holds the headers to their end.
  if (!PeCoffReadExactly (Read, Handle, Headers->SizeOfHeaders - 1, 1, &LastByte)) {
    return PeCoffFail (ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
  }

  // Size and address both zero mean that there is no directory. A size without an address
  // contradicts itself and is refused, so later code can take a zero address as absence.
  if (((Headers->Relocation.Size != 0) && (Headers->Relocation.VirtualAddress == 0)) ||
      ((Headers->Debug.Size != 0) && (Headers->Debug.VirtualAddress == 0)))
  {
    return PeCoffFail (ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
  }

  return RETURN_SUCCESS;
}

///
/// The optional-header fields that differ in place between PE32 and PE32+.
///
template<typename NT_HEADERS>
void
TakeOptionalHeader (
  CONST NT_HEADERS       &Nt,
  PE_COFF_IMAGE_HEADERS  *Headers
  )
{
  CONST auto  &Optional = Nt.OptionalHeader;

  Headers->ImageBase           = Optional.ImageBase;
  // Counted from the start of the file, and different for the two layouts: with the PE header at
  // 0x80, the field is at 0xB4 for PE32 and at 0xB0 for PE32+.
  Headers->ImageBaseFieldOffset = Headers->PeHeaderOffset +
                                  (UINT32)(OFFSET_OF (NT_HEADERS, OptionalHeader) +
                                           __builtin_offsetof (decltype (Nt.OptionalHeader), ImageBase));
  Headers->AddressOfEntryPoint = Optional.AddressOfEntryPoint;
  Headers->SizeOfImage         = Optional.SizeOfImage;
  Headers->SizeOfHeaders       = Optional.SizeOfHeaders;
  Headers->SectionAlignment    = Optional.SectionAlignment;
  Headers->Subsystem           = Optional.Subsystem;
  Headers->NumberOfDirectories = Optional.NumberOfRvaAndSizes;
  // A directory exists only when the declared count exceeds its index. With a count of 6,
  // relocations (index 5) are present and debug data (index 6) is not; the bytes in that place
  // belong to whatever follows the optional header, so they are not copied.
  Headers->HasResourceDirectory   = (BOOLEAN)(Optional.NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE);
  Headers->HasRelocationDirectory = (BOOLEAN)(Optional.NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  Headers->HasDebugDirectory      = (BOOLEAN)(Optional.NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  if (Headers->HasResourceDirectory) {
    Headers->Resource = Optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE];
  }

  if (Headers->HasRelocationDirectory) {
    Headers->Relocation = Optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  }

  if (Headers->HasDebugDirectory) {
    Headers->Debug = Optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  }
}

// All checks run before TakeOptionalHeader copies anything, so the directory and size fields in
// Headers come from a layout that has passed them.
template<typename NT_HEADERS>
RETURN_STATUS
CheckPeLayout (
  PE_COFF_LOADER_READ_FILE  Read,
  VOID                      *Handle,
  CONST NT_HEADERS          &Nt,
  UINT32                    BytesRead,
  UINT32                    OptionalHeaderBase,
  PE_COFF_IMAGE_HEADERS     *Headers,
  UINT32                    *ImageError
  )
{
  CONST auto  &Optional = Nt.OptionalHeader;
  UINT64      SectionTable;
  UINT8       LastByte;

  // The count is limited first, which keeps the multiplication small. The optional header must
  // then match it exactly: with sixteen directories, 112 + 128 = 240 bytes for PE32+ and 96 + 128
  // = 224 for PE32. The last test makes sure that all of it was really read and is not zero fill.
  if ((Optional.NumberOfRvaAndSizes > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES) ||
      (Nt.FileHeader.SizeOfOptionalHeader != OptionalHeaderBase + 8 * Optional.NumberOfRvaAndSizes) ||
      (BytesRead < kPeSignatureAndFileHeader + Nt.FileHeader.SizeOfOptionalHeader))
  {
    return PeCoffFail (ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
  }

  SectionTable = (UINT64)Headers->PeHeaderOffset + kPeSignatureAndFileHeader + Nt.FileHeader.SizeOfOptionalHeader;
  // The order matters: each comparison with SectionTable comes before the subtraction that relies
  // on it, and dividing avoids an overflowing product. With the PE header at 0x80 and a 240-byte
  // optional header, the table starts at 0x188; SizeOfHeaders 0x400 then leaves 632 bytes, room
  // for 15 section headers of 40 bytes.
  if ((Optional.SizeOfImage <= SectionTable) ||
      (Nt.FileHeader.NumberOfSections >= (Optional.SizeOfImage - SectionTable) / sizeof (EFI_IMAGE_SECTION_HEADER)) ||
      (Optional.SizeOfHeaders < SectionTable) ||
      (Optional.SizeOfHeaders >= Optional.SizeOfImage) ||
      (Nt.FileHeader.NumberOfSections > (Optional.SizeOfHeaders - SectionTable) / sizeof (EFI_IMAGE_SECTION_HEADER)))
  {
    return PeCoffFail (ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
  }

  // SizeOfHeaders is at least SectionTable here, so subtracting 1 cannot wrap.
  if (!PeCoffReadExactly (Read, Handle, Optional.SizeOfHeaders - 1, 1, &LastByte)) {
    return PeCoffFail (ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
  }

  //
  // The security directory holds a file offset, not an RVA: its data must
  // exist in the file.
  //
  if (Optional.NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) {
    CONST EFI_IMAGE_DATA_DIRECTORY  &Security = Optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY];
    if (Security.Size != 0) {
      // The sum needs 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass as a small
      // offset. The size test above keeps End - 1 from wrapping.
      UINT64  End = (UINT64)Security.VirtualAddress + Security.Size;
      if ((End > MAX_UINT32) || !PeCoffReadExactly (Read, Handle, End - 1, 1, &LastByte)) {
        return PeCoffFail (ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
      }
    }
  }

  // The cast loses nothing, because SectionTable was found to be below the 32-bit SizeOfImage.
  Headers->SectionTableOffset = (UINT32)SectionTable;
  Headers->NumberOfSections   = Nt.FileHeader.NumberOfSections;
  TakeOptionalHeader (Nt, Headers);
  return RETURN_SUCCESS;
}

// The optional header's magic selects the layout, not the machine. Whether the machine is
// supported is left to PeCoffLoaderGetImageInfo.
RETURN_STATUS
ReadPeHeaders (
  PE_COFF_LOADER_READ_FILE  Read,
  VOID                      *Handle,
  CONST RAW_HEADERS         &Raw,
  UINT32                    BytesRead,
  PE_COFF_IMAGE_HEADERS     *Headers,
  UINT32                    *ImageError
  )
{
  UINT16  Magic;

  if (BytesRead < kPeSignatureAndFileHeader + sizeof (UINT16)) {
    return PeCoffFail (ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
  }

  // The file header and the magic have the same offsets in both layouts, so the PE32 view can read
  // them before the layout is known.
  Headers->Machine         = Raw.Pe32.FileHeader.Machine;
  Headers->Characteristics = Raw.Pe32.FileHeader.Characteristics;
  Magic                    = Raw.Pe32.OptionalHeader.Magic;

  //
  // Itanium images were once linked with the PE32 magic in PE32+ headers.
  //
  if ((Headers->Machine == IMAGE_FILE_MACHINE_IA64) && (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC)) {
    Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  }

  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Headers->IsPe32Plus = TRUE;
    return CheckPeLayout (Read, Handle, Raw.Pe32Plus, BytesRead, EFI_IMAGE_SIZEOF_NT_OPTIONAL64_HEADER, Headers, ImageError);
  }

  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return CheckPeLayout (Read, Handle, Raw.Pe32, BytesRead, EFI_IMAGE_SIZEOF_NT_OPTIONAL32_HEADER, Headers, ImageError);
  }

  return PeCoffFail (ImageError, IMAGE_ERROR_INVALID_MACHINE_TYPE, RETURN_UNSUPPORTED);
}

} // namespace

// Reads twice: at offset 0 for a possible DOS header, then at the PE offset it names, or at 0
// again without one. The signature found there picks the TE or PE reader. Headers is reset first
// and may be partly filled on failure, so it is meaningful only on success.
RETURN_STATUS
PeCoffReadImageHeaders (
  PE_COFF_LOADER_READ_FILE  Read,
  VOID                      *Handle,
  PE_COFF_IMAGE_HEADERS     *Headers,
  UINT32                    *ImageError
  )
{
  RAW_HEADERS  Raw;
  UINTN        ReadSize;

  *Headers = PE_COFF_IMAGE_HEADERS{};
  ZeroMem (&Raw, sizeof (Raw));

  //
  // A DOS header is optional: only its signature and the PE offset count.
  //
  ReadSize = sizeof (EFI_IMAGE_DOS_HEADER);
  // Two bytes are enough at this point, because an image without a DOS header may be shorter than
  // one; the full size is demanded only once the DOS signature is seen.
  if ((Read == nullptr) || RETURN_ERROR (Read (Handle, 0, &ReadSize, &Raw.Dos)) || (ReadSize < sizeof (UINT16))) {
    return PeCoffFail (ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
  }

  if (Raw.Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE) {
    if (ReadSize < sizeof (EFI_IMAGE_DOS_HEADER)) {
      return PeCoffFail (ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
    }

    Headers->PeHeaderOffset = Raw.Dos.e_lfanew;
  }

  // Cleared again so that bytes of the DOS header cannot pass for PE or TE fields when the second
  // read comes back short.
  ZeroMem (&Raw, sizeof (Raw));
  ReadSize = kPeHeaderReadSize;
  // ReadSize goes in as the size wanted and comes back as the size obtained. Four bytes cover
  // either signature; the branches below demand what their own header needs.
  if (RETURN_ERROR (Read (Handle, Headers->PeHeaderOffset, &ReadSize, &Raw)) || (ReadSize < sizeof (UINT32))) {
    return PeCoffFail (ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
  }

  if (Raw.Te.Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    if (ReadSize < sizeof (EFI_TE_IMAGE_HEADER)) {
      return PeCoffFail (ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
    }

    return ReadTeHeaders (Read, Handle, Raw.Te, Headers, ImageError);
  }

  if (Raw.Pe32.Signature == EFI_IMAGE_NT_SIGNATURE) {
    return ReadPeHeaders (Read, Handle, Raw, (UINT32)ReadSize, Headers, ImageError);
  }

  return PeCoffFail (ImageError, IMAGE_ERROR_INVALID_MACHINE_TYPE, RETURN_UNSUPPORTED);
}

// Index is not compared with NumberOfSections, so callers have to keep it below that count.
// Entries are 40 bytes apart: with the table at 0x188, index 2 is read from 0x1D8.
BOOLEAN
PeCoffReadSectionHeader (
  PE_COFF_LOADER_READ_FILE     Read,
  VOID                         *Handle,
  CONST PE_COFF_IMAGE_HEADERS  *Headers,
  UINT32                       Index,
  EFI_IMAGE_SECTION_HEADER     *Section
  )
{
  UINT64  Offset = Headers->SectionTableOffset + (UINT64)Index * sizeof (EFI_IMAGE_SECTION_HEADER);

  return PeCoffReadExactly (Read, Handle, Offset, sizeof (*Section), Section);
}
