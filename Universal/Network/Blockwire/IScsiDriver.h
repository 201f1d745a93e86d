/** @file
  The driver: its binding to network controllers with a TCPv4 stack, the
  port instance (one per managed controller, with the session of the port
  and the extended SCSI pass-thru protocol on a handle of its own, through
  which the SCSI layer reaches the session), the component names, the
  initiator name protocol, the loading of a port's stored configuration
  and the iSCSI boot firmware table.

  Everything runs at the caller's TPL (TPL_APPLICATION or TPL_CALLBACK);
  the exit-boot-services notify runs at TPL_CALLBACK.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_DRIVER_H_
#define QUIL_BLOCKWIRE_ISCSI_DRIVER_H_

#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/IScsiInitiatorName.h>
#include <Protocol/ScsiPassThruExt.h>

#include "IScsiSession.h"

#define ISCSI_PORT_SIGNATURE  SIGNATURE_32 ('I', 'S', 'D', 'A')  // ISDA
static_assert (ISCSI_PORT_SIGNATURE == 0x41445349, "first letter in the low byte");

#define ISCSI_DRIVER_VERSION  0x0a

/// The file of the Blockwire image (its caller id); Standin/Sec/MainFlash.cmake names it too.
#define BLOCKWIRE_FILE_GUID \
  { 0x79DD243A, 0xFF6E, 0x4ED2, { 0xB6, 0x38, 0x29, 0xE8, 0x90, 0x78, 0x85, 0x12 } }

/// Installed on every controller the driver manages; the interface is the port's Tag.
#define ISCSI_CONTROLLER_TAG_GUID \
  { 0x4579B72D, 0x7EC4, 0x4DD4, { 0x84, 0x86, 0x08, 0x3C, 0x86, 0xB1, 0x82, 0xA7 } }
/// Vendor of the per-port CHAP variables.
#define ISCSI_CHAP_VARIABLE_GUID \
  { 0x786EC0AC, 0x65AE, 0x4D1B, { 0xB1, 0x37, 0x0D, 0x11, 0x0A, 0x48, 0x37, 0x97 } }

inline EFI_GUID  IScsiControllerTagGuid = ISCSI_CONTROLLER_TAG_GUID;
inline EFI_GUID  IScsiChapVariableGuid  = ISCSI_CHAP_VARIABLE_GUID;

/// Attributes of every variable of the driver: non-volatile, boot services.
#define ISCSI_VARIABLE_ATTRIBUTES  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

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
#define ISCSI_PORT_FROM_TAG(Interface)       CR (Interface, IScsiPortInstance, Tag, ISCSI_PORT_SIGNATURE)

extern "C" {
//
// Driver-wide records (IScsiEntry.cpp).
//
extern EFI_DRIVER_BINDING_PROTOCOL        mIScsiDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL        mIScsiComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL       mIScsiComponentName2;
extern EFI_ISCSI_INITIATOR_NAME_PROTOCOL  mIScsiInitiatorName;
/// Built by the last controller-name query with a child.
extern UnicodeStringTableEntry            *mIScsiControllerNameTable;

EFI_STATUS EFIAPI BlockwireEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BlockwireUnload (EFI_HANDLE ImageHandle);

//
// The driver binding.
//
EFI_STATUS EFIAPI IScsiBindingSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI IScsiBindingStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI IScsiBindingStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
/// EFI_SUCCESS when the binding holds Guid on Handle BY_DRIVER.
EFI_STATUS EFIAPI IScsiIsManagedHandle (EFI_HANDLE Handle, EFI_HANDLE BindingHandle, EFI_GUID *Guid);
BOOLEAN    EFIAPI IScsiPortUsesDhcp (EFI_HANDLE Controller);
EFI_STATUS EFIAPI IScsiRemainingPathSupported (EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
/// The pass-thru device path of a logged-in port (pool), or NULL.
EFI_DEVICE_PATH_PROTOCOL * EFIAPI IScsiBuildTcpDevicePath (IScsiPortInstance *Port);

//
// Component names: the ISO 639-2 members of the component name protocol
// and the RFC 4646 members of the component name 2 protocol.
//
EFI_STATUS EFIAPI IScsiDriverName (EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
EFI_STATUS EFIAPI IScsiControllerName (EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                       CHAR8 *Language, CHAR16 **ControllerName);
EFI_STATUS EFIAPI IScsiDriverName2 (EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
EFI_STATUS EFIAPI IScsiControllerName2 (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                        EFI_HANDLE Child, CHAR8 *Language, CHAR16 **ControllerName);
/// The name table rebuilt for the port of the pass-thru protocol (NULL: EFI_INVALID_PARAMETER).
EFI_STATUS EFIAPI IScsiControllerNameCheck (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru);
EFI_STATUS EFIAPI IScsiControllerNameRefresh (EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru);

//
// The initiator name protocol and a port's stored configuration.
//
EFI_STATUS EFIAPI IScsiInitiatorNameGet (EFI_ISCSI_INITIATOR_NAME_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI IScsiInitiatorNameSet (EFI_ISCSI_INITIATOR_NAME_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
/// The variable name of a controller's port (ISCSI_MAC_TEXT_LENGTH characters).
EFI_STATUS EFIAPI IScsiControllerMacText (EFI_HANDLE Controller, CHAR16 *MacText);
/// A variable of exactly Size bytes; one of another size counts as absent.
EFI_STATUS EFIAPI IScsiGetFixedVariable (CONST CHAR16 *Name, EFI_GUID *Guid, VOID *Buffer, UINTN Size);
/// Ends every text field of a stored configuration within its field.
VOID       EFIAPI IScsiTerminateStoredTexts (IScsiPortVariable *Session, IScsiPortChapVariable *Chap);
EFI_STATUS EFIAPI IScsiReadConfig (IScsiPortInstance *Port);

//
// The iSCSI boot firmware table of every managed port.
//
extern BOOLEAN  mIbftInstalled;
extern UINTN    mIbftTableKey;
/// Rebuilds the table: EFI_SUCCESS also when there is nothing to publish
/// (no ACPI table protocol, no RSDP, no managed port).
EFI_STATUS EFIAPI IScsiInstallIbft (VOID);
/// The PCI bus/device/function word of the controller, or 0.
UINT16     EFIAPI IScsiNicPciLocation (EFI_HANDLE Controller);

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
