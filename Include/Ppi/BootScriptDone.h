/** @file
  Post-script PPI: installed (with no interface) on an S3 resume once the
  boot-script executor has replayed the saved hardware configuration.
**/
#ifndef QUIL_PPI_BOOT_SCRIPT_DONE_H_
#define QUIL_PPI_BOOT_SCRIPT_DONE_H_

#include <Pi/PiPeiCis.h>

#define BOOT_SCRIPT_DONE_PPI_GUID \
  { 0x88C9D306, 0x0900, 0x4EB5, { 0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89 } }

inline EFI_GUID BootScriptDonePpiGuid = BOOT_SCRIPT_DONE_PPI_GUID;

#endif // QUIL_PPI_BOOT_SCRIPT_DONE_H_
