/** @file
  Device-path text through the device-path-to-text protocol, found on the
  first use that can find it.
**/
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathToText.h>

namespace {
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL  *mDevicePathLibDevicePathToText = nullptr;

}

extern "C" {
CHAR16 *
EFIAPI
ConvertDevicePathToText (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  )
{
  // The text is pool memory, so it cannot be had above TPL_NOTIFY anyway.
  if (GetCurrentTpl () > TPL_NOTIFY) {
    return nullptr;
  }

  if (mDevicePathLibDevicePathToText == nullptr) {
    mDevicePathLibDevicePathToText =
      (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *)LocateProtocolInterface (&gEfiDevicePathToTextProtocolGuid);
    if (mDevicePathLibDevicePathToText == nullptr) {
      return nullptr;
    }
  }

  return mDevicePathLibDevicePathToText->ConvertDevicePathToText (DevicePath, DisplayOnly, AllowShortcuts);
}
}
