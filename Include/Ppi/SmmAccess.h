/** @file
  SMM access PPI of an SMM access module: opens, closes and locks the SMRAM
  regions by descriptor index. Each member fails once the index passes the
  last region.
**/
#ifndef QUIL_PPI_SMM_ACCESS_H_
#define QUIL_PPI_SMM_ACCESS_H_

#include <Pi/PiPeiCis.h>

#define PEI_SMM_ACCESS_PPI_GUID \
  { 0x268F33A9, 0xCCCD, 0x48BE, { 0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6 } }

typedef struct _PEI_SMM_ACCESS_PPI PEI_SMM_ACCESS_PPI;

typedef EFI_STATUS (EFIAPI *PEI_SMM_ACCESS_REGION)(
  IN EFI_PEI_SERVICES    **PeiServices,
  IN PEI_SMM_ACCESS_PPI  *This,
  IN UINTN               DescriptorIndex
  );

typedef EFI_STATUS (EFIAPI *PEI_SMM_ACCESS_CAPABILITIES)(
  IN EFI_PEI_SERVICES    **PeiServices,
  IN PEI_SMM_ACCESS_PPI  *This,
  IN OUT UINTN           *SmramMapSize,
  IN OUT VOID            *SmramMap
  );

struct _PEI_SMM_ACCESS_PPI {
  PEI_SMM_ACCESS_REGION          Open;
  PEI_SMM_ACCESS_REGION          Close;
  PEI_SMM_ACCESS_REGION          Lock;
  PEI_SMM_ACCESS_CAPABILITIES    GetCapabilities;
  BOOLEAN                        LockState;
  BOOLEAN                        OpenState;
};

inline EFI_GUID SmramAccessPpiGuid = PEI_SMM_ACCESS_PPI_GUID;

#endif // QUIL_PPI_SMM_ACCESS_H_
