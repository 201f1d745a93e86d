/** @file
  Status values the PI phases add to the UEFI ones.
**/
#ifndef QUIL_PI_MULTI_PHASE_H_
#define QUIL_PI_MULTI_PHASE_H_

#include <Uefi/UefiMultiPhase.h>

/// PI errors: bit 63 and bit 61 set.
#define DXE_ERROR(StatusCode)  (MAX_BIT | (MAX_BIT >> 2) | (StatusCode))

#define EFI_REQUEST_UNLOAD_IMAGE  DXE_ERROR (1)
#define EFI_NOT_AVAILABLE_YET     DXE_ERROR (2)

#endif // QUIL_PI_MULTI_PHASE_H_
