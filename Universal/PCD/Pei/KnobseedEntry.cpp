/** @file
  Knobseed's entry: the database HOBs, then the PCD PPIs (the token-number
  and the PI one as one list, the two information PPIs as another).
**/
#include "Knobseed.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

namespace {

constinit TokenPcdPpi               mPcdPpiInstance        = KNOBSEED_TOKEN_ACCESS::TokenInterface ();
constinit EFI_PEI_PCD_PPI       mEfiPcdPpiInstance     = KNOBSEED_TOKEN_ACCESS::PiInterface ();
constinit TokenPcdInfoPpi      mGetPcdInfoInstance    = KNOBSEED_TOKEN_ACCESS::InfoInterface ();
constinit EFI_GET_PCD_INFO_PPI  mEfiGetPcdInfoInstance = KNOBSEED_TOKEN_ACCESS::PiInfoInterface ();

EFI_PEI_PPI_DESCRIPTOR  mPpiList[] = {
  { EFI_PEI_PPI_DESCRIPTOR_PPI,                                         &TokenPcdPpiGuid,  &mPcdPpiInstance    },
  { EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiPcdPpiGuid, &mEfiPcdPpiInstance }
};

EFI_PEI_PPI_DESCRIPTOR  mPpiList2[] = {
  { EFI_PEI_PPI_DESCRIPTOR_PPI,                                         &TokenPcdInfoPpiGuid,  &mGetPcdInfoInstance    },
  { EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiGetPcdInfoPpiGuid, &mEfiGetPcdInfoInstance }
};

} // namespace

extern "C" EFI_STATUS EFIAPI
KnobseedEntry (
  EFI_PEI_FILE_HANDLE     FileHandle,
  CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_STATUS  Status;

  Status = BuildPeiPcdDatabase (FileHandle);
  if (EFI_ERROR (Status)) {
    // Already asserted: without a sound database there is nothing to serve.
    return Status;
  }

  Status = PeiServicesInstallPpi (&mPpiList[0]);
  ASSERT_EFI_ERROR (Status);

  Status = PeiServicesInstallPpi (&mPpiList2[0]);
  ASSERT_EFI_ERROR (Status);

  return Status;
}
