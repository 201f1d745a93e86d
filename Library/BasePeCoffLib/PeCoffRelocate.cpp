/** @file
  PeCoffLoaderRelocateImage: applies base relocations to a loaded image;
  the processor-specific relocation hook and the post-relocation hook.
**/
#include "PeCoffLoaderInternal.h"
#include <Library/DebugLib.h>

namespace {

///
/// Bytes a relocation of this type rewrites; 0 for the padding type, and
/// MAX_UINT32 for types this routine leaves to the processor-specific one.
///
UINT32
FixupWidth (
  UINT16  Type
  )
{
  switch (Type) {
    case EFI_IMAGE_REL_BASED_ABSOLUTE:
      return 0;
    case EFI_IMAGE_REL_BASED_HIGH:
    case EFI_IMAGE_REL_BASED_LOW:
      return sizeof (UINT16);
    case EFI_IMAGE_REL_BASED_HIGHLOW:
      return sizeof (UINT32);
    case EFI_IMAGE_REL_BASED_DIR64:
      return sizeof (UINT64);
    // MAX_UINT32 is a marker, not a width; RelocateBlock must test for it before doing a range
    // check.
    default:
      return MAX_UINT32;
  }
}

///
/// Appends a relocated value to the fix-up log, aligned to its width.
///
void
LogFixup (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CHAR8                         *&FixupData,
  CONST VOID                    *Value,
  UINT32                        Width
  )
{
  // A null log pointer means that no log is kept; the fix-ups themselves are still applied.
  if (FixupData == nullptr) {
    return;
  }

  // In a log that starts on an 8-byte boundary, a 64-bit value following one 16-bit value goes to
  // offset 8, not 2, and leaves the cursor at 16.
  FixupData = (CHAR8 *)ALIGN_POINTER (FixupData, Width);
  CopyMem (FixupData, Value, Width);
  FixupData += Width;
  ASSERT ((UINTN)FixupData <= (UINTN)ImageContext->FixupData + ImageContext->FixupDataSize);
}

// Adds Adjust to the stored value and logs the relocated result, not the original. The sums are
// unsigned and wrap, so a move to a lower address works as well: an Adjust of 2^64 - 0x1000
// subtracts 0x1000. RelocateBlock must have checked that the bytes lie in the image.
void
ApplyFixup (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  UINT16                        Type,
  UINT8                         *Fixup,
  UINT64                        Adjust,
  CHAR8                         **FixupData
  )
{
  switch (Type) {
    case EFI_IMAGE_REL_BASED_HIGH: {
      // The field holds the upper half of a 32-bit address, so an Adjust of 0x120000 adds 0x12.
      UINT16  Value = (UINT16)(PeCoffRead16 (Fixup) + (UINT16)(Adjust >> 16));
      PeCoffWrite16 (Fixup, Value);
      LogFixup (ImageContext, *FixupData, &Value, sizeof (Value));
      break;
    }
    case EFI_IMAGE_REL_BASED_LOW: {
      UINT16  Value = (UINT16)(PeCoffRead16 (Fixup) + (UINT16)Adjust);
      PeCoffWrite16 (Fixup, Value);
      LogFixup (ImageContext, *FixupData, &Value, sizeof (Value));
      break;
    }
    case EFI_IMAGE_REL_BASED_HIGHLOW: {
      UINT32  Value = PeCoffRead32 (Fixup) + (UINT32)Adjust;
      PeCoffWrite32 (Fixup, Value);
      LogFixup (ImageContext, *FixupData, &Value, sizeof (Value));
      break;
    }
    case EFI_IMAGE_REL_BASED_DIR64: {
      UINT64  Value = PeCoffRead64 (Fixup) + Adjust;
      PeCoffWrite64 (Fixup, Value);
      LogFixup (ImageContext, *FixupData, &Value, sizeof (Value));
      break;
    }
    default:
      break;
  }
}

///
/// Applies one block of relocations {page RVA, size, 16-bit entries}.
///
RETURN_STATUS
RelocateBlock (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  UINT64                        BlockOffset,
  UINT32                        SizeOfBlock,
  UINT32                        PageRva,
  UINT64                        Adjust,
  CHAR8                         **FixupData
  )
{
  //
  // TE pages are RVAs of the original image: a page may start inside the
  // stripped headers as long as its fix-ups do not.
  //
  if ((UINT64)PageRva >= ImageContext->ImageSize + Headers.TeShift) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
  }

  // ApplyRelocations guarantees that SizeOfBlock covers at least the block header, so the
  // subtraction cannot wrap. A SizeOfBlock of 12 gives two entries, at offsets 8 and 10; an odd
  // last byte is ignored.
  for (UINT32 EntryOffset = sizeof (EFI_IMAGE_BASE_RELOCATION); SizeOfBlock - EntryOffset >= sizeof (UINT16); EntryOffset += sizeof (UINT16)) {
    UINT16  *Reloc = (UINT16 *)PeCoffImageByte (ImageContext->ImageAddress, BlockOffset + EntryOffset);
    UINT16  Entry  = PeCoffRead16 (Reloc);
    // The top four bits are the type and the low twelve the offset in the page: 0xA123 on page
    // 0x2000 is type 10 at RVA 0x2123.
    UINT16  Type   = (UINT16)(Entry >> 12);
    UINT64  Rva    = (UINT64)PageRva + (Entry & 0xFFF);
    UINT64  Target = Rva - Headers.TeShift;
    UINT32  Width  = FixupWidth (Type);
    UINT8   *Fixup = PeCoffImageByte (ImageContext->ImageAddress, Target);

    // Padding rewrites nothing, so it is skipped before the address checks; its RVA may even fall
    // in the stripped headers.
    if (Width == 0) {
      continue;
    }

    if (Rva < Headers.TeShift) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
    }

    // Handled before the range check because Width is only a marker here.
    // PeCoffLoaderRelocateImageEx in this library returns RETURN_UNSUPPORTED, so such an entry
    // ends the relocation with that status.
    if (Width == MAX_UINT32) {
      RETURN_STATUS  Status = PeCoffLoaderRelocateImageEx (Reloc, (CHAR8 *)Fixup, FixupData, Adjust);
      if (RETURN_ERROR (Status)) {
        return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_FAILED_RELOCATION, Status);
      }

      continue;
    }

    //
    // A fix-up must rewrite bytes of this image and nothing beyond it.
    //
    if (!PeCoffRangeInside (Target, Width, ImageContext->ImageSize)) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
    }

    ApplyFixup (ImageContext, Type, Fixup, Adjust, FixupData);
  }

  return RETURN_SUCCESS;
}

// Walks the blocks of the relocation directory in the loaded image. The log cursor is a local
// passed by address, so the log continues from block to block while ImageContext->FixupData keeps
// its start. A failure part way leaves the earlier fix-ups applied.
RETURN_STATUS
ApplyRelocations (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  UINT64                        Adjust
  )
{
  CHAR8   *FixupData = (CHAR8 *)ImageContext->FixupData;
  UINT64  Directory;
  UINT32  Size = Headers.Relocation.Size;

  if (!Headers.HasRelocationDirectory || (Size == 0)) {
    return RETURN_SUCCESS;
  }

  Directory = (UINT64)Headers.Relocation.VirtualAddress - Headers.TeShift;
  // The first comparison catches a directory address for which the subtraction above wrapped.
  if ((Headers.Relocation.VirtualAddress < Headers.TeShift) || !PeCoffRangeInside (Directory, Size, ImageContext->ImageSize)) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
  }

  // Offset never passes Size, because each block is checked against the bytes left. A tail too
  // short for a block header is ignored.
  for (UINT32 Offset = 0; Size - Offset >= sizeof (EFI_IMAGE_BASE_RELOCATION);) {
    EFI_IMAGE_BASE_RELOCATION  Block;
    CopyMem (&Block, PeCoffImageByte (ImageContext->ImageAddress, Directory + Offset), sizeof (Block));
    // The lower bound also guarantees progress: a SizeOfBlock of 0 would keep the loop on the same
    // block forever.
    if ((Block.SizeOfBlock < sizeof (Block)) || (Block.SizeOfBlock > Size - Offset)) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
    }

    RETURN_STATUS  Status = RelocateBlock (ImageContext, Headers, Directory + Offset, Block.SizeOfBlock,
                                           Block.VirtualAddress, Adjust, &FixupData);
    if (RETURN_ERROR (Status)) {
      return Status;
    }

    Offset += Block.SizeOfBlock;
  }

  return RETURN_SUCCESS;
}

///
/// Records the new base in the loaded header so the image describes itself.
///
void
RewriteImageBase (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  UINT64                        Target
  )
{
  // The offset of the field in the file also serves in the loaded image, because the headers were
  // copied to offset 0.
  UINT8  *Field = PeCoffImageByte (ImageContext->ImageAddress, Headers.ImageBaseFieldOffset);

  if (Headers.IsTe) {
    // A TE header records the base of the unstripped image, TeShift below the loaded header. For
    // Target 0x10000 and TeShift 0x200 the field becomes 0xFE00.
    PeCoffWrite64 (Field, Target - Headers.TeShift);
  } else if (Headers.IsPe32Plus) {
    PeCoffWrite64 (Field, Target);
  } else {
    // The PE32 field is only 32 bits wide; a 64-bit write would overwrite the field after it.
    PeCoffWrite32 (Field, (UINT32)Target);
  }
}

} // namespace

extern "C"
RETURN_STATUS
PeCoffLoaderRelocateImageEx (
  IN UINT16     *Reloc,
  IN OUT CHAR8  *Fixup,
  IN OUT CHAR8  **FixupData,
  IN UINT64     Adjust
  )
{
  return RETURN_UNSUPPORTED;
}

extern "C"
VOID
EFIAPI
PeCoffLoaderRelocateImageExtraAction (
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  )
{
  ASSERT (ImageContext != NULL);
}

extern "C"
RETURN_STATUS
EFIAPI
PeCoffLoaderRelocateImage (
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  )
{
  PE_COFF_IMAGE_HEADERS              Headers;
  CONST PE_COFF_LOADER_IMAGE_SOURCE  *Source;
  RETURN_STATUS                      Status;
  UINT64                             Target;
  UINT64                             Adjust;

  if (ImageContext == nullptr) {
    return RETURN_INVALID_PARAMETER;
  }

  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;
  // There is nothing to apply: PeCoffLoaderLoadImage accepts such an image only at the address
  // reported for it. The extra action is not called on this path.
  if (ImageContext->RelocationsStripped) {
    return RETURN_SUCCESS;
  }

  Status = PeCoffReadImageHeaders (ImageContext->ImageRead, ImageContext->Handle, &Headers, &ImageContext->ImageError);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  // Asks for eight bytes even for PE32, which covers the widest write RewriteImageBase can make.
  if (!PeCoffRangeInside (Headers.ImageBaseFieldOffset, sizeof (UINT64), ImageContext->ImageSize)) {
    return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
  }

  // Bytes are changed at ImageAddress, but their values are computed for Target, so an image can
  // be prepared in one place to run in another.
  Target = (ImageContext->DestinationAddress != 0) ? ImageContext->DestinationAddress : ImageContext->ImageAddress;
  // With an ImageBase of 0x400000, a Target of 0x500000 and no TeShift, Adjust is 0x100000. A
  // result of 0 means that the image already fits its address.
  Adjust = Target - Headers.TeShift - Headers.ImageBase;
  if (Adjust != 0) {
    //
    // An image that runs where it lies is never written: it must have been
    // fixed for this address when it was built.
    //
    Source = (CONST PE_COFF_LOADER_IMAGE_SOURCE *)ImageContext->Handle;
    if ((Source == nullptr) || ((UINT64)(UINTN)Source->Buffer == ImageContext->ImageAddress)) {
      return PeCoffFail (&ImageContext->ImageError, IMAGE_ERROR_INVALID_IMAGE_ADDRESS, RETURN_INVALID_PARAMETER);
    }

    RewriteImageBase (ImageContext, Headers, Target);
    Status = ApplyRelocations (ImageContext, Headers, Adjust);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }

  // PeCoffLoaderLoadImage set EntryPoint relative to ImageAddress. With ImageAddress 0x10000,
  // DestinationAddress 0x80000 and EntryPoint 0x11000, it becomes 0x81000. A second call on the
  // same context would shift it again.
  if (ImageContext->DestinationAddress != 0) {
    ImageContext->EntryPoint += ImageContext->DestinationAddress - ImageContext->ImageAddress;
  }

  // Called last, so the hook sees the relocated image and the final EntryPoint.
  PeCoffLoaderRelocateImageExtraAction (ImageContext);
  return RETURN_SUCCESS;
}
