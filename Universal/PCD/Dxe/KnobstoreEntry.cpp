/** @file
  Knobstore's entry: one PCD driver only, the databases, the four protocols
  on one new handle, and the locks of read-only HII variables once the
  variable-lock protocol is there.
**/
#include "Knobstore.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

constinit TokenPcdProtocol               mPcdInstance           = KNOBSTORE_TOKEN_ACCESS::TokenInterface ();
constinit EFI_PCD_PROTOCOL           mEfiPcdInstance        = KNOBSTORE_TOKEN_ACCESS::PiInterface ();
constinit TokenPcdInfoProtocol      mGetPcdInfoInstance    = KNOBSTORE_TOKEN_ACCESS::InfoInterface ();
constinit EFI_GET_PCD_INFO_PROTOCOL  mEfiGetPcdInfoInstance = KNOBSTORE_TOKEN_ACCESS::PiInfoInterface ();

EFI_HANDLE  mPcdHandle = nullptr;

} // namespace

EFI_STATUS
InstallPcdProtocols (
  EFI_HANDLE  *Handle
  )
{
  EFI_STATUS  Status;

  Status = gBS->InstallMultipleProtocolInterfaces (Handle, &gPcdProtocolGuid, &mPcdInstance,
                                                   &gEfiPcdProtocolGuid, &mEfiPcdInstance, NULL);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->InstallMultipleProtocolInterfaces (Handle, &TokenPcdInfoProtocolGuid, &mGetPcdInfoInstance,
                                                   &gEfiGetPcdInfoProtocolGuid, &mEfiGetPcdInfoInstance, NULL);
  ASSERT_EFI_ERROR (Status);
  return Status;
}

extern "C" EFI_STATUS EFIAPI
KnobstoreEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  VOID        *Registration;

  //
  // Only one PCD driver may serve the system.
  //
  if (IsAssertEnabled ()) {
    VOID  *Installed = nullptr;

    if (!EFI_ERROR (gBS->LocateProtocol (&gPcdProtocolGuid, NULL, &Installed))) {
      _ASSERT (&gPcdProtocolGuid already installed in database);
    }
  }

  Status = BuildDxePcdDatabase ();
  if (EFI_ERROR (Status)) {
    // Without both databases there is nothing to serve, and nothing was kept.
    return Status;
  }

  Status = InstallPcdProtocols (&mPcdHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  CreateProtocolNotifyEvent (&VariableLockRequestProtocolGuid, TPL_CALLBACK, VariableLockNotify, NULL, &Registration);
  return EFI_SUCCESS;
}
