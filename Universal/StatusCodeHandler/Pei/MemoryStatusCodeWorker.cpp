/** @file
  The memory log: a ring of status-code records in a GUID HOB.
**/
#include "StatusCodeHandlerPei.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>

namespace {

constexpr UINTN  mLogRecordBytes = FixedPcdGet16 (PcdStatusCodeMemorySize) * SIZE_1KB;

/// The records, which follow the header in the HOB's data.
STATUS_CODE_LOG_RECORD *
LogRecords (
  STATUS_CODE_LOG_HEADER  *PacketHeader
  )
{
  return (STATUS_CODE_LOG_RECORD *)(PacketHeader + 1);
}

} // namespace

EFI_STATUS
EFIAPI
MemoryStatusCodeLogInit (
  VOID
  )
{
  STATUS_CODE_LOG_HEADER  *PacketHeader;

  PacketHeader = (STATUS_CODE_LOG_HEADER *)BuildGuidHob (&StatusCodeLogHobGuid, mLogRecordBytes + sizeof (STATUS_CODE_LOG_HEADER));
  ASSERT (PacketHeader != NULL);
  if (PacketHeader == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  //
  // The records are not cleared: only those written are meaningful, and the
  // indices tell which.
  //
  PacketHeader->PacketIndex      = 0;
  PacketHeader->RecordIndex      = 0;
  PacketHeader->MaxRecordsNumber = (UINT32)(mLogRecordBytes / sizeof (STATUS_CODE_LOG_RECORD));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
MemoryStatusCodeHandler (
  IN CONST EFI_PEI_SERVICES      **PeiServices,
  IN EFI_STATUS_CODE_TYPE        CodeType,
  IN EFI_STATUS_CODE_VALUE       Value,
  IN UINT32                      Instance,
  IN CONST EFI_GUID              *CallerId OPTIONAL,
  IN CONST EFI_STATUS_CODE_DATA  *Data OPTIONAL
  )
{
  EFI_PEI_HOB_POINTERS    Hob;
  STATUS_CODE_LOG_HEADER  *PacketHeader;
  STATUS_CODE_LOG_RECORD  *Record;

  //
  // Found anew every time: the HOB list moves to permanent memory on the way.
  //
  Hob.Raw = (UINT8 *)GetFirstGuidHob (&StatusCodeLogHobGuid);
  ASSERT (Hob.Raw != NULL);
  if (Hob.Raw == nullptr) {
    return EFI_SUCCESS;
  }

  PacketHeader = (STATUS_CODE_LOG_HEADER *)GET_GUID_HOB_DATA (Hob.Guid);
  Record       = &LogRecords (PacketHeader)[PacketHeader->RecordIndex];
  Record->CodeType = CodeType;
  Record->Value    = Value;
  Record->Instance = Instance;

  PacketHeader->RecordIndex++;
  if (PacketHeader->RecordIndex >= PacketHeader->MaxRecordsNumber) {
    PacketHeader->PacketIndex++;
    PacketHeader->RecordIndex = 0;
  }

  return EFI_SUCCESS;
}
