/** @file
  Component name: user-readable names of a driver and of the controllers
  it manages, by language (ISO 639-2 codes (3 letters each, no separator)).
**/
#ifndef QUIL_PROTOCOL_COMPONENT_NAME_H_
#define QUIL_PROTOCOL_COMPONENT_NAME_H_

#include <Uefi/UefiBaseType.h>

// Lets a caller ask a driver for display names through two functions and a language list. The
// caller picks a code from SupportedLanguages and passes it as Language to either function, which
// hands back a CHAR16 string through its last argument.
#define EFI_COMPONENT_NAME_PROTOCOL_GUID \
  { 0x107A772C, 0xD5E1, 0x11D4, { 0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

typedef struct _EFI_COMPONENT_NAME_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME_GET_DRIVER_NAME)(
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  CHAR8                         *Language,
  CHAR16                        **DriverName
  );

// A NULL ChildHandle asks for the name of the controller itself, otherwise for that of the child.
typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME_GET_CONTROLLER_NAME)(
  EFI_COMPONENT_NAME_PROTOCOL  *This,
  EFI_HANDLE                    ControllerHandle,
  EFI_HANDLE                    ChildHandle,
  CHAR8                         *Language,
  CHAR16                        **ControllerName
  );

struct _EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME        GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME    GetControllerName;
  // Read in steps of three characters: "engfra" holds eng and fra.
  CHAR8                                      *SupportedLanguages;
};
static_assert (sizeof (EFI_COMPONENT_NAME_PROTOCOL) == 24, "UEFI layout");

inline EFI_GUID gEfiComponentNameProtocolGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_COMPONENT_NAME_H_
