// Form sets in quil-dxe-run:
//
//   --forms GUID|all       show that form set (every one in turn with "all")
//                          once the drivers run, through the form browser
//                          and the display engine loaded among the drivers;
//                          a form set that several package lists hold (one
//                          per controller) is shown for each, those added
//                          while an earlier one is shown included; given
//                          again, the form sets are shown in that order
//   --platform-lang TAG    the PlatformLang variable before any image starts
//
// The HII services and the form browser are always in the firmware, so that
// drivers can register their forms. With --terminal the console takes the
// terminal's size as its first text mode.
#include "RunForms.h"

#include <FormBrowser/FormBrowser.h>
#include <HiiServices/HiiServices.h>
#include <Protocol/HiiDatabase.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../../../Tools/Common/ToolSupport.h"

namespace runforms {
namespace {

struct Options {
  std::vector<std::string> FormSets;  // "all" or GUIDs, in order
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

bool Report(const EFI_GUID &Guid, EFI_STATUS Status, EFI_BROWSER_ACTION_REQUEST Request) {
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "quil-dxe-run: form set %s: status 0x%llx\n", GuidText(Guid).c_str(), (unsigned long long)Status);
    return false;
  }
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) std::fprintf(stderr, "quil-dxe-run: the form set asks for a reset\n");
  return true;
}

bool ShowOne(const EFI_GUID &Guid) {
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  return Report(Guid, formbrowser::SendFormSet(Guid, 0, &Request), Request);
}

// The package lists whose forms hold the form set Guid, in the database's order.
std::vector<EFI_HII_HANDLE> ListsHolding(const EFI_GUID &Guid) {
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  std::vector<EFI_HII_HANDLE> Out;
  if (EFI_ERROR(Bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database))) return Out;
  UINTN Size = 0;
  Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, nullptr);
  std::vector<EFI_HII_HANDLE> Lists(Size / sizeof(EFI_HII_HANDLE));
  if (Lists.empty() ||
      EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Lists.data())))
    return Out;
  for (EFI_HII_HANDLE List : Lists) {
    UINTN Bytes = 0;
    Database->ExportPackageLists(Database, List, &Bytes, nullptr);
    std::vector<uint8_t> Export(Bytes);
    if (Bytes == 0 ||
        EFI_ERROR(Database->ExportPackageLists(Database, List, &Bytes, (EFI_HII_PACKAGE_LIST_HEADER *)Export.data())))
      continue;
    bool Holds = false;
    for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= Export.size() && !Holds;) {
      uint32_t Header;
      std::memcpy(&Header, &Export[At], 4);
      uint32_t Length = Header & 0xFFFFFF;
      if (Length < 4 || Length > Export.size() - At) break;
      for (size_t Op = At + 4; (Header >> 24) == EFI_HII_PACKAGE_FORMS && Op + 2 <= At + Length && !Holds;) {
        uint8_t OpLength = Export[Op + 1] & 0x7F;
        if (OpLength < 2 || Op + OpLength > At + Length) break;
        Holds = Export[Op] == EFI_IFR_FORM_SET_OP && OpLength >= 2 + sizeof(EFI_GUID) &&
                std::memcmp(&Export[Op + 2], &Guid, sizeof Guid) == 0;
        Op += OpLength;
      }
      At += Length;
    }
    if (Holds) Out.push_back(List);
  }
  return Out;
}

// The form set for each package list holding it, until none is left unshown.
bool ShowEvery(const EFI_GUID &Guid) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  if (EFI_ERROR(hostfw::SystemTable()->BootServices->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr,
                                                                    (VOID **)&Browser)))
    return Report(Guid, EFI_NOT_FOUND, EFI_BROWSER_ACTION_REQUEST_NONE);
  std::vector<EFI_HII_HANDLE> Shown;
  for (;;) {
    std::vector<EFI_HII_HANDLE> Lists = ListsHolding(Guid);
    auto Next = std::find_if(Lists.begin(), Lists.end(), [&](EFI_HII_HANDLE List) {
      return std::find(Shown.begin(), Shown.end(), List) == Shown.end();
    });
    if (Next == Lists.end()) return !Shown.empty() || Report(Guid, EFI_NOT_FOUND, EFI_BROWSER_ACTION_REQUEST_NONE);
    EFI_HII_HANDLE List = *Next;
    Shown.push_back(List);
    EFI_GUID FormSet = Guid;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    if (!Report(Guid, Browser->SendForm(Browser, &List, 1, &FormSet, 0, nullptr, &Request), Request)) return false;
  }
}

}  // namespace

bool ParseOption(int Argc, char **Argv, int *Index) {
  std::string Arg = Argv[*Index];
  if (Arg != "--forms" && Arg != "--platform-lang") {
    return false;
  }
  if (*Index + 1 >= Argc) throw quiltool::CommandLineError("option " + Arg + " needs a value");
  if (Arg == "--forms") {
    Settings().FormSets.push_back(Argv[++*Index]);
  } else {
    Settings().PlatformLang = Argv[++*Index];
  }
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
  bool Shown = true;
  for (const std::string &Wanted : Settings().FormSets) {
    if (Wanted == "all") {
      for (const EFI_GUID &Guid : formbrowser::FormSets()) Shown = ShowOne(Guid) && Shown;
      continue;
    }
    EFI_GUID Guid;
    if (!ParseGuid(Wanted, &Guid)) {
      std::fprintf(stderr, "quil-dxe-run: --forms takes a GUID (8-4-4-4-12) or all, not %s\n", Wanted.c_str());
      return false;
    }
    Shown = ShowEvery(Guid) && Shown;
  }
  return Shown;
}

}  // namespace runforms
