/** @file
  Inetcore, the IPv4 driver: one IPv4 service per network controller that
  offers the managed-network and ARP service bindings, with the IPv4
  service binding, IPv4 children and the IPv4 configuration 2 protocol.

  Module-private declarations shared by the driver's files: the service,
  interface, instance, route-table, reassembly, IGMP and configuration
  records, and the routines one part of the driver calls in another.
  Addresses and header fields are held in host byte order inside the
  driver; the wire, the protocol data and the stored variable use network
  byte order.
**/
#ifndef QUIL_INETCORE_H_
#define QUIL_INETCORE_H_

#include <Uefi.h>
#include <IndustryStandard/Ip4.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Arp.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/IpSec2.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>

extern "C" {

typedef struct Ip4Service           Ip4Service;
typedef struct Ip4ProtocolInstance  Ip4ProtocolInstance;
typedef struct Ip4Interface         Ip4Interface;
typedef struct Ip4RouteTable        Ip4RouteTable;

//
// Headers and constants.
//

/// The IPv4 header as the driver's functions pass it: the wire layout with
/// its multi-byte fields in host byte order.
typedef IP4_WIRE_HEADER Ip4Header;

#define IP4_MIN_HEADLEN          20
#define IP4_MAX_HEADLEN          60
#define IP4_MAX_IPSEC_HEADLEN    54     ///< what an active IPsec may add
#define IP4_MAX_OPTION_LEN       40
#define IP4_MAX_PACKET_SIZE      65535

#define IP4_HEAD_DF_MASK         0x4000
#define IP4_HEAD_MF_MASK         0x2000
#define IP4_HEAD_OFFSET_MASK     0x1FFF

#define IP4_ALLONE_ADDRESS       0xFFFFFFFFu
#define IP4_ALLZERO_ADDRESS      0u
#define IP4_ALLSYSTEM_ADDRESS    0xE0000001u   ///< 224.0.0.1
#define IP4_ALLROUTER_ADDRESS    0xE0000002u   ///< 224.0.0.2

#define IP4_ETHER_PROTO          0x0800

#define IP4_IS_MULTICAST(Address)      (((Address) & 0xF0000000u) == 0xE0000000u)
#define IP4_IS_LOCAL_BROADCAST(Address) ((Address) == IP4_ALLONE_ADDRESS)
#define IP4_NET_EQUAL(Ip1, Ip2, NetMask)  ((((Ip1) ^ (Ip2)) & (NetMask)) == 0)
#define IP4_IS_UNSPECIFIED(Address)    ((Address) == 0)

#define IP4_FIRST_FRAGMENT(FragmentField)  (((FragmentField) & IP4_HEAD_OFFSET_MASK) == 0)
#define IP4_LAST_FRAGMENT(FragmentField)   (((FragmentField) & IP4_HEAD_MF_MASK) == 0)
#define IP4_DO_NOT_FRAGMENT(FragmentField) (((FragmentField) & IP4_HEAD_DF_MASK) == IP4_HEAD_DF_MASK)

/// An address of the protocol data (network byte order) in host order.
inline UINT32
Ip4AddressToHost (
  CONST EFI_IPv4_ADDRESS  &Address
  )
{
  return ((UINT32) Address.Addr[0] << 24) | ((UINT32) Address.Addr[1] << 16) | ((UINT32) Address.Addr[2] << 8) |
         Address.Addr[3];
}

/// A host-order address as protocol data.
inline EFI_IPv4_ADDRESS
Ip4HostToAddress (
  UINT32  Address
  )
{
  EFI_IPv4_ADDRESS  Out = { { (UINT8) (Address >> 24), (UINT8) (Address >> 16), (UINT8) (Address >> 8), (UINT8) Address } };
  return Out;
}

/// Raises the task priority level to TPL_CALLBACK for the guard's lifetime
/// (the protocol members' level for their work).
class Ip4TplGuard {
 public:
  Ip4TplGuard () : mOld (gBS->RaiseTPL (TPL_CALLBACK)) {}
  ~Ip4TplGuard () { gBS->RestoreTPL (mOld); }
  Ip4TplGuard (const Ip4TplGuard &)            = delete;
  Ip4TplGuard &operator= (const Ip4TplGuard &) = delete;

 private:
  EFI_TPL  mOld;
};

/// Seconds in the periodic timer's units of 100 ns.
#define IP4_TIMER_INTERVAL_IN_SECOND  10000000ULL

/// Microseconds to whole seconds, rounded up.
#define IP4_US_TO_SEC(Us)  (((Us) + 999999u) / 1000000u)

/// How a destination address relates to this host.
enum Ip4CastType : INTN {
  Ip4NotLocal         = 0,
  Ip4Promiscuous      = 1,
  Ip4LocalHost        = 2,
  Ip4Multicast        = 3,   ///< a group the service has joined
  Ip4LocalBroadcast   = 4,   ///< 255.255.255.255
  Ip4SubnetBroadcast  = 5
};

//
// Link layer (one Ip4Interface per address in use on the link).
//
#define IP4_INTERFACE_SIGNATURE  SIGNATURE_32 ('I', 'P', 'I', 'F')   ///< IPIF
#define IP4_FRAME_TX_SIGNATURE   SIGNATURE_32 ('I', 'P', 'F', 'T')   ///< IPFT
#define IP4_FRAME_RX_SIGNATURE   SIGNATURE_32 ('I', 'P', 'F', 'R')   ///< IPFR
#define IP4_FRAME_ARP_SIGNATURE  SIGNATURE_32 ('I', 'P', 'F', 'A')   ///< IPFA

/// LinkFlag bits of a received frame.
#define IP4_LINK_BROADCAST  0x00000001
#define IP4_LINK_MULTICAST  0x00000002
#define IP4_LINK_PROMISC    0x00000004

/// Bytes of a received frame's front that are kept contiguous.
#define IP4_RX_HEADER_BYTES  IP4_MAX_HEADLEN

/// Completion of a frame sent or received by the link layer.
typedef VOID (*IP4_FRAME_CALLBACK)(Ip4ProtocolInstance *IpInstance, NetBuf *Packet, EFI_STATUS IoStatus,
                                   UINT32 LinkFlag, VOID *Context);

/// Selects the frames that a cancellation completes.
typedef BOOLEAN (*IP4_FRAME_TO_CANCEL)(struct Ip4LinkTxToken *Frame, VOID *Context);

typedef struct Ip4LinkTxToken {
  UINT32                                  Signature;
  LIST_ENTRY                              Link;
  Ip4Interface                            *Interface;
  Ip4ProtocolInstance                     *IpInstance;
  IP4_FRAME_CALLBACK                      CallBack;
  NetBuf                                  *Packet;
  VOID                                    *Context;
  EFI_MAC_ADDRESS                         DstMac;
  EFI_MAC_ADDRESS                         SrcMac;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN    MnpToken;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA       MnpTxData;   ///< its fragment table runs on behind the token
} Ip4LinkTxToken;

typedef struct {
  UINT32             Signature;
  LIST_ENTRY         Link;        ///< on the interface's ArpQues
  LIST_ENTRY         Frames;      ///< waiting Ip4LinkTxTokens
  Ip4Interface       *Interface;
  EFI_EVENT          OnResolved;
  UINT32             Ip;          ///< the next hop
  EFI_MAC_ADDRESS    Mac;         ///< all zero until ARP fills it
} Ip4ArpQueue;

typedef struct {
  UINT32                                  Signature;
  Ip4Interface                            *Interface;
  Ip4ProtocolInstance                     *IpInstance;
  IP4_FRAME_CALLBACK                      CallBack;
  VOID                                    *Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN    MnpToken;
} Ip4LinkRxToken;

struct Ip4Interface {
  UINT32                          Signature;
  LIST_ENTRY                      Link;            ///< on the service's Interfaces
  INTN                            RefCnt;
  UINT32                          Address;
  UINT32                          SubnetMask;
  UINT32                          SubnetBroadcast;
  UINT32                          NetBroadcast;    ///< the same value; nothing tells them apart
  BOOLEAN                         Configured;
  EFI_HANDLE                      Controller;
  EFI_HANDLE                      Image;
  EFI_MANAGED_NETWORK_PROTOCOL    *Mnp;
  EFI_ARP_PROTOCOL                *Arp;
  EFI_HANDLE                      ArpHandle;
  LIST_ENTRY                      ArpQues;
  LIST_ENTRY                      SentFrames;
  Ip4LinkRxToken                  *RxRequest;
  EFI_MAC_ADDRESS                 Mac;
  EFI_MAC_ADDRESS                 BroadcastMac;
  UINT32                          HwAddressSize;
  LIST_ENTRY                      IpInstances;
  BOOLEAN                         PromiscuousRx;
};

#define IP4_INTERFACE_FROM_LINK(Entry)  CR (Entry, Ip4Interface, Link, IP4_INTERFACE_SIGNATURE)

Ip4Interface *Ip4InterfaceNew (EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller, EFI_HANDLE Image);
EFI_STATUS    Ip4InterfaceSetAddress (Ip4Interface *Interface, UINT32 Address, UINT32 Mask);
EFI_STATUS    Ip4InterfaceRelease (Ip4Interface *Interface, Ip4ProtocolInstance *IpInstance);
EFI_STATUS    Ip4LinkSend (Ip4Interface *Interface, Ip4ProtocolInstance *IpInstance, NetBuf *Packet, UINT32 NextHop,
                           IP4_FRAME_CALLBACK CallBack, VOID *Context, Ip4Service *Service);
EFI_STATUS    Ip4LinkReceive (Ip4Interface *Interface, Ip4ProtocolInstance *IpInstance, IP4_FRAME_CALLBACK CallBack,
                              VOID *Context);
VOID          Ip4LinkCancelReceive (Ip4Interface *Interface);
VOID          Ip4LinkCancelFrames (Ip4Interface *Interface, EFI_STATUS IoStatus, IP4_FRAME_TO_CANCEL FrameToCancel,
                                   VOID *Context);
BOOLEAN       Ip4TokenOfInstance (Ip4LinkTxToken *Frame, VOID *Context);

//
// Route tables (Ip4Route.cpp).
//
#define IP4_ROUTE_CACHE_HASH_VALUE  31
#define IP4_ROUTE_CACHE_MAX         64    ///< entries from the 64th on are removed
#define IP4_DIRECT_ROUTE            0x00000001

typedef struct {
  LIST_ENTRY    Link;
  INTN          RefCnt;
  UINT32        Dest;
  UINT32        Netmask;
  UINT32        NextHop;
  UINT32        Flag;
} Ip4RouteEntry;

typedef struct {
  LIST_ENTRY    Link;
  INTN          RefCnt;
  UINT32        Dest;
  UINT32        Src;
  UINT32        NextHop;
  UINTN         Tag;      ///< identity of the route entry the result came from
} Ip4RouteCacheEntry;

typedef struct {
  LIST_ENTRY    CacheBucket[IP4_ROUTE_CACHE_HASH_VALUE];
} Ip4RouteCache;

struct Ip4RouteTable {
  INTN             RefCnt;
  UINT32           TotalNum;
  LIST_ENTRY       RouteArea[IP4_MASK_NUM];
  Ip4RouteTable    *Next;
  Ip4RouteCache    Cache;
};

#define IP4_ROUTE_CACHE_HASH(Dst, Src)  (((Dst) ^ (Src)) % IP4_ROUTE_CACHE_HASH_VALUE)

Ip4RouteTable      *Ip4RouteTableNew (VOID);
VOID               Ip4RouteTableRelease (Ip4RouteTable *Table);
EFI_STATUS         Ip4RouteAdd (Ip4RouteTable *Table, UINT32 Dest, UINT32 Netmask, UINT32 NextHop);
EFI_STATUS         Ip4RouteDelete (Ip4RouteTable *Table, UINT32 Dest, UINT32 Netmask, UINT32 NextHop);
Ip4RouteCacheEntry *Ip4RouteLookup (Ip4RouteTable *Table, UINT32 Dest, UINT32 Src);
Ip4RouteEntry      *Ip4RouteMatch (Ip4RouteTable *Table, UINT32 Dest);
Ip4RouteCacheEntry *Ip4RouteCacheLookup (Ip4RouteTable *Table, UINT32 Dest, UINT32 Src);
VOID               Ip4RouteCacheEntryRelease (Ip4RouteCacheEntry *Entry);
VOID               Ip4RouteEntryRelease (Ip4RouteEntry *Entry);
VOID               Ip4RouteCacheInit (Ip4RouteCache *Cache);
VOID               Ip4RouteCacheFlush (Ip4RouteCache *Cache);
VOID               Ip4RouteCachePurge (Ip4RouteCache *Cache, UINTN Tag);
EFI_STATUS         Ip4RouteExport (Ip4ProtocolInstance *Instance);
/// Writes the routes of one prefix length of Table as UEFI route entries
/// (network byte order); returns how many.
UINT32             Ip4RouteExportLength (Ip4RouteTable *Table, INTN Length, EFI_IP4_ROUTE_TABLE *Out);
VOID               Ip4FlushServiceRouteCaches (Ip4Service *Service);

//
// Reassembly (Ip4Reassembly.cpp) and the per-packet information of the
// receive path.
//
#define IP4_ASSEMBLE_HASH_SIZE      31
#define IP4_FRAGMENT_LIFE          120   ///< seconds
/// Bounds that keep a flood of fragments from pinning the link's receive
/// buffers: datagrams under reassembly, fragments held (each pins a frame),
/// payload bytes held, and fragments of one datagram.
#define IP4_ASSEMBLE_MAX_ENTRIES        32
#define IP4_ASSEMBLE_MAX_FRAGMENTS      256
#define IP4_ASSEMBLE_MAX_BYTES          (1024u * 1024u)
#define IP4_ASSEMBLE_MAX_ENTRY_FRAGMENTS  128

typedef struct {
  INTN          LinkFlag;
  INTN          CastType;
  INTN          Start;
  INTN          End;
  INTN          Length;
  UINT32        Life;
  EFI_STATUS    Status;
} Ip4ClipInfo;
static_assert (sizeof (Ip4ClipInfo) == 56, "kept in the first 56 bytes of the packet's protocol data");
static_assert (sizeof (Ip4ClipInfo) <= NET_PROTOCOL_DATA_SIZE, "fits the packet's protocol data");

#define IP4_GET_CLIP_INFO(Packet)  (reinterpret_cast<Ip4ClipInfo *>((Packet)->ProtocolData))

typedef struct {
  LIST_ENTRY     Link;
  UINT32         Dst;
  UINT32         Src;
  UINT16         Id;
  UINT8          Protocol;
  INTN           TotalLen;
  INTN           CurLen;
  LIST_ENTRY     Fragments;
  UINT32         FragmentCount;
  Ip4Header      *Head;
  Ip4ClipInfo    *Info;
  INTN           Life;
} Ip4AssembleEntry;

typedef struct {
  LIST_ENTRY    Bucket[IP4_ASSEMBLE_HASH_SIZE];
} Ip4AssembleTable;

#define IP4_ASSEMBLE_HASH(Dst, Src, Id, Proto) \
  (((Dst) + (Src) + ((UINT32) (Id) << 16) + (Proto)) % IP4_ASSEMBLE_HASH_SIZE)

VOID   Ip4AssembleTableInit (Ip4AssembleTable *Table);
VOID   Ip4AssembleTableFlush (Ip4AssembleTable *Table);
NetBuf *Ip4AssembleFragment (Ip4AssembleTable *Table, NetBuf *Packet);
VOID   Ip4AssembleTableTick (Ip4AssembleTable *Table);

//
// IGMP (Ip4Igmp.cpp).
//
#define IGMP_MEMBERSHIP_QUERY     0x11
#define IGMP_V1_MEMBERSHIP_REPORT 0x12
#define IGMP_V2_MEMBERSHIP_REPORT 0x16
#define IGMP_LEAVE_GROUP          0x17
#define IGMP_V1_QUERIER_PRESENT   400   ///< seconds a version-1 querier is assumed present
#define IGMP_UNSOLICITED_REPORT_DELAY  10   ///< seconds to the repeat of a join's report

#pragma pack(1)
typedef struct {
  UINT8     Type;
  UINT8     MaxRespTime;
  UINT16    Checksum;
  UINT32    Group;
} IgmpHead;
#pragma pack()
static_assert (sizeof (IgmpHead) == 8, "RFC 2236 layout");

typedef struct {
  LIST_ENTRY         Link;
  INTN               RefCnt;
  UINT32             Address;
  INTN               DelayTime;
  BOOLEAN            ReportByUs;
  EFI_MAC_ADDRESS    Mac;
} IgmpGroup;

typedef struct {
  INTN          Igmpv1QuerierTicks;
  LIST_ENTRY    Groups;
} IgmpServiceData;

EFI_STATUS Ip4IgmpInit (Ip4Service *Service);
EFI_STATUS Ip4IgmpStart (Ip4Service *Service);
EFI_STATUS Ip4IgmpJoin (Ip4ProtocolInstance *Instance, UINT32 Address);
EFI_STATUS Ip4IgmpLeave (Ip4ProtocolInstance *Instance, UINT32 Address);
EFI_STATUS Ip4IgmpInput (Ip4Service *Service, Ip4Header *Head, NetBuf *Packet);
VOID       Ip4IgmpTicking (Ip4Service *Service);
IgmpGroup  *Ip4IgmpFindGroup (IgmpServiceData *IgmpCtrl, UINT32 Address);
VOID       Ip4IgmpRelease (Ip4Service *Service);
UINT32     *Ip4GroupListAppend (UINT32 *Groups, UINT32 Count, UINT32 Address);
UINT32     Ip4GroupListRemove (UINT32 *Groups, UINT32 Count, UINT32 Address);

//
// ICMP (Ip4Icmp.cpp).
//
#define ICMP_INVALID_MESSAGE  0
#define ICMP_ERROR_MESSAGE    1
#define ICMP_QUERY_MESSAGE    2

#define ICMP_ECHO_REPLY       0
#define ICMP_DEST_UNREACHABLE 3
#define ICMP_SOURCE_QUENCH    4
#define ICMP_REDIRECT         5
#define ICMP_ECHO_REQUEST     8
#define ICMP_TIME_EXCEEDED    11
#define ICMP_PARAMETER_PROBLEM 12
#define ICMP_TIMESTAMP        13
#define ICMP_TYPE_MAX         16

#define ICMP_DEFAULT_TTL      64

#pragma pack(1)
typedef struct {
  UINT8     Type;
  UINT8     Code;
  UINT16    Checksum;
} IcmpHead;

typedef struct {
  IcmpHead     Head;
  UINT32       Fourth;     ///< the gateway of a redirect
  Ip4Header    IpHead;     ///< the quoted header
} IcmpErrorMessage;

typedef struct {
  IcmpHead    Head;
  UINT16      Id;
  UINT16      Seq;
} IcmpQueryHead;
#pragma pack()
static_assert (sizeof (IcmpErrorMessage) == 28, "RFC 792 layout");
static_assert (sizeof (IcmpQueryHead) == 8, "RFC 792 layout");

extern CONST UINT8  mIcmpClass[ICMP_TYPE_MAX + 1];

EFI_STATUS Ip4IcmpInput (Ip4Service *Service, Ip4Header *Head, NetBuf *Packet);

//
// The configuration instance (Ip4Config2*.cpp).
//
#define IP4_CONFIG2_INSTANCE_SIGNATURE  SIGNATURE_32 ('I', 'P', 'C', '2')   ///< IPC2

#define IP4_CONFIG2_ITEM_SIZE_FIXED  0x1
#define IP4_CONFIG2_ITEM_VOLATILE    0x2
#define IP4_CONFIG2_VARIABLE_ATTRIBUTES  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

typedef struct Ip4Config2Instance Ip4Config2Instance;

typedef EFI_STATUS (*IP4_CONFIG2_SET_DATA)(Ip4Config2Instance *Instance, UINTN DataSize, VOID *Data);
typedef EFI_STATUS (*IP4_CONFIG2_GET_DATA)(Ip4Config2Instance *Instance, UINTN *DataSize, VOID *Data);

typedef struct {
  IP4_CONFIG2_SET_DATA    SetData;
  IP4_CONFIG2_GET_DATA    GetData;
  EFI_STATUS              Status;
  UINT8                   Attribute;
  NetMap                  EventMap;
  VOID                    *Data;
  UINTN                   DataSize;
} Ip4Config2DataItem;

#pragma pack(1)
typedef struct {
  UINT16    Offset;
  UINT16    Reserved;
  UINT32    DataSize;
  UINT32    DataType;
} Ip4Config2DataRecord;

typedef struct {
  UINT16                  Checksum;
  UINT16                  DataItemCount;
  Ip4Config2DataRecord    DataRecord[1];
} Ip4Config2Variable;
#pragma pack()
static_assert (sizeof (Ip4Config2DataRecord) == 12, "stored layout");
static_assert (OFFSET_OF (Ip4Config2Variable, DataRecord) == 4, "stored layout");

//
// The configuration form (Ip4ConfigForm*.cpp).
//
#define IP4_FORM_CALLBACK_INFO_SIGNATURE  SIGNATURE_32 ('I', 'F', 'C', 'I')   ///< IFCI

#define IP4_FORM_ADDRESS_CHARS      16    ///< 15 characters of a dotted address and the terminator
#define IP4_FORM_DNS_CHARS          255   ///< the DNS list field of the form's store
#define IP4_FORM_DNS_TEXT_CHARS     (IP4_FORM_DNS_CHARS + 1)   ///< the field's text and a terminator

/// The form's buffer store, "IP4_CONFIG2_IFR_NVDATA": what the browser
/// shows and hands back. Its text fields are the browser's to fill and
/// need not end in a terminator when they are full.
#pragma pack(1)
typedef struct {
  UINT8     Configured;
  UINT8     EnableDhcp;
  CHAR16    LocalIpAddress[IP4_FORM_ADDRESS_CHARS];
  CHAR16    LocalNetMask[IP4_FORM_ADDRESS_CHARS];
  CHAR16    LocalGateway[IP4_FORM_ADDRESS_CHARS];
  CHAR16    LocalDnsServers[IP4_FORM_DNS_CHARS];
} Ip4Config2IfrNvData;
#pragma pack()
static_assert (sizeof (Ip4Config2IfrNvData) == 608, "the form's store");
static_assert (OFFSET_OF (Ip4Config2IfrNvData, LocalIpAddress) == 2, "the form's store");
static_assert (OFFSET_OF (Ip4Config2IfrNvData, LocalNetMask) == 34, "the form's store");
static_assert (OFFSET_OF (Ip4Config2IfrNvData, LocalGateway) == 66, "the form's store");
static_assert (OFFSET_OF (Ip4Config2IfrNvData, LocalDnsServers) == 98, "the form's store");

typedef struct {
  UINT32                            Signature;
  EFI_HANDLE                        ChildHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL    ConfigAccess;
  EFI_DEVICE_PATH_PROTOCOL          *HiiVendorDevicePath;
  EFI_HII_HANDLE                    RegisteredHandle;
} Ip4FormCallbackInfo;

/// What a save of the form applies, kept until the next save or the unload.
typedef struct {
  UINT32                            Policy;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS    *ManualAddress;
  UINTN                             ManualAddressCount;
  EFI_IPv4_ADDRESS                  *GatewayAddress;
  UINTN                             GatewayAddressCount;
  EFI_IPv4_ADDRESS                  *DnsAddress;
  UINTN                             DnsAddressCount;
} Ip4Config2PendingValues;

struct Ip4Config2Instance {
  UINT32                            Signature;
  BOOLEAN                           Configured;
  LIST_ENTRY                        Link;
  UINT16                            IfIndex;
  EFI_IP4_CONFIG2_PROTOCOL          Ip4Config2;
  EFI_IP4_CONFIG2_INTERFACE_INFO    InterfaceInfo;
  UINT32                            Policy;
  Ip4Config2DataItem                DataItem[Ip4Config2DataTypeMaximum];
  EFI_EVENT                         Dhcp4SbNotifyEvent;
  VOID                              *Registration;
  EFI_HANDLE                        Dhcp4Handle;
  EFI_DHCP4_PROTOCOL                *Dhcp4;
  BOOLEAN                           DhcpSuccess;
  EFI_EVENT                         Dhcp4Event;
  EFI_IPv4_ADDRESS                  *DeclineAddress;
  Ip4FormCallbackInfo               CallbackInfo;
  Ip4Config2PendingValues           PendingValues;
};

#define IP4_CONFIG2_INSTANCE_FROM_PROTOCOL(Proto) \
  CR (Proto, Ip4Config2Instance, Ip4Config2, IP4_CONFIG2_INSTANCE_SIGNATURE)

EFI_STATUS Ip4Config2Setup (Ip4Config2Instance *Instance);
VOID       Ip4Config2Teardown (Ip4Config2Instance *Instance);
EFI_STATUS Ip4Config2ReadVariable (CHAR16 *MacString, Ip4Config2Instance *Instance);
EFI_STATUS Ip4Config2WriteVariable (CHAR16 *MacString, Ip4Config2Instance *Instance);
EFI_STATUS Ip4DhcpAutoStart (Ip4Config2Instance *Instance);
VOID EFIAPI Ip4DhcpDone (EFI_EVENT Event, VOID *Context);
VOID EFIAPI Ip4DhcpBindingArrived (EFI_EVENT Event, VOID *Context);
EFI_STATUS Ip4Config2ApplyLease (Ip4Config2Instance *Instance, UINT32 Address, UINT32 Mask, UINT32 Router);
/// Stops the DHCP client, closes it, destroys its child and closes the
/// completion event.
VOID       Ip4Config2EndDhcp (Ip4Config2Instance *Instance);
/// As Ip4Config2EndDhcp, with the client's configuration cleared first.
VOID       Ip4Config2DropDhcp (Ip4Config2Instance *Instance);
/// Checks and keeps a DNS server list (network order); EFI_ABORTED when
/// it is the list already kept.
EFI_STATUS Ip4Config2StoreDnsServers (Ip4Config2Instance *Instance, UINTN DataSize, VOID *Data);
/// Drops an item's data and signals its events.
VOID       Ip4Config2ClearItem (Ip4Config2DataItem *Item);
VOID       Ip4Config2SignalItem (Ip4Config2DataItem *Item);

EFI_STATUS Ip4FormSetup (Ip4Config2Instance *Instance);
VOID       Ip4FormUnload (Ip4Config2Instance *Instance);
EFI_STATUS EFIAPI Ip4FormExtract (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                  EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI Ip4FormRoute (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                EFI_STRING *Progress);
EFI_STATUS EFIAPI Ip4FormAction (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                 EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                 EFI_BROWSER_ACTION_REQUEST *ActionRequest);
EFI_STATUS Ip4FormLoad (Ip4Config2Instance *Instance, Ip4Config2IfrNvData *NvData);
EFI_STATUS Ip4FormApply (Ip4Config2IfrNvData *NvData, Ip4Config2Instance *Instance);
/// The text conversions of the form; addresses in network order.
EFI_STATUS Ip4FormStrToAddress (CONST CHAR16 *Text, EFI_IPv4_ADDRESS *Address);
EFI_STATUS Ip4FormStrToAddressList (CONST CHAR16 *Text, UINTN *Count, EFI_IPv4_ADDRESS **List);
VOID       Ip4FormAddressToStr (CONST EFI_IPv4_ADDRESS *Address, CHAR16 *Text, UINTN TextChars);
/// The addresses that fit whole into TextChars characters (terminator
/// included), joined by blanks; how many were written.
UINTN      Ip4FormAddressListToStr (CONST EFI_IPv4_ADDRESS *List, UINTN Count, CHAR16 *Text, UINTN TextChars);
INTN       Ip4FormPrefixLength (EFI_IPv4_ADDRESS Mask);
EFI_STATUS Ip4Config2ApplyAddress (Ip4Service *Service, UINT32 Address, UINT32 Mask);
EFI_STATUS Ip4Config2PolicyChanged (Ip4Service *Service, UINT32 Policy);
VOID EFIAPI Ip4ReconfigNotify (EFI_EVENT Event, VOID *Context);
/// The driver-wide list of configuration instances, sorted by IfIndex.
extern LIST_ENTRY  mIp4Config2InstanceList;

//
// The service (Ip4Driver.cpp).
//
#define IP4_SERVICE_SIGNATURE  SIGNATURE_32 ('I', 'P', '4', 'S')   ///< IP4S

enum Ip4ServiceState : INTN {
  Ip4ServiceUnstarted    = 0,
  Ip4ServiceStarted      = 1,   ///< an address is being acquired
  Ip4ServiceConfigured   = 2,
  Ip4ServiceDestroying   = 3
};

struct Ip4Service {
  UINT32                             Signature;
  EFI_SERVICE_BINDING_PROTOCOL       ServiceBinding;
  INTN                               State;
  UINTN                              NumChildren;
  LIST_ENTRY                         Children;
  LIST_ENTRY                         Interfaces;
  Ip4Interface                       *DefaultInterface;
  Ip4RouteTable                      *DefaultRouteTable;
  Ip4AssembleTable                   Assemble;
  IgmpServiceData                    IgmpCtrl;
  EFI_HANDLE                         Image;
  EFI_HANDLE                         Controller;
  EFI_HANDLE                         MnpChildHandle;
  EFI_MANAGED_NETWORK_PROTOCOL       *Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA    MnpConfigData;
  EFI_SIMPLE_NETWORK_MODE            SnpMode;
  EFI_EVENT                          Timer;
  EFI_EVENT                          ReconfigEvent;
  BOOLEAN                            Reconfig;
  BOOLEAN                            MediaPresent;
  Ip4Config2Instance                 Ip4Config2Instance;
  CHAR16                             *MacString;
  UINT32                             MaxPacketSize;
  UINT32                             OldMaxPacketSize;
};

#define IP4_SERVICE_FROM_PROTOCOL(Sb)  CR (Sb, Ip4Service, ServiceBinding, IP4_SERVICE_SIGNATURE)
#define IP4_SERVICE_FROM_IP4_CONFIG2_INSTANCE(Config) \
  CR (Config, Ip4Service, Ip4Config2Instance, IP4_SERVICE_SIGNATURE)

extern EFI_DRIVER_BINDING_PROTOCOL   gIp4DriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL   gIp4ComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL  gIp4ComponentName2;
extern UnicodeStringTableEntry       *gIp4ControllerNameTable;
extern BOOLEAN                       IpSecPresent;
extern UINT16                        NextPacketId;

EFI_STATUS EFIAPI InetcoreEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID       EFIAPI Ip4IpSecNotify (EFI_EVENT Event, VOID *Context);
EFI_STATUS EFIAPI Ip4BindingSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Ip4BindingStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Ip4BindingStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
EFI_STATUS EFIAPI Ip4ChildCreate (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI Ip4ChildDestroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);
EFI_STATUS EFIAPI Ip4DestroyListedChild (LIST_ENTRY *Entry, VOID *Context);
EFI_STATUS        Ip4ServiceNew (EFI_HANDLE Controller, EFI_HANDLE Image, Ip4Service **Service);
EFI_STATUS        Ip4ServiceRelease (Ip4Service *Service);
/// Replaces the service's default interface and route table with fresh
/// ones (the old ones are released first) and starts receiving on the new
/// interface; on failure the service is left without a default interface.
EFI_STATUS        Ip4ServiceRenewDefaultInterface (Ip4Service *Service);
/// The identification of the next datagram: seeded unpredictably at Start.
UINT16            Ip4NextPacketIdSeed (VOID);

EFI_STATUS EFIAPI Ip4DriverName (EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                                                 CHAR16 **DriverName);
EFI_STATUS EFIAPI Ip4ControllerName (EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller,
                                                     EFI_HANDLE ChildHandle, CHAR8 *Language,
                                                     CHAR16 **ControllerName);
EFI_STATUS        Ip4UpdateControllerName (EFI_IP4_PROTOCOL *Ip4);

//
// Protocol instances (Ip4Instance.cpp, Ip4Protocol.cpp).
//
#define IP4_PROTOCOL_SIGNATURE  SIGNATURE_32 ('I', 'P', '4', 'P')   ///< IP4P

enum Ip4InstanceState : INTN {
  Ip4InstanceUnconfigured = 0,
  Ip4InstanceConfigured   = 1,
  Ip4InstanceDestroying   = 2
};

struct Ip4ProtocolInstance {
  UINT32                 Signature;
  EFI_IP4_PROTOCOL       Ip4Proto;
  EFI_HANDLE             Handle;
  INTN                   State;
  Ip4Service             *Service;
  LIST_ENTRY             Link;          ///< on the service's Children
  NetMap                 RxTokens;
  NetMap                 TxTokens;
  LIST_ENTRY             Received;
  LIST_ENTRY             Delivered;
  TplLock                RecycleLock;
  Ip4Interface           *Interface;
  LIST_ENTRY             AddrLink;      ///< on the interface's IpInstances
  Ip4RouteTable          *RouteTable;
  EFI_IP4_ROUTE_TABLE    *EfiRouteTable;
  UINT32                 EfiRouteCount;
  UINT32                 GroupCount;
  UINT32                 *Groups;       ///< network byte order
  EFI_IP4_CONFIG_DATA    ConfigData;
};

#define IP4_INSTANCE_FROM_PROTOCOL(Ip4)  CR (Ip4, Ip4ProtocolInstance, Ip4Proto, IP4_PROTOCOL_SIGNATURE)
#define IP4_INSTANCE_FROM_LINK(Entry)    CR (Entry, Ip4ProtocolInstance, Link, IP4_PROTOCOL_SIGNATURE)
#define IP4_INSTANCE_FROM_ADDR_LINK(Entry) CR (Entry, Ip4ProtocolInstance, AddrLink, IP4_PROTOCOL_SIGNATURE)

/// The instance uses the default address and its interface has none yet.
#define IP4_NO_MAPPING(Instance) \
  ((Instance)->ConfigData.UseDefaultAddress && !(Instance)->Interface->Configured)

typedef struct {
  Ip4ProtocolInstance         *IpInstance;
  EFI_IP4_COMPLETION_TOKEN    *Token;
  EFI_EVENT                   IpSecRecycleSignal;
  NetBuf                      *Packet;
  BOOLEAN                     Sent;
  INTN                        Life;
} Ip4TxWrap;

typedef struct {
  EFI_EVENT    IpSecRecycleSignal;
  NetBuf       *Packet;
} Ip4IpsecWrap;

typedef struct {
  LIST_ENTRY              Link;         ///< on the instance's Delivered
  Ip4ProtocolInstance     *IpInstance;
  NetBuf                  *Packet;
  EFI_IP4_RECEIVE_DATA    RxData;       ///< its fragment table runs on behind the wrap
} Ip4RxWrap;

#define IP4_ICMP_TYPE_COUNT  23

extern CONST EFI_IP4_PROTOCOL   mIp4ProtocolTemplate;
extern CONST EFI_IP4_ICMP_TYPE  mIp4SupportedIcmp[IP4_ICMP_TYPE_COUNT];

VOID       Ip4InstanceInit (Ip4Service *Service, Ip4ProtocolInstance *Instance);
EFI_STATUS Ip4InstanceConfigure (Ip4ProtocolInstance *Instance, EFI_IP4_CONFIG_DATA *Config);
EFI_STATUS Ip4InstanceClean (Ip4ProtocolInstance *Instance);
EFI_STATUS Ip4InstanceCancel (Ip4ProtocolInstance *Instance, EFI_IP4_COMPLETION_TOKEN *Token);
EFI_STATUS Ip4InstanceGroups (Ip4ProtocolInstance *Instance, BOOLEAN JoinFlag, UINT32 *Group);
EFI_STATUS Ip4ServiceConfigureMnp (Ip4Service *Service, BOOLEAN Force);
BOOLEAN    Ip4StationAddressOk (UINT32 Address, UINT32 Mask);
EFI_STATUS Ip4TxTokenCheck (EFI_IP4_COMPLETION_TOKEN *Token, Ip4Interface *Interface, BOOLEAN RawData);
VOID EFIAPI Ip4ServiceTimer (EFI_EVENT Event, VOID *Context);
EFI_STATUS EFIAPI Ip4TxTokenTicking (NetMap *Map, NetMapItem *Item, VOID *Context);

//
// Output (Ip4Output.cpp, Ip4Common.cpp, Ip4Option.cpp).
//
EFI_STATUS Ip4SendDatagram (Ip4Service *Service, Ip4ProtocolInstance *IpInstance, NetBuf *Packet, Ip4Header *Head,
                            UINT8 *Option, UINT32 OptLen, UINT32 Gateway, IP4_FRAME_CALLBACK CallBack,
                            VOID *Context);
EFI_STATUS Ip4BuildHeader (NetBuf *Packet, Ip4Header *Head, UINT8 *Option, UINT32 OptLen);
VOID       Ip4CancelDatagram (Ip4Interface *Interface, NetBuf *Packet, EFI_STATUS IoStatus);
BOOLEAN    Ip4FragmentOfDatagram (Ip4LinkTxToken *Frame, VOID *Context);
VOID       Ip4FragmentSent (Ip4ProtocolInstance *IpInstance, NetBuf *Packet, EFI_STATUS IoStatus, UINT32 LinkFlag,
                            VOID *Context);

Ip4Interface *Ip4ChooseInterface (Ip4Service *Service, UINT32 Dst, UINT32 Src);
INTN          Ip4AddressCastOnInterface (UINT32 Address, Ip4Interface *Interface);
INTN          Ip4DestinationCast (Ip4Service *Service, UINT32 Dst, UINT32 Src);
Ip4Interface *Ip4InterfaceByAddress (Ip4Service *Service, UINT32 Address);
Ip4Interface *Ip4InterfaceBySubnet (Ip4Service *Service, UINT32 Address);
Ip4Interface *Ip4InterfaceByAddressAndMask (Ip4Service *Service, UINT32 Address, UINT32 Mask);
EFI_STATUS    Ip4MulticastMac (EFI_MANAGED_NETWORK_PROTOCOL *Mnp, UINT32 Multicast, EFI_MAC_ADDRESS *Mac);
Ip4Header    *Ip4HeaderToHostOrder (Ip4Header *Head);
/// The header converted back to network byte order in place (the inverse).
Ip4Header    *Ip4HeaderToNetworkOrder (Ip4Header *Head);

BOOLEAN    Ip4OptionsValid (CONST UINT8 *Options, UINT32 Length, BOOLEAN Received);
EFI_STATUS Ip4OptionsForFragment (CONST UINT8 *Options, UINT32 Length, BOOLEAN FirstFragment, UINT8 *Buffer,
                                  UINT32 *BufferLength);

//
// Input (Ip4Input.cpp) and the IPsec hook (Ip4IpSec.cpp).
//
VOID       Ip4FrameReceived (Ip4ProtocolInstance *IpInstance, NetBuf *Packet, EFI_STATUS IoStatus, UINT32 LinkFlag,
                             VOID *Context);
EFI_STATUS Ip4CheckDatagram (Ip4Service *Service, NetBuf **Packet, Ip4Header *Head, UINT8 *Options,
                             UINT32 OptionLength, UINT32 LinkFlag);
EFI_STATUS Ip4IpsecHook (Ip4Service *Service, Ip4Header **Head, NetBuf **Netbuf, UINT8 **Options,
                         UINT32 *OptionsLength, EFI_IPSEC_TRAFFIC_DIR Direction, VOID *Context);
/// TRUE for the all-zero header IPsec leaves when a tunnel's inner
/// datagram replaced the outer one.
BOOLEAN    Ip4HeaderIsZero (CONST Ip4Header *Head);
EFI_STATUS Ip4Demux (Ip4Service *Service, Ip4Header *Head, NetBuf *Packet, UINT8 *Options, UINT32 OptionLength);
INTN       Ip4InterfaceQueue (Ip4Service *Service, Ip4Header *Head, NetBuf *Packet, UINT8 *Options,
                                    UINT32 OptionLength, Ip4Interface *Interface);
EFI_STATUS Ip4InstanceQueue (Ip4ProtocolInstance *IpInstance, Ip4Header *Head, NetBuf *Packet);
BOOLEAN    Ip4InstanceAccepts (Ip4ProtocolInstance *IpInstance, Ip4Header *Head, NetBuf *Packet);
EFI_STATUS Ip4InstanceDeliver (Ip4ProtocolInstance *IpInstance);
EFI_STATUS Ip4InterfaceDeliver (Ip4Service *Service, Ip4Interface *Interface);
VOID       Ip4PacketTicking (Ip4Service *Service);
/// Starts the default interface's receive with the input path as callback.
EFI_STATUS Ip4ReceiveOnDefaultInterface (Ip4Service *Service);

}

#endif // QUIL_INETCORE_H_
