// The host firmware: a stand-in for the DXE core and the services around the
// system (boot, runtime and DXE services, the driver model, consoles,
// variables, device-path utilities and text) for DXE images that run on
// Linux in the host build.
//
// One firmware per process. Start() builds a fresh one (and tears down the
// previous one, freeing everything it still held); SystemTable() gives the
// table an image is entered with. Everything else an image or a test does
// goes through the standard tables, e.g.
//
//   hostfw::Start();
//   EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
//   EFI_HANDLE Handle = nullptr;
//   Bs->InstallProtocolInterface(&Handle, &MyGuid, EFI_NATIVE_INTERFACE, &MyProtocol);
//
// The functions below are the harness's own controls: what a test sets up
// or inspects that no UEFI interface reaches.
#pragma once

#include <Uefi.h>
#include <Pi/PiDxeCis.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hostfw {

struct Config {
  // File that keeps the non-volatile variables between runs ("" = memory only).
  std::string VariableFile;
  // Consoles on the process's terminal (ANSI output, xterm keys) instead of
  // the scripted in-memory screen and key queue.
  bool TerminalConsole = false;
  // Text modes offered by the console; mode 0 comes first.
  std::vector<std::pair<unsigned, unsigned>> TextModes = {{80, 25}, {80, 50}, {100, 31}};
  // A UEFI TPL restriction broken by a caller aborts the process instead of
  // being recorded (see TplViolations).
  bool StrictTpl = false;
  // Virtual time that CheckEvent lets pass, so that poll loops on timers end.
  uint64_t PollStepNs = 1000000;
  // A HOB list to publish in the configuration table; nullptr = a minimal one
  // (hand-off information table with boot mode 0, then the end HOB).
  void *HobList = nullptr;
  // Calendar time at start (seconds since 1970, UTC); 0 = the host's clock.
  int64_t StartTimeSeconds = 0;
};

void Start(const Config &Settings = {});
void Stop();
bool Running();

EFI_SYSTEM_TABLE *SystemTable();
DXE_SERVICES *DxeServices();
// Handle of the firmware itself: the agent of HandleProtocol opens and the
// parent of images the harness loads.
EFI_HANDLE FirmwareImageHandle();

//
// Memory: live pool and page allocations, and injected failures.
//
struct MemoryUse {
  size_t PoolBlocks = 0;
  size_t PoolBytes = 0;
  size_t PageBlocks = 0;
  size_t Pages = 0;
};
MemoryUse LiveMemory();
// One line per live allocation (type, size, address), for leak reports.
std::vector<std::string> LiveAllocations();
// The next AfterSuccesses allocations (pool or pages) succeed, then Count
// allocations fail with EFI_OUT_OF_RESOURCES.
void FailAllocations(unsigned AfterSuccesses, unsigned Count = 1);
void StopFailingAllocations();
// Failures asked for that have not happened yet: still Count after a run
// means the run made no more than AfterSuccesses allocations.
unsigned PendingAllocationFailures();

//
// Time: a virtual clock that timers, Stall, the watchdog and GetTime share.
//
uint64_t NowNs();
// Lets time pass: due timers fire (in time order) and their notifies run.
void AdvanceTime(uint64_t Ns);

//
// Task priority levels.
//
EFI_TPL CurrentTpl();
// Every broken TPL restriction ("AllocatePool at TPL 31 (at most 16)").
std::vector<std::string> TplViolations();
void ClearTplViolations();

//
// Images.
//
enum class ImageKind { Driver, Application };
// Loads a shared object of the host build (entry symbol Entry) or a PE32+
// file of the firmware build through LoadImage.
EFI_STATUS LoadImageFile(const std::string &Path, EFI_HANDLE *Image, ImageKind Kind = ImageKind::Driver,
                         const std::string &Entry = "_ModuleEntryPoint");
// ConnectController on every handle, recursively, until nothing changes.
void ConnectAll();

//
// Reset: ResetSystem ends the run. Inside RunUntilReset the call returns
// there; elsewhere the process exits with status 0 after a note on stderr.
//
struct ResetRecord {
  bool Happened = false;
  EFI_RESET_TYPE Type = EfiResetCold;
  EFI_STATUS Status = EFI_SUCCESS;
  bool ByWatchdog = false;
};
ResetRecord RunUntilReset(const std::function<void()> &Fn);
ResetRecord LastReset();

//
// Whether Path may serve as Config::VariableFile: missing, empty, or a file
// the harness wrote. Any other file is never written (the variables then
// stay in memory).
bool IsVariableFile(const std::string &Path);

// Variables (as stored, for tests; the images use the runtime services).
//
size_t VariableCount();

//
// Status codes that reached the status-code runtime protocol.
//
struct StatusCodeRecord {
  uint32_t Type;
  uint32_t Value;
  uint32_t Instance;
  EFI_GUID CallerId;
  bool HasData;
  EFI_GUID DataType;
  std::vector<uint8_t> Data;  // the extended data after its header
};
std::vector<StatusCodeRecord> StatusCodes();
void ClearStatusCodes();

//
// Consoles. In scripted mode the screen is a grid in memory and keys come
// from a queue; a read with an empty queue answers EFI_NOT_READY, and a
// wait that nothing can end (no armed timer, or an hour of virtual time
// without a signal) returns EFI_ABORTED.
//
void QueueKeys(const std::vector<EFI_KEY_DATA> &Keys);
void QueueText(const std::u16string &Text);          // characters, '\r' for Enter
void QueueKey(uint16_t ScanCode, char16_t Char = 0);
size_t PendingKeys();
// Called when a wait for a key finds the queue empty (a read that only
// looks does not call it): a test looks at the screen there and queues
// what the user types next, as a person types while a program waits. Not
// called again from inside itself; empty = no hook.
void WhenKeysRunOut(std::function<void()> Hook);
// Every ReadKeyStroke fails with this status until cleared (EFI_SUCCESS).
void FailKeyReads(EFI_STATUS Status);
std::u16string ScreenRow(unsigned Row);
std::vector<std::u16string> Screen();
unsigned ScreenAttribute(unsigned Column, unsigned Row);
// Everything OutputString was given, in order, as UTF-8 (both modes).
const std::string &ConsoleTranscript();
// xterm byte sequences to keys (what the terminal console reads).
std::vector<EFI_KEY_DATA> DecodeTerminalKeys(const std::string &Bytes);

//
// A simple file system over a host folder, on a new handle with the device
// path VenHw(host folder GUID)/<folder>. Names resolve inside the folder
// only ("\\..\\" never leaves it). Writable unless ReadOnly.
//
EFI_HANDLE MountHostFolder(const std::string &Folder, bool ReadOnly = false);

//
// Device paths, for tests and the run command.
//
std::string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, bool DisplayOnly = false,
                             bool AllowShortcuts = false);
std::vector<uint8_t> HostFileDevicePath(const std::string &Path);

// UTF-8 from UCS-2 and back (unpaired surrogates become U+FFFD).
std::string ToUtf8(const std::u16string &Text);
std::u16string FromUtf8(const std::string &Text);

}  // namespace hostfw
