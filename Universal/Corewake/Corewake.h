/** @file
  Corewake, the PEIM that brings the application processors up: private
  declarations shared by its parts and its host tests.
**/
#ifndef QUIL_COREWAKE_H_
#define QUIL_COREWAKE_H_

#include <PiPei.h>
#include <Ppi/MpServices.h>
#include <Ppi/SecPlatformInformation2.h>

/// Error code of a processor that failed its built-in self-test.
#define COREWAKE_BIST_ERROR_TYPE   (EFI_ERROR_CODE | EFI_ERROR_MAJOR)
#define COREWAKE_BIST_ERROR_VALUE  0x00011004U   ///< host processor, self-test error

/// The MP services PPI this module installs (forwarding to the MP library).
extern EFI_PEI_MP_SERVICES_PPI  mMpServicesPpi;

extern "C" {
/// Module entry, after the image's constructors.
EFI_STATUS EFIAPI CorewakeInit (IN EFI_PEI_FILE_HANDLE FileHandle, IN CONST EFI_PEI_SERVICES **PeiServices);

/// The member of this module's SEC platform information 2 PPI: the BIST HOB.
EFI_STATUS EFIAPI BistPlatformInformation2 (
  IN CONST EFI_PEI_SERVICES                 **PeiServices,
  IN OUT UINT64                             *StructureSize,
  OUT EFI_SEC_PLATFORM_INFORMATION_RECORD2  *PlatformInformationRecord2
  );
}

/// Every processor's BIST into the BIST HOB, and this module's SEC
/// platform information 2 PPI.
VOID CollectBistData (VOID);

#endif // QUIL_COREWAKE_H_
