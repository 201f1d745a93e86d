/** @file
  Memory-discovered PPI: installed (with no interface) once the PEI foundation
  runs on permanent memory.
**/
#ifndef QUIL_PPI_MEMORY_DISCOVERED_H_
#define QUIL_PPI_MEMORY_DISCOVERED_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID \
  { 0xF894643D, 0xC449, 0x42D1, { 0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE } }


inline EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

#endif // QUIL_PPI_MEMORY_DISCOVERED_H_
