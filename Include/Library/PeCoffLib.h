/** @file
  PE/COFF loader: validates PE32, PE32+ and TE headers, copies an image to
  its load address and applies its base relocations.

  Every byte of the source image is outside input. The loader reads it only
  through the context's ImageRead routine, whose Handle is always a
  PE_COFF_LOADER_IMAGE_SOURCE naming the source buffer and its size, so every
  read is bounded by the source and the loader knows when an image is to run
  where it lies. Such an image is never written: loading it in place is
  refused when its sections would have to move or be cleared, and relocating
  it is refused when it would need fix-ups.
**/
#ifndef QUIL_PE_COFF_LIB_H_
#define QUIL_PE_COFF_LIB_H_

#include <Base.h>
#include <IndustryStandard/PeImage.h>

//
// ImageError values.
//
#define IMAGE_ERROR_SUCCESS                      0
#define IMAGE_ERROR_IMAGE_READ                   1
#define IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE  2
#define IMAGE_ERROR_INVALID_MACHINE_TYPE         3
#define IMAGE_ERROR_INVALID_SUBSYSTEM            4
#define IMAGE_ERROR_INVALID_IMAGE_ADDRESS        5
#define IMAGE_ERROR_INVALID_IMAGE_SIZE           6
#define IMAGE_ERROR_INVALID_SECTION_ALIGNMENT    7
#define IMAGE_ERROR_SECTION_NOT_LOADED           8
#define IMAGE_ERROR_FAILED_RELOCATION            9
#define IMAGE_ERROR_FAILED_ICACHE_FLUSH          10
#define IMAGE_ERROR_UNSUPPORTED                  11

///
/// Reads ReadSize bytes at FileOffset of the source into Buffer. A read that
/// reaches past the source's end returns the bytes that exist: *ReadSize
/// comes back smaller, which the loader treats as a failed read.
///
typedef
RETURN_STATUS
(EFIAPI *PE_COFF_LOADER_READ_FILE)(
  IN     VOID   *FileHandle,
  IN     UINTN  FileOffset,
  IN OUT UINTN  *ReadSize,
  OUT    VOID   *Buffer
  );

///
/// The source image an ImageRead routine reads from: the PE32 or TE section
/// data and its size.
///
typedef struct {
  CONST VOID    *Buffer;
  UINTN         Size;
} PE_COFF_LOADER_IMAGE_SOURCE;

typedef struct {
  PHYSICAL_ADDRESS            ImageAddress;
  UINT64                      ImageSize;
  PHYSICAL_ADDRESS            DestinationAddress;
  PHYSICAL_ADDRESS            EntryPoint;
  PE_COFF_LOADER_READ_FILE    ImageRead;
  VOID                        *Handle;            ///< a PE_COFF_LOADER_IMAGE_SOURCE
  VOID                        *FixupData;
  UINT32                      SectionAlignment;
  UINT32                      PeCoffHeaderOffset;
  UINT32                      DebugDirectoryEntryRva;
  VOID                        *CodeView;
  CHAR8                       *PdbPointer;
  UINTN                       SizeOfHeaders;
  UINT32                      ImageCodeMemoryType;
  UINT32                      ImageDataMemoryType;
  UINT32                      ImageError;
  UINTN                       FixupDataSize;
  UINT16                      Machine;
  UINT16                      ImageType;
  BOOLEAN                     RelocationsStripped;
  BOOLEAN                     IsTeImage;
  PHYSICAL_ADDRESS            HiiResourceData;
  UINT64                      Context;
} PE_COFF_LOADER_IMAGE_CONTEXT;

extern "C" {
///
/// Validates the image headers and fills the context (sizes, addresses, kind).
///
RETURN_STATUS
EFIAPI
PeCoffLoaderGetImageInfo (
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  );

///
/// Copies headers and sections to ImageContext->ImageAddress and finds the
/// entry point, the CodeView record and the HII resource.
///
RETURN_STATUS
EFIAPI
PeCoffLoaderLoadImage (
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  );

///
/// Applies the base relocations for the address the image will run at.
///
RETURN_STATUS
EFIAPI
PeCoffLoaderRelocateImage (
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  );

///
/// Hook run after relocation.
///
VOID
EFIAPI
PeCoffLoaderRelocateImageExtraAction (
  IN OUT PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext
  );

///
/// Whether images of this machine type may be loaded.
///
BOOLEAN
EFIAPI
PeCoffLoaderImageFormatSupported (
  IN UINT16  Machine
  );

///
/// ImageRead routine over a PE_COFF_LOADER_IMAGE_SOURCE: copies what lies
/// inside the source (nothing when source and destination coincide).
///
RETURN_STATUS
EFIAPI
PeCoffLoaderImageReadFromMemory (
  IN     VOID   *FileHandle,
  IN     UINTN  FileOffset,
  IN OUT UINTN  *ReadSize,
  OUT    VOID   *Buffer
  );

///
/// Processor-specific relocation types; none are known on this processor.
///
RETURN_STATUS
PeCoffLoaderRelocateImageEx (
  IN UINT16     *Reloc,
  IN OUT CHAR8  *Fixup,
  IN OUT CHAR8  **FixupData,
  IN UINT64     Adjust
  );
}

#endif // QUIL_PE_COFF_LIB_H_
