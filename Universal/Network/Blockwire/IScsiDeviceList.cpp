/** @file
  "iSCSIDeviceList": the ports that had iSCSI variables. Once after the
  driver loads, the stored list is compared with the network ports of the
  machine; the variables of ports that are gone are deleted, and the list
  is written anew from the ports present.
**/
#include "IScsiDriver.h"
#include "IScsiForm.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ManagedNetwork.h>

namespace {

/// The count of the list is one byte.
constexpr UINTN  mMostDevices = 255;

/// A present port's entry; FALSE when its MAC address cannot be read.
BOOLEAN
PortInfo (EFI_HANDLE Handle, IScsiMacInfo *Info)
{
  EFI_MAC_ADDRESS  Mac;
  UINTN            MacLength = 0;
  if (EFI_ERROR (NetQueryMacAddress (Handle, &Mac, &MacLength))) {
    return FALSE;
  }

  ZeroMem (Info, sizeof (*Info));
  CopyMem (Info->Mac, Mac.Addr, MacLength);
  Info->MacLen = (UINT8) MacLength;
  Info->VlanId = NetQueryVlanId (Handle);
  return TRUE;
}

BOOLEAN
SamePort (CONST IScsiMacInfo *Stored, CONST IScsiMacInfo *Present)
{
  return (BOOLEAN) ((Stored->MacLen == Present->MacLen) && (Stored->VlanId == Present->VlanId) &&
                    (CompareMem (Stored->Mac, Present->Mac, Present->MacLen) == 0));
}

/// Deletes the variables of the stored ports that no present port matched.
VOID
ForgetVanishedPorts (IScsiMacInfo *Stored, UINTN StoredCount, EFI_HANDLE *Handles, UINTN HandleCount)
{
  // Matched entries move to the front; the rest are ports that are gone.
  UINTN  Unmatched = 0;
  for (UINTN Index = 0; (Index < HandleCount) && (Unmatched < StoredCount); Index++) {
    IScsiMacInfo  Present;
    if (!PortInfo (Handles[Index], &Present)) {
      continue;
    }

    for (UINTN Candidate = Unmatched; Candidate < StoredCount; Candidate++) {
      if (SamePort (&Stored[Candidate], &Present)) {
        IScsiMacInfo  Swap = Stored[Unmatched];
        Stored[Unmatched]  = Stored[Candidate];
        Stored[Candidate]  = Swap;
        Unmatched++;
        break;
      }
    }
  }

  for (UINTN Index = Unmatched; Index < StoredCount; Index++) {
    CHAR16  Name[ISCSI_MAC_TEXT_LENGTH];
    IScsiMacText (Stored[Index].Mac, MIN (Stored[Index].MacLen, sizeof (Stored[Index].Mac)), Stored[Index].VlanId,
                  Name);
    gRT->SetVariable (Name, &gEfiIScsiInitiatorNameProtocolGuid, 0, 0, nullptr);
    gRT->SetVariable (Name, &IScsiChapVariableGuid, 0, 0, nullptr);
  }
}

} // namespace

extern "C" VOID EFIAPI
IScsiSyncDeviceList (
  VOID
  )
{
  UINTN       HandleCount = 0;
  EFI_HANDLE  *Handles    = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                                          &HandleCount, &Handles)))
  {
    return;
  }

  VOID        *Stored    = nullptr;
  UINTN       StoredSize = 0;
  EFI_STATUS  Status     = GetVariableAllocated (ISCSI_DEVICE_LIST_NAME, &IScsiSetupFormsetGuid, &Stored, &StoredSize);
  if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND)) {
    FreePool (Handles);
    return;
  }

  if (!EFI_ERROR (Status)) {
    // A list whose count does not match its size is not trusted to name ports.
    IScsiDeviceListRecord  *List = (IScsiDeviceListRecord *) Stored;
    if ((StoredSize >= OFFSET_OF (IScsiDeviceListRecord, MacInfo)) &&
        (StoredSize == OFFSET_OF (IScsiDeviceListRecord, MacInfo) + List->NumDevice * sizeof (IScsiMacInfo)))
    {
      ForgetVanishedPorts (List->MacInfo, List->NumDevice, Handles, HandleCount);
    }

    FreePool (Stored);
  }

  UINTN                  Room = MIN (HandleCount, mMostDevices);
  UINTN                  Size = OFFSET_OF (IScsiDeviceListRecord, MacInfo) + Room * sizeof (IScsiMacInfo);
  IScsiDeviceListRecord  *List = (IScsiDeviceListRecord *) AllocateZeroPool (Size);
  if (List == nullptr) {
    FreePool (Handles);
    return;
  }

  for (UINTN Index = 0; (Index < HandleCount) && (List->NumDevice < Room); Index++) {
    if (PortInfo (Handles[Index], &List->MacInfo[List->NumDevice])) {
      List->NumDevice++;
    }
  }

  gRT->SetVariable (const_cast<CHAR16 *>(ISCSI_DEVICE_LIST_NAME), &IScsiSetupFormsetGuid, ISCSI_VARIABLE_ATTRIBUTES,
                    OFFSET_OF (IScsiDeviceListRecord, MacInfo) + List->NumDevice * sizeof (IScsiMacInfo), List);
  FreePool (List);
  FreePool (Handles);
}
