/** @file
  Network support library: packet buffers and queues, Internet checksums,
  IPv4 address tests, lists and a small key/value map, service-binding
  children, controller queries (simple-network handle, VLAN id, MAC address,
  media state), the MAC string that names per-controller variables, ASCII
  address parsers, the system UUID and the default unload of network drivers.
**/
#ifndef QUIL_LIBRARY_NET_LIB_H_
#define QUIL_LIBRARY_NET_LIB_H_

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <IndustryStandard/Ip4.h>
#include <IndustryStandard/Tcp.h>
#include <IndustryStandard/Udp.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleNetwork.h>

//
// Byte order of wire fields (the machine is little-endian).
//
#define NTOHL(Value)  ByteSwap32 (Value)
#define HTONL(Value)  ByteSwap32 (Value)
#define NTOHS(Value)  ByteSwap16 (Value)
#define HTONS(Value)  ByteSwap16 (Value)

//
// Packet buffers.
//
// The signatures read nbuf, nvec and nbqu in memory, first letter first.
#define NET_BUF_SIGNATURE     SIGNATURE_32 ('n', 'b', 'u', 'f')
#define NET_VECTOR_SIGNATURE  SIGNATURE_32 ('n', 'v', 'e', 'c')
#define NET_QUEUE_SIGNATURE   SIGNATURE_32 ('n', 'b', 'q', 'u')
static_assert (NET_BUF_SIGNATURE == 0x6675626E && NET_VECTOR_SIGNATURE == 0x6365766E &&
               NET_QUEUE_SIGNATURE == 0x7571626E, "first letter in the low byte");

/// Bytes of the scratch area a protocol keeps in each buffer it holds.
#define NET_PROTOCOL_DATA_SIZE  64

/// The vector's Flags bit: block 0's data was allocated by the library.
constexpr UINT32  OwnFirstBlock = 0x01;

typedef VOID (EFIAPI *NET_VECTOR_FREE_CALLBACK)(VOID *Arg);

typedef struct {
  UINT32    Len;
  UINT8     *Data;
} NetDataBlock;

struct NetVector {
  UINT32                 Signature;
  INTN                   RefCnt;
  NET_VECTOR_FREE_CALLBACK    Free;
  VOID                   *FreeContext;
  UINT32                 Flags;
  UINT32                 Len;
  UINT32                 BlockCount;
  NetDataBlock              Blocks[1];
};

struct NetBlockOp {
  UINT8     *BlockHead;
  UINT8     *BlockTail;
  UINT8     *Head;
  UINT8     *Tail;
  UINT32    Size;
};

typedef union {
  IP4_WIRE_HEADER    *Ip4;
  VOID        *Ip6;
} NetIpHeaderPointer;

typedef union {
  TCP_WIRE_HEADER          *Tcp;
  UDP_WIRE_HEADER    *Udp;
} NetTransportHeaderPointer;

struct NetBuf {
  UINT32                Signature;
  INTN                  RefCnt;
  LIST_ENTRY            Link;
  NetIpHeaderPointer           Ip;
  NetTransportHeaderPointer    Transport;
  /// A further per-protocol header pointer (the link-layer header); a share
  /// starts without it.
  VOID                  *LinkHeader;
  UINT8                 ProtocolData[NET_PROTOCOL_DATA_SIZE];
  NetVector             *Vector;
  UINT32                BlockOpNum;
  UINT32                TotalSize;
  NetBlockOp            BlockOp[1];
};
static_assert (OFFSET_OF (NetBuf, ProtocolData) == 56, "the protocol scratch area follows the header words");

/// Fragment-table element of the UEFI network protocols.
typedef struct {
  UINT32    Len;
  UINT8     *Data;
} NetExtFragment;
static_assert (sizeof (NetExtFragment) == 16, "UEFI fragment layout");

struct NetBufQueue {
  UINT32        Signature;
  INTN          RefCnt;
  LIST_ENTRY    Link;
  LIST_ENTRY    Buffers;
  UINT32        BufBytes;
  UINT32        BufNum;
};

/// A NetBuf from its Link.
#define NET_BUF_FROM_LINK(Entry)  BASE_CR (Entry, NetBuf, Link)

//
// Map.
//
struct NetMapItem {
  LIST_ENTRY    Link;
  VOID          *Key;
  VOID          *Value;
};

struct NetMap {
  LIST_ENTRY    Used;
  LIST_ENTRY    Recycled;
  UINTN         Count;
};

/// Items allocated at once when the map's pool of free items is empty.
#define NET_MAP_ITEM_BATCH  64

typedef EFI_STATUS (EFIAPI *NET_MAP_CALLBACK)(NetMap *Map, NetMapItem *Item, VOID *Arg);
typedef EFI_STATUS (EFIAPI *NET_LIST_DESTROY_CALLBACK)(LIST_ENTRY *Entry, VOID *Context);

//
// IPv4 addresses in host byte order.
//
#define IP4_ADDR_CLASSA  1
#define IP4_ADDR_CLASSB  2
#define IP4_ADDR_CLASSC  3
#define IP4_ADDR_CLASSD  4
#define IP4_ADDR_CLASSE  5
#define IP4_MASK_NUM     33
#define IP4_MASK_MAX     32

extern "C" {

extern CONST UINT32 gIp4AllMasks[IP4_MASK_NUM];

//
// Packet buffers.
//
NetBuf *    EFIAPI NbufAllocRaw (UINT32 BlockNum, UINT32 BlockOpNum);
NetBuf *    EFIAPI NbufAlloc (UINT32 Len);
VOID        EFIAPI NbufRelease (NetBuf *Nbuf);
VOID        EFIAPI NbufReleaseVector (NetVector *Vector);
NetBuf *    EFIAPI NbufShare (NetBuf *Nbuf);
UINT8 *     EFIAPI NbufByteAt (NetBuf *Nbuf, UINT32 Offset, UINT32 *Index);
VOID        EFIAPI NbufFillBlock (NetBuf *Nbuf, UINT32 Index, UINT8 *Data, UINT32 Len);
VOID        EFIAPI NbufFillBlockOp (NetBuf *Nbuf, UINT32 Index, UINT8 *Data, UINT32 Len);
VOID        EFIAPI NbufSliceFree (VOID *Arg);
NetBuf *    EFIAPI NbufSlice (NetBuf *Nbuf, UINT32 Offset, UINT32 Len, UINT32 HeadSpace);
NetBuf *    EFIAPI NbufDeepCopy (NetBuf *Nbuf, NetBuf *Duplicate, UINT32 HeadSpace);
NetBuf *    EFIAPI NbufWrapFragments (NetExtFragment *ExtFragment, UINT32 ExtNum, UINT32 HeadSpace, UINT32 HeadLen,
                                      NET_VECTOR_FREE_CALLBACK ExtFree, VOID *Arg);
EFI_STATUS  EFIAPI NbufToFragments (NetBuf *Nbuf, NetExtFragment *ExtFragment, UINT32 *ExtNum);
NetBuf *    EFIAPI NbufJoinList (LIST_ENTRY *BufList, UINT32 HeadSpace, UINT32 HeadLen, NET_VECTOR_FREE_CALLBACK ExtFree,
                                 VOID *Arg);
VOID        EFIAPI NbufReserveHead (NetBuf *Nbuf, UINT32 Len);
UINT8 *     EFIAPI NbufClaimSpace (NetBuf *Nbuf, UINT32 Len, BOOLEAN FromHead);
VOID        EFIAPI NbufShrinkBlock (NetBlockOp *BlockOp, UINT32 Len, BOOLEAN FromHead);
UINT32      EFIAPI NbufCut (NetBuf *Nbuf, UINT32 Len, BOOLEAN FromHead);
UINT32      EFIAPI NbufCopyOut (NetBuf *Nbuf, UINT32 Offset, UINT32 Len, UINT8 *Dest);
VOID        EFIAPI NbufReleaseIpsec (NetBuf *Nbuf);
VOID        EFIAPI NbufReleaseList (LIST_ENTRY *Head);

//
// Queues.
//
VOID        EFIAPI NbufQueueInit (NetBufQueue *NbufQue);
VOID        EFIAPI NbufQueueAppend (NetBufQueue *NbufQue, NetBuf *Nbuf);
UINT32      EFIAPI NbufQueueCopyOut (NetBufQueue *NbufQue, UINT32 Offset, UINT32 Len, UINT8 *Dest);
VOID        EFIAPI NbufQueueFlush (NetBufQueue *NbufQue);

//
// Internet checksums (RFC 1071) on data in stored byte order.
//
UINT16      EFIAPI NetSumBlock (CONST UINT8 *Data, UINT32 Len);
UINT16      EFIAPI NetSumAdd (UINT16 Checksum1, UINT16 Checksum2);
UINT16      EFIAPI NbufSum (NetBuf *Nbuf);

//
// IPv4 addresses.
//
INTN        EFIAPI NetMaskPrefixLength (UINT32 NetMask);
INTN        EFIAPI NetIp4AddressClass (UINT32 Address);
BOOLEAN     EFIAPI NetIsIp4Unicast (UINT32 Ip, UINT32 NetMask);
UINT32      EFIAPI NetRandomSeed (VOID);

//
// IPv6 and ASCII addresses.
//
BOOLEAN     EFIAPI NetIp6IsAllZero (CONST EFI_IPv6_ADDRESS *Ip6);
BOOLEAN     EFIAPI NetIp6PrefixEqual (CONST EFI_IPv6_ADDRESS *Ip1, CONST EFI_IPv6_ADDRESS *Ip2, UINT8 PrefixLength);
EFI_STATUS  EFIAPI NetParseAsciiIp4 (CONST CHAR8 *String, EFI_IPv4_ADDRESS *Ip4Address);
EFI_STATUS  EFIAPI NetParseAsciiIp6 (CONST CHAR8 *String, EFI_IPv6_ADDRESS *Ip6Address);

//
// Lists.
//
LIST_ENTRY * EFIAPI NetListTakeFirst (LIST_ENTRY *Head);
VOID        EFIAPI NetListLinkBefore (LIST_ENTRY *PostEntry, LIST_ENTRY *NewEntry);
EFI_STATUS  EFIAPI NetListDestroy (LIST_ENTRY *List, NET_LIST_DESTROY_CALLBACK CallBack, VOID *Context,
                                   UINTN *ListLength);
BOOLEAN     EFIAPI NetHandleListContains (EFI_HANDLE Handle, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

//
// Key/value map.
//
VOID        EFIAPI NetMapSetup (NetMap *Map);
VOID        EFIAPI NetMapRelease (NetMap *Map);
BOOLEAN     EFIAPI NetMapHasNoItems (NetMap *Map);
NetMapItem * EFIAPI NetMapGetFreeItem (NetMap *Map);
EFI_STATUS  EFIAPI NetMapAppend (NetMap *Map, VOID *Key, VOID *Value);
BOOLEAN     EFIAPI NetItemInMap (NetMap *Map, NetMapItem *Item);
NetMapItem * EFIAPI NetMapLookup (NetMap *Map, VOID *Key);
VOID *      EFIAPI NetMapTakeItem (NetMap *Map, NetMapItem *Item, VOID **Value);
VOID *      EFIAPI NetMapTakeFirst (NetMap *Map, VOID **Value);
EFI_STATUS  EFIAPI NetMapForEach (NetMap *Map, NET_MAP_CALLBACK CallBack, VOID *Arg);

//
// Service-binding children.
//
EFI_STATUS  EFIAPI NetServiceChildCreate (EFI_HANDLE Controller, EFI_HANDLE Image, EFI_GUID *ServiceBindingGuid,
                                          EFI_HANDLE *ChildHandle);
EFI_STATUS  EFIAPI NetServiceChildDestroy (EFI_HANDLE Controller, EFI_HANDLE Image, EFI_GUID *ServiceBindingGuid,
                                           EFI_HANDLE ChildHandle);

//
// Network controllers.
//
EFI_HANDLE  EFIAPI NetQuerySnpHandle (EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp);
UINT16      EFIAPI NetQueryVlanId (EFI_HANDLE ServiceHandle);
EFI_STATUS  EFIAPI NetQueryMacAddress (EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize);
EFI_STATUS  EFIAPI NetFormatMacString (EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle, CHAR16 **MacString);
EFI_HANDLE  EFIAPI NetFindNicHandle (EFI_HANDLE Controller, EFI_GUID *ProtocolGuid);
EFI_STATUS  EFIAPI NetProbeMedia (EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent);
EFI_HANDLE  EFIAPI NetFindVlanHandle (EFI_HANDLE ControllerHandle, UINT16 VlanId);
EFI_STATUS  EFIAPI NetReadSystemUuid (EFI_GUID *SystemGuid);
EFI_STATUS  EFIAPI NetUnloadImageBindings (EFI_HANDLE ImageHandle);

}

#endif // QUIL_LIBRARY_NET_LIB_H_
