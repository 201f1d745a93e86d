/** @file
  The console variables (ConIn, ConOut, ErrOut and their Dev forms):
  connecting the devices they name, editing their instances, and pointing
  the system table's console fields at devices that work.

  The variables are multi-instance device paths written by the setup
  application, the operating system or a user's tool; each is checked to
  be a whole device path before its instances are walked.
**/
#include "InternalBootManagerLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Keeps the firmware's consoles usable by working from the device paths stored in the console
// variables. BmConnectDefaultConsoles drives it: BmConnectConsoleVariable connects each instance
// and has BmUpdateConsoleVariable drop the unreachable ones, then BmRefreshSystemTableConsole
// reads the variable again and points the system table at the first instance that offers the
// protocol. Connecting must come first, because the protocols looked up afterwards are installed
// by the drivers it starts. The reads go through BmReadDevicePathVariable, which returns a pool
// copy that the caller frees.
struct BmConsoleVariable {
  CONST CHAR16    *Name;
  UINT32          Attributes;
};

// Without the non-volatile attribute, the Dev variables do not survive a reset.
constexpr UINT32  mBmVolatileConsoleAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The position is the Index that callers pass. The first three entries are the ones
// BmConnectConsoleVariable accepts, so reordering the table would break its limit and the order
// list in BmConnectDefaultConsoles.
constexpr BmConsoleVariable  mBmConsoleVariables[] = {
  { u"ConIn",     BM_OPTION_VARIABLE_ATTRIBUTES },
  { u"ConOut",    BM_OPTION_VARIABLE_ATTRIBUTES },
  { u"ErrOut",    BM_OPTION_VARIABLE_ATTRIBUTES },
  { u"ConInDev",  mBmVolatileConsoleAttributes  },
  { u"ConOutDev", mBmVolatileConsoleAttributes  },
  { u"ErrOutDev", mBmVolatileConsoleAttributes  },
};

// The display-output node of an instance: an ACPI address node, or a
// controller node directly followed by one. NULL when there is none.
EFI_DEVICE_PATH_PROTOCOL *
BmFindDisplayNode (
  EFI_DEVICE_PATH_PROTOCOL  *Instance
  )
{
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Instance; !IsDevicePathEndType (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == ACPI_DEVICE_PATH) && (DevicePathSubType (Node) == ACPI_ADR_DP)) {
      return Node;
    }

    if ((DevicePathType (Node) == HARDWARE_DEVICE_PATH) && (DevicePathSubType (Node) == HW_CONTROLLER_DP)) {
      // Node is not an end node, so a following node exists, if just the end node, which fails the
      // test below. The controller node is returned, not its successor, so that the cut falls
      // before both.
      EFI_DEVICE_PATH_PROTOCOL  *Next = NextDevicePathNode (Node);
      if ((DevicePathType (Next) == ACPI_DEVICE_PATH) && (DevicePathSubType (Next) == ACPI_ADR_DP)) {
        return Node;
      }
    }
  }

  return nullptr;
}

// Connects one console instance; a video device is connected with all its
// outputs below it.
EFI_STATUS
BmConnectConsoleInstance (
  EFI_DEVICE_PATH_PROTOCOL  *Instance
  )
{
  // A short-form path does not start at a root bridge, so it cannot be walked node by node like a
  // full path.
  if (BmIsUsbShortFormNode (Instance)) {
    return BmConnectUsbShortFormPath (Instance);
  }

  EFI_DEVICE_PATH_PROTOCOL  *Display = BmFindDisplayNode (Instance);
  if (Display == nullptr) {
    return BmConnectDevicePath (Instance, nullptr);
  }

  // Cut in front of the display node: the copy ends there.
  UINTN                     Prefix = (UINTN)((UINT8 *)Display - (UINT8 *)Instance);
  // Example: behind a 12-byte ACPI root node and a 6-byte PCI node, Prefix is 18 and the copy
  // takes 22 bytes with its end node.
  EFI_DEVICE_PATH_PROTOCOL  *Cut   = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (Prefix + END_DEVICE_PATH_LENGTH);
  if (Cut == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (Cut, Instance, Prefix);
  SetDevicePathEndNode ((UINT8 *)Cut + Prefix);
  EFI_HANDLE  Video  = nullptr;
  EFI_STATUS  Status = BmConnectDevicePath (Cut, &Video);
  FreePool (Cut);
  if (!EFI_ERROR (Status)) {
    // The recursive connect lets the video driver create the outputs below the controller. Its
    // result is ignored: Status reports whether the controller itself was reached.
    gBS->ConnectController (Video, nullptr, nullptr, TRUE);
  }

  return Status;
}

} // namespace

EFI_STATUS
BmReadDevicePathVariable (
  IN  CONST CHAR16              *Name,
  IN  CONST EFI_GUID            *VendorGuid,
  OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT UINTN                     *Size OPTIONAL
  )
{
  VOID   *Data     = nullptr;
  UINTN  DataSize  = 0;
  *Path = nullptr;
  EFI_STATUS  Status = GetVariableAllocated (Name, VendorGuid, &Data, &DataSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The order matters: the length test comes before the nodes are looked at, and the size is
  // computed after the path proved valid. Requiring the exact size also rejects data with bytes
  // left over behind the final end node.
  if ((DataSize < END_DEVICE_PATH_LENGTH) ||
      !IsDevicePathValid ((EFI_DEVICE_PATH_PROTOCOL *)Data, DataSize) ||
      (GetDevicePathSize ((EFI_DEVICE_PATH_PROTOCOL *)Data) != DataSize))
  {
    FreePool (Data);
    return EFI_VOLUME_CORRUPTED;
  }

  *Path = (EFI_DEVICE_PATH_PROTOCOL *)Data;
  if (Size != nullptr) {
    *Size = DataSize;
  }

  return EFI_SUCCESS;
}

extern "C" EFI_STATUS
EFIAPI
BmUpdateConsoleVariable (
  IN UINTN                           Index,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Add OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Remove OPTIONAL
  )
{
  if (Index >= ARRAY_SIZE (mBmConsoleVariables)) {
    return EFI_INVALID_PARAMETER;
  }

  // This compares pointers: it catches both being null, or the same path given twice, where there
  // is nothing to change.
  if (Add == Remove) {
    return EFI_UNSUPPORTED;
  }

  CONST BmConsoleVariable   &Variable = mBmConsoleVariables[Index];
  EFI_DEVICE_PATH_PROTOCOL  *Current  = nullptr;
  EFI_STATUS                Status    = BmReadDevicePathVariable (Variable.Name, &gEfiGlobalVariableGuid, &Current,
                                                                  nullptr);
  // A stored value that could not be read this time (no memory, a device
  // error) is left alone: writing now would throw its instances away. An
  // absent or unusable one is started afresh.
  if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND) && (Status != EFI_VOLUME_CORRUPTED)) {
    return Status;
  }

  // Example: with A and B stored, Remove B and Add C, the first pass leaves A, the second finds
  // nothing matching C, and the append gives A, C. The second slot also serves as the flag for the
  // append: it stays null when Add is already present, so Add is not stored twice.
  CONST EFI_DEVICE_PATH_PROTOCOL  *Removals[2] = { Remove, nullptr };
  if ((Add != nullptr) && !BmPathHasInstance (Current, Add)) {
    Removals[1] = Add;
  }

  for (CONST EFI_DEVICE_PATH_PROTOCOL *Path : Removals) {
    // Current is null when the variable was absent or unusable, or when the first pass removed the
    // last instance.
    if ((Path == nullptr) || (Current == nullptr)) {
      continue;
    }

    EFI_DEVICE_PATH_PROTOCOL  *Kept = nullptr;
    Status = BmCopyUnmatchedInstances (Current, Path, &Kept);
    // The variable has not been written at this point, so a failure leaves the stored value as it
    // was.
    if (EFI_ERROR (Status)) {
      FreePool (Current);
      return Status;
    }

    FreePool (Current);
    Current = Kept;
  }

  if (Removals[1] != nullptr) {
    // The append allocates a new path, and with a null Current the result is Add alone. The old
    // buffer stays ours and is freed whether or not the append worked.
    EFI_DEVICE_PATH_PROTOCOL  *Grown = AppendDevicePathInstance (Current, Add);
    if (Grown == nullptr) {
      if (Current != nullptr) {
        FreePool (Current);
      }

      return EFI_OUT_OF_RESOURCES;
    }

    if (Current != nullptr) {
      FreePool (Current);
    }

    Current = Grown;
  }

  // When no instance is left, the size of zero deletes the variable.
  Status = gRT->SetVariable (
                  const_cast<CHAR16 *>(Variable.Name),
                  &gEfiGlobalVariableGuid,
                  Variable.Attributes,
                  (Current == nullptr) ? 0 : GetDevicePathSize (Current),
                  Current
                  );
  if (Current != nullptr) {
    FreePool (Current);
  }

  return Status;
}

extern "C" EFI_STATUS
EFIAPI
BmConnectConsoleVariable (
  IN UINTN  Index
  )
{
  if (Index > 2) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Console = nullptr;
  EFI_STATUS                Status   = BmReadDevicePathVariable (mBmConsoleVariables[Index].Name,
                                                                 &gEfiGlobalVariableGuid, &Console, nullptr);
  if (EFI_ERROR (Status)) {
    return EFI_UNSUPPORTED;
  }

  BOOLEAN                   Connected = FALSE;
  // Cursor walks a private copy, so BmUpdateConsoleVariable can rewrite the stored variable in the
  // middle of the loop. Console keeps the start of the buffer for the free at the end.
  EFI_DEVICE_PATH_PROTOCOL  *Cursor   = Console;
  while (Cursor != nullptr) {
    UINTN                     Size     = 0;
    EFI_DEVICE_PATH_PROTOCOL  *Instance = GetNextDevicePathInstance (&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }

    EFI_STATUS  Connect = BmConnectConsoleInstance (Instance);
    if (!EFI_ERROR (Connect)) {
      Connected = TRUE;
    } else if (Connect != EFI_OUT_OF_RESOURCES) {
      // A device that cannot be reached leaves the variable; one that could
      // not be tried for want of memory stays for the next start.
      BmUpdateConsoleVariable (Index, nullptr, Instance);
    }

    FreePool (Instance);
  }

  FreePool (Console);
  // One connected instance is enough for success, even if others were removed.
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

extern "C" BOOLEAN
EFIAPI
BmRefreshSystemTableConsole (
  IN     CONST CHAR16  *VariableName,
  IN     EFI_GUID      *ProtocolGuid,
  IN OUT EFI_HANDLE    *ConsoleHandle,
  IN OUT VOID          **ProtocolInterface
  )
{
  ASSERT (VariableName != NULL);
  ASSERT (ConsoleHandle != NULL);
  ASSERT (ProtocolInterface != NULL);
  // Repeats the assertions for builds that compile them out, and checks ProtocolGuid as well.
  if ((VariableName == nullptr) || (ProtocolGuid == nullptr) || (ConsoleHandle == nullptr) ||
      (ProtocolInterface == nullptr))
  {
    return FALSE;
  }

  // A handle that still carries the very interface in the system table needs no change. If the
  // device is gone or its protocol was reinstalled, the search below picks a replacement.
  if (*ConsoleHandle != nullptr) {
    VOID  *Interface = nullptr;
    if (!EFI_ERROR (gBS->HandleProtocol (*ConsoleHandle, ProtocolGuid, &Interface)) &&
        (Interface == *ProtocolInterface))
    {
      return FALSE;
    }
  }

  EFI_DEVICE_PATH_PROTOCOL  *Console = nullptr;
  if (EFI_ERROR (BmReadDevicePathVariable (VariableName, &gEfiGlobalVariableGuid, &Console, nullptr))) {
    return FALSE;
  }

  BOOLEAN                   Tried    = FALSE;
  BOOLEAN                   Changed  = FALSE;
  EFI_DEVICE_PATH_PROTOCOL  *Cursor  = Console;
  // The first usable instance wins, so the order of instances in the variable is their priority.
  while ((Cursor != nullptr) && !Changed) {
    UINTN                     Size      = 0;
    EFI_DEVICE_PATH_PROTOCOL  *Instance = GetNextDevicePathInstance (&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }

    Tried = TRUE;
    // LocateDevicePath moves this pointer, and Instance must stay at the start of its buffer to be
    // freed.
    EFI_DEVICE_PATH_PROTOCOL  *Remaining = Instance;
    EFI_HANDLE                Handle     = nullptr;
    VOID                      *Interface = nullptr;
    if (!EFI_ERROR (gBS->LocateDevicePath (ProtocolGuid, &Remaining, &Handle)) &&
        !EFI_ERROR (gBS->HandleProtocol (Handle, ProtocolGuid, &Interface)) && (Interface != nullptr))
    {
      if (CompareGuid (ProtocolGuid, &gEfiSimpleTextOutProtocolGuid)) {
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Out = (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)Interface;
        // Mode -1 means that no text mode has been set yet; mode 0 is the one that text output
        // devices must support.
        if ((Out->Mode != nullptr) && (Out->Mode->Mode == -1)) {
          Out->SetMode (Out, 0);
        }
      }

      *ConsoleHandle     = Handle;
      *ProtocolInterface = Interface;
      Changed            = TRUE;
    }

    FreePool (Instance);
  }

  FreePool (Console);
  // This reports a variable from which no instance could be taken, not instances that lacked the
  // protocol.
  if (!Tried) {
    DEBUG ((DEBUG_ERROR, "[Bds] No valid console instance is found for %s!\n", VariableName));
  }

  return Changed;
}

extern "C" EFI_STATUS
EFIAPI
BmConnectDefaultConsoles (
  VOID
  )
{
  // ConOut first, so that whatever follows can be seen.
  static constexpr UINTN  Order[] = { 1, 0, 2 };
  BOOLEAN                 AnyConnected = FALSE;
  for (UINTN Index : Order) {
    // There is no early exit: all three variables are tried even after one has connected.
    if (!EFI_ERROR (BmConnectConsoleVariable (Index))) {
      AnyConnected = TRUE;
    }
  }

  BOOLEAN  Changed = FALSE;
  // The |= operator runs each call, where a short-circuit || would skip the remaining consoles
  // after the first change.
  Changed |= BmRefreshSystemTableConsole (u"ConIn", &gEfiSimpleTextInProtocolGuid, &gST->ConsoleInHandle,
                                          (VOID **)&gST->ConIn);
  Changed |= BmRefreshSystemTableConsole (u"ConOut", &gEfiSimpleTextOutProtocolGuid, &gST->ConsoleOutHandle,
                                          (VOID **)&gST->ConOut);
  Changed |= BmRefreshSystemTableConsole (u"ErrOut", &gEfiSimpleTextOutProtocolGuid, &gST->StandardErrorHandle,
                                          (VOID **)&gST->StdErr);
  if (Changed) {
    // The checksum covers the header field that holds it, so that field has to be zero during the
    // calculation. Without a new value, the changed console fields would leave the table with a
    // wrong checksum.
    gST->Hdr.CRC32 = 0;
    gBS->CalculateCrc32 ((UINT8 *)&gST->Hdr, gST->Hdr.HeaderSize, &gST->Hdr.CRC32);
  }

  // The result tells whether a device was connected, not whether the system table changed.
  return AnyConnected ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
