/** @file
  The port instance of a managed network controller: its record with the
  session, the pass-thru protocol on a handle of its own (installed before
  the first login), and the exit-boot-services notify that resets the
  session's connection. Freeing the instance clears it first, so the CHAP
  secrets of the session do not stay behind in freed pool.
**/
#include "IScsiDriver.h"

#include <Guid/EventGroup.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Sets up and takes down the record behind one controller's pass-thru handle. Creation goes in
// order through zeroed record, exit event and protocol, and a failed step undoes the ones before
// it. The event carries the record as its context, so it is closed before the record is freed. The
// notify and IScsiFreePortInstance share ExitBootServicesEvent, whose null value means that the
// event is already closed.
constexpr EFI_EXT_SCSI_PASS_THRU_PROTOCOL  mPassThruTemplate = {
  nullptr,
  IScsiPassThru,
  IScsiGetNextTargetLun,
  IScsiBuildDevicePath,
  IScsiGetTargetLun,
  IScsiResetChannel,
  IScsiResetTargetLun,
  IScsiGetNextTarget
};

// Clears only the record itself; pool it points to, such as DevicePath, must be released before
// this call or the pointer is lost.
VOID
ClearAndFree (IScsiPortInstance *Port)
{
  ZeroMem (Port, sizeof (*Port));
  FreePool (Port);
}

} // namespace

extern "C" VOID EFIAPI
IScsiExitBootServicesNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  IScsiPortInstance  *Port = (IScsiPortInstance *) Context;
  gBS->CloseEvent (Port->ExitBootServicesEvent);
  // Keeps a later IScsiFreePortInstance from closing the same event twice.
  Port->ExitBootServicesEvent = nullptr;
  IScsiAbortSession (&Port->Session);
}

extern "C" IScsiPortInstance * EFIAPI
IScsiCreatePortInstance (
  EFI_HANDLE  Image,
  EFI_HANDLE  Controller
  )
{
  IScsiPortInstance  *Port = (IScsiPortInstance *) AllocateZeroPool (sizeof (IScsiPortInstance));
  if (Port == nullptr) {
    return nullptr;
  }

  Port->Signature  = ISCSI_PORT_SIGNATURE;
  Port->Image      = Image;
  Port->Controller = Controller;
  EFI_STATUS  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IScsiExitBootServicesNotify, Port,
                                           &gEfiEventExitBootServicesGuid, &Port->ExitBootServicesEvent);
  if (EFI_ERROR (Status)) {
    ClearAndFree (Port);
    return nullptr;
  }

  Port->PassThru                  = mPassThruTemplate;
  // Mode points into this same record, so the record must not be copied or moved once set up.
  Port->PassThru.Mode             = &Port->PassThruMode;
  Port->PassThruMode.AdapterId    = ISCSI_PASS_THRU_ADAPTER_ID;
  Port->PassThruMode.Attributes   = ISCSI_PASS_THRU_ATTRIBUTES;
  Port->PassThruMode.IoAlign      = ISCSI_PASS_THRU_IO_ALIGN;
  // PassThruHandle is still null from the zeroed allocation, which makes the firmware create a new
  // handle.
  Status = gBS->InstallProtocolInterface (&Port->PassThruHandle, &gEfiExtScsiPassThruProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Port->PassThru);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (Port->ExitBootServicesEvent);
    ClearAndFree (Port);
    return nullptr;
  }

  IScsiSessionDefaults (&Port->Session, FALSE);
  return Port;
}

extern "C" EFI_STATUS EFIAPI
IScsiFreePortInstance (
  IScsiPortInstance  *Port
  )
{
  // Starting from success lets a port without a device path go straight on to removing the
  // pass-thru protocol.
  EFI_STATUS  Status = EFI_SUCCESS;
  if (Port->DevicePath != nullptr) {
    Status = gBS->UninstallProtocolInterface (Port->PassThruHandle, &gEfiDevicePathProtocolGuid, Port->DevicePath);
    // Until the uninstall succeeds the handle still publishes this pointer, so its pool must stay
    // allocated.
    if (!EFI_ERROR (Status)) {
      FreePool (Port->DevicePath);
      Port->DevicePath = nullptr;
    }
  }

  if (!EFI_ERROR (Status) && (Port->PassThruHandle != nullptr)) {
    Status = gBS->UninstallProtocolInterface (Port->PassThruHandle, &gEfiExtScsiPassThruProtocolGuid,
                                              &Port->PassThru);
  }

  if (Port->ExitBootServicesEvent != nullptr) {
    gBS->CloseEvent (Port->ExitBootServicesEvent);
  }

  ClearAndFree (Port);
  return Status;
}
