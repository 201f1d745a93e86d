// The small boot services: monotonic count, stall, watchdog, CRC32, memory
// copy and fill, configuration tables; and the status-code stand-in.
#include "Internal.h"

#include <Protocol/StatusCode.h>

#include <algorithm>

namespace hostfw {
namespace {

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) {
  CheckTpl("GetNextMonotonicCount", TPL_HIGH_LEVEL);
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = Fw().MonotonicCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  CheckTpl("Stall", TPL_HIGH_LEVEL);
  // The clock counts in units of 100 ns, so a stall of 50 microseconds moves it by 500.
  RunTimeForward((uint64_t)Microseconds * 10);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data) {
  CheckTpl("SetWatchdogTimer", TPL_CALLBACK);
  // Codes up to 0xFFFF are the firmware's own (the boot manager arms the
  // watchdog with code 0 around a boot); the harness cannot tell firmware
  // from a loader, so every code is taken.
  (void)Code;
  // Zero seconds disarms the watchdog, and zero is also how WatchdogDue says that no deadline is
  // set. Five seconds put the deadline 50000000 units after the present clock; a new call replaces
  // the old deadline.
  Fw().WatchdogDue = Timeout == 0 ? 0 : Fw().Clock100ns + (uint64_t)Timeout * 10000000ULL;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN Size, UINT32 *Crc) {
  if (Data == nullptr || Size == 0 || Crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32(Data, Size);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMemService(VOID *Destination, VOID *Source, UINTN Length) {
  // The C library does not allow null pointers even for zero bytes, so an empty copy never reaches
  // it. memmove is used because the ranges may overlap.
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

VOID EFIAPI SetMemService(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  StatusCodeRecord Record{Type, Value, Instance, {}, Data != nullptr, {}, {}};
  if (CallerId != nullptr) {
    Record.CallerId = *CallerId;
  }
  if (Data != nullptr) {
    Record.DataType = Data->Type;
    // The payload starts where HeaderSize says, not at the end of the structure as compiled. It is
    // copied, so the record does not depend on the caller's buffer after the call.
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Data) + Data->HeaderSize;
    Record.Data.assign(Bytes, Bytes + Data->Size);
  }
  Fw().StatusCodes.push_back(Record);
  return EFI_SUCCESS;
}

EFI_STATUS_CODE_PROTOCOL gStatusCode = {ReportStatusCode};

}  // namespace

uint32_t Crc32(const void *Data, size_t Size) {
  static uint32_t Table[256];
  // Entry 1 is nonzero once the table is built, so it doubles as the flag for that; entry 0 is
  // zero even then.
  if (Table[1] == 0) {
    for (uint32_t I = 0; I < 256; ++I) {
      uint32_t C = I;
      for (int K = 0; K < 8; ++K) {
        C = (C & 1) ? 0xEDB88320U ^ (C >> 1) : C >> 1;
      }
      Table[I] = C;
    }
  }
  uint32_t Crc = 0xFFFFFFFFU;
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  for (size_t I = 0; I < Size; ++I) {
    // One table step handles a whole byte. With no input the loop is skipped and the two
    // inversions cancel, giving zero.
    Crc = Table[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFU;
}

void UpdateTableCrc(EFI_TABLE_HEADER *Header, size_t Size) {
  // The checksum field lies inside the range being summed, so it must be zero first or the result
  // would depend on the old value.
  Header->CRC32 = 0;
  Header->CRC32 = Crc32(Header, Size);
}

// A null Table removes the entry, a known GUID gets its pointer replaced, and anything else is
// appended, so each GUID appears at most once.
EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  CheckTpl("InstallConfigurationTable", TPL_NOTIFY);
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware &F = Fw();
  auto Found = std::find_if(F.Tables.begin(), F.Tables.end(),
                            [&](const EFI_CONFIGURATION_TABLE &Entry) { return Entry.VendorGuid == *Guid; });
  if (Table == nullptr) {
    if (Found == F.Tables.end()) {
      return EFI_NOT_FOUND;
    }
    F.Tables.erase(Found);
  } else if (Found != F.Tables.end()) {
    Found->VendorTable = Table;
  } else {
    F.Tables.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
  }
  // Adding an entry can move the vector's storage, so the system table's pointer is refreshed on
  // each change. The checksum comes last because it covers both fields.
  F.System.NumberOfTableEntries = F.Tables.size();
  F.System.ConfigurationTable = F.Tables.empty() ? nullptr : F.Tables.data();
  UpdateTableCrc(&F.System.Hdr, sizeof F.System);
  // Whoever waits for this table hears of it through the event group of its GUID.
  SignalEventGroup(*Guid);
  return EFI_SUCCESS;
}

void InstallMiscServices(EFI_BOOT_SERVICES &Boot) {
  Boot.GetNextMonotonicCount = GetNextMonotonicCount;
  Boot.Stall = Stall;
  Boot.SetWatchdogTimer = SetWatchdogTimer;
  Boot.CalculateCrc32 = CalculateCrc32;
  Boot.CopyMem = CopyMemService;
  Boot.SetMem = SetMemService;
  Boot.InstallConfigurationTable = InstallConfigurationTable;
}

void InstallStatusCodeProtocol(EFI_HANDLE Handle) {
  static EFI_GUID Guid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
  // InstallInterface wants a handle it can write to; this local copy serves for that.
  EFI_HANDLE Target = Handle;
  InstallInterface(&Target, Guid, &gStatusCode);
}

// Returns a copy, which a later ClearStatusCodes does not touch.
std::vector<StatusCodeRecord> StatusCodes() { return Fw().StatusCodes; }
void ClearStatusCodes() { Fw().StatusCodes.clear(); }

}  // namespace hostfw
