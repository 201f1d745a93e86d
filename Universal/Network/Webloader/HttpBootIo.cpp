/** @file
  The HTTP I/O object: one HTTP child of the controller, a request sent and
  waited for, and a response (header or body) received within a time limit.

  Both waits poll the HTTP protocol on the object's timer event: a lower
  layer that never completes a token ends the wait with EFI_TIMEOUT and the
  token is cancelled, so no boot attempt hangs on a silent server.
**/
#include "Webloader.h"

#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Wraps one HTTP protocol child so that its asynchronous tokens can be used as blocking calls.
// HttpBootIoCreate builds the child, configures it and creates the events; HttpBootIoSend and
// HttpBootIoReceive each submit a token, then wait on a done flag while PollHttp drives the
// protocol; HttpBootIoDestroy undoes it all. The request and response tokens are separate, but
// both waits share one timer event, so send and receive run one after the other on an object.
VOID
PollHttp (
  VOID  *Context
  )
{
  EFI_HTTP_PROTOCOL  *Http;

  Http = (EFI_HTTP_PROTOCOL *)Context;
  Http->Poll (Http);
}

VOID
CloseIoEvent (
  EFI_EVENT  *Event
  )
{
  if (*Event != nullptr) {
    gBS->CloseEvent (*Event);
    *Event = nullptr;
  }
}

}  // namespace

// Any failure after the child exists goes through HttpBootIoDestroy, so the caller has nothing to
// release on an error. An object still in use must be destroyed before being passed in again,
// because its old contents are overwritten.
EFI_STATUS
HttpBootIoCreate (
  EFI_HANDLE        Image,
  EFI_HANDLE        Controller,
  UINT8             IpVersion,
  HttpBootIoConfig  *Config,
  HttpBootIo        *HttpIo
  )
{
  EFI_STATUS               Status;
  EFI_HTTP_CONFIG_DATA     HttpConfigData;
  EFI_HTTPv4_ACCESS_POINT  Http4AccessPoint;
  EFI_HTTPv6_ACCESS_POINT  Http6AccessPoint;

  if ((Image == nullptr) || (Controller == nullptr) || (Config == nullptr) || (HttpIo == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((IpVersion != 4) && (IpVersion != 6)) {
    return EFI_UNSUPPORTED;
  }

  // The zeroed handle, protocol and event fields are what let HttpBootIoDestroy tell which steps
  // were reached.
  ZeroMem (HttpIo, sizeof (HttpBootIo));
  HttpIo->IpVersion  = IpVersion;
  HttpIo->Image      = Image;
  HttpIo->Controller = Controller;

  Status = NetServiceChildCreate (Controller, Image, &gEfiHttpServiceBindingProtocolGuid, &HttpIo->Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->OpenProtocol (HttpIo->Handle, &gEfiHttpProtocolGuid, (VOID **)&HttpIo->Http, Image, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status) || (HttpIo->Http == nullptr)) {
    // With a null Http, the destroy call skips the protocol steps and only destroys the child.
    HttpIo->Http = nullptr;
    HttpBootIoDestroy (HttpIo);
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }

  ZeroMem (&HttpConfigData, sizeof (HttpConfigData));
  HttpConfigData.HttpVersion        = Config->HttpVersion;
  HttpConfigData.TimeOutMillisec    = Config->RequestTimeOut;
  HttpConfigData.LocalAddressIsIPv6 = (BOOLEAN)(IpVersion == 6);
  // AccessPoint is a pointer to a node of the chosen IP version, so the address is copied to a
  // local that lives through the Configure call.
  if (IpVersion == 4) {
    Http4AccessPoint                       = Config->AccessPoint.Ipv4;
    HttpConfigData.AccessPoint.IPv4Node    = &Http4AccessPoint;
  } else {
    Http6AccessPoint                       = Config->AccessPoint.Ipv6;
    HttpConfigData.AccessPoint.IPv6Node    = &Http6AccessPoint;
  }

  Status = HttpIo->Http->Configure (HttpIo->Http, &HttpConfigData);
  // Each step runs only if the one before succeeded, so the first error reaches the single cleanup
  // below.
  if (!EFI_ERROR (Status)) {
    // The done flag is the event's context; it is how a completed token becomes visible to the
    // waiting loop.
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HttpBootFlagNotify, &HttpIo->IsTxDone,
                               &HttpIo->ReqToken.Event);
  }

  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HttpBootFlagNotify, &HttpIo->IsRxDone,
                               &HttpIo->RspToken.Event);
  }

  if (!EFI_ERROR (Status)) {
    // The timer has no notify function: it is there to be checked by the wait, not to run code.
    Status = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &HttpIo->TimeoutEvent);
  }

  if (EFI_ERROR (Status)) {
    HttpBootIoDestroy (HttpIo);
    return Status;
  }

  HttpIo->ReqToken.Message = &HttpIo->ReqMessage;
  HttpIo->RspToken.Message = &HttpIo->RspMessage;
  return EFI_SUCCESS;
}

// Accepts null, a partly created object and one already destroyed. The protocol is reset and
// closed before its child is destroyed, since closing still needs the child's handle.
VOID
HttpBootIoDestroy (
  HttpBootIo  *HttpIo
  )
{
  if (HttpIo == nullptr) {
    return;
  }

  CloseIoEvent (&HttpIo->ReqToken.Event);
  CloseIoEvent (&HttpIo->RspToken.Event);
  CloseIoEvent (&HttpIo->TimeoutEvent);

  if (HttpIo->Http != nullptr) {
    HttpIo->Http->Configure (HttpIo->Http, nullptr);
    gBS->CloseProtocol (HttpIo->Handle, &gEfiHttpProtocolGuid, HttpIo->Image, HttpIo->Controller);
    HttpIo->Http = nullptr;
  }

  if (HttpIo->Handle != nullptr) {
    NetServiceChildDestroy (HttpIo->Controller, HttpIo->Image, &gEfiHttpServiceBindingProtocolGuid, HttpIo->Handle);
    HttpIo->Handle = nullptr;
  }
}

// Request, Headers and Body are passed on by pointer, so they have to stay valid until this
// returns. Success means that the request was sent, not that the server answered.
EFI_STATUS
HttpBootIoSend (
  HttpBootIo             *HttpIo,
  EFI_HTTP_REQUEST_DATA  *Request,
  UINTN                  HeaderCount,
  EFI_HTTP_HEADER        *Headers,
  UINTN                  BodyLength,
  VOID                   *Body
  )
{
  EFI_STATUS  Status;

  if ((HttpIo == nullptr) || (HttpIo->Http == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  HttpIo->ReqToken.Status               = EFI_NOT_READY;
  HttpIo->ReqMessage.Data.Request       = Request;
  HttpIo->ReqMessage.HeaderCount        = HeaderCount;
  HttpIo->ReqMessage.Headers            = Headers;
  HttpIo->ReqMessage.BodyLength         = BodyLength;
  HttpIo->ReqMessage.Body               = Body;
  // Cleared before submission, because the token may complete while Request is still running;
  // clearing it afterwards could erase that completion and turn it into a timeout.
  HttpIo->IsTxDone                      = FALSE;

  Status = HttpIo->Http->Request (HttpIo->Http, &HttpIo->ReqToken);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = HttpBootWaitFlag (HttpIo->TimeoutEvent, &HttpIo->IsTxDone, HTTP_BOOT_SEND_TIMEOUT, PollHttp, HttpIo->Http);
  if (EFI_ERROR (Status)) {
    // The token is part of HttpIo and is used again by the next send, so the protocol must let go
    // of it before this returns.
    HttpIo->Http->Cancel (HttpIo->Http, &HttpIo->ReqToken);
    HttpIo->IsTxDone = FALSE;
    return Status;
  }

  // The wait proves only that the token completed; its own status says whether the transfer
  // worked.
  return HttpIo->ReqToken.Status;
}

// The return value covers submission and waiting only. The token's result is in
// ResponseData->Status, so callers must check both.
EFI_STATUS
HttpBootIoReceive (
  HttpBootIo        *HttpIo,
  BOOLEAN           RecvMsgHeader,
  HttpBootResponse  *ResponseData
  )
{
  EFI_STATUS  Status;

  if ((HttpIo == nullptr) || (HttpIo->Http == nullptr) || (ResponseData == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  HttpIo->RspToken.Status              = EFI_NOT_READY;
  // A non-null response pointer asks for the status line and headers; null asks for more body of
  // the same response. The status code is written straight into ResponseData.
  HttpIo->RspMessage.Data.Response     = RecvMsgHeader ? (EFI_HTTP_RESPONSE_DATA *)&ResponseData->StatusCode : nullptr;
  HttpIo->RspMessage.HeaderCount       = 0;
  HttpIo->RspMessage.Headers           = nullptr;
  // On input this is the capacity of Body; after completion the same field holds the number of
  // bytes received, which is copied back below.
  HttpIo->RspMessage.BodyLength        = ResponseData->BodyLength;
  HttpIo->RspMessage.Body              = ResponseData->Body;
  HttpIo->IsRxDone                     = FALSE;

  Status = HttpIo->Http->Response (HttpIo->Http, &HttpIo->RspToken);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = HttpBootWaitFlag (HttpIo->TimeoutEvent, &HttpIo->IsRxDone, HTTP_BOOT_RECEIVE_TIMEOUT, PollHttp,
                             HttpIo->Http);
  if (EFI_ERROR (Status)) {
    HttpIo->Http->Cancel (HttpIo->Http, &HttpIo->RspToken);
    HttpIo->IsRxDone = FALSE;
    return Status;
  }

  HttpIo->IsRxDone          = FALSE;
  ResponseData->Status      = HttpIo->RspToken.Status;
  ResponseData->HeaderCount = HttpIo->RspMessage.HeaderCount;
  // The header array is allocated by the HTTP driver and passes to the caller, who has to free it.
  ResponseData->Headers     = HttpIo->RspMessage.Headers;
  ResponseData->BodyLength  = HttpIo->RspMessage.BodyLength;
  return EFI_SUCCESS;
}
