/** @file
  The PCD information record of the PI get-PCD-information PPI and protocol.
**/
#ifndef QUIL_PPI_PCD_INFO_TYPES_H_
#define QUIL_PPI_PCD_INFO_TYPES_H_

#include <Uefi/UefiBaseType.h>

typedef enum {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
} EFI_PCD_TYPE;

typedef struct {
  EFI_PCD_TYPE    PcdType;
  UINTN           PcdSize;
  CHAR8           *PcdName;   ///< pool string "TokenSpace.Pcd" (the caller frees it), or NULL
} EFI_PCD_INFO;

static_assert (sizeof (EFI_PCD_TYPE) == 4, "PI layout");
static_assert (sizeof (EFI_PCD_INFO) == 24, "PI layout");

#endif // QUIL_PPI_PCD_INFO_TYPES_H_
