/** @file
  Status-code extended data that describes a failed variable write: the
  variable's vendor, name and the data that was to be written, with the
  status SetVariable returned.
**/
#ifndef QUIL_GUID_STATUS_CODE_DATA_TYPE_VARIABLE_H_
#define QUIL_GUID_STATUS_CODE_DATA_TYPE_VARIABLE_H_

#include <Uefi/UefiBaseType.h>

#define SET_VARIABLE_STATUS_CODE_DATA_GUID \
  { 0xF6EE6DBB, 0xD67F, 0x4EA0, { 0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD } }

#pragma pack(1)
///
/// Head of the record; the variable name (NameSize bytes, terminator
/// included) and then DataSize bytes of data follow it.
///
typedef struct {
  EFI_GUID      Guid;
  UINT64        NameSize;
  UINT64        DataSize;
  EFI_STATUS    SetStatus;
  UINT32        Attributes;
  UINT32        Reserved;
} SetVariableStatusRecord;
#pragma pack()

static_assert (sizeof (SetVariableStatusRecord) == 48, "record layout");
static_assert (OFFSET_OF (SetVariableStatusRecord, NameSize) == 16, "record layout");
static_assert (OFFSET_OF (SetVariableStatusRecord, DataSize) == 24, "record layout");
static_assert (OFFSET_OF (SetVariableStatusRecord, SetStatus) == 32, "record layout");
static_assert (OFFSET_OF (SetVariableStatusRecord, Attributes) == 40, "record layout");

inline EFI_GUID SetVariableStatusCodeDataGuid = SET_VARIABLE_STATUS_CODE_DATA_GUID;

#endif // QUIL_GUID_STATUS_CODE_DATA_TYPE_VARIABLE_H_
