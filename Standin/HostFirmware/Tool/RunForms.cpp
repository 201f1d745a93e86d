// Form sets in quil-dxe-run:
//
//   --forms GUID|all       show that form set (every one in turn with "all")
//                          once the drivers run, through the form browser
//                          and the display engine loaded among the drivers
//   --platform-lang TAG    the PlatformLang variable before any image starts
//
// The HII services and the form browser are always in the firmware, so that
// drivers can register their forms. With --terminal the console takes the
// terminal's size as its first text mode.
#include "RunForms.h"

#include <FormBrowser/FormBrowser.h>
#include <HiiServices/HiiServices.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../../../Tools/Common/ToolSupport.h"

namespace runforms {
namespace {

struct Options {
  std::string FormSet;      // "", "all" or a GUID
  std::string PlatformLang;
};

Options &Settings() {
  static Options O;
  return O;
}

bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
  unsigned D1, D2, D3, B[8];
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D1, &D2, &D3, &B[0], &B[1], &B[2], &B[3], &B[4],
                  &B[5], &B[6], &B[7]) != 11)
    return false;
  Guid->Data1 = D1;
  Guid->Data2 = (UINT16)D2;
  Guid->Data3 = (UINT16)D3;
  for (int I = 0; I < 8; I++) Guid->Data4[I] = (UINT8)B[I];
  return true;
}

std::string GuidText(const EFI_GUID &G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

bool ShowOne(const EFI_GUID &Guid) {
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = formbrowser::SendFormSet(Guid, 0, &Request);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "quil-dxe-run: form set %s: status 0x%llx\n", GuidText(Guid).c_str(), (unsigned long long)Status);
    return false;
  }
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) std::fprintf(stderr, "quil-dxe-run: the form set asks for a reset\n");
  return true;
}

}  // namespace

bool ParseOption(int Argc, char **Argv, int *Index) {
  std::string Arg = Argv[*Index];
  if (Arg != "--forms" && Arg != "--platform-lang") {
    return false;
  }
  if (*Index + 1 >= Argc) throw quiltool::CommandLineError("option " + Arg + " needs a value");
  (Arg == "--forms" ? Settings().FormSet : Settings().PlatformLang) = Argv[++*Index];
  return true;
}

void Prepare(hostfw::Config *Firmware) {
  winsize Size{};
  if (Firmware->TerminalConsole && isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) == 0 &&
      Size.ws_col > 0 && Size.ws_row > 0)
    Firmware->TextModes.insert(Firmware->TextModes.begin(), {Size.ws_col, Size.ws_row});
}

bool Install() {
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  if (EFI_ERROR(hiisvc::Install(St)) || EFI_ERROR(formbrowser::Install(St))) {
    std::fputs("quil-dxe-run: the HII services or the form browser cannot be installed\n", stderr);
    return false;
  }
  if (!Settings().PlatformLang.empty()) {
    static EFI_GUID Global = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
    std::string Value = Settings().PlatformLang;
    St->RuntimeServices->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &Global,
                                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                     Value.size() + 1, Value.data());
  }
  return true;
}

bool Show() {
  const std::string &Wanted = Settings().FormSet;
  if (Wanted.empty()) return true;
  if (Wanted == "all") {
    bool Shown = true;
    for (const EFI_GUID &Guid : formbrowser::FormSets()) Shown = ShowOne(Guid) && Shown;
    return Shown;
  }
  EFI_GUID Guid;
  if (!ParseGuid(Wanted, &Guid)) {
    std::fprintf(stderr, "quil-dxe-run: --forms takes a GUID (8-4-4-4-12) or all, not %s\n", Wanted.c_str());
    return false;
  }
  return ShowOne(Guid);
}

}  // namespace runforms
