/** @file
  DXE IPL PPI: the hand-off from the PEI phase to the DXE phase.
**/
#ifndef QUIL_PPI_DXE_IPL_H_
#define QUIL_PPI_DXE_IPL_H_

#include <Pi/PiPeiCis.h>

#define EFI_DXE_IPL_PPI_GUID \
  { 0x0AE8CE5D, 0xE448, 0x4437, { 0xA8, 0xD7, 0xEB, 0xF5, 0xF1, 0x94, 0xF7, 0x31 } }

typedef struct _EFI_DXE_IPL_PPI EFI_DXE_IPL_PPI;

///
/// Starts the DXE phase with the HOB list; does not return on success.
///
typedef EFI_STATUS (EFIAPI *EFI_DXE_IPL_ENTRY)(
  IN CONST EFI_DXE_IPL_PPI  *This,
  IN EFI_PEI_SERVICES       **PeiServices,
  IN EFI_PEI_HOB_POINTERS   HobList
  );

struct _EFI_DXE_IPL_PPI {
  EFI_DXE_IPL_ENTRY    Entry;
};

inline EFI_GUID gEfiDxeIplPpiGuid = EFI_DXE_IPL_PPI_GUID;

#endif // QUIL_PPI_DXE_IPL_H_
