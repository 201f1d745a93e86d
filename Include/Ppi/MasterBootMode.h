/** @file
  Master boot mode PPI: installed (with no interface) by the module that
  decided the boot mode, for the modules whose dependency expressions wait
  for it.
**/
#ifndef QUIL_PPI_MASTER_BOOT_MODE_H_
#define QUIL_PPI_MASTER_BOOT_MODE_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_MASTER_BOOT_MODE_PEIM_PPI \
  { 0x7408D748, 0xFC8C, 0x4EE6, { 0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10 } }

inline EFI_GUID gEfiPeiMasterBootModePpiGuid = EFI_PEI_MASTER_BOOT_MODE_PEIM_PPI;

#endif // QUIL_PPI_MASTER_BOOT_MODE_H_
