// quil-dxe-run: runs DXE images of the host build (or PE32+ images of the
// firmware build) in the host firmware: loads and starts each driver in
// order, connects every controller, then starts the application.
//
//   quil-dxe-run [--variables FILE] [--terminal] [--no-connect] [--debug-log]
//                [--mount FOLDER] [--forms GUID|all] [--platform-lang TAG]
//                [--disk IMAGE] [--nic MAC[/VLAN...]] [--tap TAP[,MAC]] [--display WxH[,WxH...]]
//                [--smbios FILE] [--app IMAGE[:ENTRY]] [DRIVER[:ENTRY] ...]
//
// Exit status: the application's (0 for EFI_SUCCESS, 1 otherwise); 2 when an
// image cannot be loaded or the command line cannot be run; 0 after a reset
// (the reset type is printed). Every image file is checked before it is
// loaded (ImageFileCheck.h), and a variable file that the harness did not
// write is refused rather than overwritten.
#include <HostFirmware/Harness.h>
#include <Library/PrintLib.h>
#include <Sim/Machine.h>

#include "RunDevices.h"
#include "RunForms.h"
#include "RunNetwork.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../../Tools/Common/ToolSupport.h"
#include "ImageFileCheck.h"

namespace {

const char kUsage[] =
    "usage: quil-dxe-run [--variables FILE] [--terminal] [--no-connect] [--debug-log]\n"
    "                    [--mount FOLDER] [--forms GUID|all] [--platform-lang TAG]\n"
    "                    [--disk IMAGE] [--nic MAC[/VLAN...]] [--tap TAP[,MAC]] [--display WxH[,WxH...]]\n"
    "                    [--smbios FILE] [--serial UID[,UID...]] [--driver-health STATE[,STATE...]]\n"
    "                    [--app IMAGE[:ENTRY]] [DRIVER[:ENTRY] ...]\n"
    "  Loads and starts each DRIVER, connects every controller, then starts the application.\n"
    "  IMAGE and DRIVER are shared objects of the host build or PE32+ images of the firmware build;\n"
    "  ENTRY is the entry symbol of a shared object (default _ModuleEntryPoint).\n"
    "  --variables FILE  keeps the non-volatile variables in FILE (made if missing)\n"
    "  --terminal        consoles on this terminal instead of the recorded screen\n"
    "  --no-connect      no ConnectController pass after the drivers\n"
    "  --debug-log       prints what the images wrote to the debug port\n"
    "  --mount FOLDER    offers FOLDER as a simple file system\n"
    "  --forms GUID|all  shows that form set (or every one installed) after the drivers;\n"
    "                    given again, each in turn\n"
    "  --platform-lang TAG  sets PlatformLang before the drivers start\n"
    "  --disk IMAGE      a SATA disk over the image file (repeatable)\n"
    "  --nic MAC[/VLAN...]  a network controller with its port, VLANs and sample setup forms (repeatable)\n"
    "  --display WxH[,WxH...]  a display with these modes, its graphics output on the console\n"
    "  --smbios FILE     SMBIOS tables from a table file (dmidecode --dump-bin layout)\n"
    "  --tap TAP[,MAC]   a network controller over a new TAP device in this namespace (repeatable)\n"
    "  --serial UID[,UID...]  serial ports with these ISA UIDs, terminal consoles beside the console\n"
    "  --driver-health STATE[,STATE...]  a driver-health instance per state (healthy, repair,\n"
    "                    configure, failed, reconnect, reboot)\n"
    "  Exit status: the application's (0 for success, else 1); 2 when an image cannot be loaded.\n";

// Images and folders are named on the command line; this much of an image
// file is read to check it.
constexpr uint64_t kMaxImageFileBytes = quiltool::kMaxInputBytes;

struct Options {
  hostfw::Config Firmware;
  std::vector<std::string> Drivers;
  std::vector<std::string> Folders;
  std::string Application;
  bool Connect = true;
  bool DebugLog = false;
  bool Help = false;
};

Options Parse(int Argc, char **Argv) {
  Options Out;
  auto Value = [&](int &I, const std::string &Arg) -> std::string {
    if (I + 1 >= Argc) {
      throw quiltool::CommandLineError("option " + Arg + " needs a value");
    }
    return Argv[++I];
  };
  for (int I = 1; I < Argc; ++I) {
    std::string Arg = Argv[I];
    if (Arg == "--help" || Arg == "-h") {
      Out.Help = true;
    } else if (Arg == "--variables") {
      Out.Firmware.VariableFile = Value(I, Arg);
    } else if (Arg == "--terminal") {
      Out.Firmware.TerminalConsole = true;
    } else if (Arg == "--no-connect") {
      Out.Connect = false;
    } else if (Arg == "--debug-log") {
      Out.DebugLog = true;
    } else if (Arg == "--mount") {
      Out.Folders.push_back(Value(I, Arg));
    } else if (Arg == "--app") {
      if (!Out.Application.empty()) {
        throw quiltool::CommandLineError("option --app is given more than once");
      }
      Out.Application = Value(I, Arg);
    } else if (runforms::ParseOption(Argc, Argv, &I) || rundevices::ParseOption(Argc, Argv, &I) ||
               runnetwork::ParseOption(Argc, Argv, &I)) {
    } else if (!Arg.empty() && Arg[0] != '-') {
      Out.Drivers.push_back(Arg);
    } else {
      throw quiltool::CommandLineError("unknown option " + Arg);
    }
  }
  if (!Out.Help && Out.Drivers.empty() && Out.Application.empty()) {
    throw quiltool::CommandLineError("nothing to run: name a driver or an application (--app)");
  }
  return Out;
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

// "Not Found (0x800000000000000E)": the firmware's own status texts.
std::string StatusText(EFI_STATUS Status) {
  char Text[64];
  AsciiBufferPrint(Text, sizeof Text, "%r", Status);
  char Number[24];
  std::snprintf(Number, sizeof Number, " (0x%llX)", (unsigned long long)Status);
  return std::string(Text) + Number;
}

// Exit status of a run that loads nothing: an image or the variable file is refused.
constexpr int kNotLoaded = 2;

// Refuses, by its name, an image file the harness must not load.
void CheckImage(const std::string &Spec) {
  std::string Path, Entry;
  SplitEntry(Spec, &Path, &Entry);
  std::vector<uint8_t> File = quiltool::ForInput(Path, [&] {
    try {
      return quiltool::ReadInput(Path, kMaxImageFileBytes);
    } catch (const quiltool::Failure &Error) {
      throw quiltool::Failure(Error.what(), Error.Where(), 0, kNotLoaded);
    }
  });
  std::string Problem = quildxerun::ImageFileProblem(File, Entry);
  if (!Problem.empty()) {
    throw quiltool::Failure(Problem, Path, 0, kNotLoaded);
  }
}

// Loads and starts one image; false when it could not be loaded.
bool RunImage(const std::string &Spec, hostfw::ImageKind Kind, EFI_STATUS *Status) {
  std::string Path, Entry;
  SplitEntry(Spec, &Path, &Entry);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Loaded = hostfw::LoadImageFile(Path, &Image, Kind, Entry);
  if (EFI_ERROR(Loaded)) {
    std::fprintf(stderr, "quil-dxe-run: %s: cannot be loaded: %s\n", Path.c_str(), StatusText(Loaded).c_str());
    return false;
  }
  *Status = hostfw::SystemTable()->BootServices->StartImage(Image, nullptr, nullptr);
  std::fprintf(stderr, "quil-dxe-run: %s returned %s\n", Path.c_str(), StatusText(*Status).c_str());
  return true;
}

int Run(Options &Settings) {
  for (const std::string &Driver : Settings.Drivers) {
    CheckImage(Driver);
  }
  if (!Settings.Application.empty()) {
    CheckImage(Settings.Application);
  }
  const std::string &Variables = Settings.Firmware.VariableFile;
  if (!Variables.empty() && !hostfw::IsVariableFile(Variables)) {
    throw quiltool::Failure("is not a variable file this harness wrote; it is left as it is", Variables, 0, kNotLoaded);
  }
  sim::Machine::Current().Reset();
  runforms::Prepare(&Settings.Firmware);
  hostfw::Start(Settings.Firmware);
  if (!runforms::Install() || !rundevices::Install() || !runnetwork::Install()) {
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
  runnetwork::Remove();
  if (Settings.DebugLog) {
    std::fputs(sim::Machine::Current().DebugLog().c_str(), stderr);
  }
  rundevices::Report();
  if (Reset.Happened) {
    static const char *const kNames[] = {"cold", "warm", "shutdown", "platform-specific"};
    std::fprintf(stderr, "quil-dxe-run: %s reset%s\n", (unsigned)Reset.Type < 4 ? kNames[Reset.Type] : "unknown",
                 Reset.ByWatchdog ? " by the watchdog" : "");
    Exit = 0;
  }
  hostfw::Stop();
  return Exit;
}

}  // namespace

int main(int Argc, char **Argv) {
  return quiltool::RunMain("quil-dxe-run", [&] {
    Options Settings = Parse(Argc, Argv);
    if (Settings.Help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    return Run(Settings);
  });
}
