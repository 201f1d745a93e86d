// Webloader end to end against real peers: the image loaded into the host
// firmware on a controller whose lower layers are the stand-ins (HTTP over
// sockets, DHCPv4 and DHCPv6 clients, IPv6 with its configuration and
// DNSv6) on one end of a veth pair in the test's own network namespace;
// dnsmasq (DHCPv4, DHCPv6, router advertisements, DNS) and nginx on the
// other end, in a second namespace. Boot options are booted through the
// boot manager library; disk images go through Memvolume's RAM disk.
#include "Ip4ConfigStub.h"
#include "NginxPeer.h"

#include <Dhcp4Client/Dhcp4Client.h>
#include <Dhcp6Client/Dhcp6Client.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <HttpStandin/HttpStandin.h>
#include <Ip6Standin/Ip6Standin.h>
#include <NetworkStandin/LinuxPeer.h>
#include <Storage/DiskImages.h>
#include <Storage/Storage.h>

#include <Guid/RamDiskTypes.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleNetwork.h>

#include "../../../Disk/Memvolume/Memvolume.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared by hand so that SetUp can call it together with the other library constructors.
extern "C" EFI_STATUS EFIAPI HobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The file name the libraries linked here (Memvolume's) report as their caller.
extern "C" EFI_GUID gEfiCallerIdGuid;
EFI_GUID gEfiCallerIdGuid = {0x7E1B0C2D, 0x3A54, 0x4F66, {0x81, 0x9D, 0x2C, 0x44, 0x6B, 0x0E, 0x15, 0x97}};

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kServer4 = "192.0.2.1";
const char *const kServer6 = "fd77::1";
const char *const kHostName = "boot.quil.test";

// The peers and files of the whole suite.
struct Lab {
  // Members are destroyed in reverse order after the destructor's body. dnsmasq therefore ends
  // first, then the files and nginx go, and the namespace they ran in is released last. Moving
  // this member down would change that.
  linuxpeer::Namespace Servers;
  std::string Client, Server;
  nginxpeer::Server Web;
  diskimage::Folder Files;
  pid_t Dnsmasq = -1;
  // The exact bytes nginx serves, kept so that tests can compare what arrived with what was sent.
  std::vector<unsigned char> Target, Disk, Iso;
  // The hardware address of the client end of the veth pair. SetUp gives it to the simulated
  // controller, so the firmware and the real interface agree on it.
  uint8_t Mac[6] = {};

  ~Lab() {
    // Still -1 when building stopped before the fork, and kill(-1) would reach far more than one
    // process. Waiting afterwards reaps the child.
    if (Dnsmasq > 0) {
      kill(Dnsmasq, SIGTERM);
      waitpid(Dnsmasq, nullptr, 0);
    }
  }
};

// Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite, and shared by every
// test between them. Logs and request counts therefore carry over from one test to the next.
Lab *gLab = nullptr;

bool WaitFor(const std::function<bool()> &Done, std::chrono::milliseconds Deadline) {
  auto End = std::chrono::steady_clock::now() + Deadline;
  while (std::chrono::steady_clock::now() < End) {
    if (Done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look after the deadline, so that a condition that came true during the last sleep
  // still counts. It also means that Done runs at least once, even with a deadline of 0.
  return Done();
}

std::string FileText(const std::string &Path) {
  // A missing file reads as empty text, which lets WaitFor poll a log that its writer has not
  // created yet.
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The client's link-local address has left duplicate address detection,
// and a default route came with the router advertisement.
bool ClientReady(const std::string &Name) {
  bool LinkLocal = false;
  std::istringstream Addresses(FileText("/proc/net/if_inet6"));
  std::string Line;
  while (std::getline(Addresses, Line)) {
    std::istringstream Fields(Line);
    std::string Hex, Index, Prefix, Scope, Flags, Interface;
    Fields >> Hex >> Index >> Prefix >> Scope >> Flags >> Interface;
    // The flags are hexadecimal and 0x40 marks an address that is still tentative. A link-local
    // address with flags 80 passes, one with c0 does not yet. Tests that bind to the address too
    // early would fail at random.
    LinkLocal |= Interface == Name && Hex.rfind("fe80", 0) == 0 && (std::stoul(Flags, nullptr, 16) & 0x40) == 0;
  }
  bool DefaultRoute = false;
  std::istringstream Routes(FileText("/proc/net/ipv6_route"));
  while (std::getline(Routes, Line)) {
    std::istringstream Fields(Line);
    std::string Destination, Length, Source, SourceLength, NextHop, Metric, Ref, Use, Flags, Interface;
    Fields >> Destination >> Length >> Source >> SourceLength >> NextHop >> Metric >> Ref >> Use >> Flags >> Interface;
    // A prefix length of 00 is a default route, and a next hop other than 32 zeros means that it
    // leads through a router. Entries without a gateway carry the zero hop and do not count.
    DefaultRoute |= Interface == Name && Length == "00" && NextHop != std::string(32, '0');
  }
  return LinkLocal && DefaultRoute;
}

std::string DnsmasqConfig(const Lab &L, const std::string &Folder) {
  // The boot URLs below contain nginx's port, so the web server must have been started before this
  // text is made.
  std::string Port = std::to_string(L.Web.Port());
  std::ostringstream Text;
  // dnsmasq is tied to the server end of the veth pair. no-resolv and no-hosts keep the host's own
  // DNS settings out, so the test name is answered from the host-record line and from nowhere
  // else.
  Text << "interface=" << L.Server << "\nbind-interfaces\nno-resolv\nno-hosts\n"
       << "pid-file=" << Folder << "/dnsmasq.pid\n"
       << "dhcp-leasefile=" << Folder << "/leases\n"
       << "log-facility=" << Folder << "/dnsmasq.log\nlog-dhcp\nlog-queries\n"
       << "dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,1h\n"
       << "dhcp-range=fd77::100,fd77::1ff,64,1h\n"
       << "enable-ra\nra-param=" << L.Server << ",4,600\n"
       << "host-record=" << kHostName << "," << kServer6 << "," << kServer4 << "\n"
       // Clients that announce the HTTP vendor class get it back with a URL.
       << "dhcp-vendorclass=set:http,HTTPClient\n"
       << "dhcp-vendorclass=set:http6,enterprise:343,HTTPClient\n"
       << "dhcp-option-force=tag:http,60,HTTPClient\n"
       << "dhcp-option-force=tag:http,67,http://" << kServer4 << ":" << Port << "/BootTarget.efi\n"
       << "dhcp-option=tag:http,6," << kServer4 << "\n"
       // dnsmasq writes the vendor class option as a list of strings, each
       // with a 2-byte length, and puts no enterprise number in front: a
       // first 2-character item takes the enterprise number's 4 bytes, so
       // that the class data that follows is the one item "HTTPClient".
       << "dhcp-option=tag:http6,option6:16,QL,HTTPClient\n"
       << "dhcp-option=tag:http6,option6:59,\"http://[" << kServer6 << "]:" << Port << "/BootTarget.efi\"\n"
       << "dhcp-option=option6:dns-server,[" << kServer6 << "]\n";
  return Text.str();
}

// The lab: namespaces, veth, addresses, dnsmasq, nginx and the files.
void BuildLab(Lab &L) {
  // Each ASSERT returns from this function, so a failed step leaves the rest undone and gtest has
  // the reason. The steps depend on each other: namespaces, then the link, then nginx for its
  // port, then dnsmasq, which sends the router advertisements that ClientReady waits for.
  std::string Error;
  // Comes first because the interfaces created below have to appear in the test's own namespace
  // and not in the host's.
  ASSERT_TRUE(linuxpeer::EnterOwnNamespace(&Error)) << Error;
  ASSERT_TRUE(L.Servers.Create(&Error)) << Error;
  L.Client = linuxpeer::UniqueName("hbc");
  L.Server = linuxpeer::UniqueName("hbs");
  std::string Serve = L.Servers.Enter();
  // The order matters. The pair is created here, one end is moved, and its addresses are added
  // afterwards, since an interface loses its addresses when it changes namespace. "nodad" makes
  // the IPv6 address usable at once, so that nginx can bind to it without waiting for duplicate
  // address detection.
  for (const std::string &Command :
       {"ip link add " + L.Client + " type veth peer name " + L.Server,
        "ip link set " + L.Server + " netns " + std::to_string(L.Servers.Pid()),
        Serve + "ip addr add " + kServer4 + "/24 dev " + L.Server,
        Serve + "ip -6 addr add " + std::string(kServer6) + "/64 dev " + L.Server + " nodad",
        Serve + "ip link set " + L.Server + " up", "ip link set " + L.Client + " up"}) {
    linuxpeer::Result Done = linuxpeer::Run(Command);
    ASSERT_EQ(Done.ExitCode, 0) << Command << ": " << Done.Output;
  }
  // (sysfs shows the host's interfaces, not the namespace's.)
  int Probe = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq Request{};
  // The zeroed request supplies the terminating null. The name must be shorter than the 16 bytes
  // of ifr_name.
  std::memcpy(Request.ifr_name, L.Client.c_str(), L.Client.size());
  ASSERT_EQ(ioctl(Probe, SIOCGIFHWADDR, &Request), 0);
  std::memcpy(L.Mac, Request.ifr_hwaddr.sa_data, 6);
  close(Probe);

  // Both addresses get the same port, so one port number serves the IPv4 and the IPv6 URLs.
  ASSERT_TRUE(L.Web.StartIn(Serve, {kServer4, std::string("[") + kServer6 + "]"}, &Error)) << Error;
  std::string Folder = L.Files / "dnsmasq";
  std::filesystem::create_directories(Folder);
  std::ofstream(Folder + "/dnsmasq.conf") << DnsmasqConfig(L, Folder);
  L.Dnsmasq = fork();
  if (L.Dnsmasq == 0) {
    // A separate process group, so that terminal signals for the test do not reach dnsmasq; the
    // destructor of Lab ends it.
    setpgid(0, 0);
    std::string Command = "exec " + Serve + "dnsmasq --keep-in-foreground --conf-file=" + Folder + "/dnsmasq.conf";
    execl("/bin/sh", "sh", "-c", Command.c_str(), nullptr);
    _exit(127);
  }
  // The child may still be starting, so readiness is read from its log. If it never starts, the
  // log is shown as the reason.
  ASSERT_TRUE(WaitFor([&] { return FileText(Folder + "/dnsmasq.log").find("started") != std::string::npos; },
                      std::chrono::seconds(10)))
      << FileText(Folder + "/dnsmasq.log");
  // Waits for the kernel as well as for dnsmasq: the default route appears once a router
  // advertisement has arrived. They are set to go out about every 4 seconds, so 15 seconds leave
  // room for more than one.
  ASSERT_TRUE(WaitFor([&] { return ClientReady(L.Client); }, std::chrono::seconds(15)))
      << "no link-local address or default route on " << L.Client;

  // What nginx serves: the project's EFI application, a GPT disk image
  // that boots it, and an ISO image.
  L.Target = nginxpeer::ReadFile(BOOT_TARGET_PE);
  ASSERT_GT(L.Target.size(), 1024u) << BOOT_TARGET_PE << " is needed: run scripts/build.sh first";
  nginxpeer::WriteFile(L.Web.Root() + "/BootTarget.efi", L.Target);
  nginxpeer::WriteFile(L.Files / "target.efi", L.Target);
  // /EFI/BOOT/BOOTX64.EFI is the default path that x64 firmware tries on a disk without a boot
  // entry of its own, so the image boots with no file path in the option.
  diskimage::MakeFatVolume(L.Files / "esp.vol", 2048, {{L.Files / "target.efi", "/EFI/BOOT/BOOTX64.EFI"}});
  diskimage::MakeGptDisk(L.Files / "disk.img", {{2048, "0C55A9B2-1F3D-4E6A-9B7C-8D2E4F6A1B21", L.Files / "esp.vol"}});
  L.Disk = nginxpeer::ReadFile(L.Files / "disk.img");
  nginxpeer::WriteFile(L.Web.Root() + "/disk.img", L.Disk);
  std::filesystem::create_directories(L.Files / "iso/docs");
  // A fixed seed gives the same file in every run. Random content also makes a swapped, repeated
  // or missing block show up in the comparison, which a file of equal bytes would hide.
  std::mt19937 Random(7);
  std::vector<unsigned char> Noise(300000);
  for (auto &Byte : Noise) {
    Byte = (unsigned char)Random();
  }
  nginxpeer::WriteFile(L.Files / "iso/docs/noise.bin", Noise);
  nginxpeer::WriteFile(L.Files / "iso/target.efi", L.Target);
  diskimage::Run("xorriso -as mkisofs -quiet -R -J -V QUILISO -o " + diskimage::Quoted(L.Files / "boot.iso") + " " +
                 diskimage::Quoted(L.Files / "iso"));
  L.Iso = nginxpeer::ReadFile(L.Files / "boot.iso");
  // The ISO contains the 300000 byte noise file, so anything smaller is incomplete. A failed
  // xorriso run leaves no file, which reads as 0 bytes and stops here too.
  ASSERT_GT(L.Iso.size(), 300000u);
  nginxpeer::WriteFile(L.Web.Root() + "/boot.iso", L.Iso);
}

EFI_STATUS EFIAPI SnpUnused() { return EFI_UNSUPPORTED; }

// Gives each test a fresh firmware with one controller on the client end of the lab's veth pair
// and Webloader already connected to it. The lab itself is expensive and is shared by the suite.
class WebloaderNetworkTest : public hostfw::FirmwareTest {
 protected:
  static void SetUpTestSuite() {
    // Assigned before BuildLab runs, so that TearDownTestSuite can clean up a lab that was built
    // halfway.
    gLab = new Lab;
    BuildLab(*gLab);
  }
  static void TearDownTestSuite() {
    delete gLab;
    gLab = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(gLab, nullptr);
    // Client gets its name once both namespaces exist. An empty name therefore means that building
    // stopped there, typically for lack of privileges, and each test fails with this message
    // instead of running on the host's network.
    ASSERT_FALSE(gLab->Client.empty()) << "the lab was not built";
    FirmwareTest::SetUp();
    // In a firmware image the generated entry code runs these constructors; the libraries linked
    // into this program need them called by hand. The boot services table comes first because
    // later constructors use it. They run for every test, since the libraries keep pointers into
    // the firmware of the moment.
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St());
    UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St());
    UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), St());
    UefiLibConstructor(hostfw::FirmwareImageHandle(), St());
    DxeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St());
    HobLibConstructor(hostfw::FirmwareImageHandle(), St());
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    // This library looks up the HII protocols in its constructor, so they have to be installed
    // before it.
    ASSERT_EQ(UefiHiiServicesLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    // Memvolume's RAM disk comes first, so that it is the one found.
    ASSERT_EQ(MemvolumeEntryPoint(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);

    // The controller: its path, a simple network mode with the veth's MAC,
    // and the lower layers of HTTP boot.
    Bytes Mac(33, 0);
    std::memcpy(Mac.data(), gLab->Mac, 6);
    Mac[32] = 1;
    ControllerPath = hostfw::PathOf({hostfw::NodeOf(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}),
                                     hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3}),
                                     hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Mac)});
    SnpMode.HwAddressSize = 6;
    std::memcpy(SnpMode.CurrentAddress.Addr, gLab->Mac, 6);
    std::memcpy(SnpMode.PermanentAddress.Addr, gLab->Mac, 6);
    SnpMode.MediaPresent = TRUE;
    Snp.Mode = &SnpMode;
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Nic, &gEfiDevicePathProtocolGuid, hostfw::AsPath(ControllerPath),
                                                      &gEfiSimpleNetworkProtocolGuid, &Snp, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(httpstandin::Install(Nic), Nic);
    httpstandin::Configure().Interface = gLab->Client;
    httpstandin::Configure().Hosts[kHostName] = kServer6;
    dhcp4client::ClientOptions Dhcp4;
    Dhcp4.Interface = gLab->Client;
    std::string Error;
    ASSERT_EQ(dhcp4client::Install(Nic, Dhcp4, &Error), EFI_SUCCESS) << Error;
    ASSERT_EQ(dhcp6client::Install(Nic, gLab->Client), Nic);
    ASSERT_EQ(ip6standin::Install(Nic, gLab->Client), Nic);
    ASSERT_EQ(Ip4Config.Install(Nic), EFI_SUCCESS);
    // Loaded last: when the controller is connected, the driver bindings look for the lower layers
    // on Nic, so they must all be there already.
    ASSERT_EQ(hostfw::LoadImageFile(WEBLOADER_IMAGE_PATH, &Webloader), EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Webloader, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs()->ConnectController(Nic, nullptr, nullptr, TRUE), EFI_SUCCESS);
  }

  void TearDown() override {
    // Webloader goes first because it holds children of the lower layers. The counts below then
    // show whether it destroyed each of them, and they have to be read before the layers are
    // uninstalled. The layers follow in reverse order of installation.
    if (Webloader != nullptr) {
      EXPECT_EQ(Bs()->UnloadImage(Webloader), EFI_SUCCESS);
    }
    EXPECT_EQ(httpstandin::LiveChildren(), 0u);
    EXPECT_EQ(dhcp4client::ChildCount(), 0u);
    EXPECT_EQ(dhcp6client::LiveChildren(), 0u);
    EXPECT_EQ(ip6standin::LiveChildren(), 0u);
    Ip4Config.Uninstall();
    ip6standin::Uninstall(Nic);
    dhcp6client::Uninstall(Nic);
    dhcp4client::RemoveAll();
    httpstandin::Uninstall(Nic);
    MemvolumeUnload(hostfw::FirmwareImageHandle());
    // Addresses the attempts put on the interface go, for the next test.
    linuxpeer::Run("ip addr flush dev " + gLab->Client + " scope global");
    FirmwareTest::TearDown();
  }

  // The load-file child of an IP version.
  EFI_HANDLE ChildOf(int IpVersion, EFI_DEVICE_PATH_PROTOCOL **Path = nullptr) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EFI_HANDLE Found = nullptr;
    Bs()->LocateHandleBuffer(ByProtocol, &gEfiLoadFileProtocolGuid, nullptr, &Count, &Handles);
    for (UINTN Index = 0; Index < Count; Index++) {
      // Searches every load-file handle for a node of the wanted IP version in its device path. A
      // handle without a device path gives null and is skipped by the loop. If several matched,
      // the last one would be returned.
      EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Handles[Index]);
      for (; Node != nullptr && !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
        if (DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
            DevicePathSubType(Node) == (IpVersion == 4 ? MSG_IPv4_DP : MSG_IPv6_DP)) {
          Found = Handles[Index];
        }
      }
    }
    if (Handles != nullptr) {
      Bs()->FreePool(Handles);
    }
    // The path returned belongs to the handle and is not a copy, so it must not be freed, and it
    // stops being valid when the child changes or goes away. Without a match *Path is left
    // untouched.
    if (Path != nullptr && Found != nullptr) {
      *Path = DevicePathFromHandle(Found);
    }
    return Found;
  }

  // The controller's path, an empty IP node of the version and a URI node.
  Bytes OptionPath(int IpVersion, const std::string &Uri) {
    // Drops the 4-byte end node of the controller's path, so that more nodes can follow; a new end
    // node is added at the bottom.
    Bytes Path(ControllerPath.begin(), ControllerPath.end() - 4);
    // The payload sizes are those of the UEFI nodes without their 4-byte header: 27 - 4 = 23 for
    // IPv4 and 60 - 4 = 56 for IPv6. All zeros leave addresses and ports open.
    Bytes Ip = IpVersion == 4 ? hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Bytes(23, 0))
                              : hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, Bytes(56, 0));
    if (IpVersion == 6) {
      // Skips the header (4), local and remote address (16 each), both ports (2 each), the
      // protocol (2) and the address origin (1), which makes index 43, the prefix length.
      Ip[4 + 16 + 16 + 2 + 2 + 2 + 1] = 64;
    }
    // A URI node stores the text without a terminating null; its length follows from the node's
    // header.
    Bytes UriNode = hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_URI_DP, Bytes(Uri.begin(), Uri.end()));
    Path.insert(Path.end(), Ip.begin(), Ip.end());
    Path.insert(Path.end(), UriNode.begin(), UriNode.end());
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Path;
  }

  // Boots a boot option of the path through the boot manager library.
  EFI_STATUS Boot(Bytes Path) {
    // BmBootLoadOption returns nothing and leaves its result in the option, so the status is
    // copied out before the option is freed.
    LoadOptionRecord Option;
    EXPECT_EQ(BmInitializeLoadOption(&Option, OptionNumberUnassigned, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                     u"HTTP boot", hostfw::AsPath(Path), nullptr, 0),
              EFI_SUCCESS);
    BmBootLoadOption(&Option);
    EFI_STATUS Status = Option.Status;
    BmFreeLoadOption(&Option);
    return Status;
  }

  std::string Url(const std::string &Host, const std::string &Path) {
    return "http://" + Host + ":" + std::to_string(gLab->Web.Port()) + Path;
  }

  std::string Console() { return hostfw::ConsoleTranscript(); }

  // The number of DHCPDISCOVER messages sent so far. A test uses it to tell a call that continued
  // an attempt from one that started again.
  static size_t Discovers() { return dhcp4client::CountOf(dhcp4client::Sent(), dhcp4client::kDiscover); }

  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Webloader = nullptr;
  Bytes ControllerPath;
  EFI_SIMPLE_NETWORK_MODE SnpMode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  Ip4ConfigStub Ip4Config;
};

TEST_F(WebloaderNetworkTest, Dhcp4OfferGivesTheUriAndTheApplicationBoots) {
  EFI_DEVICE_PATH_PROTOCOL *ChildPath = nullptr;
  ASSERT_NE(ChildOf(4, &ChildPath), nullptr);
  // Copied because the path belongs to the child, which can replace it while the boot runs. This
  // path has no URI from the test, so the URI has to come from the DHCP offer.
  Bytes Path((uint8_t *)ChildPath, (uint8_t *)ChildPath + GetDevicePathSize(ChildPath));
  // The access log covers the whole suite, so the counts are compared with those from before this
  // boot: one HEAD and one GET are expected on top.
  size_t Heads = gLab->Web.Requests("HEAD /BootTarget.efi");
  size_t Gets = gLab->Web.Requests("GET /BootTarget.efi");

  EXPECT_EQ(Boot(Path), EFI_SUCCESS);
  EXPECT_NE(Console().find("Station IP address is 192.0.2.1"), std::string::npos) << Console();
  EXPECT_NE(Console().find("URI: http://192.0.2.1:" + std::to_string(gLab->Web.Port()) + "/BootTarget.efi"),
            std::string::npos);
  EXPECT_NE(Console().find("Boot target started from"), std::string::npos) << Console();
  EXPECT_EQ(gLab->Web.Requests("HEAD /BootTarget.efi"), Heads + 1);
  EXPECT_EQ(gLab->Web.Requests("GET /BootTarget.efi"), Gets + 1);
  // The offer's DNS server and the policy went through the configuration.
  ASSERT_EQ(Ip4Config.DnsServers.size(), 1u);
  EXPECT_EQ(Ip4Config.DnsServers[0].Addr[3], 1);
  EXPECT_EQ(Ip4Config.Policy, Ip4Config2PolicyStatic);
  // The request announced the vendor class with the architecture filled in.
  EXPECT_NE(FileText(gLab->Files / "dnsmasq/dnsmasq.log").find("HTTPClient:Arch:00016:UNDI:003000"),
            std::string::npos);
}

// The IPv6 counterpart of the DHCPv4 test. dnsmasq leases fd77::100 to fd77::1ff, so the station
// address is checked up to its first "1", which every address of that range shares.
TEST_F(WebloaderNetworkTest, Dhcp6AdvertisementGivesTheUriAndTheApplicationBoots) {
  EFI_DEVICE_PATH_PROTOCOL *ChildPath = nullptr;
  ASSERT_NE(ChildOf(6, &ChildPath), nullptr);
  Bytes Path((uint8_t *)ChildPath, (uint8_t *)ChildPath + GetDevicePathSize(ChildPath));
  EXPECT_EQ(Boot(Path), EFI_SUCCESS) << Console() << FileText(gLab->Files / "dnsmasq/dnsmasq.log");
  // The print engine writes hexadecimal digits in upper case.
  EXPECT_NE(Console().find("Station IPv6 address is FD77:0:0:0:0:0:0:1"), std::string::npos) << Console();
  EXPECT_NE(Console().find("URI: http://[fd77::1]:"), std::string::npos) << Console();
  EXPECT_NE(Console().find("Boot target started from"), std::string::npos) << Console();
  EXPECT_GE(ip6standin::Stats().DadWaits, 1u) << "the station address waited for duplicate address detection";
}

TEST_F(WebloaderNetworkTest, AnIpv6HostNameIsResolvedThroughDns) {
  // The URL carries a name instead of an address, so the child must ask DNS before it can connect.
  // The query is checked at both ends: in the counter of the IPv6 layer and in dnsmasq's log.
  EXPECT_EQ(Boot(OptionPath(6, Url(kHostName, "/BootTarget.efi"))), EFI_SUCCESS);
  EXPECT_NE(Console().find("Boot target started from"), std::string::npos) << Console();
  EXPECT_GE(ip6standin::Stats().DnsQueries, 1u);
  EXPECT_NE(FileText(gLab->Files / "dnsmasq/dnsmasq.log").find(kHostName), std::string::npos);
  // The child's path now names the server the name stands for.
  EFI_DEVICE_PATH_PROTOCOL *ChildPath = nullptr;
  ASSERT_NE(ChildOf(6, &ChildPath), nullptr);
  std::string Text = hostfw::DevicePathToText(ChildPath);
  // The remote address is the first item inside the brackets of the node's text. The name must
  // remain as well, because the URI node keeps the URL as it was given.
  EXPECT_NE(Text.find("IPv6(fd77:0:0:0:0:0:0:1,"), std::string::npos) << Text;
  EXPECT_NE(Text.find(kHostName), std::string::npos) << Text;
}

TEST_F(WebloaderNetworkTest, ADiskImageBootsFromTheRamDisk) {
  // The server sends a whole GPT disk. It has to become a RAM disk, and the application is then
  // started from the FAT volume inside, so the same console line proves a longer way than in the
  // tests that load the application directly.
  EXPECT_EQ(Boot(OptionPath(4, Url(kServer4, "/disk.img"))), EFI_SUCCESS);
  EXPECT_NE(Console().find("Boot target started from"), std::string::npos) << Console();
  // The boot manager unregistered the RAM disk when the image returned.
  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
  // The protocol must still be there while its list of disks is empty; otherwise an empty list
  // could just mean that Memvolume was gone.
  ASSERT_EQ(Bs()->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&RamDisk), EFI_SUCCESS);
  EXPECT_TRUE(IsListEmpty(&mRegisteredRamDisks));
}

TEST_F(WebloaderNetworkTest, AnIsoIsRegisteredAsAVirtualCdWhoseBlocksAreTheFile) {
  Bytes Path = OptionPath(4, Url(kServer4, "/boot.iso"));
  EFI_HANDLE Child = ChildOf(4);
  ASSERT_NE(Child, nullptr);
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Child, &gEfiLoadFileProtocolGuid, (VOID **)&LoadFile), EFI_SUCCESS);

  // A size of 0 with no buffer asks for the size. All three calls return EFI_WARN_FILE_SYSTEM,
  // which marks the file as a disk image, so the status does not tell a short buffer from a
  // finished load; the size and the registered disk do.
  UINTN Size = 0;
  ASSERT_EQ(LoadFile->LoadFile(LoadFile, hostfw::AsPath(Path), TRUE, &Size, nullptr), EFI_WARN_FILE_SYSTEM);
  ASSERT_EQ(Size, gLab->Iso.size());
  // A buffer one byte short gets the size again, and the attempt goes on.
  uint64_t Before = Discovers();
  UINTN Short = Size - 1;
  std::vector<uint8_t> Small(Short);
  ASSERT_EQ(LoadFile->LoadFile(LoadFile, hostfw::AsPath(Path), TRUE, &Short, Small.data()), EFI_WARN_FILE_SYSTEM);
  EXPECT_EQ(Short, Size);

  EFI_PHYSICAL_ADDRESS Pages = 0;
  // The RAM disk lives in these pages after LoadFile returns, so they are reserved memory and are
  // freed by the test at its end. The page count is rounded up: 4097 bytes need two pages.
  ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, EFI_SIZE_TO_PAGES(Size), &Pages), EFI_SUCCESS);
  ASSERT_EQ(LoadFile->LoadFile(LoadFile, hostfw::AsPath(Path), TRUE, &Size, (VOID *)(uintptr_t)Pages),
            EFI_WARN_FILE_SYSTEM);
  EXPECT_EQ(Discovers(), Before) << "the second and third calls continued the attempt";

  // Memvolume holds a virtual CD over the pages, below the child's path.
  ASSERT_FALSE(IsListEmpty(&mRegisteredRamDisks));
  // Relies on the check above, since the first node of an empty list is the list head and not a
  // disk.
  RamDiskInstance *Disk = RAM_DISK_FROM_LINK(ListFirstNode(&mRegisteredRamDisks));
  EXPECT_TRUE(CompareGuid(&Disk->TypeGuid, &gEfiVirtualCdGuid));
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Disk->Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo), EFI_SUCCESS);
  UINT32 BlockSize = BlockIo->Media->BlockSize;
  // LastBlock is the number of the last block, counted from 0, so the disk has one block more than
  // that.
  std::vector<uint8_t> Blocks((BlockIo->Media->LastBlock + 1) * BlockSize);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, Blocks.size(), Blocks.data()), EFI_SUCCESS);
  // A tail shorter than a block is not part of the disk. With 2048 byte blocks, a file of 5000
  // bytes would give 5000 / 2048 * 2048 = 4096.
  ASSERT_EQ(Blocks.size(), gLab->Iso.size() / BlockSize * BlockSize);
  EXPECT_TRUE(std::equal(Blocks.begin(), Blocks.end(), gLab->Iso.begin()));
  EXPECT_EQ(nginxpeer::Sha256(std::vector<unsigned char>(Blocks.begin(), Blocks.end())), nginxpeer::Sha256(gLab->Iso));

  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&RamDisk), EFI_SUCCESS);
  // Unregistered before the pages are freed, because the disk reads straight from them. The page
  // count uses the file's known size, the same value that was allocated.
  ASSERT_EQ(RamDisk->Unregister(Disk->DevicePath), EFI_SUCCESS);
  Bs()->FreePages(Pages, EFI_SIZE_TO_PAGES(gLab->Iso.size()));
}

TEST_F(WebloaderNetworkTest, LoadFileRefusesWhatItDoesNotServe) {
  EFI_HANDLE Child = ChildOf(4);
  ASSERT_NE(Child, nullptr);
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Child, &gEfiLoadFileProtocolGuid, (VOID **)&LoadFile), EFI_SUCCESS);
  Bytes Path = OptionPath(4, Url(kServer4, "/BootTarget.efi"));
  UINTN Size = 0;
  // The two calls break one precondition each, a boot policy of FALSE and a missing size pointer.
  // Both must be refused before an attempt starts, which the count of 0 DHCP messages confirms.
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, hostfw::AsPath(Path), FALSE, &Size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, hostfw::AsPath(Path), TRUE, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Discovers(), 0u) << "nothing went on the network";

  // A file the server does not have fails the attempt with its status line.
  Bytes Missing = OptionPath(4, Url(kServer4, "/missing.efi"));
  // This attempt does go on the network and fails at the server's answer. The caller gets
  // EFI_HTTP_ERROR, while the 404 itself can be read on the console alone.
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, hostfw::AsPath(Missing), TRUE, &Size, nullptr), EFI_HTTP_ERROR);
  EXPECT_NE(Console().find("Client Error: 404 Not Found"), std::string::npos);
}

}  // namespace
