/** @file
  The serial handler: one text line per status code on the serial port.
**/
#include "StatusCodeHandlerPei.h"
#include "StatusCodeDataRecords.h"

#include <Guid/StatusCodeDataTypeId.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

namespace {

using STATUS_CODE_LINE = CHAR8[SERIAL_STATUS_CODE_LINE_SIZE];

///
/// Prints Format with Arguments (one 8-byte slot each) after the CharCount
/// characters already in Buffer, bounded by the space left, and returns the
/// new count.
///
template <typename... ArgumentTypes>
UINTN
AppendToLine (
  STATUS_CODE_LINE  &Buffer,
  UINTN             CharCount,
  CONST CHAR8       *Format,
  ArgumentTypes...  Arguments
  )
{
  UINTN  Slots[sizeof...(Arguments) + 1] = { (UINTN)Arguments... };

  return CharCount + AsciiBufferPrintSlots (Buffer + CharCount, sizeof (Buffer) - CharCount, Format, Slots);
}

/// The ASCII text of a string record, or NULL when Data is none.
CONST CHAR8 *
AsciiStringOfRecord (
  CONST EFI_STATUS_CODE_DATA  *Data
  )
{
  CONST STATUS_CODE_STRING_RECORD  *Record;

  if (!CompareGuid (&Data->Type, &gEfiStatusCodeDataTypeStringGuid)) {
    return nullptr;
  }

  Record = (CONST STATUS_CODE_STRING_RECORD *)Data;
  if (Record->StringType != STATUS_CODE_STRING_ASCII) {
    return nullptr;
  }

  return Record->String.Ascii;
}

///
/// The line of an error code: type, value and instance, then the caller and
/// the address of the data when given.
///
UINTN
FormatErrorLine (
  STATUS_CODE_LINE            &Buffer,
  EFI_STATUS_CODE_TYPE        CodeType,
  EFI_STATUS_CODE_VALUE       Value,
  UINT32                      Instance,
  CONST EFI_GUID              *CallerId,
  CONST EFI_STATUS_CODE_DATA  *Data
  )
{
  UINTN  CharCount;

  CharCount = AppendToLine (Buffer, 0, "ERROR: C%08x:V%08x I%x", CodeType, Value, Instance);
  ASSERT (CharCount > 0);
  if (CallerId != nullptr) {
    CharCount = AppendToLine (Buffer, CharCount, " %g", CallerId);
  }

  //
  // The whole address: data may lie above 4 GB.
  //
  if (Data != nullptr) {
    CharCount = AppendToLine (Buffer, CharCount, " %lx", Data);
  }

  return AppendToLine (Buffer, CharCount, "\n\r");
}

/// Builds the line of a status code in Buffer; returns its length.
UINTN
FormatStatusCodeLine (
  STATUS_CODE_LINE            &Buffer,
  EFI_STATUS_CODE_TYPE        CodeType,
  EFI_STATUS_CODE_VALUE       Value,
  UINT32                      Instance,
  CONST EFI_GUID              *CallerId,
  CONST EFI_STATUS_CODE_DATA  *Data
  )
{
  CHAR8          *Filename;
  CHAR8          *Description;
  UINT32         LineNumber;
  UINT32         ErrorLevel;
  ARG_SLOT_LIST  Marker;
  CHAR8          *Format;
  CONST CHAR8    *Text;

  if ((Data != nullptr) && ExtractAssertInfo (CodeType, Value, Data, &Filename, &Description, &LineNumber)) {
    return AppendToLine (Buffer, 0, "\n\rPEI_ASSERT!: %a (%d): %a\n\r", Filename, LineNumber, Description);
  }

  //
  // A debug message is printed whatever its level: the reporter chose it.
  //
  if ((Data != nullptr) && ExtractDebugInfo (Data, &ErrorLevel, &Marker, &Format)) {
    return AsciiBufferPrintSlots (Buffer, sizeof (Buffer), Format, Marker);
  }

  switch (CodeType & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_ERROR_CODE:
      return FormatErrorLine (Buffer, CodeType, Value, Instance, CallerId, Data);
    case EFI_PROGRESS_CODE:
      return AppendToLine (Buffer, 0, "PROGRESS CODE: V%08x I%x\n\r", Value, Instance);
    default:
      break;
  }

  Text = (Data != nullptr) ? AsciiStringOfRecord (Data) : nullptr;
  if (Text != nullptr) {
    return AppendToLine (Buffer, 0, "%a\n\r", Text);
  }

  return AppendToLine (Buffer, 0, "Undefined: C%08x:V%08x I%x\n\r", CodeType, Value, Instance);
}

} // namespace

EFI_STATUS
EFIAPI
SerialStatusCodeHandler (
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        CodeType,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId OPTIONAL,
  IN CONST EFI_STATUS_CODE_DATA  *Data OPTIONAL
  )
{
  STATUS_CODE_LINE  Buffer;
  UINTN       CharCount;

  CharCount = FormatStatusCodeLine (Buffer, CodeType, Value, Instance, CallerId, Data);
  UartWrite ((UINT8 *)Buffer, CharCount);
  return EFI_SUCCESS;
}
