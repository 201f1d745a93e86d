/** @file
  The Frontdesk image description: file GUID (the boot manager's menu
  application), revision, and the library constructor and destructor
  order.

  The file explorer and the setup pages are libraries whose constructors
  register their form sets before the entry runs; they are listed in
  mSetupPageLibraries, the pages in the order the front page links them. A page whose constructor fails
  stops the list there: the entry then returns that status instead of
  showing a front page without it, and only the pages constructed are
  destructed, in reverse order.
**/
#include "Frontdesk.h"

#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/BootManagerUiLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DeviceManagerUiLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/LibraryConstructorList.h>
#include <Library/UefiApplicationEntryPoint.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

struct SetupPageLibrary {
  EFI_STATUS (EFIAPI *Constructor)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
  EFI_STATUS (EFIAPI *Destructor)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
};

CONST SetupPageLibrary  mSetupPageLibraries[] = {
  { FileExplorerLibConstructor,    FileExplorerLibDestructor    },
  { DeviceManagerUiLibConstructor, DeviceManagerUiLibDestructor },
  { BootManagerUiLibConstructor,   BootManagerUiLibDestructor   },
  { BootMaintenanceManagerUiLibConstructor, BootMaintenanceManagerUiLibDestructor },
};

constexpr UINTN  SETUP_PAGE_LIBRARY_COUNT = sizeof (mSetupPageLibraries) / sizeof (mSetupPageLibraries[0]);

UINTN       mSetupPagesConstructed = 0;
EFI_STATUS  mSetupPageStatus       = EFI_SUCCESS;

}  // namespace

extern "C" {

EFI_GUID      gEfiCallerIdGuid     = BOOT_MANAGER_MENU_FILE_GUID;
CONST UINT32  _gUefiDriverRevision = 0;

VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  RunLibraryConstructors (ImageHandle, SystemTable, DebugPortLibConstructor, UefiBootServicesTableLibConstructor,
                          UefiRuntimeServicesTableLibConstructor, UefiDevicePathLibConstructor, UefiLibConstructor,
                          DxeServicesTableLibConstructor, HobLibConstructor, UefiHiiServicesLibConstructor);

  mSetupPagesConstructed = 0;
  mSetupPageStatus       = EFI_SUCCESS;
  while (mSetupPagesConstructed < SETUP_PAGE_LIBRARY_COUNT) {
    mSetupPageStatus = mSetupPageLibraries[mSetupPagesConstructed].Constructor (ImageHandle, SystemTable);
    if (EFI_ERROR (mSetupPageStatus)) {
      break;
    }

    mSetupPagesConstructed++;
  }
}

VOID
EFIAPI
ProcessLibraryDestructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  while (mSetupPagesConstructed > 0) {
    mSetupPagesConstructed--;
    mSetupPageLibraries[mSetupPagesConstructed].Destructor (ImageHandle, SystemTable);
  }
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (EFI_ERROR (mSetupPageStatus)) {
    return mSetupPageStatus;
  }

  return FrontdeskEntryPoint (ImageHandle, SystemTable);
}

}
