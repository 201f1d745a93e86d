/** @file
  HTTP library: splits a URL into its parts, returns percent-decoded parts on
  demand, finds headers by name and parses a message body (identity or
  chunked) that arrives in pieces. It keeps no global state.

  Everything handed to these routines is outside input (URLs typed by users
  or sent by DHCP servers, headers and bodies sent by HTTP servers): every
  malformed text is answered with a status, never asserted.
**/
#ifndef QUIL_LIBRARY_HTTP_LIB_H_
#define QUIL_LIBRARY_HTTP_LIB_H_

#include <Uefi.h>
#include <Protocol/Http.h>

//
// The fields of a URL, numbered as the bits of UrlParts.FieldBitMap.
//
#define HTTP_URI_FIELD_SCHEME     0
#define HTTP_URI_FIELD_AUTHORITY  1
#define HTTP_URI_FIELD_PATH       2
#define HTTP_URI_FIELD_QUERY      3
#define HTTP_URI_FIELD_FRAGMENT   4
#define HTTP_URI_FIELD_USERINFO   5
#define HTTP_URI_FIELD_HOST       6
#define HTTP_URI_FIELD_PORT       7
#define HTTP_URI_FIELD_MAX        8

typedef struct {
  UINT32    Offset;   ///< index of the field's first character in the URL text
  UINT32    Length;   ///< characters in the field
} UrlFieldSpan;

/// One parsed URL. Offsets refer to the caller's URL text, which must outlive
/// this record; no text is copied.
typedef struct {
  UINT16          FieldBitMap;
  UrlFieldSpan    FieldData[HTTP_URI_FIELD_MAX];
} UrlParts;

typedef enum {
  BodyParseEventOnData,
  BodyParseEventOnComplete
} HTTP_BODY_PARSE_EVENT;

/// Receives body bytes (data event) and the completion (Data NULL, Length 0).
typedef EFI_STATUS (EFIAPI *HTTP_BODY_PARSER_CALLBACK)(
  HTTP_BODY_PARSE_EVENT  EventType,
  CHAR8                  *Data,
  UINTN                  Length,
  VOID                   *Context
  );

/// One message body being parsed.
typedef struct {
  BOOLEAN                      IgnoreBody;
  BOOLEAN                      IsChunked;
  BOOLEAN                      ContentLengthIsValid;
  UINTN                        ContentLength;
  HTTP_BODY_PARSER_CALLBACK    Callback;
  VOID                         *Context;
  UINTN                        ParsedBodyLength;
  UINT32                       State;
  UINTN                        CurrentChunkSize;
  UINTN                        CurrentChunkParsedSize;
} BodyParserState;

extern "C" {
//
// URLs. Url is the text (Length characters, no terminator needed).
//
EFI_STATUS EFIAPI UrlParse (CONST CHAR8 *Url, UINT32 Length, BOOLEAN IsConnectMethod, UrlParts **Parts);
/// New NUL-terminated decoded copies; the caller frees them.
EFI_STATUS EFIAPI UrlHostName (CONST CHAR8 *Url, CONST UrlParts *Parts, CHAR8 **HostName);
EFI_STATUS EFIAPI UrlPath (CONST CHAR8 *Url, CONST UrlParts *Parts, CHAR8 **Path);
EFI_STATUS EFIAPI UrlHostIp4 (CONST CHAR8 *Url, CONST UrlParts *Parts, EFI_IPv4_ADDRESS *Ip4Address);
EFI_STATUS EFIAPI UrlHostIp6 (CONST CHAR8 *Url, CONST UrlParts *Parts, EFI_IPv6_ADDRESS *Ip6Address);
EFI_STATUS EFIAPI UrlPort (CONST CHAR8 *Url, CONST UrlParts *Parts, UINT16 *Port);
VOID       EFIAPI UrlFree (UrlParts *Parts);

/// Result has room for Length bytes; *ResultLength = bytes written, no
/// terminator is added.
EFI_STATUS EFIAPI UrlPercentDecode (CONST CHAR8 *Text, UINT32 Length, CHAR8 *Result, UINT32 *ResultLength);

//
// Headers.
//
EFI_HTTP_HEADER * EFIAPI HttpHeaderLookup (UINTN HeaderCount, EFI_HTTP_HEADER *Headers, CONST CHAR8 *FieldName);

//
// Message bodies.
//
EFI_STATUS EFIAPI BodyParserNew (EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode, UINTN HeaderCount,
                                 EFI_HTTP_HEADER *Headers, HTTP_BODY_PARSER_CALLBACK Callback, VOID *Context,
                                 BodyParserState **Parser);
EFI_STATUS EFIAPI BodyParserFeed (BodyParserState *Parser, UINTN Length, CHAR8 *Data);
/// The connection that carried the body closed: an identity body without
/// Content-Length completes with what arrived; a body not yet complete by
/// its chunks or its Content-Length is cut short (EFI_ABORTED).
EFI_STATUS EFIAPI BodyParserConnectionClosed (BodyParserState *Parser);
BOOLEAN    EFIAPI BodyParserDone (CONST BodyParserState *Parser);
EFI_STATUS EFIAPI BodyParserLength (CONST BodyParserState *Parser, UINTN *Length);
VOID       EFIAPI BodyParserFree (BodyParserState *Parser);
}

#endif // QUIL_LIBRARY_HTTP_LIB_H_
