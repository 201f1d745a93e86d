/** @file
  Extended SCSI pass-thru: sends SCSI request packets to the targets and
  logical units of one SCSI channel. Targets are 16-byte identifiers, LUNs
  8-byte values; enumeration starts from a target of all 0xFF bytes.
**/
#ifndef QUIL_PROTOCOL_SCSI_PASS_THRU_EXT_H_
#define QUIL_PROTOCOL_SCSI_PASS_THRU_EXT_H_

#include <Protocol/DevicePath.h>

// Declares the binary interface for sending SCSI commands to the devices on one channel; it holds
// types and constants but no executable function. A caller finds the interface by its GUID, reads
// Mode for the adapter's attributes and buffer alignment, discovers devices with GetNextTargetLun
// or GetNextTarget, and hands the resulting address with a request packet to PassThru.
// BuildDevicePath and GetTargetLun translate between such an address and a device path. Caller and
// driver are built separately, so the asserts pin the 64-bit layout both must share.
#define EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID \
  { 0x143B7632, 0xB81B, 0x4CB7, { 0xAB, 0xD3, 0xB6, 0x25, 0xA5, 0xB9, 0xBF, 0xFE } }

typedef struct _EFI_EXT_SCSI_PASS_THRU_PROTOCOL EFI_EXT_SCSI_PASS_THRU_PROTOCOL;

// Target parameters are bare UINT8 pointers without a length, so a caller's target buffer needs
// all 16 bytes even when the channel uses small target numbers.
#define TARGET_MAX_BYTES  0x10

// Single-bit flags that may be combined in Mode->Attributes; test them with a bitwise AND, not by
// equality.
#define EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL    0x0001
#define EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL     0x0002
#define EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_NONBLOCKIO  0x0004

typedef struct {
  UINT32    AdapterId;
  UINT32    Attributes;
  /// Buffers handed to PassThru are aligned to this many bytes (0 or 1: any).
  UINT32    IoAlign;
} EFI_EXT_SCSI_PASS_THRU_MODE;

#define EFI_EXT_SCSI_DATA_DIRECTION_READ           0
#define EFI_EXT_SCSI_DATA_DIRECTION_WRITE          1
#define EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL  2

//
// HostAdapterStatus.
//
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK                     0x00
// The adapter status tells how the transfer over the channel went, while TargetStatus carries the
// device's own answer, so a caller has to look at both.
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT_COMMAND        0x09
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT                0x0B
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_MESSAGE_REJECT         0x0D
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_BUS_RESET              0x0E
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_PARITY_ERROR           0x0F
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_REQUEST_SENSE_FAILED   0x10
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_SELECTION_TIMEOUT      0x11
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN  0x12
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_BUS_FREE               0x13
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_PHASE_ERROR            0x14
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OTHER                  0x7F

//
// TargetStatus (SAM status codes).
//
#define EFI_EXT_SCSI_STATUS_TARGET_GOOD                       0x00
#define EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION            0x02
#define EFI_EXT_SCSI_STATUS_TARGET_CONDITION_MET              0x04
#define EFI_EXT_SCSI_STATUS_TARGET_BUSY                       0x08
#define EFI_EXT_SCSI_STATUS_TARGET_INTERMEDIATE               0x10
#define EFI_EXT_SCSI_STATUS_TARGET_INTERMEDIATE_CONDITION_MET 0x14
#define EFI_EXT_SCSI_STATUS_TARGET_RESERVATION_CONFLICT       0x18
#define EFI_EXT_SCSI_STATUS_TARGET_TASK_SET_FULL              0x28
#define EFI_EXT_SCSI_STATUS_TARGET_ACA_ACTIVE                 0x30
#define EFI_EXT_SCSI_STATUS_TARGET_TASK_ABORTED               0x40

///
/// One SCSI request. Timeout is in 100 ns units (0: wait without limit).
/// On return the transfer lengths hold the bytes moved, SenseDataLength
/// the sense bytes written.
///
typedef struct {
  // In these units a limit of 3 seconds is 30,000,000.
  UINT64    Timeout;
  VOID      *InDataBuffer;
  VOID      *OutDataBuffer;
  VOID      *SenseData;
  VOID      *Cdb;
  // In and out: the caller sets the buffer's size here before the call, so a packet that is sent
  // again needs its lengths set afresh.
  UINT32    InTransferLength;
  UINT32    OutTransferLength;
  UINT8     CdbLength;
  UINT8     DataDirection;
  UINT8     HostAdapterStatus;
  UINT8     TargetStatus;
  // Also in and out: it goes in as the capacity of SenseData, and being a UINT8 it can describe at
  // most 255 bytes.
  UINT8     SenseDataLength;
} EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET;
// An 8-byte Timeout and four 8-byte pointers come first: 5 * 8 = 40.
static_assert (OFFSET_OF (EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, InTransferLength) == 40, "UEFI layout");
// Two UINT32 lengths take the offset from 40 to 48, then four UINT8 fields to 52.
static_assert (OFFSET_OF (EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, SenseDataLength) == 52, "UEFI layout");
// The last field ends at 53, and 8-byte alignment rounds the size up to 56.
static_assert (sizeof (EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET) == 56, "UEFI layout");

/// Event NULL: blocking; otherwise the event is signalled on completion
/// (only when the mode has the non-blocking attribute).
typedef EFI_STATUS (EFIAPI *EFI_EXT_SCSI_PASS_THRU_PASSTHRU)(
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL             *This,
  UINT8                                       *Target,
  UINT64                                      Lun,
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET  *Packet,
  EFI_EVENT                                   Event
  );

// Target and Lun are both input and output: the pair returned by one call is passed unchanged to
// the next, until EFI_NOT_FOUND ends the walk.
typedef EFI_STATUS (EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET_LUN)(
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  UINT8                            **Target,
  UINT64                           *Lun
  );

// Yields a node for the device alone, to be appended to the controller's own path; the caller
// frees it.
typedef EFI_STATUS (EFIAPI *EFI_EXT_SCSI_PASS_THRU_BUILD_DEVICE_PATH)(
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  UINT8                            *Target,
  UINT64                           Lun,
  EFI_DEVICE_PATH_PROTOCOL         **DevicePath
  );

// The inverse of BuildDevicePath: it reads the target and LUN back out of a device path node.
typedef EFI_STATUS (EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_TARGET_LUN)(
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  EFI_DEVICE_PATH_PROTOCOL         *DevicePath,
  UINT8                            **Target,
  UINT64                           *Lun
  );

// Affects every device on the channel; ResetTargetLun is the narrower choice for one logical unit.
typedef EFI_STATUS (EFIAPI *EFI_EXT_SCSI_PASS_THRU_RESET_CHANNEL)(
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This
  );

typedef EFI_STATUS (EFIAPI *EFI_EXT_SCSI_PASS_THRU_RESET_TARGET_LUN)(
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  UINT8                            *Target,
  UINT64                           Lun
  );

// Steps from target to target without visiting their logical units, unlike GetNextTargetLun.
typedef EFI_STATUS (EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET)(
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  UINT8                            **Target
  );

// Callers reach each member by its offset, so the order is part of the interface.
struct _EFI_EXT_SCSI_PASS_THRU_PROTOCOL {
  EFI_EXT_SCSI_PASS_THRU_MODE                   *Mode;
  EFI_EXT_SCSI_PASS_THRU_PASSTHRU               PassThru;
  EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET_LUN    GetNextTargetLun;
  EFI_EXT_SCSI_PASS_THRU_BUILD_DEVICE_PATH      BuildDevicePath;
  EFI_EXT_SCSI_PASS_THRU_GET_TARGET_LUN         GetTargetLun;
  EFI_EXT_SCSI_PASS_THRU_RESET_CHANNEL          ResetChannel;
  EFI_EXT_SCSI_PASS_THRU_RESET_TARGET_LUN       ResetTargetLun;
  EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET        GetNextTarget;
};
static_assert (sizeof (EFI_EXT_SCSI_PASS_THRU_PROTOCOL) == 64, "UEFI layout");

inline EFI_GUID  gEfiExtScsiPassThruProtocolGuid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_SCSI_PASS_THRU_EXT_H_
