/** @file
  Reset PPI: the platform's way to reset the machine, behind the ResetSystem service.
**/
#ifndef QUIL_PPI_RESET_H_
#define QUIL_PPI_RESET_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_RESET_PPI_GUID \
  { 0xEF398D58, 0x9DFD, 0x4103, { 0xBF, 0x94, 0x78, 0xC6, 0xF4, 0xFE, 0x71, 0x2F } }

typedef struct {
  EFI_PEI_RESET_SYSTEM    ResetSystem;
} EFI_PEI_RESET_PPI;

inline EFI_GUID gEfiPeiResetPpiGuid = EFI_PEI_RESET_PPI_GUID;

#endif // QUIL_PPI_RESET_H_
