// The runtime services other than variables: time on the virtual clock,
// the high monotonic count, reset (which ends the run and never touches the
// host), and the services the harness does not provide.
#include "Internal.h"

#include <ctime>

namespace hostfw {

// Keeps the firmware's wall clock as a sum of three parts: a fixed start, an offset moved by
// SetTime, and the seconds counted by Fw().Clock100ns. GetTime and SetTime share that sum, so both
// must treat its parts alike. InstallRuntimeServices puts these functions into the caller's table
// and then has the variable services add theirs.
void InstallVariableServices(EFI_RUNTIME_SERVICES &Runtime);

namespace {

// The static reads the host clock once, on the first call. Reading it on each call would add host
// time on top of the virtual clock. A configured start of 0 selects this host value.
int64_t StartSeconds() {
  static int64_t HostStart = (int64_t)std::time(nullptr);
  int64_t Configured = Fw().Settings.StartTimeSeconds;
  return Configured != 0 ? Configured : HostStart;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  CheckTpl("GetTime", TPL_CALLBACK);
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One unit is 100 ns, so 25000000 gives 2 whole seconds here and 5000000 * 100 = 500000000 in
  // Nanosecond below.
  uint64_t Elapsed100ns = Fw().Clock100ns;
  std::time_t Seconds = (std::time_t)(StartSeconds() + Fw().TimeOffsetSeconds + (int64_t)(Elapsed100ns / 10000000ULL));
  std::tm Parts{};
  gmtime_r(&Seconds, &Parts);
  *Time = EFI_TIME{};
  Time->Year = (UINT16)(Parts.tm_year + 1900);
  Time->Month = (UINT8)(Parts.tm_mon + 1);
  Time->Day = (UINT8)Parts.tm_mday;
  Time->Hour = (UINT8)Parts.tm_hour;
  Time->Minute = (UINT8)Parts.tm_min;
  Time->Second = (UINT8)Parts.tm_sec;
  Time->Nanosecond = (UINT32)((Elapsed100ns % 10000000ULL) * 100);
  Time->TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  // Capabilities is optional; Time is not.
  if (Capabilities != nullptr) {
    *Capabilities = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
  }
  return EFI_SUCCESS;
}

bool IsValidTime(const EFI_TIME &T) {
  return T.Year >= 1900 && T.Year <= 9999 && T.Month >= 1 && T.Month <= 12 && T.Day >= 1 && T.Day <= 31 &&
         T.Hour <= 23 && T.Minute <= 59 && T.Second <= 59 && T.Nanosecond <= 999999999 &&
         (T.TimeZone == EFI_UNSPECIFIED_TIMEZONE || (T.TimeZone >= -1440 && T.TimeZone <= 1440));
}

EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) {
  CheckTpl("SetTime", TPL_CALLBACK);
  if (Time == nullptr || !IsValidTime(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  std::tm Parts{};
  Parts.tm_year = Time->Year - 1900;
  Parts.tm_mon = Time->Month - 1;
  Parts.tm_mday = Time->Day;
  Parts.tm_hour = Time->Hour;
  Parts.tm_min = Time->Minute;
  Parts.tm_sec = Time->Second;
  int64_t Wanted = (int64_t)timegm(&Parts);
  // Solves GetTime's sum for the offset. With a start of 1000, 5 s elapsed and 2000 wanted, the
  // offset is 995, and GetTime gives 1000 + 995 + 5 = 2000.
  Fw().TimeOffsetSeconds = Wanted - StartSeconds() - (int64_t)(Fw().Clock100ns / 10000000ULL);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Steps the upper half and clears the lower: 0x0000000300000007 becomes 0x0000000400000000, and
  // the caller gets 4.
  Fw().MonotonicCount = ((Fw().MonotonicCount >> 32) + 1) << 32;
  *HighCount = (UINT32)(Fw().MonotonicCount >> 32);
  return EFI_SUCCESS;
}

VOID EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data) {
  EndRunByReset(Type, Status, false);
}

}  // namespace

// Unsupported services get a function too, so a caller receives EFI_UNSUPPORTED instead of jumping
// through an unset pointer.
void InstallRuntimeServices(EFI_RUNTIME_SERVICES &Runtime) {
  Runtime.GetTime = GetTime;
  Runtime.SetTime = SetTime;
  Runtime.GetWakeupTime = GetWakeupTime;
  Runtime.SetWakeupTime = SetWakeupTime;
  Runtime.SetVirtualAddressMap = SetVirtualAddressMap;
  Runtime.ConvertPointer = ConvertPointer;
  Runtime.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Runtime.ResetSystem = ResetSystem;
  Runtime.UpdateCapsule = UpdateCapsule;
  Runtime.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  InstallVariableServices(Runtime);
}

}  // namespace hostfw
