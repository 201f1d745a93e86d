/** @file
  Eventsink, the status-code handlers: a ring of the last status codes in a
  GUID HOB (the memory handler) and one text line per status code on the
  serial port (the serial handler), both registered with the status-code
  router.
**/
#ifndef QUIL_STATUS_CODE_HANDLER_PEI_H_
#define QUIL_STATUS_CODE_HANDLER_PEI_H_

#include <PiPei.h>
#include <Guid/StatusCodeLogHob.h>
#include <Ppi/ReportStatusCodeHandler.h>

//
// Fixed build values of the image. The serial switch can be turned on by
// defining EVENTSINK_SERIAL_HANDLER to 1 when the entry is compiled.
//
#ifndef EVENTSINK_SERIAL_HANDLER
#define EVENTSINK_SERIAL_HANDLER  0
#endif

static constexpr BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseSerial = EVENTSINK_SERIAL_HANDLER;
static constexpr BOOLEAN _gPcd_FixedAtBuild_PcdStatusCodeUseMemory = 1;
/// Size of the memory log's record area in KB.
static constexpr UINT16 _gPcd_FixedAtBuild_PcdStatusCodeMemorySize = 1;

/// Bytes of the buffer one serial line is built in.
#define SERIAL_STATUS_CODE_LINE_SIZE  256

extern "C" {

///
/// Builds the memory log HOB with an empty ring. EFI_OUT_OF_RESOURCES when
/// the HOB cannot be built.
///
EFI_STATUS
EFIAPI
MemoryStatusCodeLogInit (
  VOID
  );

///
/// Logs {CodeType, Value, Instance} in the ring; always EFI_SUCCESS.
///
EFI_STATUS
EFIAPI
MemoryStatusCodeHandler (
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        CodeType,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId OPTIONAL,
  IN CONST EFI_STATUS_CODE_DATA  *Data OPTIONAL
  );

///
/// Writes the status code as one text line to the serial port; always
/// EFI_SUCCESS.
///
EFI_STATUS
EFIAPI
SerialStatusCodeHandler (
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        CodeType,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId OPTIONAL,
  IN CONST EFI_STATUS_CODE_DATA  *Data OPTIONAL
  );

///
/// TRUE when the report is an assertion record; then its file name,
/// description and line number are returned. All pointers must be given.
///
BOOLEAN
EFIAPI
ExtractAssertInfo (
  IN EFI_STATUS_CODE_TYPE        CodeType,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN CONST EFI_STATUS_CODE_DATA  *Data,
  OUT CHAR8                      **Filename,
  OUT CHAR8                      **Description,
  OUT UINT32                     *LineNumber
  );

///
/// TRUE when Data is a debug-message record; then its error level, argument
/// slots and format are returned. All pointers must be given.
///
BOOLEAN
EFIAPI
ExtractDebugInfo (
  IN CONST EFI_STATUS_CODE_DATA  *Data,
  OUT UINT32                     *ErrorLevel,
  OUT ARG_SLOT_LIST              *Marker,
  OUT CHAR8                      **Format
  );

///
/// The module entry: registers the handlers whose switches are on.
///
EFI_STATUS
EFIAPI
EventsinkEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  );

}

#endif // QUIL_STATUS_CODE_HANDLER_PEI_H_
