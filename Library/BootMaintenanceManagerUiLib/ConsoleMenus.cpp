/** @file
  The consoles and serial terminals of the boot maintenance pages: the
  devices that can serve as ConIn, ConOut and ErrOut (from ConInDev,
  ConOutDev and ErrOutDev), the COM terminals behind ISA serial ports with
  their line settings and terminal type, and how both go into the store
  and come back from it.

  Console variables come from other drivers and from earlier runs: each is
  checked to be a device path of its size before its nodes are walked, and
  a node's fields are read only when its length covers them. Terminals are
  looked up by the UID of their port.
**/
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Guid/TerminalTypes.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SerialIo.h>

#include "BootMaintenanceManagerUiLibHii.h"

// Keeps the consoles and COM terminals as menus of entries and moves their state between
// device-path variables, those entries and the browser's store. Loading rebuilds the menus: serial
// handles give the terminals, which then take line settings and console membership from the
// console variables, while the device-list variables give the other consoles. The fill functions
// copy entry state into the store and the apply functions copy edits back, down to the UART node
// of a terminal's path. Store slots go by menu position, so the menus must not be rebuilt between
// filling and applying. The four menus are shared global state.
BmmMenuOption  ConsoleInpMenu;
BmmMenuOption  ConsoleOutMenu;
BmmMenuOption  ConsoleErrMenu;
BmmMenuOption  ComTerminalMenu;

// The store and the terminal contexts hold a row's position in this table, not the rate itself:
// 9600 is index 4. Moving a row changes the meaning of indexes already held, so the order and the
// string beside each value must stay together.
CONST BmmValueString  BaudRateList[BMM_BAUD_RATE_COUNT] = {
  { 115200, STR_COM_BAUD_RATE_0  }, { 57600, STR_COM_BAUD_RATE_1  }, { 38400, STR_COM_BAUD_RATE_2  },
  { 19200,  STR_COM_BAUD_RATE_3  }, { 9600,  STR_COM_BAUD_RATE_4  }, { 7200,  STR_COM_BAUD_RATE_5  },
  { 4800,   STR_COM_BAUD_RATE_6  }, { 3600,  STR_COM_BAUD_RATE_7  }, { 2400,  STR_COM_BAUD_RATE_8  },
  { 2000,   STR_COM_BAUD_RATE_9  }, { 1800,  STR_COM_BAUD_RATE_10 }, { 1200,  STR_COM_BAUD_RATE_11 },
  { 600,    STR_COM_BAUD_RATE_12 }, { 300,   STR_COM_BAUD_RATE_13 }, { 150,   STR_COM_BAUD_RATE_14 },
  { 134,    STR_COM_BAUD_RATE_15 }, { 110,   STR_COM_BAUD_RATE_16 }, { 75,    STR_COM_BAUD_RATE_17 },
  { 50,     STR_COM_BAUD_RATE_18 }
};

CONST BmmValueString  DataBitsList[BMM_DATA_BITS_COUNT] = {
  { 5, STR_COM_DATA_BITS_0 }, { 6, STR_COM_DATA_BITS_1 }, { 7, STR_COM_DATA_BITS_2 }, { 8, STR_COM_DATA_BITS_3 }
};

// The values are the serial protocol's enumerators, which do not start at index 0: NoParity is 1
// but sits in row 0. DefaultParity has no row, so IndexIn keeps the previous index for a port that
// reports it.
CONST BmmValueString  ParityList[BMM_PARITY_COUNT] = {
  { NoParity,   STR_COM_PAR_0 }, { EvenParity,  STR_COM_PAR_1 }, { OddParity, STR_COM_PAR_2 },
  { MarkParity, STR_COM_PAR_3 }, { SpaceParity, STR_COM_PAR_4 }
};

CONST BmmValueString  StopBitsList[BMM_STOP_BITS_COUNT] = {
  { OneStopBit, STR_COM_STOP_BITS_0 }, { OneFiveStopBits, STR_COM_STOP_BITS_1 }, { TwoStopBits, STR_COM_STOP_BITS_2 }
};

CONST BmmValueString  FlowControlOptions[2] = {
  { 0, STR_NONE_FLOW_CONTROL }, { 1, STR_HARDWARE_FLOW_CONTROL }
};

// The position is the terminal type number used in TerminalType and COMTermType.
// TerminalPathOfType goes from number to GUID and TerminalTypeOfPath from GUID to number, so this
// table and TerminalTypeStrings must keep the same order.
EFI_GUID  TerminalTypeGuid[BMM_TERMINAL_TYPE_COUNT] = {
  EFI_PC_ANSI_GUID, EFI_VT_100_GUID, EFI_VT_100_PLUS_GUID, EFI_VT_UTF8_GUID, TTY_TERMINAL_GUID
};

CONST EFI_STRING_ID  TerminalTypeStrings[BMM_TERMINAL_TYPE_COUNT] = {
  STR_COM_TYPE_0, STR_COM_TYPE_1, STR_COM_TYPE_2, STR_COM_TYPE_3, STR_COM_TYPE_4
};

namespace {

/// A console: its variable, its devices' variable, its menu, and where its
/// checks and the terminals' membership are kept.
struct ConsoleKind {
  CONST CHAR16     *Name;
  CONST CHAR16     *DevName;
  BmmMenuOption    *Menu;
  // Byte offset of this console's check array within BmmNvData; ApplyConsoleChecks adds it to the
  // start of the store, so one routine serves the three arrays.
  UINTN            ChecksOffset;
  // Selects the flag of a terminal that belongs to this console, letting shared code set IsConIn,
  // IsConOut or IsStdErr without a switch.
  BOOLEAN BmmTerminalContext::*Member;
};

// LoadConsoleMenu indexes this table by kind minus BM_CONSOLE_IN_KIND, and LoadTerminalMenu visits
// it by fixed positions, so the rows must stay in the order in, out, error.
CONST ConsoleKind  mConsoles[] = {
  { u"ConIn",  u"ConInDev",  &ConsoleInpMenu, OFFSET_OF (BmmNvData, ConsoleInChecks),  &BmmTerminalContext::IsConIn  },
  { u"ConOut", u"ConOutDev", &ConsoleOutMenu, OFFSET_OF (BmmNvData, ConsoleOutChecks), &BmmTerminalContext::IsConOut },
  { u"ErrOut", u"ErrOutDev", &ConsoleErrMenu, OFFSET_OF (BmmNvData, ConsoleErrChecks), &BmmTerminalContext::IsStdErr },
};

/// A platform's own name for a console or terminal device (a pool string);
/// this platform gives none, and the device path's text serves.
CHAR16 *
DeviceNameHook (
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  return nullptr;
}

/// The name a console or terminal entry shows.
CHAR16 *
ConsoleDeviceName (
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  CHAR16  *Name = DeviceNameHook (DevicePath);
  return (Name != nullptr) ? Name : BmmDevicePathText (DevicePath);
}

CONST ConsoleKind *
ConsoleNamed (
  CONST CHAR16  *Name
  )
{
  for (CONST ConsoleKind &Kind : mConsoles) {
    if (StrCmp (Kind.Name, Name) == 0) {
      return &Kind;
    }
  }

  return nullptr;
}

// Accepts NULL so that the result of a lookup can be passed straight in. The cast is unchecked:
// the entry must come from the terminal menu, because console entries carry a BmmConsoleContext
// instead.
BmmTerminalContext *
TerminalContextOf (
  BmmMenuEntry  *Entry
  )
{
  return (Entry == nullptr) ? nullptr : (BmmTerminalContext *)Entry->VariableContext;
}

BOOLEAN
IsUartNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  return (DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == MSG_UART_DP) &&
         (DevicePathNodeLength (Node) >= sizeof (UART_DEVICE_PATH));
}

UINT32
UidOfIsaNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  // Device path nodes are packed and may start at any byte, hence the unaligned read. The length
  // is not tested here, so the caller must have accepted the node with IsIsaSerialNode first.
  return ReadUnaligned32 (&((CONST ACPI_HID_DEVICE_PATH *)Node)->UID);
}

/// A console variable that holds one whole device path of its size; NULL
/// when absent or damaged (the caller frees it). *Status is
/// EFI_OUT_OF_RESOURCES when it could not be read for want of memory.
EFI_DEVICE_PATH_PROTOCOL *
ReadConsoleVariable (
  CONST CHAR16  *Name,
  EFI_STATUS    *Status
  )
{
  VOID        *Value = nullptr;
  UINTN       Size   = 0;
  EFI_STATUS  Read   = GetGlobalVariableAllocated (Name, &Value, &Size);
  if (EFI_ERROR (Read)) {
    if (Read == EFI_OUT_OF_RESOURCES) {
      *Status = Read;
    }

    return nullptr;
  }

  // The order matters: GetDevicePathSize walks to the end node without a limit, so the bounded
  // check has to pass first. The size comparison then rejects bytes after the end node, for
  // example a 40-byte path in a 44-byte variable. A rejected value leaves *Status alone, so
  // callers treat it like an absent variable.
  if (!IsDevicePathValid ((EFI_DEVICE_PATH_PROTOCOL *)Value, Size) ||
      (GetDevicePathSize ((EFI_DEVICE_PATH_PROTOCOL *)Value) != Size))
  {
    FreePool (Value);
    return nullptr;
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)Value;
}

/// The first UART node of a path from its second node, or NULL.
UART_DEVICE_PATH *
FirstUartNode (
  EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  // The walk below starts by stepping over the first node, so a path that consists only of its end
  // node must be turned away before that step.
  if ((Path == nullptr) || IsDevicePathEnd (Path)) {
    return nullptr;
  }

  for (EFI_DEVICE_PATH_PROTOCOL *Node = NextDevicePathNode (Path); !IsDevicePathEnd (Node);
       Node = NextDevicePathNode (Node))
  {
    if (IsUartNode (Node)) {
      return (UART_DEVICE_PATH *)Node;
    }
  }

  return nullptr;
}

VOID
WriteUart (
  UART_DEVICE_PATH           *Uart,
  CONST BmmTerminalContext   &Terminal
  )
{
  // The baud rate is a 64-bit field in a packed node and needs an unaligned write; the other three
  // settings are single bytes.
  WriteUnaligned64 (&Uart->BaudRate, Terminal.BaudRate);
  Uart->DataBits = Terminal.DataBits;
  Uart->Parity   = Terminal.Parity;
  Uart->StopBits = Terminal.StopBits;
}

/// The line settings that a console variable's UART nodes hold go to the
/// terminals of their ports.
VOID
TakeUartAttributesFromVariable (
  EFI_DEVICE_PATH_PROTOCOL  *Variable
  )
{
  UINTN  Port = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = NextDevicePathNode (Variable);
       !(IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE));
       Node = NextDevicePathNode (Node))
  {
    if (IsIsaSerialNode (Node)) {
      Port = UidOfIsaNode (Node);
    } else if (IsUartNode (Node)) {
      BmmTerminalContext  *Terminal = TerminalContextOf (TerminalAtUid (Port));
      if (Terminal != nullptr) {
        CONST UART_DEVICE_PATH  *Uart = (CONST UART_DEVICE_PATH *)Node;
        Terminal->BaudRate = ReadUnaligned64 (&Uart->BaudRate);
        Terminal->DataBits = Uart->DataBits;
        Terminal->Parity   = Uart->Parity;
        Terminal->StopBits = Uart->StopBits;
        // The terminal's own path must follow the variable's settings as well: LoadTerminalMenu
        // later compares whole paths byte for byte, and a path still at 115200 would not match a
        // variable that holds the same port at 9600.
        UART_DEVICE_PATH  *Own = FirstUartNode (Terminal->DevicePath);
        if (Own != nullptr) {
          WriteUart (Own, *Terminal);
        }
      }
    }
  }
}

/// The terminal's path followed by the terminal-type node of type Type.
EFI_DEVICE_PATH_PROTOCOL *
TerminalPathOfType (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  UINTN                           Type
  )
{
  // The node lives on the stack only until AppendDevicePathNode has copied it into a new path,
  // which the caller frees. Type indexes the GUID table unchecked and must be below
  // BMM_TERMINAL_TYPE_COUNT. NULL means that memory ran out.
  VENDOR_DEVICE_PATH  Node;
  Node.Header.Type    = MESSAGING_DEVICE_PATH;
  Node.Header.SubType = MSG_VENDOR_DP;
  SetDevicePathNodeLength (&Node.Header, sizeof (VENDOR_DEVICE_PATH));
  CopyMem (&Node.Guid, &TerminalTypeGuid[Type], sizeof (EFI_GUID));
  return AppendDevicePathNode (Path, &Node.Header);
}

/// The index of Value in a table, or Current when it is not there.
UINT8
IndexIn (
  CONST BmmValueString  *Table,
  UINTN                 Count,
  UINT64                Value,
  UINT8                 Current
  )
{
  // With the baud rate table, 9600 returns 4, while a rate that no row lists returns Current, so
  // the caller's earlier choice stands.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].Value == Value) {
      return (UINT8)Index;
    }
  }

  return Current;
}

VOID
FillConsoleChecks (
  BmmMenuOption  *Menu,
  UINT8          *Checks
  )
{
  // Slot Index belongs to the entry at that menu position, and ApplyConsoleChecks reads the same
  // slots back. The second limit keeps the writes inside the array when the menu is longer than
  // the store allows.
  for (UINTN Index = 0; (Index < Menu->MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Index++) {
    BmmMenuEntry  *Entry = BmmMenuEntryAt (Menu, Index);
    if (Entry != nullptr) {
      Checks[Index] = ((BmmConsoleContext *)Entry->VariableContext)->IsActive;
    }
  }
}

}  // namespace

BOOLEAN
IsIsaSerialNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  // The length test comes before the HID is read, so a truncated ACPI node is refused without
  // touching bytes beyond it. PNP0501 is the ID of a 16550A-compatible COM port.
  return (DevicePathType (Node) == ACPI_DEVICE_PATH) && (DevicePathSubType (Node) == ACPI_DP) &&
         (DevicePathNodeLength (Node) >= sizeof (ACPI_HID_DEVICE_PATH)) &&
         (ReadUnaligned32 (&((CONST ACPI_HID_DEVICE_PATH *)Node)->HID) == EISA_PNP_ID (0x0501));
}

BmmMenuEntry *
TerminalAtUid (
  UINTN  Uid
  )
{
  // The menu is a zeroed global until its list is first set up; a NULL link then means no
  // terminals, and following it would fault.
  if (ComTerminalMenu.Head.ForwardLink == nullptr) {
    return nullptr;
  }

  for (LIST_ENTRY *Link = ComTerminalMenu.Head.ForwardLink; Link != &ComTerminalMenu.Head; Link = Link->ForwardLink) {
    BmmMenuEntry  *Entry = BMM_MENU_ENTRY_FROM_LINK (Link);
    if (Entry->OptionNumber == Uid) {
      return Entry;
    }
  }

  return nullptr;
}

// Only the first UART node counts, and the node directly before it must be the ISA serial port
// that supplies the UID. On FALSE, *Uid is left untouched.
BOOLEAN
UartUidOfHandle (
  EFI_HANDLE  Handle,
  UINT32      *Uid
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (Handle);
  if (Path == nullptr) {
    return FALSE;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Before = nullptr;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if (IsUartNode (Node)) {
      if ((Before == nullptr) || !IsIsaSerialNode (Before)) {
        return FALSE;
      }

      *Uid = UidOfIsaNode (Before);
      return TRUE;
    }

    Before = Node;
  }

  return FALSE;
}

// A selection sort by port UID. Handles without a UID are neither moved nor chosen, so they keep
// their places: handles with UIDs 1, none, 0 become 0, none, 1. The loop tests Index + 1 < Count
// because Count - 1 would wrap for an empty list.
VOID
SortSerialHandles (
  UINTN       Count,
  EFI_HANDLE  *Handles
  )
{
  for (UINTN Index = 0; Index + 1 < Count; Index++) {
    UINT32  Uid = 0;
    if (!UartUidOfHandle (Handles[Index], &Uid)) {
      continue;
    }

    UINTN   Lowest    = Index;
    UINT32  LowestUid = Uid;
    for (UINTN Later = Index + 1; Later < Count; Later++) {
      UINT32  LaterUid = 0;
      if (UartUidOfHandle (Handles[Later], &LaterUid) && (LaterUid < LowestUid)) {
        Lowest    = Later;
        LowestUid = LaterUid;
      }
    }

    if (Lowest != Index) {
      EFI_HANDLE  Swapped = Handles[Index];
      Handles[Index]  = Handles[Lowest];
      Handles[Lowest] = Swapped;
    }
  }
}

// Recognises a path whose last node is a known terminal type and whose first UART node directly
// follows an ISA serial port. For ACPI(PNP0501,0)/UART/VT100 the last node gives type 1, the node
// before the UART is the port, and the result is TRUE.
BOOLEAN
TerminalTypeOfPath (
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  UINT8                     *Type
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Last   = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *Uart   = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *Before = nullptr;
  EFI_DEVICE_PATH_PROTOCOL  *Prior  = nullptr;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    // Prior is updated only after this test, so at the first UART node it still points to the node
    // in front of it.
    if ((Uart == nullptr) && IsUartNode (Node)) {
      Uart   = Node;
      Before = Prior;
    }

    Prior = Node;
    Last  = Node;
  }

  if ((Last == nullptr) || (Uart == nullptr) || (DevicePathType (Last) != MESSAGING_DEVICE_PATH) ||
      (DevicePathSubType (Last) != MSG_VENDOR_DP) || (DevicePathNodeLength (Last) < sizeof (VENDOR_DEVICE_PATH)))
  {
    return FALSE;
  }

  BOOLEAN  Known = FALSE;
  for (UINTN Index = 0; Index < BMM_TERMINAL_TYPE_COUNT; Index++) {
    if (CompareGuid (&((VENDOR_DEVICE_PATH *)Last)->Guid, &TerminalTypeGuid[Index])) {
      *Type = (UINT8)Index;
      Known = TRUE;
      break;
    }
  }

  // *Type may already be written when this returns FALSE, for instance for a VT-UTF8 terminal on a
  // UART that is not behind an ISA port. Use it only on TRUE.
  return Known && (Before != nullptr) && IsIsaSerialNode (Before);
}

BOOLEAN
DevicePathsContain (
  EFI_DEVICE_PATH_PROTOCOL  *Multi,
  EFI_DEVICE_PATH_PROTOCOL  *Single
  )
{
  if ((Multi == nullptr) || (Single == nullptr)) {
    return FALSE;
  }

  //
  // Each instance in place: its nodes, then the end node that closes it,
  // compared with the same number of the path's bytes (the end nodes'
  // sub-types may differ).
  //
  UINTN                     SingleSize = GetDevicePathSize (Single);
  EFI_DEVICE_PATH_PROTOCOL  *Instance  = Multi;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL  *Node = Instance;
    while (!IsDevicePathEndType (Node)) {
      Node = NextDevicePathNode (Node);
    }

    UINTN  Nodes = (UINTN)((UINT8 *)Node - (UINT8 *)Instance);
    // A 40-byte path has 36 bytes of nodes and a 4-byte end node, so it can match only an instance
    // with 36 bytes of nodes. Testing the length first also keeps CompareMem inside both paths.
    if ((SingleSize == Nodes + END_DEVICE_PATH_LENGTH) && (CompareMem (Single, Instance, Nodes) == 0)) {
      return TRUE;
    }

    if (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return FALSE;
    }

    Instance = NextDevicePathNode (Node);
  }
}

// Copies the terminals' current settings into the UART nodes of a path. With AlsoTerminalPath
// FALSE, the walk goes on to the end of the whole path; with TRUE, it stops after the first UART
// node that has a terminal and updates that terminal's own path too. UART nodes whose port has no
// terminal stay unchanged.
EFI_STATUS
ApplyUartAttributes (
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  BOOLEAN                   AlsoTerminalPath
  )
{
  if ((DevicePath == nullptr) || IsDevicePathEnd (DevicePath)) {
    return EFI_SUCCESS;
  }

  UINTN  Port = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = NextDevicePathNode (DevicePath); !IsDevicePathEnd (Node);
       Node = NextDevicePathNode (Node))
  {
    if (IsIsaSerialNode (Node)) {
      Port = UidOfIsaNode (Node);
    }

    BmmTerminalContext  *Terminal = TerminalContextOf (TerminalAtUid (Port));
    if ((Terminal == nullptr) || !IsUartNode (Node)) {
      continue;
    }

    WriteUart ((UART_DEVICE_PATH *)Node, *Terminal);
    if (AlsoTerminalPath) {
      UART_DEVICE_PATH  *Own = FirstUartNode (Terminal->DevicePath);
      if (Own != nullptr) {
        WriteUart (Own, *Terminal);
      }

      break;
    }
  }

  return EFI_SUCCESS;
}

// Works in two passes. The first creates an entry per usable serial port with the port's current
// mode; the second reads the console variables, whose line settings replace those of the mode, and
// then derives membership and type. If no serial handle is found, the menu stays empty and the
// locate error is returned.
EFI_STATUS
LoadTerminalMenu (
  VOID
  )
{
  FreeBmmMenu (&ComTerminalMenu);
  UINTN       Count   = 0;
  EFI_HANDLE  *Ports  = nullptr;
  EFI_STATUS  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, &Count, &Ports);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Sorting first makes menu positions, and with them the store slots, follow the port UIDs
  // instead of the order in which handles were found.
  SortSerialHandles (Count, Ports);
  for (UINTN Index = 0; (Index < Count) && !EFI_ERROR (Status); Index++) {
    UINT32                  Uid   = 0;
    EFI_SERIAL_IO_PROTOCOL  *Io   = nullptr;
    // A handle is skipped, without failing the load, when it is not an ISA port, offers no usable
    // mode, or repeats a UID already listed. The UID is the lookup key, so a second entry with the
    // same one could never be found.
    if (!UartUidOfHandle (Ports[Index], &Uid) ||
        EFI_ERROR (gBS->HandleProtocol (Ports[Index], &gEfiSerialIoProtocolGuid, (VOID **)&Io)) || (Io == nullptr) ||
        (Io->Mode == nullptr) || (TerminalAtUid (Uid) != nullptr))
    {
      continue;
    }

    BmmMenuEntry  *Entry = NewBmmMenuEntry (BM_TERMINAL_CONTEXT_SELECT);
    // Set in advance so that both failure exits, no entry and no name, end the loop with this
    // error; only an entry that reaches the menu resets it.
    Status = EFI_OUT_OF_RESOURCES;
    if (Entry == nullptr) {
      break;
    }

    BmmTerminalContext  *Terminal = TerminalContextOf (Entry);
    // For terminals the option number is the port's UID, not the menu position; TerminalAtUid
    // depends on this.
    Entry->OptionNumber  = Uid;
    Terminal->DevicePath = DuplicateDevicePath (DevicePathFromHandle (Ports[Index]));
    Terminal->BaudRate   = Io->Mode->BaudRate;
    Terminal->DataBits   = (UINT8)Io->Mode->DataBits;
    Terminal->Parity     = (UINT8)Io->Mode->Parity;
    Terminal->StopBits   = (UINT8)Io->Mode->StopBits;
    if (NameMenuEntry (Entry, ConsoleDeviceName (Terminal->DevicePath), nullptr)) {
      ListInsertTail (&ComTerminalMenu.Head, &Entry->Link);
      ComTerminalMenu.MenuNumber++;
      Status = EFI_SUCCESS;
      continue;
    }

    FreeBmmMenuEntry (Entry);
  }

  FreePool (Ports);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Consoles[3];
  for (UINTN Kind = 0; Kind < ARRAY_SIZE (Consoles); Kind++) {
    //
    // ConOut, ConIn, ErrOut: the order the line settings are taken in.
    //
    CONST UINTN  Order[] = { 1, 0, 2 };
    Consoles[Order[Kind]] = ReadConsoleVariable (mConsoles[Order[Kind]].Name, &Status);
    if (Consoles[Order[Kind]] != nullptr) {
      // A later variable overrides an earlier one: if ConOut holds 115200 for a port and ErrOut
      // holds 9600, the terminal ends up at 9600. This must finish for the three variables before
      // the paths are compared below.
      TakeUartAttributesFromVariable (Consoles[Order[Kind]]);
    }
  }

  for (LIST_ENTRY *Link = ComTerminalMenu.Head.ForwardLink; !EFI_ERROR (Status) && (Link != &ComTerminalMenu.Head);
       Link = Link->ForwardLink)
  {
    BmmTerminalContext  *Terminal = TerminalContextOf (BMM_MENU_ENTRY_FROM_LINK (Link));
    Terminal->IsConIn      = FALSE;
    Terminal->IsConOut     = FALSE;
    Terminal->IsStdErr     = FALSE;
    Terminal->TerminalType = 0;
    for (UINTN Type = 0; Type < BMM_TERMINAL_TYPE_COUNT; Type++) {
      // The variables store a terminal as its port path plus a type node, so membership is tested
      // by building that path for each type in turn and looking for it among the variable's
      // instances.
      EFI_DEVICE_PATH_PROTOCOL  *Typed = TerminalPathOfType (Terminal->DevicePath, Type);
      if (Typed == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }

      CONST UINTN  Order[] = { 1, 0, 2 };
      for (UINTN Kind : Order) {
        if (DevicePathsContain (Consoles[Kind], Typed)) {
          Terminal->*mConsoles[Kind].Member = TRUE;
          // When variables name the same port with different types, the highest type number wins,
          // because the types are tried in ascending order: type 2 in ConOut and type 3 in ConIn
          // give 3, with both flags set.
          Terminal->TerminalType            = (UINT8)Type;
        }
      }

      FreePool (Typed);
    }
  }

  for (EFI_DEVICE_PATH_PROTOCOL *Console : Consoles) {
    if (Console != nullptr) {
      FreePool (Console);
    }
  }

  return Status;
}

EFI_STATUS
LoadConsoleMenu (
  UINTN  ConsoleKind
  )
{
  if ((ConsoleKind < BM_CONSOLE_IN_KIND) || (ConsoleKind > BM_CONSOLE_ERR_KIND)) {
    return EFI_UNSUPPORTED;
  }

  // The word struct is needed because the parameter ConsoleKind hides the type of that name.
  CONST struct ConsoleKind  &Kind = mConsoles[ConsoleKind - BM_CONSOLE_IN_KIND];
  FreeBmmMenu (Kind.Menu);
  EFI_STATUS                Status   = EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL  *Devices = ReadConsoleVariable (Kind.DevName, &Status);
  // An absent or damaged device list leaves Status at success, so the menu is simply empty; only a
  // lack of memory is reported.
  if (Devices == nullptr) {
    return Status;
  }

  EFI_DEVICE_PATH_PROTOCOL  *Console = ReadConsoleVariable (Kind.Name, &Status);
  EFI_DEVICE_PATH_PROTOCOL  *Rest    = Devices;
  while (!EFI_ERROR (Status) && (Rest != nullptr)) {
    UINTN                     Size      = 0;
    // Returns an allocated copy of the next instance and moves Rest forward, setting it to NULL
    // after the last. Devices keeps the start of the list so that it can be freed afterwards.
    EFI_DEVICE_PATH_PROTOCOL  *Instance = GetNextDevicePathInstance (&Rest, &Size);
    if (Instance == nullptr) {
      //
      // There was an instance left: only memory can be missing.
      //
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }

    BmmMenuEntry  *Entry = NewBmmMenuEntry (BM_CONSOLE_CONTEXT_SELECT);
    if (Entry == nullptr) {
      FreePool (Instance);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }

    BmmConsoleContext  *Context = (BmmConsoleContext *)Entry->VariableContext;
    UINT8              Type     = 0;
    // From here the instance belongs to the entry: the later exits free only the entry, not the
    // instance separately.
    Context->DevicePath = Instance;
    Context->IsTerminal = TerminalTypeOfPath (Instance, &Type);
    Context->IsActive   = DevicePathsContain (Console, Instance);
    if (Context->IsTerminal) {
      //
      // Terminals are offered through the terminal menu.
      //
      FreeBmmMenuEntry (Entry);
      continue;
    }

    // Numbered from the entries already kept, so skipped terminals leave no gaps: a device, a
    // terminal and another device become options 0 and 1.
    Entry->OptionNumber = Kind.Menu->MenuNumber;
    if (!NameMenuEntry (Entry, ConsoleDeviceName (Instance), nullptr)) {
      FreeBmmMenuEntry (Entry);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }

    ListInsertTail (&Kind.Menu->Head, &Entry->Link);
    Kind.Menu->MenuNumber++;
  }

  FreePool (Devices);
  if (Console != nullptr) {
    FreePool (Console);
  }

  return Status;
}

// Stops at the first console that fails; menus loaded before it stay filled, and the error goes to
// the caller.
EFI_STATUS
LoadConsoleMenus (
  VOID
  )
{
  EFI_STATUS  Status = EFI_SUCCESS;
  for (UINTN Kind = BM_CONSOLE_IN_KIND; (Kind <= BM_CONSOLE_ERR_KIND) && !EFI_ERROR (Status); Kind++) {
    Status = LoadConsoleMenu (Kind);
  }

  return Status;
}

VOID
FreeConsoleMenus (
  VOID
  )
{
  for (CONST ConsoleKind &Kind : mConsoles) {
    FreeBmmMenu (Kind.Menu);
  }

  FreeBmmMenu (&ComTerminalMenu);
}

VOID
FillConsoleInChecks (
  BmmCallbackData  *CallbackData
  )
{
  FillConsoleChecks (&ConsoleInpMenu, CallbackData->BmmFakeNvData.ConsoleInChecks);
}

VOID
FillConsoleOutChecks (
  BmmCallbackData  *CallbackData
  )
{
  FillConsoleChecks (&ConsoleOutMenu, CallbackData->BmmFakeNvData.ConsoleOutChecks);
}

VOID
FillConsoleErrChecks (
  BmmCallbackData  *CallbackData
  )
{
  FillConsoleChecks (&ConsoleErrMenu, CallbackData->BmmFakeNvData.ConsoleErrChecks);
}

VOID
FillTerminalAttributes (
  BmmCallbackData  *CallbackData
  )
{
  BmmNvData  &Edited = CallbackData->BmmFakeNvData;
  for (UINTN Index = 0; (Index < ComTerminalMenu.MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Index++) {
    BmmTerminalContext  *Terminal = TerminalContextOf (BmmMenuEntryAt (&ComTerminalMenu, Index));
    if (Terminal == nullptr) {
      continue;
    }

    Terminal->BaudRateIndex = IndexIn (BaudRateList, BMM_BAUD_RATE_COUNT, Terminal->BaudRate, Terminal->BaudRateIndex);
    Terminal->DataBitsIndex = IndexIn (DataBitsList, BMM_DATA_BITS_COUNT, Terminal->DataBits, Terminal->DataBitsIndex);
    Terminal->ParityIndex   = IndexIn (ParityList, BMM_PARITY_COUNT, Terminal->Parity, Terminal->ParityIndex);
    Terminal->StopBitsIndex = IndexIn (StopBitsList, BMM_STOP_BITS_COUNT, Terminal->StopBits, Terminal->StopBitsIndex);
    Edited.COMBaudRate[Index] = Terminal->BaudRateIndex;
    // COMDataRate carries the index of the data bits, not a speed; for 8 data bits it holds 3.
    Edited.COMDataRate[Index] = Terminal->DataBitsIndex;
    Edited.COMStopBits[Index] = Terminal->StopBitsIndex;
    Edited.COMParity[Index]   = Terminal->ParityIndex;
    Edited.COMTermType[Index] = Terminal->TerminalType;
    Edited.COMFlowCtrl[Index] = Terminal->FlowControl;
  }
}

VOID
ApplyTerminalAttributes (
  BmmNvData  *NvData
  )
{
  for (UINTN Index = 0; (Index < ComTerminalMenu.MenuNumber) && (Index < BMM_MAX_MENU_NUMBER); Index++) {
    BmmTerminalContext  *Terminal = TerminalContextOf (BmmMenuEntryAt (&ComTerminalMenu, Index));
    if (Terminal == nullptr) {
      continue;
    }

    //
    // The indexes come from the browser: one outside its table keeps the
    // terminal's setting.
    //
    if (NvData->COMBaudRate[Index] < BMM_BAUD_RATE_COUNT) {
      Terminal->BaudRateIndex = NvData->COMBaudRate[Index];
      Terminal->BaudRate      = BaudRateList[Terminal->BaudRateIndex].Value;
    }

    if (NvData->COMDataRate[Index] < BMM_DATA_BITS_COUNT) {
      Terminal->DataBitsIndex = NvData->COMDataRate[Index];
      Terminal->DataBits      = (UINT8)DataBitsList[Terminal->DataBitsIndex].Value;
    }

    if (NvData->COMStopBits[Index] < BMM_STOP_BITS_COUNT) {
      Terminal->StopBitsIndex = NvData->COMStopBits[Index];
      Terminal->StopBits      = (UINT8)StopBitsList[Terminal->StopBitsIndex].Value;
    }

    if (NvData->COMParity[Index] < BMM_PARITY_COUNT) {
      Terminal->ParityIndex = NvData->COMParity[Index];
      Terminal->Parity      = (UINT8)ParityList[Terminal->ParityIndex].Value;
    }

    if (NvData->COMTermType[Index] < BMM_TERMINAL_TYPE_COUNT) {
      Terminal->TerminalType = NvData->COMTermType[Index];
    }

    Terminal->FlowControl = (NvData->COMFlowCtrl[Index] != 0) ? 1 : 0;
    // Brings the UART node in the terminal's own path into line with the values just taken. FALSE
    // is enough, since the path being written is already the terminal's own.
    ApplyUartAttributes (Terminal->DevicePath, FALSE);
  }
}

// Takes a console's edited checks back into its menu entries and into the matching flag of the
// terminals. A name that is not in mConsoles changes nothing.
VOID
ApplyConsoleChecks (
  CONST CHAR16  *ConsoleName,
  BmmNvData     *NvData
  )
{
  CONST ConsoleKind  *Kind = ConsoleNamed (ConsoleName);
  if (Kind == nullptr) {
    return;
  }

  UINT8  *Checks = (UINT8 *)NvData + Kind->ChecksOffset;
  UINTN  Devices = MIN (Kind->Menu->MenuNumber, (UINTN)BMM_MAX_MENU_NUMBER);
  for (UINTN Index = 0; Index < Devices; Index++) {
    BmmMenuEntry  *Entry = BmmMenuEntryAt (Kind->Menu, Index);
    if (Entry != nullptr) {
      ((BmmConsoleContext *)Entry->VariableContext)->IsActive = Checks[Index];
    }
  }

  // The terminals' checks follow the devices' in the same array: with three devices and two
  // terminals, slots 0 to 2 are devices and 3 and 4 are terminals. The limit therefore applies to
  // the sum, and terminals beyond it keep their flag.
  for (UINTN Index = 0; (Index < ComTerminalMenu.MenuNumber) && (Devices + Index < BMM_MAX_MENU_NUMBER); Index++) {
    BmmTerminalContext  *Terminal = TerminalContextOf (BmmMenuEntryAt (&ComTerminalMenu, Index));
    if (Terminal != nullptr) {
      Terminal->*Kind->Member = Checks[Devices + Index];
    }
  }
}
