// Inetcore against the Linux kernel, measured in one run and printed as
// ratios (the driver's figure over Linux's: above 1 is slower):
//   - the round trip of an echo request: the driver pinging Linux over a
//     TAP, against Linux pinging Linux between two namespaces over veth,
//     both timed the same way by this program;
//   - a stream of UDP datagrams of 65507 bytes (65535-byte IPv4 datagrams,
//     45 fragments each on a 1500-byte link) to a socket of this program,
//     from the driver over the TAP and from the second namespace over veth.
// Everything lives in namespaces the program makes: its own (the TAP, one
// veth end, the receiving sockets) and a second one held by a child.
#include <Test/InetcoreInProcess.h>

#include <DpcStandin/DpcStandin.h>
#include <NetworkStandin/LinuxPeer.h>
#include <NetworkStandin/NetworkStandin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPings = 400;
constexpr int kDatagrams = 300;
constexpr size_t kDatagram = 65507;
constexpr uint16_t kPort = 9999;

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "Ip4Bench: %s\n", What.c_str());
  std::exit(1);
}

void Sh(const std::string &Command) {
  linuxpeer::Result Result = linuxpeer::Run(Command);
  if (Result.ExitCode != 0) {
    Fail(Command + ": " + Result.Output);
  }
}

EFI_IPv4_ADDRESS Address(uint32_t Host) {
  return {{(UINT8)(Host >> 24), (UINT8)(Host >> 16), (UINT8)(Host >> 8), (UINT8)Host}};
}

struct Pending {
  EFI_IP4_COMPLETION_TOKEN Token = {};
  bool Done = false;
};

void EFIAPI MarkDone(EFI_EVENT, VOID *Context) { static_cast<Pending *>(Context)->Done = true; }

// The driver from its library on a NIC over the TAP, with 192.0.2.2/24.
struct Firmware {
  netstandin::Nic *Card = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;

  void Start(const std::string &Tap) {
    hostfw::Start();
    dpcstandin::Install();
    netstandin::NicOptions Options;
    Options.TapName = Tap;
    std::string Error;
    Card = netstandin::AddNic(Options, &Error);
    if (Card == nullptr) {
      Fail(Error);
    }
    if (EFI_ERROR(InetcoreStartInProcess()) ||
        EFI_ERROR(gBS->ConnectController(netstandin::NicHandle(Card), nullptr, nullptr, TRUE))) {
      Fail("the driver does not start");
    }
    EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
    gBS->HandleProtocol(netstandin::NicHandle(Card), &gEfiIp4Config2ProtocolGuid, (VOID **)&Config2);
    gBS->HandleProtocol(netstandin::NicHandle(Card), &gEfiIp4ServiceBindingProtocolGuid, (VOID **)&Service);
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Address(0xC0000202), Address(0xFFFFFF00)};
    if (Config2 == nullptr || Service == nullptr ||
        EFI_ERROR(Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof Manual, &Manual))) {
      Fail("no address");
    }
  }

  EFI_IP4_PROTOCOL *Child(uint8_t Protocol) {
    EFI_HANDLE Handle = nullptr;
    EFI_IP4_PROTOCOL *Ip4 = nullptr;
    if (EFI_ERROR(Service->CreateChild(Service, &Handle)) ||
        EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiIp4ProtocolGuid, (VOID **)&Ip4))) {
      Fail("no child");
    }
    EFI_IP4_CONFIG_DATA Config = {};
    Config.DefaultProtocol = Protocol;
    Config.UseDefaultAddress = TRUE;
    Config.TimeToLive = 64;
    if (EFI_ERROR(Ip4->Configure(Ip4, &Config))) {
      Fail("child not configured");
    }
    return Ip4;
  }

  void Stop() {
    NetUnloadImageBindings(hostfw::FirmwareImageHandle());
    netstandin::RemoveAll();
    dpcstandin::Uninstall();
    hostfw::Stop();
  }
};

// Serves the firmware until Done() or the deadline; false on a time-out.
bool Serve(const std::function<bool()> &Done, std::chrono::milliseconds Deadline = 5s) {
  return netstandin::PumpUntil(Done, Deadline);
}

// Mean round trip in microseconds of the driver's echo requests to Linux.
double FirmwarePing(Firmware &Fw) {
  EFI_IP4_PROTOCOL *Icmp = Fw.Child(1);
  std::vector<uint8_t> Request = {8, 0, 0, 0, 0x51, 0x51, 0, 0};
  Request.resize(8 + 56, 0x61);
  Pending Sent, Got;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkDone, &Sent, &Sent.Token.Event);
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkDone, &Got, &Got.Token.Event);
  EFI_IP4_TRANSMIT_DATA TxData = {};
  TxData.DestinationAddress = Address(0xC0000201);
  TxData.TotalDataLength = (UINT32)Request.size();
  TxData.FragmentCount = 1;
  TxData.FragmentTable[0] = {(UINT32)Request.size(), Request.data()};
  Sent.Token.Packet.TxData = &TxData;

  std::vector<double> Times;
  for (int Seq = 0; Seq < kPings + 20; Seq++) {
    Request[6] = (uint8_t)(Seq >> 8);
    Request[7] = (uint8_t)Seq;
    Request[2] = Request[3] = 0;
    uint32_t Sum = 0;
    for (size_t At = 0; At < Request.size(); At += 2) {
      Sum += (uint32_t)(Request[At] << 8 | Request[At + 1]);
    }
    while (Sum >> 16) {
      Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    Request[2] = (uint8_t)(~Sum >> 8);
    Request[3] = (uint8_t)~Sum;
    Sent.Done = Got.Done = false;
    Got.Token.Packet.RxData = nullptr;
    Icmp->Receive(Icmp, &Got.Token);
    auto Begin = Clock::now();
    if (EFI_ERROR(Icmp->Transmit(Icmp, &Sent.Token)) || !Serve([&] { return Got.Done && Sent.Done; })) {
      Fail("no echo reply");
    }
    double Us = std::chrono::duration<double, std::micro>(Clock::now() - Begin).count();
    if (Seq >= 20) {
      Times.push_back(Us);
    }
    gBS->SignalEvent(Got.Token.Packet.RxData->RecycleSignal);
  }
  double Total = 0;
  for (double T : Times) {
    Total += T;
  }
  return Total / Times.size();
}

// Mean round trip in microseconds of echo requests from this namespace to
// the second one over veth, timed as the driver's are: from the send to the
// reply read back, one after the other.
double LinuxPing() {
  int Socket = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (Socket < 0) {
    Fail("raw ICMP socket");
  }
  sockaddr_in To = {};
  To.sin_family = AF_INET;
  inet_pton(AF_INET, "198.51.100.2", &To.sin_addr);
  std::vector<uint8_t> Request(8 + 56, 0x61), Reply(2048);
  std::vector<double> Times;
  for (int Seq = 0; Seq < kPings + 20; Seq++) {
    Request[0] = 8;
    Request[1] = 0;
    Request[4] = 0x52;
    Request[5] = 0x52;
    Request[6] = (uint8_t)(Seq >> 8);
    Request[7] = (uint8_t)Seq;
    Request[2] = Request[3] = 0;
    uint32_t Sum = 0;
    for (size_t At = 0; At < Request.size(); At += 2) {
      Sum += (uint32_t)(Request[At] << 8 | Request[At + 1]);
    }
    while (Sum >> 16) {
      Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    Request[2] = (uint8_t)(~Sum >> 8);
    Request[3] = (uint8_t)~Sum;
    auto Begin = Clock::now();
    sendto(Socket, Request.data(), Request.size(), 0, (sockaddr *)&To, sizeof To);
    for (;;) {
      ssize_t Got = recv(Socket, Reply.data(), Reply.size(), 0);
      // The reply comes with its IPv4 header; the socket sees the request too.
      if (Got >= 28 && Reply[20] == 0 && Reply[26] == Request[6] && Reply[27] == Request[7]) {
        break;
      }
      if (Clock::now() - Begin > 5s) {
        Fail("no echo reply over veth");
      }
    }
    double Us = std::chrono::duration<double, std::micro>(Clock::now() - Begin).count();
    if (Seq >= 20) {
      Times.push_back(Us);
    }
  }
  close(Socket);
  double Total = 0;
  for (double T : Times) {
    Total += T;
  }
  return Total / Times.size();
}

int Receiver(const char *Address) {
  int Socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int Size = 64 * 1024 * 1024;
  setsockopt(Socket, SOL_SOCKET, SO_RCVBUFFORCE, &Size, sizeof Size);
  sockaddr_in Local = {};
  Local.sin_family = AF_INET;
  Local.sin_port = htons(kPort);
  inet_pton(AF_INET, Address, &Local.sin_addr);
  if (bind(Socket, (sockaddr *)&Local, sizeof Local) != 0) {
    Fail(std::string("bind ") + Address);
  }
  return Socket;
}

// Datagrams read from Socket (each whole, as the kernel reassembled it).
int Drain(int Socket) {
  static std::vector<uint8_t> Buffer(70000);
  int Count = 0;
  while (recv(Socket, Buffer.data(), Buffer.size(), 0) == (ssize_t)kDatagram) {
    Count++;
  }
  return Count;
}

// Megabytes per second of datagrams from the driver to a socket here.
double FirmwareStream(Firmware &Fw) {
  int Socket = Receiver("192.0.2.1");
  EFI_IP4_PROTOCOL *Udp = Fw.Child(17);
  std::vector<uint8_t> Datagram(8 + kDatagram, 0x5A);
  Datagram[0] = 0x27;
  Datagram[1] = 0x0F;
  Datagram[2] = kPort >> 8;
  Datagram[3] = kPort & 0xFF;
  Datagram[4] = (uint8_t)(Datagram.size() >> 8);
  Datagram[5] = (uint8_t)Datagram.size();
  Datagram[6] = Datagram[7] = 0;  // no UDP checksum
  // A few datagrams in flight, each with its own token.
  constexpr int kWindow = 4;
  Pending Tokens[kWindow];
  EFI_IP4_TRANSMIT_DATA TxData = {};
  TxData.DestinationAddress = Address(0xC0000201);
  TxData.TotalDataLength = (UINT32)Datagram.size();
  TxData.FragmentCount = 1;
  TxData.FragmentTable[0] = {(UINT32)Datagram.size(), Datagram.data()};
  for (Pending &T : Tokens) {
    gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkDone, &T, &T.Token.Event);
    T.Token.Packet.TxData = &TxData;
    T.Done = true;
  }
  int Sent = 0, Received = 0;
  auto Begin = Clock::now();
  auto Deadline = Begin + 60s;
  while (Received < kDatagrams && Clock::now() < Deadline) {
    for (Pending &T : Tokens) {
      if (T.Done && Sent < kDatagrams) {
        T.Done = false;
        if (EFI_ERROR(Udp->Transmit(Udp, &T.Token))) {
          Fail("transmit");
        }
        Sent++;
      }
    }
    netstandin::Pump(std::chrono::microseconds(200), std::chrono::milliseconds(1));
    Received += Drain(Socket);
    if (Sent == kDatagrams && std::all_of(std::begin(Tokens), std::end(Tokens), [](Pending &T) { return T.Done; })) {
      // The last ones are in the kernel now.
      auto Settle = Clock::now() + 200ms;
      while (Received < kDatagrams && Clock::now() < Settle) {
        Received += Drain(Socket);
      }
      break;
    }
  }
  double Seconds = std::chrono::duration<double>(Clock::now() - Begin).count();
  close(Socket);
  if (Received < kDatagrams * 9 / 10) {
    Fail("the driver's datagrams did not arrive: " + std::to_string(Received));
  }
  return Received * (double)kDatagram / Seconds / 1e6;
}

// Megabytes per second of the same datagrams from the second namespace.
double LinuxStream(const linuxpeer::Namespace &Peer) {
  int Socket = Receiver("198.51.100.1");
  auto Begin = Clock::now();
  pid_t Sender = fork();
  if (Sender == 0) {
    int Ns = open(("/proc/" + std::to_string(Peer.Pid()) + "/ns/net").c_str(), O_RDONLY);
    if (Ns < 0 || setns(Ns, CLONE_NEWNET) != 0) {
      _exit(1);
    }
    int Out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in To = {};
    To.sin_family = AF_INET;
    To.sin_port = htons(kPort);
    inet_pton(AF_INET, "198.51.100.1", &To.sin_addr);
    std::vector<uint8_t> Datagram(kDatagram, 0x5A);
    for (int Index = 0; Index < kDatagrams; Index++) {
      sendto(Out, Datagram.data(), Datagram.size(), 0, (sockaddr *)&To, sizeof To);
    }
    _exit(0);
  }
  int Received = 0;
  auto Deadline = Begin + 30s;
  while (Received < kDatagrams && Clock::now() < Deadline) {
    Received += Drain(Socket);
  }
  double Seconds = std::chrono::duration<double>(Clock::now() - Begin).count();
  waitpid(Sender, nullptr, 0);
  close(Socket);
  if (Received < kDatagrams * 9 / 10) {
    Fail("Linux's datagrams did not arrive: " + std::to_string(Received));
  }
  return Received * (double)kDatagram / Seconds / 1e6;
}

}  // namespace

int main() {
  std::string Error;
  if (!linuxpeer::EnterOwnNamespace(&Error)) {
    Fail(Error);
  }
  std::string Tap = linuxpeer::UniqueName("q16b");
  std::string Veth = linuxpeer::UniqueName("q16v");
  linuxpeer::Namespace Peer;
  if (!Peer.Create(&Error)) {
    Fail(Error);
  }
  Sh("ip link add " + Veth + "a type veth peer name " + Veth + "b");
  Sh("ip link set " + Veth + "b netns " + std::to_string(Peer.Pid()));
  Sh("ip addr add 198.51.100.1/24 dev " + Veth + "a && ip link set " + Veth + "a up");
  Sh(Peer.Enter() + "sh -c 'ip addr add 198.51.100.2/24 dev " + Veth + "b && ip link set " + Veth + "b up'");
  linuxpeer::Run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1");

  Firmware Fw;
  Fw.Start(Tap);
  Sh("ip addr add 192.0.2.1/24 dev " + Tap + " && ip link set " + Tap + " up");

  double OursRtt = FirmwarePing(Fw);
  double LinuxRtt = LinuxPing();
  double OursRate = FirmwareStream(Fw);
  double LinuxRate = LinuxStream(Peer);
  Fw.Stop();

  std::printf("echo round trip (56 bytes, mean of %d):\n", kPings);
  std::printf("  Inetcore over TAP %9.1f us   Linux over veth %9.1f us   ratio %.2f\n", OursRtt, LinuxRtt,
              OursRtt / LinuxRtt);
  std::printf("stream of %d UDP datagrams of %zu bytes (45 fragments each):\n", kDatagrams, kDatagram);
  std::printf("  Inetcore over TAP %9.1f MB/s Linux over veth %9.1f MB/s ratio %.2f (time)\n", OursRate, LinuxRate,
              LinuxRate / OursRate);
  return 0;
}
