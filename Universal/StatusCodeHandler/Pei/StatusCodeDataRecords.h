/** @file
  The extended-data records the serial handler recognises. Offsets count
  from the start of the EFI_STATUS_CODE_DATA header the Data argument of a
  report points at.
**/
#ifndef QUIL_STATUS_CODE_DATA_RECORDS_H_
#define QUIL_STATUS_CODE_DATA_RECORDS_H_

#include <Pi/PiStatusCode.h>

//
// An assertion is an unrecovered error code of the illegal-software-state
// operation; the type's class and severity bits together give this value.
//
#define STATUS_CODE_ASSERT_TYPE          (EFI_ERROR_UNRECOVERED | EFI_ERROR_CODE)
#define STATUS_CODE_ASSERT_TYPE_MASK     (EFI_STATUS_CODE_SEVERITY_MASK | EFI_STATUS_CODE_TYPE_MASK)

/// Argument slots carried by a debug-message record.
#define STATUS_CODE_DEBUG_ARGUMENT_SLOTS  12

/// String kinds of a string record.
#define STATUS_CODE_STRING_ASCII    0
#define STATUS_CODE_STRING_UNICODE  1
#define STATUS_CODE_STRING_TOKEN    2

#pragma pack(push, 1)
///
/// Assertion: the line number at 40 and the file name's ASCII text at 60,
/// with the description's text right after the file name's terminator. The
/// bytes between are not read.
///
typedef struct {
  EFI_STATUS_CODE_DATA    DataHeader;
  UINT8                   Reserved1[20];
  UINT32                  LineNumber;
  UINT8                   Reserved2[16];
  // CHAR8  FileName[]; CHAR8  Description[];
} STATUS_CODE_ASSERT_RECORD;

///
/// Debug message: error level, argument slots, then the ASCII format text.
///
typedef struct {
  EFI_STATUS_CODE_DATA    DataHeader;
  UINT32                  ErrorLevel;
  UINT64                  Arguments[STATUS_CODE_DEBUG_ARGUMENT_SLOTS];
  // CHAR8  Format[];
} STATUS_CODE_DEBUG_RECORD;

///
/// String: its kind and a pointer to the text.
///
typedef struct {
  EFI_STATUS_CODE_DATA    DataHeader;
  UINT32                  StringType;
  union {
    CHAR8     *Ascii;
    CHAR16    *Unicode;
  } String;
} STATUS_CODE_STRING_RECORD;
#pragma pack(pop)

static_assert (OFFSET_OF (STATUS_CODE_ASSERT_RECORD, LineNumber) == 40, "record layout");
static_assert (sizeof (STATUS_CODE_ASSERT_RECORD) == 60, "record layout: file name at 60");
static_assert (OFFSET_OF (STATUS_CODE_DEBUG_RECORD, ErrorLevel) == 20, "record layout");
static_assert (OFFSET_OF (STATUS_CODE_DEBUG_RECORD, Arguments) == 24, "record layout");
static_assert (sizeof (STATUS_CODE_DEBUG_RECORD) == 120, "record layout: format at 120");
static_assert (OFFSET_OF (STATUS_CODE_STRING_RECORD, StringType) == 20, "record layout");
static_assert (OFFSET_OF (STATUS_CODE_STRING_RECORD, String) == 24, "record layout");

#endif // QUIL_STATUS_CODE_DATA_RECORDS_H_
