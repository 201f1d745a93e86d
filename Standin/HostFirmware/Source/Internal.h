// Shared state of the host firmware's parts. Not for images or tests: they
// use Harness.h and the UEFI tables.
#pragma once

#include <HostFirmware/Harness.h>
#include <Protocol/LoadedImage.h>

#include <csetjmp>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hostfw {

inline bool operator==(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }
inline bool GuidLess(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) < 0; }
std::string GuidText(const EFI_GUID &Guid);

//
// Protocol database.
//
struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct Interface {
  EFI_GUID Guid;
  void *Pointer;
  std::list<OpenRecord> Opens;
};

constexpr uint64_t kHandleMagic = 0x454C444E41484648ULL;  // "HFHANDLE"

struct HandleRecord {
  uint64_t Magic = kHandleMagic;
  uint64_t Order = 0;  // creation order: handle lists come out in it
  std::list<Interface> Protocols;
};

struct NotifyRegistration {
  EFI_GUID Guid;
  EFI_EVENT Event;
  std::deque<std::pair<HandleRecord *, void *>> Fresh;  // installed since the last look
};

//
// Events.
//
constexpr uint64_t kEventMagic = 0x544E455645464648ULL;  // "HFEVENT"

struct EventRecord {
  uint64_t Magic = kEventMagic;
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY Notify = nullptr;
  void *Context = nullptr;
  bool InGroup = false;
  EFI_GUID Group{};
  bool Signaled = false;
  bool NotifyQueued = false;
  bool TimerArmed = false;
  uint64_t Due = 0;     // 100 ns units of the virtual clock
  uint64_t Period = 0;  // 0 for a one-shot timer
  uint64_t Order = 0;
};

//
// Images.
//
struct ImageRecord {
  EFI_HANDLE Handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  std::vector<uint8_t> DevicePath;  // the loaded-image device path
  std::vector<uint8_t> FilePath;    // Loaded.FilePath points here
  ImageKind Kind = ImageKind::Driver;
  void *SharedObject = nullptr;
  void *PeMemory = nullptr;
  size_t PeSize = 0;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  bool Started = false;
  bool Running = false;
  std::jmp_buf *ExitJump = nullptr;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  std::string Name;
};

struct PoolBlock {
  EFI_MEMORY_TYPE Type;
  size_t Size;
  // Pages of its own (reserved pool, which the memory map must show), or 0
  // for a host heap block.
  size_t Pages = 0;
};

struct PageBlock {
  EFI_MEMORY_TYPE Type;
  size_t Pages;
};

struct Variable {
  EFI_GUID Guid;
  std::u16string Name;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

struct Firmware {
  Config Settings;

  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  DXE_SERVICES Dxe{};
  std::vector<EFI_CONFIGURATION_TABLE> Tables;
  std::vector<uint8_t> DefaultHobList;

  // Memory.
  std::map<void *, PoolBlock> Pool;
  std::map<uint64_t, PageBlock> Pages;
  uint64_t MapKey = 1;
  unsigned FailAfter = 0;
  unsigned FailCount = 0;

  // Protocols.
  std::list<HandleRecord *> Handles;
  std::set<HandleRecord *> HandleSet;
  uint64_t NextOrder = 1;
  std::list<std::unique_ptr<NotifyRegistration>> Registrations;

  // Events and TPL.
  EFI_TPL Tpl = TPL_APPLICATION;
  std::set<EventRecord *> Events;
  std::deque<EventRecord *> Queued[TPL_HIGH_LEVEL + 1];
  uint64_t Clock100ns = 0;
  std::vector<std::string> Violations;
  uint64_t WatchdogDue = 0;  // 0 = off
  uint64_t MonotonicCount = 0;
  bool BootServicesExited = false;

  // Images.
  std::map<EFI_HANDLE, std::unique_ptr<ImageRecord>> Images;
  ImageRecord *CurrentImage = nullptr;
  EFI_HANDLE FirmwareHandle = nullptr;
  EFI_HANDLE ServicesHandle = nullptr;

  // Runtime.
  std::list<Variable> Variables;
  bool VariableFileForeign = false;  // Settings.VariableFile holds something else: never written
  int64_t TimeOffsetSeconds = 0;
  ResetRecord LastReset;
  std::jmp_buf *ResetJump = nullptr;

  // Status codes.
  std::vector<StatusCodeRecord> StatusCodes;
};

Firmware &Fw();
bool FirmwareExists();

// TPL restriction check: records (or aborts on) a call above Highest.
void CheckTpl(const char *Service, EFI_TPL Highest);

// Memory (Memory.cpp).
void InstallMemoryServices(EFI_BOOT_SERVICES &Boot);
void FreeAllMemory();
void *AllocatePoolOrNull(EFI_MEMORY_TYPE Type, size_t Size);  // harness-internal users
void FreePoolBlock(void *Buffer);

// Events and TPL (Events.cpp).
void InstallEventServices(EFI_BOOT_SERVICES &Boot);
void FreeAllEvents();
EFI_STATUS SignalEventGroup(const EFI_GUID &Group);
void RunTimeForward(uint64_t Units100ns);
EFI_STATUS CreateEventRecord(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void *Context,
                             const EFI_GUID *Group, EFI_EVENT *Event);
bool IsEvent(EFI_EVENT Event);

// Protocol database (Protocols.cpp).
void InstallProtocolServices(EFI_BOOT_SERVICES &Boot);
void FreeAllHandles();
HandleRecord *AsHandle(EFI_HANDLE Handle);
Interface *FindInterface(HandleRecord *Handle, const EFI_GUID &Guid);
EFI_STATUS InstallInterface(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Pointer);
EFI_STATUS UninstallInterface(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Pointer);
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                               EFI_HANDLE Controller, UINT32 Attributes);
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller);
std::vector<HandleRecord *> HandlesWith(const EFI_GUID *Guid);

// Driver model (DriverModel.cpp).
void InstallDriverModelServices(EFI_BOOT_SERVICES &Boot);
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImages, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                    BOOLEAN Recursive);
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);

// Images (Images.cpp, PeLoader.cpp).
void InstallImageServices(EFI_BOOT_SERVICES &Boot);
void UnloadAllImages();
struct PeImage {
  void *Memory = nullptr;
  size_t Size = 0;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  uint16_t Subsystem = 0;
};
// Maps and relocates a PE32+ image held in Buffer; false with a reason when
// the image is malformed, imports something or uses an unknown relocation.
bool LoadPeImage(const uint8_t *Buffer, size_t Size, PeImage *Image, std::string *Why);
void FreePeImage(PeImage &Image);

// Miscellaneous boot services and the DXE services (Misc.cpp, DxeServices.cpp).
void InstallMiscServices(EFI_BOOT_SERVICES &Boot);
void InstallDxeServices(DXE_SERVICES &Dxe);
void ResetDxeServices();
uint32_t Crc32(const void *Data, size_t Size);
void UpdateTableCrc(EFI_TABLE_HEADER *Header, size_t Size);
EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table);

// Runtime services (Variables.cpp, Runtime.cpp).
void InstallRuntimeServices(EFI_RUNTIME_SERVICES &Runtime);
void LoadVariables();
[[noreturn]] void EndRunByReset(EFI_RESET_TYPE Type, EFI_STATUS Status, bool ByWatchdog);

// Device paths (DevicePathUtilities.cpp, DevicePathText.cpp).
void InstallDevicePathProtocols(EFI_HANDLE Handle);
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);  // with the end node; 0 for NULL
uint16_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node);         // end of the whole path
bool IsEndTypeNode(const EFI_DEVICE_PATH_PROTOCOL *Node);     // either end node
CHAR16 *PoolString(const std::u16string &Text);

// Consoles (Console.cpp, Terminal.cpp) and the status-code stand-in.
void InstallConsoles(EFI_SYSTEM_TABLE &System);
void StopConsoles();
// Idle time of WaitForEvent: in terminal mode waits up to Units100ns of real
// time for a key and returns true; in scripted mode returns false at once.
bool WaitForConsoleInput(uint64_t Units100ns);
void InstallStatusCodeProtocol(EFI_HANDLE Handle);
void UnmountHostFolders();

}  // namespace hostfw
