/** @file
  Deferred procedure calls: forwards to the DPC protocol located once when
  the image starts.
**/
#include <Library/DpcLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

static EFI_DPC_PROTOCOL  *mDpc = nullptr;

extern "C" EFI_STATUS
EFIAPI
DpcClientConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // The DPC provider must be installed before any image that links this
  // library starts.
  EFI_STATUS  Status = SystemTable->BootServices->LocateProtocol (&DpcProtocolGuid, nullptr,
                                                                  reinterpret_cast<VOID **>(&mDpc));
  ASSERT_EFI_ERROR (Status);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS
EFIAPI
DpcLibQueue (
  EFI_TPL            DpcTpl,
  EFI_DPC_PROCEDURE  DpcProcedure,
  VOID               *DpcContext
  )
{
  ASSERT (mDpc != NULL);
  return mDpc->QueueDpc (mDpc, DpcTpl, DpcProcedure, DpcContext);
}

extern "C" EFI_STATUS
EFIAPI
DpcLibDispatch (
  VOID
  )
{
  ASSERT (mDpc != NULL);
  return mDpc->DispatchDpc (mDpc);
}
