// Devices in quil-dxe-run:
//
//   --disk IMAGE            a SATA disk over the image file (ports 0, 1, ...),
//                           with the partition and FAT drivers
//   --nic MAC[/VLAN...]     a network controller (PCI devices 3, 4, ...) with
//                           the port and VLAN children and their sample setup
//                           form sets; MAC as 52:54:00:12:34:56, VLAN ids decimal
//   --display WxH[,WxH...]  a display controller with these modes, whose
//                           graphics output also stands on the console handle
//                           (as a console splitter puts it there)
//   --smbios FILE           SMBIOS tables from a table file (dmidecode's
//                           binary dump layout, Standin/Smbios)
//   --serial UID[,UID...]   serial ports behind ISA serial nodes of these
//                           UIDs, each a PC-ANSI terminal console beside the
//                           system table's console (Standin/Serial)
//   --driver-health STATE[,STATE...]
//                           a driver-health instance per state: healthy,
//                           repair, configure, failed, reconnect or reboot
//
// The PCD tokens of the DXE database are always there (Standin/Pcd); the
// tokens the images changed are told on stderr when the run ends.
#include "RunDevices.h"

#include <Devices/Devices.h>
#include <HostFirmware/Harness.h>
#include <NicStandin/NicStandin.h>
#include <PcdStandin/PcdStandin.h>
#include <Protocol/GraphicsOutput.h>
#include <Serial/SerialPorts.h>
#include <SmbiosTables/SmbiosTables.h>
#include <Storage/Storage.h>

#include <cstdio>
#include <vector>

#include "../../../Tools/Common/ToolSupport.h"

namespace rundevices {
namespace {

struct Options {
  std::vector<std::string> Disks;
  std::vector<nicstd::NicScript> Nics;
  std::vector<std::pair<uint32_t, uint32_t>> DisplayModes;
  std::string Smbios;
  std::vector<uint32_t> SerialUids;
  std::vector<EFI_DRIVER_HEALTH_STATUS> HealthStates;
  std::vector<std::pair<UINTN, uint64_t>> TokensAtStart;
};

// The DXE tokens whose changes are told.
constexpr UINTN kFirstDxeToken = 0x0F, kLastDxeToken = 0x16;

Options &Settings() {
  static Options O;
  return O;
}

nicstd::NicScript ParseNic(const std::string &Text) {
  nicstd::NicScript Script;
  unsigned B[6];
  int Used = 0;
  if (std::sscanf(Text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%n", &B[0], &B[1], &B[2], &B[3], &B[4], &B[5], &Used) != 6) {
    throw quiltool::CommandLineError("--nic takes MAC[/VLAN...] (52:54:00:12:34:56/100), not " + Text);
  }
  for (int I = 0; I < 6; ++I) Script.Mac[I] = (uint8_t)B[I];
  for (size_t At = Used; At < Text.size();) {
    unsigned Id = 0;
    int Length = 0;
    if (Text[At] != '/' || std::sscanf(Text.c_str() + At + 1, "%u%n", &Id, &Length) != 1 || Id > 4094) {
      throw quiltool::CommandLineError("--nic: a VLAN id is a number from 0 to 4094, in " + Text);
    }
    Script.Vlans.push_back((uint16_t)Id);
    At += 1 + Length;
  }
  Script.PciDevice = (uint8_t)(3 + Settings().Nics.size());
  return Script;
}

std::vector<std::pair<uint32_t, uint32_t>> ParseModes(const std::string &Text) {
  std::vector<std::pair<uint32_t, uint32_t>> Modes;
  for (size_t At = 0; At <= Text.size();) {
    unsigned Width = 0, Height = 0;
    int Length = 0;
    if (std::sscanf(Text.c_str() + At, "%ux%u%n", &Width, &Height, &Length) != 2 || Width == 0 || Height == 0) {
      throw quiltool::CommandLineError("--display takes WxH[,WxH...] (800x600,1024x768), not " + Text);
    }
    Modes.emplace_back(Width, Height);
    At += Length;
    if (At == Text.size()) break;
    if (Text[At] != ',') throw quiltool::CommandLineError("--display takes WxH[,WxH...], not " + Text);
    ++At;
  }
  return Modes;
}

// A list of words or numbers split at commas.
std::vector<std::string> Split(const std::string &Text) {
  std::vector<std::string> Words;
  for (size_t At = 0; At <= Text.size();) {
    size_t Comma = Text.find(',', At);
    Words.push_back(Text.substr(At, Comma == std::string::npos ? std::string::npos : Comma - At));
    if (Comma == std::string::npos) break;
    At = Comma + 1;
  }
  return Words;
}

std::vector<uint32_t> ParseUids(const std::string &Text) {
  std::vector<uint32_t> Uids;
  for (const std::string &Word : Split(Text)) {
    unsigned Uid = 0;
    int Length = 0;
    if (std::sscanf(Word.c_str(), "%u%n", &Uid, &Length) != 1 || (size_t)Length != Word.size() || Uid > 99) {
      throw quiltool::CommandLineError("--serial takes UID[,UID...] (0,1), UIDs from 0 to 99, not " + Text);
    }
    Uids.push_back(Uid);
  }
  return Uids;
}

std::vector<EFI_DRIVER_HEALTH_STATUS> ParseHealthStates(const std::string &Text) {
  static const char *const kNames[] = {"healthy", "repair", "configure", "failed", "reconnect", "reboot"};
  std::vector<EFI_DRIVER_HEALTH_STATUS> States;
  for (const std::string &Word : Split(Text)) {
    size_t State = 0;
    while (State < 6 && Word != kNames[State]) State++;
    if (State == 6) {
      throw quiltool::CommandLineError(
          "--driver-health takes healthy, repair, configure, failed, reconnect or reboot, not " + Word);
    }
    States.push_back((EFI_DRIVER_HEALTH_STATUS)State);
  }
  return States;
}

bool Fail(const std::string &What) {
  std::fprintf(stderr, "quil-dxe-run: %s\n", What.c_str());
  return false;
}

// The display's graphics output on the console handle as well.
bool InstallDisplay(EFI_SYSTEM_TABLE *St) {
  EFI_HANDLE Controller = devices::AddDisplayController(2, Settings().DisplayModes);
  if (Controller == nullptr) return Fail("the display cannot be added");
  St->BootServices->ConnectController(Controller, nullptr, nullptr, TRUE);
  VOID *Gop = nullptr;
  EFI_HANDLE Output = devices::DisplayOutput(Controller);
  if (Output == nullptr ||
      EFI_ERROR(St->BootServices->HandleProtocol(Output, &gEfiGraphicsOutputProtocolGuid, &Gop)) ||
      EFI_ERROR(St->BootServices->InstallProtocolInterface(&St->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                                                           EFI_NATIVE_INTERFACE, Gop))) {
    return Fail("the display's graphics output cannot be put on the console");
  }
  return true;
}

}  // namespace

bool ParseOption(int Argc, char **Argv, int *Index) {
  std::string Arg = Argv[*Index];
  if (Arg != "--disk" && Arg != "--nic" && Arg != "--display" && Arg != "--smbios" && Arg != "--serial" &&
      Arg != "--driver-health") {
    return false;
  }
  if (*Index + 1 >= Argc) throw quiltool::CommandLineError("option " + Arg + " needs a value");
  std::string Value = Argv[++*Index];
  Options &O = Settings();
  if (Arg == "--disk") {
    O.Disks.push_back(Value);
  } else if (Arg == "--nic") {
    O.Nics.push_back(ParseNic(Value));
  } else if (Arg == "--display") {
    O.DisplayModes = ParseModes(Value);
  } else if (Arg == "--serial") {
    O.SerialUids = ParseUids(Value);
  } else if (Arg == "--driver-health") {
    O.HealthStates = ParseHealthStates(Value);
  } else {
    O.Smbios = Value;
  }
  return true;
}

bool Install() {
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  Options &O = Settings();
  if (EFI_ERROR(pcdstd::Install(St))) return Fail("the PCD tokens cannot be installed");
  O.TokensAtStart.clear();
  for (UINTN Token = kFirstDxeToken; Token <= kLastDxeToken; Token++) O.TokensAtStart.emplace_back(Token, pcdstd::Get(Token));
  bool NeedDevices = !O.Nics.empty() || !O.DisplayModes.empty() || !O.HealthStates.empty();
  // The RAM disks are the system's own driver's (Memvolume), when it is
  // given: the storage stand-in brings no RAM disk protocol of its own.
  if ((NeedDevices || !O.Disks.empty()) && EFI_ERROR(storage::Install(St, false))) {
    return Fail("the storage drivers cannot be installed");
  }
  if (NeedDevices && (EFI_ERROR(devices::Install(St)) || EFI_ERROR(nicstd::Install(St)))) {
    return Fail("the device stand-ins cannot be installed");
  }
  for (size_t Port = 0; Port < O.Disks.size(); ++Port) {
    if (storage::AddDiskImage(O.Disks[Port], {.DevicePath = storage::SataDiskPath((uint16_t)Port)}) == nullptr) {
      return Fail(O.Disks[Port] + ": cannot serve as a disk (missing, or its size is no multiple of 512)");
    }
  }
  for (const nicstd::NicScript &Script : O.Nics) {
    if (nicstd::AddNic(Script).Pci == nullptr) return Fail("a network controller cannot be added");
  }
  if (!O.DisplayModes.empty() && !InstallDisplay(St)) return false;
  if (!O.SerialUids.empty() &&
      (EFI_ERROR(serialports::Install(St)) || EFI_ERROR(serialports::AddConsolePorts(O.SerialUids)))) {
    return Fail("the serial ports cannot be added");
  }
  if (!O.HealthStates.empty() && devices::AddDriverHealthStates(O.HealthStates).size() != O.HealthStates.size()) {
    return Fail("a driver-health instance cannot be added");
  }
  if (!O.Smbios.empty()) {
    std::vector<uint8_t> Table;
    std::string Problem;
    if (!smbiosstd::ReadTableFile(O.Smbios, &Table, &Problem)) return Fail(O.Smbios + ": " + Problem);
    if (EFI_ERROR(smbiosstd::Install(St, Table))) return Fail(O.Smbios + ": a structure does not fit in the table");
  }
  return true;
}

void Report() {
  for (const auto &[Token, Value] : Settings().TokensAtStart) {
    uint64_t Now = pcdstd::Get(Token);
    if (Now != Value) {
      std::fprintf(stderr, "quil-dxe-run: PCD token 0x%02X set to %llu\n", (unsigned)Token, (unsigned long long)Now);
    }
  }
}

}  // namespace rundevices
