/** @file
  S3 resume-2 PPI: on an S3 resume the DXE IPL calls its only member in
  place of entering the DXE phase. The member does not return.
**/
#ifndef QUIL_PPI_S3_RESUME2_H_
#define QUIL_PPI_S3_RESUME2_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_S3_RESUME2_PPI_GUID \
  { 0x6D582DBC, 0xDB85, 0x4514, { 0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47 } }

typedef struct _EFI_PEI_S3_RESUME2_PPI EFI_PEI_S3_RESUME2_PPI;

///
/// Restores the machine's configuration from the previous boot and wakes the
/// operating system.
///
typedef EFI_STATUS (EFIAPI *EFI_PEI_S3_RESUME_PPI_RESTORE_CONFIG2)(
  IN EFI_PEI_S3_RESUME2_PPI  *This
  );

struct _EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_PPI_RESTORE_CONFIG2    S3RestoreConfig2;
};

inline EFI_GUID gEfiPeiS3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;

#endif // QUIL_PPI_S3_RESUME2_H_
