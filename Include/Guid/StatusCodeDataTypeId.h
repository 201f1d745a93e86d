/** @file
  Names of the formats of status-code extended data.
**/
#ifndef QUIL_GUID_STATUS_CODE_DATA_TYPE_ID_H_
#define QUIL_GUID_STATUS_CODE_DATA_TYPE_ID_H_

#include <Pi/PiStatusCode.h>

/// Data whose meaning follows from the status-code value itself.
#define EFI_STATUS_CODE_SPECIFIC_DATA_GUID \
  { 0x335984BD, 0xE805, 0x409A, { 0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6 } }

/// An ASCII or UCS-2 string.
#define EFI_STATUS_CODE_DATA_TYPE_STRING_GUID \
  { 0x92D11080, 0x496F, 0x4D95, { 0xBE, 0x7E, 0x03, 0x74, 0x88, 0x38, 0x2B, 0x0A } }

/// A DEBUG message: error level, format and its arguments.
#define EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID \
  { 0x9A4E9246, 0xD553, 0x11D5, { 0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9 } }

inline EFI_GUID gEfiStatusCodeSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
inline EFI_GUID gEfiStatusCodeDataTypeStringGuid = EFI_STATUS_CODE_DATA_TYPE_STRING_GUID;
inline EFI_GUID gEfiStatusCodeDataTypeDebugGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;

#endif // QUIL_GUID_STATUS_CODE_DATA_TYPE_ID_H_
