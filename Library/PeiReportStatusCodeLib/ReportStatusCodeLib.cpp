/** @file
  Status-code reporting of PEI images, through the ReportStatusCode service.
  Extended data travels in a 512-byte local buffer behind its header.
**/
#include <Library/ReportStatusCodeLib.h>

#include <Guid/StatusCodeDataTypeId.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Pi/PiMultiPhase.h>

#include "StatusCodeHook.h"

/// Data bytes that fit behind the header in the local buffer.
static constexpr UINTN mLargestExtendedData = MAX_EXTENDED_DATA_SIZE - sizeof (EFI_STATUS_CODE_DATA);

// The mask is a fixed PCD, so the answer is set at build time and cannot change while the image
// runs. Comparing with 0 before the cast yields a plain TRUE or FALSE whichever bit is asked for.
static BOOLEAN
MaskHas (
  IN UINT32  Bit
  )
{
  return (BOOLEAN) ((FixedPcdGet8 (PcdReportStatusCodePropertyMask) & Bit) != 0);
}

extern "C" BOOLEAN EFIAPI
ReportProgressCodeEnabled (
  VOID
  )
{
  return MaskHas (REPORT_STATUS_CODE_PROPERTY_PROGRESS_CODE_ENABLED);
}

extern "C" BOOLEAN EFIAPI
ReportErrorCodeEnabled (
  VOID
  )
{
  return MaskHas (REPORT_STATUS_CODE_PROPERTY_ERROR_CODE_ENABLED);
}

extern "C" BOOLEAN EFIAPI
ReportDebugCodeEnabled (
  VOID
  )
{
  return MaskHas (REPORT_STATUS_CODE_PROPERTY_DEBUG_CODE_ENABLED);
}

static BOOLEAN
IsClassEnabled (
  IN EFI_STATUS_CODE_TYPE  Type
  )
{
  // Only the class bits are compared; the severity bits are dropped, so EFI_ERROR_CODE |
  // EFI_ERROR_MAJOR still counts as an error code.
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      return ReportProgressCodeEnabled ();
    case EFI_ERROR_CODE:
      return ReportErrorCodeEnabled ();
    case EFI_DEBUG_CODE:
      return ReportDebugCodeEnabled ();
    default:
      // A type without a known class, such as 0 or 4, is never reported, whatever the mask says.
      return FALSE;
  }
}

///
/// Sends one report to the service; before the status-code router is there,
/// the platform hook gets it too.
///
static EFI_STATUS
InternalReportStatusCode (
  IN EFI_STATUS_CODE_TYPE        Type,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId,
  IN CONST EFI_STATUS_CODE_DATA  *Data
  )
{
  if (!IsClassEnabled (Type)) {
    return EFI_UNSUPPORTED;
  }

  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();
  EFI_STATUS              Status        = (*PeiServices)->ReportStatusCode (PeiServices, Type, Value, Instance, CallerId, Data);

  // Only this status leads to the hook; other errors from the service go straight back. The hook's
  // result is not passed on, so the caller still sees EFI_NOT_AVAILABLE_YET after the hook took
  // the report.
  if (Status == EFI_NOT_AVAILABLE_YET) {
    if (!EFI_ERROR (OemHookStatusCodeInitialize ())) {
      OemHookStatusCodeReport (Type, Value, Instance, CallerId, Data);
    }
  }

  return Status;
}

extern "C" EFI_STATUS EFIAPI
ReportStatusCode (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value
  )
{
  return InternalReportStatusCode (Type, Value, 0, &gEfiCallerIdGuid, nullptr);
}

extern "C" EFI_STATUS EFIAPI
ReportStatusCodeEx (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN CONST EFI_GUID         *CallerId,
  IN CONST EFI_GUID         *ExtendedDataGuid,
  IN CONST VOID             *ExtendedData,
  IN UINTN                  ExtendedDataSize
  )
{
  // Data and size must be given together or left out together. With both left out, the report
  // carries a header and no data.
  ASSERT (!((ExtendedData == NULL) && (ExtendedDataSize != 0)));
  ASSERT (!((ExtendedData != NULL) && (ExtendedDataSize == 0)));

  // The limit is 512 - 20 = 492 bytes. Checking it before the buffer is written keeps the copy
  // inside the buffer, and the size then also fits the 16-bit Size field.
  if (ExtendedDataSize > mLargestExtendedData) {
    DEBUG ((DEBUG_ERROR, "Status code extended data is too large to be reported!\n"));
    return EFI_OUT_OF_RESOURCES;
  }

  // UINT64 elements, 64 of them, give the header 8-byte alignment. The buffer ends with this call,
  // so a receiver that wants the data later must copy it.
  UINT64                Buffer[MAX_EXTENDED_DATA_SIZE / sizeof (UINT64)];
  EFI_STATUS_CODE_DATA  *StatusCodeData = (EFI_STATUS_CODE_DATA *) Buffer;

  StatusCodeData->HeaderSize = (UINT16) sizeof (EFI_STATUS_CODE_DATA);
  StatusCodeData->Size       = (UINT16) ExtendedDataSize;
  CopyGuid (&StatusCodeData->Type, (ExtendedDataGuid != NULL) ? ExtendedDataGuid : &gEfiStatusCodeSpecificDataGuid);
  if (ExtendedData != NULL) {
    // Adding 1 to the header pointer steps over the whole header, so the data starts at byte 20.
    CopyMem (StatusCodeData + 1, ExtendedData, ExtendedDataSize);
  }

  return InternalReportStatusCode (
           Type,
           Value,
           Instance,
           (CallerId != NULL) ? CallerId : &gEfiCallerIdGuid,
           StatusCodeData
           );
}

extern "C" EFI_STATUS EFIAPI
ReportStatusCodeWithExtendedData (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN CONST VOID             *ExtendedData,
  IN UINTN                  ExtendedDataSize
  )
{
  // Stricter than ReportStatusCodeEx, which accepts a report with neither data nor size.
  ASSERT (ExtendedData != NULL);
  ASSERT (ExtendedDataSize != 0);
  // The two null GUIDs select the defaults: this module's caller ID and the status-code-specific
  // data type.
  return ReportStatusCodeEx (Type, Value, 0, nullptr, nullptr, ExtendedData, ExtendedDataSize);
}
