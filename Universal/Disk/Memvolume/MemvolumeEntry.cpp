/** @file
  Memvolume's entry and unload: the RAM disk protocol exists once in the
  system, on a handle of the driver's own together with the tag protocol
  that leads back to the form context.
**/
#include "Memvolume.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

/// Takes the RAM disk and tag protocols off the driver's handle and the
/// form away (which frees the context).
VOID
WithdrawDriver (
  RamDiskSetupContext  *Context
  )
{
  gBS->UninstallMultipleProtocolInterfaces (
         mRamDiskHandle,
         &gEfiRamDiskProtocolGuid, &mRamDiskProtocol,
         &RamDiskModuleGuid, Context,
         NULL
         );
  mRamDiskHandle = nullptr;
  RamDiskFormTeardown (Context);
}

}  // namespace

extern "C" {

LIST_ENTRY             mRegisteredRamDisks = { &mRegisteredRamDisks, &mRegisteredRamDisks };
EFI_RAM_DISK_PROTOCOL  mRamDiskProtocol    = { RamDiskAdd, RamDiskRemove };
EFI_HANDLE             mRamDiskHandle      = nullptr;
EFI_ACPI_TABLE_PROTOCOL  *mAcpiTableProtocol = nullptr;
EFI_ACPI_SDT_PROTOCOL    *mAcpiSdtProtocol   = nullptr;
EFI_EVENT              mReadyToBootEvent   = nullptr;

EFI_GUID  RamDiskModuleGuid = RAM_DISK_MODULE_GUID;

EFI_STATUS
EFIAPI
MemvolumeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS           Status;
  VOID                 *Existing;
  RamDiskSetupContext  *Context;

  if (!EFI_ERROR (gBS->LocateProtocol (&gEfiRamDiskProtocolGuid, NULL, &Existing))) {
    DEBUG ((DEBUG_INFO, "Driver already started!\n"));
    return EFI_ALREADY_STARTED;
  }

  Context = (RamDiskSetupContext *)AllocateCopyPool (sizeof (RamDiskSetupContext), &mRamDiskSetupContextTemplate);
  if (Context == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // A failed setup has undone its own work; only the context is left.
  Status = RamDiskFormSetup (Context);
  if (EFI_ERROR (Status)) {
    FreePool (Context);
    return Status;
  }

  mRamDiskHandle = nullptr;
  Status         = gBS->InstallMultipleProtocolInterfaces (
                          &mRamDiskHandle,
                          &gEfiRamDiskProtocolGuid, &mRamDiskProtocol,
                          &RamDiskModuleGuid, Context,
                          NULL
                          );
  if (EFI_ERROR (Status)) {
    RamDiskFormTeardown (Context);
    return Status;
  }

  InitListHead (&mRegisteredRamDisks);
  mAcpiTableProtocol = nullptr;
  mAcpiSdtProtocol   = nullptr;
  mSsdtTableKeyValid = FALSE;
  Status             = CreateReadyToBootEventEx (TPL_CALLBACK, RamDiskAcpiCheck, NULL, &mReadyToBootEvent);
  if (EFI_ERROR (Status)) {
    mReadyToBootEvent = nullptr;
    WithdrawDriver (Context);
    return Status;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
MemvolumeUnload (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS           Status;
  RamDiskSetupContext  *Context;

  Status = gBS->HandleProtocol (mRamDiskHandle, &RamDiskModuleGuid, (VOID **)&Context);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A disk that a driver still holds keeps the image loaded.
  Status = RamDiskRemoveAll ();
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The notify function goes with the image, so its event must go too.
  if (mReadyToBootEvent != nullptr) {
    gBS->CloseEvent (mReadyToBootEvent);
    mReadyToBootEvent = nullptr;
  }

  WithdrawDriver (Context);
  return EFI_SUCCESS;
}

}
