/** @file
  Where the header queries find their fields (PE/COFF and TE layouts; every
  offset is from the start of the header it belongs to), and a bounded view
  over the image bytes through which every field is read.
**/
#ifndef QUIL_PE_COFF_LAYOUT_H_
#define QUIL_PE_COFF_LAYOUT_H_

#include <Base.h>

namespace PeCoffLayout {

// DOS header.
constexpr UINT16 kDosSignature = 0x5A4D;         // "MZ"
constexpr UINTN  kDosNtHeaderOffset = 0x3C;      // low half of the 32-bit field

// TE header.
constexpr UINT16 kTeSignature = 0x5A56;          // "VZ"
constexpr UINTN  kTeMachine = 0x02;
constexpr UINTN  kTeNumberOfSections = 0x04;     // UINT8
constexpr UINTN  kTeStrippedSize = 0x06;
constexpr UINTN  kTeDebugDirectoryRva = 0x20;
constexpr UINTN  kTeDebugDirectorySize = 0x24;
constexpr UINTN  kTeHeaderSize = 40;

// PE header: signature, file header, optional header.
constexpr UINT32 kPeSignature = 0x00004550;      // "PE\0\0"
constexpr UINTN  kPeMachine = 0x04;
constexpr UINTN  kPeSizeOfOptionalHeader = 0x14;
constexpr UINTN  kPeOptionalHeader = 0x18;
constexpr UINTN  kPeMagic = 0x18;
constexpr UINTN  kPeSizeOfImage = 0x50;          // both layouts
constexpr UINTN  kPeSizeOfHeaders = 0x54;        // both layouts
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;

struct DataDirectoryLayout {
  UINTN    NumberOfRvaAndSizes;
  UINTN    DebugDirectory;                       // data directory 6
};
constexpr DataDirectoryLayout kPe32Directories = { 0x74, 0xA8 };
constexpr DataDirectoryLayout kPe32PlusDirectories = { 0x84, 0xB8 };
constexpr UINT32 kDebugDirectoryIndex = 6;

// Section header.
constexpr UINTN  kSectionHeaderSize = 40;
constexpr UINTN  kSectionVirtualSize = 0x08;
constexpr UINTN  kSectionVirtualAddress = 0x0C;
constexpr UINTN  kSectionSizeOfRawData = 0x10;

// Debug directory entry.
constexpr UINTN  kDebugEntrySize = 28;
constexpr UINTN  kDebugEntryType = 0x0C;
constexpr UINTN  kDebugEntrySizeOfData = 0x10;
constexpr UINTN  kDebugEntryRawDataRva = 0x14;
constexpr UINT32 kDebugTypeCodeView = 2;

// CodeView records: signature and where the file name starts.
struct CodeViewLayout {
  UINT32    Signature;
  UINTN     FileNameOffset;
};
constexpr CodeViewLayout kCodeViewRecords[] = {
  { 0x3031424E, 16 },                            // "NB10"
  { 0x53445352, 24 },                            // "RSDS"
  { 0x434F544D, 20 },                            // "MTOC"
};

} // namespace PeCoffLayout

///
/// The image bytes [0, Size) with reads that refuse to leave them.
///
class PeCoffImageView {
public:
  PeCoffImageView (CONST UINT8 *Base, UINTN Size) : mBase (Base), mSize (Size) {}

  /// TRUE when [Offset, Offset + Length) lies inside the view.
  BOOLEAN Holds (UINTN Offset, UINTN Length) const
  {
    return (BOOLEAN)(Offset <= mSize && Length <= mSize - Offset);
  }

  UINT8  Read8 (UINTN Offset) const { return mBase[Offset]; }
  UINT16 Read16 (UINTN Offset) const { return (UINT16)(mBase[Offset] | (mBase[Offset + 1] << 8)); }
  UINT32 Read32 (UINTN Offset) const { return (UINT32)Read16 (Offset) | ((UINT32)Read16 (Offset + 2) << 16); }

  /// Reads that report FALSE instead of leaving the view.
  BOOLEAN Read16 (UINTN Offset, UINT16 *Value) const
  {
    if (!Holds (Offset, sizeof (UINT16))) {
      return FALSE;
    }

    *Value = Read16 (Offset);
    return TRUE;
  }

  BOOLEAN Read32 (UINTN Offset, UINT32 *Value) const
  {
    if (!Holds (Offset, sizeof (UINT32))) {
      return FALSE;
    }

    *Value = Read32 (Offset);
    return TRUE;
  }

  CONST UINT8 *At (UINTN Offset) const { return mBase + Offset; }
  UINTN Size () const { return mSize; }

  /// The same bytes, cut to at most Size.
  PeCoffImageView Within (UINTN Size) const { return PeCoffImageView (mBase, Size < mSize ? Size : mSize); }

private:
  CONST UINT8  *mBase;
  UINTN        mSize;
};

///
/// A view that trusts the caller for as far as the address space goes.
///
inline PeCoffImageView
PeCoffUnboundedView (CONST VOID *Image)
{
  return PeCoffImageView ((CONST UINT8 *)Image, MAX_UINTN - (UINTN)Image);
}

///
/// Offset of the TE or PE header: after a DOS header, or 0 without one.
/// FALSE when a DOS header's offset field lies outside the view.
///
inline BOOLEAN
PeCoffFindHeader (
  CONST PeCoffImageView  &View,
  UINTN                  *HeaderOffset
  )
{
  UINT16  Signature;
  UINT16  Offset;

  *HeaderOffset = 0;
  if (View.Read16 (0, &Signature) && (Signature == PeCoffLayout::kDosSignature)) {
    if (!View.Read16 (PeCoffLayout::kDosNtHeaderOffset, &Offset)) {
      return FALSE;
    }

    *HeaderOffset = Offset;
  }

  return TRUE;
}

#endif // QUIL_PE_COFF_LAYOUT_H_
