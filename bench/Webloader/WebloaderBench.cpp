// Download of a file through Webloader's HTTP boot client and the HTTP
// stand-in (HEAD for the size, then GET into one buffer, as a boot does),
// and through curl from the same nginx, in turns; prints both throughputs
// and their ratio.
//
// usage: WebloaderBench MEBIBYTES ROUNDS
#include "../../Universal/Network/Webloader/Test/NginxPeer.h"
#include "../../Universal/Network/Webloader/Webloader.h"

#include <HostFirmware/Harness.h>
#include <HttpStandin/HttpStandin.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0x5EB0BE4C, 0x6101, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
}

namespace {

using Clock = std::chrono::steady_clock;

EFI_GUID kAgentGuid = {0x3F0A9C11, 0x5D2E, 0x4B77, {0x91, 0x0C, 0x6E, 0x2A, 0x45, 0x18, 0xD3, 0x6B}};

// Seconds Webloader takes to learn the size and read the body; 0 on failure.
double ThroughWebloader(const std::string &Url, size_t Expected) {
  hostfw::Start();
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St);
  UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St);
  UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), St);
  UefiLibConstructor(hostfw::FirmwareImageHandle(), St);
  EFI_HANDLE Controller = httpstandin::Install(nullptr);
  EFI_HANDLE Agent = nullptr;
  gBS->InstallProtocolInterface(&Agent, &kAgentGuid, EFI_NATIVE_INTERFACE, nullptr);

  auto Private = std::make_unique<HttpBootControllerContext>();
  std::memset(Private.get(), 0, sizeof(HttpBootControllerContext));
  HttpBootNicChild Nic{};
  Nic.ImageHandle = Agent;
  Private->Controller = Controller;
  Private->Ip4Nic = &Nic;
  Private->Started = TRUE;
  InitListHead(&Private->CacheList);
  const uint8_t Loopback[4] = {127, 0, 0, 1}, Mask[4] = {255, 0, 0, 0};
  std::memcpy(Private->StationIp.v4.Addr, Loopback, 4);
  std::memcpy(Private->SubnetMask.v4.Addr, Mask, 4);
  std::string Uri = Url;
  Private->BootFileUri = Uri.data();
  UrlParse(Uri.data(), (UINT32)Uri.size(), FALSE, &Private->BootFileUriParser);

  // The caller's buffer exists before the download (the boot manager's
  // pages), so its first touch is not timed.
  std::vector<uint8_t> Buffer(Expected, 1);
  double Seconds = 0;
  auto Start = Clock::now();
  UINTN Size = 0;
  HttpBootImageKind Kind;
  if (HttpBootOpenHttpIo(Private.get()) == EFI_SUCCESS &&
      HttpBootFetch(Private.get(), TRUE, &Size, nullptr, &Kind) == EFI_BUFFER_TOO_SMALL && Size == Expected) {
    if (HttpBootFetch(Private.get(), FALSE, &Size, Buffer.data(), &Kind) == EFI_SUCCESS && Size == Expected) {
      Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    }
  }
  HttpBootIoDestroy(&Private->HttpIo);
  UrlFree(Private->BootFileUriParser);
  httpstandin::Uninstall(Controller);
  hostfw::Stop();
  return Seconds;
}

// curl's own total time for the same file; 0 on failure.
double ThroughCurl(const std::string &Url) {
  std::string Command = "curl -s -o /dev/null -w '%{time_total} %{size_download}' " + Url;
  FILE *Pipe = popen(Command.c_str(), "r");
  double Seconds = 0, Bytes = 0;
  if (Pipe == nullptr || std::fscanf(Pipe, "%lf %lf", &Seconds, &Bytes) != 2) {
    Seconds = 0;
  }
  if (Pipe != nullptr) {
    pclose(Pipe);
  }
  return Bytes > 0 ? Seconds : 0;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: %s MEBIBYTES ROUNDS\n", Argv[0]);
    return 2;
  }
  size_t Size = (size_t)std::atoi(Argv[1]) << 20;
  int Rounds = std::atoi(Argv[2]);
  nginxpeer::Server Server;
  std::string Error;
  if (!Server.Start("127.0.0.1", &Error)) {
    std::fprintf(stderr, "%s\n", Error.c_str());
    return 1;
  }
  std::vector<unsigned char> File(Size);
  std::mt19937_64 Random(256);
  for (size_t At = 0; At + 8 <= Size; At += 8) {
    uint64_t Value = Random();
    std::memcpy(&File[At], &Value, 8);
  }
  nginxpeer::WriteFile(Server.Root() + "/bench.img", File);
  std::string Url = Server.Base() + "/bench.img";

  // The two clients in turn, so that a busy moment of the machine falls on both.
  std::vector<double> Ours, Theirs;
  for (int Round = 0; Round < Rounds; Round++) {
    double Webloader = ThroughWebloader(Url, Size);
    double Curl = ThroughCurl(Url);
    if (Webloader == 0 || Curl == 0) {
      std::fprintf(stderr, "a download failed (Webloader %.3f s, curl %.3f s)\n", Webloader, Curl);
      return 1;
    }
    Ours.push_back(Webloader);
    Theirs.push_back(Curl);
  }
  double Mebibytes = (double)Size / (1 << 20);
  double OurRate = Mebibytes / Median(Ours), TheirRate = Mebibytes / Median(Theirs);
  std::printf("download of %.0f MiB from nginx on loopback, median of %d rounds\n", Mebibytes, Rounds);
  std::printf("Webloader + HTTP stand-in: %.1f MiB/s\n", OurRate);
  std::printf("curl:                      %.1f MiB/s\n", TheirRate);
  std::printf("ratio Webloader/curl: %.2f\n", OurRate / TheirRate);
  return 0;
}
