/** @file
  Decoders of the assertion and debug-message records of status-code data.
**/
#include "StatusCodeHandlerPei.h"
#include "StatusCodeDataRecords.h"

#include <Guid/StatusCodeDataTypeId.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

// Decodes assertion and debug-message reports by laying packed record layouts over the caller's
// data. An assertion is told by the code type and operation, a debug message by the GUID in the
// data header. The returned strings point into Data itself, so they last no longer than it does,
// and the outputs are set only when the result is TRUE.
BOOLEAN
EFIAPI
ExtractAssertInfo (
  IN EFI_STATUS_CODE_TYPE        CodeType,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN CONST EFI_STATUS_CODE_DATA  *Data,
  OUT CHAR8                      **Filename,
  OUT CHAR8                      **Description,
  OUT UINT32                     *LineNumber
  )
{
  CONST STATUS_CODE_ASSERT_RECORD  *Record;

  ASSERT (Data != NULL);
  ASSERT (Filename != NULL);
  ASSERT (Description != NULL);
  ASSERT (LineNumber != NULL);

  if (((CodeType & STATUS_CODE_ASSERT_TYPE_MASK) != STATUS_CODE_ASSERT_TYPE) ||
      ((Value & EFI_STATUS_CODE_OPERATION_MASK) != EFI_SW_EC_ILLEGAL_SOFTWARE_STATE))
  {
    return FALSE;
  }

  // The file name starts at offset 60; for "a.c" the description starts at 60 + 3 + 1 = 64, just
  // past the terminator.
  Record       = (CONST STATUS_CODE_ASSERT_RECORD *)Data;
  *Filename    = (CHAR8 *)(Record + 1);
  *Description = *Filename + AsciiStrLen (*Filename) + 1;
  *LineNumber  = Record->LineNumber;
  return TRUE;
}

BOOLEAN
EFIAPI
ExtractDebugInfo (
  IN CONST EFI_STATUS_CODE_DATA  *Data,
  OUT UINT32                     *ErrorLevel,
  OUT ARG_SLOT_LIST              *Marker,
  OUT CHAR8                      **Format
  )
{
  CONST STATUS_CODE_DEBUG_RECORD  *Record;

  ASSERT (Data != NULL);
  ASSERT (ErrorLevel != NULL);
  ASSERT (Marker != NULL);
  ASSERT (Format != NULL);

  if (!CompareGuid (&Data->Type, &gEfiStatusCodeDataTypeDebugGuid)) {
    return FALSE;
  }

  // The slots run from 24 to 24 + 12 * 8 = 120, where the format text starts.
  Record      = (CONST STATUS_CODE_DEBUG_RECORD *)Data;
  *ErrorLevel = Record->ErrorLevel;
  *Marker     = (ARG_SLOT_LIST)Record->Arguments;
  *Format     = (CHAR8 *)(Record + 1);
  return TRUE;
}
