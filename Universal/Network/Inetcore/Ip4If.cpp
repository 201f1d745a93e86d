/** @file
  The link interface: one address on the link with its ARP child, the
  frames waiting for address resolution, the frames handed to the managed
  network for transmission and the one outstanding receive.

  Managed-network and ARP completions are signalled at TPL_NOTIFY; their
  notifies only queue a deferred procedure call at TPL_CALLBACK, where the
  real work runs. The lists of an interface are changed only at
  TPL_CALLBACK.
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

/// Rounds of cancelling and running the completions that a released
/// interface waits for before it is freed; each round normally settles
/// everything, a late re-armed receive needs a second one.
#define IP4_RELEASE_ROUNDS  4

// Moves IP packets between the managed network and the callbacks given with each send or receive.
// A send wraps its packet in a token that either goes to SentFrames and Transmit or waits in an
// Ip4ArpQueue for its next hop until the ARP completion moves it on. Once a send has returned
// success its outcome arrives through the callback; after an error the callback does not run and
// the packet stays with the caller. Receives are one at a time through RxRequest and must be armed
// again after each completion. Tokens and queues point back at the interface, so the last release
// settles them before freeing it.
static VOID EFIAPI Ip4LinkTxNotify (EFI_EVENT Event, VOID *Context);
static VOID EFIAPI Ip4ArpDoneNotify (EFI_EVENT Event, VOID *Context);
static VOID EFIAPI Ip4LinkRxNotify (EFI_EVENT Event, VOID *Context);

//
// Tokens and queues.
//

static Ip4LinkTxToken *
Ip4WrapLinkTxToken (
  Ip4Interface         *Interface,
  Ip4ProtocolInstance  *IpInstance,
  NetBuf               *Packet,
  IP4_FRAME_CALLBACK   CallBack,
  VOID                 *Context
  )
{
  // Ip4WrapLinkTxToken casts the transmit data's FragmentTable to NetExtFragment and has it filled
  // in place. The check covers the sizes; the order of the length and data fields has to match as
  // well.
  static_assert (sizeof (NetExtFragment) == sizeof (EFI_MANAGED_NETWORK_FRAGMENT_DATA),
                 "the packet's fragment table is the transmit data's");
  // The transmit data already holds one fragment entry, so only the further ones are added: a
  // packet of 3 blocks needs 2 more. The packet must have at least one block.
  UINTN           Size  = sizeof (Ip4LinkTxToken) +
                          ((UINTN) Packet->BlockOpNum - 1) * sizeof (EFI_MANAGED_NETWORK_FRAGMENT_DATA);
  Ip4LinkTxToken  *Token = static_cast<Ip4LinkTxToken *>(AllocateZeroPool (Size));
  if (Token == nullptr) {
    return nullptr;
  }

  Token->Signature  = IP4_FRAME_TX_SIGNATURE;
  InitListHead (&Token->Link);
  Token->Interface  = Interface;
  Token->IpInstance = IpInstance;
  Token->CallBack   = CallBack;
  Token->Packet     = Packet;
  Token->Context    = Context;
  // The source address is copied so that the transmit data can point into the token itself. DstMac
  // stays zero here; Ip4LinkSend or Ip4ArpDoneDpc fills it before Transmit.
  CopyMem (&Token->SrcMac, &Interface->Mac, sizeof (Token->SrcMac));

  EFI_STATUS  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4LinkTxNotify, Token,
                                         &Token->MnpToken.Event);
  if (EFI_ERROR (Status)) {
    FreePool (Token);
    return nullptr;
  }

  EFI_MANAGED_NETWORK_TRANSMIT_DATA  *TxData = &Token->MnpTxData;
  Token->MnpToken.Status        = EFI_NOT_READY;
  Token->MnpToken.Packet.TxData = TxData;
  // These pointers lead back into the same allocation, so a token must not be moved or copied once
  // built. They also let the destination be filled in later without touching the transmit data.
  TxData->DestinationAddress    = &Token->DstMac;
  TxData->SourceAddress         = &Token->SrcMac;
  TxData->ProtocolType          = IP4_ETHER_PROTO;
  TxData->DataLength            = Packet->TotalSize;
  // A header length of zero tells the managed network to build the media header itself from the
  // two addresses and the protocol type.
  TxData->HeaderLength          = 0;

  // Count goes in as the number of entries allocated above, and its value after the call becomes
  // FragmentCount.
  UINT32  Count = Packet->BlockOpNum;
  NbufToFragments (Packet, reinterpret_cast<NetExtFragment *>(TxData->FragmentTable), &Count);
  TxData->FragmentCount = (UINT16) Count;
  return Token;
}

// Frees neither the packet nor the list link: the caller unlinks the token first, and the packet
// is settled by the callback or stays with the sender.
static VOID
Ip4FreeLinkTxToken (
  Ip4LinkTxToken  *Token
  )
{
  ASSERT (Token->Signature == IP4_FRAME_TX_SIGNATURE);
  gBS->CloseEvent (Token->MnpToken.Event);
  FreePool (Token);
}

// Returns a queue that is on no list and holds no frames. Ip4LinkSend links it only once ARP has
// answered that the resolution is pending.
static Ip4ArpQueue *
Ip4CreateArpQue (
  Ip4Interface  *Interface,
  UINT32        DestIp
  )
{
  Ip4ArpQueue  *Queue = static_cast<Ip4ArpQueue *>(AllocateZeroPool (sizeof (Ip4ArpQueue)));
  if (Queue == nullptr) {
    return nullptr;
  }

  Queue->Signature = IP4_FRAME_ARP_SIGNATURE;
  InitListHead (&Queue->Link);
  InitListHead (&Queue->Frames);
  Queue->Interface = Interface;
  if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4ArpDoneNotify, Queue, &Queue->OnResolved))) {
    FreePool (Queue);
    return nullptr;
  }

  Queue->Ip = DestIp;
  return Queue;
}

/// Completes the selected frames waiting on Queue with IoStatus.
static VOID
Ip4ArpQueueCancel (
  Ip4ArpQueue          *Queue,
  EFI_STATUS           IoStatus,
  IP4_FRAME_TO_CANCEL  FrameToCancel,
  VOID                 *Context
  )
{
  // Next is read before the body runs because the token that contains Link may be freed there.
  for (LIST_ENTRY *Link = Queue->Frames.ForwardLink, *Next; Link != &Queue->Frames; Link = Next) {
    Next = Link->ForwardLink;
    Ip4LinkTxToken  *Token = CR (Link, Ip4LinkTxToken, Link, IP4_FRAME_TX_SIGNATURE);
    // A null FrameToCancel selects every frame.
    if ((FrameToCancel == nullptr) || FrameToCancel (Token, Context)) {
      // The token leaves the list before its callback runs, so a callback that walks or cancels
      // frames no longer meets it. The token is freed last because the callback's arguments are
      // read from it.
      ListRemoveEntry (Link);
      Token->CallBack (Token->IpInstance, Token->Packet, IoStatus, 0, Token->Context);
      Ip4FreeLinkTxToken (Token);
    }
  }
}

// Ends the frames still waiting with IoStatus, then frees the queue. It does not unlink the queue,
// so the caller must have taken it off ArpQues or never have put it there.
static VOID
Ip4ArpQueueRelease (
  Ip4ArpQueue  *Queue,
  EFI_STATUS   IoStatus
  )
{
  ASSERT (Queue->Signature == IP4_FRAME_ARP_SIGNATURE);
  Ip4ArpQueueCancel (Queue, IoStatus, nullptr, nullptr);
  gBS->CloseEvent (Queue->OnResolved);
  FreePool (Queue);
}

// Builds the token for one receive. The pool memory is not zeroed, so a field added to the token
// needs an explicit initial value here.
static Ip4LinkRxToken *
Ip4CreateLinkRxToken (
  Ip4Interface         *Interface,
  Ip4ProtocolInstance  *IpInstance,
  IP4_FRAME_CALLBACK   CallBack,
  VOID                 *Context
  )
{
  Ip4LinkRxToken  *Token = static_cast<Ip4LinkRxToken *>(AllocatePool (sizeof (Ip4LinkRxToken)));
  if (Token == nullptr) {
    return nullptr;
  }

  Token->Signature  = IP4_FRAME_RX_SIGNATURE;
  Token->Interface  = Interface;
  Token->IpInstance = IpInstance;
  Token->CallBack   = CallBack;
  Token->Context    = Context;
  if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4LinkRxNotify, Token, &Token->MnpToken.Event))) {
    FreePool (Token);
    return nullptr;
  }

  Token->MnpToken.Status        = EFI_NOT_READY;
  // Ip4LinkRxDpc treats a null RxData as a completion without a frame, so the pointer must not
  // start out undefined.
  Token->MnpToken.Packet.RxData = nullptr;
  return Token;
}

// Does not return a received buffer to the managed network. Where there is one, RecycleEvent has
// to be signalled first, since it is reached through this token.
static VOID
Ip4FreeLinkRxToken (
  Ip4LinkRxToken  *Token
  )
{
  ASSERT (Token->Signature == IP4_FRAME_RX_SIGNATURE);
  gBS->CloseEvent (Token->MnpToken.Event);
  FreePool (Token);
}

//
// The interface.
//

Ip4Interface *
Ip4InterfaceNew (
  EFI_MANAGED_NETWORK_PROTOCOL  *Mnp,
  EFI_HANDLE                    Controller,
  EFI_HANDLE                    Image
  )
{
  Ip4Interface  *Interface = static_cast<Ip4Interface *>(AllocatePool (sizeof (Ip4Interface)));
  if (Interface == nullptr) {
    return nullptr;
  }

  EFI_SIMPLE_NETWORK_MODE  SnpMode;
  // Only the network mode is asked for; it supplies the station address, the broadcast address and
  // the address length used below.
  if (EFI_ERROR (Mnp->GetModeData (Mnp, nullptr, &SnpMode))) {
    FreePool (Interface);
    return nullptr;
  }

  ZeroMem (Interface, sizeof (*Interface));
  Interface->Signature = IP4_INTERFACE_SIGNATURE;
  // A link that points to itself counts as empty, which is how Ip4InterfaceRelease tells an
  // interface that was never put on a list.
  InitListHead (&Interface->Link);
  // The first reference belongs to the creator. The interface has no ARP child and is not
  // Configured until Ip4InterfaceSetAddress succeeds.
  Interface->RefCnt     = 1;
  Interface->Controller = Controller;
  Interface->Image      = Image;
  Interface->Mnp        = Mnp;
  InitListHead (&Interface->ArpQues);
  InitListHead (&Interface->SentFrames);
  InitListHead (&Interface->IpInstances);
  CopyMem (&Interface->Mac, &SnpMode.CurrentAddress, sizeof (Interface->Mac));
  CopyMem (&Interface->BroadcastMac, &SnpMode.BroadcastAddress, sizeof (Interface->BroadcastMac));
  // Ip4ArpDoneDpc uses this length to decide how many address bytes to examine.
  Interface->HwAddressSize = SnpMode.HwAddressSize;
  return Interface;
}

/// Closes and destroys the interface's ARP child, when it has one.
static VOID
Ip4InterfaceDropArp (
  Ip4Interface  *Interface
  )
{
  if (Interface->ArpHandle == nullptr) {
    return;
  }

  // The handle exists without the protocol when OpenProtocol failed in Ip4InterfaceSetAddress;
  // then there is nothing to close. Otherwise the open by driver must end before the child that
  // carries the protocol is destroyed.
  if (Interface->Arp != nullptr) {
    gBS->CloseProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, Interface->Image, Interface->Controller);
  }

  NetServiceChildDestroy (Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid,
                          Interface->ArpHandle);
  Interface->Arp       = nullptr;
  Interface->ArpHandle = nullptr;
}

// Stores the address with its broadcasts and replaces the ARP child by one configured for the new
// address. A refused mask changes nothing. After a later failure the new address values remain
// stored and the interface has no ARP child.
EFI_STATUS
Ip4InterfaceSetAddress (
  Ip4Interface  *Interface,
  UINT32        Address,
  UINT32        Mask
  )
{
  if (NetMaskPrefixLength (Mask) > IP4_MASK_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  Interface->Address         = Address;
  Interface->SubnetMask      = Mask;
  Interface->SubnetBroadcast = Address | ~Mask;
  Interface->NetBroadcast    = Address | ~Mask;

  // The old child answers for the old address, so it goes even when the new address is zero.
  Ip4InterfaceDropArp (Interface);

  // An unnumbered interface resolves nothing.
  if (Address == IP4_ALLZERO_ADDRESS) {
    Interface->Configured = TRUE;
    return EFI_SUCCESS;
  }

  EFI_STATUS  Status = NetServiceChildCreate (Interface->Controller, Interface->Image,
                                              &gEfiArpServiceBindingProtocolGuid, &Interface->ArpHandle);
  if (EFI_ERROR (Status)) {
    Interface->ArpHandle = nullptr;
    return Status;
  }

  Status = gBS->OpenProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, reinterpret_cast<VOID **>(&Interface->Arp),
                              Interface->Image, Interface->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    Interface->Arp = nullptr;
    Ip4InterfaceDropArp (Interface);
    return Status;
  }

  // Addresses are kept in host byte order in the interface, while ARP takes them in network order.
  UINT32               Station = HTONL (Address);
  EFI_ARP_CONFIG_DATA  ArpConfig;
  ArpConfig.SwAddressType   = IP4_ETHER_PROTO;
  ArpConfig.SwAddressLength = 4;
  ArpConfig.StationAddress  = &Station;
  // Zero for the time-outs and the retry count selects the ARP driver's defaults.
  ArpConfig.EntryTimeOut    = 0;
  ArpConfig.RetryCount      = 0;
  ArpConfig.RetryTimeOut    = 0;
  Status = Interface->Arp->Configure (Interface->Arp, &ArpConfig);
  if (EFI_ERROR (Status)) {
    Ip4InterfaceDropArp (Interface);
    return Status;
  }

  Interface->Configured = TRUE;
  return EFI_SUCCESS;
}

// The selector Ip4InterfaceRelease uses to end only the leaving instance's frames. Frames sent for
// no instance, such as IGMP messages, carry a null IpInstance and do not match a real one.
BOOLEAN
Ip4TokenOfInstance (
  Ip4LinkTxToken  *Frame,
  VOID            *Context
  )
{
  return Frame->IpInstance == static_cast<Ip4ProtocolInstance *>(Context);
}

// Ends the selected frames in two ways: those waiting for ARP get their callback here with
// IoStatus, while those already transmitted are cancelled in the managed network and report the
// status it sets. A caller that needs the latter finished has to let the DPCs run, as
// Ip4InterfaceRelease does.
VOID
Ip4LinkCancelFrames (
  Ip4Interface         *Interface,
  EFI_STATUS           IoStatus,
  IP4_FRAME_TO_CANCEL  FrameToCancel,
  VOID                 *Context
  )
{
  EFI_TPL  OldTpl = gBS->RaiseTPL (TPL_CALLBACK);

  for (LIST_ENTRY *Link = Interface->ArpQues.ForwardLink, *Next; Link != &Interface->ArpQues; Link = Next) {
    Next = Link->ForwardLink;
    Ip4ArpQueue  *Queue = CR (Link, Ip4ArpQueue, Link, IP4_FRAME_ARP_SIGNATURE);
    Ip4ArpQueueCancel (Queue, IoStatus, FrameToCancel, Context);
    // A queue that still holds other instances' frames keeps its resolution. For an emptied one
    // the ARP request is cancelled, which signals OnResolved; Ip4ArpDoneDpc then finds no address
    // and frees the queue, so it is not unlinked here.
    if (IsListEmpty (&Queue->Frames) && (Interface->Arp != nullptr)) {
      // The target must be in the same network order as in the request for ARP to find it.
      UINT32  Target = HTONL (Queue->Ip);
      Interface->Arp->Cancel (Interface->Arp, &Target, Queue->OnResolved);
    }
  }

  // The managed network completes a cancelled token at once; its transmit
  // DPC then runs the frame's callback as for any other completion.
  for (LIST_ENTRY *Link = Interface->SentFrames.ForwardLink, *Next; Link != &Interface->SentFrames; Link = Next) {
    Next = Link->ForwardLink;
    Ip4LinkTxToken  *Token = CR (Link, Ip4LinkTxToken, Link, IP4_FRAME_TX_SIGNATURE);
    if ((FrameToCancel == nullptr) || FrameToCancel (Token, Context)) {
      Interface->Mnp->Cancel (Interface->Mnp, &Token->MnpToken);
    }
  }

  gBS->RestoreTPL (OldTpl);
}

EFI_STATUS
Ip4InterfaceRelease (
  Ip4Interface         *Interface,
  Ip4ProtocolInstance  *IpInstance
  )
{
  // The leaving instance's frames are cancelled on each release, even when others keep the
  // interface alive, because their callbacks are given that instance.
  Ip4LinkCancelFrames (Interface, EFI_ABORTED, Ip4TokenOfInstance, IpInstance);

  if (--Interface->RefCnt > 0) {
    return EFI_SUCCESS;
  }

  // Cancelled frames and the cancelled receive complete through DPCs that
  // still use the interface, so they run before it goes. A receive that
  // completed before its cancel may re-arm once; the next round ends it.
  for (UINT32 Round = 0; Round < IP4_RELEASE_ROUNDS; Round++) {
    // With the last reference gone, frames of every sender are cancelled, including those that
    // belong to no instance.
    Ip4LinkCancelFrames (Interface, EFI_ABORTED, nullptr, nullptr);
    // This clears RxRequest, so a value seen after the dispatch below means that a callback armed
    // a new receive.
    Ip4LinkCancelReceive (Interface);
    DpcLibDispatch ();
    if ((Interface->RxRequest == nullptr) && IsListEmpty (&Interface->SentFrames) &&
        IsListEmpty (&Interface->ArpQues))
    {
      break;
    }
  }

  // Queues whose resolution was never reported are ended here.
  while (!IsListEmpty (&Interface->ArpQues)) {
    // These queues are already empty of frames after the cancelling above; taking them off the
    // list here meets the precondition of Ip4ArpQueueRelease.
    Ip4ArpQueue  *Queue = CR (Interface->ArpQues.ForwardLink, Ip4ArpQueue, Link, IP4_FRAME_ARP_SIGNATURE);
    ListRemoveEntry (&Queue->Link);
    Ip4ArpQueueRelease (Queue, EFI_ABORTED);
  }

  // A token still outstanding here would later complete into an interface that has been freed.
  ASSERT (IsListEmpty (&Interface->SentFrames) && (Interface->RxRequest == nullptr));
  ASSERT (IsListEmpty (&Interface->IpInstances));

  // An interface that failed before it was linked is on no list.
  Ip4InterfaceDropArp (Interface);
  if (!IsListEmpty (&Interface->Link)) {
    ListRemoveEntry (&Interface->Link);
  }

  FreePool (Interface);
  return EFI_SUCCESS;
}

//
// Sending.
//

EFI_STATUS
Ip4LinkSend (
  Ip4Interface         *Interface,
  Ip4ProtocolInstance  *IpInstance,
  NetBuf               *Packet,
  UINT32               NextHop,
  IP4_FRAME_CALLBACK   CallBack,
  VOID                 *Context,
  Ip4Service           *Service
  )
{
  // The interface must have been through Ip4InterfaceSetAddress. NextHop is in host byte order.
  ASSERT (Interface->Configured);

  Ip4LinkTxToken  *Token = Ip4WrapLinkTxToken (Interface, IpInstance, Packet, CallBack, Context);
  if (Token == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = EFI_SUCCESS;
  if (NextHop == IP4_ALLONE_ADDRESS) {
    CopyMem (&Token->DstMac, &Interface->BroadcastMac, sizeof (Token->DstMac));
  } else if (IP4_IS_MULTICAST (NextHop)) {
    Status = Ip4MulticastMac (Interface->Mnp, NextHop, &Token->DstMac);
    if (EFI_ERROR (Status)) {
      Ip4FreeLinkTxToken (Token);
      return Status;
    }
  } else {
    // An interface with the zero address has no ARP child, so it can send broadcasts and
    // multicasts but no unicast.
    if (Interface->Arp == nullptr) {
      Ip4FreeLinkTxToken (Token);
      return EFI_NO_MAPPING;
    }

    UINT32  Target = HTONL (NextHop);
    // Asked without an event, ARP only answers from what it knows: a hit fills DstMac at once, and
    // EFI_NOT_READY means the frame has to wait.
    Status = Interface->Arp->Request (Interface->Arp, &Target, nullptr, &Token->DstMac);
    if (Status == EFI_NOT_READY) {
      for (LIST_ENTRY *Link = Interface->ArpQues.ForwardLink; Link != &Interface->ArpQues; Link = Link->ForwardLink) {
        Ip4ArpQueue  *Queue = CR (Link, Ip4ArpQueue, Link, IP4_FRAME_ARP_SIGNATURE);
        if (Queue->Ip == NextHop) {
          ListInsertTail (&Queue->Frames, &Token->Link);
          return EFI_SUCCESS;
        }
      }

      Ip4ArpQueue  *Queue = Ip4CreateArpQue (Interface, NextHop);
      if (Queue == nullptr) {
        Ip4FreeLinkTxToken (Token);
        return EFI_OUT_OF_RESOURCES;
      }

      // ARP writes the answer into the queue's own Mac, so the queue must exist until OnResolved
      // is signalled or the request is cancelled.
      Status = Interface->Arp->Request (Interface->Arp, &Target, Queue->OnResolved, Queue->Mac.Addr);
      if (Status == EFI_NOT_READY) {
        ListInsertHead (&Queue->Frames, &Token->Link);
        ListInsertHead (&Interface->ArpQues, &Queue->Link);
        return EFI_SUCCESS;
      }

      if (EFI_ERROR (Status)) {
        // The token has not joined the queue yet, so releasing the queue runs no callback, and the
        // error is reported by the return value alone.
        Ip4ArpQueueRelease (Queue, EFI_NO_MAPPING);
        Ip4FreeLinkTxToken (Token);
        return Status;
      }

      // Resolved in the meantime: the queue has nothing to wait for.
      CopyMem (&Token->DstMac, &Queue->Mac, sizeof (Token->DstMac));
      Ip4ArpQueueRelease (Queue, EFI_SUCCESS);
    } else if (EFI_ERROR (Status)) {
      Ip4FreeLinkTxToken (Token);
      return Status;
    }
  }

  // Linked first: the completion may run before Transmit returns.
  ListInsertTail (&Interface->SentFrames, &Token->Link);
  Status = Interface->Mnp->Transmit (Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR (Status)) {
    // A refused Transmit signals no completion, so the linking is undone here and no DPC will free
    // the token.
    ListRemoveEntry (&Token->Link);
    Ip4FreeLinkTxToken (Token);
    return Status;
  }

  return EFI_SUCCESS;
}

// Last step of every token that Transmit accepted, whether sent, failed or cancelled; the token's
// status tells which. The token is unlinked first so that cancelling from the callback cannot
// reach it again.
static VOID
EFIAPI
Ip4LinkTxDpc (
  VOID  *Context
  )
{
  Ip4LinkTxToken  *Token = static_cast<Ip4LinkTxToken *>(Context);
  ASSERT (Token->Signature == IP4_FRAME_TX_SIGNATURE);
  ListRemoveEntry (&Token->Link);
  Token->CallBack (Token->IpInstance, Token->Packet, Token->MnpToken.Status, 0, Token->Context);
  Ip4FreeLinkTxToken (Token);
}

// Until the DPC runs the token stays on SentFrames, which is how Ip4InterfaceRelease sees that a
// completion is still to come.
static VOID
EFIAPI
Ip4LinkTxNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  DpcLibQueue (TPL_CALLBACK, Ip4LinkTxDpc, Context);
}

static VOID
EFIAPI
Ip4ArpDoneDpc (
  VOID  *Context
  )
{
  Ip4ArpQueue   *Queue     = static_cast<Ip4ArpQueue *>(Context);
  Ip4Interface  *Interface = Queue->Interface;
  ASSERT (Queue->Signature == IP4_FRAME_ARP_SIGNATURE);

  // Unlinked before any callback runs: a send to the same next hop from a callback then starts a
  // new queue instead of joining one about to be freed.
  ListRemoveEntry (&Queue->Link);

  BOOLEAN  Resolved = FALSE;
  // The event carries no status, so the address tells the result: the queue was allocated zeroed,
  // and an address still all zero means no answer. With a 6-byte address only the first 6 bytes
  // count; the second bound keeps the loop within the array.
  for (UINT32 Index = 0; Index < Interface->HwAddressSize && Index < sizeof (Queue->Mac.Addr); Index++) {
    Resolved = Resolved || (Queue->Mac.Addr[Index] != 0);
  }

  if (!Resolved) {
    Ip4ArpQueueRelease (Queue, EFI_NO_MAPPING);
    return;
  }

  // Frames leave in the order they were queued, each linked to SentFrames before Transmit for the
  // same reason as in Ip4LinkSend.
  while (!IsListEmpty (&Queue->Frames)) {
    Ip4LinkTxToken  *Token = CR (Queue->Frames.ForwardLink, Ip4LinkTxToken, Link, IP4_FRAME_TX_SIGNATURE);
    ListRemoveEntry (&Token->Link);
    CopyMem (&Token->DstMac, &Queue->Mac, sizeof (Token->DstMac));
    ListInsertTail (&Interface->SentFrames, &Token->Link);
    EFI_STATUS  Status = Interface->Mnp->Transmit (Interface->Mnp, &Token->MnpToken);
    // Ip4LinkSend has long returned success for this frame, so the failure has to go through the
    // callback. The loop goes on with the remaining frames.
    if (EFI_ERROR (Status)) {
      ListRemoveEntry (&Token->Link);
      Token->CallBack (Token->IpInstance, Token->Packet, Status, 0, Token->Context);
      Ip4FreeLinkTxToken (Token);
    }
  }

  Ip4ArpQueueRelease (Queue, EFI_SUCCESS);
}

static VOID
EFIAPI
Ip4ArpDoneNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  DpcLibQueue (TPL_CALLBACK, Ip4ArpDoneDpc, Context);
}

//
// Receiving.
//

EFI_STATUS
Ip4LinkReceive (
  Ip4Interface         *Interface,
  Ip4ProtocolInstance  *IpInstance,
  IP4_FRAME_CALLBACK   CallBack,
  VOID                 *Context
  )
{
  // A second request is refused and leaves the outstanding one, with its own callback and context,
  // untouched.
  if (Interface->RxRequest != nullptr) {
    return EFI_ALREADY_STARTED;
  }

  Ip4LinkRxToken  *Token = Ip4CreateLinkRxToken (Interface, IpInstance, CallBack, Context);
  if (Token == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Recorded before Receive, because the completion may run before that call returns and
  // Ip4LinkRxDpc clears the field only when it finds its own token there. Set afterwards, it could
  // keep a pointer to a finished token.
  Interface->RxRequest = Token;
  EFI_STATUS  Status = Interface->Mnp->Receive (Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR (Status)) {
    Interface->RxRequest = nullptr;
    Ip4FreeLinkRxToken (Token);
    return Status;
  }

  return EFI_SUCCESS;
}

VOID
Ip4LinkCancelReceive (
  Ip4Interface  *Interface
  )
{
  EFI_TPL  OldTpl = gBS->RaiseTPL (TPL_CALLBACK);
  if (Interface->RxRequest != nullptr) {
    Ip4LinkRxToken  *Token = Interface->RxRequest;
    // Cleared before the cancel so the interface no longer counts this receive as outstanding. The
    // token is not freed here: its completion still reaches Ip4LinkRxDpc, which reports the status
    // and disposes of it.
    Interface->RxRequest = nullptr;
    Interface->Mnp->Cancel (Interface->Mnp, &Token->MnpToken);
  }

  gBS->RestoreTPL (OldTpl);
}

/// Runs when the last reference to a received frame's data goes: the
/// managed network gets its buffer back.
static VOID
EFIAPI
Ip4LinkRxRecycle (
  VOID  *Context
  )
{
  Ip4LinkRxToken  *Token = static_cast<Ip4LinkRxToken *>(Context);
  // The event is reached through the token, so it is signalled before the token is freed.
  gBS->SignalEvent (Token->MnpToken.Packet.RxData->RecycleEvent);
  Ip4FreeLinkRxToken (Token);
}

static VOID
EFIAPI
Ip4LinkRxDpc (
  VOID  *Context
  )
{
  Ip4LinkRxToken  *Token = static_cast<Ip4LinkRxToken *>(Context);
  ASSERT (Token->Signature == IP4_FRAME_RX_SIGNATURE);
  Ip4Interface  *Interface = Token->Interface;

  // A receive that was cancelled after it completed is no longer the
  // interface's outstanding one.
  if (Interface->RxRequest == Token) {
    Interface->RxRequest = nullptr;
  }

  EFI_MANAGED_NETWORK_RECEIVE_DATA  *RxData = Token->MnpToken.Packet.RxData;
  // The callback is told of failures too, with a null packet; it must accept that. No buffer was
  // delivered, so nothing is recycled.
  if (EFI_ERROR (Token->MnpToken.Status) || (RxData == nullptr)) {
    Token->CallBack (Token->IpInstance, nullptr, Token->MnpToken.Status, 0, Token->Context);
    Ip4FreeLinkRxToken (Token);
    return;
  }

  NetExtFragment  Fragment;
  // The fragment describes the managed network's buffer in place, so that buffer stays lent out
  // until the packet's data is released.
  Fragment.Len  = RxData->DataLength;
  Fragment.Data = static_cast<UINT8 *>(RxData->PacketData);
  NetBuf  *Packet = NbufWrapFragments (&Fragment, 1, 0, IP4_RX_HEADER_BYTES, Ip4LinkRxRecycle, Token);
  if (Packet == nullptr) {
    // Without a packet the recycle function will never run, so the buffer and the token are given
    // back by hand.
    gBS->SignalEvent (RxData->RecycleEvent);
    Token->CallBack (Token->IpInstance, nullptr, EFI_OUT_OF_RESOURCES, 0, Token->Context);
    Ip4FreeLinkRxToken (Token);
    return;
  }

  // The flags are collected before the callback, which may release the packet and with it the
  // token and RxData. A plain unicast frame yields 0.
  UINT32  Flag = (RxData->BroadcastFlag ? IP4_LINK_BROADCAST : 0) |
                 (RxData->MulticastFlag ? IP4_LINK_MULTICAST : 0) |
                 (RxData->PromiscuousFlag ? IP4_LINK_PROMISC : 0);
  // The token lives on with the packet and goes in Ip4LinkRxRecycle.
  Token->CallBack (Token->IpInstance, Packet, EFI_SUCCESS, Flag, Token->Context);
}

static VOID
EFIAPI
Ip4LinkRxNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  DpcLibQueue (TPL_CALLBACK, Ip4LinkRxDpc, Context);
}

}
