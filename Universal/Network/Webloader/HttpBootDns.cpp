/** @file
  The host name of an IPv6 boot URI resolved through a DNSv6 child made for
  the one lookup, with the DNS servers the IPv6 configuration holds. The
  lookup is bounded in time: a resolver that never completes its token
  ends it with EFI_TIMEOUT.
**/
#include "Webloader.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// HttpBootResolveIp6Host passes this to HttpBootWaitFlag together with the DNS instance as an
// untyped context, so the cast holds only while the two are handed over as a pair.
VOID
PollDns6 (
  VOID  *Context
  )
{
  EFI_DNS6_PROTOCOL  *Dns6;

  Dns6 = (EFI_DNS6_PROTOCOL *)Context;
  Dns6->Poll (Dns6);
}

/// The DNS servers of the IPv6 configuration; none when they cannot be read.
VOID
ReadDnsServers (
  HttpBootControllerContext  *Private,
  EFI_IPv6_ADDRESS           **Servers,
  UINTN                      *Count
  )
{
  EFI_IP6_CONFIG_PROTOCOL  *Ip6Config;
  UINTN                    DataSize;

  *Servers = nullptr;
  *Count   = 0;
  if (EFI_ERROR (gBS->HandleProtocol (Private->Controller, &gEfiIp6ConfigProtocolGuid, (VOID **)&Ip6Config))) {
    return;
  }

  DataSize = 0;
  // The call without a buffer asks only for the size. Any answer but EFI_BUFFER_TOO_SMALL, or a
  // size below one address (16 bytes), leaves the list null and the count 0, and the caller goes
  // on with no servers.
  if ((Ip6Config->GetData (Ip6Config, Ip6ConfigDataTypeDnsServer, &DataSize, nullptr) != EFI_BUFFER_TOO_SMALL) ||
      (DataSize < sizeof (EFI_IPv6_ADDRESS))) {
    return;
  }

  *Servers = (EFI_IPv6_ADDRESS *)AllocatePool (DataSize);
  if (*Servers == nullptr) {
    return;
  }

  // DataSize is passed again and may be rewritten, so the count is taken from it after this read:
  // 32 bytes give two servers. A failed read must null the pointer too, as the caller frees
  // whatever is not null.
  if (EFI_ERROR (Ip6Config->GetData (Ip6Config, Ip6ConfigDataTypeDnsServer, &DataSize, *Servers))) {
    FreePool (*Servers);
    *Servers = nullptr;
    return;
  }

  *Count = DataSize / sizeof (EFI_IPv6_ADDRESS);
}

}  // namespace

EFI_STATUS
HttpBootResolveIp6Host (
  HttpBootControllerContext  *Private,
  CHAR16                     *HostName,
  EFI_IPv6_ADDRESS           *IpAddress
  )
{
  EFI_IPv6_ADDRESS           *Servers;
  UINTN                      ServerCount;
  EFI_HANDLE                 Dns6Child;
  EFI_DNS6_PROTOCOL          *Dns6;
  EFI_DNS6_CONFIG_DATA       Config;
  EFI_DNS6_COMPLETION_TOKEN  Token;
  EFI_EVENT                  Timer;
  volatile BOOLEAN           Done;
  EFI_HANDLE                 Image;
  EFI_STATUS                 Status;

  if ((Private == nullptr) || (HostName == nullptr) || (IpAddress == nullptr) || (Private->Ip6Nic == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // Everything the exit path tests has to hold a defined value before the first goto;
  // ReadDnsServers does the same for Servers on each of its returns.
  Image     = Private->Ip6Nic->ImageHandle;
  Dns6Child = nullptr;
  Dns6      = nullptr;
  Timer     = nullptr;
  ZeroMem (&Token, sizeof (Token));
  ReadDnsServers (Private, &Servers, &ServerCount);

  Status = NetServiceChildCreate (Private->Controller, Image, &gEfiDns6ServiceBindingProtocolGuid, &Dns6Child);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  Status = gBS->OpenProtocol (Dns6Child, &gEfiDns6ProtocolGuid, (VOID **)&Dns6, Image, Private->Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    // A null Dns6 tells the exit path that there is nothing to reset or close, while the child
    // itself must still be destroyed.
    Dns6 = nullptr;
    goto Done;
  }

  ZeroMem (&Config, sizeof (Config));
  Config.EnableDnsCache = TRUE;
  Config.Protocol       = HTTP_BOOT_IP_PROTO_UDP;
  CopyMem (&Config.StationIp, &Private->StationIp.v6, sizeof (EFI_IPv6_ADDRESS));
  Config.DnsServerCount = (UINT32)ServerCount;
  Config.DnsServerList  = Servers;
  Status                = Dns6->Configure (Dns6, &Config);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  Status = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  if (!EFI_ERROR (Status)) {
    // The flag is cleared before the event that sets it exists, so a completion cannot be wiped
    // out afterwards.
    Done   = FALSE;
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HttpBootFlagNotify, (VOID *)&Done, &Token.Event);
  }

  if (EFI_ERROR (Status)) {
    goto Done;
  }

  Token.Status = EFI_NOT_READY;
  Status       = Dns6->HostNameToIp (Dns6, HostName, &Token);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  Status = HttpBootWaitFlag (Timer, &Done, HTTP_BOOT_DNS_TIMEOUT, PollDns6, Dns6);
  if (EFI_ERROR (Status)) {
    // The token and its event are locals of this call, so the request is withdrawn before the
    // event is closed and the stack frame goes away.
    Dns6->Cancel (Dns6, &Token);
    goto Done;
  }

  // A finished wait says only that the token was completed; whether the lookup worked is in the
  // token's own status.
  Status = Token.Status;
  if (!EFI_ERROR (Status)) {
    // Only the first address of the answer is used. A success that carries no address becomes
    // EFI_DEVICE_ERROR, and on each failure IpAddress stays as the caller left it.
    if ((Token.RspData.H2AData != nullptr) && (Token.RspData.H2AData->IpCount != 0) &&
        (Token.RspData.H2AData->IpList != nullptr)) {
      CopyMem (IpAddress, Token.RspData.H2AData->IpList, sizeof (EFI_IPv6_ADDRESS));
    } else {
      Status = EFI_DEVICE_ERROR;
    }
  }

Done:
  if (Token.Event != nullptr) {
    gBS->CloseEvent (Token.Event);
  }

  if (Timer != nullptr) {
    gBS->CloseEvent (Timer);
  }

  // The response buffers belong to the caller of the DNS protocol. The list goes first because its
  // pointer is stored in the structure freed after it.
  if (Token.RspData.H2AData != nullptr) {
    if (Token.RspData.H2AData->IpList != nullptr) {
      FreePool (Token.RspData.H2AData->IpList);
    }

    FreePool (Token.RspData.H2AData);
  }

  // Teardown runs in reverse order of setup: reset the instance, close the BY_DRIVER open, then
  // destroy the child that carries the protocol.
  if (Dns6 != nullptr) {
    Dns6->Configure (Dns6, nullptr);
    gBS->CloseProtocol (Dns6Child, &gEfiDns6ProtocolGuid, Image, Private->Controller);
  }

  if (Dns6Child != nullptr) {
    NetServiceChildDestroy (Private->Controller, Image, &gEfiDns6ServiceBindingProtocolGuid, Dns6Child);
  }

  if (Servers != nullptr) {
    FreePool (Servers);
  }

  return Status;
}
