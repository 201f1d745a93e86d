/** @file
  The TCP connection of an iSCSI connection: one active TCPv4 child of the
  network controller, configured once, connected once, and driven by
  calling its Poll until a token's event has set the token's done flag.
  Data moves between the TCP driver and the packet buffers' own blocks.

  Every wait is bounded: connect and receive by the caller's time-out
  event, transmit and close by the socket's own wait timer, so that a
  silent or vanished peer ends in EFI_TIMEOUT, never in a hang.
**/
#include "IScsiTcpIo.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Wraps the firmware's asynchronous TCPv4 protocol in blocking calls. Create builds the child, its
// configuration, route and events; connect, transmit, receive and reset each submit one token and
// poll until its done flag is set. The socket holds one token of each kind, so a second call of
// the same kind must not start before the first has ended. A login that fails after connecting
// goes through reset and then destroy, in that order, because reset still uses the socket's events
// and protocol pointer.
constexpr EFI_IPv4_ADDRESS  mZeroAddress = {};

/// Fragment tables of up to this many blocks live on the stack.
constexpr UINT32  mLocalFragments = 4;

BOOLEAN
IsZeroAddress (CONST EFI_IPv4_ADDRESS *Address)
{
  return (BOOLEAN) (CompareMem (Address, &mZeroAddress, sizeof (*Address)) == 0);
}

// Data keeps a pointer to Option, so both must stay alive until Configure has returned; the caller
// holds them in the same scope.
VOID
FillConfig (CONST IScsiTcpConfig *Config, EFI_TCP4_CONFIG_DATA *Data, EFI_TCP4_OPTION *Option)
{
  ZeroMem (Data, sizeof (*Data));
  ZeroMem (Option, sizeof (*Option));
  Data->TypeOfService = ISCSI_TCP_TYPE_OF_SERVICE;
  Data->TimeToLive    = ISCSI_TCP_TIME_TO_LIVE;

  EFI_TCP4_ACCESS_POINT  *Point = &Data->AccessPoint;
  Point->UseDefaultAddress = FALSE;
  Point->StationAddress    = Config->LocalIp;
  Point->SubnetMask        = Config->SubnetMask;
  // Port 0 leaves the choice of a local port to the TCP driver, so a new login need not reuse the
  // port of the connection just dropped.
  Point->StationPort       = 0;
  Point->RemoteAddress     = Config->RemoteIp;
  Point->RemotePort        = Config->RemotePort;
  Point->ActiveFlag        = TRUE;

  Option->ReceiveBufferSize   = ISCSI_TCP_BUFFER_SIZE;
  Option->SendBufferSize      = ISCSI_TCP_BUFFER_SIZE;
  Option->DataRetries         = ISCSI_TCP_DATA_RETRIES;
  Option->KeepAliveProbes     = ISCSI_TCP_KEEP_ALIVE_PROBES;
  // With Nagle off, a small PDU such as a bare command header goes out at once instead of waiting
  // for earlier data to be acknowledged.
  Option->EnableNagle         = FALSE;
  Option->EnableWindowScaling = TRUE;
  Data->ControlOption         = Option;
}

/// The four token events, each setting its done flag.
EFI_STATUS
CreateTokenEvents (IScsiTcpSocket *Socket)
{
  struct {
    EFI_EVENT    *Event;
    BOOLEAN      *Done;
  } Tokens[] = {
    { &Socket->ConnToken.CompletionToken.Event,  &Socket->IsConnDone  },
    { &Socket->TxToken.CompletionToken.Event,    &Socket->IsTxDone    },
    { &Socket->RxToken.CompletionToken.Event,    &Socket->IsRxDone    },
    { &Socket->CloseToken.CompletionToken.Event, &Socket->IsCloseDone },
  };
  for (auto &Token : Tokens) {
    // CheckEvent refuses events of the notify-signal type, so completion is seen through the flag
    // passed as context. TPL_NOTIFY lies above the callers' TPL_CALLBACK, so the flag is set even
    // while one of them is polling. A failure here leaves the earlier events open for the caller
    // to close.
    EFI_STATUS  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IScsiTcpEventNotify, Token.Done, Token.Event);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  // This event has no notify function, which is what lets PollUntilDone query it with CheckEvent.
  return gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Socket->WaitEvent);
}

VOID
CloseEvent (EFI_EVENT *Event)
{
  if (*Event != nullptr) {
    gBS->CloseEvent (*Event);
    *Event = nullptr;
  }
}

// Also serves a half-built socket: events not yet created are still null from the initial ZeroMem
// and are skipped, and closed ones are set to null again.
VOID
CloseTokenEvents (IScsiTcpSocket *Socket)
{
  CloseEvent (&Socket->ConnToken.CompletionToken.Event);
  CloseEvent (&Socket->TxToken.CompletionToken.Event);
  CloseEvent (&Socket->RxToken.CompletionToken.Event);
  CloseEvent (&Socket->CloseToken.CompletionToken.Event);
  CloseEvent (&Socket->WaitEvent);
}

/// Polls until *Done, or until TimeoutEvent (when given) has been signalled.
BOOLEAN
PollUntilDone (IScsiTcpSocket *Socket, volatile BOOLEAN *Done, EFI_EVENT TimeoutEvent)
{
  while (!*Done) {
    Socket->Tcp4->Poll (Socket->Tcp4);
    // The flag is looked at again before the time-out, so an operation that completes in the last
    // poll counts as done even if the timer has expired meanwhile.
    if (*Done) {
      break;
    }

    // CheckEvent succeeds only for a signalled event and clears that state as it does so; a later
    // check of the same event reports it as not ready until it is signalled again.
    if ((TimeoutEvent != nullptr) && !EFI_ERROR (gBS->CheckEvent (TimeoutEvent))) {
      return FALSE;
    }
  }

  return TRUE;
}

/// A wait on the socket's own timer: armed now, cancelled on return.
class SocketWait {
 public:
  explicit SocketWait (IScsiTcpSocket *Socket) : mSocket (Socket)
  {
    mArmed = !EFI_ERROR (gBS->SetTimer (Socket->WaitEvent, TimerRelative, ISCSI_TCP_WAIT_TIMEOUT));
  }

  ~SocketWait ()
  {
    // Runs on every way out of the enclosing scope, so a timer armed for one operation does not
    // expire during the next one.
    gBS->SetTimer (mSocket->WaitEvent, TimerCancel, 0);
  }

  SocketWait (const SocketWait &)            = delete;
  SocketWait &operator= (const SocketWait &) = delete;

  /// A timer that could not be armed must not turn into a wait without end.
  BOOLEAN Armed () const { return mArmed; }

 private:
  IScsiTcpSocket  *mSocket;
  BOOLEAN         mArmed;
};

} // namespace

// Shared by the four tokens; Context is the done flag of the one that completed. The write is
// volatile because the polling loop reads the flag outside this notification.
extern "C" VOID EFIAPI
IScsiTcpEventNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  *(volatile BOOLEAN *) Context = TRUE;
}

extern "C" EFI_STATUS EFIAPI
IScsiTcpCreate (
  EFI_HANDLE            Image,
  EFI_HANDLE            Controller,
  CONST IScsiTcpConfig  *Config,
  IScsiTcpSocket        *Socket
  )
{
  // The zeroed handle makes the service binding create a new child handle, and the zeroed events
  // let the failure path close only what exists.
  ZeroMem (Socket, sizeof (*Socket));
  Socket->Image      = Image;
  Socket->Controller = Controller;

  EFI_STATUS  Status = NetServiceChildCreate (Controller, Image, &gEfiTcp4ServiceBindingProtocolGuid, &Socket->Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Records whether the protocol was opened, since only then may the failure path use Tcp4 and
  // close the protocol; a failed open still has a child to destroy.
  BOOLEAN  Opened = FALSE;
  Status = gBS->OpenProtocol (Socket->Handle, &gEfiTcp4ProtocolGuid, (VOID **) &Socket->Tcp4, Image, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR (Status)) {
    Opened = TRUE;
    EFI_TCP4_CONFIG_DATA  Data;
    EFI_TCP4_OPTION       Option;
    FillConfig (Config, &Data, &Option);
    Status = Socket->Tcp4->Configure (Socket->Tcp4, &Data);
  }

  if (!EFI_ERROR (Status) && !IsZeroAddress (&Config->Gateway)) {
    EFI_IPv4_ADDRESS  AnySubnet = {};
    EFI_IPv4_ADDRESS  AnyMask   = {};
    EFI_IPv4_ADDRESS  Gateway   = Config->Gateway;
    Status = Socket->Tcp4->Routes (Socket->Tcp4, FALSE, &AnySubnet, &AnyMask, &Gateway);
  }

  if (!EFI_ERROR (Status)) {
    Status = CreateTokenEvents (Socket);
  }

  if (!EFI_ERROR (Status)) {
    Socket->IsTxDone = FALSE;
    Socket->IsRxDone = FALSE;
    return EFI_SUCCESS;
  }

  CloseTokenEvents (Socket);
  if (Opened) {
    Socket->Tcp4->Configure (Socket->Tcp4, nullptr);
    gBS->CloseProtocol (Socket->Handle, &gEfiTcp4ProtocolGuid, Image, Controller);
  }

  NetServiceChildDestroy (Controller, Image, &gEfiTcp4ServiceBindingProtocolGuid, Socket->Handle);
  Socket->Handle = nullptr;
  Socket->Tcp4   = nullptr;
  return Status;
}

// Needs a socket whose creation succeeded: Tcp4 is used without a check, and is null after a
// failed create or an earlier destroy.
extern "C" VOID EFIAPI
IScsiTcpDestroy (
  IScsiTcpSocket  *Socket
  )
{
  // Resetting the instance comes first, so that the driver is finished with the tokens before
  // their events are closed.
  Socket->Tcp4->Configure (Socket->Tcp4, nullptr);
  CloseTokenEvents (Socket);
  gBS->CloseProtocol (Socket->Handle, &gEfiTcp4ProtocolGuid, Socket->Image, Socket->Controller);
  NetServiceChildDestroy (Socket->Controller, Socket->Image, &gEfiTcp4ServiceBindingProtocolGuid, Socket->Handle);
  Socket->Handle = nullptr;
  Socket->Tcp4   = nullptr;
}

extern "C" EFI_STATUS EFIAPI
IScsiTcpConnect (
  IScsiTcpSocket  *Socket,
  EFI_EVENT       TimeoutEvent
  )
{
  // Cleared before the call, because the token may complete before Connect returns; clearing it
  // afterwards could lose that completion.
  Socket->IsConnDone = FALSE;
  EFI_STATUS  Status = Socket->Tcp4->Connect (Socket->Tcp4, &Socket->ConnToken);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (!PollUntilDone (Socket, &Socket->IsConnDone, TimeoutEvent)) {
    // The attempt is the TCP driver's to end; the caller resets the socket.
    return EFI_TIMEOUT;
  }

  // The done flag only says that the attempt has ended; a refused connection shows up in the
  // token's status.
  return Socket->ConnToken.CompletionToken.Status;
}

extern "C" VOID EFIAPI
IScsiTcpReset (
  IScsiTcpSocket  *Socket
  )
{
  // An abortive close drops the connection without the orderly exchange of FINs, so it does not
  // depend on the peer's cooperation.
  Socket->CloseToken.AbortOnClose = TRUE;
  Socket->IsCloseDone             = FALSE;
  // A close that is not accepted leaves no token pending, so there is nothing to wait for.
  if (EFI_ERROR (Socket->Tcp4->Close (Socket->Tcp4, &Socket->CloseToken))) {
    return;
  }

  SocketWait  Wait (Socket);
  if (!PollUntilDone (Socket, &Socket->IsCloseDone, Wait.Armed () ? Socket->WaitEvent : nullptr)) {
    DEBUG ((DEBUG_ERROR, "iSCSI: the TCP connection did not close in time\n"));
  }
}

extern "C" EFI_STATUS EFIAPI
IScsiTcpTransmit (
  IScsiTcpSocket  *Socket,
  NetBuf          *Packet
  )
{
  // A PDU is a header and a few data blocks: their fragment table fits the
  // stack, so that no command waits for a pool allocation.
  UINT32                  Count = Packet->BlockOpNum;
  // The protocol's structure declares a single fragment, so the size is counted from the table's
  // offset. On a 64-bit build, that is 16 bytes plus 16 per fragment: four need 80 bytes and fit
  // Local, five need 96 and come from the pool.
  UINTN                   Size  = OFFSET_OF (EFI_TCP4_TRANSMIT_DATA, FragmentTable) +
                                  (UINTN) Count * sizeof (EFI_TCP4_FRAGMENT_DATA);
  alignas (EFI_TCP4_TRANSMIT_DATA) UINT8  Local[OFFSET_OF (EFI_TCP4_TRANSMIT_DATA, FragmentTable) +
                                                mLocalFragments * sizeof (EFI_TCP4_FRAGMENT_DATA)];
  EFI_TCP4_TRANSMIT_DATA  *TxData = (EFI_TCP4_TRANSMIT_DATA *) Local;
  if (Count > mLocalFragments) {
    TxData = (EFI_TCP4_TRANSMIT_DATA *) AllocatePool (Size);
    if (TxData == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  TxData->Push       = TRUE;
  TxData->Urgent     = FALSE;
  TxData->DataLength = Packet->TotalSize;
  static_assert (sizeof (NetExtFragment) == sizeof (EFI_TCP4_FRAGMENT_DATA), "one fragment layout");
  // Count goes in as the room in the table and comes back as the number of entries filled, which
  // is the figure the driver must get. The cast relies on the layout asserted above.
  NbufToFragments (Packet, (NetExtFragment *) TxData->FragmentTable, &Count);
  TxData->FragmentCount = Count;

  Socket->TxToken.Packet.TxData = TxData;
  Socket->IsTxDone              = FALSE;
  EFI_STATUS  Status = Socket->Tcp4->Transmit (Socket->Tcp4, &Socket->TxToken);
  if (!EFI_ERROR (Status)) {
    SocketWait  Wait (Socket);
    if (!Wait.Armed ()) {
      Status = EFI_OUT_OF_RESOURCES;
      // The token is already queued at this point; it must be withdrawn before TxData, which it
      // points to, is released.
      Socket->Tcp4->Cancel (Socket->Tcp4, &Socket->TxToken.CompletionToken);
    } else if (!PollUntilDone (Socket, &Socket->IsTxDone, Socket->WaitEvent)) {
      DEBUG ((DEBUG_ERROR, "iSCSI: a transmit did not complete in time\n"));
      Socket->Tcp4->Cancel (Socket->Tcp4, &Socket->TxToken.CompletionToken);
      // Set explicitly, since the cancelled token's own status would report an abort rather than a
      // time-out.
      Status = EFI_TIMEOUT;
    } else {
      Status = Socket->TxToken.CompletionToken.Status;
    }
  }

  Socket->IsTxDone              = FALSE;
  Socket->TxToken.Packet.TxData = nullptr;
  if (TxData != (EFI_TCP4_TRANSMIT_DATA *) Local) {
    FreePool (TxData);
  }

  return Status;
}

// Fills the whole packet or fails; after a failure, some blocks may already hold data and the
// caller is not told how much. TimeoutEvent covers the packet as a whole and is not restarted
// between partial receives.
extern "C" EFI_STATUS EFIAPI
IScsiTcpReceive (
  IScsiTcpSocket  *Socket,
  NetBuf          *Packet,
  EFI_EVENT       TimeoutEvent
  )
{
  UINT32          Count     = Packet->BlockOpNum;
  NetExtFragment  Local[mLocalFragments];
  NetExtFragment  *Fragments = Local;
  if (Count > mLocalFragments) {
    Fragments = (NetExtFragment *) AllocatePool ((UINTN) Count * sizeof (NetExtFragment));
    if (Fragments == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  NbufToFragments (Packet, Fragments, &Count);

  EFI_TCP4_RECEIVE_DATA  RxData;
  EFI_STATUS             Status = EFI_SUCCESS;
  for (UINT32 Index = 0; (Index < Count) && !EFI_ERROR (Status); Index++) {
    UINT8   *Next      = Fragments[Index].Data;
    UINT32  Remaining  = Fragments[Index].Len;
    while (Remaining > 0) {
      // The driver overwrites DataLength with the amount delivered, so the descriptor is rebuilt
      // for each round.
      ZeroMem (&RxData, sizeof (RxData));
      RxData.DataLength                    = Remaining;
      RxData.FragmentCount                 = 1;
      RxData.FragmentTable[0].FragmentLength = Remaining;
      RxData.FragmentTable[0].FragmentBuffer = Next;
      Socket->RxToken.Packet.RxData        = &RxData;
      Socket->IsRxDone                     = FALSE;

      Status = Socket->Tcp4->Receive (Socket->Tcp4, &Socket->RxToken);
      if (EFI_ERROR (Status)) {
        break;
      }

      if (!PollUntilDone (Socket, &Socket->IsRxDone, TimeoutEvent)) {
        Socket->Tcp4->Cancel (Socket->Tcp4, &Socket->RxToken.CompletionToken);
        Status = EFI_TIMEOUT;
        break;
      }

      Socket->IsRxDone = FALSE;
      Status           = Socket->RxToken.CompletionToken.Status;
      if (EFI_ERROR (Status)) {
        break;
      }

      // The TCP driver reports what it placed; more than was asked for is its fault, not ours to follow.
      UINT32  Received = MIN (RxData.DataLength, Remaining);
      // TCP is a byte stream and may deliver less than asked. For a 48-byte block of which 20
      // bytes arrive, Next moves on by 20 and the next round asks for the remaining 28.
      Next      += Received;
      Remaining -= Received;
    }
  }

  Socket->IsRxDone              = FALSE;
  // RxData is a local variable, so the token must not keep pointing to it after the return.
  Socket->RxToken.Packet.RxData = nullptr;
  if (Fragments != Local) {
    FreePool (Fragments);
  }

  return Status;
}
