/** @file
  The extended SCSI pass-thru protocol of a port: one target (id 0) with
  one LUN, the configured boot LUN. Commands run over the session; a
  command that fails for any reason but a closed command window or a
  duplicate status number logs the session in anew once and runs again.
  Every member runs in the caller's context and blocks until it is done.
**/
#include "IScsiDriver.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Answers the pass-thru calls for one fixed target by checking each address against the port's
// configured boot LUN and target name. A caller usually enumerates from an all-0xFF target,
// receives byte 0 as 0 together with the boot LUN, and passes that pair to the command and device
// path calls. The session configuration held in the port is the shared source, so enumeration,
// commands and path conversion agree on the address. Only the command path can change the session,
// by reinstating it.
constexpr UINT8  mStartTarget = 0xFF;

UINT64
BootLunOf (CONST IScsiPortInstance *Port)
{
  UINT64  Lun = 0;
  // The bytes are copied in stored order with no swap, so a LUN matches only when the caller
  // passes it back in this same layout.
  CopyMem (&Lun, Port->Session.ConfigData.NvData.BootLun, sizeof (Lun));
  return Lun;
}

// One byte other than 0xFF is enough to make this false: 00 FF FF... is the target already handed
// out, not a request to start.
BOOLEAN
IsStartTarget (CONST UINT8 *Target)
{
  for (UINTN Index = 0; Index < TARGET_MAX_BYTES; Index++) {
    if (Target[Index] != mStartTarget) {
      return FALSE;
    }
  }

  return TRUE;
}

/// The one target: byte 0 is 0, the other bytes are 0xFF.
VOID
SetTheTarget (UINT8 *Target)
{
  SetMem (Target, TARGET_MAX_BYTES, mStartTarget);
  Target[0] = 0;
}

// The result points into the port's configuration and is not a copy. The length stops at
// ISCSI_NAME_MAX_SIZE even when no NUL is found, so callers must use it rather than rely on a
// terminator.
CONST CHAR8 *
TargetNameOf (CONST IScsiPortInstance *Port, UINTN *Length)
{
  CONST CHAR8  *Name = Port->Session.ConfigData.NvData.TargetName;
  *Length = SafeAsciiStrnLen (Name, ISCSI_NAME_MAX_SIZE);
  return Name;
}

UINT16
LoginOptionOf (CONST IScsiPortInstance *Port)
{
  switch (Port->Session.AuthData.AuthConfig.CHAPType) {
    case ISCSI_CHAP_AUTH_NONE:
      return ISCSI_LOGIN_OPTION_AUTHMETHOD_NON;
    case ISCSI_CHAP_UNI:
      return ISCSI_LOGIN_OPTION_CHAP_UNI;
    // A CHAPType that is neither none nor one-way is reported as mutual CHAP.
    default:
      return ISCSI_LOGIN_OPTION_AUTHMETHOD_CHAP | ISCSI_LOGIN_OPTION_CHAP_BI;
  }
}

/// The command ended in a way a new login cannot change.
BOOLEAN
IsFinal (EFI_STATUS Status)
{
  // EFI_BAD_BUFFER_SIZE is the target's complete answer to the command
  // (an overflow residual), not a failure of the session.
  return (BOOLEAN) ((Status == EFI_SUCCESS) || (Status == EFI_NOT_READY) || (Status == EFI_BAD_BUFFER_SIZE));
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiPassThru (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL             *This,
  UINT8                                       *Target,
  UINT64                                      Lun,
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET  *Packet,
  EFI_EVENT                                   Event
  )
{
  IScsiPortInstance  *Port = ISCSI_PORT_FROM_PASS_THRU (This);
  // The null tests come before the reads they guard. Only byte 0 of the target is compared; the
  // remaining bytes are ignored.
  if ((Target == nullptr) || (Target[0] != 0) || (Lun != BootLunOf (Port)) || (Packet == nullptr) ||
      (Packet->Cdb == nullptr))
  {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS  Status = IScsiRunScsiCommand (This, Target, Lun, Packet);
  if (IsFinal (Status)) {
    return Status;
  }

  DEBUG ((DEBUG_WARN, "iSCSI: a command failed (%r); logging in again\n", Status));
  // When the new login fails, the caller gets EFI_DEVICE_ERROR in place of the command's own
  // status, which only the debug message above records.
  if (EFI_ERROR (IScsiReinstateSession (Port))) {
    return EFI_DEVICE_ERROR;
  }

  // The second result is returned whatever it is, which limits a call to one new login and two
  // runs.
  return IScsiRunScsiCommand (This, Target, Lun, Packet);
}

extern "C" EFI_STATUS EFIAPI
IScsiGetNextTargetLun (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  UINT8                            **Target,
  UINT64                           *Lun
  )
{
  IScsiPortInstance  *Port = ISCSI_PORT_FROM_PASS_THRU (This);
  if ((Target == nullptr) || (*Target == nullptr) || (Lun == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if (IsStartTarget (*Target)) {
    (*Target)[0] = 0;
    *Lun         = BootLunOf (Port);
    return EFI_SUCCESS;
  }

  // Being handed the only pair again means the enumeration is over. A start target gives 00 FF...
  // with the boot LUN on the first call and EFI_NOT_FOUND on the second.
  if (((*Target)[0] == 0) && (*Lun == BootLunOf (Port))) {
    return EFI_NOT_FOUND;
  }

  return EFI_INVALID_PARAMETER;
}

extern "C" EFI_STATUS EFIAPI
IScsiBuildDevicePath (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  UINT8                            *Target,
  UINT64                           Lun,
  EFI_DEVICE_PATH_PROTOCOL         **DevicePath
  )
{
  IScsiPortInstance  *Port = ISCSI_PORT_FROM_PASS_THRU (This);
  if ((DevicePath == nullptr) || (Target == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((Target[0] != 0) || (Lun != BootLunOf (Port))) {
    return EFI_NOT_FOUND;
  }

  UINTN        NameLength = 0;
  CONST CHAR8  *Name      = TargetNameOf (Port, &NameLength);
  // The extra byte is the name's NUL: a 20-character name needs the fixed part plus 21 bytes. The
  // zeroed allocation supplies it, since the copy below moves only the characters.
  UINTN        NodeLength = ISCSI_DEVICE_PATH_NODE_SIZE + NameLength + 1;
  UINT8        *Node      = (UINT8 *) AllocateZeroPool (NodeLength);
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  ISCSI_DEVICE_PATH  *IScsiNode = (ISCSI_DEVICE_PATH *) Node;
  IScsiNode->Header.Type    = MESSAGING_DEVICE_PATH;
  IScsiNode->Header.SubType = MSG_ISCSI_DP;
  SetDevicePathNodeLength (&IScsiNode->Header, NodeLength);
  // Zero is the UEFI value for TCP.
  IScsiNode->NetworkProtocol      = 0;
  IScsiNode->LoginOption          = LoginOptionOf (Port);
  IScsiNode->Lun                  = Lun;
  IScsiNode->TargetPortalGroupTag = Port->Session.TargetPortalGroupTag;
  CopyMem (Node + ISCSI_DEVICE_PATH_NODE_SIZE, Name, NameLength);
  *DevicePath = &IScsiNode->Header;
  // The node now belongs to the caller, and no end node follows it.
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiGetTargetLun (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  EFI_DEVICE_PATH_PROTOCOL         *DevicePath,
  UINT8                            **Target,
  UINT64                           *Lun
  )
{
  IScsiPortInstance  *Port = ISCSI_PORT_FROM_PASS_THRU (This);
  if ((Target == nullptr) || (*Target == nullptr) || (Lun == nullptr) || (DevicePath == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  UINTN  NodeLength = DevicePathNodeLength (DevicePath);
  // A node must have at least one byte after its fixed part, which also keeps the subtraction that
  // bounds the name scan above zero.
  if ((DevicePathType (DevicePath) != MESSAGING_DEVICE_PATH) || (DevicePathSubType (DevicePath) != MSG_ISCSI_DP) ||
      (NodeLength <= ISCSI_DEVICE_PATH_NODE_SIZE))
  {
    return EFI_UNSUPPORTED;
  }

  // The target is written before the names are compared, so it is changed even when the result is
  // EFI_UNSUPPORTED; the LUN is written only on a match.
  SetTheTarget (*Target);

  // The node's name ends at its NUL or at the node's end, whichever comes first.
  CONST CHAR8  *NodeName      = (CONST CHAR8 *) DevicePath + ISCSI_DEVICE_PATH_NODE_SIZE;
  UINTN        NodeNameLength = SafeAsciiStrnLen (NodeName, NodeLength - ISCSI_DEVICE_PATH_NODE_SIZE);
  UINTN        NameLength     = 0;
  CONST CHAR8  *Name          = TargetNameOf (Port, &NameLength);
  // Comparing lengths first stops a prefix from matching: "disk1" (5) against "disk10" (6) fails
  // before any bytes are compared. The comparison is case-sensitive.
  if ((NodeNameLength != NameLength) || (CompareMem (NodeName, Name, NameLength) != 0)) {
    return EFI_UNSUPPORTED;
  }

  *Lun = BootLunOf (Port);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
IScsiResetChannel (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This
  )
{
  // No reset is sent; recovery happens through the new login in IScsiPassThru.
  return EFI_UNSUPPORTED;
}

extern "C" EFI_STATUS EFIAPI
IScsiResetTargetLun (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  UINT8                            *Target,
  UINT64                           Lun
  )
{
  return EFI_UNSUPPORTED;
}

extern "C" EFI_STATUS EFIAPI
IScsiGetNextTarget (
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL  *This,
  UINT8                            **Target
  )
{
  if ((Target == nullptr) || (*Target == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // This follows the same steps as IScsiGetNextTargetLun but without a LUN, and relies on the
  // other bytes already being 0xFF.
  if (IsStartTarget (*Target)) {
    (*Target)[0] = 0;
    return EFI_SUCCESS;
  }

  return ((*Target)[0] == 0) ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}
