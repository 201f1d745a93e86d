/** @file
  Event groups that firmware components signal and listen to.
**/
#ifndef QUIL_GUID_EVENT_GROUP_H_
#define QUIL_GUID_EVENT_GROUP_H_

#include <Uefi/UefiBaseType.h>

// Identifies event groups by GUID in two forms: a brace-list macro for static initialisers and an
// inline variable whose address can be passed to a call. Events created with CreateEventEx under
// the same GUID are notified together when one of them is signalled. Nothing here creates or
// signals an event.
#define EFI_EVENT_GROUP_EXIT_BOOT_SERVICES \
  { 0x27ABF055, 0xB1B8, 0x4C26, { 0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF } }

// Signalled during SetVirtualAddressMap, which is when runtime code must convert the pointers it
// has stored.
#define EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE \
  { 0x13FA7698, 0xC831, 0x49C7, { 0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96 } }

#define EFI_EVENT_GROUP_MEMORY_MAP_CHANGE \
  { 0x78BEE926, 0x692F, 0x48FD, { 0x9E, 0xDB, 0x01, 0x42, 0x2E, 0xF0, 0xD7, 0xAB } }

#define EFI_EVENT_GROUP_READY_TO_BOOT \
  { 0x7CE88FB3, 0x4BD7, 0x4679, { 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B } }

#define EFI_EVENT_GROUP_DXE_DISPATCH_GUID \
  { 0x7081E22F, 0xCAC6, 0x4053, { 0x94, 0x68, 0x67, 0x57, 0x82, 0xCF, 0x88, 0xE5 } }

#define EFI_END_OF_DXE_EVENT_GROUP_GUID \
  { 0x02CE967A, 0xDD7E, 0x4FFC, { 0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80 } }

/// Legacy-boot event group (signalled before a legacy operating system starts).
#define EFI_EVENT_LEGACY_BOOT_GUID \
  { 0x2A571201, 0x4966, 0x47F6, { 0x8B, 0x86, 0xF3, 0x1E, 0x41, 0xF3, 0x2F, 0x10 } }

// Inline lets several source files include this definition and still share one object. It is not
// const, so a write would change the GUID for every user.
inline EFI_GUID gEfiEventExitBootServicesGuid     = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
inline EFI_GUID gEfiEventVirtualAddressChangeGuid = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
inline EFI_GUID gEfiEventMemoryMapChangeGuid      = EFI_EVENT_GROUP_MEMORY_MAP_CHANGE;
inline EFI_GUID gEfiEventReadyToBootGuid          = EFI_EVENT_GROUP_READY_TO_BOOT;
inline EFI_GUID gEfiEventDxeDispatchGuid          = EFI_EVENT_GROUP_DXE_DISPATCH_GUID;
inline EFI_GUID gEfiEndOfDxeEventGroupGuid        = EFI_END_OF_DXE_EVENT_GROUP_GUID;
inline EFI_GUID LegacyBootEventGroupGuid           = EFI_EVENT_LEGACY_BOOT_GUID;

#endif // QUIL_GUID_EVENT_GROUP_H_
