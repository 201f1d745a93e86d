/** @file
  Image services of the foundation: the load-file PPI and PEIM loading.
**/
#ifndef QUIL_CORE_PEI_IMAGE_H_
#define QUIL_CORE_PEI_IMAGE_H_

#include "../PeiMain.h"

#include <Ppi/LoadFile.h>

extern "C" {

///
/// Loads a PEIM through the installed load-file PPIs, in installation
/// order, and checks that what was loaded may be entered.
///
EFI_STATUS
LoadPeimImage (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN UINT8                        PeimState,
  OUT EFI_PHYSICAL_ADDRESS        *EntryPoint,
  OUT UINT32                      *AuthenticationState
  );

}

#endif // QUIL_CORE_PEI_IMAGE_H_
