/** @file
  Deferred procedure calls: work queued at a task priority level and run when
  someone dispatches the queue, so that completions signalled at TPL_NOTIFY
  can do their real work at a lower level.
**/
#ifndef QUIL_PROTOCOL_DPC_H_
#define QUIL_PROTOCOL_DPC_H_

#include <Uefi/UefiSpec.h>

#define EFI_DPC_PROTOCOL_GUID \
  { 0x480F8AE9, 0x0C46, 0x4AA9, { 0xBC, 0x89, 0xDB, 0x9F, 0xBA, 0x61, 0x98, 0x06 } }

typedef struct _EFI_DPC_PROTOCOL EFI_DPC_PROTOCOL;

typedef VOID (EFIAPI *EFI_DPC_PROCEDURE)(VOID *DpcContext);

/// Queues DpcProcedure at DpcTpl (TPL_APPLICATION < DpcTpl <= TPL_HIGH_LEVEL).
typedef EFI_STATUS (EFIAPI *EFI_DPC_QUEUE_DPC)(
  EFI_DPC_PROTOCOL   *This,
  EFI_TPL            DpcTpl,
  EFI_DPC_PROCEDURE  DpcProcedure,
  VOID               *DpcContext
  );

/// Runs the queued calls whose level is at least the current TPL, highest
/// level first; EFI_NOT_READY when there was none.
typedef EFI_STATUS (EFIAPI *EFI_DPC_DISPATCH_DPC)(EFI_DPC_PROTOCOL *This);

struct _EFI_DPC_PROTOCOL {
  EFI_DPC_QUEUE_DPC       QueueDpc;
  EFI_DPC_DISPATCH_DPC    DispatchDpc;
};
static_assert (sizeof (EFI_DPC_PROTOCOL) == 16, "protocol layout");

inline EFI_GUID DpcProtocolGuid = EFI_DPC_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_DPC_H_
