/** @file
  The port instance: one per network controller the driver manages, with
  the session of the port and the extended SCSI pass-thru protocol on a
  handle of its own, through which the SCSI layer reaches the session.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_DRIVER_H_
#define QUIL_BLOCKWIRE_ISCSI_DRIVER_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ScsiPassThruExt.h>

#include "IScsiSession.h"

#define ISCSI_PORT_SIGNATURE  SIGNATURE_32 ('I', 'S', 'D', 'A')  // ISDA
static_assert (ISCSI_PORT_SIGNATURE == 0x41445349, "first letter in the low byte");

//
// The pass-thru mode of every port.
//
#define ISCSI_PASS_THRU_ADAPTER_ID  2
#define ISCSI_PASS_THRU_ATTRIBUTES  (EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL)
#define ISCSI_PASS_THRU_IO_ALIGN    4

/// The length of the iSCSI device-path node without its target name.
#define ISCSI_DEVICE_PATH_NODE_SIZE  18

struct IScsiPortInstance {
  UINT32                             Signature;
  EFI_HANDLE                         Image;
  EFI_HANDLE                         Controller;
  /// Its address is the interface of the controller tag.
  UINT8                              Tag;
  EFI_HANDLE                         TcpChild;
  EFI_EVENT                          ExitBootServicesEvent;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL    PassThru;
  EFI_EXT_SCSI_PASS_THRU_MODE        PassThruMode;
  EFI_HANDLE                         PassThruHandle;
  EFI_DEVICE_PATH_PROTOCOL           *DevicePath;
  IScsiSessionRecord                 Session;
};

#define ISCSI_PORT_FROM_PASS_THRU(Protocol)  CR (Protocol, IScsiPortInstance, PassThru, ISCSI_PORT_SIGNATURE)
#define ISCSI_PORT_FROM_SESSION(Record)      BASE_CR (Record, IScsiPortInstance, Session)

extern "C" {
//
// The port instance.
//
IScsiPortInstance * EFIAPI IScsiCreatePortInstance (EFI_HANDLE Image, EFI_HANDLE Controller);
EFI_STATUS EFIAPI IScsiFreePortInstance (IScsiPortInstance *Port);
VOID       EFIAPI IScsiExitBootServicesNotify (EFI_EVENT Event, VOID *Context);

//
// The extended SCSI pass-thru protocol (members in UEFI order).
//
EFI_STATUS EFIAPI IScsiPassThru (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                                 EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet, EFI_EVENT Event);
EFI_STATUS EFIAPI IScsiGetNextTargetLun (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target, UINT64 *Lun);
EFI_STATUS EFIAPI IScsiBuildDevicePath (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun,
                                        EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_STATUS EFIAPI IScsiGetTargetLun (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                     UINT8 **Target, UINT64 *Lun);
EFI_STATUS EFIAPI IScsiResetChannel (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This);
EFI_STATUS EFIAPI IScsiResetTargetLun (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target, UINT64 Lun);
EFI_STATUS EFIAPI IScsiGetNextTarget (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 **Target);
}

#endif // QUIL_BLOCKWIRE_ISCSI_DRIVER_H_
