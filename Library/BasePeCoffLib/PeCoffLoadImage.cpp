/** @file
  PeCoffLoaderLoadImage: places headers and sections at the load address,
  or checks that an image lying there already can run as it is.
**/
#include "PeCoffLoaderInternal.h"

namespace {

///
/// Where the image lies and where it goes.
///
struct LOAD_PLAN {
  CONST PE_COFF_LOADER_IMAGE_SOURCE  *Source;
  UINT64                             NeededSize;     ///< bytes the loaded image occupies
  BOOLEAN                            InPlace;        ///< load address is the source itself
  // PlaceSection raises this to the highest end seen, so the order of the section table does not
  // matter. LoadCodeView appends debug data here, so it must run after every section is placed.
  UINT64                             SectionsEnd;    ///< end of the last section in the image
};

BOOLEAN
AllZero (
  CONST UINT8  *Bytes,
  UINT64       Length
  )
{
  for (UINT64 Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }

  return TRUE;
}

///
/// Decides between copying and running in place. A destination that overlaps
/// the source without being it would be overwritten while it is read.
///
RETURN_STATUS
PlanLoad (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  UINT64                        NeededSize,
  LOAD_PLAN                     *Plan
  )
{
  UINT64  Destination = ImageContext->ImageAddress;
  UINT64  SourceStart;

  Plan->Source      = (CONST PE_COFF_LOADER_IMAGE_SOURCE *)ImageContext->Handle;
  Plan->NeededSize  = NeededSize;
  Plan->InPlace     = FALSE;
  Plan->SectionsEnd = 0;
  // Refuses a destination whose end would wrap past 2^64, so that Destination + NeededSize can be
  // used below.
  if ((Plan->Source == nullptr) || (NeededSize > MAX_UINT64 - Destination)) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS, RETURN_INVALID_PARAMETER);
  }

  SourceStart = (UINT64)(UINTN)Plan->Source->Buffer;
  // Tested before the overlap check, which would otherwise refuse an image lying exactly at its
  // load address.
  if (Destination == SourceStart) {
    Plan->InPlace = TRUE;
    return RETURN_SUCCESS;
  }

  // Two ranges overlap when each starts before the other ends. With a source at 0x1000 of 0x200
  // bytes, a destination of 0x1200 only touches it and is accepted, while 0x11FF is refused.
  if ((Destination < SourceStart + Plan->Source->Size) && (SourceStart < Destination + NeededSize)) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS, RETURN_INVALID_PARAMETER);
  }

  return RETURN_SUCCESS;
}

///
/// Copies (or, in place, checks) one section: RawSize bytes from the file
/// and zeroes up to its virtual size.
///
RETURN_STATUS
PlaceSection (
  PE_COFF_LOADER_IMAGE_CONTEXT     *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS      &Headers,
  CONST EFI_IMAGE_SECTION_HEADER   &Section,
  LOAD_PLAN                        *Plan
  )
{
  // For an address below TeShift the subtraction wraps to a huge value, which the range check
  // below refuses. Target is only computed here; it is not read or written before that check.
  UINT64  Offset    = (UINT64)Section.VirtualAddress - Headers.TeShift;
  UINT64  Extent    = PeCoffSectionExtent (Section);
  // Raw data beyond the virtual size is not loaded. Raw size 0x200 with virtual size 0x180 copies
  // 0x180 bytes and zeroes none; with virtual size 0x1000 it copies 0x200 and zeroes 0xE00.
  UINT64  CopySize  = (Section.SizeOfRawData < Extent) ? Section.SizeOfRawData : Extent;
  UINT64  RawOffset = (UINT64)Section.PointerToRawData - Headers.TeShift;
  UINT8   *Target   = PeCoffImageByte (ImageContext->ImageAddress, Offset);

  if (!PeCoffRangeInside (Offset, Extent, Plan->NeededSize)) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS, RETURN_LOAD_ERROR);
  }

  if (Offset + Extent > Plan->SectionsEnd) {
    Plan->SectionsEnd = Offset + Extent;
  }

  if (Plan->InPlace) {
    //
    // An image run where it lies must already look loaded: file layout equal
    // to memory layout and the uninitialised tail already zero.
    //
    if (((CopySize != 0) && (RawOffset != Offset)) ||
        !PeCoffRangeInside (Offset, Extent, Plan->Source->Size) ||
        !AllZero (Target + CopySize, Extent - CopySize))
    {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_SECTION_NOT_LOADED, RETURN_LOAD_ERROR);
    }

    return RETURN_SUCCESS;
  }

  // A section with no file bytes skips the read, so its PointerToRawData does not matter and only
  // the zeroing remains.
  if ((CopySize != 0) && !PeCoffReadExactly (ImageContext->ImageRead, ImageContext->Handle, RawOffset, CopySize, Target)) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
  }

  // The destination may hold old contents, which would otherwise show up as the initial values of
  // uninitialised data.
  ZeroMem (Target + CopySize, (UINTN)(Extent - CopySize));
  return RETURN_SUCCESS;
}

// Puts the headers at offset 0, then handles the sections in table order. Section headers are
// fetched through ImageRead, not from the loaded copy. The first failure ends the work and leaves
// the destination partly written.
RETURN_STATUS
PlaceHeadersAndSections (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  LOAD_PLAN                     *Plan
  )
{
  EFI_IMAGE_SECTION_HEADER  Section;
  RETURN_STATUS             Status;

  if (Plan->InPlace) {
    // In place the headers already are where they belong, so it is enough that the source holds
    // all of them.
    if (!PeCoffRangeInside (0, Headers.SizeOfHeaders, Plan->Source->Size)) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
    }
  } else if (!PeCoffRangeInside (0, Headers.SizeOfHeaders, Plan->NeededSize) ||
             !PeCoffReadExactly (ImageContext->ImageRead, ImageContext->Handle, 0, Headers.SizeOfHeaders,
                                 PeCoffImageByte (ImageContext->ImageAddress, 0)))
  {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
  }

  for (UINT32 Index = 0; Index < Headers.NumberOfSections; Index++) {
    if (!PeCoffReadSectionHeader (ImageContext->ImageRead, ImageContext->Handle, &Headers, Index, &Section)) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
    }

    Status = PlaceSection (ImageContext, Headers, Section, Plan);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }

  return RETURN_SUCCESS;
}

///
/// Offset of the debug file name in a CodeView record, 0 for an unknown
/// signature, or MAX_UINT32 when the record is too short for its signature.
///
UINT32
CodeViewNameOffset (
  CONST UINT8  *Record,
  UINT64       Size
  )
{
  struct CODEVIEW_KIND {
    UINT32    Signature;
    UINT32    NameOffset;
  };
  static constexpr CODEVIEW_KIND  kKinds[] = {
    { CODEVIEW_SIGNATURE_NB10, sizeof (EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY) },
    { CODEVIEW_SIGNATURE_RSDS, sizeof (EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) },
    { CODEVIEW_SIGNATURE_MTOC, sizeof (EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY) },
  };

  // Too short to hold a signature, so it counts as unknown and does not fail the load.
  if (Size < sizeof (UINT32)) {
    return 0;
  }

  for (CONST CODEVIEW_KIND &Kind : kKinds) {
    if (PeCoffRead32 (Record) == Kind.Signature) {
      // A record exactly NameOffset bytes long passes, although it has no room for a name;
      // LoadCodeView then finds no terminator and leaves PdbPointer null.
      return (Size < Kind.NameOffset) ? MAX_UINT32 : Kind.NameOffset;
    }
  }

  return 0;
}

///
/// Finds the CodeView record (appending file-only debug data after the last
/// section) and the debug file name, which must end inside the record.
///
RETURN_STATUS
LoadCodeView (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  CONST LOAD_PLAN               &Plan
  )
{
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY  Entry;
  // This may wrap, but an RVA of 0 returns before the value is used, and a nonzero RVA below
  // TeShift fails the range check.
  UINT64                           EntryOffset = (UINT64)ImageContext->DebugDirectoryEntryRva - Headers.TeShift;
  CONST UINT8                      *Record;
  UINT32                           NameOffset;

  if (ImageContext->DebugDirectoryEntryRva == 0) {
    return RETURN_SUCCESS;
  }

  if (!PeCoffRangeInside (EntryOffset, sizeof (Entry), Plan.NeededSize)) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
  }

  // Copied into a local because the entry may lie at any alignment in the image.
  CopyMem (&Entry, PeCoffImageByte (ImageContext->ImageAddress, EntryOffset), sizeof (Entry));
  // A nonzero RVA means that the record was loaded with the sections, so it is checked against the
  // loaded size and used where it is.
  if (Entry.RVA != 0) {
    if ((Entry.RVA < Headers.TeShift) || !PeCoffRangeInside (Entry.RVA - Headers.TeShift, Entry.SizeOfData, Plan.NeededSize)) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
    }

    Record = PeCoffImageByte (ImageContext->ImageAddress, Entry.RVA - Headers.TeShift);
  } else if (Entry.FileOffset != 0) {
    UINT64  FileOffset = (UINT64)Entry.FileOffset - Headers.TeShift;
    if (Entry.FileOffset < Headers.TeShift) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
    }

    // An image run in place is not written to, so the record stays at its file offset in the
    // source.
    if (Plan.InPlace) {
      if (!PeCoffRangeInside (FileOffset, Entry.SizeOfData, Plan.Source->Size)) {
        return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
      }

      Record = (CONST UINT8 *)Plan.Source->Buffer + FileOffset;
    } else {
      // The caller's buffer must have room after the last section: with SectionsEnd at 0x3000 and
      // 0x40 bytes of debug data, NeededSize must be at least 0x3040.
      if (!PeCoffRangeInside (Plan.SectionsEnd, Entry.SizeOfData, Plan.NeededSize) ||
          !PeCoffReadExactly (ImageContext->ImageRead, ImageContext->Handle, FileOffset, Entry.SizeOfData,
                              PeCoffImageByte (ImageContext->ImageAddress, Plan.SectionsEnd)))
      {
        return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
      }

      Record = PeCoffImageByte (ImageContext->ImageAddress, Plan.SectionsEnd);
    }
  } else {
    return RETURN_SUCCESS;
  }

  NameOffset = CodeViewNameOffset (Record, Entry.SizeOfData);
  if (NameOffset == MAX_UINT32) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
  }

  // A record with an unknown signature is still reported through CodeView; only PdbPointer stays
  // null for it.
  if (Entry.SizeOfData >= sizeof (UINT32)) {
    ImageContext->CodeView = (VOID *)Record;
  }

  if (NameOffset != 0) {
    // PdbPointer is set only once a terminator is found inside the record, so reading the name as
    // a string cannot run past it. A name without one is left out and the load still succeeds.
    for (UINT64 Index = NameOffset; Index < Entry.SizeOfData; Index++) {
      if (Record[Index] == 0) {
        ImageContext->PdbPointer = (CHAR8 *)(Record + NameOffset);
        break;
      }
    }
  }

  return RETURN_SUCCESS;
}

} // namespace

extern "C"
RETURN_STATUS
EFIAPI
PeCoffLoaderLoadImage (
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  )
{
  PE_COFF_LOADER_IMAGE_CONTEXT  Checked;
  PE_COFF_IMAGE_HEADERS         Headers;
  LOAD_PLAN                     Plan;
  RETURN_STATUS                 Status;

  if (ImageContext == nullptr) {
    return RETURN_INVALID_PARAMETER;
  }

  // Works on a copy so that the caller's ImageAddress and ImageSize stay as they were set. The
  // checks below compare them with what PeCoffLoaderGetImageInfo found.
  Checked = *ImageContext;
  Status  = PeCoffLoaderGetImageInfo (&Checked);
  if (RETURN_ERROR (Status)) {
    ImageContext->ImageError = Checked.ImageError;
    return Status;
  }

  if (ImageContext->ImageSize < Checked.ImageSize) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_IMAGE_SIZE, RETURN_BUFFER_TOO_SMALL);
  }

  if (ImageContext->ImageAddress == 0) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS, RETURN_INVALID_PARAMETER);
  }

  // Without relocations the image can run only at the address reported for it. A runtime driver is
  // refused outright, because it must be relocated again when the operating system switches to
  // virtual addresses.
  if (Checked.RelocationsStripped) {
    if (Checked.ImageType == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_SUBSYSTEM, RETURN_LOAD_ERROR);
    }

    if (Checked.ImageAddress != ImageContext->ImageAddress) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS, RETURN_INVALID_PARAMETER);
    }
  }

  // The test for 0 keeps the modulo from dividing by zero. With an alignment of 0x1000, address
  // 0x81000 passes and 0x81200 is refused. TE images are exempt.
  if (!Checked.IsTeImage && (Checked.SectionAlignment != 0) &&
      ((ImageContext->ImageAddress % Checked.SectionAlignment) != 0))
  {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_SECTION_ALIGNMENT, RETURN_INVALID_PARAMETER);
  }

  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;
  // From here each step runs only if the one before succeeded: PlanLoad fills Plan, and
  // PlaceHeadersAndSections needs both Plan and Headers.
  Status = PeCoffReadImageHeaders (ImageContext->ImageRead, ImageContext->Handle, &Headers, &ImageContext->ImageError);
  if (!RETURN_ERROR (Status)) {
    Status = PlanLoad (ImageContext, Checked.ImageSize, &Plan);
  }

  if (!RETURN_ERROR (Status)) {
    Status = PlaceHeadersAndSections (ImageContext, Headers, &Plan);
  }

  if (RETURN_ERROR (Status)) {
    return Status;
  }

  // The first comparison keeps the subtraction in the second from wrapping. With TeShift 0x200, an
  // entry point of 0x1200 lies at offset 0x1000 of the loaded image.
  if ((Headers.AddressOfEntryPoint < Headers.TeShift) ||
      (Headers.AddressOfEntryPoint - Headers.TeShift >= Plan.NeededSize))
  {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
  }

  ImageContext->EntryPoint    = ImageContext->ImageAddress + Headers.AddressOfEntryPoint - Headers.TeShift;
  // Allows eight bytes of fix-up log, the widest value logged, for each 16-bit unit of the
  // directory. A directory of 12 bytes gives 6 units and 48 bytes. Block headers are counted too,
  // so the result is an upper bound.
  ImageContext->FixupDataSize = Headers.HasRelocationDirectory ? (Headers.Relocation.Size / sizeof (UINT16)) * sizeof (UINT64) : 0;
  // LoadCodeView reads this field, so it must be set before that call.
  ImageContext->DebugDirectoryEntryRva = Checked.DebugDirectoryEntryRva;
  // Cleared first because LoadCodeView may succeed without setting these, and a reused context
  // would then keep pointers from an earlier image.
  ImageContext->CodeView      = NULL;
  ImageContext->PdbPointer    = nullptr;
  ImageContext->HiiResourceData = 0;

  Status = LoadCodeView (ImageContext, Headers, Plan);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  return PeCoffLoaderFindHiiResource (ImageContext, Headers, Plan.NeededSize);
}
