// The Blockwire image in the driver model: one copy per system, what it
// binds to, a port's start with its login (once more after a redirection)
// and its pass-thru device path, stop after a good and after a failed
// start, the component names, the initiator name protocol, and an unload
// that leaves nothing behind.
#include "BlockwireImageTest.h"
#include "FakeDhcp.h"
#include "ScriptedTarget.h"

#include <Guid/EventGroup.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>

#include <gtest/gtest.h>

namespace {

using blockwiretest::Chap;
using blockwiretest::LoopbackPort;
using scripted::Peer;

// The tests run the built driver image in simulated firmware and reach it through the protocols it
// publishes. Where a port is needed, the test adds a NIC, stores the initiator name and the port's
// variables, and only then connects, because the start reads them and logs in at once. The logins
// go over loopback to scripted targets whose listening port is put into the stored configuration.
// Cleanup is checked by comparing handles, TCP children and memory blocks with counts taken
// earlier in the same test.
constexpr testnic::Mac kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr const char *kTargetName = "iqn.2026-12.org.quil:disk";

// An event of type EVT_NOTIFY_SIGNAL cannot be created without a notify function, even if there is
// nothing to do.
VOID EFIAPI NothingToDo(EFI_EVENT, VOID *) {}

// A target that logs the initiator in and holds the connection until it goes.
void LogInAndHold(Peer &P, unsigned) {
  // Waiting leaves the end of the connection to the driver, so the session is still up when a test
  // stops the port.
  if (scripted::PlainLogin(P)) P.WaitForClose();
}

class DriverTest : public blockwiretest::BlockwireImageTest {
 protected:
  // Looks the protocol up on each call. It uses EXPECT because a fatal gtest assertion cannot
  // stand in a function that returns a value, so a failed lookup returns null.
  EFI_DRIVER_BINDING_PROTOCOL *Binding() {
    EFI_DRIVER_BINDING_PROTOCOL *Found = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(DriverImage, &gEfiDriverBindingProtocolGuid, (VOID **)&Found), EFI_SUCCESS);
    return Found;
  }

  // The IPv4 node of the port's pass-thru device path.
  IPv4_DEVICE_PATH PassThruIpv4Node() {
    // An all-zero node is returned when no path is found, so the caller's checks fail instead of
    // reading through a null pointer.
    IPv4_DEVICE_PATH Node = {};
    std::vector<EFI_HANDLE> Handles = HandlesWith(gEfiExtScsiPassThruProtocolGuid);
    EXPECT_EQ(Handles.size(), 1u);
    if (Handles.empty()) return Node;
    uint8_t *Path = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Handles[0], &gEfiDevicePathProtocolGuid, (VOID **)&Path), EFI_SUCCESS);
    if (Path == nullptr) return Node;
    // Compares with the first NIC only, so it suits tests whose single port is on that NIC.
    std::vector<uint8_t> &NicPath = Nics.front()->Path;
    // The last 4 bytes are the end node. The child's path has the IPv4 node in that place and its
    // own end node after it.
    size_t NicLength = NicPath.size() - 4;
    EXPECT_EQ(std::memcmp(Path, NicPath.data(), NicLength), 0) << "the path starts with the controller's";
    EXPECT_EQ(Path[NicLength], MESSAGING_DEVICE_PATH);
    EXPECT_EQ(Path[NicLength + 1], MSG_IPv4_DP);
    // The low byte of the node's length: a 4-byte header and 23 bytes of data make 27.
    EXPECT_EQ(Path[NicLength + 2], sizeof(IPv4_DEVICE_PATH));
    // Copied because the node may lie at an unaligned address behind the NIC's path.
    std::memcpy(&Node, Path + NicLength, sizeof(Node));
    EXPECT_EQ(Path[NicLength + sizeof(Node)], END_DEVICE_PATH_TYPE) << "no node follows the IPv4 node";
    return Node;
  }
};

TEST_F(DriverTest, ASecondCopyDoesNotLoadAndLeavesNothingInstalled) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  // Counted after the first load, so any difference below is due to the second copy.
  size_t Packages = hiisvc::PackageListCount();
  EFI_HANDLE Second = nullptr;
  // Loading succeeds; the refusal comes only when the second copy is started.
  ASSERT_EQ(hostfw::LoadImageFile(BLOCKWIRE_IMAGE_PATH, &Second), EFI_SUCCESS);
  EXPECT_EQ(Bs()->StartImage(Second, nullptr, nullptr), EFI_ACCESS_DENIED);
  EXPECT_EQ(HandlesWith(gEfiDriverBindingProtocolGuid).size(), 3u) << "ours, the USB bus and the video driver";
  EXPECT_EQ(HandlesWith(gEfiIScsiInitiatorNameProtocolGuid).size(), 1u);
  EXPECT_EQ(hiisvc::PackageListCount(), Packages);
}

TEST_F(DriverTest, SupportedWantsTheTcpServiceAnIScsiRemainingPathAndDhcpForADhcpPort) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  testnic::Nic &Nic = AddNic(kMac);
  // The last argument leaves out the TCP service. The NIC goes into Nics like those AddNic makes,
  // so the fixture keeps it.
  testnic::Nic &NoTcp = *Nics.emplace_back(testnic::Add({0x52, 0x54, 0x00, 0, 0, 2}, 4, {}, false));
  std::vector<uint8_t> EndOnly = hostfw::PathOf({});
  // The iSCSI node comes second, so Supported has to walk the path and not just look at its first
  // node. 14 bytes are the node's fixed fields and 5 a target name, all of it filler.
  std::vector<uint8_t> WithIScsi = hostfw::PathOf(
      {hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, std::vector<uint8_t>(33, 0)),
       hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, std::vector<uint8_t>(14 + 5, 'x'))});
  std::vector<uint8_t> WithoutIScsi =
      hostfw::PathOf({hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, std::vector<uint8_t>(23, 0))});
  struct {
    const char *What;
    EFI_HANDLE Controller;
    std::vector<uint8_t> *Remaining;
    EFI_STATUS Status;
  } Cases[] = {
      {"no remaining path", Nic.Handle, nullptr, EFI_SUCCESS},
      {"the end node alone", Nic.Handle, &EndOnly, EFI_UNSUPPORTED},
      {"a path with an iSCSI node", Nic.Handle, &WithIScsi, EFI_SUCCESS},
      {"a path without one", Nic.Handle, &WithoutIScsi, EFI_UNSUPPORTED},
      {"no TCPv4 service binding", NoTcp.Handle, nullptr, EFI_UNSUPPORTED},
  };
  for (const auto &Case : Cases) {
    // The second Binding() is the This argument of the protocol call.
    EXPECT_EQ(Binding()->Supported(Binding(), Case.Controller,
                                   Case.Remaining ? hostfw::AsPath(*Case.Remaining) : nullptr),
              Case.Status)
        << Case.What;
  }

  // A port that takes its address from DHCP needs the DHCPv4 service binding too.
  IScsiPortVariable Port = LoopbackPort(3260, kTargetName);
  // The same NIC was supported in the first case above, so the refusal that follows comes from
  // this flag in the stored port.
  Port.InitiatorInfoFromDhcp = 1;
  StorePort(Nic, Port);
  EXPECT_EQ(Binding()->Supported(Binding(), Nic.Handle, nullptr), EFI_UNSUPPORTED);
  fakedhcp::FakeDhcp Dhcp;
  // A handle that is not null makes Install add the service to the NIC's handle instead of
  // creating a new one.
  EFI_HANDLE Handle = Nic.Handle;
  ASSERT_EQ(fakedhcp::Install(Dhcp, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Binding()->Supported(Binding(), Nic.Handle, nullptr), EFI_SUCCESS);
  // The interface lies inside Dhcp, a local, so it must leave the handle before Dhcp is destroyed.
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Nic.Handle, &gEfiDhcp4ServiceBindingProtocolGuid, &Dhcp.Binding),
            EFI_SUCCESS);
}

TEST_F(DriverTest, AStartedPortIsLoggedInWithThePathOfItsConnectionAndStopsCleanly) {
  scripted::Target Target(LogInAndHold);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  testnic::Nic &Nic = AddNic(kMac);
  SetInitiatorName();
  StorePort(Nic, LoopbackPort(Target.Port(), kTargetName));
  // Taken with the image loaded and the port stored, so only what start and stop allocate can
  // change it.
  size_t Before = hostfw::LiveMemory().PoolBlocks;

  ASSERT_EQ(Connect(Nic), EFI_SUCCESS);
  EXPECT_TRUE(Has(Nic.Handle, blockwiretest::kControllerTagGuid));
  // A started port is recognised before anything else is asked of it, so a second start is turned
  // away.
  EXPECT_EQ(Binding()->Supported(Binding(), Nic.Handle, nullptr), EFI_ALREADY_STARTED);
  IPv4_DEVICE_PATH Node = PassThruIpv4Node();
  EXPECT_EQ(Node.LocalPort, 0) << "the connection's own port is no part of the path";
  EXPECT_EQ(Node.RemotePort, Target.Port());
  // The stored port has its own address, with InitiatorInfoFromDhcp left at 0.
  EXPECT_TRUE(Node.StaticIpAddress);
  EXPECT_EQ(Node.SubnetMask.Addr[0], 255);
  EXPECT_EQ(Node.SubnetMask.Addr[1], 0);
  EXPECT_EQ(Target.Connections(), 1u);

  EXPECT_EQ(Stop(Nic), EFI_SUCCESS);
  EXPECT_FALSE(Has(Nic.Handle, blockwiretest::kControllerTagGuid));
  EXPECT_TRUE(HandlesWith(gEfiExtScsiPassThruProtocolGuid).empty());
  EXPECT_EQ(tcpstandin::LiveChildren(), 0u);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before);
}

TEST_F(DriverTest, TheDevicePathOfADhcpPortDoesNotCallItsAddressStatic) {
  scripted::Target Target(LogInAndHold);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  testnic::Nic &Nic = AddNic(kMac);
  fakedhcp::FakeDhcp Dhcp;
  // The lease has to give a loopback address, or the connection could not reach the target on this
  // host.
  Dhcp.ClientAddress = {{127, 0, 0, 1}};
  Dhcp.SubnetMask = {{255, 0, 0, 0}};
  Dhcp.RouterAddress = {{0, 0, 0, 0}};
  Dhcp.Ack = fakedhcp::DhcpPacket({{54, {127, 0, 0, 1}}});
  EFI_HANDLE Handle = Nic.Handle;
  ASSERT_EQ(fakedhcp::Install(Dhcp, &Handle), EFI_SUCCESS);
  SetInitiatorName();
  IScsiPortVariable Port = LoopbackPort(Target.Port(), kTargetName);
  // With the stored address cleared, the 127 checked below can only come from the lease.
  std::memset(Port.LocalIp, 0, 4);
  Port.InitiatorInfoFromDhcp = 1;
  StorePort(Nic, Port);

  ASSERT_EQ(Connect(Nic), EFI_SUCCESS);
  IPv4_DEVICE_PATH Node = PassThruIpv4Node();
  EXPECT_FALSE(Node.StaticIpAddress);
  EXPECT_EQ(Node.LocalPort, 0);
  EXPECT_EQ(Node.LocalIpAddress.Addr[0], 127);
  EXPECT_EQ(Stop(Nic), EFI_SUCCESS);
  // The start ran DHCP on a child of this service; it must be back once the port is stopped.
  EXPECT_EQ(Dhcp.Children, 0);
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Nic.Handle, &gEfiDhcp4ServiceBindingProtocolGuid, &Dhcp.Binding),
            EFI_SUCCESS);
}

TEST_F(DriverTest, ARedirectedLoginIsTriedOnceMoreAndASecondRedirectionFailsTheStart) {
  scripted::Target Final(LogInAndHold);
  auto RedirectTo = [](uint16_t Port) {
    // Port is captured by value because the script runs after RedirectTo has returned.
    return [Port](Peer &P, unsigned) {
      scripted::Pdu Request;
      if (!P.Read(&Request)) return;
      std::string Address = "127.0.0.1:" + std::to_string(Port) + ",1";
      // Status class 1 is a redirection in iSCSI, and the initiator finds where to go in
      // TargetAddress.
      P.Send(scripted::LoginResponse(Request, P, false, {{"TargetAddress", Address}}, 0, 1, 1));
      P.WaitForClose();
    };
  };
  // The targets are built from the end of the chain backwards, since each needs the port of the
  // next: Twice leads to Once, and Once to Final.
  scripted::Target Once(RedirectTo(Final.Port()));
  scripted::Target Twice(RedirectTo(Once.Port()));
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  SetInitiatorName();

  testnic::Nic &First = AddNic(kMac);
  StorePort(First, LoopbackPort(Once.Port(), kTargetName));
  EXPECT_EQ(Connect(First), EFI_SUCCESS);
  EXPECT_EQ(Once.Connections(), 1u);
  EXPECT_EQ(Final.Connections(), 1u);

  testnic::Nic &Second = AddNic({0x52, 0x54, 0x00, 0x12, 0x34, 0x57}, 4);
  StorePort(Second, LoopbackPort(Twice.Port(), kTargetName));
  // Start is called directly because ConnectController would not pass on the driver's own status.
  EXPECT_EQ(Binding()->Start(Binding(), Second.Handle, nullptr), EFI_MEDIA_CHANGED);
  EXPECT_EQ(Twice.Connections(), 1u);
  // One connection came from the first NIC and one from the second. Final stays at 1, which shows
  // that the second redirection was not followed.
  EXPECT_EQ(Once.Connections(), 2u) << "the second login follows the first redirection, and no further";
  EXPECT_EQ(Final.Connections(), 1u);
}

TEST_F(DriverTest, AStopAfterAFailedStartRemovesTheFormEntryTheTagAndTheInstance) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  testnic::Nic &Nic = AddNic(kMac);
  SetInitiatorName();
  uint16_t Closed = 0;
  {
    // The target lives only for this block. Its port number is kept, and with no listener left
    // there the login is refused at once.
    scripted::Target Gone(LogInAndHold);
    Closed = Gone.Port();
  }
  StorePort(Nic, LoopbackPort(Closed, kTargetName));
  size_t Before = hostfw::LiveMemory().PoolBlocks;

  EXPECT_EQ(Binding()->Start(Binding(), Nic.Handle, nullptr), EFI_CONNECTION_REFUSED);
  // A failed login does not undo the start: the port stays managed and listed, so Stop is needed
  // to release it.
  EXPECT_TRUE(Has(Nic.Handle, blockwiretest::kControllerTagGuid));
  EXPECT_EQ(Binding()->Supported(Binding(), Nic.Handle, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(blockwiretest::ListedPortQuestions(), std::vector<uint16_t>{0x1000}) << "the port is listed";
  EXPECT_EQ(HandlesWith(gEfiExtScsiPassThruProtocolGuid).size(), 1u) << "created before the login";

  // Stop has no session to end here, yet must give back everything the start made before the
  // login.
  EXPECT_EQ(Stop(Nic), EFI_SUCCESS);
  EXPECT_FALSE(Has(Nic.Handle, blockwiretest::kControllerTagGuid));
  EXPECT_TRUE(HandlesWith(gEfiExtScsiPassThruProtocolGuid).empty());
  EXPECT_TRUE(blockwiretest::ListedPortQuestions().empty());
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before);
}

TEST_F(DriverTest, NamesTheDriverAndAPortThroughItsPassThruChild) {
  scripted::Target Target(LogInAndHold);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  // 100 is the VLAN, which shows as hexadecimal 0064 in the controller names below.
  testnic::Nic &Nic = AddNic(kMac, 3, 100);
  SetInitiatorName();
  StorePort(Nic, LoopbackPort(Target.Port(), kTargetName));
  ASSERT_EQ(Connect(Nic), EFI_SUCCESS);

  EFI_COMPONENT_NAME_PROTOCOL *Name = nullptr;
  EFI_COMPONENT_NAME2_PROTOCOL *Name2 = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(DriverImage, &gEfiComponentNameProtocolGuid, (VOID **)&Name), EFI_SUCCESS);
  ASSERT_EQ(Bs()->HandleProtocol(DriverImage, &gEfiComponentName2ProtocolGuid, (VOID **)&Name2), EFI_SUCCESS);
  CHAR16 *Text = nullptr;
  // The older protocol takes ISO 639-2 codes such as "eng", the newer one RFC 4646 tags such as
  // "en"; each is asked in its own form.
  ASSERT_EQ(Name->GetDriverName(Name, (CHAR8 *)"eng", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"iSCSI Driver");
  ASSERT_EQ(Name2->GetDriverName(Name2, (CHAR8 *)"en", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"iSCSI Driver");
  EXPECT_EQ(Name->GetDriverName(Name, (CHAR8 *)"en", &Text), EFI_UNSUPPORTED) << "ISO 639-2 only";

  EFI_HANDLE Child = PortChild(Nic);
  EFI_HANDLE PassThru = HandlesWith(gEfiExtScsiPassThruProtocolGuid).at(0);
  // The order of these queries matters. Without a child handle there is no name to give until a
  // query with the pass-thru child has succeeded, after which the same question is answered
  // through the older protocol.
  EXPECT_EQ(Name2->GetControllerName(Name2, Child, nullptr, (CHAR8 *)"en", &Text), EFI_UNSUPPORTED)
      << "nothing named before a query with the child";
  EXPECT_EQ(Name2->GetControllerName(Name2, Nic.Handle, PassThru, (CHAR8 *)"en", &Text), EFI_UNSUPPORTED)
      << "the controller the driver holds is the TCP child";
  ASSERT_EQ(Name2->GetControllerName(Name2, Child, PassThru, (CHAR8 *)"en", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"iSCSI IPv4 (MacString=52-54-00-12-34-56\\0064)");
  ASSERT_EQ(Name->GetControllerName(Name, Child, nullptr, (CHAR8 *)"eng", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"iSCSI IPv4 (MacString=52-54-00-12-34-56\\0064)");
}

TEST_F(DriverTest, TheInitiatorNameIsAnIqnNameOfAtMost223CharactersWithItsNul) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL *Protocol = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&gEfiIScsiInitiatorNameProtocolGuid, nullptr, (VOID **)&Protocol), EFI_SUCCESS);
  char Buffer[300] = {};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Protocol->Get(Protocol, &Size, Buffer), EFI_NOT_FOUND);

  // 4 characters of prefix and 219 of filler make 223, which is 224 bytes with the NUL.
  std::string Longest = "iqn." + std::string(219, 'a');
  struct {
    const char *What;
    std::string Name;
    // (UINTN)-1 stands for a size of 0, since 0 already has a meaning here.
    UINTN Size;  // 0: the name's length with its NUL
    EFI_STATUS Status;
    // What Set leaves in Size. A name that is too long goes in as 225 bytes and comes back as 224,
    // the most allowed; the other refusals leave the size as it was.
    UINTN SizeAfter;
  } Cases[] = {
      {"mixed case", "IQN.2004-01.Com.Example:Disk", 0, EFI_SUCCESS, 29},
      {"223 characters", Longest, 0, EFI_SUCCESS, 224},
      {"224 characters", Longest + "a", 0, EFI_INVALID_PARAMETER, 224},
      {"the eui. format", "eui.02004567A425678D", 0, EFI_PROTOCOL_ERROR, 21},
      {"an empty buffer", "iqn.x", (UINTN)-1, EFI_INVALID_PARAMETER, 0},
      {"no NUL inside the size", "iqn.xy", 5, EFI_INVALID_PARAMETER, 5},
  };
  for (const auto &Case : Cases) {
    std::vector<char> Name(Case.Name.begin(), Case.Name.end());
    // The NUL is there in every case. For "iqn.xy" it lies at index 6, beyond the size of 5 that
    // is passed.
    Name.push_back('\0');
    Size = Case.Size == 0 ? Name.size() : Case.Size == (UINTN)-1 ? 0 : Case.Size;
    EXPECT_EQ(Protocol->Set(Protocol, &Size, Name.data()), Case.Status) << Case.What;
    EXPECT_EQ(Size, Case.SizeAfter) << Case.What;
  }

  // The last name accepted is the one stored, in lower case.
  Size = 4;
  EXPECT_EQ(Protocol->Get(Protocol, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  // The size needed is reported with the NUL. It also shows that the four refused names left the
  // 223-character one in place.
  EXPECT_EQ(Size, 224u);
  Size = sizeof(Buffer);
  ASSERT_EQ(Protocol->Get(Protocol, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer), Longest);
  std::string Mixed = "IQN.2004-01.Com.Example:Disk";
  Size = Mixed.size() + 1;
  ASSERT_EQ(Protocol->Set(Protocol, &Size, Mixed.data()), EFI_SUCCESS);
  Size = sizeof(Buffer);
  ASSERT_EQ(Protocol->Get(Protocol, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer), "iqn.2004-01.com.example:disk");
  EXPECT_EQ(Protocol->Set(Protocol, nullptr, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->Get(Protocol, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DriverTest, ExitBootServicesResetsTheConnectionWithoutALogout) {
  // Set by the target's script while the test goes on, hence atomic. It is declared before Target
  // so that it is destroyed after it.
  std::atomic<bool> SawLogout{false};
  scripted::Target Target([&](Peer &P, unsigned) {
    if (!scripted::PlainLogin(P)) return;
    scripted::Pdu Next;
    // The loop ends when the connection goes, so every request up to then is looked at.
    while (P.Read(&Next)) {
      // 0x06 is the opcode of an iSCSI Logout Request.
      if (Next.Opcode() == 0x06) SawLogout = true;
    }
  });
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  testnic::Nic &Nic = AddNic(kMac);
  SetInitiatorName();
  StorePort(Nic, LoopbackPort(Target.Port(), kTargetName));
  ASSERT_EQ(Connect(Nic), EFI_SUCCESS);
  uint64_t Resets = tcpstandin::Stats().Resets;

  EFI_EVENT Group = nullptr;
  // Signalling one member of an event group signals all of them, so this event reaches the
  // driver's own exit handler without a real ExitBootServices call.
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NothingToDo, nullptr, &gEfiEventExitBootServicesGuid,
                                &Group),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->SignalEvent(Group), EFI_SUCCESS);
  Bs()->CloseEvent(Group);
  EXPECT_EQ(tcpstandin::Stats().Resets, Resets + 1);
  EXPECT_FALSE(SawLogout);
}

TEST_F(DriverTest, UnloadStopsEveryPortAndLeavesNothingBehind) {
  scripted::Target Target(LogInAndHold);
  // Taken before the image is loaded, unlike in the stop tests, because the unload must also give
  // back what the driver's entry allocated.
  size_t Before = hostfw::LiveMemory().PoolBlocks;
  size_t PagesBefore = hostfw::LiveMemory().PageBlocks;
  size_t Packages = hiisvc::PackageListCount();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  SetInitiatorName();
  testnic::Nic &First = AddNic(kMac);
  testnic::Nic &Second = AddNic({0x52, 0x54, 0x00, 0x12, 0x34, 0x57}, 4);
  StorePort(First, LoopbackPort(Target.Port(), kTargetName));
  ASSERT_EQ(Connect(First), EFI_SUCCESS);
  // The second port has no stored variables, so the unload meets one port with a session and one
  // without.
  EXPECT_EQ(Binding()->Start(Binding(), Second.Handle, nullptr), EFI_NOT_FOUND) << "no configuration: started, not logged in";
  EXPECT_EQ(HandlesWith(blockwiretest::kControllerTagGuid).size(), 2u);

  // Neither port is stopped by the test, so the unload has to do both itself.
  ASSERT_EQ(Unload(), EFI_SUCCESS);
  EXPECT_TRUE(HandlesWith(blockwiretest::kControllerTagGuid).empty());
  EXPECT_TRUE(HandlesWith(gEfiExtScsiPassThruProtocolGuid).empty());
  EXPECT_TRUE(HandlesWith(gEfiIScsiInitiatorNameProtocolGuid).empty());
  EXPECT_EQ(HandlesWith(gEfiDriverBindingProtocolGuid).size(), 2u) << "the USB bus and video drivers remain";
  EXPECT_EQ(hiisvc::PackageListCount(), Packages);
  EXPECT_EQ(tcpstandin::LiveChildren(), 0u);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before);
  EXPECT_EQ(hostfw::LiveMemory().PageBlocks, PagesBefore) << "the boot firmware table is gone too";
}

}  // namespace
