/** @file
  Decompression PPI: opens a compression section.
**/
#ifndef QUIL_PPI_DECOMPRESS_H_
#define QUIL_PPI_DECOMPRESS_H_

#include <Pi/PiPeiCis.h>
#include <Pi/PiFirmwareFile.h>

#define EFI_PEI_DECOMPRESS_PPI_GUID \
  { 0x1A36E4E7, 0xFAB6, 0x476A, { 0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7 } }

typedef struct _EFI_PEI_DECOMPRESS_PPI EFI_PEI_DECOMPRESS_PPI;

///
/// Decompresses InputSection into a buffer the PPI allocates; returns its
/// address and size.
///
typedef EFI_STATUS (EFIAPI *EFI_PEI_DECOMPRESS_DECOMPRESS)(
  IN CONST EFI_PEI_DECOMPRESS_PPI   *This,
  IN CONST EFI_COMPRESSION_SECTION  *InputSection,
  OUT VOID                          **OutputBuffer,
  OUT UINTN                         *OutputSize
  );

struct _EFI_PEI_DECOMPRESS_PPI {
  EFI_PEI_DECOMPRESS_DECOMPRESS    Decompress;
};

inline EFI_GUID  gEfiPeiDecompressPpiGuid = EFI_PEI_DECOMPRESS_PPI_GUID;

#endif // QUIL_PPI_DECOMPRESS_H_
