/** @file
  GUIDed-section extraction PPI: opens GUID-defined sections of one
  definition GUID. Each instance is installed under the definition GUID it
  handles, so this header declares no GUID of its own.
**/
#ifndef QUIL_PPI_GUIDED_SECTION_EXTRACTION_H_
#define QUIL_PPI_GUIDED_SECTION_EXTRACTION_H_

#include <Pi/PiPeiCis.h>

typedef struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

///
/// Processes InputSection (a GUID-defined section) into a buffer the PPI
/// allocates; AuthenticationStatus receives the EFI_AUTH_STATUS_* bits the
/// processing established.
///
typedef EFI_STATUS (EFIAPI *EFI_PEI_EXTRACT_GUIDED_SECTION)(
  IN CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI  *This,
  IN CONST VOID                                   *InputSection,
  OUT VOID                                        **OutputBuffer,
  OUT UINTN                                       *OutputSize,
  OUT UINT32                                      *AuthenticationStatus
  );

struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_PEI_EXTRACT_GUIDED_SECTION    ExtractSection;
};

#endif // QUIL_PPI_GUIDED_SECTION_EXTRACTION_H_
