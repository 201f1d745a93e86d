/** @file
  The device manager's private data: its form set's handles, the list of
  network devices by MAC text, and the MAC text the user chose.
**/
#ifndef QUIL_DEVICE_MANAGER_H_
#define QUIL_DEVICE_MANAGER_H_

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>

#include "DeviceManagerHii.h"

#define DEVICE_MANAGER_CALLBACK_DATA_SIGNATURE  SIGNATURE_32 ('D', 'M', 'C', 'B')

struct DeviceManagerCallbackData {
  UINTN                             Signature;
  EFI_HII_HANDLE                    HiiHandle;
  EFI_HANDLE                        DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL    ConfigAccess;
};

extern DeviceManagerCallbackData  gDeviceManagerPrivate;

/// A network device of form 0x1001: its MAC text and its goto.
struct MacDeviceListEntry {
  EFI_STRING_ID      PromptId;    ///< the MAC text, a string of the device manager
  EFI_QUESTION_ID    QuestionId;  ///< 0x2000 + position
};

/// Entries the MAC list grows by.
constexpr UINTN  MAC_DEVICE_LIST_STEP = 10;

extern MacDeviceListEntry  *MacDeviceList;
extern UINTN               CurListLen;
extern UINTN               MaxListLen;

/// The MAC text of the device chosen on form 0x1001.
extern CHAR16  *SelectedMacString;

EFI_STATUS
BuildDeviceManagerForm (
  IN EFI_FORM_ID  FormId
  );

///
/// Whether the setup form set of the package list belongs to a network
/// device, and what that means for FormId (see CheckMacDevicePath); on
/// form 0x1001, *Count devices it names were new to the list. *Status
/// becomes EFI_OUT_OF_RESOURCES when that could not be told for want of
/// memory.
///
BOOLEAN
NeedNetworkEntry (
  IN     EFI_HII_HANDLE  Handle,
  IN     EFI_FORM_ID     FormId,
  OUT    UINTN           *Count,
  IN OUT EFI_STATUS      *Status
  );

/// "MAC:52:54:00:12:34:56", then "\0064" for a VLAN of the path (the last
/// one after the MAC node); NULL without memory or when a node is cut short.
CHAR16 *
FormatMacString (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *MacNode
  );

/// Empties the MAC list and forgets the chosen device.
VOID
FreeNetworkDeviceList (
  VOID
  );

#endif // QUIL_DEVICE_MANAGER_H_
