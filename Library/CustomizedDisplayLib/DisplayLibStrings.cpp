/** @file
  The display library's constructor and destructor: its string package in
  the HII database under the image handle, the strings loaded once in the
  language of the moment, the space buffer and the banner table.

  The constructor undoes its own work when a step fails, so an image that
  cannot start leaves nothing behind.
**/
#include "DisplayLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

extern "C" {

CHAR16          *mDisplayLibStrings[DISPLAY_LIB_LAST_STRING + 1];
EFI_HII_HANDLE  mDisplayLibHiiHandle;
CHAR16          *mSpaceBuffer;
BOOLEAN         mRedrawAll;
UINT16          (*gBannerData)[BANNER_COLUMNS];

}

namespace {

VOID
FreeLibraryData (
  VOID
  )
{
  UINTN  Id;

  for (Id = 0; Id <= DISPLAY_LIB_LAST_STRING; Id++) {
    if (mDisplayLibStrings[Id] != nullptr) {
      FreePool (mDisplayLibStrings[Id]);
      mDisplayLibStrings[Id] = nullptr;
    }
  }

  if (mSpaceBuffer != nullptr) {
    FreePool (mSpaceBuffer);
    mSpaceBuffer = nullptr;
  }

  if (gBannerData != nullptr) {
    FreePool (gBannerData);
    gBannerData = nullptr;
  }

  if (mDisplayLibHiiHandle != nullptr) {
    HiiRemovePackages (mDisplayLibHiiHandle);
    mDisplayLibHiiHandle = nullptr;
  }
}

/// TRUE when the package holds the string (in the language every image's
/// own package has).
BOOLEAN
PackageHolds (
  EFI_HII_HANDLE  HiiHandle,
  EFI_STRING_ID   Id
  )
{
  UINTN  Size = 0;

  return gHiiString->GetString (gHiiString, "en-US", HiiHandle, Id, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
}

}  // namespace

extern "C" {

CHAR16 *
EFIAPI
LoadOwnString (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_STRING_ID   Id,
  IN CONST CHAR16    *Fallback
  )
{
  CHAR16  *Text;

  Text = HiiGetString (HiiHandle, Id, nullptr);
  if ((Text != nullptr) || PackageHolds (HiiHandle, Id)) {
    return Text;
  }

  return (CHAR16 *)AllocateCopyPool (StrSize (Fallback), Fallback);
}

EFI_STATUS
EFIAPI
CustomizedDisplayLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINTN  Id;
  UINTN  Index;

  mDisplayLibHiiHandle = HiiAddPackages (&DisplayLibStringPackageGuid, ImageHandle, CustomizedDisplayLibStrings, NULL);
  if (mDisplayLibHiiHandle == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The language name (string 1) is the HII database's business.
  for (Id = STR_ENTER_SELECT; Id <= DISPLAY_LIB_LAST_STRING; Id++) {
    mDisplayLibStrings[Id] = LoadOwnString (mDisplayLibHiiHandle, (EFI_STRING_ID)Id, u"");
    if (mDisplayLibStrings[Id] == nullptr) {
      FreeLibraryData ();
      return EFI_OUT_OF_RESOURCES;
    }
  }

  mSpaceBuffer = (CHAR16 *)AllocatePool ((SPACE_BUFFER_LENGTH + 1) * sizeof (CHAR16));
  gBannerData  = (UINT16 (*)[BANNER_COLUMNS])AllocateZeroPool (BANNER_ROWS * BANNER_COLUMNS * sizeof (UINT16));
  if ((mSpaceBuffer == nullptr) || (gBannerData == nullptr)) {
    FreeLibraryData ();
    return EFI_OUT_OF_RESOURCES;
  }

  for (Index = 0; Index < SPACE_BUFFER_LENGTH; Index++) {
    mSpaceBuffer[Index] = u' ';
  }

  mSpaceBuffer[SPACE_BUFFER_LENGTH] = CHAR_NULL;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
CustomizedDisplayLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  FreeLibraryData ();
  return EFI_SUCCESS;
}

}  // extern "C"
