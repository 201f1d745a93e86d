/** @file
  Status-code reporting of DXE images through the status-code runtime
  protocol, with extended data behind an EFI_STATUS_CODE_DATA header.
**/
#include <Library/ReportStatusCodeLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/StatusCode.h>

namespace {

// Filters status codes by class and passes them to the status-code protocol, whose pointer is kept
// here once it has been found. The simple report goes straight to the worker without data; the
// extended one first builds a record of header and data in pool or on the stack, and releases it
// after the worker returns. The worker checks the class, looks for the protocol if none is cached,
// and returns the handler's status.
EFI_STATUS_CODE_PROTOCOL  *mStatusCode = nullptr;

/// The extended-data buffer used where no pool can be had.
#define STATUS_CODE_STACK_BUFFER_SIZE  MAX_EXTENDED_DATA_SIZE

// Looks only at the type bits of the code, so severity or other bits do not matter. A type that is
// none of the three counts as disabled.
BOOLEAN
IsClassEnabled (
  IN EFI_STATUS_CODE_TYPE  Type
  )
{
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE: return ReportProgressCodeEnabled ();
    case EFI_ERROR_CODE:    return ReportErrorCodeEnabled ();
    case EFI_DEBUG_CODE:    return ReportDebugCodeEnabled ();
    default:                return FALSE;
  }
}

EFI_STATUS
ReportStatusCodeWorker (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN CONST EFI_GUID         *CallerId,
  IN EFI_STATUS_CODE_DATA   *Data
  )
{
  EFI_STATUS  Status;

  // Checked first, so a disabled class never causes a protocol lookup.
  if (!IsClassEnabled (Type)) {
    return EFI_UNSUPPORTED;
  }

  //
  // The protocol is looked for only while the boot services exist and the
  // level allows LocateProtocol (at most TPL_NOTIFY); a failed look is
  // repeated by the next report.
  //
  if ((mStatusCode == nullptr) && (gBS != nullptr) && (gBS->LocateProtocol != nullptr) &&
      (GetCurrentTpl () <= TPL_NOTIFY))
  {
    Status = gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, NULL, (VOID **)&mStatusCode);
    if (EFI_ERROR (Status)) {
      // Keeps null as the sign for not found, on which both the check below and the retry by the
      // next report rely.
      mStatusCode = nullptr;
    }
  }

  if (mStatusCode == nullptr) {
    return EFI_UNSUPPORTED;
  }

  // Once cached, the protocol is called at whatever level the caller runs. The cast is there
  // because the protocol's parameter is not const.
  return mStatusCode->ReportStatusCode (Type, Value, Instance, (EFI_GUID *)CallerId, Data);
}
}

extern "C" {
BOOLEAN
EFIAPI
ReportProgressCodeEnabled (
  VOID
  )
{
  // The mask is a fixed PCD, so the answer is settled at build time and needs no PCD protocol.
  return (BOOLEAN)((FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_PROGRESS_CODE_ENABLED) != 0);
}

BOOLEAN
EFIAPI
ReportErrorCodeEnabled (
  VOID
  )
{
  return (BOOLEAN)((FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_ERROR_CODE_ENABLED) != 0);
}

BOOLEAN
EFIAPI
ReportDebugCodeEnabled (
  VOID
  )
{
  return (BOOLEAN)((FixedPcdGet8 (PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_DEBUG_CODE_ENABLED) != 0);
}

EFI_STATUS
EFIAPI
ReportStatusCode (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value
  )
{
  // Without extended data no record is built, so this path needs no pool, and with a cached
  // protocol no boot services either.
  return ReportStatusCodeWorker (Type, Value, 0, &gEfiCallerIdGuid, nullptr);
}

// Builds the header and a copy of the caller's data as one block, since the protocol takes a
// single pointer. A null CallerId or ExtendedDataGuid is replaced by a default GUID. The caller's
// data is only read and can be released after the return.
EFI_STATUS
EFIAPI
ReportStatusCodeEx (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN CONST EFI_GUID         *CallerId OPTIONAL,
  IN CONST EFI_GUID         *ExtendedDataGuid OPTIONAL,
  IN CONST VOID             *ExtendedData OPTIONAL,
  IN UINTN                  ExtendedDataSize
  )
{
  EFI_STATUS            Status;
  EFI_STATUS_CODE_DATA  *StatusCodeData;
  // Declared as UINT64 elements so that the header placed in it is suitably aligned.
  UINT64                StackBuffer[STATUS_CODE_STACK_BUFFER_SIZE / sizeof (UINT64)];
  BOOLEAN               FromPool;

  // Data and size must come together: a null pointer with size 0, or a valid pointer with a size
  // above 0.
  ASSERT (!((ExtendedData == NULL) && (ExtendedDataSize != 0)));
  ASSERT (!((ExtendedData != NULL) && (ExtendedDataSize == 0)));

  if ((gBS == nullptr) || (gBS->AllocatePool == nullptr) || (gBS->FreePool == nullptr)) {
    return EFI_UNSUPPORTED;
  }

  //
  // The header's Size field has 16 bits: more data cannot be described, and
  // a truncated size would hand the handlers a wrong record.
  //
  if (ExtendedDataSize > MAX_UINT16) {
    DEBUG ((DEBUG_ERROR, "Status code extended data is too large to be reported!\n"));
    return EFI_INVALID_PARAMETER;
  }

  StatusCodeData = nullptr;
  FromPool       = FALSE;
  // AllocatePool may not be called above TPL_NOTIFY. There, and also when the allocation fails,
  // the stack buffer takes over.
  if (GetCurrentTpl () <= TPL_NOTIFY) {
    Status = gBS->AllocatePool (
                    EfiBootServicesData,
                    sizeof (EFI_STATUS_CODE_DATA) + ExtendedDataSize,
                    (VOID **)&StatusCodeData
                    );
    FromPool = (BOOLEAN)(!EFI_ERROR (Status) && (StatusCodeData != nullptr));
  }

  if (!FromPool) {
    // The header shares the stack buffer with the data. It takes 20 bytes, two 16-bit fields and a
    // GUID, so the data may fill all but 20 bytes of the buffer.
    if (ExtendedDataSize > (MAX_EXTENDED_DATA_SIZE - sizeof (EFI_STATUS_CODE_DATA))) {
      DEBUG ((DEBUG_ERROR, "Status code extended data is too large to be reported!\n"));
      return EFI_OUT_OF_RESOURCES;
    }

    StatusCodeData = (EFI_STATUS_CODE_DATA *)StackBuffer;
  }

  StatusCodeData->HeaderSize = (UINT16)sizeof (EFI_STATUS_CODE_DATA);
  // Counts the data alone, without the header; the range check above makes the cast lossless.
  StatusCodeData->Size       = (UINT16)ExtendedDataSize;
  CopyGuid (&StatusCodeData->Type, (ExtendedDataGuid != NULL) ? ExtendedDataGuid : &gEfiStatusCodeSpecificDataGuid);
  if (ExtendedDataSize != 0) {
    // The data starts directly behind the header, where handlers find it by adding HeaderSize to
    // the record's address.
    CopyMem (StatusCodeData + 1, ExtendedData, ExtendedDataSize);
  }

  Status = ReportStatusCodeWorker (
             Type,
             Value,
             Instance,
             (CallerId != NULL) ? CallerId : &gEfiCallerIdGuid,
             StatusCodeData
             );

  // The record ends with this call, in pool as on the stack, so a handler that needs it later has
  // to copy it.
  if (FromPool) {
    gBS->FreePool (StatusCodeData);
  }

  return Status;
}

EFI_STATUS
EFIAPI
ReportStatusCodeWithExtendedData (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN CONST VOID             *ExtendedData,
  IN UINTN                  ExtendedDataSize
  )
{
  // The two null GUIDs select the defaults for caller and data type, and the rule that data and
  // size come together applies here too.
  return ReportStatusCodeEx (Type, Value, 0, nullptr, nullptr, ExtendedData, ExtendedDataSize);
}
}
