/** @file
  The module entry: the S3 resume-2 PPI, which the DXE IPL calls on an S3
  resume in place of entering the DXE phase.
**/
#include "Sleepreturn.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

namespace {

CONST EFI_PEI_S3_RESUME2_PPI  mS3ResumePpi = {
  S3RestoreConfig2
};

CONST EFI_PEI_PPI_DESCRIPTOR  mPpiList = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiPeiS3Resume2PpiGuid,
  (VOID *)&mS3ResumePpi
};

} // namespace

extern "C" EFI_STATUS EFIAPI
SleepreturnEntryPoint (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_STATUS  Status = PeiServicesInstallPpi (&mPpiList);

  ASSERT_EFI_ERROR (Status);
  return EFI_SUCCESS;
}
