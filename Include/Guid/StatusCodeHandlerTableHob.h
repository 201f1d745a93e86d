/** @file
  Table of status-code handlers kept by the status-code router in a GUID
  extension HOB, so that it is found again after the HOB list moves and is
  handed on to the DXE phase. There may be several tables; they are read in
  HOB-list order.
**/
#ifndef QUIL_GUID_STATUS_CODE_HANDLER_TABLE_HOB_H_
#define QUIL_GUID_STATUS_CODE_HANDLER_TABLE_HOB_H_

#include <Ppi/ReportStatusCodeHandler.h>

#define STATUS_CODE_HANDLER_TABLE_HOB_GUID \
  { 0xE701458C, 0x4900, 0x4CA5, { 0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27 } }

/// Handler slots of one table.
#define STATUS_CODE_HANDLER_TABLE_SLOTS  64

#pragma pack(push, 1)
///
/// The HOB's data. Count is the number of slots in use, cleared ones
/// included; only slots below Count are meaningful, and a NULL slot is a
/// handler that was unregistered.
///
typedef struct {
  UINTN                           Count;
  EFI_PEI_RSC_HANDLER_CALLBACK    Handler[STATUS_CODE_HANDLER_TABLE_SLOTS];
} STATUS_CODE_HANDLER_TABLE;
#pragma pack(pop)
static_assert (sizeof (STATUS_CODE_HANDLER_TABLE) == 520, "HOB layout");
static_assert (OFFSET_OF (STATUS_CODE_HANDLER_TABLE, Handler) == 8, "HOB layout");

inline EFI_GUID StatusCodeHandlerTableHobGuid = STATUS_CODE_HANDLER_TABLE_HOB_GUID;

#endif // QUIL_GUID_STATUS_CODE_HANDLER_TABLE_HOB_H_
