/** @file
  Security services of the foundation: the Security2 PPI, taken the first
  time it is installed, and the authentication of PEIMs and FV images.
**/
#include "Security.h"

static EFI_STATUS EFIAPI
OnSecurityPpi (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  PEI_FOUNDATION_PRIVATE_DATA  *Private = PEI_FOUNDATION_FROM_SERVICES (PeiServices);

  if (Private->PrivateSecurityPpi == nullptr) {
    Private->PrivateSecurityPpi = (EFI_PEI_SECURITY2_PPI *) Ppi;
  }

  return EFI_SUCCESS;
}

static EFI_PEI_NOTIFY_DESCRIPTOR  mNotifyList = {
  (EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST),
  &gEfiPeiSecurity2PpiGuid,
  OnSecurityPpi
};

extern "C" VOID
InitSecurityServices (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN PEI_FOUNDATION_PRIVATE_DATA  *OldCoreData
  )
{
  if (OldCoreData != nullptr) {
    // The notify stays registered across migration.
    return;
  }

  PeiNotifyPpi ((CONST EFI_PEI_SERVICES **) &Private->Ps, &mNotifyList);
}

extern "C" EFI_STATUS
AuthenticatePeim (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FV_HANDLE            FvHandle,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  IN UINT32                       AuthenticationStatus
  )
{
  EFI_PEI_SECURITY2_PPI  *Security = Private->PrivateSecurityPpi;

  if (Security != nullptr) {
    BOOLEAN     DeferExecution = FALSE;
    EFI_STATUS  Status         = Security->AuthenticationState (
                                             (CONST EFI_PEI_SERVICES **) &Private->Ps,
                                             Security,
                                             AuthenticationStatus,
                                             FvHandle,
                                             FileHandle,
                                             &DeferExecution
                                             );

    // Anything but a plain success keeps the image from running: an error
    // or a warning answer must not be mistaken for permission.
    if (DeferExecution || (Status != EFI_SUCCESS)) {
      return EFI_SECURITY_VIOLATION;
    }

    return EFI_SUCCESS;
  }

  if (((AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) != 0) &&
      ((AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0))
  {
    return EFI_SECURITY_VIOLATION;
  }

  return EFI_NOT_FOUND;
}
