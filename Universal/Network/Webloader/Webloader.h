/** @file
  Webloader, the HTTP boot driver: what its parts share. One controller
  context per network controller, one child per IP version with the load
  file protocol, the DHCP offers of a boot attempt, the HTTP I/O object,
  the download cache and the setup form.

  Everything runs at the caller's TPL (application or driver-model level);
  token and notify events run at TPL_NOTIFY and only set flags.
**/
#ifndef QUIL_WEBLOADER_H_
#define QUIL_WEBLOADER_H_

#include <Uefi.h>
#include <Library/HttpLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Dhcp6.h>
#include <Protocol/Dns6.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/Http.h>
#include <Protocol/Ip6.h>
#include <Protocol/Ip6Config.h>
#include <Protocol/LoadFile.h>

#include <Protocol/Dhcp4.h>
#include <Protocol/Ip4Config2.h>

#include <Uefi/UefiInternalFormRepresentation.h>

//
// Image kinds of a boot file.
//
typedef UINT32 HttpBootImageKind;
#define HTTP_BOOT_IMAGE_EFI        0
#define HTTP_BOOT_IMAGE_ISO        1
#define HTTP_BOOT_IMAGE_DISK       2
#define HTTP_BOOT_IMAGE_NONE       3

//
// Offer kinds (the same for DHCPv4 and DHCPv6).
//
typedef UINT32 HttpBootOfferKind;
#define HttpOfferTypeDhcpIpUri            0
#define HttpOfferTypeDhcpIpUriDns         1
#define HttpOfferTypeDhcpNameUriDns       2
#define HttpOfferTypeDhcpDns              3
#define HttpOfferTypeDhcpOnly             4
#define HttpOfferTypeProxyNameUri         5
#define HttpOfferTypeProxyIpUri           6
#define HttpOfferTypeDhcpNameUri          7
#define HttpOfferTypeMax                  8

#define HTTP_BOOT_OFFER_MAX_NUM           16
/// A packet record's size: its two 32-bit fields and 1472 bytes of message.
#define HTTP_BOOT_DHCP_PACKET_SIZE        1480
#define HTTP_BOOT_DHCP_MESSAGE_ROOM       1472

#define HTTP_BOOT_DHCP4_TAG_INDEX_BOOTFILE_LEN  0
#define HTTP_BOOT_DHCP4_TAG_INDEX_MSG_TYPE      1
#define HTTP_BOOT_DHCP4_TAG_INDEX_OVERLOAD      2
#define HTTP_BOOT_DHCP4_TAG_INDEX_SERVER_ID     3
#define HTTP_BOOT_DHCP4_TAG_INDEX_CLASS_ID      4
#define HTTP_BOOT_DHCP4_TAG_INDEX_BOOTFILE      5
#define HTTP_BOOT_DHCP4_TAG_INDEX_DNS_SERVER    6
#define HTTP_BOOT_DHCP4_TAG_INDEX_MAX           7

#define HTTP_BOOT_DHCP6_IDX_IA_NA               0
#define HTTP_BOOT_DHCP6_IDX_BOOT_FILE_URL       1
#define HTTP_BOOT_DHCP6_IDX_BOOT_FILE_PARAM     2
#define HTTP_BOOT_DHCP6_IDX_VENDOR_CLASS        3
#define HTTP_BOOT_DHCP6_IDX_DNS_SERVER          4
#define HTTP_BOOT_DHCP6_IDX_MAX                 5

/// One received offer (DHCPv4) or advertisement (DHCPv6) and what its
/// options say; the option pointers point into Packet.
typedef struct {
  union {
    UINT8                Raw[HTTP_BOOT_DHCP_PACKET_SIZE];
    EFI_DHCP6_PACKET     Dhcp6;
  } Packet;
  HttpBootOfferKind      OfferType;
  /// The boot URI: a NUL-terminated copy of the option's text (the packet
  /// itself is never written), and its parse.
  CHAR8                  *UriText;
  UrlParts               *UriParser;
  union {
    UINT8                    *Dhcp4[HTTP_BOOT_DHCP4_TAG_INDEX_MAX];  ///< tag, length, data
    EFI_DHCP6_PACKET_OPTION  *Dhcp6[HTTP_BOOT_DHCP6_IDX_MAX];
  } Options;
} HttpBootOfferSlot;

//
// The HTTP I/O object: one HTTP child with blocking send and time-limited
// receive.
//
typedef struct {
  UINT8                 IpVersion;
  EFI_HANDLE            Image;
  EFI_HANDLE            Controller;
  EFI_HANDLE            Handle;
  EFI_HTTP_PROTOCOL     *Http;
  EFI_HTTP_TOKEN        ReqToken;
  EFI_HTTP_MESSAGE      ReqMessage;
  EFI_HTTP_TOKEN        RspToken;
  EFI_HTTP_MESSAGE      RspMessage;
  BOOLEAN               IsTxDone;
  BOOLEAN               IsRxDone;
  EFI_EVENT             TimeoutEvent;
} HttpBootIo;

typedef struct {
  EFI_HTTP_VERSION    HttpVersion;
  UINT32              RequestTimeOut;   ///< milliseconds
  union {
    EFI_HTTPv4_ACCESS_POINT    Ipv4;
    EFI_HTTPv6_ACCESS_POINT    Ipv6;
  } AccessPoint;
} HttpBootIoConfig;

typedef struct {
  EFI_HTTP_STATUS_CODE    StatusCode;
  UINTN                   HeaderCount;
  EFI_HTTP_HEADER         *Headers;
  UINTN                   BodyLength;
  CHAR8                   *Body;
  EFI_STATUS              Status;
} HttpBootResponse;

typedef struct {
  UINTN              MaxHeaderCount;
  UINTN              HeaderCount;
  EFI_HTTP_HEADER    *Headers;
} HttpBootHeaderList;

//
// The download cache.
//
#define HTTP_BOOT_BLOCK_SIZE  1500

typedef struct {
  LIST_ENTRY    Link;
  UINT8         *Block;
  UINT8         *DataStart;
  UINTN         DataLength;
} HttpBootEntityData;

typedef struct {
  LIST_ENTRY               Link;
  EFI_HTTP_REQUEST_DATA    *RequestData;
  HttpBootResponse         *ResponseData;
  HttpBootImageKind        ImageType;
  UINTN                    EntityLength;
  LIST_ENTRY               EntityDataList;
} HttpBootCacheEntry;

#define HTTP_BOOT_ENTITY_FROM_LINK(a)  BASE_CR (a, HttpBootEntityData, Link)
#define HTTP_BOOT_CACHE_FROM_LINK(a)   BASE_CR (a, HttpBootCacheEntry, Link)

typedef struct {
  HttpBootCacheEntry    *Cache;
  BOOLEAN               NewBlock;
  UINT8                 *Block;
  UINTN                 CopiedSize;
  UINTN                 BufferSize;
  UINT8                 *Buffer;
} HttpBootBodyContext;

//
// The setup form.
//
#define HTTP_BOOT_SETUP_CONTEXT_SIGNATURE  SIGNATURE_32 ('H', 'B', 'f', 'c')
#define HTTP_BOOT_DESCRIPTION_CHARS        75
#define HTTP_BOOT_URI_CHARS                255

#pragma pack(1)
typedef struct {
  UINT8     IpVersion;
  UINT8     Padding;
  CHAR16    Description[HTTP_BOOT_DESCRIPTION_CHARS];
  CHAR16    Uri[HTTP_BOOT_URI_CHARS];
} HTTP_BOOT_CONFIG_IFR_NVDATA;
#pragma pack()
static_assert (sizeof (HTTP_BOOT_CONFIG_IFR_NVDATA) == 662 && OFFSET_OF (HTTP_BOOT_CONFIG_IFR_NVDATA, Uri) == 152,
               "the form's buffer store");

typedef struct {
  UINT32                            Signature;
  BOOLEAN                           Initialized;
  EFI_HANDLE                        ChildHandle;
  EFI_DEVICE_PATH_PROTOCOL          *HiiVendorDevicePath;
  EFI_HII_HANDLE                    RegisteredHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL    ConfigAccess;
  HTTP_BOOT_CONFIG_IFR_NVDATA       HttpBootNvData;
} HttpBootSetupContext;

//
// The controller context and its children.
//
#define HTTP_BOOT_PRIVATE_DATA_SIGNATURE  SIGNATURE_32 ('H', 'B', 'P', 'D')
#define HTTP_BOOT_VIRTUAL_NIC_SIGNATURE   SIGNATURE_32 ('H', 'B', 'V', 'N')

typedef struct HttpBootControllerContext HttpBootControllerContext;

typedef struct {
  UINT32                       Signature;
  EFI_HANDLE                   Controller;
  EFI_HANDLE                   ImageHandle;
  EFI_LOAD_FILE_PROTOCOL       LoadFile;
  EFI_DEVICE_PATH_PROTOCOL     *DevicePath;
  HttpBootControllerContext    *Private;
} HttpBootNicChild;

/// The network interface identifier protocol 3.1: only its identity is read.
typedef struct {
  UINT64     Revision;
  UINT64     Id;
  UINT64     ImageAddr;
  UINT32     ImageSize;
  CHAR8      StringId[4];
  UINT8      Type;
  UINT8      MajorVer;
  UINT8      MinorVer;
  BOOLEAN    Ipv6Supported;
  UINT16     IfNum;
} HttpBootNii31;

struct HttpBootControllerContext {
  UINT32                       Signature;
  EFI_HANDLE                   Controller;
  HttpBootNicChild             *Ip4Nic;
  HttpBootNicChild             *Ip6Nic;
  EFI_HANDLE                   Ip6Child;
  EFI_HANDLE                   Dhcp4Child;
  EFI_HANDLE                   Dhcp6Child;
  HttpBootIo                   HttpIo;
  BOOLEAN                      HttpCreated;
  HttpBootNii31                *Nii;
  EFI_IP6_PROTOCOL             *Ip6;
  EFI_IP4_CONFIG2_PROTOCOL     *Ip4Config2;
  EFI_IP6_CONFIG_PROTOCOL      *Ip6Config;
  EFI_DHCP4_PROTOCOL           *Dhcp4;
  EFI_DHCP6_PROTOCOL           *Dhcp6;
  EFI_DEVICE_PATH_PROTOCOL     *ParentDevicePath;
  UINT32                       Id;
  HttpBootSetupContext         CallbackInfo;

  BOOLEAN                      UsingIpv6;
  BOOLEAN                      Started;
  EFI_IP_ADDRESS               StationIp;
  EFI_IP_ADDRESS               SubnetMask;
  EFI_IP_ADDRESS               GatewayIp;
  EFI_IP_ADDRESS               ServerIp;
  UINT16                       Port;
  CHAR8                        *BootFileUri;
  UrlParts                     *BootFileUriParser;
  UINTN                        BootFileSize;
  BOOLEAN                      NoGateway;
  HttpBootImageKind            ImageType;
  CHAR8                        *FilePathUri;
  UrlParts                     *FilePathUriParser;
  LIST_ENTRY                   CacheList;

  UINT32                       SelectIndex;
  UINT32                       SelectProxyType;
  HttpBootOfferSlot            OfferBuffer[HTTP_BOOT_OFFER_MAX_NUM];
  UINT32                       OfferNum;
  UINT32                       OfferCount[HttpOfferTypeMax];
  UINT32                       OfferIndex[HttpOfferTypeMax][HTTP_BOOT_OFFER_MAX_NUM];
};

#define HTTP_BOOT_PRIVATE_DATA_FROM_ID(a)  BASE_CR (a, HttpBootControllerContext, Id)
#define HTTP_BOOT_PRIVATE_DATA_FROM_SETUP(a)  BASE_CR (a, HttpBootControllerContext, CallbackInfo)
#define HTTP_BOOT_NIC_FROM_LOAD_FILE(a)    BASE_CR (a, HttpBootNicChild, LoadFile)

//
// Time limits.
//
/// Receives give up after this long without completion (100 ns units).
#define HTTP_BOOT_RECEIVE_TIMEOUT        50000000ULL
/// Sends, name lookups, duplicate address detection and the DHCPv6
/// exchange are bounded too: a lower layer that never completes its token
/// must not hang the boot.
#define HTTP_BOOT_SEND_TIMEOUT           50000000ULL
#define HTTP_BOOT_DNS_TIMEOUT            100000000ULL
#define HTTP_BOOT_DAD_TIMEOUT            100000000ULL
/// The request time-out given to the HTTP driver, in milliseconds.
#define HTTP_BOOT_REQUEST_TIMEOUT_MS     5000

#define HTTP_BOOT_DEFAULT_PORT           80
#define HTTP_BOOT_IP_PROTO_TCP           6
#define HTTP_BOOT_IP_PROTO_UDP           17
#define HTTP_BOOT_IP_PROTO_ICMPV6        58
#define HTTP_BOOT_USER_AGENT             "UefiHttpBoot/1.0"
#define HTTP_BOOT_HEADER_COUNT           3

extern "C" {
extern EFI_GUID                      HttpBootModuleGuid;
extern EFI_GUID                      HttpBootSetupFormsetGuid;
extern EFI_DRIVER_BINDING_PROTOCOL   gHttpBootIp4DriverBinding;
extern EFI_DRIVER_BINDING_PROTOCOL   gHttpBootIp6DriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL   gHttpBootComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL  gHttpBootComponentName2;
extern CONST EFI_LOAD_FILE_PROTOCOL  HttpBootLoadFileTemplate;

EFI_STATUS EFIAPI WebloaderEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI WebloaderUnload (EFI_HANDLE ImageHandle);
}

//
// Driver binding and load file.
//
EFI_STATUS EFIAPI HttpBootIp4BindingSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI HttpBootIp4BindingStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI HttpBootIp4BindingStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                         UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI HttpBootIp6BindingSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI HttpBootIp6BindingStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI HttpBootIp6BindingStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                         UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI HttpBootChildLoadFile (EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                        BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS HttpBootChildStart (HttpBootControllerContext *Private, BOOLEAN UsingIpv6,
                               EFI_DEVICE_PATH_PROTOCOL *FilePath);
EFI_STATUS HttpBootChildStop (HttpBootControllerContext *Private);
EFI_STATUS HttpBootDownload (HttpBootControllerContext *Private, UINTN *BufferSize, VOID *Buffer,
                             HttpBootImageKind *ImageType);
EFI_STATUS HttpBootDhcp (HttpBootControllerContext *Private);
VOID       HttpBootStopChildren4 (EFI_DRIVER_BINDING_PROTOCOL *This, HttpBootControllerContext *Private);
VOID       HttpBootStopChildren6 (EFI_DRIVER_BINDING_PROTOCOL *This, HttpBootControllerContext *Private);

//
// DHCPv4 discovery.
//
EFI_STATUS HttpBootDhcp4Exchange (HttpBootControllerContext *Private);
EFI_STATUS EFIAPI HttpBootDhcp4Event (EFI_DHCP4_PROTOCOL *This, VOID *Context, EFI_DHCP4_STATE CurrentState,
                                      EFI_DHCP4_EVENT Dhcp4Event, EFI_DHCP4_PACKET *Packet,
                                      EFI_DHCP4_PACKET **NewPacket);
UINT32     HttpBootWriteDhcp4Options (HttpBootControllerContext *Private, EFI_DHCP4_PACKET_OPTION **OptList,
                                      UINT8 *Buffer);
EFI_DHCP4_PACKET_OPTION *HttpBootSeekDhcp4Option (UINT8 *Buffer, UINT32 Length, UINT8 Tag);
EFI_STATUS HttpBootCopyDhcp4Packet (EFI_DHCP4_PACKET *Dst, CONST EFI_DHCP4_PACKET *Src);
EFI_STATUS HttpBootClassifyDhcp4Offer (HttpBootOfferSlot *Slot);
EFI_STATUS HttpBootKeepDhcp4Offer (HttpBootControllerContext *Private, EFI_DHCP4_PACKET *RcvdOffer);
EFI_STATUS HttpBootApplyIp4Policy (HttpBootControllerContext *Private);
EFI_STATUS HttpBootApplyIp4Gateway (HttpBootControllerContext *Private);
EFI_STATUS HttpBootApplyIp4Dns (HttpBootControllerContext *Private, UINTN DataLength, VOID *DnsServerData);
/// The choice among the offers held (both IP versions).
VOID       HttpBootChooseOffer (HttpBootControllerContext *Private);
/// The vendor class text with the architecture and NII digits filled in.
#define HTTP_BOOT_VENDOR_CLASS_LENGTH  33
VOID       HttpBootFillVendorClass (CONST HttpBootNii31 *Nii, CHAR8 Text[HTTP_BOOT_VENDOR_CLASS_LENGTH]);
/// Copies Length bytes of URI text out of a packet into the slot and parses
/// the copy: EFI_DEVICE_ERROR when it is no URI.
EFI_STATUS HttpBootSetOfferUri (HttpBootOfferSlot *Slot, CONST UINT8 *Text, UINTN Length);
/// Copies a DHCPv4 or DHCPv6 packet record ({Size, Length, message}) into
/// another: EFI_BUFFER_TOO_SMALL when the message does not fit its room.
EFI_STATUS HttpBootCopyPacketRecord (VOID *Dst, CONST VOID *Src);
/// Files the slot being filled (number OfferNum) under its kind after a
/// classification; a failed one is dropped and its slot reused.
EFI_STATUS HttpBootFileOffer (HttpBootControllerContext *Private, EFI_STATUS Classified);
/// The kind of an HTTP offer with a URI, and of an offer without the HTTP
/// vendor class (EFI_DEVICE_ERROR for a proxy offer).
HttpBootOfferKind HttpBootUriOfferKind (BOOLEAN IsProxy, BOOLEAN HasDns, BOOLEAN HostIsLiteral);
EFI_STATUS HttpBootPlainOfferKind (HttpBootOfferSlot *Slot, BOOLEAN IsProxy, BOOLEAN HasDns);
/// Frees the URI copy and parse of one slot.
VOID       HttpBootClearOfferUri (HttpBootOfferSlot *Slot);
/// Frees what every slot holds and empties the slots.
VOID       HttpBootReleaseOffers (HttpBootControllerContext *Private);

//
// DHCPv6 discovery.
//
EFI_STATUS HttpBootDhcp6Exchange (HttpBootControllerContext *Private);
EFI_STATUS EFIAPI HttpBootDhcp6Event (EFI_DHCP6_PROTOCOL *This, VOID *Context, EFI_DHCP6_STATE CurrentState,
                                      EFI_DHCP6_EVENT Dhcp6Event, EFI_DHCP6_PACKET *Packet,
                                      EFI_DHCP6_PACKET **NewPacket);
UINT32     HttpBootWriteDhcp6Options (HttpBootControllerContext *Private, EFI_DHCP6_PACKET_OPTION **OptList,
                                      UINT8 *Buffer);
EFI_DHCP6_PACKET_OPTION *HttpBootSeekDhcp6Option (UINT8 *Buffer, UINT32 Length, UINT16 OptCode);
/// The data length of an option, from its network-order header.
inline UINT16
HttpBootDhcp6OptionLength (
  CONST EFI_DHCP6_PACKET_OPTION  *Option
  )
{
  CONST UINT8  *Header = (CONST UINT8 *)Option;

  return (UINT16)((Header[2] << 8) | Header[3]);
}
EFI_STATUS HttpBootCopyDhcp6Packet (EFI_DHCP6_PACKET *Dst, CONST EFI_DHCP6_PACKET *Src);
EFI_STATUS HttpBootClassifyDhcp6Packet (HttpBootOfferSlot *Slot);
EFI_STATUS HttpBootKeepDhcp6Offer (HttpBootControllerContext *Private, EFI_DHCP6_PACKET *RcvdOffer);
EFI_STATUS HttpBootApplyIp6Policy (HttpBootControllerContext *Private);
EFI_STATUS HttpBootApplyIp6Address (HttpBootControllerContext *Private);
EFI_STATUS HttpBootApplyIp6Gateway (HttpBootControllerContext *Private);
EFI_STATUS HttpBootApplyIp6Dns (HttpBootControllerContext *Private, UINTN DataLength, VOID *DnsServerData);
EFI_STATUS HttpBootIp6GatewayFromRoutes (HttpBootControllerContext *Private, UINTN RetryLimit,
                                         EFI_IPv6_ADDRESS *Gateway);

//
// The client: boot URI, download and cache.
//
EFI_STATUS HttpBootFindBootInfo (HttpBootControllerContext *Private);
EFI_STATUS HttpBootUriFromDhcp4 (HttpBootControllerContext *Private);
EFI_STATUS HttpBootUriFromDhcp6 (HttpBootControllerContext *Private);
EFI_STATUS HttpBootOpenHttpIo (HttpBootControllerContext *Private);
EFI_STATUS HttpBootFetch (HttpBootControllerContext *Private, BOOLEAN HeaderOnly, UINTN *BufferSize, UINT8 *Buffer,
                          HttpBootImageKind *ImageType);
EFI_STATUS HttpBootRefreshChildPath (HttpBootControllerContext *Private);
EFI_STATUS EFIAPI HttpBootBodyNotify (HTTP_BODY_PARSE_EVENT EventType, CHAR8 *Data, UINTN Length, VOID *Context);
EFI_STATUS HttpBootReadCache (HttpBootControllerContext *Private, CONST CHAR16 *Uri, UINTN *BufferSize, UINT8 *Buffer,
                              HttpBootImageKind *ImageType);
VOID       HttpBootDropCacheEntry (HttpBootCacheEntry *Cache);
VOID       HttpBootDropCache (HttpBootControllerContext *Private);

//
// Support: HTTP I/O, headers, image kind, RAM disks, paths, names, output.
//
EFI_STATUS HttpBootIoCreate (EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 IpVersion, HttpBootIoConfig *Config,
                             HttpBootIo *HttpIo);
VOID       HttpBootIoDestroy (HttpBootIo *HttpIo);
EFI_STATUS HttpBootIoSend (HttpBootIo *HttpIo, EFI_HTTP_REQUEST_DATA *Request, UINTN HeaderCount,
                           EFI_HTTP_HEADER *Headers, UINTN BodyLength, VOID *Body);
EFI_STATUS HttpBootIoReceive (HttpBootIo *HttpIo, BOOLEAN RecvMsgHeader, HttpBootResponse *ResponseData);
HttpBootHeaderList *HttpBootNewHeaderList (UINTN MaxHeaderCount);
EFI_STATUS HttpBootPutHeader (HttpBootHeaderList *List, CONST CHAR8 *FieldName, CONST CHAR8 *FieldValue);
VOID       HttpBootFreeHeaderList (HttpBootHeaderList *List);
/// Frees every name and value and the array of headers a response brought.
VOID       HttpBootFreeHeaders (EFI_HTTP_HEADER *Headers, UINTN HeaderCount);
EFI_STATUS HttpBootClassifyImage (CONST CHAR8 *Uri, CONST UrlParts *UriParser, UINTN HeaderCount,
                                  EFI_HTTP_HEADER *Headers, HttpBootImageKind *ImageType);
EFI_STATUS HttpBootAddRamDisk (HttpBootControllerContext *Private, UINTN BufferSize, VOID *Buffer,
                               HttpBootImageKind ImageType);
EFI_STATUS HttpBootUriFromPath (EFI_DEVICE_PATH_PROTOCOL *FilePath, CHAR8 **UriAddress);
EFI_STATUS HttpBootResolveIp6Host (HttpBootControllerContext *Private, CHAR16 *HostName, EFI_IPv6_ADDRESS *IpAddress);
VOID       HttpBootPrintStatus (EFI_HTTP_STATUS_CODE StatusCode);
VOID       HttpBootPrintIp4 (CONST EFI_IPv4_ADDRESS *Ip);
VOID       HttpBootPrintIp6 (CONST EFI_IPv6_ADDRESS *Ip);
VOID       HttpBootWriteDecimal (UINTN Number, CHAR8 *Buffer, INTN Length);
VOID EFIAPI HttpBootFlagNotify (EFI_EVENT Event, VOID *Context);
EFI_HANDLE HttpBootNicOfIp4Child (EFI_HANDLE ControllerHandle);
EFI_HANDLE HttpBootNicOfIp6Child (EFI_HANDLE ControllerHandle);
/// Calls PollOnce until *Done is set or Timeout (100 ns units) has passed on
/// the Timer event: EFI_SUCCESS or EFI_TIMEOUT, or the timer's failure.
EFI_STATUS HttpBootWaitFlag (EFI_EVENT Timer, volatile BOOLEAN *Done, UINT64 Timeout, VOID (*PollOnce)(VOID *),
                             VOID *PollContext);
/// Parent followed by an IP node of the version with every field 0 (an IPv6
/// node with the prefix length given): a new path, or NULL.
EFI_DEVICE_PATH_PROTOCOL *HttpBootAppendEmptyIpNode (CONST EFI_DEVICE_PATH_PROTOCOL *Parent, BOOLEAN UsingIpv6,
                                                     UINT8 Ip6PrefixLength);
/// A new UCS-2 copy of an ASCII text, or NULL.
CHAR16    *HttpBootWidenAscii (CONST CHAR8 *Text);

//
// The setup form.
//
EFI_STATUS HttpBootFormSetup (HttpBootControllerContext *Private);
VOID       HttpBootFormTeardown (HttpBootControllerContext *Private);
EFI_STATUS HttpBootCreateUriOption (HttpBootControllerContext *Private, BOOLEAN UsingIpv6, CHAR16 *Description,
                                    CHAR16 *Uri);

#endif // QUIL_WEBLOADER_H_
