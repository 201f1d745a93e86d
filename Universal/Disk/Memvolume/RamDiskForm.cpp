/** @file
  The setup form that creates and removes RAM disks.

  Not built yet: the context is made and found back through the tag
  protocol as it will be, but setup adds no package list and installs no
  configuration access; teardown frees the context.
**/
#include "Memvolume.h"

#include <Library/MemoryAllocationLib.h>

extern "C" {

CONST RamDiskSetupContext  mRamDiskSetupContextTemplate = {
  RAM_DISK_SETUP_CONTEXT_SIGNATURE,
  4096,
  RAM_DISK_MEMORY_BOOT_SERVICES_DATA,
  { nullptr, nullptr, nullptr },
  nullptr,
  nullptr,
};

EFI_STATUS
RamDiskFormSetup (
  IN OUT RamDiskSetupContext  *Context
  )
{
  return EFI_SUCCESS;
}

VOID
RamDiskFormTeardown (
  IN RamDiskSetupContext  *Context
  )
{
  FreePool (Context);
}

}
