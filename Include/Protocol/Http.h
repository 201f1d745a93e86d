/** @file
  HTTP protocol and HTTP service binding: one HTTP client instance per child,
  with requests and responses exchanged as messages of headers and a body.
**/
#ifndef QUIL_PROTOCOL_HTTP_H_
#define QUIL_PROTOCOL_HTTP_H_

#include <Uefi.h>

// Gives callers and drivers one binary contract for HTTP exchanges between firmware images; apart
// from two GUID objects it holds declarations and compile-time checks. A child is set up through
// Configure, after which Request and Response each take a token whose Message carries the request
// or status data, the headers and a body buffer. Completion comes back through the token's Event
// and Status, so a token and what it points to must stay in place until then. The assertions at
// the end pin enumeration values and offsets for 8-byte pointers.
#define EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xBDC8E6AF, 0xD9BC, 0x4379, { 0xA7, 0x2A, 0xE0, 0xC4, 0xE7, 0x5D, 0xAE, 0x1C } }

#define EFI_HTTP_PROTOCOL_GUID \
  { 0x7A59B29B, 0x910B, 0x4171, { 0x82, 0x42, 0xA8, 0x5A, 0x0D, 0xF2, 0x5B, 0x5B } }

// Declared ahead of its body because the function types take a pointer to the table, while the
// table is itself built from those types.
typedef struct _EFI_HTTP_PROTOCOL EFI_HTTP_PROTOCOL;

// HttpVersion10 is 0, so a zero-filled configuration asks for HTTP 1.0 rather than leaving the
// version unset.
typedef enum {
  HttpVersion10,
  HttpVersion11,
  HttpVersionUnsupported
} EFI_HTTP_VERSION;

// With UseDefaultAddress TRUE, LocalAddress and LocalSubnet are not used. The fields take 1 + 4 +
// 4 = 9 bytes, one byte of padding brings LocalPort to offset 10, and the total is 12.
typedef struct {
  BOOLEAN             UseDefaultAddress;
  EFI_IPv4_ADDRESS    LocalAddress;
  EFI_IPv4_ADDRESS    LocalSubnet;
  UINT16              LocalPort;
} EFI_HTTPv4_ACCESS_POINT;

typedef struct {
  EFI_IPv6_ADDRESS    LocalAddress;
  UINT16              LocalPort;
} EFI_HTTPv6_ACCESS_POINT;

typedef struct {
  EFI_HTTP_VERSION    HttpVersion;
  UINT32              TimeOutMillisec;
  // Selects the valid member of AccessPoint and must be set to match it: the two targets are 12
  // and 18 bytes long and place the port differently, so the wrong member misreads memory.
  BOOLEAN             LocalAddressIsIPv6;
  union {
    EFI_HTTPv4_ACCESS_POINT    *IPv4Node;
    EFI_HTTPv6_ACCESS_POINT    *IPv6Node;
  } AccessPoint;
} EFI_HTTP_CONFIG_DATA;

// Callers pass these numbers across image boundaries, so the order is fixed; HttpMethodMax is 9,
// the number of methods, and not a method itself.
typedef enum {
  HttpMethodGet,
  HttpMethodPost,
  HttpMethodPatch,
  HttpMethodOptions,
  HttpMethodConnect,
  HttpMethodHead,
  HttpMethodPut,
  HttpMethodDelete,
  HttpMethodTrace,
  HttpMethodMax
} EFI_HTTP_METHOD;

typedef struct {
  EFI_HTTP_METHOD    Method;
  // Wide characters, unlike the ASCII header texts: a host name taken from here must be converted
  // before it can go into a header.
  CHAR16             *Url;
} EFI_HTTP_REQUEST_DATA;

/// The status line's code as an enumeration (the HTTP number is in the name).
typedef enum {
  // Values run densely from 0 and are not the HTTP numbers: 200 is 3 and 404 is 21. Convert with a
  // table or a switch, never with arithmetic on the number in the name.
  HTTP_STATUS_UNSUPPORTED_STATUS = 0,
  HTTP_STATUS_100_CONTINUE,
  HTTP_STATUS_101_SWITCHING_PROTOCOLS,
  HTTP_STATUS_200_OK,
  HTTP_STATUS_201_CREATED,
  HTTP_STATUS_202_ACCEPTED,
  HTTP_STATUS_203_NON_AUTHORITATIVE_INFORMATION,
  HTTP_STATUS_204_NO_CONTENT,
  HTTP_STATUS_205_RESET_CONTENT,
  HTTP_STATUS_206_PARTIAL_CONTENT,
  HTTP_STATUS_300_MULTIPLE_CHOICES,
  HTTP_STATUS_301_MOVED_PERMANENTLY,
  HTTP_STATUS_302_FOUND,
  HTTP_STATUS_303_SEE_OTHER,
  HTTP_STATUS_304_NOT_MODIFIED,
  HTTP_STATUS_305_USE_PROXY,
  HTTP_STATUS_307_TEMPORARY_REDIRECT,
  HTTP_STATUS_400_BAD_REQUEST,
  HTTP_STATUS_401_UNAUTHORIZED,
  HTTP_STATUS_402_PAYMENT_REQUIRED,
  HTTP_STATUS_403_FORBIDDEN,
  HTTP_STATUS_404_NOT_FOUND,
  HTTP_STATUS_405_METHOD_NOT_ALLOWED,
  HTTP_STATUS_406_NOT_ACCEPTABLE,
  HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED,
  HTTP_STATUS_408_REQUEST_TIME_OUT,
  HTTP_STATUS_409_CONFLICT,
  HTTP_STATUS_410_GONE,
  HTTP_STATUS_411_LENGTH_REQUIRED,
  HTTP_STATUS_412_PRECONDITION_FAILED,
  HTTP_STATUS_413_REQUEST_ENTITY_TOO_LARGE,
  HTTP_STATUS_414_REQUEST_URI_TOO_LARGE,
  HTTP_STATUS_415_UNSUPPORTED_MEDIA_TYPE,
  HTTP_STATUS_416_REQUESTED_RANGE_NOT_SATISFIED,
  HTTP_STATUS_417_EXPECTATION_FAILED,
  HTTP_STATUS_500_INTERNAL_SERVER_ERROR,
  HTTP_STATUS_501_NOT_IMPLEMENTED,
  HTTP_STATUS_502_BAD_GATEWAY,
  HTTP_STATUS_503_SERVICE_UNAVAILABLE,
  HTTP_STATUS_504_GATEWAY_TIME_OUT,
  HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED,
  // Stands last with value 41, above the 5xx codes, so a range test such as "below
  // HTTP_STATUS_400_BAD_REQUEST" does not catch this redirect.
  HTTP_STATUS_308_PERMANENT_REDIRECT
} EFI_HTTP_STATUS_CODE;

typedef struct {
  EFI_HTTP_STATUS_CODE    StatusCode;
} EFI_HTTP_RESPONSE_DATA;

/// One header line; both texts are NUL-terminated ASCII.
typedef struct {
  CHAR8    *FieldName;
  CHAR8    *FieldValue;
} EFI_HTTP_HEADER;

// Nothing in the message tells which member of Data is valid; the call it is passed to decides,
// Request for sending and Response for receiving.
typedef struct {
  union {
    EFI_HTTP_REQUEST_DATA     *Request;
    EFI_HTTP_RESPONSE_DATA    *Response;
  } Data;
  UINTN              HeaderCount;
  EFI_HTTP_HEADER    *Headers;
  // For a response this goes in as the capacity of Body and comes back as the number of bytes
  // received, so set it again before reusing the message.
  UINTN              BodyLength;
  VOID               *Body;
} EFI_HTTP_MESSAGE;

typedef struct {
  EFI_EVENT           Event;
  // Meaningful once Event has been signalled; the return value of Request or Response tells just
  // whether the token was accepted.
  EFI_STATUS          Status;
  EFI_HTTP_MESSAGE    *Message;
} EFI_HTTP_TOKEN;

typedef EFI_STATUS (EFIAPI *EFI_HTTP_GET_MODE_DATA)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *HttpConfigData);
// A NULL HttpConfigData resets the instance instead of configuring it.
typedef EFI_STATUS (EFIAPI *EFI_HTTP_CONFIGURE)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *HttpConfigData);
typedef EFI_STATUS (EFIAPI *EFI_HTTP_REQUEST)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
// A pending operation is identified by the address of its token, so pass the same token and not a
// copy; NULL cancels all pending tokens of the instance.
typedef EFI_STATUS (EFIAPI *EFI_HTTP_CANCEL)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_HTTP_RESPONSE)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_HTTP_POLL)(EFI_HTTP_PROTOCOL *This);

// Callers reach members by position, so reordering breaks images built separately: Request is at
// offset 16, Cancel at 24 and Response at 32.
struct _EFI_HTTP_PROTOCOL {
  EFI_HTTP_GET_MODE_DATA    GetModeData;
  EFI_HTTP_CONFIGURE        Configure;
  EFI_HTTP_REQUEST          Request;
  EFI_HTTP_CANCEL           Cancel;
  EFI_HTTP_RESPONSE         Response;
  EFI_HTTP_POLL             Poll;
};

static_assert (sizeof (EFI_HTTP_METHOD) == 4 && HttpMethodHead == 5, "HTTP method enumeration");
// Checks inside the list as well as near its end, so an entry added or dropped early in the list
// stops the build instead of silently renumbering the later codes.
static_assert (HTTP_STATUS_204_NO_CONTENT == 7 && HTTP_STATUS_304_NOT_MODIFIED == 14, "HTTP status enumeration");
static_assert (HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED == 40, "HTTP status enumeration");
static_assert (sizeof (EFI_HTTPv4_ACCESS_POINT) == 12 && OFFSET_OF (EFI_HTTPv4_ACCESS_POINT, LocalPort) == 10,
               "IPv4 access point layout");
static_assert (sizeof (EFI_HTTPv6_ACCESS_POINT) == 18, "IPv6 access point layout");
// The 4-byte version, 4-byte timeout and 1-byte flag end at 9; pointer alignment then moves the
// union to 16.
static_assert (sizeof (EFI_HTTP_CONFIG_DATA) == 24 && OFFSET_OF (EFI_HTTP_CONFIG_DATA, AccessPoint) == 16,
               "HTTP configuration layout");
static_assert (sizeof (EFI_HTTP_HEADER) == 16, "HTTP header layout");
static_assert (sizeof (EFI_HTTP_REQUEST_DATA) == 16 && OFFSET_OF (EFI_HTTP_REQUEST_DATA, Url) == 8,
               "HTTP request layout");
static_assert (sizeof (EFI_HTTP_MESSAGE) == 40 && OFFSET_OF (EFI_HTTP_MESSAGE, Body) == 32, "HTTP message layout");
static_assert (sizeof (EFI_HTTP_TOKEN) == 24 && OFFSET_OF (EFI_HTTP_TOKEN, Message) == 16, "HTTP token layout");
static_assert (sizeof (EFI_HTTP_PROTOCOL) == 6 * sizeof (VOID *), "HTTP protocol table");

// Being inline, each GUID is one object shared by all source files that include the header, with
// no separate definition needed.
inline EFI_GUID gEfiHttpServiceBindingProtocolGuid = EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID;
inline EFI_GUID gEfiHttpProtocolGuid               = EFI_HTTP_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_HTTP_H_
