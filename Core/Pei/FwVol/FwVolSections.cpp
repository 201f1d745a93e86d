/** @file
  Sections of a file: the walk by type and instance, looking into
  compression and GUID-defined encapsulations through the PPIs of other
  modules, with the ring of recent decodings.

  Section data is outside input: each header is checked against the area
  that holds it, a zero or undersized length ends the walk, and nesting is
  bounded so that a volume cannot exhaust the stack.
**/
#include "FwVol.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>

namespace {

// One search's state, handed by reference through the SearchArea and SearchEncapsulation
// recursion. Because Remaining is shared, matches are counted across nested areas in depth-first
// order. The three outputs are the caller's own pointers and are written only when the wanted
// match is reached.
struct SectionSearch {
  PEI_FOUNDATION_PRIVATE_DATA    *Private;
  EFI_SECTION_TYPE               SectionType;
  UINTN                          Remaining;       // matches still to skip, plus one
  BOOLEAN                        IsFfs3Fv;
  VOID                           **Output;
  UINT32                         *AuthenticationStatus;
  UINTN                          *OutputSize;
};

// Size covers the header as well as the data. HeaderSize also records which header form was read,
// and later code tests it to choose between the normal and extended layouts.
struct SectionView {
  CONST EFI_COMMON_SECTION_HEADER    *Header;
  UINTN                              HeaderSize;
  UINTN                              Size;
};

///
/// Reads the section header at Offset of an area of AreaSize bytes. FALSE
/// when it does not fit, has a zero or undersized length, or runs past the
/// area.
///
BOOLEAN
ViewSection (
  IN CONST UINT8  *Area,
  IN UINTN        AreaSize,
  IN UINTN        Offset,
  OUT SectionView *View
  )
{
  // Offset must not exceed AreaSize, or this subtraction wraps; SearchArea guarantees that by
  // calling only while its offset is below the area size.
  if (AreaSize - Offset < sizeof (EFI_COMMON_SECTION_HEADER)) {
    return FALSE;
  }

  View->Header     = (CONST EFI_COMMON_SECTION_HEADER *) (Area + Offset);
  View->HeaderSize = sizeof (EFI_COMMON_SECTION_HEADER);
  View->Size       = SECTION_SIZE (View->Header);

  // The extended size field lies beyond the common header, so the room for it is checked before it
  // is read.
  if (IS_SECTION2 (View->Header)) {
    if (AreaSize - Offset < sizeof (EFI_COMMON_SECTION_HEADER2)) {
      return FALSE;
    }

    View->HeaderSize = sizeof (EFI_COMMON_SECTION_HEADER2);
    View->Size       = SECTION2_SIZE (View->Header);
  }

  // The lower bound makes each step of the walk advance and keeps Size - HeaderSize from wrapping;
  // the upper bound keeps the data inside the area.
  return (BOOLEAN) ((View->Size >= View->HeaderSize) && (View->Size <= AreaSize - Offset));
}

CONST EFI_PEI_SERVICES **
ServicesOf (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private
  )
{
  return (CONST EFI_PEI_SERVICES **) &Private->Ps;
}

// The key is the address of the section header, not its contents, so a hit needs the very same
// section in memory. Returns -1 on a miss.
INTN
FindCachedSection (
  IN CONST PEI_FOUNDATION_SECTION_CACHE  *Cache,
  IN CONST EFI_COMMON_SECTION_HEADER     *Section
  )
{
  for (UINTN Index = 0; Index < Cache->AllSectionCount && Index < PEI_FOUNDATION_SECTION_CACHE_SIZE; Index++) {
    if (Cache->Section[Index] == Section) {
      return (INTN) Index;
    }
  }

  return -1;
}

// Stores pointers only, so the section and its decoded data must stay in place while the entry
// lives. Once the ring is full, the slot at SectionIndex is overwritten.
VOID
CacheSection (
  IN OUT PEI_FOUNDATION_SECTION_CACHE  *Cache,
  IN CONST EFI_COMMON_SECTION_HEADER   *Section,
  IN VOID                              *Data,
  IN UINTN                             Size,
  IN UINT32                            AuthenticationStatus
  )
{
  if (Cache->AllSectionCount < PEI_FOUNDATION_SECTION_CACHE_SIZE) {
    Cache->AllSectionCount++;
  }

  // The remainder keeps the slot inside the arrays whatever SectionIndex holds; after the last
  // slot the index returns to 0.
  UINTN  Slot = Cache->SectionIndex % PEI_FOUNDATION_SECTION_CACHE_SIZE;

  Cache->SectionIndex               = (Slot + 1) % PEI_FOUNDATION_SECTION_CACHE_SIZE;
  Cache->Section[Slot]              = (EFI_COMMON_SECTION_HEADER *) Section;
  Cache->SectionData[Slot]          = Data;
  Cache->SectionSize[Slot]          = Size;
  Cache->AuthenticationStatus[Slot] = AuthenticationStatus;
}

///
/// The extraction PPI of a definition GUID, when the platform named it in a
/// GUID HOB of that GUID whose data starts with the GUID again.
///
EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *
FindExtractionPpi (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST EFI_GUID               *Definition
  )
{
  EFI_HOB_GUID_TYPE  *GuidHob = (EFI_HOB_GUID_TYPE *) GetFirstGuidHob (Definition);

  // The HOB length is checked first, so the comparison never reads a GUID that lies past the end
  // of the HOB.
  if ((GuidHob == nullptr) || (GuidHob->Header.HobLength < sizeof (EFI_HOB_GUID_TYPE) + sizeof (EFI_GUID)) ||
      !CompareGuid ((CONST EFI_GUID *) (GuidHob + 1), Definition))
  {
    return nullptr;
  }

  EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI  *Ppi = nullptr;

  // The HOB only announces the extractor; a PPI must also be installed under the same GUID. If it
  // is not, the caller goes on as if no extractor existed.
  if (EFI_ERROR (PeiLocatePpi (ServicesOf (Private), Definition, 0, nullptr, (VOID **) &Ppi))) {
    return nullptr;
  }

  return Ppi;
}

///
/// Opens a GUID-defined section: through its extraction PPI, or in place
/// when it needs no processing.
///
BOOLEAN
DecodeGuidDefined (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST SectionView            &View,
  OUT VOID                        **Data,
  OUT UINTN                       *Size,
  OUT UINT32                      *AuthenticationStatus
  )
{
  CONST EFI_GUID  *Definition;
  UINT16          DataOffset;
  UINT16          Attributes;

  // The extended header moves every later field, so the GUID, offset and attributes must be read
  // through the matching structure, and only after the section is known to hold it.
  if (View.HeaderSize == sizeof (EFI_COMMON_SECTION_HEADER2)) {
    if (View.Size < sizeof (EFI_GUID_DEFINED_SECTION2)) {
      return FALSE;
    }

    CONST EFI_GUID_DEFINED_SECTION2  *Guided = (CONST EFI_GUID_DEFINED_SECTION2 *) View.Header;

    Definition = &Guided->SectionDefinitionGuid;
    DataOffset = Guided->DataOffset;
    Attributes = Guided->Attributes;
  } else {
    if (View.Size < sizeof (EFI_GUID_DEFINED_SECTION)) {
      return FALSE;
    }

    CONST EFI_GUID_DEFINED_SECTION  *Guided = (CONST EFI_GUID_DEFINED_SECTION *) View.Header;

    Definition = &Guided->SectionDefinitionGuid;
    DataOffset = Guided->DataOffset;
    Attributes = Guided->Attributes;
  }

  *AuthenticationStatus = 0;

  EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI  *Extraction = FindExtractionPpi (Private, Definition);

  // An extractor takes precedence even when the attributes don't require processing, and its
  // failure is final: there is no fall back to the raw data.
  if (Extraction != nullptr) {
    return (BOOLEAN) !EFI_ERROR (Extraction->ExtractSection (Extraction, View.Header, Data, Size, AuthenticationStatus));
  }

  // DataOffset counts from the start of the section, header included. With a Size of 0x100 and a
  // DataOffset of 0x18, the data is the 0xE8 bytes at 0x18. An offset equal to Size gives an empty
  // area.
  if (((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0) ||
      (DataOffset < View.HeaderSize) || (DataOffset > View.Size))
  {
    return FALSE;
  }

  *Data = (UINT8 *) View.Header + DataOffset;
  *Size = View.Size - DataOffset;
  // No extractor ran here, so a signature can only be reported as present but not tested.
  if ((Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0) {
    *AuthenticationStatus |= EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED;
  }

  return TRUE;
}

BOOLEAN
DecodeCompressed (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST SectionView            &View,
  OUT VOID                        **Data,
  OUT UINTN                       *Size
  )
{
  EFI_PEI_DECOMPRESS_PPI  *Decompress = nullptr;

  if (EFI_ERROR (PeiLocatePpi (ServicesOf (Private), &gEfiPeiDecompressPpiGuid, 0, nullptr, (VOID **) &Decompress))) {
    return FALSE;
  }

  return (BOOLEAN) !EFI_ERROR (Decompress->Decompress (Decompress, (CONST EFI_COMPRESSION_SECTION *) View.Header, Data, Size));
}

// Declared ahead because SearchArea and SearchEncapsulation call each other.
EFI_STATUS
SearchArea (
  IN OUT SectionSearch  &Search,
  IN CONST UINT8        *Area,
  IN UINTN              AreaSize,
  IN UINT32             AuthenticationStatus,
  IN UINTN              Depth
  );

///
/// Looks into an encapsulation section: its cached decoding, or a new one
/// that joins the cache.
///
EFI_STATUS
SearchEncapsulation (
  IN OUT SectionSearch    &Search,
  IN CONST SectionView    &View,
  IN UINT32               AuthenticationStatus,
  IN UINTN                Depth
  )
{
  PEI_FOUNDATION_SECTION_CACHE  *Cache = &Search.Private->SectionCache;
  INTN                          Cached = FindCachedSection (Cache, View.Header);

  if (Cached >= 0) {
    // The decoding's own status is added to that of the enclosing areas, so a match carries the
    // status of each encapsulation around it.
    return SearchArea (
             Search,
             (CONST UINT8 *) Cache->SectionData[Cached],
             Cache->SectionSize[Cached],
             AuthenticationStatus | Cache->AuthenticationStatus[Cached],
             Depth + 1
             );
  }

  VOID     *Data     = nullptr;
  UINTN    Size      = 0;
  UINT32   Decoded   = 0;
  // SearchArea passes only GUID-defined and compression sections, so anything else here is
  // compression. That path reports no status and leaves Decoded at 0.
  BOOLEAN  Available = (View.Header->Type == EFI_SECTION_GUID_DEFINED)
                       ? DecodeGuidDefined (Search.Private, View, &Data, &Size, &Decoded)
                       : DecodeCompressed (Search.Private, View, &Data, &Size);

  // A failed decoding is not cached, so a later search tries it again.
  if (!Available || (Data == nullptr)) {
    return EFI_NOT_FOUND;
  }

  // Cached before the search, so the decoding is kept even if nothing matches inside. The search
  // uses the local Data and Size, since nested decodings may reuse this slot.
  CacheSection (Cache, View.Header, Data, Size, Decoded);
  return SearchArea (Search, (CONST UINT8 *) Data, Size, AuthenticationStatus | Decoded, Depth + 1);
}

EFI_STATUS
SearchArea (
  IN OUT SectionSearch  &Search,
  IN CONST UINT8        *Area,
  IN UINTN              AreaSize,
  IN UINT32             AuthenticationStatus,
  IN UINTN              Depth
  )
{
  UINTN  Parsed = 0;

  while (Parsed < AreaSize) {
    SectionView  View;

    // A bad header ends this area only; when the area is a decoded one, the walk of the enclosing
    // area continues.
    if (!ViewSection (Area, AreaSize, Parsed, &View)) {
      return EFI_NOT_FOUND;
    }

    EFI_SECTION_TYPE  Type = View.Header->Type;

    if ((View.HeaderSize == sizeof (EFI_COMMON_SECTION_HEADER2)) && !Search.IsFfs3Fv) {
      DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted section in a non-FFS3 formatted FV.\n"));
    } else if (Type == Search.SectionType) {
      // The type test comes before the encapsulation test, so a search for an encapsulation type
      // counts such a section and does not open it.
      if (--Search.Remaining == 0) {
        *Search.Output               = (UINT8 *) View.Header + View.HeaderSize;
        *Search.AuthenticationStatus = AuthenticationStatus;
        if (Search.OutputSize != nullptr) {
          *Search.OutputSize = View.Size - View.HeaderSize;
        }

        return EFI_SUCCESS;
      }
    } else if (((Type == EFI_SECTION_COMPRESSION) || (Type == EFI_SECTION_GUID_DEFINED)) &&
               (Depth < PEI_FW_VOL_MAX_SECTION_NESTING))
    {
      // Matches inside stay counted on failure. For SearchInstance 2, Remaining starts at 3; two
      // matches in here leave 1, and the next match after this section is the result.
      if (!EFI_ERROR (SearchEncapsulation (Search, View, AuthenticationStatus, Depth))) {
        return EFI_SUCCESS;
      }
    }

    // Sections start at multiples of 4 from the area start: a size of 0x1D advances by 0x20.
    // Padding may carry Parsed past AreaSize after the last section, which simply ends the loop.
    Parsed += ALIGN_VALUE (View.Size, 4);
  }

  return EFI_NOT_FOUND;
}

}  // namespace

///
/// Finds the SearchInstance-th section of a type in the data area of a file.
///
extern "C" EFI_STATUS
FindSectionInFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN BOOLEAN                      IsFfs3Fv,
  IN EFI_SECTION_TYPE             SectionType,
  IN UINTN                        SearchInstance,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT VOID                        **SectionData,
  OUT UINT32                      *AuthenticationStatus,
  OUT UINTN                       *SectionDataSize OPTIONAL
  )
{
  EFI_FV_FILE_INFO  FileInfo;
  UINT32            FvAuthentication = 0;

  if ((SectionData == nullptr) || (AuthenticationStatus == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // The file's data area, bounded by the volume that holds it.
  if (EFI_ERROR (GetFileInfoOf (Private, FileHandle, &FileInfo, &FvAuthentication))) {
    return EFI_NOT_FOUND;
  }

  // SearchInstance counts from 0, so instance 0 becomes a Remaining of 1 and the first match ends
  // the search.
  SectionSearch  Search = { Private, SectionType, SearchInstance + 1, IsFfs3Fv, SectionData, AuthenticationStatus, SectionDataSize };

  EFI_STATUS  Status = SearchArea (Search, (CONST UINT8 *) FileInfo.Buffer, FileInfo.BufferSize, 0, 0);

  // SearchArea has set the status from the encapsulations alone; the volume's own status is added
  // only on success.
  if (!EFI_ERROR (Status)) {
    *AuthenticationStatus |= FvAuthentication;
  }

  return Status;
}

// Moves the lookup keys as well as the data pointers; with stale header addresses,
// FindCachedSection would miss the migrated sections. Sizes and statuses do not depend on location
// and stay as they are.
extern "C" VOID
MigrateSectionCache (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_MIGRATE_POINTER          Migrate,
  IN VOID                         *Context
  )
{
  PEI_FOUNDATION_SECTION_CACHE  *Cache = &Private->SectionCache;

  // Runs over the whole ring, not just AllSectionCount entries, so Migrate must also cope with the
  // pointers held in slots not yet filled.
  for (UINTN Index = 0; Index < PEI_FOUNDATION_SECTION_CACHE_SIZE; Index++) {
    Cache->Section[Index]     = (EFI_COMMON_SECTION_HEADER *) Migrate (Context, Cache->Section[Index]);
    Cache->SectionData[Index] = Migrate (Context, Cache->SectionData[Index]);
  }
}
