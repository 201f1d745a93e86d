/** @file
  Memory log of status codes: a ring of fixed-size records in a GUID
  extension HOB, written by the status-code memory handler and handed on to
  the DXE phase with the HOB list.
**/
#ifndef QUIL_GUID_STATUS_CODE_LOG_HOB_H_
#define QUIL_GUID_STATUS_CODE_LOG_HOB_H_

#include <Pi/PiStatusCode.h>

#define STATUS_CODE_LOG_HOB_GUID \
  { 0x060CC026, 0x4C0D, 0x4DDA, { 0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02 } }

#pragma pack(push, 1)
///
/// Front of the HOB's data; the records follow it. RecordIndex is the next
/// record to write; PacketIndex counts how often the ring wrapped.
///
typedef struct {
  UINT16    PacketIndex;
  UINT16    RecordIndex;
  UINT32    MaxRecordsNumber;
} STATUS_CODE_LOG_HEADER;

///
/// One logged status code (caller and extended data are not kept).
///
typedef struct {
  EFI_STATUS_CODE_TYPE     CodeType;
  EFI_STATUS_CODE_VALUE    Value;
  UINT32                   Instance;
} STATUS_CODE_LOG_RECORD;
#pragma pack(pop)
static_assert (sizeof (STATUS_CODE_LOG_HEADER) == 8, "HOB layout");
static_assert (OFFSET_OF (STATUS_CODE_LOG_HEADER, RecordIndex) == 2, "HOB layout");
static_assert (OFFSET_OF (STATUS_CODE_LOG_HEADER, MaxRecordsNumber) == 4, "HOB layout");
static_assert (sizeof (STATUS_CODE_LOG_RECORD) == 12, "HOB layout");
static_assert (OFFSET_OF (STATUS_CODE_LOG_RECORD, Value) == 4, "HOB layout");
static_assert (OFFSET_OF (STATUS_CODE_LOG_RECORD, Instance) == 8, "HOB layout");

inline EFI_GUID StatusCodeLogHobGuid = STATUS_CODE_LOG_HOB_GUID;

#endif // QUIL_GUID_STATUS_CODE_LOG_HOB_H_
