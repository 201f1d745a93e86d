/** @file
  Boardsetup's entry and unload.

  The entry applies the stored preference, then publishes the form on the
  image handle and waits for graphics output devices, whose modes make the
  list of the form. Every step that fails undoes the ones before it.
**/
#include "Boardsetup.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/GraphicsOutput.h>

#include "BoardsetupHii.h"

// Starts and stops the driver. The start passes the stored preference to the configuration tokens,
// installs the device path and config access protocols, adds the form's package list and arms a
// notification that fills the mode list. The event, its registration and the seen flag are defined
// in PlatformForm.cpp, where the notification closes the event once a list is in place; the unload
// reads that state to know what is left to release.
extern EFI_EVENT  mGopEvent;
extern VOID       *mGopRegistration;
extern BOOLEAN    mGopExistingSeen;

namespace {

struct PlatformFormsDevicePath {
  VENDOR_DEVICE_PATH          Vendor;
  EFI_DEVICE_PATH_PROTOCOL    End;
};

// Node lengths are split into a low and a high byte; the vendor node is 20 bytes long, so its high
// byte is 0.
PlatformFormsDevicePath  mPlatformFormsDevicePath = {
  {
    { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { sizeof (VENDOR_DEVICE_PATH), 0 } },
    PLATFORM_FORMS_FILE_GUID
  },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { END_DEVICE_PATH_LENGTH, 0 } }
};


EFI_STATUS
UninstallFormProtocols (
  EFI_HANDLE  ImageHandle
  )
{
  return gBS->UninstallMultipleProtocolInterfaces (
                ImageHandle,
                &gEfiDevicePathProtocolGuid,
                &mPlatformFormsDevicePath,
                &gEfiHiiConfigAccessProtocolGuid,
                &mPlatformConfigAccess,
                nullptr
                );
}

}  // namespace

extern "C" {

EFI_STATUS
EFIAPI
BoardsetupEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status = ExecutePlatformConfig ();
  // Only a failed allocation during the read or a refused token value arrives here as an error; a
  // missing variable counts as success.
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->InstallMultipleProtocolInterfaces (
                  &ImageHandle,
                  &gEfiDevicePathProtocolGuid,
                  &mPlatformFormsDevicePath,
                  &gEfiHiiConfigAccessProtocolGuid,
                  &mPlatformConfigAccess,
                  nullptr
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  mPlatformHiiHandle = HiiAddPackages (&PlatformFormsFileGuid, ImageHandle, BoardsetupStrings, BoardsetupBin, nullptr);
  if (mPlatformHiiHandle == nullptr) {
    UninstallFormProtocols (ImageHandle);
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputInstalled, nullptr, &mGopEvent);
  if (!EFI_ERROR (Status)) {
    Status = gBS->RegisterProtocolNotify (&gEfiGraphicsOutputProtocolGuid, mGopEvent, &mGopRegistration);
    if (EFI_ERROR (Status)) {
      gBS->CloseEvent (mGopEvent);
    }
  }

  if (EFI_ERROR (Status)) {
    // Null keeps a closed or never created event from looking armed; the steps below then undo the
    // setup in reverse order.
    mGopEvent        = nullptr;
    mGopRegistration = nullptr;
    HiiRemovePackages (mPlatformHiiHandle);
    mPlatformHiiHandle = nullptr;
    UninstallFormProtocols (ImageHandle);
    return Status;
  }

  //
  // Devices that are there already.
  //
  mGopExistingSeen = FALSE;
  // The flag has to be cleared before this signal, because the notification can run before
  // SignalEvent returns.
  gBS->SignalEvent (mGopEvent);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
BoardsetupUnload (
  IN EFI_HANDLE  ImageHandle
  )
{
  // An open event means no list was built, so there are no modes to free; a null one means the
  // notification finished and left mGopModes allocated.
  if (mGopEvent != nullptr) {
    gBS->CloseEvent (mGopEvent);
    mGopEvent        = nullptr;
    mGopRegistration = nullptr;
  } else if (mGopModes != nullptr) {
    FreePool (mGopModes);
    mGopModes     = nullptr;
    mGopModeCount = 0;
  }

  if (mPlatformHiiHandle != nullptr) {
    HiiRemovePackages (mPlatformHiiHandle);
    mPlatformHiiHandle = nullptr;
  }

  UninstallFormProtocols (ImageHandle);
  return EFI_SUCCESS;
}

}  // extern "C"
