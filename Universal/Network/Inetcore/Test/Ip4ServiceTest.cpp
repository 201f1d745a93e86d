// The driver binding, the service and its children, the component names
// and the configuration protocol with its stored variable, through the
// protocols the image installs on stand-in NICs.
#include "InetcoreFixture.h"

#include <Guid/GlobalVariable.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/VlanConfig.h>

#include <map>

namespace {

using namespace ip4test;
using ip4wire::Ip;

constexpr uint32_t kStation = 0xC0000202;  // 192.0.2.2
constexpr uint32_t kMask = 0xFFFFFF00;

// The stored variable as a reader of its own sees it: the checksum must
// verify and every record lie inside; the items by data type.
struct StoredConfig {
  bool Sound = false;
  std::map<uint32_t, Bytes> Items;
};

// Reads the layout by hand: a 4-byte header of checksum and record count, then 12-byte records of
// offset, size and type, all little-endian. Items can already hold some records when a later one
// fails, so callers must check Sound before using them.
StoredConfig Decode(const Bytes &Variable) {
  StoredConfig Out;
  // A sum over data that includes its own checksum comes to zero when intact. An empty variable,
  // which is what Variable returns when none is stored, stops here too.
  if (Variable.size() < 4 || ip4wire::Checksum(Variable.data(), Variable.size()) != 0) {
    return Out;
  }
  uint16_t Count = (uint16_t)(Variable[2] | Variable[3] << 8);
  // The record table must fit before any record is read: 4 records need 4 + 48 = 52 bytes.
  if (4 + 12 * (size_t)Count > Variable.size()) {
    return Out;
  }
  for (size_t Index = 0; Index < Count; Index++) {
    const uint8_t *Record = Variable.data() + 4 + 12 * Index;
    // The offset takes 16 bits; bytes 2 and 3 of the record are not looked at.
    uint32_t Offset = Record[0] | Record[1] << 8;
    uint32_t Size = Record[4] | Record[5] << 8 | Record[6] << 16 | (uint32_t)Record[7] << 24;
    uint32_t Type = Record[8] | Record[9] << 8 | Record[10] << 16 | (uint32_t)Record[11] << 24;
    if (Offset + Size > Variable.size()) {
      return Out;
    }
    Out.Items[Type].assign(Variable.begin() + Offset, Variable.begin() + Offset + Size);
  }
  Out.Sound = true;
  return Out;
}

class Ip4ServiceTest : public InetcoreFixture {
 protected:
  // The controller's configuration variable, named by its MAC string.
  std::u16string VariableName() { return u"02005E100001"; }

  Bytes Variable() {
    UINTN Size = 0;
    // The first call offers no room and serves only to learn the size. Any answer other than "too
    // small" means there is nothing to read, and the result is empty.
    EFI_STATUS Status =
        Rt()->GetVariable(const_cast<CHAR16 *>(VariableName().c_str()), &gEfiIp4Config2ProtocolGuid, nullptr, &Size,
                          nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Out(Size);
    Rt()->GetVariable(const_cast<CHAR16 *>(VariableName().c_str()), &gEfiIp4Config2ProtocolGuid, nullptr, &Size,
                      Out.data());
    return Out;
  }

  void Store(const Bytes &Value) {
    // Goes straight to the variable service, past the driver, so a running driver's own settings
    // stay as they are until Restart. A failed ASSERT leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(Rt()->SetVariable(const_cast<CHAR16 *>(VariableName().c_str()), &gEfiIp4Config2ProtocolGuid, 3,
                                Value.size(), const_cast<uint8_t *>(Value.data())),
              EFI_SUCCESS);
  }

  // Stops the driver on every controller and starts it again.
  void Restart() {
    // Children go newest first, while the service that made them is still running.
    for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
      DestroyChild(*It);
    }
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
    for (UINTN Index = 0; Index < Count; Index++) {
      // Naming Image limits the disconnect to this driver. The status is ignored, since the list
      // is a snapshot: many handles were never managed by the driver, and some may vanish as
      // others are stopped.
      Bs()->DisconnectController(Handles[Index], Image, nullptr);
    }
    Bs()->FreePool(Handles);
    // Only the fixture's first NIC is connected again; a test that added controllers or VLANs has
    // to reconnect them itself.
    ASSERT_EQ(Connect(NicHandle()), EFI_SUCCESS);
  }

  template <typename T>
  EFI_STATUS Get(EFI_IP4_CONFIG2_DATA_TYPE Type, T *Value, UINTN *Size = nullptr) {
    // The value's own size is the room offered. After a "too small" answer Size carries what the
    // item needs, as the DNS check with a 4-byte value for 8 bytes of data shows.
    UINTN Given = sizeof(T);
    EFI_STATUS Status = Config2->GetData(Config2, Type, &Given, Value);
    if (Size != nullptr) {
      *Size = Given;
    }
    return Status;
  }
};

TEST_F(Ip4ServiceTest, AStaticAddressAnswersAnEcho) {
  SetStatic(kStation, kMask);
  // With the peer's hardware address known beforehand, the reply can leave at once and no ARP
  // request mixes into the frames counted below.
  netstandin::SetArpEntry(Card, 0, Ip("192.0.2.1"), kPeerMac);
  Sent();
  ip4wire::Ip4Fields Request;
  Request.Src = Ip("192.0.2.1");
  Request.Dst = kStation;
  Request.Payload = ip4wire::IcmpEcho(7, 1, Bytes(56, 0xAB));
  Inject(FromPeer(Request));
  auto Frames = Sent();
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_TRUE(Frames[0].Ok);
  EXPECT_EQ(Frames[0].Dst4, Ip("192.0.2.1"));
  // The first payload byte is the ICMP type, and 0 is an echo reply.
  EXPECT_EQ(Frames[0].Payload[0], 0);
}

TEST_F(Ip4ServiceTest, ASecondStartChangesNothing) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding), EFI_SUCCESS);
  EXPECT_EQ(Binding->Version, 0x0Au);
  // The refused second start must also leave no trace, so the service binding is counted
  // afterwards and has to exist exactly once.
  EXPECT_EQ(Binding->Start(Binding, NicHandle(), nullptr), EFI_ALREADY_STARTED);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiIp4ServiceBindingProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  Bs()->FreePool(Handles);
  // A handle without the managed network is not for this driver.
  EFI_HANDLE Other = nullptr;
  static EFI_GUID Unrelated = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Other, &Unrelated, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Binding->Supported(Binding, Other, nullptr), EFI_UNSUPPORTED);
}

TEST_F(Ip4ServiceTest, TheLinkSizeLeavesRoomForTheHeaderAndAVlanTag) {
  EFI_IP4_PROTOCOL *Untagged = CreateChild();
  EFI_IP4_MODE_DATA Mode;
  ASSERT_EQ(Untagged->GetModeData(Untagged, &Mode, nullptr, nullptr), EFI_SUCCESS);
  // Ethernet's 1500 bytes less the 20-byte IPv4 header give 1480; the tagged child below loses
  // another 4 to the VLAN tag and gets 1476.
  EXPECT_EQ(Mode.MaxPacketSize, 1480u);
  EXPECT_FALSE(Mode.IsStarted);

  EFI_VLAN_CONFIG_PROTOCOL *Vlan = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(NicHandle(), &gEfiVlanConfigProtocolGuid, (VOID **)&Vlan), EFI_SUCCESS);
  ASSERT_EQ(Vlan->Set(Vlan, 5, 0), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Untagged2 = Service;
  ASSERT_EQ(Connect(netstandin::VlanHandle(Card, 5)), EFI_SUCCESS);
  // Connect has moved Service to the VLAN's controller, so the child created next belongs to the
  // VLAN. Config2 has moved as well, which the name eth1 confirms.
  EXPECT_NE(Service, Untagged2);
  EFI_IP4_PROTOCOL *Tagged = CreateChild();
  ASSERT_EQ(Tagged->GetModeData(Tagged, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mode.MaxPacketSize, 1476u);

  // The VLAN's interface is the NIC's second: eth1.
  UINTN Size = 0;
  // The item varies in length with its routes, so the size is asked for first and the buffer made
  // to fit.
  ASSERT_EQ(Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Buffer(Size);
  ASSERT_EQ(Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.data()), EFI_SUCCESS);
  auto *Info = reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Buffer.data());
  EXPECT_EQ(std::u16string((char16_t *)Info->Name), u"eth1");
  // Its frames carry the tag on the wire.
  SetStatic(Ip("198.51.100.2"), Ip("255.255.255.192"));
  netstandin::SetArpEntry(Card, 5, Ip("198.51.100.1"), kPeerMac);
  EFI_IP4_CONFIG_DATA Config = ChildConfig(17);
  ASSERT_EQ(Tagged->Configure(Tagged, &Config), EFI_SUCCESS);
  Sent();
  // The largest payload that still fits: 1476 + 20 for the header + 4 for the tag = 1500. The
  // reported maximum is thereby proved on the wire, not just read back.
  ASSERT_EQ(Send(Tagged, &NewToken(), Ip("198.51.100.1"), Bytes(1476, 3)), EFI_SUCCESS);
  Advance(0.01);
  auto Frames = Sent();
  ASSERT_EQ(Frames.size(), 1u) << "1476 bytes go unfragmented";
  EXPECT_EQ(Frames[0].VlanId, 5);
  EXPECT_TRUE(Frames[0].Ok);
}

TEST_F(Ip4ServiceTest, ChildNamesShowTheirStationOnceConfigured) {
  EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiComponentName2ProtocolGuid, (VOID **)&Names), EFI_SUCCESS);
  CHAR16 *Name = nullptr;
  ASSERT_EQ(Names->GetDriverName(Names, (CHAR8 *)"en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((char16_t *)Name), u"IP4 Network Service Driver");
  EXPECT_EQ(Names->GetDriverName(Names, (CHAR8 *)"eng", &Name), EFI_UNSUPPORTED) << "RFC 4646 codes only";

  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL *Ip4 = CreateChild(&Child);
  // The controller the driver manages for its children is its own
  // managed-network child; find it by asking each.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiManagedNetworkProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  EFI_HANDLE Controller = nullptr;
  for (UINTN Index = 0; Index < Count && Controller == nullptr; Index++) {
    // An error means that this handle is not the controller behind Child, so the search goes on;
    // the first success also leaves the child's name in Name for the check below.
    if (!EFI_ERROR(Names->GetControllerName(Names, Handles[Index], Child, (CHAR8 *)"en", &Name))) {
      Controller = Handles[Index];
    }
  }
  Bs()->FreePool(Handles);
  ASSERT_NE(Controller, nullptr);
  EXPECT_EQ(std::u16string((char16_t *)Name), u"IPv4 (Not started)");
  // Without a child the question is about the controller itself, for which the driver offers no
  // name.
  EXPECT_EQ(Names->GetControllerName(Names, Controller, nullptr, (CHAR8 *)"en", &Name), EFI_UNSUPPORTED);

  EFI_IP4_CONFIG_DATA Config = ChildConfig(17, Ip("192.0.2.9"), kMask);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  // The name has to be asked for again after Configure, as it reflects the child's state at the
  // time of the call.
  ASSERT_EQ(Names->GetControllerName(Names, Controller, Child, (CHAR8 *)"en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((char16_t *)Name), u"IPv4 (SrcIP=192.0.2.9)");
}

// A driver above an IPv4 child whose Stop destroys that child: the
// destruction comes back into itself and must simply succeed.
struct AboveDriver {
  // Supported and Start refuse everything, so the firmware never binds this driver by itself; the
  // test ties it to the child by opening the protocol in its name.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
    // Runs while the outer DestroyChild on the same handle is still in progress. The result is
    // kept for the test, since Stop has no other way to report it.
    gNested = gService->DestroyChild(gService, Controller);
    // The open made in this driver's name has to be closed before Stop returns, or the outer
    // destruction could not remove the IPv4 protocol from the child.
    hostfw::SystemTable()->BootServices->CloseProtocol(Controller, &gEfiIp4ProtocolGuid, This->DriverBindingHandle,
                                                       Controller);
    return EFI_SUCCESS;
  }
  static inline EFI_SERVICE_BINDING_PROTOCOL *gService = nullptr;
  // Starts as a value that the test does not accept, so a Stop that never ran cannot pass for a
  // successful nested destruction.
  static inline EFI_STATUS gNested = EFI_NOT_READY;
};

TEST_F(Ip4ServiceTest, DestroyingAChildFromItsOwnDestructionSucceeds) {
  EFI_DRIVER_BINDING_PROTOCOL Binding = {AboveDriver::Supported, AboveDriver::Start, AboveDriver::Stop, 1, nullptr,
                                         nullptr};
  EFI_HANDLE DriverHandle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&DriverHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Binding),
            EFI_SUCCESS);
  // The handle exists only once the protocol is installed, so these two fields are filled in
  // afterwards. They must be set before anything can call Stop, which closes the protocol under
  // DriverBindingHandle.
  Binding.ImageHandle = Binding.DriverBindingHandle = DriverHandle;
  EFI_HANDLE Child = nullptr;
  CreateChild(&Child);
  VOID *Ip4 = nullptr;
  // Opening BY_DRIVER records this driver as the one managing the child. That record makes the
  // firmware call Stop when the child's IPv4 protocol is uninstalled, and Controller is then the
  // child's handle.
  ASSERT_EQ(Bs()->OpenProtocol(Child, &gEfiIp4ProtocolGuid, &Ip4, DriverHandle, Child, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  AboveDriver::gService = Service;
  EXPECT_EQ(Service->DestroyChild(Service, Child), EFI_SUCCESS);
  EXPECT_EQ(AboveDriver::gNested, EFI_SUCCESS);
  // The child is gone already, so the fixture's list must not name it any more; Restart, for one,
  // destroys whatever the list holds.
  Children.clear();
  EXPECT_EQ(Service->DestroyChild(Service, Child), EFI_UNSUPPORTED) << "gone";
  // Binding lives on this test's stack, so it has to leave the protocol database before the
  // function returns.
  Bs()->UninstallProtocolInterface(DriverHandle, &gEfiDriverBindingProtocolGuid, &Binding);
}

TEST_F(Ip4ServiceTest, ConfigurationItemsCheckWhatTheyAreGiven) {
  UINT32 Policy = Ip4Config2PolicyStatic;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Address(kStation), Address(kMask)};
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Broken = {Address(kStation), Address(Ip("255.0.255.0"))};
  EFI_IPv4_ADDRESS Twice[2] = {Address(Ip("192.0.2.1")), Address(Ip("192.0.2.1"))};
  EFI_IPv4_ADDRESS Dns[2] = {Address(Ip("192.0.2.53")), Address(Ip("198.51.100.53"))};
  EFI_IPv4_ADDRESS BadDns[1] = {Address(0xFFFFFFFF)};
  UINT32 Bogus = 2;
  struct Case {
    EFI_IP4_CONFIG2_DATA_TYPE Type;
    UINTN Size;
    VOID *Data;
    EFI_STATUS Status;
    const char *What;
  } Cases[] = {
      {Ip4Config2DataTypePolicy, 3, &Policy, EFI_BAD_BUFFER_SIZE, "a policy of 3 bytes"},
      {Ip4Config2DataTypePolicy, 4, &Bogus, EFI_INVALID_PARAMETER, "a policy that does not exist"},
      {Ip4Config2DataTypePolicy, 4, &Policy, EFI_SUCCESS, "the same policy again"},
      {Ip4Config2DataTypeManualAddress, 12, &Manual, EFI_BAD_BUFFER_SIZE, "12 bytes of addresses"},
      {Ip4Config2DataTypeManualAddress, 8, &Broken, EFI_INVALID_PARAMETER, "a mask with a hole"},
      {Ip4Config2DataTypeManualAddress, 8, &Manual, EFI_SUCCESS, "a station address"},
      {Ip4Config2DataTypeGateway, 8, Twice, EFI_INVALID_PARAMETER, "a gateway twice"},
      {Ip4Config2DataTypeGateway, 3, Twice, EFI_BAD_BUFFER_SIZE, "a part of an address"},
      {Ip4Config2DataTypeDnsServer, 4, BadDns, EFI_INVALID_PARAMETER, "the broadcast as a DNS server"},
      {Ip4Config2DataTypeDnsServer, 8, Dns, EFI_SUCCESS, "two DNS servers"},
      {Ip4Config2DataTypeInterfaceInfo, 4, &Policy, EFI_WRITE_PROTECTED, "the interface information"},
      {Ip4Config2DataTypeMaximum, 4, &Policy, EFI_UNSUPPORTED, "no such item"},
  };
  // The cases run in order against one configuration. What the accepted ones set, the station
  // address and two DNS servers, is read back below, while both gateway cases are refused and the
  // gateway stays unset.
  for (const Case &C : Cases) {
    EXPECT_EQ(Config2->SetData(Config2, C.Type, C.Size, C.Data), C.Status) << C.What;
  }
  EXPECT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, nullptr), EFI_INVALID_PARAMETER);

  EFI_IPv4_ADDRESS Gateway;
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway, &Gateway), EFI_NOT_FOUND) << "never set";
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Read;
  ASSERT_EQ(Get(Ip4Config2DataTypeManualAddress, &Read), EFI_SUCCESS);
  EXPECT_EQ(Host(Read.Address), kStation);
  UINT32 Small = 0;
  UINTN Size = 0;
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer, &Small, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  // An unknown type is "not found" when read but "unsupported" when written, as the last case
  // above shows.
  EXPECT_EQ(Config2->GetData(Config2, Ip4Config2DataTypeMaximum, &Size, &Small), EFI_NOT_FOUND);
  EXPECT_EQ(Config2->GetData(Config2, Ip4Config2DataTypePolicy, nullptr, &Small), EFI_INVALID_PARAMETER);

  // The interface information with the routes behind it.
  Size = 0;
  ASSERT_EQ(Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // A fixed part of 128 bytes is followed by one 12-byte route: subnet, mask and gateway at 4
  // bytes each.
  EXPECT_EQ(Size, 128u + 12u) << "the direct route";
  std::vector<uint8_t> Buffer(Size);
  ASSERT_EQ(Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.data()), EFI_SUCCESS);
  auto *Info = reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Buffer.data());
  EXPECT_EQ(std::u16string((char16_t *)Info->Name), u"eth0");
  EXPECT_EQ(Host(Info->StationAddress), kStation);
  EXPECT_EQ(Info->HwAddressSize, 6u);
  ASSERT_EQ(Info->RouteTableSize, 1u);
  // RouteTable points into the caller's own buffer, just behind the fixed part, so it is valid
  // only as long as Buffer is.
  EXPECT_EQ((uint8_t *)Info->RouteTable, Buffer.data() + 128);
  EXPECT_EQ(Host(Info->RouteTable[0].SubnetAddress), Ip("192.0.2.0"));

  // Under the DHCP policy the static items are not the caller's to set.
  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  EXPECT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, 8, &Manual), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeDnsServer, 8, Dns), EFI_WRITE_PROTECTED);
  // Going to DHCP drops the static address at once, not merely the right to change it.
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress, &Read), EFI_NOT_FOUND) << "cleared with the policy";
}

TEST_F(Ip4ServiceTest, ItemEventsAreSignalledWhenTheirItemChanges) {
  std::map<EFI_EVENT, int> Signals;
  // One callback serves all the events. It counts per event in the map passed as context, so the
  // events have to be closed before Signals goes out of scope, as the last loop does.
  EFI_EVENT_NOTIFY Count = [](EFI_EVENT Event, VOID *Context) EFIAPI {
    (*static_cast<std::map<EFI_EVENT, int> *>(Context))[Event]++;
  };
  EFI_EVENT Events[Ip4Config2DataTypeMaximum];
  for (int Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Signals, &Events[Type]), EFI_SUCCESS);
    ASSERT_EQ(Config2->RegisterDataNotify(Config2, (EFI_IP4_CONFIG2_DATA_TYPE)Type, Events[Type]), EFI_SUCCESS);
  }
  // The same event cannot be registered twice for one item; the refused attempt leaves the first
  // registration working.
  EXPECT_EQ(Config2->RegisterDataNotify(Config2, Ip4Config2DataTypeGateway, Events[Ip4Config2DataTypeGateway]),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Config2->RegisterDataNotify(Config2, Ip4Config2DataTypeMaximum, Events[0]), EFI_UNSUPPORTED);
  EXPECT_EQ(Config2->RegisterDataNotify(Config2, Ip4Config2DataTypePolicy, nullptr), EFI_INVALID_PARAMETER);

  EFI_IPv4_ADDRESS Dns[1] = {Address(Ip("192.0.2.53"))};
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeDnsServer, 4, Dns), EFI_SUCCESS);
  EXPECT_EQ(Signals[Events[Ip4Config2DataTypeDnsServer]], 1);
  Bytes Before = Variable();
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeDnsServer, 4, Dns), EFI_SUCCESS) << "the same list";
  // Setting identical data still signals, although the stored variable stays untouched. Listeners
  // therefore cannot take a signal as proof of a different value.
  EXPECT_EQ(Signals[Events[Ip4Config2DataTypeDnsServer]], 2);
  EXPECT_EQ(Variable(), Before) << "nothing rewritten";

  // Static to DHCP and back: the static items lose their data, each told.
  Signals.clear();
  UINT32 Dhcp = Ip4Config2PolicyDhcp, Static = Ip4Config2PolicyStatic;
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Static), EFI_SUCCESS);
  for (int Type : {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer}) {
    // One signal for each of the two switches. The manual address and the gateway were never set
    // in this test and are signalled all the same.
    EXPECT_EQ(Signals[Events[Type]], 2) << "item " << Type;
  }
  EXPECT_EQ(Signals[Events[Ip4Config2DataTypePolicy]], 2);
  // Neither switch counts as a change of the interface information here.
  EXPECT_EQ(Signals[Events[Ip4Config2DataTypeInterfaceInfo]], 0);

  // Events[0] is registered, but for the interface information. An event is looked up under its
  // own item only, so asking for it under the policy finds nothing.
  EXPECT_EQ(Config2->UnregisterDataNotify(Config2, Ip4Config2DataTypePolicy, Events[0]), EFI_NOT_FOUND);
  EXPECT_EQ(Config2->UnregisterDataNotify(Config2, Ip4Config2DataTypeMaximum, Events[0]), EFI_NOT_FOUND);
  for (int Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    EXPECT_EQ(Config2->UnregisterDataNotify(Config2, (EFI_IP4_CONFIG2_DATA_TYPE)Type, Events[Type]), EFI_SUCCESS);
    Bs()->CloseEvent(Events[Type]);
  }
}

TEST_F(Ip4ServiceTest, TheStoredConfigurationComesBackAtTheNextStart) {
  SetStatic(kStation, kMask, {Ip("192.0.2.1")});
  EFI_IPv4_ADDRESS Dns[1] = {Address(Ip("192.0.2.53"))};
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeDnsServer, 4, Dns), EFI_SUCCESS);

  StoredConfig Stored = Decode(Variable());
  ASSERT_TRUE(Stored.Sound);
  // Asked with count, since indexing the map would insert an empty item.
  EXPECT_EQ(Stored.Items.count(Ip4Config2DataTypeInterfaceInfo), 0u) << "volatile";
  EXPECT_EQ(Stored.Items[Ip4Config2DataTypePolicy], (Bytes{0, 0, 0, 0}));
  // Addresses are stored in network byte order, unlike the little-endian numbers of the records
  // and the policy.
  EXPECT_EQ(Stored.Items[Ip4Config2DataTypeManualAddress], (Bytes{192, 0, 2, 2, 255, 255, 255, 0}));
  EXPECT_EQ(Stored.Items[Ip4Config2DataTypeGateway], (Bytes{192, 0, 2, 1}));
  EXPECT_EQ(Stored.Items[Ip4Config2DataTypeDnsServer], (Bytes{192, 0, 2, 53}));

  Restart();
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Read;
  ASSERT_EQ(Get(Ip4Config2DataTypeManualAddress, &Read), EFI_SUCCESS);
  EXPECT_EQ(Host(Read.Address), kStation);
  EFI_IPv4_ADDRESS Server;
  ASSERT_EQ(Get(Ip4Config2DataTypeDnsServer, &Server), EFI_SUCCESS);
  EXPECT_EQ(Host(Server), Ip("192.0.2.53"));
  // The address and the default route work at once.
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  netstandin::SetArpEntry(Card, 0, Ip("192.0.2.1"), kPeerMac);
  Sent();
  ASSERT_EQ(Send(Ip4, &NewToken(), Ip("198.51.100.7"), Bytes(4, 4)), EFI_SUCCESS);
  Advance(0.01);
  auto Frames = Sent();
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0].Src4, kStation);
  EXPECT_EQ(Frames[0].Dst, kPeerMac);
}

// The variable byte for byte: records in increasing data type, their data
// packed from the end, the checksum over the whole.
TEST_F(Ip4ServiceTest, TheStoredVariableHasItsKnownLayout) {
  SetStatic(kStation, kMask, {Ip("192.0.2.1")});
  EFI_IPv4_ADDRESS Dns[2] = {Address(Ip("192.0.2.53")), Address(Ip("198.51.100.53"))};
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeDnsServer, sizeof Dns, Dns), EFI_SUCCESS);
  // Four records end at 4 + 4 * 12 = 52. Data are handed out from the end, so the lowest type lies
  // last: policy at 72, manual address at 64, gateway at 60 and DNS servers at 52, in a total of
  // 76 bytes.
  const Bytes Golden = {
      0x72, 0x5a, 0x04, 0x00,                                                  // checksum, 4 records
      0x48, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // policy at 72
      0x40, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // manual address at 64
      0x3c, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // gateway at 60
      0x34, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // DNS servers at 52
      0xc0, 0x00, 0x02, 0x35, 0xc6, 0x33, 0x64, 0x35,                          // 192.0.2.53 198.51.100.53
      0xc0, 0x00, 0x02, 0x01,                                                  // 192.0.2.1
      0xc0, 0x00, 0x02, 0x02, 0xff, 0xff, 0xff, 0x00,                          // 192.0.2.2/24
      0x00, 0x00, 0x00, 0x00,                                                  // static
  };
  EXPECT_EQ(Variable(), Golden);

  // The same bytes written by someone else come back as the configuration.
  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  // Switching to DHCP first clears the static items, so the values read after the restart can only
  // come from the bytes stored here.
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  Store(Golden);
  Restart();
  EFI_IPv4_ADDRESS Read[2];
  UINTN Size = sizeof Read;
  ASSERT_EQ(Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &Size, Read), EFI_SUCCESS);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Host(Read[1]), Ip("198.51.100.53"));
  EXPECT_EQ(Variable(), Golden) << "applied at Start and written back unchanged";
}

// A variable with one byte changed, one that cannot hold its records, or one
// storing a policy that does not exist is deleted and replaced by the
// defaults; a record that points outside the data, names a type the driver
// does not have, is of the wrong size or holds addresses the protocol
// refuses is passed over and the rest taken.
TEST_F(Ip4ServiceTest, BrokenStoredVariablesAreDeletedOrTheirBadRecordsPassedOver) {
  struct Record {
    uint16_t Offset;
    uint32_t Size;
    uint32_t Type;
  };
  // A variable of the given records (count as given) and data area.
  auto Crafted = [](uint16_t Count, std::vector<Record> Records, Bytes Data) {
    Bytes Out = {0, 0, (uint8_t)Count, (uint8_t)(Count >> 8)};
    for (const Record &R : Records) {
      Out.insert(Out.end(), {(uint8_t)R.Offset, (uint8_t)(R.Offset >> 8), 0, 0, (uint8_t)R.Size,
                             (uint8_t)(R.Size >> 8), (uint8_t)(R.Size >> 16), (uint8_t)(R.Size >> 24),
                             (uint8_t)R.Type, (uint8_t)(R.Type >> 8), (uint8_t)(R.Type >> 16),
                             (uint8_t)(R.Type >> 24)});
    }
    Out.insert(Out.end(), Data.begin(), Data.end());
    if (Out.size() >= 4) {
      ip4wire::PutChecksum(&Out, 0, 0, Out.size());
    }
    return Out;
  };
  // Two records and their data: a manual address at 28, a policy at 36.
  const Bytes Data = {192, 0, 2, 5, 255, 255, 255, 0, 0, 0, 0, 0};
  // Keeps the good manual address as first record and swaps only the second. The address must
  // therefore survive whatever is wrong with the other record.
  auto WithSecond = [&](Record Second, Bytes Extra = {}) {
    Bytes More = Data;
    More.insert(More.end(), Extra.begin(), Extra.end());
    return Crafted(2, {{28, 8, Ip4Config2DataTypeManualAddress}, Second}, More);
  };
  Bytes Sound = WithSecond({36, 4, Ip4Config2DataTypePolicy});
  Bytes OneByteChanged = Sound;
  OneByteChanged[30] ^= 0x01;
  Bytes Short = {0x12, 0x34, 0x00};

  // Deleted tells whether the whole variable is given up or just a record. The wrapping size is
  // chosen so that 36 + 0xFFFFFFF0 comes to 20 in 32 bits, which looks as if it lay inside; the
  // count of 200 would need 4 + 2400 bytes.
  struct Case {
    Bytes Variable;
    bool Deleted;
    const char *What;
  } Cases[] = {
      {Sound, false, "a sound variable"},
      {OneByteChanged, true, "a byte changed"},
      {Short, true, "shorter than its header"},
      {Crafted(200, {{28, 8, Ip4Config2DataTypeManualAddress}}, Data), true, "more records than it holds"},
      {Crafted(2, {{28, 8, Ip4Config2DataTypeManualAddress}, {36, 4, Ip4Config2DataTypePolicy}},
               {192, 0, 2, 5, 255, 255, 255, 0, 2, 0, 0, 0}),
       true, "the policy 2"},
      {Crafted(2, {{28, 8, Ip4Config2DataTypeManualAddress}, {36, 4, Ip4Config2DataTypePolicy}},
               {192, 0, 2, 5, 255, 255, 255, 0, 0xff, 0xff, 0xff, 0xff}),
       true, "the policy 0xFFFFFFFF"},
      {WithSecond({200, 4, Ip4Config2DataTypeGateway}), false, "data past the end"},
      {WithSecond({36, 0xFFFFFFF0, Ip4Config2DataTypeGateway}), false, "a size that wraps"},
      {WithSecond({4, 4, Ip4Config2DataTypeGateway}), false, "data inside the records"},
      {WithSecond({36, 4, Ip4Config2DataTypeMaximum}), false, "the type 5"},
      {WithSecond({36, 4, 0xFFFFFFFF}), false, "the type 0xFFFFFFFF"},
      {WithSecond({36, 4, Ip4Config2DataTypeInterfaceInfo}), false, "the volatile interface information"},
      {WithSecond({36, 8, Ip4Config2DataTypePolicy}, {0, 0, 0, 0}), false, "a policy of 8 bytes"},
      {Crafted(3, {{40, 8, Ip4Config2DataTypeManualAddress}, {48, 4, Ip4Config2DataTypePolicy},
                   {52, 4, Ip4Config2DataTypeGateway}},
               {192, 0, 2, 5, 255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255}),
       false, "a gateway the protocol refuses"},
      {Crafted(3, {{40, 8, Ip4Config2DataTypeManualAddress}, {48, 4, Ip4Config2DataTypePolicy},
                   {52, 3, Ip4Config2DataTypeDnsServer}},
               {192, 0, 2, 5, 255, 255, 255, 0, 0, 0, 0, 0, 192, 0, 2}),
       false, "DNS servers of three bytes"},
  };
  for (const Case &C : Cases) {
    Store(C.Variable);
    // Restart asserts inside a helper, which would not stop this loop by itself; the wrapper ends
    // the test and names the case.
    ASSERT_NO_FATAL_FAILURE(Restart()) << C.What;
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Read = {};
    EFI_STATUS Manual = Get(Ip4Config2DataTypeManualAddress, &Read);
    EFI_IPv4_ADDRESS Gateway;
    // No case stores a gateway that may be accepted, so finding one would mean a bad record was
    // taken.
    EXPECT_EQ(Get(Ip4Config2DataTypeGateway, &Gateway), EFI_NOT_FOUND) << C.What;
    // 7 is no policy, so the check below fails unless GetData really filled the value in.
    UINT32 Policy = 7;
    ASSERT_EQ(Get(Ip4Config2DataTypePolicy, &Policy), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Policy, (UINT32)Ip4Config2PolicyStatic) << C.What;
    StoredConfig Now = Decode(Variable());
    // Whatever was stored, the driver leaves a well-formed variable behind after starting.
    ASSERT_TRUE(Now.Sound) << C.What << ": rewritten";
    if (C.Deleted) {
      EXPECT_EQ(Manual, EFI_NOT_FOUND) << C.What;
      EXPECT_EQ(Now.Items.size(), 1u) << C.What << ": the default policy alone";
    } else {
      ASSERT_EQ(Manual, EFI_SUCCESS) << C.What;
      EXPECT_EQ(Host(Read.Address), Ip("192.0.2.5")) << C.What;
      // In the cases without a usable policy record the policy is the default static one, and it
      // is written back next to the address.
      EXPECT_EQ(Now.Items.size(), 2u) << C.What << ": policy and address";
    }
  }
}

// A stored DHCP policy wins over stored static items: Start applies the
// policy alone, which clears them, and the variable keeps only the policy.
TEST_F(Ip4ServiceTest, AStoredDhcpPolicyClearsTheStaticItemsAtStart) {
  SetStatic(kStation, kMask, {Ip("192.0.2.1")});
  StoredConfig Stored = Decode(Variable());
  // Policy, manual address and gateway; no DNS server was set.
  ASSERT_EQ(Stored.Items.size(), 3u);
  Bytes Dhcp = Variable();
  // The policy's data are the last four bytes.
  Dhcp[Dhcp.size() - 4] = Ip4Config2PolicyDhcp;
  // Without a fresh checksum the variable would be dropped as damaged and the defaults used, which
  // are static.
  ip4wire::PutChecksum(&Dhcp, 0, 0, Dhcp.size());
  Store(Dhcp);
  Restart();
  UINT32 Policy = 0;
  ASSERT_EQ(Get(Ip4Config2DataTypePolicy, &Policy), EFI_SUCCESS);
  EXPECT_EQ(Policy, (UINT32)Ip4Config2PolicyDhcp);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Read;
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress, &Read), EFI_NOT_FOUND);
  EFI_IPv4_ADDRESS Gateway;
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway, &Gateway), EFI_NOT_FOUND);
  StoredConfig Now = Decode(Variable());
  ASSERT_TRUE(Now.Sound);
  EXPECT_EQ(Now.Items.size(), 1u);
  EXPECT_EQ(Now.Items[Ip4Config2DataTypePolicy], (Bytes{1, 0, 0, 0}));
}

// Each controller's interface is named by the number of its start among
// the controllers.
TEST_F(Ip4ServiceTest, InterfacesAreNamedByTheSmallestFreeNumber) {
  auto NameOf = [&](EFI_HANDLE Controller) {
    EFI_IP4_CONFIG2_PROTOCOL *Config = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(Controller, &gEfiIp4Config2ProtocolGuid, (VOID **)&Config))) return std::u16string();
    // The buffer starts zeroed and is far larger than the item needs. Should GetData fail, the
    // name comes out empty and the comparison fails cleanly.
    std::vector<uint8_t> Buffer(1024);
    UINTN Size = Buffer.size();
    Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.data());
    return std::u16string((char16_t *)reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Buffer.data())->Name);
  };
  // The fixture's NIC takes place 0, as it was started first, so the place in this list is the
  // number expected in the name.
  std::vector<EFI_HANDLE> Controllers = {NicHandle()};
  for (uint8_t Index = 1; Index <= 10; Index++) {
    netstandin::NicOptions Options;
    // The last byte runs from 0x11 to 0x1A, giving each added NIC an address of its own. This
    // matters because a controller's configuration variable is named by its MAC.
    Options.Mac[5] = (uint8_t)(0x10 + Index);
    netstandin::Nic *More = netstandin::AddNic(Options);
    ASSERT_NE(More, nullptr);
    Controllers.push_back(netstandin::NicHandle(More));
    ASSERT_EQ(Bs()->ConnectController(Controllers.back(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  }
  EXPECT_EQ(NameOf(Controllers[1]), u"eth1");
  // The eleventh controller checks that a number of two digits is written out in full.
  EXPECT_EQ(NameOf(Controllers[10]), u"eth10");
}

// Changing the gateway changes where datagrams already routed through the
// old one go, also for instances whose routes chain to the default table.
TEST_F(Ip4ServiceTest, ANewGatewayAppliesToDestinationsAlreadyRouted) {
  const ip4wire::Mac Second = {0x02, 0x00, 0x5E, 0x10, 0x00, 0xFE};
  SetStatic(kStation, kMask, {Ip("192.0.2.1")});
  netstandin::SetArpEntry(Card, 0, Ip("192.0.2.1"), kPeerMac);
  netstandin::SetArpEntry(Card, 0, Ip("192.0.2.254"), Second);
  EFI_IP4_PROTOCOL *Ip4 = ConfiguredChild(ChildConfig(17));
  // Reports which hardware address one datagram to the far host is sent to. Unless exactly one
  // frame went out, the answer is an all-zero address, which matches neither gateway.
  auto NextMac = [&]() {
    Sent();
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(Send(Ip4, &NewToken(), Ip("198.51.100.7"), Bytes(4, 4)), EFI_SUCCESS);
    Advance(0.01);
    auto Frames = Sent();
    return Frames.size() == 1 ? Frames[0].Dst : ip4wire::Mac{};
  };
  // This first send also gets the destination routed through the old gateway, which the change
  // below has to override.
  EXPECT_EQ(NextMac(), kPeerMac);
  EFI_IPv4_ADDRESS Gateway = Address(Ip("192.0.2.254"));
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeGateway, 4, &Gateway), EFI_SUCCESS);
  // The child is not configured again in between, so the new gateway has to reach it through the
  // default table its own routes chain to.
  EXPECT_EQ(NextMac(), Second);
}

}  // namespace
