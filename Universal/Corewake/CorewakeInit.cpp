/** @file
  The module entry: exception handlers, the MP start-up, the BIST records
  and the MP services PPI.
**/
#include "Corewake.h"

#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/MpInitLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/VectorHandoffInfo.h>

namespace {

EFI_PEI_PPI_DESCRIPTOR  mMpServicesPpiList = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiPeiMpServicesPpiGuid,
  &mMpServicesPpi
};

} // namespace

extern "C" EFI_STATUS EFIAPI
CorewakeInit (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI  *VectorHandoffInfoPpi = nullptr;
  EFI_VECTOR_HANDOFF_INFO          *VectorInfo           = nullptr;

  // A missing hand-off PPI is no error: VectorInfo then stays null and no vector is described to
  // the exception library.
  if (!EFI_ERROR (PeiServicesLocatePpi (&gEfiVectorHandoffInfoPpiGuid, 0, nullptr, (VOID **)&VectorHandoffInfoPpi))) {
    VectorInfo = VectorHandoffInfoPpi->Info;
  }

  EFI_STATUS  Status = InitializeCpuExceptionHandlers (VectorInfo);

  ASSERT_EFI_ERROR (Status);

  // Has to come before CollectBistData, which asks the MP library for the processor count and each
  // processor's health.
  Status = MpInitLibInitialize ();
  ASSERT_EFI_ERROR (Status);

  CollectBistData ();

  // Installed last, so code that waits for the MP services starts with the processors up and the
  // BIST step already done.
  Status = PeiServicesInstallPpi (&mMpServicesPpiList);
  ASSERT_EFI_ERROR (Status);
  return Status;
}
