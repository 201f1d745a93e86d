/** @file
  Network devices of the device manager: whether a setup form set belongs
  to a network device (its owner's device path holds a MAC node, or the
  PCI function it names is opened by a child that does), the MAC text that
  names a device, and the list of devices on form 0x1001.

  Device paths come from other drivers: a node is read only as far as its
  length reaches, and a node too short for its fields does not count.
**/
#include "DeviceManager.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>

MacDeviceListEntry  *MacDeviceList     = nullptr;
UINTN               CurListLen         = 0;
UINTN               MaxListLen         = 0;
CHAR16              *SelectedMacString = nullptr;

namespace {

/// The next node, or NULL at the end node or a node whose length cannot be walked.
CONST EFI_DEVICE_PATH_PROTOCOL *
NodeAfter (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  if (IsDevicePathEnd (Node) || (DevicePathNodeLength (Node) < sizeof (EFI_DEVICE_PATH_PROTOCOL))) {
    return nullptr;
  }

  Node = NextDevicePathNode (Node);
  return IsDevicePathEnd (Node) ? nullptr : Node;
}

BOOLEAN
IsNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node,
  IN UINT8                           SubType,
  IN UINTN                           Size
  )
{
  return (DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == SubType) &&
         (DevicePathNodeLength (Node) >= Size);
}

/// The first MAC node of the path, or NULL.
CONST EFI_DEVICE_PATH_PROTOCOL *
FindMacNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = IsDevicePathEnd (Path) ? nullptr : Path; Node != nullptr; Node = NodeAfter (Node)) {
    if (IsNode (Node, MSG_MAC_ADDR_DP, sizeof (MAC_ADDR_DEVICE_PATH))) {
      return Node;
    }
  }

  return nullptr;
}

///
/// Adds a device by its MAC text to the list, unless an entry has the same
/// text already. FALSE when nothing was added; *Status then tells a
/// duplicate (unchanged) from a list that could not be read or grown.
///
BOOLEAN
AddMacListEntry (
  IN     CONST CHAR16  *MacText,
  IN OUT EFI_STATUS    *Status
  )
{
  for (UINTN Index = 0; Index < CurListLen; Index++) {
    CHAR16   *Listed = HiiGetString (gDeviceManagerPrivate.HiiHandle, MacDeviceList[Index].PromptId, nullptr);
    BOOLEAN  Same    = (Listed == nullptr) || (StrCmp (Listed, MacText) == 0);
    if (Listed != nullptr) {
      FreePool (Listed);
    } else {
      *Status = EFI_OUT_OF_RESOURCES;
    }

    if (Same) {
      return FALSE;
    }
  }

  // The list grows when the next entry would fill it.
  if (CurListLen + 1 >= MaxListLen) {
    MacDeviceListEntry  *Grown = (MacDeviceListEntry *)ReallocatePool (
                                                          CurListLen * sizeof (MacDeviceListEntry),
                                                          (MaxListLen + MAC_DEVICE_LIST_STEP) * sizeof (MacDeviceListEntry),
                                                          MacDeviceList
                                                          );
    if (Grown == nullptr) {
      *Status = EFI_OUT_OF_RESOURCES;
      return FALSE;
    }

    MacDeviceList = Grown;
    MaxListLen   += MAC_DEVICE_LIST_STEP;
  }

  EFI_STRING_ID  PromptId = HiiSetString (gDeviceManagerPrivate.HiiHandle, 0, (EFI_STRING)MacText, nullptr);
  if (PromptId == 0) {
    *Status = EFI_OUT_OF_RESOURCES;
    return FALSE;
  }

  MacDeviceList[CurListLen].PromptId   = PromptId;
  MacDeviceList[CurListLen].QuestionId = (EFI_QUESTION_ID)(QUESTION_FIRST_MAC_ENTRY + CurListLen);
  CurListLen++;
  return TRUE;
}

///
/// TRUE when the path holds a MAC node; *Need then says whether the form
/// set shows on FormId: always on form 0x1000; on form 0x1001 when its MAC
/// text is new to the list (it is added); on form 0x1002 when its MAC text
/// is the chosen device's. A MAC text that cannot be made for want of
/// memory sets *Status.
///
BOOLEAN
CheckMacDevicePath (
  IN     CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN     EFI_FORM_ID                     FormId,
  OUT    BOOLEAN                         *Need,
  IN OUT EFI_STATUS                      *Status
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *MacNode;
  CHAR16                          *MacText;

  *Need   = FALSE;
  MacNode = FindMacNode (Path);
  if (MacNode == nullptr) {
    return FALSE;
  }

  if (FormId == DEVICE_MANAGER_FORM_ID) {
    *Need = TRUE;
    return TRUE;
  }

  MacText = FormatMacString (MacNode);
  if (MacText == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return TRUE;
  }

  if (FormId == NETWORK_DEVICE_LIST_FORM_ID) {
    *Need = AddMacListEntry (MacText, Status);
  } else if (FormId == NETWORK_DEVICE_FORM_ID) {
    *Need = (SelectedMacString != nullptr) && (StrCmp (MacText, SelectedMacString) == 0);
  }

  FreePool (MacText);
  return TRUE;
}

///
/// A package list whose owner names no MAC node: the controller its path
/// names whole, and the children that opened its PCI I/O. FALSE when the
/// path names no controller whole.
///
BOOLEAN
NeedNetworkEntryOfChildren (
  IN     EFI_DEVICE_PATH_PROTOCOL  *DriverPath,
  IN     EFI_FORM_ID               FormId,
  OUT    UINTN                     *Count,
  IN OUT EFI_STATUS                *Status
  )
{
  EFI_DEVICE_PATH_PROTOCOL             *Remaining;
  EFI_HANDLE                           Controller;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY  *Openers;
  UINTN                                OpenerCount;
  BOOLEAN                              Need;

  Remaining = DriverPath;
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Controller)) ||
      !IsDevicePathEnd (Remaining))
  {
    return FALSE;
  }

  EFI_STATUS  Opened = gBS->OpenProtocolInformation (Controller, &gEfiPciIoProtocolGuid, &Openers, &OpenerCount);
  if (EFI_ERROR (Opened)) {
    // A controller without PCI I/O is no network device; one whose openers
    // cannot be listed is not known to be one.
    if (Opened == EFI_OUT_OF_RESOURCES) {
      *Status = Opened;
    }

    return FALSE;
  }

  Need = FALSE;
  for (UINTN Index = 0; Index < OpenerCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL  *ChildPath;
    BOOLEAN                   ChildNeed;

    if (((Openers[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) ||
        EFI_ERROR (
          gBS->OpenProtocol (
                 Openers[Index].ControllerHandle,
                 &gEfiDevicePathProtocolGuid,
                 (VOID **)&ChildPath,
                 gImageHandle,
                 nullptr,
                 EFI_OPEN_PROTOCOL_GET_PROTOCOL
                 )
          ))
    {
      continue;
    }

    if (!CheckMacDevicePath (ChildPath, FormId, &ChildNeed, Status)) {
      continue;
    }

    Need = ChildNeed;
    if (FormId != NETWORK_DEVICE_LIST_FORM_ID) {
      break;
    }

    // On the device list every child with a new MAC text counts, and the
    // form set stands for all of them, whatever the last child found.
    if (ChildNeed) {
      (*Count)++;
    }

    Need = *Count > 0;
  }

  FreePool (Openers);
  return Need;
}

}  // namespace

CHAR16 *
FormatMacString (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *MacNode
  )
{
  CONST MAC_ADDR_DEVICE_PATH  *Mac = (CONST MAC_ADDR_DEVICE_PATH *)MacNode;
  UINTN                       Length;
  UINTN                       Capacity;
  CHAR16                      *Text;
  UINTN                       Used;
  CONST VLAN_DEVICE_PATH      *Vlan;

  if (!IsNode (MacNode, MSG_MAC_ADDR_DP, sizeof (MAC_ADDR_DEVICE_PATH))) {
    return nullptr;
  }

  Length   = (Mac->IfType == 0x01 || Mac->IfType == 0x00) ? 6 : sizeof (EFI_MAC_ADDRESS);
  Capacity = 3 * Length + 9;
  Text     = (CHAR16 *)AllocateZeroPool (Capacity * sizeof (CHAR16));
  if (Text == nullptr) {
    return nullptr;
  }

  Used = UnicodeBufferPrint (Text, Capacity * sizeof (CHAR16), u"MAC:");
  for (UINTN Index = 0; Index < Length; Index++) {
    Used += UnicodeBufferPrint (
              Text + Used,
              (Capacity - Used) * sizeof (CHAR16),
              Index == 0 ? u"%02X" : u":%02X",
              Mac->MacAddress.Addr[Index]
              );
  }

  // The VLAN of the path, the last one after the MAC node.
  Vlan = nullptr;
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = NodeAfter (MacNode); Node != nullptr; Node = NodeAfter (Node)) {
    if (IsNode (Node, MSG_VLAN_DP, sizeof (VLAN_DEVICE_PATH))) {
      Vlan = (CONST VLAN_DEVICE_PATH *)Node;
    }
  }

  if (Vlan != nullptr) {
    UnicodeBufferPrint (Text + Used, (Capacity - Used) * sizeof (CHAR16), u"\\%04X", Vlan->VlanId);
  }

  return Text;
}

BOOLEAN
NeedNetworkEntry (
  IN     EFI_HII_HANDLE  Handle,
  IN     EFI_FORM_ID     FormId,
  OUT    UINTN           *Count,
  IN OUT EFI_STATUS      *Status
  )
{
  EFI_HANDLE                DriverHandle;
  EFI_DEVICE_PATH_PROTOCOL  *DriverPath;
  BOOLEAN                   Need;

  *Count = 0;
  if (EFI_ERROR (gHiiDatabase->GetPackageListHandle (gHiiDatabase, Handle, &DriverHandle)) ||
      EFI_ERROR (gBS->HandleProtocol (DriverHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DriverPath)))
  {
    return FALSE;
  }

  if (CheckMacDevicePath (DriverPath, FormId, &Need, Status)) {
    if ((FormId == NETWORK_DEVICE_LIST_FORM_ID) && Need) {
      *Count = 1;
    }

    return Need;
  }

  return NeedNetworkEntryOfChildren (DriverPath, FormId, Count, Status);
}

VOID
FreeNetworkDeviceList (
  VOID
  )
{
  if (MacDeviceList != nullptr) {
    FreePool (MacDeviceList);
    MacDeviceList = nullptr;
  }

  CurListLen = 0;
  MaxListLen = 0;
  if (SelectedMacString != nullptr) {
    FreePool (SelectedMacString);
    SelectedMacString = nullptr;
  }
}
