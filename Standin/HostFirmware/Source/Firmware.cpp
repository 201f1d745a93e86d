// Start and stop of the host firmware: the system table and the tables it
// points to, the firmware's own handles, and the TPL restriction checker.
#include "Internal.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Pi/PiHob.h>

#include <cstdio>
#include <cstdlib>

namespace hostfw {
namespace {

// Owns the single Firmware object that the services reach through Fw, and builds it up and tears
// it down in a fixed order. Start fills the tables, creates the firmware's handles and consoles,
// publishes the configuration tables and loads variables; Stop undoes this while the object still
// exists. A reset ends a run by jumping back to the innermost RunUntilReset, or by leaving the
// process if there is none.
std::unique_ptr<Firmware> gFirmware;

const CHAR16 kVendor[] = u"Quil host firmware";

// A hand-off information table (boot mode 0) followed by the end HOB.
std::vector<uint8_t> MinimalHobList() {
  std::vector<uint8_t> List(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER), 0);
  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List.data());
  Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = 0;
  // Code walking the list steps by HobLength, so the end header must sit exactly one handoff table
  // length from the start.
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(List.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  return List;
}

void BuildTables(Firmware &F) {
  F.System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  F.System.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  F.System.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  F.System.FirmwareVendor = const_cast<CHAR16 *>(kVendor);
  F.System.FirmwareRevision = 0x00010000;
  F.System.BootServices = &F.Boot;
  F.System.RuntimeServices = &F.Runtime;

  F.Boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  F.Boot.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  F.Boot.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  InstallMemoryServices(F.Boot);
  InstallEventServices(F.Boot);
  InstallProtocolServices(F.Boot);
  InstallDriverModelServices(F.Boot);
  InstallImageServices(F.Boot);
  InstallMiscServices(F.Boot);
  // The checksum covers the function pointers, so it has to follow all the installs; a pointer
  // changed later needs a new one. The other two tables keep the same order.
  UpdateTableCrc(&F.Boot.Hdr, sizeof F.Boot);

  F.Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  F.Runtime.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  F.Runtime.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  InstallRuntimeServices(F.Runtime);
  UpdateTableCrc(&F.Runtime.Hdr, sizeof F.Runtime);

  F.Dxe.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  F.Dxe.Hdr.Revision = DXE_SERVICES_REVISION;
  F.Dxe.Hdr.HeaderSize = sizeof(DXE_SERVICES);
  InstallDxeServices(F.Dxe);
  UpdateTableCrc(&F.Dxe.Hdr, sizeof F.Dxe);
}

// The firmware's own image handle and the handle of its service protocols.
void CreateFirmwareHandles(Firmware &F) {
  // Only the address of this byte matters, as a non-null interface pointer; being static, it stays
  // valid across restarts.
  static char FirmwareImageTag;
  static EFI_GUID FirmwareTagGuid = {0x6E0C5C31, 0x7A13, 0x4C73, {0x9B, 0x2A, 0x51, 0x0E, 0x4C, 0x2D, 0x31, 0x90}};
  InstallInterface(&F.FirmwareHandle, FirmwareTagGuid, &FirmwareImageTag);
  InstallDevicePathProtocols(F.ServicesHandle);
  InstallStatusCodeProtocol(F.ServicesHandle);
}

}  // namespace

// Starts the firmware on first use, so asking for it during teardown, after the object is gone,
// would bring up a new one.
Firmware &Fw() {
  if (!gFirmware) {
    Start();
  }
  return *gFirmware;
}

bool FirmwareExists() { return gFirmware != nullptr; }

void Start(const Config &Settings) {
  Stop();
  // The global is set before anything is built, since the setup code calls Fw and would otherwise
  // start again from within Start.
  gFirmware = std::make_unique<Firmware>();
  Firmware &F = *gFirmware;
  F.Settings = Settings;
  BuildTables(F);
  CreateFirmwareHandles(F);
  InstallConsoles(F.System);

  static EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
  static EFI_GUID DxeServicesGuid = DXE_SERVICES_TABLE_GUID;
  void *Hobs = Settings.HobList;
  if (Hobs == nullptr) {
    // Stored in the Firmware object before its address is taken, as the published table keeps
    // pointing at it for the whole run.
    F.DefaultHobList = MinimalHobList();
    Hobs = F.DefaultHobList.data();
  }
  InstallConfigurationTable(&HobListGuid, Hobs);
  InstallConfigurationTable(&DxeServicesGuid, &F.Dxe);
  LoadVariables();
  // Drops what setup itself may have recorded, so the list speaks only of later calls.
  F.Violations.clear();
}

void Stop() {
  if (!gFirmware) {
    return;
  }
  Firmware &F = *gFirmware;
  // Lowers the level first, so code run while unloading images is not held to a level left over
  // from the run.
  F.Tpl = TPL_APPLICATION;
  UnloadAllImages();
  StopConsoles();
  FreeAllEvents();
  FreeAllHandles();
  UnmountHostFolders();
  FreeAllMemory();
  ResetDxeServices();
  // Must come last: FreeAllEvents and others reach the object through Fw, which would start a
  // fresh one if it were gone.
  gFirmware.reset();
}

bool Running() { return gFirmware != nullptr; }

EFI_SYSTEM_TABLE *SystemTable() { return &Fw().System; }
DXE_SERVICES *DxeServices() { return &Fw().Dxe; }
EFI_HANDLE FirmwareImageHandle() { return Fw().FirmwareHandle; }

// In strict mode a breach aborts the process; otherwise it is recorded and the service carries on.
// Creating an event at level 31 gives "CreateEvent at TPL 31 (at most 16)".
void CheckTpl(const char *Service, EFI_TPL Highest) {
  Firmware &F = Fw();
  if (F.Tpl <= Highest) {
    return;
  }
  std::string Text = std::string(Service) + " at TPL " + std::to_string(F.Tpl) + " (at most " +
                     std::to_string(Highest) + ")";
  if (F.Settings.StrictTpl) {
    std::fprintf(stderr, "host firmware: TPL restriction broken: %s\n", Text.c_str());
    std::abort();
  }
  F.Violations.push_back(Text);
}

EFI_TPL CurrentTpl() { return Fw().Tpl; }
std::vector<std::string> TplViolations() { return Fw().Violations; }
void ClearTplViolations() { Fw().Violations.clear(); }

std::string GuidText(const EFI_GUID &G) {
  // The text takes 32 hex digits, 4 hyphens and the ending zero, 37 bytes in all.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

void ConnectAll() {
  // Repeats while the number of handles changes, since new handles may suit drivers that found
  // nothing before; 16 rounds bound the work if it never settles.
  for (int Round = 0; Round < 16; ++Round) {
    size_t Before = Fw().Handles.size();
    // Connecting alters the handle list, so a copy is walked and each entry is checked again
    // before use.
    std::vector<EFI_HANDLE> Snapshot;
    for (HandleRecord *Handle : Fw().Handles) {
      Snapshot.push_back(Handle);
    }
    for (EFI_HANDLE Handle : Snapshot) {
      if (AsHandle(Handle) != nullptr) {
        ConnectController(Handle, nullptr, nullptr, TRUE);
      }
    }
    if (Fw().Handles.size() == Before) {
      return;
    }
  }
}

ResetRecord RunUntilReset(const std::function<void()> &Fn) {
  Firmware &F = Fw();
  std::jmp_buf Jump;
  // Saved so that nested runs work: a reset ends only the innermost one, and the outer target is
  // put back on both ways out.
  std::jmp_buf *Outer = F.ResetJump;
  F.LastReset = ResetRecord{};
  if (setjmp(Jump) == 0) {
    F.ResetJump = &Jump;
    Fn();
  }
  // Asks Fw again because Fn may have restarted the firmware, which would leave F dangling.
  Fw().ResetJump = Outer;
  return Fw().LastReset;
}

ResetRecord LastReset() { return Fw().LastReset; }

// Does not return. The record is written before the jump, since RunUntilReset reads it right after
// landing; if Fn returns normally, that record stays empty.
void EndRunByReset(EFI_RESET_TYPE Type, EFI_STATUS Status, bool ByWatchdog) {
  Firmware &F = Fw();
  F.LastReset = ResetRecord{true, Type, Status, ByWatchdog};
  if (F.ResetJump != nullptr) {
    std::longjmp(*F.ResetJump, 1);
  }
  static const char *const kNames[] = {"cold", "warm", "shutdown", "platform-specific"};
  std::fprintf(stderr, "host firmware: %s reset%s; the run ends here\n",
               (unsigned)Type < 4 ? kNames[Type] : "unknown", ByWatchdog ? " by the watchdog" : "");
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace hostfw
