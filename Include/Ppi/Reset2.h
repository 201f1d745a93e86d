/** @file
  Reset 2 PPI: resets the machine in a given way, behind the ResetSystem2 service.
**/
#ifndef QUIL_PPI_RESET2_H_
#define QUIL_PPI_RESET2_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_RESET2_PPI_GUID \
  { 0x6CC45765, 0xCCE4, 0x42FD, { 0xBC, 0x56, 0x01, 0x1A, 0xAA, 0xC6, 0xC9, 0xA8 } }

typedef struct {
  EFI_PEI_RESET2_SYSTEM    ResetSystem;
} EFI_PEI_RESET2_PPI;

inline EFI_GUID gEfiPeiReset2PpiGuid = EFI_PEI_RESET2_PPI_GUID;

#endif // QUIL_PPI_RESET2_H_
