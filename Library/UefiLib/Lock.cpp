/** @file
  Task-priority locks and the current task priority level.
**/
#include <Library/UefiLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {
// Guards data by raising the task priority level and tracks the state in the lock. InitializeLock
// must come first; AcquireLock then saves the previous level in OwnerTpl and ReleaseLock returns
// to it, so nested locks are released in reverse order. GetCurrentTpl learns the level by raising
// it and putting it back.
EFI_STATUS
EFIAPI
UefiLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return EFI_SUCCESS;
}

TplLock *
EFIAPI
InitializeLock (
  IN OUT TplLock  *Lock,
  IN EFI_TPL      Priority
  )
{
  ASSERT (Lock != NULL);
  ASSERT (Priority <= TPL_HIGH_LEVEL);

  Lock->Tpl      = Priority;
  Lock->OwnerTpl = TPL_APPLICATION;
  Lock->Lock     = EfiLockReleased;
  return Lock;
}

VOID
EFIAPI
AcquireLock (
  IN TplLock  *Lock
  )
{
  ASSERT (Lock != NULL);
  ASSERT (Lock->Lock == EfiLockReleased);

  // The current level must not be above Lock->Tpl. Raising it first keeps notifications at or
  // below that level from running before the state is set.
  Lock->OwnerTpl = gBS->RaiseTPL (Lock->Tpl);
  Lock->Lock     = EfiLockAcquired;
}

EFI_STATUS
EFIAPI
AcquireLockOrFail (
  IN TplLock  *Lock
  )
{
  ASSERT (Lock != NULL);
  ASSERT (Lock->Lock != EfiLockUninitialized);

  if (Lock->Lock == EfiLockAcquired) {
    return EFI_ACCESS_DENIED;
  }

  AcquireLock (Lock);
  return EFI_SUCCESS;
}

VOID
EFIAPI
ReleaseLock (
  IN TplLock  *Lock
  )
{
  EFI_TPL  Tpl;

  ASSERT (Lock != NULL);
  ASSERT (Lock->Lock == EfiLockAcquired);

  // OwnerTpl is read and the state cleared before the level drops, because RestoreTPL can run
  // pending notifications that take this same lock and overwrite OwnerTpl.
  Tpl        = Lock->OwnerTpl;
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL (Tpl);
}

EFI_TPL
EFIAPI
GetCurrentTpl (
  VOID
  )
{
  EFI_TPL  Tpl;

  Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  gBS->RestoreTPL (Tpl);
  return Tpl;
}
}
