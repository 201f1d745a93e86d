/** @file
  The file name in the CodeView debug record of a PE or TE image.

  Every field beyond the fixed headers is read through a view bounded by the
  image's size, so a damaged or hostile directory, debug entry or record
  cannot lead the query outside the image, and the name returned is always
  terminated inside its record.
**/
#include <Library/DebugLib.h>
#include <Library/PeCoffGetEntryPointLib.h>

#include "PeCoffLayout.h"

using namespace PeCoffLayout;

namespace {

///
/// Where the debug directory is and how record addresses map to offsets in
/// the view (TE images lose StrippedSize - 40 bytes at the front).
///
struct DebugDirectory {
  UINT32    Rva;
  UINT32    Size;
  INT64     Adjust;
};

/// Offset in the view of an image-relative address, or FALSE.
BOOLEAN
ViewOffsetOf (UINT32 Rva, INT64 Adjust, UINTN *Offset)
{
  INT64  Position = (INT64)Rva + Adjust;

  if (Position < 0) {
    return FALSE;
  }

  *Offset = (UINTN)Position;
  return TRUE;
}

BOOLEAN
IsTeImage (CONST ByteView &View, UINTN Header)
{
  UINT16  Signature;

  return (BOOLEAN)(View.Read16 (Header, &Signature) && (Signature == EFI_TE_IMAGE_HEADER_SIGNATURE));
}

BOOLEAN
IsPeImage (CONST ByteView &View, UINTN Header)
{
  UINT32  Signature;

  return (BOOLEAN)(View.Read32 (Header, &Signature) && (Signature == EFI_IMAGE_NT_SIGNATURE));
}

/// The address and size in the data directory entry at Entry, which the
/// caller has bounded.
VOID
ReadDataDirectory (CONST ByteView &View, UINTN Entry, DebugDirectory *Directory)
{
  Directory->Rva  = View.Read32 (Entry + OFFSET_OF (EFI_IMAGE_DATA_DIRECTORY, VirtualAddress));
  Directory->Size = View.Read32 (Entry + OFFSET_OF (EFI_IMAGE_DATA_DIRECTORY, Size));
}

BOOLEAN
FindTeDebugDirectory (CONST ByteView &View, UINTN Header, DebugDirectory *Directory)
{
  if (!View.Holds (Header, kTeHeaderSize)) {
    return FALSE;
  }

  ReadDataDirectory (View, Header + kTeDebugDirectory, Directory);
  Directory->Adjust = (INT64)kTeHeaderSize - View.Read16 (Header + kTeStrippedSize);
  return (BOOLEAN)(Directory->Rva != 0);
}

/// The data-directory layout by Machine and magic, or nullptr.
CONST DataDirectoryLayout *
PeDirectoryLayout (UINT16 Machine, UINT16 Magic)
{
  if (Machine == IMAGE_FILE_MACHINE_I386) {
    return &kPe32Directories;
  }

  if ((Machine == IMAGE_FILE_MACHINE_IA64) || (Machine == IMAGE_FILE_MACHINE_X64)) {
    return (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) ? &kPe32PlusDirectories : nullptr;
  }

  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return &kPe32Directories;
  }

  return (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) ? &kPe32PlusDirectories : nullptr;
}

BOOLEAN
FindPeDebugDirectory (CONST ByteView &View, UINTN Header, DebugDirectory *Directory)
{
  UINTN                      OptionalHeaderEnd;
  CONST DataDirectoryLayout  *Layout;

  if (!View.Holds (Header, kPeMagic + sizeof (UINT16))) {
    return FALSE;
  }

  Layout = PeDirectoryLayout (View.Read16 (Header + kPeMachine), View.Read16 (Header + kPeMagic));
  OptionalHeaderEnd = Header + kPeOptionalHeader + View.Read16 (Header + kPeSizeOfOptionalHeader);
  if ((Layout == NULL) ||
      !View.Holds (Header + Layout->NumberOfRvaAndSizes, sizeof (UINT32)) ||
      (View.Read32 (Header + Layout->NumberOfRvaAndSizes) <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG))
  {
    return FALSE;
  }

  // The debug entry must be part of the optional header the image declares.
  if ((Header + Layout->DebugDirectory + sizeof (EFI_IMAGE_DATA_DIRECTORY) > OptionalHeaderEnd) ||
      !View.Holds (Header + Layout->DebugDirectory, sizeof (EFI_IMAGE_DATA_DIRECTORY)))
  {
    return FALSE;
  }

  ReadDataDirectory (View, Header + Layout->DebugDirectory, Directory);
  Directory->Adjust = 0;
  return TRUE;
}

/// The file name of a CodeView record at Record with SizeOfData bytes, or
/// nullptr when the record is of another kind, does not lie inside the view,
/// or its name is not terminated inside it.
CONST CHAR8 *
CodeViewFileName (CONST ByteView &View, UINTN Record, UINT32 SizeOfData)
{
  if ((SizeOfData < sizeof (UINT32)) || !View.Holds (Record, SizeOfData)) {
    return nullptr;
  }

  UINT32  Signature = View.Read32 (Record);
  for (CONST CodeViewLayout &Layout : kCodeViewRecords) {
    if (Layout.Signature != Signature) {
      continue;
    }

    for (UINTN Offset = Record + Layout.FileNameOffset; Offset < Record + SizeOfData; Offset++) {
      if (View.Read8 (Offset) == 0) {
        return (CONST CHAR8 *)View.At (Record + Layout.FileNameOffset);
      }
    }

    return nullptr;
  }

  return nullptr;
}

CONST CHAR8 *
DebugFileNameIn (CONST ByteView &View)
{
  UINTN           Header;
  DebugDirectory  Directory;
  UINTN           DirectoryStart;

  if (!PeCoffFindHeader (View, &Header)) {
    return nullptr;
  }

  if (IsTeImage (View, Header)) {
    if (!FindTeDebugDirectory (View, Header, &Directory)) {
      return nullptr;
    }
  } else if (IsPeImage (View, Header)) {
    if (!FindPeDebugDirectory (View, Header, &Directory)) {
      return nullptr;
    }
  } else {
    return nullptr;
  }

  if (!ViewOffsetOf (Directory.Rva, Directory.Adjust, &DirectoryStart) || !View.Holds (DirectoryStart, Directory.Size)) {
    return nullptr;
  }

  // Whole entries only: a tail shorter than an entry is not one.
  for (UINTN Entry = DirectoryStart; Entry + kDebugEntrySize <= DirectoryStart + Directory.Size; Entry += kDebugEntrySize) {
    UINT32  SizeOfData = View.Read32 (Entry + kDebugEntrySizeOfData);
    UINTN   Record;

    if ((View.Read32 (Entry + kDebugEntryType) != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) || (SizeOfData == 0) ||
        !ViewOffsetOf (View.Read32 (Entry + kDebugEntryRawDataRva), Directory.Adjust, &Record))
    {
      continue;
    }

    CONST CHAR8  *FileName = CodeViewFileName (View, Record, SizeOfData);
    if (FileName != NULL) {
      return FileName;
    }
  }

  return nullptr;
}

/// The size a loaded TE image declares through its section table: the end
/// of its last section, in TE offsets.
UINTN
TeDeclaredSize (CONST ByteView &Trusted, UINTN Header)
{
  UINTN  SectionTable = Header + kTeHeaderSize;
  UINTN  Sections = Trusted.Read8 (Header + kTeNumberOfSections);
  INT64  Adjust = (INT64)kTeHeaderSize - Trusted.Read16 (Header + kTeStrippedSize);
  INT64  End = (INT64)(SectionTable + Sections * kSectionHeaderSize);

  for (UINTN Index = 0; Index < Sections; Index++) {
    UINTN   Section = SectionTable + Index * kSectionHeaderSize;
    UINT32  VirtualSize = Trusted.Read32 (Section + kSectionVirtualSize);
    UINT32  RawSize = Trusted.Read32 (Section + kSectionSizeOfRawData);
    INT64   SectionEnd = (INT64)Trusted.Read32 (Section + kSectionVirtualAddress) + MAX (VirtualSize, RawSize) + Adjust;

    End = MAX (End, SectionEnd);
  }

  return (UINTN)End;
}

/// The size a PE image declares, once its headers agree with each other:
/// the headers end inside SizeOfHeaders, which lies inside SizeOfImage.
BOOLEAN
PeDeclaredSize (CONST ByteView &Trusted, UINTN Header, UINTN *Size)
{
  UINT32  SizeOfImage = Trusted.Read32 (Header + kPeSizeOfImage);
  UINT32  SizeOfHeaders = Trusted.Read32 (Header + kPeSizeOfHeaders);
  UINTN   HeadersEnd = Header + kPeOptionalHeader + Trusted.Read16 (Header + kPeSizeOfOptionalHeader);

  if ((HeadersEnd < Header + kPeSizeOfHeaders + sizeof (UINT32)) || (HeadersEnd > SizeOfHeaders) ||
      (SizeOfHeaders > SizeOfImage))
  {
    return FALSE;
  }

  *Size = SizeOfImage;
  return TRUE;
}

/// The image as far as its own headers say it reaches. Only the fixed
/// headers that the signatures announce are read without a bound.
BOOLEAN
DeclaredImage (CONST VOID *Image, ByteView *Declared)
{
  ByteView  Trusted = PeCoffUnboundedView (Image);
  UINTN            Header;
  UINTN            Size;

  if (!PeCoffFindHeader (Trusted, &Header)) {
    return FALSE;
  }

  if (IsTeImage (Trusted, Header)) {
    Size = TeDeclaredSize (Trusted, Header);
  } else if (IsPeImage (Trusted, Header)) {
    if (!PeDeclaredSize (Trusted, Header, &Size)) {
      return FALSE;
    }
  } else {
    return FALSE;
  }

  *Declared = Trusted.Within (Size);
  return TRUE;
}

} // namespace

extern "C" {

VOID * EFIAPI PeCoffLoaderGetDebugFileName (VOID *Pe32Data)
{
  ByteView  Declared (nullptr, 0);

  ASSERT (Pe32Data != NULL);
  if (!DeclaredImage (Pe32Data, &Declared)) {
    return NULL;
  }

  return (VOID *)DebugFileNameIn (Declared);
}

VOID * EFIAPI PeCoffLoaderGetDebugFileNameWithin (CONST VOID *Image, UINTN ImageSize)
{
  ASSERT (Image != NULL);
  return (VOID *)DebugFileNameIn (ByteView ((CONST UINT8 *)Image, ImageSize));
}

} // extern "C"
