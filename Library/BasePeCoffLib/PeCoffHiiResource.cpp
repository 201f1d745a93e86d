/** @file
  Finding the "HII" resource of a loaded image. The resource tree is walked
  inside the bounds of its directory and to a fixed depth.
**/
#include "PeCoffLoaderInternal.h"

namespace {

///
/// Resource trees have three levels (type, name, language) before the data.
///
constexpr UINT32  kMaximumResourceDepth = 3;

// Offsets inside the resource tree count from the start of its directory, which is Base. Holds has
// to approve a range before it is read through Base.
struct RESOURCE_VIEW {
  CONST UINT8    *Base;
  UINT32         Size;

  BOOLEAN Holds (UINT64 Offset, UINT64 Length) const
  {
    return PeCoffRangeInside (Offset, Length, Size);
  }
};

// A resource name is a 16-bit character count followed by that many UTF-16 units, without a
// terminator. "HII" therefore takes 8 bytes: the count 3 at offset 0 and the letters at 2, 4 and
// 6.
BOOLEAN
NameIsHii (
  CONST RESOURCE_VIEW  &View,
  UINT32               NameOffset
  )
{
  static constexpr CHAR16  kHii[] = { u'H', u'I', u'I' };

  if (!View.Holds (NameOffset, sizeof (UINT16) + sizeof (kHii))) {
    return FALSE;
  }

  if (PeCoffRead16 (View.Base + NameOffset) != ARRAY_SIZE (kHii)) {
    return FALSE;
  }

  for (UINT32 Index = 0; Index < ARRAY_SIZE (kHii); Index++) {
    if (PeCoffRead16 (View.Base + NameOffset + sizeof (UINT16) + Index * sizeof (CHAR16)) != (UINT16)kHii[Index]) {
      return FALSE;
    }
  }

  return TRUE;
}

///
/// Follows the first entry of each subdirectory down to a data entry.
///
BOOLEAN
DescendToData (
  CONST RESOURCE_VIEW  &View,
  UINT32               OffsetToData,
  UINT32               *DataEntryOffset
  )
{
  // The fixed number of passes also ends a tree whose entry points back to its own directory. From
  // a root entry, the passes meet the name directory, the language directory and then the data
  // entry; a third directory gives FALSE.
  for (UINT32 Depth = 0; Depth < kMaximumResourceDepth; Depth++) {
    if ((OffsetToData & EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY) == 0) {
      *DataEntryOffset = OffsetToData;
      return View.Holds (OffsetToData, sizeof (EFI_IMAGE_RESOURCE_DATA_ENTRY));
    }

    UINT32  Directory = OffsetToData & ~EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY;
    // Room for the header and one entry is enough, because only the first entry is followed.
    if (!View.Holds (Directory, sizeof (EFI_IMAGE_RESOURCE_DIRECTORY) + sizeof (EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY))) {
      return FALSE;
    }

    EFI_IMAGE_RESOURCE_DIRECTORY  Header;
    CopyMem (&Header, View.Base + Directory, sizeof (Header));
    // In an empty directory the bytes behind the header are not an entry and must not be followed.
    if ((Header.NumberOfNamedEntries + Header.NumberOfIdEntries) == 0) {
      return FALSE;
    }

    OffsetToData = PeCoffRead32 (View.Base + Directory + sizeof (Header) + OFFSET_OF (EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData));
  }

  return FALSE;
}

} // namespace

// The image must already be loaded at ImageAddress, since the tree is read from memory. Finding
// nothing is still success, and HiiResourceData is then left as it was.
RETURN_STATUS
PeCoffLoaderFindHiiResource (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  UINT64                        ImageSize
  )
{
  EFI_IMAGE_RESOURCE_DIRECTORY  Root;
  RESOURCE_VIEW                 View;
  UINT32                        DataEntry;

  if (Headers.IsTe || !Headers.HasResourceDirectory || (Headers.Resource.Size == 0) ||
      !PeCoffRangeInside (Headers.Resource.VirtualAddress, Headers.Resource.Size, ImageSize) ||
      (Headers.Resource.Size < sizeof (Root)))
  {
    return RETURN_SUCCESS;
  }

  View = { PeCoffImageByte (ImageContext->ImageAddress, Headers.Resource.VirtualAddress), Headers.Resource.Size };
  CopyMem (&Root, View.Base, sizeof (Root));
  // Named entries precede the numbered ones in a resource directory, so counting from 0 visits
  // just the names.
  for (UINT32 Index = 0; Index < Root.NumberOfNamedEntries; Index++) {
    UINT64  EntryOffset = sizeof (Root) + (UINT64)Index * sizeof (EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY);
    // A count larger than the directory can hold ends the search without failing the image.
    if (!View.Holds (EntryOffset, sizeof (EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY))) {
      break;
    }

    EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY  Entry;
    CopyMem (&Entry, View.Base + EntryOffset, sizeof (Entry));
    if (((Entry.Name & EFI_IMAGE_RESOURCE_NAME_IS_STRING) == 0) ||
        !NameIsHii (View, Entry.Name & ~EFI_IMAGE_RESOURCE_NAME_IS_STRING))
    {
      continue;
    }

    if (DescendToData (View, Entry.OffsetToData, &DataEntry)) {
      ImageContext->HiiResourceData = PeCoffRead32 (View.Base + DataEntry + OFFSET_OF (EFI_IMAGE_RESOURCE_DATA_ENTRY, OffsetToData));
    }

    // The first "HII" entry decides, even when its subtree leads to no usable data entry.
    break;
  }

  return RETURN_SUCCESS;
}
