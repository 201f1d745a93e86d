/** @file
  Security services of the foundation: the Security2 PPI of the platform
  and the authentication of PEIMs and FV images before they are used.
**/
#ifndef QUIL_CORE_PEI_SECURITY_H_
#define QUIL_CORE_PEI_SECURITY_H_

#include "../PeiMain.h"

#include <Pi/PiFirmwareFile.h>
#include <Ppi/Security2.h>

extern "C" {

///
/// EFI_SECURITY_VIOLATION when the image must not be used. Without a
/// Security2 PPI only an image signed and not (or badly) tested is refused.
///
EFI_STATUS
AuthenticatePeim (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FV_HANDLE            FvHandle,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN UINT32                       AuthenticationStatus
  );

}

#endif // QUIL_CORE_PEI_SECURITY_H_
