// The driver from its library in the running host firmware: the HII
// services its form needs, the image-wide tables its libraries use,
// captured as the image's constructors would (the DPC stand-in must be
// installed first), and its entry.
#pragma once

#include "../Inetcore.h"

#include <HiiServices/HiiServices.h>
#include <HostFirmware/Harness.h>
#include <Library/DevicePathLib.h>
#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

inline void InetcoreLibrariesInProcess() {
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  EFI_HANDLE Self = hostfw::FirmwareImageHandle();
  hiisvc::Install(St);
  UefiBootServicesTableLibConstructor(Self, St);
  UefiRuntimeServicesTableLibConstructor(Self, St);
  UefiDevicePathLibConstructor(Self, St);
  UefiLibConstructor(Self, St);
  UefiHiiServicesLibConstructor(Self, St);
  DpcClientConstructor(Self, St);
}

// The libraries as above, then the driver's entry on the firmware's own
// image handle.
inline EFI_STATUS InetcoreStartInProcess() {
  InetcoreLibrariesInProcess();
  return InetcoreEntryPoint(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
}
