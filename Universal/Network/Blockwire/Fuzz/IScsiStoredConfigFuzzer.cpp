// libFuzzer target: any bytes as the variables the driver reads from
// storage, "I_NAME", a port's session and CHAP variables and
// "iSCSIDeviceList", read as the form meets them (the port's entry, the
// form's data of that port, the device list reconciled on the first
// extract) and as Start does (the session's configuration). Byte 0 says
// which variables exist (bits 0-3) and whether the session or CHAP variable
// is one byte short (bits 4-5); byte 1 is the length of "I_NAME". The name,
// the session and CHAP variables follow (missing bytes read as zero), the
// rest is the device list. The port is a controller without TCP, so no
// input reaches the network.
#include "../IScsiDriver.h"
#include "../IScsiForm.h"
#include "../Test/TestNic.h"
#include "FuzzFirmware.h"

#include <HiiServices/HiiServices.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Sim/Fuzz.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

EFI_GUID kChapGuid = {0x786EC0AC, 0x65AE, 0x4D1B, {0xB1, 0x37, 0x0D, 0x11, 0x0A, 0x48, 0x37, 0x97}};
const testnic::Mac kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
testnic::Nic *gNic = nullptr;

void Check(bool Holds, const char *What) {
  if (!Holds) {
    std::fprintf(stderr, "stored configuration: %s\n", What);
    std::abort();
  }
}

bool Terminated(const char *Text, size_t Size) { return strnlen(Text, Size) < Size; }

// The input in order; what it lacks reads as zero.
struct Reader {
  const uint8_t *Data;
  size_t Size;
  std::vector<uint8_t> Take(size_t Count) {
    std::vector<uint8_t> Out(Count, 0);
    size_t Have = Count < Size ? Count : Size;
    if (Have != 0) {
      std::memcpy(Out.data(), Data, Have);
    }
    Data += Have;
    Size -= Have;
    return Out;
  }
};

void Store(const char16_t *Name, EFI_GUID *Guid, bool Present, const std::vector<uint8_t> &Value) {
  gRT->SetVariable(const_cast<CHAR16 *>(Name), Guid, Present ? 3 : 0, Present ? Value.size() : 0,
                   const_cast<uint8_t *>(Value.data()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  blockwirefuzz::StartFirmwareOnce();
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  EFI_HANDLE Self = hostfw::FirmwareImageHandle();
  Check(!EFI_ERROR(hiisvc::Install(St)), "HII services");
  UefiDevicePathLibConstructor(Self, St);
  UefiLibConstructor(Self, St);
  UefiHiiServicesLibConstructor(Self, St);
  gNic = testnic::Add(kMac, 3, {}, false).release();
  Check(gNic != nullptr, "controller");
  return 0;
}

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return -1;
  }
  const uint8_t Flags = Data[0];
  Reader In = {Data + 2, Size - 2};
  std::vector<uint8_t> Name = In.Take(Data[1]);
  std::vector<uint8_t> Session = In.Take(sizeof(IScsiPortVariable) - ((Flags >> 4) & 1));
  std::vector<uint8_t> Chap = In.Take(sizeof(IScsiPortChapVariable) - ((Flags >> 5) & 1));
  std::vector<uint8_t> List = In.Take(In.Size);
  std::u16string Port = testnic::MacName(kMac);
  Store(u"I_NAME", &gEfiIScsiInitiatorNameProtocolGuid, Flags & 1, Name);
  Store(Port.c_str(), &gEfiIScsiInitiatorNameProtocolGuid, Flags & 2, Session);
  Store(Port.c_str(), &kChapGuid, Flags & 4, Chap);
  Store(u"iSCSIDeviceList", &IScsiSetupFormsetGuid, Flags & 8, List);

  {
    blockwirefuzz::PoolCheck Pool;
    // The form as the driver loads it, with the port's entry, then
    // everything it shows of the port; the form goes with the input, so
    // that its strings do not pile up over the run.
    Check(!EFI_ERROR(IScsiFormSetup()), "form");
    Check(!EFI_ERROR(IScsiFormPortEntry(hostfw::FirmwareImageHandle(), gNic->Handle, TRUE)), "port entry");
    Check(mIScsiPortEntryCount == 1, "one entry");
    IScsiPortFormEntry *Entry = BASE_CR(mIScsiPortEntries.ForwardLink, IScsiPortFormEntry, Link);
    Check(Terminated(Entry->SessionConfigData.TargetName, sizeof Entry->SessionConfigData.TargetName) &&
              Terminated(Entry->AuthConfigData.CHAPName, sizeof Entry->AuthConfigData.CHAPName) &&
              Terminated(Entry->AuthConfigData.ReverseCHAPName, sizeof Entry->AuthConfigData.ReverseCHAPName),
          "entry texts unterminated");
    mIScsiSetupContext->Current = Entry;
    EFI_STRING Progress = nullptr, Results = nullptr;
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = &mIScsiSetupContext->ConfigAccess;
    if (!EFI_ERROR(Access->ExtractConfig(Access, nullptr, &Progress, &Results))) {
      gBS->FreePool(Results);
    }
    Check(!EFI_ERROR(IScsiFormPortEntry(hostfw::FirmwareImageHandle(), gNic->Handle, FALSE)), "entry removed");
    IScsiFormTeardown(hostfw::FirmwareImageHandle());
  }

  // The reconciled list names the one port there is.
  UINTN ListSize = 0;
  uint8_t Written[64] = {};
  ListSize = sizeof Written;
  Check(!EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"iSCSIDeviceList"), &IScsiSetupFormsetGuid, nullptr,
                                    &ListSize, Written)),
        "device list written");
  Check(ListSize == 1 + sizeof(IScsiMacInfo) && Written[0] == 1 && std::memcmp(Written + 1, kMac.data(), 6) == 0,
        "device list of the port present");

  {
    blockwirefuzz::PoolCheck Pool;
    // Start: the session's configuration.
    static IScsiPortInstance Instance;
    std::memset(&Instance, 0, sizeof Instance);
    Instance.Image = hostfw::FirmwareImageHandle();
    Instance.Controller = gNic->Handle;
    if (!EFI_ERROR(IScsiReadConfig(&Instance))) {
      IScsiSessionRecord &S = Instance.Session;
      Check(Terminated(S.InitiatorName, sizeof S.InitiatorName), "initiator name unterminated");
      Check(Terminated(S.ConfigData.NvData.TargetName, sizeof S.ConfigData.NvData.TargetName), "target name");
      const IScsiPortChapVariable &A = S.AuthData.AuthConfig;
      Check(Terminated(A.CHAPName, sizeof A.CHAPName) && Terminated(A.CHAPSecret, sizeof A.CHAPSecret) &&
                Terminated(A.ReverseCHAPName, sizeof A.ReverseCHAPName) &&
                Terminated(A.ReverseCHAPSecret, sizeof A.ReverseCHAPSecret),
            "CHAP texts unterminated");
    }
  }
  return 0;
}
