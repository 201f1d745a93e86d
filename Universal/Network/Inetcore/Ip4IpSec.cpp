/** @file
  The IPsec hook of the input and output paths. While an IPsec 2 protocol
  is installed and enabled, every datagram passes through its ProcessExt;
  when that returns a fragment table of its own, the datagram's packet is
  replaced by one over those fragments, and IPsec's recycle event is
  signalled when the new packet's data goes.
**/
#include "Inetcore.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

// Tells ProcessExt that the header it gets is an IPv4 one.
#define IP4_IPSEC_VERSION  4

// While this is FALSE the hook returns at once, without searching for the protocol.
BOOLEAN                     IpSecPresent = FALSE;
// Kept after the first successful lookup; while it is null, each datagram that reaches the lookup
// tries again.
static EFI_IPSEC2_PROTOCOL  *mIp4IpSec   = nullptr;

VOID EFIAPI Ip4TxWrapFree (VOID *Context);

// Runs when the data of a replaced packet is freed. The wrap owns the original packet, so that is
// released here too.
static VOID
EFIAPI
Ip4IpsecBufferFree (
  VOID  *Arg
  )
{
  Ip4IpsecWrap  *Wrap = static_cast<Ip4IpsecWrap *>(Arg);
  if (Wrap->IpSecRecycleSignal != nullptr) {
    gBS->SignalEvent (Wrap->IpSecRecycleSignal);
  }

  NbufRelease (Wrap->Packet);
  FreePool (Wrap);
}

BOOLEAN
Ip4HeaderIsZero (
  CONST Ip4Header  *Head
  )
{
  CONST UINT8  *Bytes = reinterpret_cast<CONST UINT8 *>(Head);
  for (UINTN Index = 0; Index < sizeof (Ip4Header); Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }

  return TRUE;
}

// On success the caller must go on with *Netbuf, *Head and *Options, as any of them may have
// changed. *Head is in host order on entry and on return.
EFI_STATUS
Ip4IpsecHook (
  Ip4Service             *Service,
  Ip4Header              **Head,
  NetBuf                 **Netbuf,
  UINT8                  **Options,
  UINT32                 *OptionsLength,
  EFI_IPSEC_TRAFFIC_DIR  Direction,
  VOID                   *Context
  )
{
  if (!IpSecPresent) {
    return EFI_SUCCESS;
  }

  if (mIp4IpSec == nullptr) {
    if (EFI_ERROR (gBS->LocateProtocol (&gEfiIpSec2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mIp4IpSec)))) {
      mIp4IpSec = nullptr;
      return EFI_SUCCESS;
    }
  }

  if (mIp4IpSec->DisabledFlag) {
    Service->MaxPacketSize = Service->OldMaxPacketSize;
    return EFI_SUCCESS;
  }

  // Derived from OldMaxPacketSize each time, so repeated calls don't shrink it further.
  Service->MaxPacketSize = Service->OldMaxPacketSize - IP4_MAX_IPSEC_HEADLEN;

  NetBuf          *Packet      = *Netbuf;
  UINT32          Count        = Packet->BlockOpNum;
  NetExtFragment  *Table       = static_cast<NetExtFragment *>(AllocateZeroPool (sizeof (NetExtFragment) * Count));
  if (Table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  NbufToFragments (Packet, Table, &Count);
  // ProcessExt may point Table at its own fragments, so the first table is remembered both for the
  // comparison and for freeing.
  NetExtFragment  *Original      = Table;
  UINT32          OriginalCount  = Count;
  EFI_EVENT       RecycleEvent   = nullptr;

  Ip4HeaderToNetworkOrder (*Head);
  EFI_STATUS  Status = mIp4IpSec->ProcessExt (mIp4IpSec, Service->Controller, IP4_IPSEC_VERSION, *Head,
                                              &(*Head)->Protocol, reinterpret_cast<VOID **>(Options), OptionsLength,
                                              reinterpret_cast<EFI_IPSEC_FRAGMENT_DATA **>(&Table), &Count, Direction,
                                              &RecycleEvent);
  // Converted back before the status is looked at, so the caller sees host order on failure too.
  Ip4HeaderToHostOrder (*Head);
  BOOLEAN  Unchanged = (Table == Original) && (Count == OriginalCount);
  FreePool (Original);
  // Unchanged table and count mean the packet goes on as it is; on an error it also remains the
  // caller's.
  if (EFI_ERROR (Status) || Unchanged) {
    return Status;
  }

  Ip4TxWrap  *TxWrap = static_cast<Ip4TxWrap *>(Context);
  if ((Direction == EfiIPsecOutBound) && (TxWrap != nullptr)) {
    TxWrap->IpSecRecycleSignal = RecycleEvent;
    TxWrap->Packet             = NbufWrapFragments (Table, Count, IP4_MAX_HEADLEN, 0, Ip4TxWrapFree, TxWrap);
    // The wrap gets its old packet back, so it doesn't keep a null pointer when the caller handles
    // the failure.
    if (TxWrap->Packet == nullptr) {
      TxWrap->Packet = Packet;
      return EFI_OUT_OF_RESOURCES;
    }

    // The user's fragments stay the user's; only the wrap's records go.
    NbufReleaseIpsec (Packet);
    *Netbuf = TxWrap->Packet;
    return EFI_SUCCESS;
  }

  // Inbound packets, and outbound ones without a transmit wrap, need a small wrap of their own to
  // keep the original packet and the event until the new data is freed.
  Ip4IpsecWrap  *Wrap = static_cast<Ip4IpsecWrap *>(AllocateZeroPool (sizeof (Ip4IpsecWrap)));
  if (Wrap == nullptr) {
    gBS->SignalEvent (RecycleEvent);
    return EFI_OUT_OF_RESOURCES;
  }

  Wrap->IpSecRecycleSignal = RecycleEvent;
  Wrap->Packet             = Packet;
  NetBuf  *Replaced = NbufWrapFragments (Table, Count, IP4_MAX_HEADLEN, 0, Ip4IpsecBufferFree, Wrap);
  if (Replaced == nullptr) {
    gBS->SignalEvent (RecycleEvent);
    // Only the wrap is freed; the original packet still belongs to the caller.
    FreePool (Wrap);
    return EFI_OUT_OF_RESOURCES;
  }

  if ((Direction == EfiIPsecInBound) && !Ip4HeaderIsZero (*Head)) {
    // Transport mode: the packet's Ip points at a host-order copy of the
    // header kept in the new packet's head room.
    UINT32  HeadLen = IP4_MIN_HEADLEN + *OptionsLength;
    // The head room of IP4_MAX_HEADLEN reserved above holds this: 8 bytes of options need 28
    // bytes.
    UINT8   *Front  = NbufClaimSpace (Replaced, HeadLen, TRUE);
    ASSERT (Front != NULL);
    CopyMem (Front, *Head, IP4_MIN_HEADLEN);
    if (*OptionsLength > 0) {
      CopyMem (Front + IP4_MIN_HEADLEN, *Options, *OptionsLength);
    }

    // Moves the packet's start back to the payload; the header bytes stay in the head room, where
    // Front still points.
    NbufCut (Replaced, HeadLen, TRUE);
    Replaced->Ip.Ip4 = reinterpret_cast<Ip4Header *>(Front);
    *Head            = Replaced->Ip.Ip4;
    *Options         = (*OptionsLength > 0) ? Front + IP4_MIN_HEADLEN : nullptr;
    // The clip info belongs to each buffer, so the new packet doesn't inherit it by itself.
    CopyMem (IP4_GET_CLIP_INFO (Replaced), IP4_GET_CLIP_INFO (Packet), sizeof (Ip4ClipInfo));
  }

  *Netbuf = Replaced;
  return EFI_SUCCESS;
}

}
