/** @file
  The file explorer: its form set, registered by the library constructor of
  the image that links it, and the chooser that shows it through the form
  browser and takes the user's choice in the form callback.

  The chooser can run from inside another form's callback (a setup page or
  the RAM disk form), so the browser is entered recursively.
**/
#include "FileExplorer.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageFormSet.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" EFI_GUID  gEfiCallerIdGuid;

namespace {

/// The vendor node's GUID is filled in with the linking image's file name,
/// so each image's instance has a path of its own.
CONST SetupPageDevicePath  mHiiVendorDevicePathTemplate = SETUP_PAGE_DEVICE_PATH ({});

MenuOption  mFsOptionMenu = { MENU_OPTION_SIGNATURE, { &mFsOptionMenu.Head, &mFsOptionMenu.Head }, 0 };

/// The question whose CHANGING entered a directory, until its CHANGED
/// arrives (0 for none). That CHANGED belongs to the page that is gone: the
/// same question id names an entry of the new page.
EFI_QUESTION_ID  mEnteredFrom = 0;

/// The chosen path goes to the caller, or is freed.
VOID
HandOverChoice (
  EFI_STATUS                ListingStatus,
  EFI_DEVICE_PATH_PROTOCOL  **File
  )
{
  if (!EFI_ERROR (ListingStatus) && (File != nullptr)) {
    *File = gFileExplorerPrivate.RetDevicePath;
  } else if (gFileExplorerPrivate.RetDevicePath != nullptr) {
    FreePool (gFileExplorerPrivate.RetDevicePath);
  }

  gFileExplorerPrivate.RetDevicePath = nullptr;
}

/// The form browser, looked up again when the image started before it.
EFI_FORM_BROWSER2_PROTOCOL *
FormBrowser (
  VOID
  )
{
  if (gFileExplorerPrivate.FormBrowser2 == nullptr) {
    gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&gFileExplorerPrivate.FormBrowser2);
  }

  return gFileExplorerPrivate.FormBrowser2;
}

}  // namespace

extern "C" {

EFI_GUID  FileExplorerFormSetGuid = FILE_EXPLORER_FORMSET_GUID;

FileExplorerPrivate  gFileExplorerPrivate = {
  FILE_EXPLORER_PRIVATE_DATA_SIGNATURE,
  nullptr,
  nullptr,
  { NoStoreExtractConfig, NoStoreRouteConfig, FileExplorerCallback },
  nullptr,
  &mFsOptionMenu,
  nullptr,
  nullptr,
  nullptr,
};

EFI_DEVICE_PATH_PROTOCOL  *gHiiVendorDevicePath = nullptr;

EFI_STATUS
EFIAPI
FileExplorerLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  gHiiVendorDevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (sizeof (mHiiVendorDevicePathTemplate),
                                                                       &mHiiVendorDevicePathTemplate);
  if (gHiiVendorDevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyGuid (&((SetupPageDevicePath *)gHiiVendorDevicePath)->Vendor.Guid, &gEfiCallerIdGuid);

  Status = PublishSetupPagePackages (
             gHiiVendorDevicePath,
             &gFileExplorerPrivate.FeConfigAccess,
             &FileExplorerFormSetGuid,
             &gFileExplorerPrivate.FeDriverHandle,
             &gFileExplorerPrivate.FeHiiHandle,
             FileExplorerStrings,
             FileExplorerBin
             );
  if (Status == EFI_ALREADY_STARTED) {
    // Another instance of this image has the form set already.
    return EFI_SUCCESS;
  }

  if (EFI_ERROR (Status)) {
    FileExplorerLibDestructor (ImageHandle, SystemTable);
    return Status;
  }

  gFileExplorerPrivate.FormBrowser2 = nullptr;
  FormBrowser ();
  InitListHead (&gFileExplorerPrivate.FsOptionMenu->Head);
  gFileExplorerPrivate.FsOptionMenu->MenuNumber = 0;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
FileExplorerLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  WithdrawSetupPageFormSet (gHiiVendorDevicePath, &gFileExplorerPrivate.FeConfigAccess,
                            &gFileExplorerPrivate.FeDriverHandle, &gFileExplorerPrivate.FeHiiHandle);
  if (gHiiVendorDevicePath != nullptr) {
    FreePool (gHiiVendorDevicePath);
    gHiiVendorDevicePath = nullptr;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
FileExplorerChooseFile (
  IN  EFI_DEVICE_PATH_PROTOCOL  *RootDirectory OPTIONAL,
  IN  CHAR16                    *FileType OPTIONAL,
  IN  CHOOSE_HANDLER            ChooseHandler OPTIONAL,
  OUT EFI_DEVICE_PATH_PROTOCOL  **File OPTIONAL
  )
{
  EFI_STATUS       Status;
  EFI_FILE_HANDLE  Directory;
  CHAR16           *DirectoryName;
  EFI_HANDLE       Device;

  if ((ChooseHandler == nullptr) && (File == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if (File != nullptr) {
    *File = nullptr;
  }

  // Without its form set (the constructor found another instance) there is
  // nothing to show.
  if (gFileExplorerPrivate.FeHiiHandle == nullptr) {
    return EFI_NOT_READY;
  }

  gFileExplorerPrivate.RetDevicePath = nullptr;
  gFileExplorerPrivate.ChooseHandler = ChooseHandler;
  mEnteredFrom                       = 0;
  gFileExplorerPrivate.FileType      = nullptr;
  if (FileType != nullptr) {
    gFileExplorerPrivate.FileType = FileExplorerLowerCopy (FileType);
    if (gFileExplorerPrivate.FileType == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  DirectoryName = nullptr;
  if (RootDirectory == nullptr) {
    Status = FileExplorerListVolumes ();
  } else {
    Status = FileExplorerOpenPath (RootDirectory, &Directory, &DirectoryName, &Device);
    if (!EFI_ERROR (Status)) {
      Status = FileExplorerListDirectory (Directory, DirectoryName, Device);
    }
  }

  if (!EFI_ERROR (Status) && (FormBrowser () == nullptr)) {
    Status = EFI_NOT_FOUND;
  }

  if (!EFI_ERROR (Status)) {
    Status = FileExplorerUpdatePage ();
  }

  // The browser returns when the user leaves or a choice ends the form; its
  // own result does not count.
  if (!EFI_ERROR (Status)) {
    FormBrowser ()->SendForm (FormBrowser (), &gFileExplorerPrivate.FeHiiHandle, 1, &FileExplorerFormSetGuid, 0,
                              nullptr, nullptr);
  }

  HandOverChoice (Status, File);
  if (gFileExplorerPrivate.FileType != nullptr) {
    FreePool (gFileExplorerPrivate.FileType);
    gFileExplorerPrivate.FileType = nullptr;
  }

  FileExplorerFreeMenu ();
  if (DirectoryName != nullptr) {
    FreePool (DirectoryName);
  }

  gFileExplorerPrivate.ChooseHandler = nullptr;
  return Status;
}

EFI_STATUS
EFIAPI
FileExplorerCallback (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  EFI_BROWSER_ACTION                    Action,
  IN  EFI_QUESTION_ID                       QuestionId,
  IN  UINT8                                 Type,
  IN  EFI_IFR_TYPE_VALUE                    *Value,
  OUT EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  MenuEntry  *Entry;

  if ((Action != EFI_BROWSER_ACTION_CHANGING) && (Action != EFI_BROWSER_ACTION_CHANGED)) {
    return EFI_UNSUPPORTED;
  }

  if ((Value == nullptr) || ((Action == EFI_BROWSER_ACTION_CHANGED) && (ActionRequest == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }

  Entry = (QuestionId >= FILE_OPTION_OFFSET) ? FileExplorerEntryAt (QuestionId - FILE_OPTION_OFFSET) : nullptr;
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    mEnteredFrom = 0;
    if ((Entry == nullptr) || !Entry->VariableContext->IsDir) {
      return EFI_SUCCESS;
    }

    mEnteredFrom = QuestionId;
    return FileExplorerEnterDirectory (Entry);
  }

  // A directory is entered (on CHANGING), never chosen; the CHANGED that a
  // browser sends after a goto's CHANGING comes from the page that is gone.
  if (QuestionId == mEnteredFrom) {
    mEnteredFrom = 0;
    return EFI_SUCCESS;
  }

  if ((Entry == nullptr) || Entry->VariableContext->IsDir) {
    return EFI_SUCCESS;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Chosen = DuplicateDevicePath (Entry->VariableContext->DevicePath);
  if (Chosen == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (gFileExplorerPrivate.RetDevicePath != nullptr) {
    FreePool (gFileExplorerPrivate.RetDevicePath);
  }

  gFileExplorerPrivate.RetDevicePath = Chosen;
  if ((gFileExplorerPrivate.ChooseHandler == nullptr) || gFileExplorerPrivate.ChooseHandler (Chosen)) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
  }

  return EFI_SUCCESS;
}

}
