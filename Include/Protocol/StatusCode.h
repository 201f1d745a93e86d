/** @file
  Status-code runtime protocol: where DXE images send their status codes.
**/
#ifndef QUIL_PROTOCOL_STATUS_CODE_H_
#define QUIL_PROTOCOL_STATUS_CODE_H_

#include <Pi/PiStatusCode.h>
#include <Guid/StatusCodeDataTypeId.h>

// Declares the single-call interface for reporting status codes: a caller finds the table by its
// GUID and calls ReportStatusCode with the code's type and value.
#define EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID \
  { 0xD2B2B828, 0x0826, 0x48A7, { 0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0 } }

// CallerId and Data are optional and may be NULL; Instance 0 means no particular instance.
typedef EFI_STATUS (EFIAPI *EFI_REPORT_STATUS_CODE)(
  EFI_STATUS_CODE_TYPE   Type,
  EFI_STATUS_CODE_VALUE  Value,
  UINT32                 Instance,
  EFI_GUID               *CallerId,
  EFI_STATUS_CODE_DATA   *Data
  );

typedef struct {
  EFI_REPORT_STATUS_CODE    ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;

inline EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_STATUS_CODE_H_
