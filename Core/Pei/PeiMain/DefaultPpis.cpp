/** @file
  The CPU I/O and PCI configuration PPIs the services table starts with:
  nothing is available through them until a platform PEIM puts working
  PPIs into the two slots.
**/
#include "../PeiMain.h"

#include <Ppi/CpuIo.h>
#include <Ppi/PciCfg2.h>

// Fills the CPU I/O and PCI configuration slots of the services table before real providers exist.
// The status-returning accesses answer EFI_NOT_AVAILABLE_YET, while the single-value reads yield
// zero and the writes drop their value. gPreludeServicesTemplate points at both tables, so a
// caller always finds callable functions there.
static EFI_STATUS EFIAPI
CpuIoAccessNotAvailable (
  CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, EFI_PEI_CPU_IO_PPI_WIDTH, UINT64, UINTN, VOID *
  )
{
  return EFI_NOT_AVAILABLE_YET;
}

// A read of this form has no status to return, so a caller cannot tell this zero from a real one.
template <typename T>
static T EFIAPI
CpuIoReadNothing (
  CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64
  )
{
  return 0;
}

template <typename T>
static VOID EFIAPI
CpuIoWriteNothing (
  CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64, T
  )
{
}

extern "C" {
// The initializer is positional: the two access pairs first, then the reads and writes in rising
// width for I/O, then the same for memory.
EFI_PEI_CPU_IO_PPI  gPreludeDefaultCpuIoPpi = {
  { CpuIoAccessNotAvailable, CpuIoAccessNotAvailable },
  { CpuIoAccessNotAvailable, CpuIoAccessNotAvailable },
  CpuIoReadNothing<UINT8>,
  CpuIoReadNothing<UINT16>,
  CpuIoReadNothing<UINT32>,
  CpuIoReadNothing<UINT64>,
  CpuIoWriteNothing<UINT8>,
  CpuIoWriteNothing<UINT16>,
  CpuIoWriteNothing<UINT32>,
  CpuIoWriteNothing<UINT64>,
  CpuIoReadNothing<UINT8>,
  CpuIoReadNothing<UINT16>,
  CpuIoReadNothing<UINT32>,
  CpuIoReadNothing<UINT64>,
  CpuIoWriteNothing<UINT8>,
  CpuIoWriteNothing<UINT16>,
  CpuIoWriteNothing<UINT32>,
  CpuIoWriteNothing<UINT64>,
};
}

static EFI_STATUS EFIAPI
PciCfgAccessNotAvailable (
  CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PCI_CFG2_PPI *, EFI_PEI_PCI_CFG_PPI_WIDTH, UINT64, VOID *
  )
{
  return EFI_NOT_AVAILABLE_YET;
}

static EFI_STATUS EFIAPI
PciCfgModifyNotAvailable (
  CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PCI_CFG2_PPI *, EFI_PEI_PCI_CFG_PPI_WIDTH, UINT64, VOID *, VOID *
  )
{
  return EFI_NOT_AVAILABLE_YET;
}

extern "C" {
// The last member is the segment number, here 0.
EFI_PEI_PCI_CFG2_PPI  gPreludeDefaultPciCfg2Ppi = {
  PciCfgAccessNotAvailable,
  PciCfgAccessNotAvailable,
  PciCfgModifyNotAvailable,
  0
};
}
