/** @file
  PeCoffLoaderGetImageInfo: validates an image and describes it in the
  loader context; PeCoffLoaderImageFormatSupported.
**/
#include "PeCoffLoaderInternal.h"

namespace {

///
/// Checks every section's raw data and returns the end of the last one in
/// the loaded image (TE: relative to the TE header).
///
RETURN_STATUS
CheckSections (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  UINT64                        *SectionsEnd
  )
{
  // Section addresses in a TE image still count from the original headers, while file and memory
  // offsets count from the TE header, so TeShift is taken off each one. With TeShift 0x1D8, a
  // section at address 0x1000 lies 0xE28 bytes into the image.
  EFI_IMAGE_SECTION_HEADER  Section;
  UINT8                     LastByte;

  *SectionsEnd = 0;
  for (UINT32 Index = 0; Index < Headers.NumberOfSections; Index++) {
    if (!PeCoffReadSectionHeader (ImageContext->ImageRead, ImageContext->Handle, &Headers, Index, &Section)) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
    }

    // An address below TeShift would wrap in the 32-bit subtractions further down, so it is
    // rejected before any of them is used. The sum is formed in 64 bits so that an end beyond 4
    // GiB is seen.
    if ((Section.VirtualAddress < Headers.TeShift) ||
        ((UINT64)Section.VirtualAddress + PeCoffSectionExtent (Section) > MAX_UINT32))
    {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
    }

    // A section without raw data skips the file checks but still counts towards SectionsEnd.
    if (Section.SizeOfRawData != 0) {
      // This wraps when PointerToRawData is below TeShift; the first test below rejects that case
      // before RawOffset is looked at.
      UINT64  RawOffset = (UINT64)Section.PointerToRawData - Headers.TeShift;
      UINT64  RawEnd    = (UINT64)Section.PointerToRawData + Section.SizeOfRawData;
      // Raw data may overlap the headers neither in memory nor in the file. The one-byte read
      // comes last, once the sums are known to be in range, and shows that the file reaches the
      // section's end: data at 0x400 of size 0x200 with no shift probes byte 0x5FF.
      if ((Section.PointerToRawData < Headers.TeShift) ||
          (Section.VirtualAddress - Headers.TeShift < Headers.SizeOfHeaders) ||
          (RawOffset < Headers.SizeOfHeaders) ||
          (RawEnd > MAX_UINT32) ||
          !PeCoffReadExactly (ImageContext->ImageRead, ImageContext->Handle, RawEnd - Headers.TeShift - 1, 1, &LastByte))
      {
        return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
      }
    }

    UINT64  End = Section.VirtualAddress - Headers.TeShift + PeCoffSectionExtent (Section);
    // The largest end is kept, not that of the last table entry, so the result does not depend on
    // section order.
    if (End > *SectionsEnd) {
      *SectionsEnd = End;
    }
  }

  return RETURN_SUCCESS;
}

///
/// File offset of an RVA, through the section that holds it.
///
BOOLEAN
FileOffsetOfRva (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  UINT32                        Rva,
  UINT64                        *FileOffset
  )
{
  EFI_IMAGE_SECTION_HEADER  Section;

  for (UINT32 Index = 0; Index < Headers.NumberOfSections; Index++) {
    if (!PeCoffReadSectionHeader (ImageContext->ImageRead, ImageContext->Handle, &Headers, Index, &Section)) {
      return FALSE;
    }

    // The first comparison keeps the subtraction from wrapping. For a section at 0x1000 with raw
    // data at 0x400, RVA 0x1010 gives file offset 0x410, less TeShift.
    if ((Rva >= Section.VirtualAddress) && (Rva - Section.VirtualAddress < PeCoffSectionExtent (Section))) {
      *FileOffset = (UINT64)Rva - Section.VirtualAddress + Section.PointerToRawData - Headers.TeShift;
      return TRUE;
    }
  }

  // Only sections are searched, so an RVA within the headers is not found.
  return FALSE;
}

///
/// Records the CodeView entry of the debug directory; data kept only in the
/// file (no RVA) will be appended to the loaded image, which grows for it.
///
RETURN_STATUS
FindCodeViewEntry (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers
  )
{
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY  Entry;
  UINT64                           DirectoryOffset;

  // A debug directory that is absent, empty or outside every section is no error; the image merely
  // has no CodeView entry recorded.
  if (!Headers.HasDebugDirectory || (Headers.Debug.Size == 0) ||
      !FileOffsetOfRva (ImageContext, Headers, Headers.Debug.VirtualAddress, &DirectoryOffset))
  {
    return RETURN_SUCCESS;
  }

  // Offset grows only after a full entry was available, so the unsigned difference cannot wrap. A
  // trailing fragment is ignored: 60 bytes hold two 28-byte entries, and the last 4 are left.
  for (UINT32 Offset = 0; Headers.Debug.Size - Offset >= sizeof (Entry); Offset += sizeof (Entry)) {
    if (!PeCoffReadExactly (ImageContext->ImageRead, ImageContext->Handle, DirectoryOffset + Offset, sizeof (Entry), &Entry)) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
    }

    if (Entry.Type == EFI_IMAGE_DEBUG_TYPE_CODEVIEW) {
      ImageContext->DebugDirectoryEntryRva = Headers.Debug.VirtualAddress + Offset;
      if ((Entry.RVA == 0) && (Entry.FileOffset != 0)) {
        ImageContext->ImageSize += Entry.SizeOfData;
      }

      // The first CodeView entry ends the search; later ones neither replace it nor enlarge the
      // image again.
      return RETURN_SUCCESS;
    }
  }

  return RETURN_SUCCESS;
}

} // namespace

extern "C"
BOOLEAN
EFIAPI
PeCoffLoaderImageFormatSupported (
  IN UINT16  Machine
  )
{
  //
  // EFI byte code is a format the loader handles; whoever enters an image
  // decides whether it can run it (the PEIM dispatcher enters only x64).
  //
  return (BOOLEAN)((Machine == IMAGE_FILE_MACHINE_I386) || (Machine == IMAGE_FILE_MACHINE_X64) ||
                   (Machine == IMAGE_FILE_MACHINE_EBC) || (Machine == IMAGE_FILE_MACHINE_ARM64));
}

// The caller sets ImageRead and Handle beforehand. The headers are checked first, then the
// machine, the sections and the debug directory. A failure after the machine check leaves the
// context partly filled, so its fields count only when the call succeeds.
extern "C"
RETURN_STATUS
EFIAPI
PeCoffLoaderGetImageInfo (
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  )
{
  PE_COFF_IMAGE_HEADERS  Headers;
  RETURN_STATUS          Status;
  UINT64                 SectionsEnd;

  if (ImageContext == nullptr) {
    return RETURN_INVALID_PARAMETER;
  }

  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;
  Status = PeCoffReadImageHeaders (ImageContext->ImageRead, ImageContext->Handle, &Headers, &ImageContext->ImageError);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  if (!PeCoffLoaderImageFormatSupported (Headers.Machine)) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_MACHINE_TYPE, RETURN_UNSUPPORTED);
  }

  ImageContext->Machine            = Headers.Machine;
  ImageContext->ImageType          = Headers.Subsystem;
  ImageContext->IsTeImage          = Headers.IsTe;
  ImageContext->PeCoffHeaderOffset = Headers.PeHeaderOffset;
  ImageContext->SizeOfHeaders      = Headers.SizeOfHeaders;
  ImageContext->SectionAlignment   = Headers.SectionAlignment;
  // The TE header sits TeShift above the linked base, so that RVAs still resolve from ImageBase:
  // base 0x10000 with shift 0x1D8 gives 0x101D8.
  ImageContext->ImageAddress       = Headers.ImageBase + Headers.TeShift;
  // Provisional for a TE image, whose header carries no total size; the end of its sections
  // replaces it below.
  ImageContext->ImageSize          = Headers.SizeOfImage;

  Status = CheckSections (ImageContext, Headers, &SectionsEnd);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  if (Headers.IsTe) {
    // This also refuses a TE image without sections, for which SectionsEnd is still 0.
    if (SectionsEnd < Headers.SizeOfHeaders) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
    }

    ImageContext->ImageSize           = SectionsEnd;
    ImageContext->RelocationsStripped = (BOOLEAN)(Headers.Relocation.VirtualAddress == 0);
  } else {
    ImageContext->RelocationsStripped = (BOOLEAN)((Headers.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0);
  }

  ImageContext->DestinationAddress     = 0;
  ImageContext->DebugDirectoryEntryRva = 0;
  ImageContext->CodeView               = NULL;
  ImageContext->PdbPointer             = nullptr;
  // This has to come last: it may add to the final ImageSize and set DebugDirectoryEntryRva, which
  // was just cleared.
  return FindCodeViewEntry (ImageContext, Headers);
}
