/** @file
  The driver's component names: its own name, and the name of each IPv4
  child, which shows the child's station address once it is configured.
**/
#include "Inetcore.h"

#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

extern "C" {

/// Characters of a controller name, its terminator included.
#define IP4_CONTROLLER_NAME_LENGTH  80

// The tables below take the addresses of these two static members, which are defined further down,
// so both are declared ahead.
static EFI_STATUS EFIAPI Ip4DriverName2 (EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language,
                                                         CHAR16 **DriverName);
static EFI_STATUS EFIAPI Ip4ControllerName2 (EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                             EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                                                             CHAR8 *Language, CHAR16 **ControllerName);

static CHAR8  mIp4Iso639Languages[]  = "eng";
static CHAR8  mIp4Rfc4646Languages[] = "en";

EFI_COMPONENT_NAME_PROTOCOL   gIp4ComponentName = {
  Ip4DriverName,
  Ip4ControllerName,
  mIp4Iso639Languages
};

EFI_COMPONENT_NAME2_PROTOCOL  gIp4ComponentName2 = {
  Ip4DriverName2,
  Ip4ControllerName2,
  mIp4Rfc4646Languages
};

// One row serves both protocols: the list holds the three-letter code for the ISO 639 lookup and
// the two-letter code for the RFC 4646 one.
static CHAR8  mIp4DriverNameLanguages[] = "eng;en";
static CHAR16 mIp4DriverName[]          = u"IP4 Network Service Driver";

// The row of null pointers ends the table, so a name in a further language goes before it.
static UnicodeStringTableEntry  mIp4DriverNameTable[] = {
  { mIp4DriverNameLanguages, mIp4DriverName },
  { nullptr,                 nullptr        }
};

// Holds the names of one child at a time, the last one asked about. Ip4UpdateControllerName frees
// and rebuilds it, so a name pointer from an earlier lookup must not be kept across the next one.
UnicodeStringTableEntry  *gIp4ControllerNameTable = nullptr;

static EFI_STATUS
Ip4LookupDriverName (
  CHAR8    *Language,
  CHAR8    *SupportedLanguages,
  CHAR16   **DriverName,
  BOOLEAN  Iso639Language
  )
{
  // Iso639Language has to match the form of SupportedLanguages: TRUE goes with "eng", FALSE with
  // "en".
  return LookupUnicodeString (Language, SupportedLanguages, mIp4DriverNameTable, DriverName, Iso639Language);
}

EFI_STATUS
EFIAPI
Ip4DriverName (
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  CHAR8                        *Language,
  CHAR16                       **DriverName
  )
{
  return Ip4LookupDriverName (Language, This->SupportedLanguages, DriverName, TRUE);
}

static EFI_STATUS
EFIAPI
Ip4DriverName2 (
  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  CHAR8                         *Language,
  CHAR16                        **DriverName
  )
{
  return Ip4LookupDriverName (Language, This->SupportedLanguages, DriverName, FALSE);
}

EFI_STATUS
Ip4UpdateControllerName (
  EFI_IP4_PROTOCOL  *Ip4
  )
{
  EFI_IP4_MODE_DATA  ModeData;
  // The null pointers leave out the managed network and simple network mode data. A failure
  // returns before the table is touched, so the previous names stay.
  EFI_STATUS         Status = Ip4->GetModeData (Ip4, &ModeData, nullptr, nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (gIp4ControllerNameTable != nullptr) {
    FreeUnicodeStringTable (gIp4ControllerNameTable);
    // AddUnicodeString extends the table it is given; without the reset it would work on freed
    // memory.
    gIp4ControllerNameTable = nullptr;
  }

  CHAR16  Name[IP4_CONTROLLER_NAME_LENGTH];
  // The station address means something only once the child is configured; until then a fixed text
  // stands in for it.
  if (ModeData.IsStarted && ModeData.IsConfigured) {
    CONST UINT8  *Address = ModeData.ConfigData.StationAddress.Addr;
    UnicodeBufferPrint (Name, sizeof (Name), u"IPv4 (SrcIP=%d.%d.%d.%d)", Address[0], Address[1], Address[2],
                        Address[3]);
  } else {
    UnicodeBufferPrint (Name, sizeof (Name), u"IPv4 (Not started)");
  }

  // The same text goes in under each language code, so that either protocol finds it with its own
  // kind of lookup.
  Status = AddUnicodeString ("eng", gIp4ComponentName.SupportedLanguages, &gIp4ControllerNameTable, Name, TRUE);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return AddUnicodeString ("en", gIp4ComponentName2.SupportedLanguages, &gIp4ControllerNameTable, Name, FALSE);
}

static EFI_STATUS
Ip4LookupControllerName (
  EFI_HANDLE  Controller,
  EFI_HANDLE  ChildHandle,
  CHAR8       *Language,
  CHAR8       *SupportedLanguages,
  CHAR16      **ControllerName,
  BOOLEAN     Iso639Language
  )
{
  // Without a child the question is about the controller itself, which gets no name here.
  if (ChildHandle == nullptr) {
    return EFI_UNSUPPORTED;
  }

  // Only the children this driver made over the controller's managed
  // network are named here.
  EFI_STATUS  Status = TestChildHandle (Controller, ChildHandle, &gEfiManagedNetworkProtocolGuid);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_IP4_PROTOCOL  *Ip4;
  // An open with GET_PROTOCOL needs no matching close, so the returns below have nothing to undo.
  Status = gBS->OpenProtocol (ChildHandle, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&Ip4),
                              gIp4DriverBinding.DriverBindingHandle, ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The table is rebuilt for each question, so the name follows the child's present address and
  // not that of another child asked about before.
  Status = Ip4UpdateControllerName (Ip4);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return LookupUnicodeString (Language, SupportedLanguages, gIp4ControllerNameTable, ControllerName, Iso639Language);
}

EFI_STATUS
EFIAPI
Ip4ControllerName (
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  EFI_HANDLE                   Controller,
  EFI_HANDLE                   ChildHandle,
  CHAR8                        *Language,
  CHAR16                       **ControllerName
  )
{
  return Ip4LookupControllerName (Controller, ChildHandle, Language, This->SupportedLanguages, ControllerName, TRUE);
}

static EFI_STATUS
EFIAPI
Ip4ControllerName2 (
  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  EFI_HANDLE                    Controller,
  EFI_HANDLE                    ChildHandle,
  CHAR8                         *Language,
  CHAR16                        **ControllerName
  )
{
  return Ip4LookupControllerName (Controller, ChildHandle, Language, This->SupportedLanguages, ControllerName, FALSE);
}

}
