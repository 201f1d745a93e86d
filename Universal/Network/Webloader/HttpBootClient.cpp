/** @file
  The HTTP boot client: the HTTP I/O object of an attempt, the child's
  device path rewritten with the discovered addresses and URI, and the HEAD
  and GET requests that learn the boot file's size and read its body into
  the caller's buffer (or, for a size query, into the cache).

  The response is outside input: its Content-Length is held against the
  caller's buffer before a byte is received into it, a body framed by
  chunks or by the connection's close goes through the library's parser in
  receive blocks, and the text that goes into the request line and the
  Host header is refused when it holds a control character.
**/
#include "Webloader.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// A text that may go into the request's first lines: no CR, LF, NUL (the
/// text ends there) or other control character.
BOOLEAN
IsRequestText (
  CONST CHAR8  *Text
  )
{
  for (; *Text != '\0'; Text++) {
    if (((UINT8)*Text < 0x20) || ((UINT8)*Text == 0x7F)) {
      return FALSE;
    }
  }

  return TRUE;
}

/// Receives the body of a response with a known length straight into the
/// caller's buffer, which has room for it.
EFI_STATUS
ReceiveKnownLength (
  HttpBootIo  *HttpIo,
  UINT8       *Buffer,
  UINTN       ContentLength
  )
{
  HttpBootResponse  Piece;
  UINTN             Received;
  EFI_STATUS        Status;

  for (Received = 0; Received < ContentLength; Received += Piece.BodyLength) {
    ZeroMem (&Piece, sizeof (Piece));
    Piece.Body       = (CHAR8 *)Buffer + Received;
    Piece.BodyLength = ContentLength - Received;
    Status           = HttpBootIoReceive (HttpIo, FALSE, &Piece);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    if (EFI_ERROR (Piece.Status)) {
      return Piece.Status;
    }

    // A receive that brings nothing would never end the loop.
    if ((Piece.BodyLength == 0) || (Piece.BodyLength > ContentLength - Received)) {
      return EFI_DEVICE_ERROR;
    }
  }

  return EFI_SUCCESS;
}

/// Feeds the body to the parser in receive blocks until it is complete;
/// the connection's close ends a body that runs to it.
EFI_STATUS
ReceiveThroughParser (
  HttpBootIo           *HttpIo,
  BodyParserState      *Parser,
  HttpBootBodyContext  *Context
  )
{
  HttpBootResponse  Piece;
  EFI_STATUS        Status;

  Status = EFI_SUCCESS;
  while (!BodyParserDone (Parser)) {
    // Without a caller buffer every block may end up in the cache, so one
    // taken by a cache entry is replaced; otherwise one block serves all.
    if (Context->Block == nullptr) {
      Context->Block = (UINT8 *)AllocatePool (HTTP_BOOT_BLOCK_SIZE);
      if (Context->Block == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }

    Context->NewBlock = (BOOLEAN)(Context->Cache != nullptr);
    ZeroMem (&Piece, sizeof (Piece));
    Piece.Body       = (CHAR8 *)Context->Block;
    Piece.BodyLength = HTTP_BOOT_BLOCK_SIZE;
    Status           = HttpBootIoReceive (HttpIo, FALSE, &Piece);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    if (Piece.Status == EFI_CONNECTION_FIN) {
      return BodyParserConnectionClosed (Parser);
    }

    if (EFI_ERROR (Piece.Status)) {
      return Piece.Status;
    }

    if ((Piece.BodyLength == 0) || (Piece.BodyLength > HTTP_BOOT_BLOCK_SIZE)) {
      return EFI_DEVICE_ERROR;
    }

    Status = BodyParserFeed (Parser, Piece.BodyLength, (CHAR8 *)Context->Block);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  return Status;
}

}  // namespace

EFI_STATUS
HttpBootOpenHttpIo (
  HttpBootControllerContext  *Private
  )
{
  HttpBootIoConfig  Config;
  HttpBootNicChild  *Nic;
  EFI_STATUS        Status;

  Nic = Private->UsingIpv6 ? Private->Ip6Nic : Private->Ip4Nic;
  if (Nic == nullptr) {
    return EFI_UNSUPPORTED;
  }

  ZeroMem (&Config, sizeof (Config));
  Config.HttpVersion    = HttpVersion11;
  Config.RequestTimeOut = HTTP_BOOT_REQUEST_TIMEOUT_MS;
  if (Private->UsingIpv6) {
    CopyMem (&Config.AccessPoint.Ipv6.LocalAddress, &Private->StationIp.v6, sizeof (EFI_IPv6_ADDRESS));
  } else {
    Config.AccessPoint.Ipv4.UseDefaultAddress = FALSE;
    CopyMem (&Config.AccessPoint.Ipv4.LocalAddress, &Private->StationIp.v4, sizeof (EFI_IPv4_ADDRESS));
    CopyMem (&Config.AccessPoint.Ipv4.LocalSubnet, &Private->SubnetMask.v4, sizeof (EFI_IPv4_ADDRESS));
  }

  Status = HttpBootIoCreate (Nic->ImageHandle, Private->Controller, Private->UsingIpv6 ? 6 : 4, &Config,
                             &Private->HttpIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Private->HttpCreated = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS
HttpBootRefreshChildPath (
  HttpBootControllerContext  *Private
  )
{
  HttpBootNicChild          *Nic;
  EFI_DEVICE_PATH_PROTOCOL  *WithIp;
  EFI_DEVICE_PATH_PROTOCOL  *NewPath;
  EFI_DEVICE_PATH_PROTOCOL  *UriNode;
  IPv4_DEVICE_PATH          Ip4Node;
  IPv6_DEVICE_PATH          Ip6Node;
  UINTN                     UriLength;
  EFI_STATUS                Status;

  Nic = Private->UsingIpv6 ? Private->Ip6Nic : Private->Ip4Nic;
  if ((Nic == nullptr) || (Private->BootFileUri == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if (Private->UsingIpv6) {
    ZeroMem (&Ip6Node, sizeof (Ip6Node));
    Ip6Node.Header.Type    = MESSAGING_DEVICE_PATH;
    Ip6Node.Header.SubType = MSG_IPv6_DP;
    SetDevicePathNodeLength (&Ip6Node.Header, sizeof (Ip6Node));
    CopyMem (&Ip6Node.LocalIpAddress, &Private->StationIp.v6, sizeof (EFI_IPv6_ADDRESS));
    CopyMem (&Ip6Node.RemoteIpAddress, &Private->ServerIp.v6, sizeof (EFI_IPv6_ADDRESS));
    CopyMem (&Ip6Node.GatewayIpAddress, &Private->GatewayIp.v6, sizeof (EFI_IPv6_ADDRESS));
    Ip6Node.RemotePort      = Private->Port;
    Ip6Node.Protocol        = HTTP_BOOT_IP_PROTO_TCP;
    Ip6Node.IpAddressOrigin = 0;
    Ip6Node.PrefixLength    = 64;
    WithIp                  = AppendDevicePathNode (Private->ParentDevicePath, &Ip6Node.Header);
  } else {
    ZeroMem (&Ip4Node, sizeof (Ip4Node));
    Ip4Node.Header.Type    = MESSAGING_DEVICE_PATH;
    Ip4Node.Header.SubType = MSG_IPv4_DP;
    SetDevicePathNodeLength (&Ip4Node.Header, sizeof (Ip4Node));
    CopyMem (&Ip4Node.LocalIpAddress, &Private->StationIp.v4, sizeof (EFI_IPv4_ADDRESS));
    CopyMem (&Ip4Node.GatewayIpAddress, &Private->GatewayIp.v4, sizeof (EFI_IPv4_ADDRESS));
    CopyMem (&Ip4Node.SubnetMask, &Private->SubnetMask.v4, sizeof (EFI_IPv4_ADDRESS));
    Ip4Node.RemotePort      = Private->Port;
    Ip4Node.Protocol        = HTTP_BOOT_IP_PROTO_TCP;
    Ip4Node.StaticIpAddress = FALSE;
    WithIp                  = AppendDevicePathNode (Private->ParentDevicePath, &Ip4Node.Header);
  }

  if (WithIp == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  UriLength = AsciiStrSize (Private->BootFileUri);
  if (UriLength > MAX_UINT16 - sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    FreePool (WithIp);
    return EFI_INVALID_PARAMETER;
  }

  UriNode = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (sizeof (EFI_DEVICE_PATH_PROTOCOL) + UriLength);
  if (UriNode == nullptr) {
    FreePool (WithIp);
    return EFI_OUT_OF_RESOURCES;
  }

  UriNode->Type    = MESSAGING_DEVICE_PATH;
  UriNode->SubType = MSG_URI_DP;
  SetDevicePathNodeLength (UriNode, sizeof (EFI_DEVICE_PATH_PROTOCOL) + UriLength);
  CopyMem (UriNode + 1, Private->BootFileUri, UriLength);
  NewPath = AppendDevicePathNode (WithIp, UriNode);
  FreePool (UriNode);
  FreePool (WithIp);
  if (NewPath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gBS->ReinstallProtocolInterface (Nic->Controller, &gEfiDevicePathProtocolGuid, Nic->DevicePath, NewPath);
  if (EFI_ERROR (Status)) {
    FreePool (NewPath);
    return Status;
  }

  FreePool (Nic->DevicePath);
  Nic->DevicePath = NewPath;
  return EFI_SUCCESS;
}

EFI_STATUS
HttpBootFetch (
  HttpBootControllerContext  *Private,
  BOOLEAN                    HeaderOnly,
  UINTN                      *BufferSize,
  UINT8                      *Buffer,
  HttpBootImageKind          *ImageType
  )
{
  EFI_STATUS             Status;
  CHAR16                 *Url;
  CHAR8                  *HostName;
  HttpBootCacheEntry     *Cache;
  HttpBootHeaderList     *Headers;
  EFI_HTTP_REQUEST_DATA  *RequestData;
  HttpBootResponse       *ResponseData;
  BodyParserState        *Parser;
  HttpBootBodyContext    Context;
  UINTN                  ContentLength;
  BOOLEAN                LengthKnown;

  if (!Private->HttpCreated) {
    return EFI_NOT_STARTED;
  }

  if ((BufferSize == nullptr) || (ImageType == nullptr) || ((*BufferSize != 0) && (Buffer == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }

  if ((Private->BootFileUri == nullptr) || (Private->BootFileUriParser == nullptr)) {
    return EFI_NOT_READY;
  }

  if (!IsRequestText (Private->BootFileUri)) {
    return EFI_INVALID_PARAMETER;
  }

  Url = HttpBootWidenAscii (Private->BootFileUri);
  if (Url == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Cache = nullptr;
  if (!HeaderOnly) {
    Status = HttpBootReadCache (Private, Url, BufferSize, Buffer, ImageType);
    if (Status != EFI_NOT_FOUND) {
      FreePool (Url);
      return Status;
    }

    if (*BufferSize == 0) {
      Cache = (HttpBootCacheEntry *)AllocateZeroPool (sizeof (HttpBootCacheEntry));
      if (Cache == nullptr) {
        FreePool (Url);
        return EFI_OUT_OF_RESOURCES;
      }

      Cache->ImageType = HTTP_BOOT_IMAGE_NONE;
      InitListHead (&Cache->EntityDataList);
    }
  }

  Headers      = nullptr;
  RequestData  = nullptr;
  ResponseData = nullptr;
  Parser       = nullptr;
  ZeroMem (&Context, sizeof (Context));

  // The request record takes the URL, and a cache entry takes the request
  // and the response as soon as they exist: one owner frees them.
  RequestData = (EFI_HTTP_REQUEST_DATA *)AllocateZeroPool (sizeof (EFI_HTTP_REQUEST_DATA));
  if (RequestData == nullptr) {
    FreePool (Url);
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }

  RequestData->Method = HeaderOnly ? HttpMethodHead : HttpMethodGet;
  RequestData->Url    = Url;
  if (Cache != nullptr) {
    Cache->RequestData = RequestData;
  }

  HostName = nullptr;
  Status   = UrlHostName (Private->BootFileUri, Private->BootFileUriParser, &HostName);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  if (!IsRequestText (HostName)) {
    FreePool (HostName);
    Status = EFI_INVALID_PARAMETER;
    goto Done;
  }

  Headers = HttpBootNewHeaderList (HTTP_BOOT_HEADER_COUNT);
  Status  = Headers == nullptr ? EFI_OUT_OF_RESOURCES : HttpBootPutHeader (Headers, "Host", HostName);
  FreePool (HostName);
  if (!EFI_ERROR (Status)) {
    Status = HttpBootPutHeader (Headers, "Accept", "*/*");
  }

  if (!EFI_ERROR (Status)) {
    Status = HttpBootPutHeader (Headers, "User-Agent", HTTP_BOOT_USER_AGENT);
  }

  if (EFI_ERROR (Status)) {
    goto Done;
  }

  ResponseData = (HttpBootResponse *)AllocateZeroPool (sizeof (HttpBootResponse));
  if (ResponseData == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }

  if (Cache != nullptr) {
    Cache->ResponseData = ResponseData;
  }

  Status = HttpBootIoSend (&Private->HttpIo, RequestData, Headers->HeaderCount, Headers->Headers, 0, nullptr);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  Status = HttpBootIoReceive (&Private->HttpIo, TRUE, ResponseData);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  if (EFI_ERROR (ResponseData->Status)) {
    HttpBootPrintStatus (ResponseData->StatusCode);
    Status = ResponseData->Status;
    goto Done;
  }

  Status = HttpBootClassifyImage (Private->BootFileUri, Private->BootFileUriParser, ResponseData->HeaderCount,
                                  ResponseData->Headers, ImageType);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  if (Cache != nullptr) {
    Cache->ImageType = *ImageType;
  }

  Context.Cache      = Cache;
  Context.BufferSize = *BufferSize;
  Context.Buffer     = Buffer;
  Status             = BodyParserNew (RequestData->Method, ResponseData->StatusCode, ResponseData->HeaderCount,
                                      ResponseData->Headers, HttpBootBodyNotify, &Context, &Parser);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  if (HeaderOnly) {
    Status = BodyParserLength (Parser, &ContentLength);
    if (EFI_ERROR (Status)) {
      goto Done;
    }
  } else {
    LengthKnown = (BOOLEAN)!EFI_ERROR (BodyParserLength (Parser, &ContentLength));
    if (LengthKnown && (*BufferSize != 0)) {
      // The file may have grown since the size was learned: nothing is
      // received past the caller's buffer.
      if (ContentLength > *BufferSize) {
        *BufferSize = ContentLength;
        Status      = EFI_BUFFER_TOO_SMALL;
        goto Done;
      }

      Status = ReceiveKnownLength (&Private->HttpIo, Buffer, ContentLength);
    } else {
      Status = ReceiveThroughParser (&Private->HttpIo, Parser, &Context);
    }

    if (EFI_ERROR (Status)) {
      goto Done;
    }

    Status = BodyParserLength (Parser, &ContentLength);
    if (EFI_ERROR (Status)) {
      Status = EFI_DEVICE_ERROR;
      goto Done;
    }
  }

  Status      = *BufferSize < ContentLength ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  *BufferSize = ContentLength;
  if (Cache != nullptr) {
    Cache->EntityLength = ContentLength;
    ListInsertTail (&Private->CacheList, &Cache->Link);
    Cache = nullptr;
    RequestData  = nullptr;
    ResponseData = nullptr;
  }

Done:
  if (Context.Block != nullptr) {
    FreePool (Context.Block);
  }

  BodyParserFree (Parser);
  HttpBootFreeHeaderList (Headers);
  if (Cache != nullptr) {
    HttpBootDropCacheEntry (Cache);
  } else {
    if (RequestData != nullptr) {
      FreePool (RequestData->Url);
      FreePool (RequestData);
    }

    if (ResponseData != nullptr) {
      HttpBootFreeHeaders (ResponseData->Headers, ResponseData->HeaderCount);
      FreePool (ResponseData);
    }
  }

  return Status;
}
