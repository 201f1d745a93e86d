// Network controllers in quil-dxe-run:
//
//   --tap TAP[,MAC]   a NIC of the network stand-in over a new TAP device
//                     TAP in the current network namespace (MAC as six
//                     hexadecimal pairs joined by ':'; a default otherwise)
//
// Each NIC carries the simple network, managed-network, ARP and VLAN
// configuration protocols the network drivers bind to; the DPC protocol
// comes with the first one.
#include "RunNetwork.h"

#include <DpcStandin/DpcStandin.h>
#include <HostFirmware/Harness.h>
#include <NetworkStandin/NetworkStandin.h>

#include <cstdio>
#include <vector>

#include "../../../Tools/Common/ToolSupport.h"

namespace runnetwork {
namespace {

std::vector<netstandin::NicOptions> &Nics() {
  static auto *List = new std::vector<netstandin::NicOptions>;
  return *List;
}

netstandin::NicOptions ParseNic(const std::string &Value) {
  netstandin::NicOptions Options;
  size_t Comma = Value.find(',');
  Options.TapName = Value.substr(0, Comma);
  if (Options.TapName.empty() || Options.TapName.size() > 15) {
    throw quiltool::CommandLineError("--tap takes a TAP name of 1 to 15 characters, not '" + Value + "'");
  }
  if (Comma != std::string::npos) {
    unsigned B[6];
    char End;
    if (std::sscanf(Value.c_str() + Comma + 1, "%2x:%2x:%2x:%2x:%2x:%2x%c", &B[0], &B[1], &B[2], &B[3], &B[4], &B[5],
                    &End) != 6) {
      throw quiltool::CommandLineError("--tap takes a MAC address as 02:00:5e:10:00:01, not '" + Value + "'");
    }
    for (int I = 0; I < 6; I++) {
      Options.Mac[I] = (uint8_t)B[I];
    }
  }
  return Options;
}

}  // namespace

bool ParseOption(int Argc, char **Argv, int *Index) {
  if (std::string(Argv[*Index]) != "--tap") {
    return false;
  }
  if (*Index + 1 >= Argc) {
    throw quiltool::CommandLineError("option --tap needs a value");
  }
  Nics().push_back(ParseNic(Argv[++*Index]));
  return true;
}

bool Install() {
  if (Nics().empty()) {
    return true;
  }
  dpcstandin::Install();
  for (const netstandin::NicOptions &Options : Nics()) {
    std::string Error;
    if (netstandin::AddNic(Options, &Error) == nullptr) {
      std::fprintf(stderr, "quil-dxe-run: --tap %s: %s\n", Options.TapName.c_str(), Error.c_str());
      return false;
    }
  }
  return true;
}

void Remove() {
  if (Nics().empty()) {
    return;
  }
  // The drivers above the NICs stop first, as they would before the NIC's
  // own driver.
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    std::vector<EFI_HANDLE> All(Handles, Handles + Count);
    Bs->FreePool(Handles);
    for (EFI_HANDLE Handle : All) {
      Bs->DisconnectController(Handle, nullptr, nullptr);
    }
  }
  netstandin::RemoveAll();
  dpcstandin::Uninstall();
}

}  // namespace runnetwork
