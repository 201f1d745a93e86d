// libFuzzer target: any bytes as the controller's stored configuration.
// Each input is written as the variable named by the NIC's MAC string, the
// driver is started on the NIC (the entry reads the variable, Start reads it
// again and applies what it took) and stopped again. The first byte's low
// bit keeps the bytes as they are; otherwise their checksum is mended, so
// that the records and data behind a sound sum are reached too.
#include <Sim/Fuzz.h>

#include "InetcoreFuzzWorld.h"

#include <Library/NetLib.h>

#include <chrono>
#include <vector>

namespace {

CHAR16 kVariableName[] = u"02005E100001";

using inetcorefuzz::Check;

EFI_STATUS Store(const std::vector<uint8_t> &Bytes) {
  return gRT->SetVariable(kVariableName, &gEfiIp4Config2ProtocolGuid,
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes.size(),
                          const_cast<uint8_t *>(Bytes.data()));
}

// Stops the driver wherever it runs: it sits on the NIC's managed-network
// child, not on the NIC itself.
void StopEverywhere() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  Check(!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles)), "handles");
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->DisconnectController(Handles[Index], hostfw::FirmwareImageHandle(), nullptr);
  }
  gBS->FreePool(Handles);
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  static netstandin::Nic *Card = inetcorefuzz::StartWorld();
  if (Size < 1) {
    return -1;
  }
  std::vector<uint8_t> Variable(Data + 1, Data + Size);
  if ((Data[0] & 1) == 0 && Variable.size() >= 2) {
    Variable[0] = Variable[1] = 0;
    UINT16 Sum = (UINT16)~NetSumBlock(Variable.data(), (UINT32)Variable.size());
    Variable[0] = (uint8_t)Sum;
    Variable[1] = (uint8_t)(Sum >> 8);
  }
  if (Store(Variable) != EFI_SUCCESS) {
    return -1;
  }

  EFI_HANDLE Nic = netstandin::NicHandle(Card);
  // No stored configuration keeps the driver from starting: what the
  // protocol refuses is passed over.
  Check(!EFI_ERROR(gBS->ConnectController(Nic, nullptr, nullptr, TRUE)), "a stored variable stopped Start");
  {
    EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
    Check(!EFI_ERROR(gBS->HandleProtocol(Nic, &gEfiIp4Config2ProtocolGuid, (VOID **)&Config2)), "config2");
    // What Start took is the configuration the protocol reports: a known
    // policy, and items whose sizes fit what they are.
    UINT32 Policy = Ip4Config2PolicyMax;
    UINTN PolicySize = sizeof Policy;
    Check(!EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypePolicy, &PolicySize, &Policy)), "policy");
    Check(PolicySize == sizeof Policy && Policy < Ip4Config2PolicyMax, "known policy");
    for (UINT32 Type = Ip4Config2DataTypeManualAddress; Type <= Ip4Config2DataTypeDnsServer; Type++) {
      UINT8 Item[512];
      UINTN ItemSize = sizeof Item;
      EFI_STATUS Status = Config2->GetData(Config2, (EFI_IP4_CONFIG2_DATA_TYPE)Type, &ItemSize, Item);
      Check(EFI_ERROR(Status) || ItemSize % sizeof(EFI_IPv4_ADDRESS) == 0, "item of whole addresses");
    }
    netstandin::Pump(std::chrono::microseconds(0), std::chrono::milliseconds(1));
  }
  StopEverywhere();
  netstandin::TakeSent(Card);
  // Stopped, the driver leaves nothing on the NIC.
  VOID *Left = nullptr;
  Check(EFI_ERROR(gBS->HandleProtocol(Nic, &gEfiIp4Config2ProtocolGuid, &Left)), "stopped");
  return 0;
}
