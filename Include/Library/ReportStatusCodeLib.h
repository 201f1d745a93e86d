/** @file
  Status-code reporting for the image's phase.

  A report goes to the phase's status-code service (PEI: the ReportStatusCode
  service; DXE: the status-code runtime protocol) when its class (progress,
  error, debug: the low byte of the type) is enabled in the image's report
  mask; a masked class gives EFI_UNSUPPORTED and reports nothing.

  Extended data travels behind an EFI_STATUS_CODE_DATA header. A report whose
  data cannot be placed (more than 492 bytes where only the 512-byte local
  buffer can be used) gives EFI_OUT_OF_RESOURCES and reports nothing.

  Each image defines gEfiCallerIdGuid, its own file GUID: the caller id of
  reports that name none.
**/
#ifndef QUIL_REPORT_STATUS_CODE_LIB_H_
#define QUIL_REPORT_STATUS_CODE_LIB_H_

#include <Uefi/UefiBaseType.h>
#include <Pi/PiStatusCode.h>

/// Report mask of every image: progress, error and debug codes.
#define REPORT_STATUS_CODE_PROPERTY_PROGRESS_CODE_ENABLED  0x00000001
#define REPORT_STATUS_CODE_PROPERTY_ERROR_CODE_ENABLED     0x00000002
#define REPORT_STATUS_CODE_PROPERTY_DEBUG_CODE_ENABLED     0x00000004

static constexpr UINT8 _gPcd_FixedAtBuild_PcdReportStatusCodePropertyMask = 0x07;

/// Bytes of the local buffer that carries the header and the extended data.
#define MAX_EXTENDED_DATA_SIZE  0x200

extern "C" {

/// The image's own file GUID (defined by each image).
extern EFI_GUID gEfiCallerIdGuid;

BOOLEAN
EFIAPI
ReportProgressCodeEnabled (
  VOID
  );

BOOLEAN
EFIAPI
ReportErrorCodeEnabled (
  VOID
  );

BOOLEAN
EFIAPI
ReportDebugCodeEnabled (
  VOID
  );

///
/// Reports Type/Value with instance 0, the image's caller id and no data.
///
EFI_STATUS
EFIAPI
ReportStatusCode (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value
  );

///
/// Reports with extended data: ExtendedData and ExtendedDataSize are both
/// given or both absent. A NULL CallerId is the image's own; a NULL
/// ExtendedDataGuid is EFI_STATUS_CODE_SPECIFIC_DATA_GUID.
///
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
  );

///
/// ReportStatusCodeEx with instance 0 and both GUIDs defaulted; data required.
///
EFI_STATUS
EFIAPI
ReportStatusCodeWithExtendedData (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN CONST VOID             *ExtendedData,
  IN UINTN                  ExtendedDataSize
  );

}

//
// Report only when the class of Type is enabled (the masked call would only
// return EFI_UNSUPPORTED).
//
#define QUIL_STATUS_CODE_CLASS_ENABLED(Type)                                            \
  ((((Type) & EFI_STATUS_CODE_TYPE_MASK) == EFI_PROGRESS_CODE) ? ReportProgressCodeEnabled () : \
   (((Type) & EFI_STATUS_CODE_TYPE_MASK) == EFI_ERROR_CODE) ? ReportErrorCodeEnabled () :        \
   (((Type) & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE) ? ReportDebugCodeEnabled () : FALSE)

#define REPORT_STATUS_CODE(Type, Value) \
  (QUIL_STATUS_CODE_CLASS_ENABLED (Type) ? ReportStatusCode (Type, Value) : EFI_UNSUPPORTED)

#define REPORT_STATUS_CODE_WITH_EXTENDED_DATA(Type, Value, ExtendedData, ExtendedDataSize) \
  (QUIL_STATUS_CODE_CLASS_ENABLED (Type) ?                                                 \
   ReportStatusCodeWithExtendedData (Type, Value, ExtendedData, ExtendedDataSize) : EFI_UNSUPPORTED)

#define REPORT_STATUS_CODE_EX(Type, Value, Instance, CallerId, ExtendedDataGuid, ExtendedData, ExtendedDataSize) \
  (QUIL_STATUS_CODE_CLASS_ENABLED (Type) ?                                                                       \
   ReportStatusCodeEx (Type, Value, Instance, CallerId, ExtendedDataGuid, ExtendedData, ExtendedDataSize) :      \
   EFI_UNSUPPORTED)

#endif // QUIL_REPORT_STATUS_CODE_LIB_H_
