// The parts of the stand-in DXE IPL PEIM of the QEMU boot. It is not part
// of the system.
#pragma once

#include <PiPei.h>

/// Every HOB decoded, the list as hexadecimal lines, the status-code log.
VOID PrintHobList (EFI_PEI_HOB_POINTERS HobList);

/// Each firmware-volume HOB's volume and its files by name.
VOID ListDxeVolumes (EFI_PEI_HOB_POINTERS HobList);

/// QEMU's own memory map ("etc/e820"), read without the system's code.
VOID PrintQemuMemoryMap (VOID);

/// The MTRRs of one processor, as their MSRs hold them.
struct PROCESSOR_MTRRS {
  UINT64    Capabilities;
  UINT64    DefaultType;
  UINT64    Fixed[11];
  UINT64    Variable[16][2];   ///< base, mask
};

/// Reads the MTRRs of the processor that runs it.
VOID ReadMtrrs (PROCESSOR_MTRRS *Mtrrs);
VOID PrintMtrrs (UINT32 Processor, const PROCESSOR_MTRRS *Mtrrs);

/// The processors as the MP services PPI shows them (when there is one),
/// the configuration tokens it ran with, the BIST HOB and every
/// processor's MTRRs.
VOID ReportProcessors (EFI_PEI_SERVICES **PeiServices);
