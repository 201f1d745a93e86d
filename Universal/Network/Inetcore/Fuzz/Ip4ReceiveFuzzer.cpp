// libFuzzer target: any frame into the IPv4 input path. The driver runs
// from its library on a stand-in NIC of the in-memory wire with a static
// address, a gateway, a joined group and three instances (UDP with ICMP
// errors, raw and promiscuous, ICMP) whose receives are taken and re-armed
// after every input; every 64th input lets the timers run (reassembly and
// receive ageing, IGMP). The first byte picks the frame's destination MAC.
// The world lives across inputs, as it would on a machine: what the path
// keeps (fragments, queued datagrams) must stay within its bounds.
#include <Sim/Fuzz.h>

#include "InetcoreFuzzWorld.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const netstandin::MacAddress kStation = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
const netstandin::MacAddress kPeer = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x77};

EFI_IPv4_ADDRESS Address(uint32_t Host) {
  return {{(UINT8)(Host >> 24), (UINT8)(Host >> 16), (UINT8)(Host >> 8), (UINT8)Host}};
}

struct Listener {
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  EFI_IP4_COMPLETION_TOKEN Token = {};
  bool Done = false;
};

void EFIAPI MarkDone(EFI_EVENT, VOID *Context) { static_cast<Listener *>(Context)->Done = true; }

struct World {
  netstandin::Nic *Card = nullptr;
  Listener Listeners[3];
  unsigned Inputs = 0;
};

using inetcorefuzz::Check;

World *Make() {
  auto *W = new World;
  W->Card = inetcorefuzz::StartWorld();
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  Check(!EFI_ERROR(Bs->ConnectController(netstandin::NicHandle(W->Card), nullptr, nullptr, TRUE)), "start");

  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  Bs->HandleProtocol(netstandin::NicHandle(W->Card), &gEfiIp4Config2ProtocolGuid, (VOID **)&Config2);
  Bs->HandleProtocol(netstandin::NicHandle(W->Card), &gEfiIp4ServiceBindingProtocolGuid, (VOID **)&Service);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Address(0xC0000202), Address(0xFFFFFF00)};
  EFI_IPv4_ADDRESS Gateway = Address(0xC0000201);
  Check(!EFI_ERROR(Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof Manual, &Manual)), "address");
  Check(!EFI_ERROR(Config2->SetData(Config2, Ip4Config2DataTypeGateway, sizeof Gateway, &Gateway)), "gateway");
  netstandin::SetArpEntry(W->Card, 0, 0xC0000201, kPeer);

  for (int Index = 0; Index < 3; Index++) {
    Listener &L = W->Listeners[Index];
    EFI_HANDLE Child = nullptr;
    Check(!EFI_ERROR(Service->CreateChild(Service, &Child)), "child");
    Bs->HandleProtocol(Child, &gEfiIp4ProtocolGuid, (VOID **)&L.Ip4);
    EFI_IP4_CONFIG_DATA Config = {};
    Config.DefaultProtocol = Index == 2 ? 1 : 17;
    Config.AcceptIcmpErrors = TRUE;
    Config.AcceptBroadcast = TRUE;
    Config.UseDefaultAddress = TRUE;
    Config.TimeToLive = 64;
    Config.ReceiveTimeout = 3000000;
    if (Index == 1) {
      Config.RawData = TRUE;
      Config.AcceptPromiscuous = TRUE;
    }
    Check(!EFI_ERROR(L.Ip4->Configure(L.Ip4, &Config)), "configure");
    Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkDone, &L, &L.Token.Event);
    Check(!EFI_ERROR(L.Ip4->Receive(L.Ip4, &L.Token)), "receive");
  }
  EFI_IPv4_ADDRESS Group = Address(0xE0010203);
  W->Listeners[0].Ip4->Groups(W->Listeners[0].Ip4, TRUE, &Group);
  return W;
}

// Reads what each instance got, as an application would, and re-arms.
void Serve(World *W) {
  for (Listener &L : W->Listeners) {
    if (!L.Done) {
      continue;
    }
    L.Done = false;
    EFI_IP4_RECEIVE_DATA *Rx = L.Token.Packet.RxData;
    if (Rx != nullptr) {
      volatile uint8_t Sum = 0;
      for (UINT32 Index = 0; Index < Rx->FragmentCount; Index++) {
        auto *Data = static_cast<uint8_t *>(Rx->FragmentTable[Index].FragmentBuffer);
        for (UINT32 At = 0; At < Rx->FragmentTable[Index].FragmentLength; At++) {
          Sum = Sum + Data[At];
        }
      }
      if (Rx->HeaderLength != 0) {
        Sum = Sum + reinterpret_cast<uint8_t *>(Rx->Header)[Rx->HeaderLength - 1];
      }
      gBS->SignalEvent(Rx->RecycleSignal);
    }
    L.Token.Packet.RxData = nullptr;
    L.Ip4->Receive(L.Ip4, &L.Token);
  }
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  static World *W = Make();
  if (Size == 0) {
    return -1;
  }
  static const netstandin::MacAddress Destinations[4] = {
      kStation, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}, {0x02, 0, 0, 0, 0, 9}};
  const netstandin::MacAddress &Destination = Destinations[Data[0] & 3];
  netstandin::Frame Frame(Destination.begin(), Destination.end());
  Frame.insert(Frame.end(), kPeer.begin(), kPeer.end());
  Frame.insert(Frame.end(), {0x08, 0x00});
  Frame.insert(Frame.end(), Data + 1, Data + Size);
  netstandin::Inject(W->Card, Frame);
  netstandin::Pump(std::chrono::microseconds(0), std::chrono::milliseconds(1));
  Serve(W);
  if (++W->Inputs % 64 == 0) {
    netstandin::Pump(std::chrono::microseconds(0), std::chrono::milliseconds(1100));
    Serve(W);
  }
  netstandin::TakeSent(W->Card);
  // Queued datagrams, fragments under reassembly and the frames they pin
  // are bounded; three listeners each hold at most one delivered frame.
  Check(netstandin::HeldReceiveBuffers(W->Card) <= IP4_ASSEMBLE_MAX_FRAGMENTS + 3 * 64, "receive buffers");
  return 0;
}
