/** @file
  iSCSI initiator name: reads and sets the machine's iSCSI initiator name
  (an ASCII text with its NUL; *BufferSize counts the NUL).
**/
#ifndef QUIL_PROTOCOL_ISCSI_INITIATOR_NAME_H_
#define QUIL_PROTOCOL_ISCSI_INITIATOR_NAME_H_

#include <Uefi/UefiBaseType.h>

#define EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID \
  { 0x59324945, 0xEC44, 0x4C0D, { 0xB1, 0xCD, 0x9D, 0xB1, 0x39, 0xDF, 0x07, 0x0C } }

typedef struct _EFI_ISCSI_INITIATOR_NAME_PROTOCOL EFI_ISCSI_INITIATOR_NAME_PROTOCOL;

/// EFI_BUFFER_TOO_SMALL sets *BufferSize to the size needed.
typedef EFI_STATUS (EFIAPI *EFI_ISCSI_INITIATOR_NAME_GET)(
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL  *This,
  UINTN                              *BufferSize,
  VOID                               *Buffer
  );

typedef EFI_STATUS (EFIAPI *EFI_ISCSI_INITIATOR_NAME_SET)(
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL  *This,
  UINTN                              *BufferSize,
  VOID                               *Buffer
  );

struct _EFI_ISCSI_INITIATOR_NAME_PROTOCOL {
  EFI_ISCSI_INITIATOR_NAME_GET    Get;
  EFI_ISCSI_INITIATOR_NAME_SET    Set;
};
static_assert (sizeof (EFI_ISCSI_INITIATOR_NAME_PROTOCOL) == 16, "UEFI layout");

inline EFI_GUID  gEfiIScsiInitiatorNameProtocolGuid = EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_ISCSI_INITIATOR_NAME_H_
