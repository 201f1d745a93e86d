/** @file
  The driver's component names: "iSCSI Driver", and for a managed port
  "iSCSI IPv4 (MacString=...)", built when a query names the port's
  pass-thru child. The component name protocol speaks ISO 639-2 ("eng"),
  the component name 2 protocol RFC 4646 ("en").
**/
#include "IScsiDriver.h"

#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Tcp4.h>

namespace {

/// The formatted controller name fits this many bytes.
constexpr UINTN  mControllerNameSize = 300;

// One entry serves both name protocols, because its language list carries the ISO 639-2 and the
// RFC 4646 code together. The null entry ends the table and must stay last.
UnicodeStringTableEntry  mIScsiDriverNameTable[] = {
  { const_cast<CHAR8 *>("eng;en"), const_cast<CHAR16 *>(u"iSCSI Driver") },
  { nullptr,                       nullptr                              }
};

// Answers both controller name queries; Iso639Language says which kind of code Language and
// SupportedLanguages hold. The handles are checked first, then the name table is rebuilt if a
// child is given, and only then is it searched.
EFI_STATUS
ControllerNameOf (
  EFI_HANDLE   Controller,
  EFI_HANDLE   Child,
  CHAR8        *Language,
  CONST CHAR8  *SupportedLanguages,
  CHAR16       **ControllerName,
  BOOLEAN      Iso639Language
  )
{
  if (Controller == nullptr) {
    return EFI_UNSUPPORTED;
  }

  EFI_HANDLE  NicHandle = NetFindNicHandle (Controller, &gEfiTcp4ProtocolGuid);
  if (NicHandle == nullptr) {
    return EFI_UNSUPPORTED;
  }

  EFI_HANDLE  Binding = mIScsiDriverBinding.DriverBindingHandle;
  VOID        *Tag    = nullptr;
  // The tag's presence on the NIC handle is the whole test, and its value is not used.
  // GET_PROTOCOL takes no lasting hold on the handle, so no close is needed.
  EFI_STATUS  Status  = gBS->OpenProtocol (NicHandle, &IScsiControllerTagGuid, &Tag, Binding, NicHandle,
                                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Without a child nothing is rebuilt, and the lookup below uses the table as the last refresh
  // left it.
  if (Child != nullptr) {
    Status = TestChildHandle (Controller, Child, &gEfiTcp4ProtocolGuid);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *PassThru = nullptr;
    Status = gBS->OpenProtocol (Child, &gEfiExtScsiPassThruProtocolGuid, (VOID **) &PassThru, Binding, Child,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    // This must come before the lookup: it fills the table with the name of the port that owns
    // this pass-thru.
    Status = IScsiControllerNameCheck (PassThru);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  return LookupUnicodeString (Language, SupportedLanguages, mIScsiControllerNameTable, ControllerName,
                              Iso639Language);
}

} // namespace

// The null test has to be made here, since the refresh derives the port from the pointer's value
// without looking at it first.
extern "C" EFI_STATUS EFIAPI
IScsiControllerNameCheck (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *PassThru
  )
{
  return (PassThru == nullptr) ? EFI_INVALID_PARAMETER : IScsiControllerNameRefresh (PassThru);
}

// Rebuilds the one name table that all ports share, so it describes only the port asked about
// last. The MAC text is fetched before the old table is freed, so a failure there leaves that
// table intact.
extern "C" EFI_STATUS EFIAPI
IScsiControllerNameRefresh (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *PassThru
  )
{
  IScsiPortInstance  *Port = ISCSI_PORT_FROM_PASS_THRU (PassThru);
  CHAR16             MacText[ISCSI_MAC_TEXT_LENGTH];
  EFI_STATUS         Status = IScsiControllerMacText (Port->Controller, MacText);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // 300 bytes are 150 characters. The fixed text takes 23 and the longest MAC text 100, so with
  // the NUL at most 124 are used.
  CHAR16  Name[mControllerNameSize / sizeof (CHAR16)];
  UnicodeBufferPrint (Name, sizeof (Name), u"iSCSI IPv4 (MacString=%s)", MacText);
  if (mIScsiControllerNameTable != nullptr) {
    FreeUnicodeStringTable (mIScsiControllerNameTable);
    // The adds below take this pointer as their starting table, so it must not keep pointing at
    // freed memory.
    mIScsiControllerNameTable = nullptr;
  }

  // The same name goes in twice, once for each protocol's language code; TRUE marks the ISO 639-2
  // form, FALSE the RFC 4646 form.
  Status = AddUnicodeString ("eng", mIScsiComponentName.SupportedLanguages, &mIScsiControllerNameTable, Name, TRUE);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return AddUnicodeString ("en", mIScsiComponentName2.SupportedLanguages, &mIScsiControllerNameTable, Name, FALSE);
}

extern "C" EFI_STATUS EFIAPI
IScsiDriverName (
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  CHAR8                        *Language,
  CHAR16                       **DriverName
  )
{
  return LookupUnicodeString (Language, This->SupportedLanguages, mIScsiDriverNameTable, DriverName, TRUE);
}

extern "C" EFI_STATUS EFIAPI
IScsiDriverName2 (
  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  CHAR8                         *Language,
  CHAR16                        **DriverName
  )
{
  return LookupUnicodeString (Language, This->SupportedLanguages, mIScsiDriverNameTable, DriverName, FALSE);
}

extern "C" EFI_STATUS EFIAPI
IScsiControllerName (
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_HANDLE                   Child,
  CHAR8                        *Language,
  CHAR16                       **ControllerName
  )
{
  return ControllerNameOf (Controller, Child, Language, This->SupportedLanguages, ControllerName, TRUE);
}

extern "C" EFI_STATUS EFIAPI
IScsiControllerName2 (
  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  EFI_HANDLE                    Controller,
  EFI_HANDLE                    Child,
  CHAR8                         *Language,
  CHAR16                        **ControllerName
  )
{
  return ControllerNameOf (Controller, Child, Language, This->SupportedLanguages, ControllerName, FALSE);
}
