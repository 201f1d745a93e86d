/** @file
  Names of the drivers and controllers on the driver health lines: what the
  driver's component-name protocols answer (RFC 4646 first, then ISO 639-2,
  each in the platform's language when the driver offers it), else the text
  of a device path.
**/
#include "Wellcheck.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>

namespace {

/// One way of asking a driver for names: the protocol, the language
/// variable that names the platform's choice, and the default.
struct NameProtocol {
  EFI_GUID      *Guid;
  BOOLEAN       Iso639;
  CONST CHAR16  *LanguageVariable;
  CONST CHAR8   *DefaultLanguage;
};

CONST NameProtocol  mNameProtocols[] = {
  { &gEfiComponentName2ProtocolGuid, FALSE, u"PlatformLang", "en-US" },
  { &gEfiComponentNameProtocolGuid,  TRUE,  u"Lang",         "eng"   },
};

/// The language variable as a terminated ASCII text; an absent or
/// unreadable one is the empty text.
CHAR8 *
LanguageSetting (
  CONST CHAR16  *Name
  )
{
  VOID   *Value = nullptr;
  UINTN  Size   = 0;
  if (EFI_ERROR (GetGlobalVariableAllocated (Name, &Value, &Size))) {
    Size = 0;
  }

  //
  // The stored value need not carry its terminator.
  //
  CHAR8  *Text = (CHAR8 *)AllocateZeroPool (Size + 1);
  if ((Text != nullptr) && (Value != nullptr)) {
    CopyMem (Text, Value, Size);
  }

  if (Value != nullptr) {
    FreePool (Value);
  }

  return Text;
}

/// The best language of the driver's list for the platform's setting, or
/// the default; NULL when the driver offers neither.
CHAR8 *
PickDriverLanguage (
  CONST NameProtocol  &Kind,
  CONST CHAR8         *Supported
  )
{
  if (Supported == nullptr) {
    return nullptr;
  }

  CHAR8  *Setting = LanguageSetting (Kind.LanguageVariable);
  if (Setting == nullptr) {
    return nullptr;
  }

  CHAR8  *Best = SelectBestLanguage (Supported, Kind.Iso639, Setting, Kind.DefaultLanguage, nullptr);
  FreePool (Setting);
  return Best;
}

/// The driver's own name for itself (no controller) or for a controller
/// and child, as a pool copy; NULL when no protocol answers.
CHAR16 *
AskComponentNames (
  EFI_HANDLE  DriverHandle,
  EFI_HANDLE  ControllerHandle,
  EFI_HANDLE  ChildHandle
  )
{
  for (CONST NameProtocol &Kind : mNameProtocols) {
    //
    // Both protocols have the same members in the same places; only their
    // language codes differ.
    //
    EFI_COMPONENT_NAME2_PROTOCOL  *Names = nullptr;
    if (EFI_ERROR (gBS->HandleProtocol (DriverHandle, Kind.Guid, (VOID **)&Names)) || (Names == nullptr)) {
      continue;
    }

    CHAR8  *Language = PickDriverLanguage (Kind, Names->SupportedLanguages);
    if (Language == nullptr) {
      continue;
    }

    CHAR16      *Name = nullptr;
    EFI_STATUS  Status;
    if (ControllerHandle == nullptr) {
      Status = Names->GetDriverName (Names, Language, &Name);
    } else {
      Status = Names->GetControllerName (Names, ControllerHandle, ChildHandle, Language, &Name);
    }

    FreePool (Language);
    if (!EFI_ERROR (Status) && (Name != nullptr)) {
      return (CHAR16 *)AllocateCopyPool (StrSize (Name), Name);
    }
  }

  return nullptr;
}

CHAR16 *
PathTextOf (
  EFI_HANDLE  Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (Handle);
  return (Path == nullptr) ? nullptr : ConvertDevicePathToText (Path, FALSE, TRUE);
}

}  // namespace

CHAR16 *
DescribeDriver (
  EFI_HANDLE  DriverHandle
  )
{
  CHAR16  *Name = AskComponentNames (DriverHandle, nullptr, nullptr);
  return (Name != nullptr) ? Name : PathTextOf (DriverHandle);
}

CHAR16 *
DescribeController (
  EFI_HANDLE  ChildHandle,
  EFI_HANDLE  ControllerHandle,
  EFI_HANDLE  DriverHandle
  )
{
  CHAR16  *Name = AskComponentNames (DriverHandle, ControllerHandle, ChildHandle);
  return (Name != nullptr) ? Name : PathTextOf ((ChildHandle != nullptr) ? ChildHandle : ControllerHandle);
}
