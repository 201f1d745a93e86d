// The stand-in DXE IPL PEIM of the QEMU boot: installs the DXE IPL PPI.
// When Prelude hands off, it does what a DXE IPL does before the DXE core
// starts (installs the end-of-PEI PPI), then prints what the PEI phase
// produced to port 0x402: the time-stamp counter, the HOB list, the DXE
// volumes with their files, QEMU's own memory map for comparison and the
// processors, and ends the run through isa-debug-exit (QEMU exit code 33).
// It is not part of the system.
#include "DxeIplStandIn.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PeimEntryPoint.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/EndOfPeiPhase.h>

namespace {

EFI_PEI_PPI_DESCRIPTOR  mEndOfPeiPpiList = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gEfiEndOfPeiSignalPpiGuid,
  nullptr
};

EFI_STATUS EFIAPI
DxeIplEntry (
  const EFI_DXE_IPL_PPI  *This,
  EFI_PEI_SERVICES       **PeiServices,
  EFI_PEI_HOB_POINTERS   HobList
  )
{
  UINT64  Tsc = ReadTsc ();

  DEBUG ((DEBUG_INFO, "DXEIPL-STANDIN TSC=%Lu\n", Tsc));
  EFI_STATUS  Status = PeiServicesInstallPpi (&mEndOfPeiPpiList);

  DEBUG ((DEBUG_INFO, "DXEIPL-STANDIN end of PEI: %r\n", Status));
  PrintHobList (HobList);
  ListDxeVolumes (HobList);
  PrintQemuMemoryMap ();
  ReportProcessors (PeiServices);
  DEBUG ((DEBUG_INFO, "DXEIPL-STANDIN END\n"));
  IoWrite8 (0xF4, 0x10);
  for ( ; ;) {
    DeadLoop ();
  }
}

EFI_DXE_IPL_PPI  mDxeIplPpi = { DxeIplEntry };

EFI_PEI_PPI_DESCRIPTOR  mDxeIplPpiList = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gEfiDxeIplPpiGuid,
  &mDxeIplPpi
};

}  // namespace

extern "C" {

VOID EFIAPI
ProcessLibraryConstructorList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  DebugPortLibConstructor ();
}

EFI_STATUS EFIAPI
ProcessModuleEntryPointList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  DEBUG ((DEBUG_INFO, "QuilTestPeim: DxeIpl entered at 0x%p\n", (VOID *) ProcessModuleEntryPointList));
  return PeiServicesInstallPpi (&mDxeIplPpiList);
}

}
