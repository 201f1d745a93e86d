/** @file
  The TCP connection of an iSCSI connection, driven synchronously by
  polling the TCPv4 child it owns, and the DHCPv4 run that can supply the
  initiator's address and, through the root path, the target.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_TCP_IO_H_
#define QUIL_BLOCKWIRE_ISCSI_TCP_IO_H_

#include <Uefi.h>
#include <Library/NetLib.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Tcp4.h>

#include "IScsiConfig.h"

/// Connect, transmit and close each end after this long (100 ns units: 16 s).
#define ISCSI_TCP_WAIT_TIMEOUT      160000000ULL
#define ISCSI_TCP_BUFFER_SIZE       0x200000
#define ISCSI_TCP_TYPE_OF_SERVICE   8
#define ISCSI_TCP_TIME_TO_LIVE      255
#define ISCSI_TCP_DATA_RETRIES      6
#define ISCSI_TCP_KEEP_ALIVE_PROBES 4

struct IScsiTcpConfig {
  EFI_IPv4_ADDRESS    LocalIp;
  EFI_IPv4_ADDRESS    SubnetMask;
  EFI_IPv4_ADDRESS    Gateway;
  EFI_IPv4_ADDRESS    RemoteIp;
  UINT16              RemotePort;
};

///
/// One TCPv4 child and its tokens. The token events only set the done
/// flags; WaitEvent bounds the transmit and close waits.
///
struct IScsiTcpSocket {
  EFI_HANDLE                   Image;
  EFI_HANDLE                   Controller;
  EFI_HANDLE                   Handle;
  EFI_TCP4_PROTOCOL            *Tcp4;
  EFI_TCP4_CONNECTION_TOKEN    ConnToken;
  EFI_TCP4_IO_TOKEN            TxToken;
  EFI_TCP4_IO_TOKEN            RxToken;
  EFI_TCP4_CLOSE_TOKEN         CloseToken;
  BOOLEAN                      IsConnDone;
  BOOLEAN                      IsTxDone;
  BOOLEAN                      IsRxDone;
  BOOLEAN                      IsCloseDone;
  EFI_EVENT                    WaitEvent;
};

/// Root path: "iscsi:" then server, protocol, port, LUN and name.
#define ISCSI_ROOT_PATH_ID           "iscsi:"
#define ISCSI_ROOT_PATH_ID_LEN       6
#define ISCSI_ROOT_PATH_FIELD_COUNT  5
#define ISCSI_ROOT_PATH_TCP          '6'

///
/// The offer filter's context: the configuration the run fills, and the
/// target of the offer the DHCP driver selected (only that offer is bound).
///
struct IScsiDhcpTarget {
  IScsiSessionConfigData    *ConfigData;
  IScsiPortVariable         Selected;
  BOOLEAN                   HasSelected;
};

extern "C" {
// Callers run at TPL_APPLICATION or TPL_CALLBACK; the token events notify at TPL_NOTIFY.
EFI_STATUS EFIAPI IScsiTcpCreate (EFI_HANDLE Image, EFI_HANDLE Controller, CONST IScsiTcpConfig *Config,
                                  IScsiTcpSocket *Socket);
VOID       EFIAPI IScsiTcpDestroy (IScsiTcpSocket *Socket);
EFI_STATUS EFIAPI IScsiTcpConnect (IScsiTcpSocket *Socket, EFI_EVENT TimeoutEvent);
VOID       EFIAPI IScsiTcpReset (IScsiTcpSocket *Socket);
EFI_STATUS EFIAPI IScsiTcpTransmit (IScsiTcpSocket *Socket, NetBuf *Packet);
EFI_STATUS EFIAPI IScsiTcpReceive (IScsiTcpSocket *Socket, NetBuf *Packet, EFI_EVENT TimeoutEvent);
VOID       EFIAPI IScsiTcpEventNotify (EFI_EVENT Event, VOID *Context);

EFI_STATUS EFIAPI IScsiRunDhcp (EFI_HANDLE Image, EFI_HANDLE Controller, IScsiSessionConfigData *ConfigData);
EFI_STATUS EFIAPI IScsiDhcpOfferFilter (EFI_DHCP4_PROTOCOL *This, VOID *Context, EFI_DHCP4_STATE CurrentState,
                                        EFI_DHCP4_EVENT Dhcp4Event, EFI_DHCP4_PACKET *Packet,
                                        EFI_DHCP4_PACKET **NewPacket);
EFI_STATUS EFIAPI IScsiParseRootPath (CONST CHAR8 *RootPath, UINT8 Length, IScsiSessionConfigData *ConfigData);
EFI_STATUS EFIAPI IScsiDhcpReadAck (EFI_DHCP4_PROTOCOL *Dhcp4, IScsiSessionConfigData *ConfigData);
}

#endif // QUIL_BLOCKWIRE_ISCSI_TCP_IO_H_
