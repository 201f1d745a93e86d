/** @file
  EFI_GET_PCD_INFO_PPI: type, size and name of a PCD by token space (PI).
**/
#ifndef QUIL_PPI_PI_PCD_INFO_H_
#define QUIL_PPI_PI_PCD_INFO_H_

#include <Ppi/PcdInfoTypes.h>

#define EFI_GET_PCD_INFO_PPI_GUID \
  { 0xA60C6B59, 0xE459, 0x425D, { 0x9C, 0x69, 0x0B, 0xCC, 0x9C, 0xB2, 0x7D, 0x81 } }

typedef EFI_STATUS (EFIAPI *EFI_GET_PCD_INFO_PPI_GET_INFO)(CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef UINTN      (EFIAPI *EFI_GET_PCD_INFO_PPI_GET_SKU)(VOID);

typedef struct {
  EFI_GET_PCD_INFO_PPI_GET_INFO    GetInfo;
  EFI_GET_PCD_INFO_PPI_GET_SKU     GetSku;
} EFI_GET_PCD_INFO_PPI;

inline EFI_GUID gEfiGetPcdInfoPpiGuid = EFI_GET_PCD_INFO_PPI_GUID;

#endif // QUIL_PPI_PI_PCD_INFO_H_
