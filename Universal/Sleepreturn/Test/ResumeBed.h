// An S3 resume on the PEI test bed's bare foundation, with the previous
// boot's records laid out as its S3 saver would leave them: the lock-box
// store (four lock boxes of the resume and one more in-place lock box), the
// ACPI S3 context, the FACS, the boot-script executor's image (a page of host
// code the in-place restore brings back) and its stack. The executor
// stand-in records its call, fills the resume state, loads an IDT of its own
// and comes back to the return entry point on the return stack, as an
// executor does.
#pragma once

#include <PeiTestBed.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/StatusCode.h>
#include <Sim/Machine.h>

#include "../Sleepreturn.h"
#include "CpuRecorder.h"
#include "LockBoxLibInternal.h"

namespace sleepreturntest {

struct StatusCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  bool operator==(const StatusCode&) const = default;
};

inline constexpr StatusCode kExecutorEntered = {EFI_PROGRESS_CODE, 0x03031005};
inline constexpr StatusCode kNoResumeState = {EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03031005};
inline constexpr StatusCode kScriptFailed = {EFI_ERROR_CODE | EFI_ERROR_MINOR, 0x03031003};
inline constexpr StatusCode kWakingOs = {EFI_PROGRESS_CODE, 0x03031006};
inline constexpr StatusCode kCannotWake = {EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03031004};

// What the executor stand-in saw when it was entered.
struct ExecutorCall {
  bool Called = false;
  void* Context = nullptr;
  PEI_S3_RESUME_STATE* State = nullptr;
  PEI_S3_RESUME_STATE StateOnEntry{};
  uint64_t StackPointer = 0;  // the address of one of its locals
  uint16_t Cs = 0, Ds = 0;
  uint64_t GdtrBase = 0;
  uint16_t GdtrLimit = 0;
  bool InterruptsOn = false;
};

struct TransferCall {
  bool Called = false;
  uint64_t Vector = 0;
  uint64_t LowMemoryBase = 0;
};

// The executor image: two trampolines to host code and the executor
// variable, at fixed offsets of one page.
inline constexpr size_t kImageSize = 4096;
inline constexpr size_t kEntryOffset = 0;
inline constexpr size_t kTransferOffset = 16;
inline constexpr size_t kVariableOffset = 64;

// One more in-place lock box: saved device state.
inline constexpr EFI_GUID kDeviceStateGuid = {0x5D1C0A7E, 0x33F1, 0x4B0E, {0x9A, 0x51, 0x0C, 0x6E, 0x2B, 0x70, 0x11, 0x42}};

class ResumeBed : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The previous boot's lock boxes, from the records as the test holds them.
  void SaveResumeRecords();
  // A fresh bed, for tests that run several resumes.
  void Reset() {
    TearDown();
    SetUp();
  }
  // Slot of a lock box, by name.
  LOCK_BOX_ENTRY* Box(const EFI_GUID& Guid);
  // Runs the resume from the DXE IPL's call until it stops.
  sim::Stop Resume();
  // The debug log's text with its line ends as "\n" (the print engine writes
  // "\r\n"), and where Text first appears in it (npos: nowhere).
  std::string Log() {
    std::string Text;
    for (char C : sim::Machine::Current().DebugLog()) {
      if (C != '\r') Text += C;
    }
    return Text;
  }
  size_t At(const std::string& Text) { return Log().find(Text); }

  uint64_t ImageAddress(size_t Offset) const { return (uintptr_t)ExecutorImage + Offset; }

  std::unique_ptr<peitest::BareFoundation> Foundation;
  std::vector<uint8_t> Store;
  uint8_t* ExecutorImage = nullptr;          // where the executor ran at the previous boot
  std::vector<uint8_t> ExecutorImageCopy;    // its saved copy
  std::vector<uint8_t> ContextArea;          // the ACPI S3 context lies at its start
  ACPI_S3_CONTEXT Context{};                 // what the saver put there
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE Facs{};
  std::vector<uint8_t> ExecutorStack;
  std::vector<uint8_t> DeviceState, DeviceStateCopy;  // one more in-place lock box
  std::vector<std::vector<uint8_t>> Keep;             // saved copies of the address lock boxes
  std::vector<uint64_t> ExecutorIdt;

  // How the executor stand-in behaves.
  uint64_t ScriptStatus = 0;
  uint64_t TransferRoutine = 0;  // default: the image's transfer trampoline
  bool TransferReturns = false;

  std::vector<StatusCode> Codes;
  ExecutorCall Executor;
  TransferCall Transfer;
  bool ImageNotRestored = false;
  // Where in the log (as Log() gives it) the notifies and the executor ran.
  size_t EndOfPeiAt = std::string::npos;
  size_t PostScriptAt = std::string::npos;
  size_t ExecutorAt = std::string::npos;

  static ResumeBed* Current;
};

}  // namespace sleepreturntest
