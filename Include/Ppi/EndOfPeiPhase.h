/** @file
  End-of-PEI-phase PPI: installed (with no interface) by the DXE IPL just
  before it hands the HOB list to the DXE phase, so that PEI modules can
  give back what only the PEI phase needed.
**/
#ifndef QUIL_PPI_END_OF_PEI_PHASE_H_
#define QUIL_PPI_END_OF_PEI_PHASE_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_END_OF_PEI_PHASE_PPI_GUID \
  { 0x605EA650, 0xC65C, 0x42E1, { 0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6 } }

inline EFI_GUID gEfiEndOfPeiSignalPpiGuid = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;

#endif // QUIL_PPI_END_OF_PEI_PHASE_H_
