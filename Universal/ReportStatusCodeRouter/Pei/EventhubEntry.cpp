/** @file
  Entry of the status-code router: the first handler table and the two PPIs.
**/
#include "ReportStatusCodeRouterPei.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/StatusCode.h>

namespace {

//
// Constant: an image that runs in place from a firmware volume never writes
// its own data.
//
CONST EFI_PEI_RSC_HANDLER_PPI  mRscHandlerPpi = {
  RscHandlerRegister,
  RscHandlerUnregister
};

CONST EFI_PEI_PROGRESS_CODE_PPI  mStatusCodePpi = {
  RouterReportStatusCode
};

CONST EFI_PEI_PPI_DESCRIPTOR  mRscHandlerPpiDescriptor = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiPeiRscHandlerPpiGuid,
  (VOID *)&mRscHandlerPpi
};

CONST EFI_PEI_PPI_DESCRIPTOR  mStatusCodePpiDescriptor = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiPeiStatusCodePpiGuid,
  (VOID *)&mStatusCodePpi
};

///
/// Puts the router's status-code PPI in place. A status-code PPI that SEC or
/// another module installed before is replaced, so that the ReportStatusCode
/// service, which uses the first instance, reaches the router.
///
EFI_STATUS
InstallStatusCodePpi (
  VOID
  )
{
  EFI_STATUS              Status;
  EFI_PEI_PPI_DESCRIPTOR  *OldDescriptor;
  VOID                    *OldPpi;

  Status = PeiServicesLocatePpi (&gEfiPeiStatusCodePpiGuid, 0, &OldDescriptor, &OldPpi);
  if (!EFI_ERROR (Status)) {
    return PeiServicesReInstallPpi (OldDescriptor, &mStatusCodePpiDescriptor);
  }

  return PeiServicesInstallPpi (&mStatusCodePpiDescriptor);
}

} // namespace

EFI_STATUS
EFIAPI
EventhubEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_STATUS  Status;

  CreateHandlerTableHob ();

  Status = PeiServicesInstallPpi (&mRscHandlerPpiDescriptor);
  ASSERT_EFI_ERROR (Status);

  Status = InstallStatusCodePpi ();
  ASSERT_EFI_ERROR (Status);

  return EFI_SUCCESS;
}
