// The stand-in DXE IPL PEIM of the QEMU boot: installs the DXE IPL PPI.
// When Prelude hands off, it prints what the PEI phase produced to port
// 0x402: the time-stamp counter and the processors, then does what a DXE
// IPL does before the DXE core starts (installs the end-of-PEI PPI) and
// prints the HOB list, the DXE volumes with their files and QEMU's own
// memory map for comparison, and ends the run through isa-debug-exit (QEMU
// exit code 33). On an S3 resume it prints the HOB list and calls the S3
// resume PPI in place of all that; at the end of any other boot it lets the
// operating system stand-in of an S3 round trip suspend the machine when
// the test asked for one. It is not part of the system.
#include "DxeIplStandIn.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PeimEntryPoint.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/S3Resume2.h>

#include "../S3/S3StandIn.h"

namespace {

EFI_PEI_PPI_DESCRIPTOR  mEndOfPeiPpiList = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gEfiEndOfPeiSignalPpiGuid,
  nullptr
};

// On an S3 resume the DXE phase does not start: the S3 resume PPI wakes the
// operating system and does not return. Without one the run ends (QEMU
// exit code 35).
[[noreturn]] VOID
ResumeFromS3 (
  EFI_PEI_HOB_POINTERS  HobList
  )
{
  EFI_PEI_S3_RESUME2_PPI  *S3Resume;

  PrintHobList (HobList);
  EFI_STATUS  Status = PeiServicesLocatePpi (&gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID **) &S3Resume);

  DEBUG ((DEBUG_INFO, "DXEIPL-STANDIN S3 resume: %r\n", Status));
  if (!EFI_ERROR (Status)) {
    S3Resume->S3RestoreConfig2 (S3Resume);
  }

  IoWrite8 (0xF4, 0x11);
  for ( ; ;) {
    DeadLoop ();
  }
}

EFI_STATUS EFIAPI
DxeIplEntry (
  const EFI_DXE_IPL_PPI  *This,
  EFI_PEI_SERVICES       **PeiServices,
  EFI_PEI_HOB_POINTERS   HobList
  )
{
  UINT64  Tsc = ReadTsc ();

  DEBUG ((DEBUG_INFO, "DXEIPL-STANDIN TSC=%Lu\n", Tsc));
  EFI_BOOT_MODE  BootMode = BOOT_WITH_FULL_CONFIGURATION;
  if (!EFI_ERROR (PeiServicesGetBootMode (&BootMode)) && (BootMode == BOOT_ON_S3_RESUME)) {
    ResumeFromS3 (HobList);
  }

  // The processors first: after the end of PEI the MP services are done.
  ReportProcessors (PeiServices);
  EFI_STATUS  Status = PeiServicesInstallPpi (&mEndOfPeiPpiList);

  DEBUG ((DEBUG_INFO, "DXEIPL-STANDIN end of PEI: %r\n", Status));
  PrintHobList (HobList);
  ListDxeVolumes (HobList);
  PrintQemuMemoryMap ();
  DEBUG ((DEBUG_INFO, "DXEIPL-STANDIN END\n"));
  QUIL_S3_OS_STAND_IN_PPI  *OsStandIn;
  if (!EFI_ERROR (PeiServicesLocatePpi (&gQuilS3OsStandInPpiGuid, 0, nullptr, (VOID **) &OsStandIn))) {
    OsStandIn->SuspendIfAsked ();
  }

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
