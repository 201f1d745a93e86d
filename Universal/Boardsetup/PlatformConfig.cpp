/** @file
  The "PlatformConfig" variable: the preferred resolution as two 32-bit
  numbers. A longer stored value is taken by its first 8 bytes, a shorter
  one is zero-extended and counts as no preference.
**/
#include "Boardsetup.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {


constexpr UINT32  kPlatformConfigAttributes =
  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

EFI_STATUS
ReadPlatformConfig (
  PlatformConfigRecord  *Record,
  PlatformConfigFlags   *Flags
  )
{
  VOID        *Value = nullptr;
  UINTN       Size   = 0;
  EFI_STATUS  Status = GetVariableAllocated (u"PlatformConfig", &PlatformConfigFormSetGuid, &Value, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *Flags = 0;
  ZeroMem (Record, sizeof (*Record));
  CopyMem (Record, Value, MIN (Size, sizeof (*Record)));
  if (Size > sizeof (*Record)) {
    *Flags |= StoredRecordLarger;
  }

  if (Size >= sizeof (*Record)) {
    *Flags |= ResolutionPresent;
  }

  FreePool (Value);
  return EFI_SUCCESS;
}

EFI_STATUS
WritePlatformConfig (
  CONST PlatformConfigRecord  *Record
  )
{
  return gRT->SetVariable (
                const_cast<CHAR16 *>(u"PlatformConfig"),
                &PlatformConfigFormSetGuid,
                kPlatformConfigAttributes,
                sizeof (*Record),
                (VOID *)Record
                );
}

EFI_STATUS
ExecutePlatformConfig (
  VOID
  )
{
  PlatformConfigRecord  Record;
  PlatformConfigFlags   Flags  = 0;
  EFI_STATUS            Status = ReadPlatformConfig (&Record, &Flags);
  if (EFI_ERROR (Status)) {
    DEBUG ((
      (Status == EFI_NOT_FOUND) ? DEBUG_VERBOSE : DEBUG_ERROR,
      "%a: failed to load platform config: %r\n",
      __func__,
      Status
      ));
    //
    // A preference that is there but cannot be read for want of memory is
    // not silently dropped: the start fails as the allocation did.
    //
    return (Status == EFI_OUT_OF_RESOURCES) ? Status : EFI_SUCCESS;
  }

  if ((Flags & ResolutionPresent) == 0) {
    return EFI_SUCCESS;
  }

  Status = LibPcdSet32 (BOARDSETUP_TOKEN_ACTIVE_VIDEO_WIDTH, Record.HorizontalResolution);
  if (!EFI_ERROR (Status)) {
    Status = LibPcdSet32 (BOARDSETUP_TOKEN_ACTIVE_VIDEO_HEIGHT, Record.VerticalResolution);
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: the preferred resolution was refused: %r\n", __func__, Status));
  }

  return Status;
}
