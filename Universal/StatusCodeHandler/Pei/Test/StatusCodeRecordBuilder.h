// Status-code extended data as reporters lay it out: the header, then the
// record's fields, built byte by byte into an 8-aligned buffer.
#pragma once

#include "../StatusCodeDataRecords.h"

#include <Guid/StatusCodeDataTypeId.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class StatusCodeRecord {
 public:
  explicit StatusCodeRecord(const EFI_GUID& Type) : Words_(64, 0) { Put(0, EFI_STATUS_CODE_DATA{20, 0, Type}); }

  // A debug message: error level, argument slots and the format text.
  static StatusCodeRecord Debug(UINT32 ErrorLevel, const char* Format, std::vector<UINT64> Arguments) {
    StatusCodeRecord Record(gEfiStatusCodeDataTypeDebugGuid);
    Record.Put(OFFSET_OF(STATUS_CODE_DEBUG_RECORD, ErrorLevel), ErrorLevel);
    for (size_t Slot = 0; Slot < Arguments.size(); Slot++) {
      Record.Put(OFFSET_OF(STATUS_CODE_DEBUG_RECORD, Arguments) + 8 * Slot, Arguments[Slot]);
    }
    Record.PutText(sizeof(STATUS_CODE_DEBUG_RECORD), Format);
    return Record;
  }

  // A string record of the given kind pointing at Text.
  static StatusCodeRecord String(UINT32 StringType, const char* Text) {
    StatusCodeRecord Record(gEfiStatusCodeDataTypeStringGuid);
    Record.Put(OFFSET_OF(STATUS_CODE_STRING_RECORD, StringType), StringType);
    Record.Put(OFFSET_OF(STATUS_CODE_STRING_RECORD, String), reinterpret_cast<UINT64>(Text));
    return Record;
  }

  // An assertion: line number, file name and description.
  static StatusCodeRecord Assert(UINT32 LineNumber, const char* FileName, const char* Description) {
    StatusCodeRecord Record(gEfiStatusCodeSpecificDataGuid);
    Record.Put(OFFSET_OF(STATUS_CODE_ASSERT_RECORD, LineNumber), LineNumber);
    size_t FileNameAt = sizeof(STATUS_CODE_ASSERT_RECORD);
    Record.PutText(FileNameAt, FileName);
    Record.PutText(FileNameAt + std::strlen(FileName) + 1, Description);
    return Record;
  }

  const EFI_STATUS_CODE_DATA* Data() const { return reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Words_.data()); }

 private:
  template <typename T>
  void Put(size_t Offset, const T& Value) {
    std::memcpy(Bytes() + Offset, &Value, sizeof(Value));
  }
  void PutText(size_t Offset, const char* Text) { std::memcpy(Bytes() + Offset, Text, std::strlen(Text) + 1); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(Words_.data()); }

  std::vector<uint64_t> Words_;   // 512 bytes, the size of a reporter's buffer
};
