/** @file
  Knobseed's entry: the database HOBs, then the PCD PPIs (the token-number
  and the PI one as one list, the two information PPIs as another).
**/
#include "Knobseed.h"

#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

namespace {

//
// One set of service routines stands behind both forms of every PPI; the
// 8-bit members are the boolean ones (one byte).
//
PCD_PPI  mPcdPpiInstance = {
  PeiPcdSetSku,
  PeiPcdGet8,    PeiPcdGet16,    PeiPcdGet32,    PeiPcdGet64,    PeiPcdGetPtr,    PeiPcdGetBool,    PeiPcdGetSize,
  PeiPcdGet8Ex,  PeiPcdGet16Ex,  PeiPcdGet32Ex,  PeiPcdGet64Ex,  PeiPcdGetPtrEx,  PeiPcdGetBoolEx,  PeiPcdGetSizeEx,
  PeiPcdSet8,    PeiPcdSet16,    PeiPcdSet32,    PeiPcdSet64,    PeiPcdSetPtr,    PeiPcdSetBool,
  PeiPcdSet8Ex,  PeiPcdSet16Ex,  PeiPcdSet32Ex,  PeiPcdSet64Ex,  PeiPcdSetPtrEx,  PeiPcdSetBoolEx,
  PeiRegisterCallBackOnSet,
  PcdUnRegisterCallBackOnSet,
  PeiPcdGetNextToken,
  PeiPcdGetNextTokenSpace
};

EFI_PEI_PCD_PPI  mEfiPcdPpiInstance = {
  PeiPcdSetSku,
  PeiPcdGet8Ex,  PeiPcdGet16Ex,  PeiPcdGet32Ex,  PeiPcdGet64Ex,  PeiPcdGetPtrEx,  PeiPcdGetBoolEx,  PeiPcdGetSizeEx,
  PeiPcdSet8Ex,  PeiPcdSet16Ex,  PeiPcdSet32Ex,  PeiPcdSet64Ex,  PeiPcdSetPtrEx,  PeiPcdSetBoolEx,
  PeiRegisterCallBackOnSet,
  PcdUnRegisterCallBackOnSet,
  PeiPcdGetNextToken,
  PeiPcdGetNextTokenSpace
};

GET_PCD_INFO_PPI  mGetPcdInfoInstance = {
  PeiGetPcdInfoGetInfo,
  PeiGetPcdInfoGetInfoEx,
  PeiGetPcdInfoGetSku
};

EFI_GET_PCD_INFO_PPI  mEfiGetPcdInfoInstance = {
  PeiGetPcdInfoGetInfoEx,
  PeiGetPcdInfoGetSku
};

EFI_PEI_PPI_DESCRIPTOR  mPpiList[] = {
  { EFI_PEI_PPI_DESCRIPTOR_PPI,                                         &gTokenPcdPpiGuid,  &mPcdPpiInstance    },
  { EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiPcdPpiGuid, &mEfiPcdPpiInstance }
};

EFI_PEI_PPI_DESCRIPTOR  mPpiList2[] = {
  { EFI_PEI_PPI_DESCRIPTOR_PPI,                                         &gTokenPcdInfoPpiGuid,  &mGetPcdInfoInstance    },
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
