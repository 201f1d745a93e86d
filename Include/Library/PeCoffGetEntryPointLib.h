/** @file
  Read-only queries on a PE32, PE32+ or TE image in memory (loaded: sections
  at their relative virtual addresses).

  The plain forms take only the image: they trust the fixed headers their
  signatures announce and check every further read against the sizes those
  headers declare (SizeOfHeaders/SizeOfImage of a PE image, the section table
  of a TE image). The "Within" forms also keep every read inside the
  ImageSize bytes the caller vouches for.
**/
#ifndef QUIL_PE_COFF_GET_ENTRY_POINT_LIB_H_
#define QUIL_PE_COFF_GET_ENTRY_POINT_LIB_H_

#include <Base.h>

extern "C" {
/// The Machine field of the TE or PE header (a DOS header is skipped), or 0.
UINT16 EFIAPI PeCoffLoaderGetMachineType (VOID *Pe32Data);
UINT16 EFIAPI PeCoffLoaderGetMachineTypeWithin (CONST VOID *Image, UINTN ImageSize);

/// The NUL-terminated ASCII file name inside the image's CodeView debug
/// record ("NB10", "RSDS" or "MTOC"), or NULL.
VOID * EFIAPI PeCoffLoaderGetDebugFileName (VOID *Pe32Data);
VOID * EFIAPI PeCoffLoaderGetDebugFileNameWithin (CONST VOID *Image, UINTN ImageSize);
}

#endif // QUIL_PE_COFF_GET_ENTRY_POINT_LIB_H_
