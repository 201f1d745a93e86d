/** @file
  Shared pieces of the PE/COFF loader: the normalised view of an image's
  headers and bounded access to image bytes.
**/
#ifndef QUIL_PE_COFF_LOADER_INTERNAL_H_
#define QUIL_PE_COFF_LOADER_INTERNAL_H_

#include <Library/PeCoffLib.h>
#include <Library/BaseMemoryLib.h>

///
/// The header fields the loader works with, the same for PE32, PE32+ and TE.
/// Offsets and RVAs of a TE image are converted to the TE file and its loaded
/// image by subtracting TeShift (StrippedSize - sizeof (EFI_TE_IMAGE_HEADER)).
///
struct PE_COFF_IMAGE_HEADERS {
  BOOLEAN                     IsTe;
  BOOLEAN                     IsPe32Plus;
  UINT16                      Machine;
  UINT16                      Subsystem;
  UINT16                      Characteristics;
  UINT32                      PeHeaderOffset;
  UINT32                      TeShift;
  UINT32                      NumberOfSections;
  UINT32                      SectionTableOffset;
  UINT64                      ImageBase;
  UINT32                      ImageBaseFieldOffset;
  UINT32                      AddressOfEntryPoint;
  UINT32                      SizeOfImage;
  UINT32                      SizeOfHeaders;
  UINT32                      SectionAlignment;
  UINT32                      NumberOfDirectories;
  BOOLEAN                     HasRelocationDirectory;
  BOOLEAN                     HasDebugDirectory;
  BOOLEAN                     HasResourceDirectory;
  EFI_IMAGE_DATA_DIRECTORY    Relocation;
  EFI_IMAGE_DATA_DIRECTORY    Debug;
  EFI_IMAGE_DATA_DIRECTORY    Resource;
};

///
/// Reads exactly Size bytes at Offset of the source; a short read fails.
///
BOOLEAN
PeCoffReadExactly (
  PE_COFF_LOADER_READ_FILE  Read,
  VOID                      *Handle,
  UINT64                    Offset,
  UINT64                    Size,
  VOID                      *Buffer
  );

///
/// Reads and checks the DOS, PE or TE headers. On failure *ImageError is set.
///
RETURN_STATUS
PeCoffReadImageHeaders (
  PE_COFF_LOADER_READ_FILE  Read,
  VOID                      *Handle,
  PE_COFF_IMAGE_HEADERS     *Headers,
  UINT32                    *ImageError
  );

///
/// Reads section header Index of the source.
///
BOOLEAN
PeCoffReadSectionHeader (
  PE_COFF_LOADER_READ_FILE     Read,
  VOID                         *Handle,
  CONST PE_COFF_IMAGE_HEADERS  *Headers,
  UINT32                       Index,
  EFI_IMAGE_SECTION_HEADER     *Section
  );

///
/// Records in ImageContext->HiiResourceData the RVA of the resource named
/// "HII" of the image loaded at ImageContext->ImageAddress.
///
RETURN_STATUS
PeCoffLoaderFindHiiResource (
  PE_COFF_LOADER_IMAGE_CONTEXT  *ImageContext,
  CONST PE_COFF_IMAGE_HEADERS   &Headers,
  UINT64                        ImageSize
  );

///
/// Bytes a section occupies in the loaded image: its virtual size, or its
/// raw size when the virtual size is 0.
///
inline UINT64
PeCoffSectionExtent (
  CONST EFI_IMAGE_SECTION_HEADER  &Section
  )
{
  return (Section.Misc.VirtualSize != 0) ? Section.Misc.VirtualSize : Section.SizeOfRawData;
}

///
/// Records why the loader refused an image and returns the status for it.
///
inline RETURN_STATUS
PeCoffFail (
  UINT32         *ImageError,
  UINT32         Error,
  RETURN_STATUS  Status
  )
{
  *ImageError = Error;
  return Status;
}

///
/// Whether [Offset, Offset + Length) lies inside [0, Size).
///
inline BOOLEAN
PeCoffRangeInside (
  UINT64  Offset,
  UINT64  Length,
  UINT64  Size
  )
{
  return (BOOLEAN)((Offset <= Size) && (Length <= Size - Offset));
}

//
// Little-endian access to image bytes at any alignment.
//
inline UINT16
PeCoffRead16 (CONST VOID *Address)
{
  UINT16  Value;

  __builtin_memcpy (&Value, Address, sizeof (Value));
  return Value;
}

inline UINT32
PeCoffRead32 (CONST VOID *Address)
{
  UINT32  Value;

  __builtin_memcpy (&Value, Address, sizeof (Value));
  return Value;
}

inline UINT64
PeCoffRead64 (CONST VOID *Address)
{
  UINT64  Value;

  __builtin_memcpy (&Value, Address, sizeof (Value));
  return Value;
}

inline void
PeCoffWrite16 (VOID *Address, UINT16 Value)
{
  __builtin_memcpy (Address, &Value, sizeof (Value));
}

inline void
PeCoffWrite32 (VOID *Address, UINT32 Value)
{
  __builtin_memcpy (Address, &Value, sizeof (Value));
}

inline void
PeCoffWrite64 (VOID *Address, UINT64 Value)
{
  __builtin_memcpy (Address, &Value, sizeof (Value));
}

///
/// Pointer to byte Offset of the image loaded at ImageAddress.
///
inline UINT8 *
PeCoffImageByte (
  PHYSICAL_ADDRESS  ImageAddress,
  UINT64            Offset
  )
{
  return (UINT8 *)(UINTN)(ImageAddress + Offset);
}

#endif // QUIL_PE_COFF_LOADER_INTERNAL_H_
