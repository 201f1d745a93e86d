/** @file
  Temporary-RAM support PPI: copies temporary RAM into permanent memory and
  continues on the copied stack.
**/
#ifndef QUIL_PPI_TEMPORARY_RAM_SUPPORT_H_
#define QUIL_PPI_TEMPORARY_RAM_SUPPORT_H_

#include <Pi/PiPeiCis.h>

#define EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID \
  { 0xDBE23AA9, 0xA345, 0x4B97, { 0x85, 0xB6, 0xB2, 0x26, 0xF1, 0x61, 0x73, 0x89 } }

typedef EFI_STATUS (EFIAPI *TEMPORARY_RAM_MIGRATION)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_PHYSICAL_ADDRESS    TemporaryMemoryBase,
  IN EFI_PHYSICAL_ADDRESS    PermanentMemoryBase,
  IN UINTN                   CopySize
  );

typedef struct {
  TEMPORARY_RAM_MIGRATION    TemporaryRamMigration;
} EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI;

inline EFI_GUID gEfiTemporaryRamSupportPpiGuid = EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID;

#endif // QUIL_PPI_TEMPORARY_RAM_SUPPORT_H_
