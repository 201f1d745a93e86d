/** @file
  Connecting drivers to controllers: everything (repeated while the DXE
  dispatcher finds new drivers), the controllers along one device path,
  and a USB short-form path through every USB host controller.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/PciIo.h>

extern "C" EFI_STATUS
EFIAPI
BmConnectEveryController (
  VOID
  )
{
  EFI_STATUS  Status;

  do {
    UINTN       Count    = 0;
    EFI_HANDLE  *Handles = nullptr;
    if (!EFI_ERROR (gBS->LocateHandleBuffer (AllHandles, nullptr, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count; Index++) {
        gBS->ConnectController (Handles[Index], nullptr, nullptr, TRUE);
      }

      FreePool (Handles);
    }

    // New drivers may bind to controllers that were there before.
    Status = gDS->Dispatch ();
  } while (!EFI_ERROR (Status));

  return Status;
}

extern "C" VOID
EFIAPI
BmConnectAll (
  VOID
  )
{
  BmConnectDefaultConsoles ();
  BmConnectEveryController ();
  BmConnectDefaultConsoles ();
}

extern "C" EFI_STATUS
EFIAPI
BmConnectDevicePath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT EFI_HANDLE                *MatchingHandle OPTIONAL
  )
{
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_TPL  CurrentTpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  gBS->RestoreTPL (CurrentTpl);

  EFI_HANDLE                Previous = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_STATUS                Status;
  // Each pass either reaches a deeper handle or dispatches drivers; a pass
  // that does neither ends the walk, so it is bounded by the path's nodes
  // and the drivers there are to dispatch.
  do {
    Remaining = DevicePath;
    EFI_HANDLE  Handle = nullptr;
    Status = gBS->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
    if (!EFI_ERROR (Status)) {
      if (Handle == Previous) {
        // No progress: only freshly dispatched drivers can make the next
        // handle, and dispatching is allowed at TPL_APPLICATION alone.
        Status = (CurrentTpl == TPL_APPLICATION) ? gDS->Dispatch () : EFI_NOT_FOUND;
      }

      if (!EFI_ERROR (Status)) {
        Previous = Handle;
        Status   = gBS->ConnectController (Handle, nullptr, Remaining, FALSE);
        if (Status == EFI_NOT_FOUND) {
          Status = EFI_SUCCESS;
        }

        if (MatchingHandle != nullptr) {
          *MatchingHandle = Handle;
        }
      }
    }
  } while (!EFI_ERROR (Status) && !IsDevicePathEnd (Remaining));

  return Status;
}

BOOLEAN
BmIsUsbShortFormNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  return (DevicePathType (Node) == MESSAGING_DEVICE_PATH) &&
         ((DevicePathSubType (Node) == MSG_USB_CLASS_DP) || (DevicePathSubType (Node) == MSG_USB_WWID_DP));
}

extern "C" EFI_STATUS
EFIAPI
BmConnectUsbShortFormPath (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  if ((DevicePath == nullptr) || !BmIsUsbShortFormNode (DevicePath)) {
    return EFI_INVALID_PARAMETER;
  }

  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }

  BOOLEAN  Connected = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL  *PciIo = nullptr;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) ||
        (PciIo == nullptr))
    {
      continue;
    }

    // Programming interface, sub-class, base class.
    UINT8  Class[3];
    if (EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof (Class), Class))) {
      continue;
    }

    if ((Class[2] == PCI_CLASS_SERIAL) && (Class[1] == PCI_CLASS_SERIAL_USB) &&
        !EFI_ERROR (gBS->ConnectController (Handles[Index], nullptr, DevicePath, FALSE)))
    {
      Connected = TRUE;
    }
  }

  FreePool (Handles);
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}
