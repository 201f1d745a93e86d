/** @file
  PCI configuration PPI: configuration-space access for PEIMs. The PEI
  services table holds a pointer to one instance in its PciCfg slot.
**/
#ifndef QUIL_PPI_PCI_CFG2_H_
#define QUIL_PPI_PCI_CFG2_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_PCI_CFG2_PPI_GUID \
  { 0x057A449A, 0x1FDC, 0x4C06, { 0xBF, 0xC9, 0xF5, 0x3F, 0x6A, 0x99, 0xBB, 0x92 } }

///
/// The address a member takes: register in the low byte (or, when that byte
/// is 0, the extended register in the top 32 bits), then function, device, bus.
///
#define EFI_PEI_PCI_CFG_ADDRESS(bus, dev, func, reg) \
  (((UINT64) (bus) << 24) | ((UINT64) (dev) << 16) | ((UINT64) (func) << 8) | \
   ((reg) < 256 ? (UINT64) (reg) : ((UINT64) (reg) << 32)))

typedef enum {
  EfiPeiPciCfgWidthUint8  = 0,
  EfiPeiPciCfgWidthUint16 = 1,
  EfiPeiPciCfgWidthUint32 = 2,
  EfiPeiPciCfgWidthUint64 = 3,
  EfiPeiPciCfgWidthMaximum
} EFI_PEI_PCI_CFG_PPI_WIDTH;

typedef EFI_STATUS (EFIAPI *EFI_PEI_PCI_CFG2_PPI_IO)(
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN CONST EFI_PEI_PCI_CFG2_PPI  *This,
  IN EFI_PEI_PCI_CFG_PPI_WIDTH   Width,
  IN UINT64                      Address,
  IN OUT VOID                    *Buffer
  );

typedef EFI_STATUS (EFIAPI *EFI_PEI_PCI_CFG2_PPI_RW)(
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN CONST EFI_PEI_PCI_CFG2_PPI  *This,
  IN EFI_PEI_PCI_CFG_PPI_WIDTH   Width,
  IN UINT64                      Address,
  IN VOID                        *SetBits,
  IN VOID                        *ClearBits
  );

struct _EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO    Read;
  EFI_PEI_PCI_CFG2_PPI_IO    Write;
  EFI_PEI_PCI_CFG2_PPI_RW    Modify;
  UINT16                     Segment;
};
static_assert (OFFSET_OF (EFI_PEI_PCI_CFG2_PPI, Segment) == 24, "PI layout");

inline EFI_GUID gEfiPciCfg2PpiGuid = EFI_PEI_PCI_CFG2_PPI_GUID;

#endif // QUIL_PPI_PCI_CFG2_H_
