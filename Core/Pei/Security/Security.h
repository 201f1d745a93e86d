/** @file
  Security services of the foundation: the Security2 PPI of the platform
  and the authentication of PEIMs and FV images before they are used.
**/
#ifndef QUIL_CORE_PEI_SECURITY_H_
#define QUIL_CORE_PEI_SECURITY_H_

#include "../PeiMain.h"

#define EFI_PEI_SECURITY2_PPI_GUID \
  { 0xDCD0BE23, 0x9586, 0x40F4, { 0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE } }

typedef EFI_STATUS (EFIAPI *EFI_PEI_SECURITY_AUTHENTICATION_STATE)(
  IN CONST EFI_PEI_SERVICES     **PeiServices,
  IN CONST EFI_PEI_SECURITY2_PPI  *This,
  IN UINT32                     AuthenticationStatus,
  IN EFI_PEI_FV_HANDLE          FvHandle,
  IN EFI_PEI_FILE_HANDLE        FileHandle,
  IN OUT BOOLEAN                *DeferExecution
  );

struct _EFI_PEI_SECURITY2_PPI {
  EFI_PEI_SECURITY_AUTHENTICATION_STATE    AuthenticationState;
};

inline EFI_GUID  gEfiPeiSecurity2PpiGuid = EFI_PEI_SECURITY2_PPI_GUID;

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
