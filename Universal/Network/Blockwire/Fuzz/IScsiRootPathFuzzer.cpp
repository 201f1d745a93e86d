// libFuzzer target: any bytes as the root path of a DHCP offer, read into
// a configuration as the offer filter does. A root path that fails leaves
// the configuration as it was; one that is taken changes only the target's
// fields and leaves a terminated, valid target name.
#include "../IScsiTcpIo.h"
#include "FuzzFirmware.h"

#include <Sim/Fuzz.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void Check(bool Holds, const char *What) {
  if (!Holds) {
    std::fprintf(stderr, "root path: %s\n", What);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  blockwirefuzz::StartFirmwareOnce();
  return 0;
}

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  // A DHCP option holds at most 255 bytes.
  if (Size > 255) {
    return -1;
  }
  blockwirefuzz::PoolCheck Pool;
  IScsiSessionConfigData Config;
  std::memset(&Config, 0x5A, sizeof Config);
  Config.NvData.TargetName[sizeof Config.NvData.TargetName - 1] = '\0';
  const IScsiSessionConfigData Before = Config;
  // The option in a block of its own size, so that reads past it are seen.
  std::vector<char> Option(Data, Data + Size);
  EFI_STATUS Status = IScsiParseRootPath(Option.data(), (UINT8)Size, &Config);
  if (EFI_ERROR(Status)) {
    Check(std::memcmp(&Config, &Before, sizeof Config) == 0, "a failed root path changed the configuration");
    return 0;
  }

  IScsiPortVariable &Nv = Config.NvData;
  size_t NameLength = strnlen(Nv.TargetName, sizeof Nv.TargetName);
  Check(NameLength > 0 && NameLength < sizeof Nv.TargetName, "target name unterminated or empty");
  Check(!EFI_ERROR(IScsiIsNameValid(Nv.TargetName, NameLength)), "target name not valid");
  // Everything but the target's address, port, LUN and name is as it was.
  IScsiSessionConfigData Other = Config;
  std::memcpy(Other.NvData.TargetIp, Before.NvData.TargetIp, sizeof Other.NvData.TargetIp);
  Other.NvData.TargetPort = Before.NvData.TargetPort;
  std::memcpy(Other.NvData.BootLun, Before.NvData.BootLun, sizeof Other.NvData.BootLun);
  std::memcpy(Other.NvData.TargetName, Before.NvData.TargetName, sizeof Other.NvData.TargetName);
  Check(std::memcmp(&Other, &Before, sizeof Other) == 0, "a root path changed more than the target");
  return 0;
}
