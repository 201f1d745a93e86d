/** @file
  Where the header queries find their fields, taken from the PE/COFF and TE
  layouts (every offset is from the start of the header it belongs to), and
  the bounded view over the image bytes through which every field is read.
**/
#ifndef QUIL_PE_COFF_LAYOUT_H_
#define QUIL_PE_COFF_LAYOUT_H_

#include <IndustryStandard/PeImage.h>
#include <Library/ByteView.h>

namespace PeCoffLayout {

// TE header.
constexpr UINTN  kTeMachine          = OFFSET_OF (EFI_TE_IMAGE_HEADER, Machine);
constexpr UINTN  kTeNumberOfSections = OFFSET_OF (EFI_TE_IMAGE_HEADER, NumberOfSections);
constexpr UINTN  kTeStrippedSize     = OFFSET_OF (EFI_TE_IMAGE_HEADER, StrippedSize);
constexpr UINTN  kTeDebugDirectory   = OFFSET_OF (EFI_TE_IMAGE_HEADER, DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG]);
constexpr UINTN  kTeHeaderSize       = sizeof (EFI_TE_IMAGE_HEADER);

// PE header: signature, file header, then the optional header, whose fields
// up to SizeOfHeaders lie at the same places in PE32 and PE32+.
constexpr UINTN  kPeMachine              = OFFSET_OF (EFI_IMAGE_NT_HEADERS32, FileHeader.Machine);
constexpr UINTN  kPeSizeOfOptionalHeader = OFFSET_OF (EFI_IMAGE_NT_HEADERS32, FileHeader.SizeOfOptionalHeader);
constexpr UINTN  kPeOptionalHeader       = OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader);
constexpr UINTN  kPeMagic                = OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.Magic);
constexpr UINTN  kPeSizeOfImage          = OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.SizeOfImage);
constexpr UINTN  kPeSizeOfHeaders        = OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.SizeOfHeaders);
static_assert (kPeSizeOfImage == OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.SizeOfImage), "PE/COFF layout");
static_assert (kPeSizeOfHeaders == OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.SizeOfHeaders), "PE/COFF layout");

// Where the two optional headers keep their data directories.
struct DataDirectoryLayout {
  UINTN    NumberOfRvaAndSizes;
  UINTN    DebugDirectory;
};
constexpr DataDirectoryLayout kPe32Directories = {
  OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.NumberOfRvaAndSizes),
  OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG])
};
constexpr DataDirectoryLayout kPe32PlusDirectories = {
  OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.NumberOfRvaAndSizes),
  OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG])
};

// Section header.
constexpr UINTN  kSectionHeaderSize     = sizeof (EFI_IMAGE_SECTION_HEADER);
constexpr UINTN  kSectionVirtualSize    = OFFSET_OF (EFI_IMAGE_SECTION_HEADER, Misc.VirtualSize);
constexpr UINTN  kSectionVirtualAddress = OFFSET_OF (EFI_IMAGE_SECTION_HEADER, VirtualAddress);
constexpr UINTN  kSectionSizeOfRawData  = OFFSET_OF (EFI_IMAGE_SECTION_HEADER, SizeOfRawData);

// Debug directory entry.
constexpr UINTN  kDebugEntrySize       = sizeof (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
constexpr UINTN  kDebugEntryType       = OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type);
constexpr UINTN  kDebugEntrySizeOfData = OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData);
constexpr UINTN  kDebugEntryRawDataRva = OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA);

// CodeView records: signature, and where the file name starts (right
// behind the record).
struct CodeViewLayout {
  UINT32    Signature;
  UINTN     FileNameOffset;
};
constexpr CodeViewLayout kCodeViewRecords[] = {
  { CODEVIEW_SIGNATURE_NB10, sizeof (EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY) },
  { CODEVIEW_SIGNATURE_RSDS, sizeof (EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) },
  { CODEVIEW_SIGNATURE_MTOC, sizeof (EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY) },
};

} // namespace PeCoffLayout

///
/// A view that trusts the caller for as far as the address space goes.
///
inline ByteView
PeCoffUnboundedView (CONST VOID *Image)
{
  return ByteView (Image, MAX_UINTN - (UINTN)Image);
}

///
/// Offset of the TE or PE header: after a DOS header, or 0 without one.
/// FALSE when a DOS header's offset field lies outside the view.
///
inline BOOLEAN
PeCoffFindHeader (
  CONST ByteView  &View,
  UINTN           *HeaderOffset
  )
{
  UINT16  Signature;
  UINT16  Offset;

  *HeaderOffset = 0;
  if (View.Read16 (0, &Signature) && (Signature == EFI_IMAGE_DOS_SIGNATURE)) {
    // The low half of the 32-bit field.
    if (!View.Read16 (OFFSET_OF (EFI_IMAGE_DOS_HEADER, e_lfanew), &Offset)) {
      return FALSE;
    }

    *HeaderOffset = Offset;
  }

  return TRUE;
}

#endif // QUIL_PE_COFF_LAYOUT_H_
