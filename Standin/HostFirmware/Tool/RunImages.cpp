// quil-dxe-run: runs DXE images of the host build (or PE32+ images of the
// firmware build) in the host firmware: loads and starts each driver in
// order, connects every controller, then starts the application.
//
//   quil-dxe-run [--variables FILE] [--terminal] [--no-connect] [--debug-log]
//                [--mount FOLDER] [--app IMAGE[:ENTRY]] [DRIVER[:ENTRY] ...]
//
// Exit status: the application's (0 for EFI_SUCCESS, 1 otherwise); 2 when an
// image cannot be loaded; 0 after a reset (the reset type is printed).
#include <HostFirmware/Harness.h>
#include <Sim/Machine.h>

#include "RunForms.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  hostfw::Config Firmware;
  std::vector<std::string> Drivers;
  std::vector<std::string> Folders;
  std::string Application;
  bool Connect = true;
  bool DebugLog = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: quil-dxe-run [--variables FILE] [--terminal] [--no-connect] [--debug-log]\n"
               "                    [--mount FOLDER] [--forms GUID|all] [--platform-lang TAG]\n"
               "                    [--app IMAGE[:ENTRY]] [DRIVER[:ENTRY] ...]\n");
}

bool Parse(int Argc, char **Argv, Options *Out) {
  for (int I = 1; I < Argc; ++I) {
    std::string Arg = Argv[I];
    if (Arg == "--variables" && I + 1 < Argc) {
      Out->Firmware.VariableFile = Argv[++I];
    } else if (Arg == "--terminal") {
      Out->Firmware.TerminalConsole = true;
    } else if (Arg == "--no-connect") {
      Out->Connect = false;
    } else if (Arg == "--debug-log") {
      Out->DebugLog = true;
    } else if (Arg == "--mount" && I + 1 < Argc) {
      Out->Folders.push_back(Argv[++I]);
    } else if (Arg == "--app" && I + 1 < Argc) {
      Out->Application = Argv[++I];
    } else if (runforms::ParseOption(Argc, Argv, &I)) {
    } else if (!Arg.empty() && Arg[0] != '-') {
      Out->Drivers.push_back(Arg);
    } else {
      return false;
    }
  }
  return !Out->Drivers.empty() || !Out->Application.empty();
}

// IMAGE[:ENTRY]; a ':' inside a directory name is taken as part of the path.
void SplitEntry(const std::string &Spec, std::string *Path, std::string *Entry) {
  size_t Colon = Spec.rfind(':');
  if (Colon != std::string::npos && Spec.find('/', Colon) == std::string::npos && Colon + 1 < Spec.size()) {
    *Path = Spec.substr(0, Colon);
    *Entry = Spec.substr(Colon + 1);
  } else {
    *Path = Spec;
    *Entry = "_ModuleEntryPoint";
  }
}

// Loads and starts one image; false when it could not be loaded.
bool RunImage(const std::string &Spec, hostfw::ImageKind Kind, EFI_STATUS *Status) {
  std::string Path, Entry;
  SplitEntry(Spec, &Path, &Entry);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Loaded = hostfw::LoadImageFile(Path, &Image, Kind, Entry);
  if (EFI_ERROR(Loaded)) {
    std::fprintf(stderr, "quil-dxe-run: cannot load %s (status 0x%llx)\n", Path.c_str(), (unsigned long long)Loaded);
    return false;
  }
  *Status = hostfw::SystemTable()->BootServices->StartImage(Image, nullptr, nullptr);
  std::fprintf(stderr, "quil-dxe-run: %s returned 0x%llx\n", Path.c_str(), (unsigned long long)*Status);
  return true;
}

}  // namespace

int main(int Argc, char **Argv) {
  Options Settings;
  if (!Parse(Argc, Argv, &Settings)) {
    Usage();
    return 2;
  }
  sim::Machine::Current().Reset();
  runforms::Prepare(&Settings.Firmware);
  hostfw::Start(Settings.Firmware);
  if (!runforms::Install()) {
    return 2;
  }
  for (const std::string &Folder : Settings.Folders) {
    hostfw::MountHostFolder(Folder);
  }
  int Exit = 0;
  hostfw::ResetRecord Reset = hostfw::RunUntilReset([&] {
    EFI_STATUS Status = EFI_SUCCESS;
    for (const std::string &Driver : Settings.Drivers) {
      if (!RunImage(Driver, hostfw::ImageKind::Driver, &Status)) {
        Exit = 2;
        return;
      }
    }
    if (Settings.Connect) {
      hostfw::ConnectAll();
    }
    if (!runforms::Show()) {
      Exit = 1;
    }
    if (!Settings.Application.empty()) {
      if (!RunImage(Settings.Application, hostfw::ImageKind::Application, &Status)) {
        Exit = 2;
        return;
      }
      Exit = EFI_ERROR(Status) ? 1 : 0;
    }
  });
  // What the images wrote, as the terminal would have shown it.
  if (!Settings.Firmware.TerminalConsole) {
    std::fputs(hostfw::ConsoleTranscript().c_str(), stdout);
  }
  if (Settings.DebugLog) {
    std::fputs(sim::Machine::Current().DebugLog().c_str(), stderr);
  }
  if (Reset.Happened) {
    static const char *const kNames[] = {"cold", "warm", "shutdown", "platform-specific"};
    std::fprintf(stderr, "quil-dxe-run: %s reset%s\n", (unsigned)Reset.Type < 4 ? kNames[Reset.Type] : "unknown",
                 Reset.ByWatchdog ? " by the watchdog" : "");
    Exit = 0;
  }
  hostfw::Stop();
  return Exit;
}
