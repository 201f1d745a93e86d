/** @file
  The token-number PCD information PPI of the PCD PEIM.
**/
#ifndef QUIL_PPI_PCD_INFO_H_
#define QUIL_PPI_PCD_INFO_H_

#include <Ppi/PcdInfoTypes.h>

// Describes PCDs rather than reading them: GetInfo and GetInfoEx fill a caller's EFI_PCD_INFO, by
// token number or by GUID and number, and GetSku returns the SKU id.
#define TOKEN_PCD_INFO_PPI_GUID \
  { 0x4D8B155B, 0xC059, 0x4C8F, { 0x89, 0x26, 0x06, 0xFD, 0x43, 0x31, 0xDB, 0x8A } }

// The record may come back with a PcdName string that the caller has to free.
typedef EFI_STATUS (EFIAPI *GET_PCD_INFO_PPI_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef EFI_STATUS (EFIAPI *GET_PCD_INFO_PPI_GET_INFO_EX)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo);
typedef UINTN      (EFIAPI *GET_PCD_INFO_PPI_GET_SKU)(VOID);

typedef struct {
  GET_PCD_INFO_PPI_GET_INFO       GetInfo;
  GET_PCD_INFO_PPI_GET_INFO_EX    GetInfoEx;
  GET_PCD_INFO_PPI_GET_SKU        GetSku;
} TokenPcdInfoPpi;

inline EFI_GUID TokenPcdInfoPpiGuid = TOKEN_PCD_INFO_PPI_GUID;

#endif // QUIL_PPI_PCD_INFO_H_
