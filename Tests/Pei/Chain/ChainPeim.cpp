// Test PEIMs of the QEMU boot whose dependency expressions form a chain
// that takes several dispatch passes: built three times (CHAIN_NAME, the
// PPI it installs, whether it registers for shadow). Each prints where it
// runs, so the boot check can follow the order and the re-entries.
#include <PiPei.h>
#include <Library/DebugLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/PeimEntryPoint.h>
#include <Library/PeiServicesLib.h>

#include "ChainPpis.h"

namespace {

UINTN                   mChainPpi;
EFI_GUID                mInstalledGuid = CHAIN_INSTALLS;
EFI_PEI_PPI_DESCRIPTOR  mChainPpiList  = {
  (EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &mInstalledGuid,
  &mChainPpi
};

}  // namespace

extern "C" {

VOID EFIAPI
ProcessLibraryConstructorList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  RunLibraryConstructors (FileHandle, PeiServices, DebugPortLibConstructor);
}

EFI_STATUS EFIAPI
ProcessModuleEntryPointList (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_STATUS  Shadow = PeiServicesRegisterForShadow (FileHandle);

  if (Shadow == EFI_ALREADY_STARTED) {
    DEBUG ((DEBUG_INFO, "QuilTestPeim: %a entered again at 0x%p\n", CHAIN_NAME, (VOID *) ProcessModuleEntryPointList));
    return EFI_SUCCESS;
  }

  DEBUG ((DEBUG_INFO, "QuilTestPeim: %a entered at 0x%p (shadow %r)\n", CHAIN_NAME, (VOID *) ProcessModuleEntryPointList, Shadow));
  return PeiServicesInstallPpi (&mChainPpiList);
}

}
