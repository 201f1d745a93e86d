// Controller queries against toy lower layers in the host firmware: a simple
// network that records its calls, a managed-network service binding, VLAN
// device paths, the SMBIOS table and the default unload.
#include "NetLibTestSupport.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>

#include <sys/mman.h>

#include <string>
#include <vector>

namespace {

using hostfw::NodeOf;
using hostfw::PathOf;

// Checks the controller helpers by installing toy protocols on handles of the host firmware and
// watching what the library does with them. The toy callbacks ignore their This pointer and work
// on the object behind gToy, gService or gBus, which must be set before the firmware or the
// library can call them. The base fixture supplies a network card made of a device path and a toy
// simple network, and a derived one adds a managed-network service binding. Further tests publish
// SMBIOS tables or driver bindings of their own. The firmware is given pointers to these objects,
// so they have to stay in place while they are installed.
const UINT8 kMac[6] = {0x52, 0x54, 0x00, 0x12, 0xAB, 0x0C};

//
// A simple network whose members record their names and move its state.
//
struct ToySnp {
  // Once set up, its Mode pointer refers to the member below, so the object must not be copied or
  // moved.
  EFI_SIMPLE_NETWORK_PROTOCOL Protocol = {};
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  // Names in the order of the calls; the media probe test compares the whole sequence.
  std::vector<std::string> Calls;
  // What Initialize will report as the link state, which lets a test begin with a stale "no media"
  // that a restart corrects.
  BOOLEAN MediaAfterInitialize = TRUE;
  // Arguments of the latest ReceiveFilters call, kept so that a test can compare them with the
  // mode's settings.
  UINT32 FilterEnable = 0, FilterDisable = 0;
  BOOLEAN FilterReset = FALSE;
  UINTN FilterCount = 0;
};
ToySnp *gToy = nullptr;

EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL *) {
  gToy->Calls.push_back("Start");
  gToy->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL *) {
  gToy->Calls.push_back("Stop");
  gToy->Mode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *, UINTN, UINTN) {
  gToy->Calls.push_back("Initialize");
  gToy->Mode.State = EfiSimpleNetworkInitialized;
  // The link state is refreshed here and in no other callback, so GetStatus alone leaves
  // MediaPresent as the test set it.
  gToy->Mode.MediaPresent = gToy->MediaAfterInitialize;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *) {
  gToy->Calls.push_back("Shutdown");
  // Shutdown goes back to Started, not Stopped; a full stop takes Shutdown and then Stop.
  gToy->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *, UINT32 Enable, UINT32 Disable, BOOLEAN Reset,
                                    UINTN Count, EFI_MAC_ADDRESS *) {
  gToy->Calls.push_back("ReceiveFilters");
  gToy->FilterEnable = Enable;
  gToy->FilterDisable = Disable;
  gToy->FilterReset = Reset;
  gToy->FilterCount = Count;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *, UINT32 *, VOID **) {
  gToy->Calls.push_back("GetStatus");
  return EFI_SUCCESS;
}

class NetControllerTest : public NetLibraryTest {
 protected:
  void SetUp() override {
    NetLibraryTest::SetUp();
    gToy = &Toy;
    Toy.Protocol.Start = SnpStart;
    Toy.Protocol.Stop = SnpStop;
    Toy.Protocol.Initialize = SnpInitialize;
    Toy.Protocol.Shutdown = SnpShutdown;
    Toy.Protocol.ReceiveFilters = SnpReceiveFilters;
    Toy.Protocol.GetStatus = SnpGetStatus;
    Toy.Protocol.Mode = &Toy.Mode;
    Toy.Mode.HwAddressSize = 6;
    CopyMem(Toy.Mode.CurrentAddress.Addr, kMac, 6);
    Toy.Mode.MediaPresentSupported = TRUE;
  }
  void TearDown() override {
    // Cleared before the base fixture is torn down, the reverse of the order in SetUp.
    gToy = nullptr;
    NetLibraryTest::TearDown();
  }

  // The firmware keeps a pointer into Path, so the caller must keep the vector alive and unchanged
  // while the handle is in use.
  EFI_HANDLE NewHandle(std::vector<uint8_t> &Path) {
    // A null handle makes the install create a new one.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                             hostfw::AsPath(Path)),
              EFI_SUCCESS);
    return Handle;
  }
  // A NIC with the toy simple network and the path PciRoot-ish/Pci/MAC.
  EFI_HANDLE NewNic() {
    EFI_HANDLE Nic = NewHandle(NicPath);
    // The handle is no longer null, so the simple network joins the device path on the same
    // handle.
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Nic, &gEfiSimpleNetworkProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &Toy.Protocol),
              EFI_SUCCESS);
    return Nic;
  }
  std::vector<uint8_t> VlanPath(UINT16 VlanId) {
    // The card's own path with a VLAN node behind it, so the card's path is a prefix of this one.
    // The id is stored low byte first: 0xFFF becomes 0xFF, 0x0F.
    return PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3}), MacNode(),
                   NodeOf(MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {(uint8_t)VlanId, (uint8_t)(VlanId >> 8)})});
  }
  static std::vector<uint8_t> MacNode() {
    // A MAC node carries a 32-byte address field, of which six bytes are used here, and an
    // interface type byte at index 32.
    std::vector<uint8_t> Payload(33, 0);
    std::copy(kMac, kMac + 6, Payload.begin());
    Payload[32] = 1;
    return NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Payload);
  }

  ToySnp Toy;
  std::vector<uint8_t> NicPath = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3}), MacNode()});
};

// Copies the text and frees the pool string, so the caller must not use String again and the pool
// balance stays even.
std::u16string Take(CHAR16 *String) {
  std::u16string Out(reinterpret_cast<char16_t *>(String));
  FreePool(String);
  return Out;
}

TEST_F(NetControllerTest, MacStringNamesTheControllerAndItsVlan) {
  EFI_HANDLE Nic = NewNic();
  CHAR16 *Name = nullptr;
  ASSERT_EQ(NetFormatMacString(Nic, hostfw::FirmwareImageHandle(), &Name), EFI_SUCCESS);
  EXPECT_EQ(Take(Name), u"52540012AB0C");

  // VLAN devices have no simple network of their own: the NIC is found on
  // their path.
  struct { UINT16 VlanId; std::u16string Expected; } Cases[] = {
      {5, u"52540012AB0C\\0005"}, {10, u"52540012AB0C\\000A"}, {0xFFF, u"52540012AB0C\\0FFF"}};
  // The handles point into the inner vectors' storage. Growing the outer vector moves the inner
  // ones, and a moved vector keeps its storage, so the earlier paths remain valid.
  std::vector<std::vector<uint8_t>> Paths;
  for (const auto &C : Cases) {
    Paths.push_back(VlanPath(C.VlanId));
    EFI_HANDLE Vlan = NewHandle(Paths.back());
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
    EXPECT_EQ(NetQuerySnpHandle(Vlan, &Snp), Nic);
    EXPECT_EQ(Snp, &Toy.Protocol);
    EXPECT_EQ(NetQueryVlanId(Vlan), C.VlanId);
    ASSERT_EQ(NetFormatMacString(Vlan, hostfw::FirmwareImageHandle(), &Name), EFI_SUCCESS);
    std::u16string Text = Take(Name);
    EXPECT_EQ(Text, C.Expected);
    // 12 digits for the address, a backslash and 4 hexadecimal digits for the id.
    EXPECT_EQ(Text.size(), 17u);
  }

  long Before = PoolTaken();
  hostfw::FailAllocations(0, 1);
  Name = nullptr;
  EXPECT_EQ(NetFormatMacString(Nic, hostfw::FirmwareImageHandle(), &Name), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(PoolTaken(), Before);

  // A driver reporting an address longer than an address can be is refused.
  Toy.Mode.HwAddressSize = 33;
  EXPECT_EQ(NetFormatMacString(Nic, hostfw::FirmwareImageHandle(), &Name), EFI_DEVICE_ERROR);
}

//
// A managed-network service binding whose children answer GetModeData with
// the toy's mode (and EFI_NOT_STARTED, as an unconfigured child does).
//
struct ToyMnpService {
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_MANAGED_NETWORK_PROTOCOL Mnp;
  // Children is the number alive now and Created the total so far. Created 1 with Children 0
  // proves that a child was made and removed again.
  int Children = 0;
  int Created = 0;
  EFI_STATUS ModeStatus = EFI_NOT_STARTED;
};
ToyMnpService *gService = nullptr;

EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                 EFI_SIMPLE_NETWORK_MODE *Mode) {
  // The mode is filled in whatever status is returned, so the caller has to decide from the status
  // whether to use it.
  if (Mode != nullptr) {
    *Mode = gToy->Mode;
  }
  return gService->ModeStatus;
}
EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child) {
  // The children all carry the same interface pointer. The service counts a child only after the
  // install has worked.
  EFI_STATUS Status = hostfw::SystemTable()->BootServices->InstallProtocolInterface(
      Child, &gEfiManagedNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &gService->Mnp);
  if (!EFI_ERROR(Status)) {
    gService->Children++;
    gService->Created++;
  }
  return Status;
}
EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child) {
  EFI_STATUS Status = hostfw::SystemTable()->BootServices->UninstallProtocolInterface(
      Child, &gEfiManagedNetworkProtocolGuid, &gService->Mnp);
  if (!EFI_ERROR(Status)) {
    gService->Children--;
  }
  return Status;
}

class NetServiceTest : public NetControllerTest {
 protected:
  void SetUp() override {
    // The base part comes first: it sets gToy, which MnpGetModeData reads, and readies the
    // firmware that the installs below use.
    NetControllerTest::SetUp();
    gService = &Service;
    Service.Binding = {CreateChild, DestroyChild};
    Service.Mnp.GetModeData = MnpGetModeData;
    Controller = NewHandle(OtherPath);
    // This controller has a path and the binding but no simple network, so a query for its address
    // has to go through a child.
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                             EFI_NATIVE_INTERFACE, &Service.Binding),
              EFI_SUCCESS);
  }
  void TearDown() override {
    gService = nullptr;
    NetControllerTest::TearDown();
  }

  ToyMnpService Service;
  EFI_HANDLE Controller = nullptr;
  std::vector<uint8_t> OtherPath = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<uint8_t>(16, 7))});
};

TEST_F(NetServiceTest, ChildrenAreCreatedAndDestroyedThroughTheBinding) {
  EFI_HANDLE Image = hostfw::FirmwareImageHandle();
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(NetServiceChildCreate(Controller, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child),
            EFI_SUCCESS);
  EXPECT_NE(Child, nullptr);
  EXPECT_EQ(Service.Children, 1);
  EXPECT_EQ(NetServiceChildDestroy(Controller, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, Child),
            EFI_SUCCESS);
  EXPECT_EQ(Service.Children, 0);

  EFI_HANDLE Nic = NewNic();
  Child = nullptr;
  // The card's handle has no such binding, so both creating and destroying report it as
  // unsupported.
  EXPECT_EQ(NetServiceChildCreate(Nic, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child),
            EFI_UNSUPPORTED);
  EXPECT_EQ(NetServiceChildDestroy(Nic, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, Child),
            EFI_UNSUPPORTED);
}

TEST_F(NetServiceTest, MacAddressThroughAShortLivedManagedNetworkChild) {
  EFI_MAC_ADDRESS Mac = {};
  UINTN Size = 0;
  ASSERT_EQ(NetQueryMacAddress(Controller, &Mac, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(CompareMem(Mac.Addr, kMac, 6), 0);
  // One child was created for the query and none is left afterwards.
  EXPECT_EQ(Service.Created, 1);
  EXPECT_EQ(Service.Children, 0);

  Service.ModeStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(NetQueryMacAddress(Controller, &Mac, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(Service.Children, 0) << "the child goes on the error path too";

  // Neither a simple network nor a managed-network binding.
  std::vector<uint8_t> Lonely = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<uint8_t>(16, 9))});
  // This handle carries a device path and nothing else, so the lookups give an error, null and
  // VLAN id 0.
  EFI_HANDLE Nothing = NewHandle(Lonely);
  EXPECT_EQ(NetQueryMacAddress(Nothing, &Mac, &Size), EFI_UNSUPPORTED);
  EXPECT_EQ(NetQuerySnpHandle(Nothing, nullptr), nullptr);
  EXPECT_EQ(NetQueryVlanId(Nothing), 0);
}

TEST_F(NetControllerTest, FindsVlanDevicesByExactPath) {
  EFI_HANDLE Nic = NewNic();
  // Kept in a named local because the handle's device path points into it.
  std::vector<uint8_t> Path10 = VlanPath(10);
  EFI_HANDLE Vlan10 = NewHandle(Path10);
  EXPECT_EQ(NetFindVlanHandle(Nic, 10), Vlan10);
  EXPECT_EQ(NetFindVlanHandle(Nic, 11), nullptr);
  // Whatever the lookups allocate has to be freed both on the hit for 10 and on the miss for 11.
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(NetControllerTest, FindsTheNicThatOpenedAChildsProtocolByDriver) {
  EFI_HANDLE Nic = NewNic();
  // Its address serves merely as an interface pointer; the byte is not read.
  static UINT8 Interface;
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Child, &gEfiManagedNetworkProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(NetFindNicHandle(Child, &gEfiManagedNetworkProtocolGuid), nullptr);
  VOID *Opened = nullptr;
  // An open that just fetches the interface does not mark the card as the child's controller, so
  // the lookup still finds nothing.
  ASSERT_EQ(Bs()->OpenProtocol(Child, &gEfiManagedNetworkProtocolGuid, &Opened, hostfw::FirmwareImageHandle(), Nic,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(NetFindNicHandle(Child, &gEfiManagedNetworkProtocolGuid), nullptr);
  // The same open made by a driver does count, and the controller named in it, Nic, becomes the
  // answer.
  ASSERT_EQ(Bs()->OpenProtocol(Child, &gEfiManagedNetworkProtocolGuid, &Opened, hostfw::FirmwareImageHandle(), Nic,
                               EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(NetFindNicHandle(Child, &gEfiManagedNetworkProtocolGuid), Nic);
  EXPECT_EQ(NetFindNicHandle(Child, &gEfiSimpleNetworkProtocolGuid), nullptr);
}

TEST_F(NetControllerTest, ProbeMediaLeavesTheNicInTheStateItWasFound) {
  EFI_HANDLE Nic = NewNic();
  using Calls = std::vector<std::string>;
  // The probe has to bring the card up afresh to learn the link state, then undo exactly what it
  // did. A stopped card is started, initialised, shut down and stopped. An initialised one is
  // taken down first and brought up again, which loses its receive filters, so they are set once
  // more at the end.
  struct Case { UINT32 State; Calls Expected; } Cases[] = {
      {EfiSimpleNetworkStopped, {"GetStatus", "Start", "Initialize", "Shutdown", "Stop"}},
      {EfiSimpleNetworkStarted, {"GetStatus", "Initialize", "Shutdown"}},
      {EfiSimpleNetworkInitialized, {"GetStatus", "Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"}},
  };
  for (const auto &C : Cases) {
    Toy.Calls.clear();
    Toy.Mode.State = C.State;
    // Reset in each round, since Initialize in the round before set it to TRUE and the probe would
    // then finish after GetStatus.
    Toy.Mode.MediaPresent = FALSE;
    BOOLEAN Media = FALSE;
    EXPECT_EQ(NetProbeMedia(Nic, &Media), EFI_SUCCESS) << C.State;
    EXPECT_TRUE(Media);
    EXPECT_EQ(Toy.Calls, C.Expected) << C.State;
    EXPECT_EQ(Toy.Mode.State, C.State);
  }

  // The receive filters come back as they were.
  Toy.Mode.State = EfiSimpleNetworkInitialized;
  Toy.Mode.MediaPresent = FALSE;
  Toy.Mode.ReceiveFilterMask = 0x1F;
  Toy.Mode.ReceiveFilterSetting = 0x05;
  Toy.Mode.MCastFilterCount = 2;
  BOOLEAN Media = FALSE;
  EXPECT_EQ(NetProbeMedia(Nic, &Media), EFI_SUCCESS);
  EXPECT_EQ(Toy.FilterEnable, 0x05u);
  // The bits the mask allows but the setting lacks are disabled: 0x1F without 0x05 is 0x1A.
  EXPECT_EQ(Toy.FilterDisable, 0x1Au);
  // Two multicast addresses were in use, so the list is handed back and not reset.
  EXPECT_FALSE(Toy.FilterReset);
  EXPECT_EQ(Toy.FilterCount, 2u);

  // The multicast list is copied before the restart; a failed copy or a
  // count the mode cannot hold stops the probe before the NIC is touched.
  Toy.Calls.clear();
  // The probe above left the link state at TRUE, which would end the next one before it reaches
  // the copy.
  Toy.Mode.MediaPresent = FALSE;
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(NetProbeMedia(Nic, &Media), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  Toy.Mode.MCastFilterCount = MAX_MCAST_FILTER_CNT + 1;
  EXPECT_EQ(NetProbeMedia(Nic, &Media), EFI_DEVICE_ERROR);
  // One GetStatus from each of the two failed probes and no Shutdown, so the card went on running.
  EXPECT_EQ(Toy.Calls, (Calls{"GetStatus", "GetStatus"}));
  Toy.Mode.MCastFilterCount = 0;

  Toy.Calls.clear();
  Toy.Mode.MediaPresent = TRUE;
  EXPECT_EQ(NetProbeMedia(Nic, &Media), EFI_SUCCESS);
  // With media already reported, the status call is enough and the card is not restarted.
  EXPECT_EQ(Toy.Calls, Calls{"GetStatus"});

  Toy.Mode.MediaPresentSupported = FALSE;
  EXPECT_EQ(NetProbeMedia(Nic, &Media), EFI_UNSUPPORTED);
  Toy.Mode.MediaPresentSupported = TRUE;
  Toy.Mode.MediaPresent = FALSE;
  // The upper bound of the enumeration is not a state a card can be in, so the probe refuses to
  // act on it.
  Toy.Mode.State = EfiSimpleNetworkMaxState;
  EXPECT_EQ(NetProbeMedia(Nic, &Media), EFI_DEVICE_ERROR);
  std::vector<uint8_t> Lonely = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<uint8_t>(16, 9))});
  // A handle without a simple network is the caller's mistake, reported apart from a device error.
  EXPECT_EQ(NetProbeMedia(NewHandle(Lonely), &Media), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PoolTaken(), 0);
}

//
// SMBIOS: a 3.0 entry point over a table of structures.
//
EFI_GUID kSmbios3Guid = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

struct SmbiosImage {
  std::vector<UINT8> Table;
  UINT8 Entry[24] = {'_', 'S', 'M', '3', '_'};
  // Writes the maximum table size at offset 12 and the table's address at offset 16, then
  // registers the entry. Both point at memory of this object, so Table must not grow or go away
  // while the entry is to be read.
  void Publish(EFI_BOOT_SERVICES *Bs, UINT32 MaxSize) {
    UINT64 Address = reinterpret_cast<UINTN>(Table.data());
    CopyMem(Entry + 12, &MaxSize, 4);
    CopyMem(Entry + 16, &Address, 8);
    Bs->InstallConfigurationTable(&kSmbios3Guid, Entry);
  }
};

// Builds a structure whose bytes from index 4 on are 0x40 plus their index, followed by its
// strings. The sixteen UUID bytes at offset 8 are thus 0x48 to 0x57. Length must be at least 2, as
// the type and the length are stored without a check.
std::vector<UINT8> Structure(UINT8 Type, UINT8 Length, std::vector<UINT8> Strings = {0, 0}) {
  std::vector<UINT8> Out(Length, 0);
  Out[0] = Type;
  Out[1] = Length;
  for (UINT8 Index = 4; Index < Length; Index++) {
    Out[Index] = (UINT8)(0x40 + Index);
  }
  Out.insert(Out.end(), Strings.begin(), Strings.end());
  return Out;
}

TEST_F(NetControllerTest, SystemUuidFromTheSmbiosTable) {
  EFI_GUID Uuid;
  EXPECT_EQ(NetReadSystemUuid(&Uuid), EFI_NOT_FOUND);

  // The first table has two strings, so a single zero must not end the string area. A type 1
  // structure of 0x19 bytes is accepted and one of 0x18 is not, and the search does not go on to
  // the next. Cutting 10 of 47 bytes leaves 37, while the second structure would run from 18 to
  // 45. A length of 2 is less than the 4-byte header, and the last table ends before its strings
  // do.
  struct Case { std::vector<std::vector<UINT8>> Structures; int Cut; EFI_STATUS Status; } Cases[] = {
      {{Structure(0, 0x18, {'A', 0, 'B', 'C', 0, 0}), Structure(1, 0x1B)}, 0, EFI_SUCCESS},
      {{Structure(1, 0x19)}, 0, EFI_SUCCESS},
      {{Structure(1, 0x18), Structure(1, 0x1B)}, 0, EFI_NOT_FOUND},
      {{Structure(3, 0x10), Structure(1, 0x1B)}, 10, EFI_NOT_FOUND},
      {{Structure(3, 2), Structure(1, 0x1B)}, 0, EFI_NOT_FOUND},
      {{Structure(3, 0x10, {'x', 'y', 'z'})}, 0, EFI_NOT_FOUND},
  };
  for (const auto &C : Cases) {
    SmbiosImage Image;
    for (const auto &S : C.Structures) {
      Image.Table.insert(Image.Table.end(), S.begin(), S.end());
    }
    Image.Publish(Bs(), (UINT32)(Image.Table.size() - C.Cut));
    // Cleared so that a UUID left from the round before cannot pass the comparison.
    std::fill((UINT8 *)&Uuid, (UINT8 *)&Uuid + 16, 0);
    EXPECT_EQ(NetReadSystemUuid(&Uuid), C.Status);
    if (C.Status == EFI_SUCCESS) {
      // The expected bytes lie 8 into the last structure. In the first case the table has 59 bytes
      // and that structure 29, so the UUID starts at 30 + 8 = 38.
      EXPECT_EQ(CompareMem(&Uuid, Image.Table.data() + Image.Table.size() - C.Structures.back().size() + 8,
                           16),
                0);
    }
  }
  // A null table removes the entry, so later lookups do not find it.
  Bs()->InstallConfigurationTable(&kSmbios3Guid, nullptr);
}

TEST_F(NetControllerTest, SystemUuidThroughTheOlderEntryPoint) {
  // The older entry point holds a 32-bit table address.
  void *Low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(Low, MAP_FAILED);
  std::vector<UINT8> Table = Structure(4, 0x10, {'c', 'p', 'u', 0, 0});
  std::vector<UINT8> System = Structure(1, 0x1B);
  Table.insert(Table.end(), System.begin(), System.end());
  CopyMem(Low, Table.data(), Table.size());
  UINT8 Entry[31] = {'_', 'S', 'M', '_'};
  UINT32 Address = (UINT32)reinterpret_cast<UINTN>(Low);
  UINT16 Length = (UINT16)Table.size();
  // In this entry point the table's length is two bytes at offset 22 and its address four bytes at
  // offset 24.
  CopyMem(Entry + 22, &Length, 2);
  CopyMem(Entry + 24, &Address, 4);
  EFI_GUID SmbiosGuid = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
  Bs()->InstallConfigurationTable(&SmbiosGuid, Entry);
  EFI_GUID Uuid;
  EXPECT_EQ(NetReadSystemUuid(&Uuid), EFI_SUCCESS);
  // The processor structure takes 16 + 5 = 21 bytes, so the UUID is at 21 + 8 = 29.
  EXPECT_EQ(CompareMem(&Uuid, static_cast<UINT8 *>(Low) + Table.size() - System.size() + 8, 16), 0);
  // Withdrawn before the page is unmapped, so no registered entry refers to memory that is gone.
  Bs()->InstallConfigurationTable(&SmbiosGuid, nullptr);
  munmap(Low, 4096);
}

// Supported and Start have the same signature, so this one function fills both places in the
// bindings below.
EFI_STATUS EFIAPI NoSupport(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }

TEST_F(NetControllerTest, UnloadRemovesOnlyThisImagesBindingsAndNames) {
  std::vector<uint8_t> ImagePath = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<uint8_t>(16, 1))});
  EFI_HANDLE Image = NewHandle(ImagePath);
  // The two bindings differ in their image handle, which is what the unload has to go by.
  EFI_DRIVER_BINDING_PROTOCOL Mine = {NoSupport, NoSupport, NoStop, 1, Image, nullptr};
  EFI_DRIVER_BINDING_PROTOCOL Theirs = {NoSupport, NoSupport, NoStop, 1, hostfw::FirmwareImageHandle(), nullptr};
  EFI_COMPONENT_NAME_PROTOCOL Name = {nullptr, nullptr, (CHAR8 *)"eng"};
  EFI_COMPONENT_NAME2_PROTOCOL Name2 = {nullptr, nullptr, (CHAR8 *)"en"};
  EFI_HANDLE MineHandle = nullptr, TheirHandle = nullptr;
  Mine.DriverBindingHandle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&MineHandle, &gEfiDriverBindingProtocolGuid, &Mine,
                                                    &gEfiComponentNameProtocolGuid, &Name,
                                                    &gEfiComponentName2ProtocolGuid, &Name2, nullptr),
            EFI_SUCCESS);
  // The handle exists only after the install, so the binding is completed here, before the unload
  // reads it.
  Mine.DriverBindingHandle = MineHandle;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&TheirHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Theirs),
            EFI_SUCCESS);
  Theirs.DriverBindingHandle = TheirHandle;

  EXPECT_EQ(NetUnloadImageBindings(Image), EFI_SUCCESS);
  VOID *Interface = nullptr;
  EXPECT_NE(Bs()->HandleProtocol(MineHandle, &gEfiDriverBindingProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_NE(Bs()->HandleProtocol(MineHandle, &gEfiComponentName2ProtocolGuid, &Interface), EFI_SUCCESS);
  // The other image's binding must survive.
  EXPECT_EQ(Bs()->HandleProtocol(TheirHandle, &gEfiDriverBindingProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(PoolTaken(), 0);
}

// A bus driver of its own: it takes the controllers that carry kBusGuid and
// gives each a child; its Stop of the children can be made to fail.
const EFI_GUID kBusGuid = {0x6D1F0E2A, 0x31B4, 0x4C57, {0x9E, 0x08, 0x2A, 0x61, 0x7C, 0x5B, 0x44, 0x10}};
// Marks the children. They carry this and not kBusGuid, so the driver does not take its own child
// for a controller.
const EFI_GUID kChildGuid = {0x6D1F0E2A, 0x31B4, 0x4C57, {0x9E, 0x08, 0x2A, 0x61, 0x7C, 0x5B, 0x44, 0x11}};
struct ToyBus {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  // Its address stands for the bus interface on the controller and for the child's interface as
  // well.
  UINT8 Interface = 0;
  EFI_HANDLE Child = nullptr;
  bool StopFails = false;
};
ToyBus *gBus = nullptr;

EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Interface = nullptr;
  // Opening by driver fails while the controller is already managed, which makes it the test for
  // support. The open is closed at once, so that Start can make its own.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, const_cast<EFI_GUID *>(&kBusGuid), &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    gBS->CloseProtocol(Controller, const_cast<EFI_GUID *>(&kBusGuid), This->DriverBindingHandle, Controller);
  }
  return Status;
}
EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Interface = nullptr;
  // This open is kept, unlike the one in BusSupported; it marks the controller as managed until
  // BusStop closes it.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, const_cast<EFI_GUID *>(&kBusGuid), &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  gBus->Child = nullptr;
  Status = gBS->InstallProtocolInterface(&gBus->Child, const_cast<EFI_GUID *>(&kChildGuid), EFI_NATIVE_INTERFACE,
                                         &gBus->Interface);
  if (EFI_ERROR(Status)) return Status;
  // Records the child as a user of the controller, which is how the firmware knows the children to
  // pass to Stop.
  return gBS->OpenProtocol(Controller, const_cast<EFI_GUID *>(&kBusGuid), &Interface, This->DriverBindingHandle,
                           gBus->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}
EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children, EFI_HANDLE *) {
  // The firmware stops the children in a first call and the controller in a second with a count of
  // 0, so the driver's own open is closed last.
  if (Children == 0) {
    return gBS->CloseProtocol(Controller, const_cast<EFI_GUID *>(&kBusGuid), This->DriverBindingHandle, Controller);
  }
  // Fails before anything is undone, so the child, its interface and its open stay as they were.
  if (gBus->StopFails) return EFI_DEVICE_ERROR;
  // The child's open on the controller is closed while the child's handle still exists; the
  // uninstall below takes away its one protocol.
  gBS->CloseProtocol(Controller, const_cast<EFI_GUID *>(&kBusGuid), This->DriverBindingHandle, gBus->Child);
  gBS->UninstallProtocolInterface(gBus->Child, const_cast<EFI_GUID *>(&kChildGuid), &gBus->Interface);
  gBus->Child = nullptr;
  return EFI_SUCCESS;
}

// A controller whose child cannot be stopped keeps the driver: the unload
// fails with the disconnect's error and leaves the binding and its names,
// and once the child can be stopped the unload goes through (the child's
// stale handle in the handle buffer is passed over).
TEST_F(NetControllerTest, UnloadKeepsABindingWhoseControllerCouldNotBeStopped) {
  std::vector<uint8_t> ImagePath = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<uint8_t>(16, 2))});
  EFI_HANDLE Image = NewHandle(ImagePath);
  ToyBus Bus;
  gBus = &Bus;
  Bus.Binding = {BusSupported, BusStart, BusStop, 1, Image, nullptr};
  EFI_COMPONENT_NAME2_PROTOCOL Name2 = {nullptr, nullptr, (CHAR8 *)"en"};
  EFI_HANDLE BindingHandle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&BindingHandle, &gEfiDriverBindingProtocolGuid, &Bus.Binding,
                                                    &gEfiComponentName2ProtocolGuid, &Name2, nullptr),
            EFI_SUCCESS);
  Bus.Binding.DriverBindingHandle = BindingHandle;
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Controller, const_cast<EFI_GUID *>(&kBusGuid), EFI_NATIVE_INTERFACE,
                                           &Bus.Interface),
            EFI_SUCCESS);
  // Runs BusSupported and BusStart, which leaves the controller managed by this driver with one
  // child.
  ASSERT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(Bus.Child, nullptr);
  // Saved because BusStop clears Bus.Child, and the checks below need the handle.
  EFI_HANDLE Child = Bus.Child;
  VOID *Interface = nullptr;

  Bus.StopFails = true;
  // The disconnect calls BusStop with the child, gets the device error, and the unload has to hand
  // that status on.
  EXPECT_EQ(NetUnloadImageBindings(Image), EFI_DEVICE_ERROR);
  EXPECT_EQ(Bs()->HandleProtocol(BindingHandle, &gEfiDriverBindingProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs()->HandleProtocol(BindingHandle, &gEfiComponentName2ProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs()->HandleProtocol(Child, const_cast<EFI_GUID *>(&kChildGuid), &Interface), EFI_SUCCESS);

  Bus.StopFails = false;
  // The same call succeeds now that the child can be stopped, so the failed attempt must have left
  // everything fit for a second one.
  EXPECT_EQ(NetUnloadImageBindings(Image), EFI_SUCCESS);
  EXPECT_EQ(Bus.Child, nullptr);
  EXPECT_NE(Bs()->HandleProtocol(BindingHandle, &gEfiDriverBindingProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(PoolTaken(), 0);
  // The controller's interface points into the local Bus, so it is removed before Bus goes out of
  // scope.
  Bs()->UninstallProtocolInterface(Controller, const_cast<EFI_GUID *>(&kBusGuid), &Bus.Interface);
  gBus = nullptr;
}

}  // namespace
