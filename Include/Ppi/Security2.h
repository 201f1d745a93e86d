/** @file
  Security2 PPI: the platform's verdict on a firmware file before it is used.
**/
#ifndef QUIL_PPI_SECURITY2_H_
#define QUIL_PPI_SECURITY2_H_

#include <Pi/PiPeiCis.h>

#define EFI_PEI_SECURITY2_PPI_GUID \
  { 0xDCD0BE23, 0x9586, 0x40F4, { 0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE } }

typedef struct _EFI_PEI_SECURITY2_PPI EFI_PEI_SECURITY2_PPI;

///
/// DeferExecution comes back TRUE when the file must not be used now; a
/// status other than success rejects it.
///
typedef EFI_STATUS (EFIAPI *EFI_PEI_SECURITY_AUTHENTICATION_STATE)(
  IN CONST EFI_PEI_SERVICES       **PeiServices,
  IN CONST EFI_PEI_SECURITY2_PPI  *This,
  IN UINT32                       AuthenticationStatus,
  IN EFI_PEI_FV_HANDLE            FvHandle,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN OUT BOOLEAN                  *DeferExecution
  );

struct _EFI_PEI_SECURITY2_PPI {
  EFI_PEI_SECURITY_AUTHENTICATION_STATE    AuthenticationState;
};

inline EFI_GUID  gEfiPeiSecurity2PpiGuid = EFI_PEI_SECURITY2_PPI_GUID;

#endif // QUIL_PPI_SECURITY2_H_
