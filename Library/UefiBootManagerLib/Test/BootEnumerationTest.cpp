// Automatic boot options: the description of each kind of device, the
// order in which devices are found, duplicate descriptions, and keeping
// Boot#### and BootOrder in step with the devices present.
#include "BootManagerTestSupport.h"
#include <Storage/DiskImages.h>

#include <Devices/Devices.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/SimpleFileSystem.h>
#include <Storage/Storage.h>

#include <list>

namespace {

// Disk is the path of a GPT image inside Folder. It is built once for the suite, and the disks and
// USB sticks of the tests all use it.
struct Images {
  diskimage::Folder Folder;
  std::string Disk;
};
Images *gImages = nullptr;

// The volume never opens, so a description for this handle has to come from the protocol being
// present, not from any file on it.
EFI_STATUS EFIAPI OpenNothing(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **) { return EFI_UNSUPPORTED; }
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL gBareFileSystem = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenNothing};

class BootEnumerationTest : public BootManagerTest {
 protected:
  // The FAT volume has to be written first, because it becomes the content of the disk's single
  // partition.
  static void SetUpTestSuite() {
    gImages = new Images;
    diskimage::Folder &F = gImages->Folder;
    diskimage::MakeFatVolume(F / "a.vol", 1024, {});
    gImages->Disk = F / "disk.img";
    diskimage::MakeGptDisk(gImages->Disk, {{1024, "11111111-2222-3333-4444-555555555555", F / "a.vol"}});
  }
  static void TearDownTestSuite() {
    delete gImages;
    gImages = nullptr;
  }

  // The base class goes first, and both installs must succeed before a test adds disks or scripted
  // devices.
  void SetUp() override {
    BootManagerTest::SetUp();
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
  }

  // Every disk has the same content, so differences in description come from the device path, the
  // removable flag or disk information added later.
  EFI_HANDLE Disk(std::vector<uint8_t> Path, bool Removable = false) {
    storage::DiskOptions Options;
    Options.DevicePath = std::move(Path);
    Options.Removable = Removable;
    return storage::AddDiskImage(gImages->Disk, Options);
  }

  // Makes a handle that has a device path and at most one further protocol, with no block I/O
  // unless the caller passes it. The first install creates the handle because it starts as NULL;
  // the second adds to that same handle. The protocol database stores the pointer it is given, so
  // the bytes are moved into Kept before their address is taken.
  EFI_HANDLE PathOnly(Bytes Path, EFI_GUID *Protocol = nullptr, void *Interface = nullptr) {
    Kept.push_back(std::move(Path));
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                             Kept.back().data()),
              EFI_SUCCESS);
    if (Protocol != nullptr) {
      EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    }
    return Handle;
  }

  // Copies the text and frees the pool buffer, so that the LeakedPool checks do not count it.
  std::u16string Describe(EFI_HANDLE Handle) {
    CHAR16 *Text = BmGetBootDescription(Handle);
    EXPECT_NE(Text, nullptr);
    std::u16string Out = Text == nullptr ? u"" : std::u16string((char16_t *)Text);
    if (Text != nullptr) {
      FreePool(Text);
    }
    return Out;
  }

  // Reads the stored options back by way of BootOrder, so the result shows both content and order,
  // and an option that the order does not list is absent. Each description is copied before its
  // record is freed.
  std::vector<std::u16string> Descriptions() {
    std::vector<std::u16string> Out;
    for (uint16_t Number : Order(u"BootOrder")) {
      LoadOptionRecord Option{};
      EXPECT_EQ(BmVariableToLoadOption(NameOf(u"Boot", Number).c_str(), &Option), EFI_SUCCESS);
      Out.push_back((char16_t *)Option.Description);
      BmFreeLoadOption(&Option);
    }
    return Out;
  }

  // The blanks around the maker and product names are there to be squeezed: the three strings
  // become "Quil Stick 0001". The serial number is the same on every port, so two sticks yield
  // equal descriptions.
  static devices::UsbDeviceScript Stick(uint8_t Port, const std::string &Image) {
    devices::UsbDeviceScript Device;
    Device.Port = Port;
    Device.Device = devices::UsbDeviceDescriptor(0x1234, 0x5678, 0);
    Device.Interface = devices::UsbInterfaceDescriptor(0, USB_MASS_STORE_CLASS, 6, 0x50);
    Device.Manufacturer = u"  Quil ";
    Device.Product = u"Stick  ";
    Device.Serial = u"0001";
    Device.DiskImage = Image;
    return Device;
  }

  // Owns the path bytes that installed handles point to. A list does not move its elements when it
  // grows.
  std::list<Bytes> Kept;
};

// Adds one device for each way a description can be made, then compares them all in one table. The
// devices exist side by side, so a description must depend on its own handle alone.
TEST_F(BootEnumerationTest, EachKindOfDeviceGetsItsDescription) {
  EFI_HANDLE Ahci = Disk(storage::SataDiskPath(0));
  storage::AddDiskInfo(Ahci, gEfiDiskInfoAhciInterfaceGuid, storage::AtaIdentify("QEMU  HARDDISK", "QM00001"), {});
  EFI_HANDLE Scsi = Disk(storage::ScsiDiskPath(1));
  storage::AddDiskInfo(Scsi, gEfiDiskInfoScsiInterfaceGuid, {}, storage::ScsiInquiry("QEMU", "QEMU CD-ROM"));
  EFI_HANDLE Failing = Disk(storage::SataDiskPath(5));
  storage::AddDiskInfo(Failing, gEfiDiskInfoAhciInterfaceGuid, {}, {});  // identify fails: next handler
  EFI_HANDLE Dvd = Disk(storage::SataDiskPath(2), true);
  EFI_HANDLE Plain = Disk(storage::SataDiskPath(3));
  EFI_HANDLE BareScsi = Disk(storage::ScsiDiskPath(2));
  EFI_HANDLE Nvme = Disk(storage::NvmeControllerDiskPath());
  Bytes Floppy = hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x04, 0x06, 0, 0, 0, 0})});
  // With no other protocol on the handle, the path is all there is to recognise the floppy by.
  EFI_HANDLE FloppyHandle = PathOnly(Floppy);
  EFI_HANDLE FileSystem = PathOnly(hostfw::PathOf({hostfw::NodeOf(1, 4, Bytes(16, 7))}),
                                   &gEfiSimpleFileSystemProtocolGuid, &gBareFileSystem);
  EFI_HANDLE Misc = PathOnly(hostfw::PathOf({hostfw::NodeOf(1, 4, Bytes(16, 8))}));
  EFI_HANDLE Usb = devices::AddUsbHostController(0x1D, {Stick(1, gImages->Disk)});
  // The stick's own handle appears only once the controller is connected. That handle, found
  // through USB I/O, is the one described below, not the controller's.
  hostfw::ConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *UsbHandles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &Count, &UsbHandles), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  (void)Usb;

  // The four network paths share this address, so their descriptions differ only by IP version,
  // URI and VLAN. It is expected as upper-case hex without separators.
  std::array<uint8_t, 6> Mac = {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF};
  EFI_HANDLE Pxe = devices::AddLoadFile({devices::NetworkPath(Mac, {.IpVersion = 4}), {}, false});
  EFI_HANDLE Http = devices::AddLoadFile({devices::NetworkPath(Mac, {.IpVersion = 4, .Uri = true}, 4), {}, false});
  EFI_HANDLE Http6 = devices::AddLoadFile({devices::NetworkPath(Mac, {.IpVersion = 6, .Uri = true}, 5), {}, false});
  EFI_HANDLE Vlan = devices::AddLoadFile({devices::NetworkPath(Mac, {.Vlan = 7, .IpVersion = 4}, 6), {}, false});
  // The last node is a file path holding "Boot" as eight bytes of UTF-16 with no terminating null,
  // so the reader has to stop at the node's length.
  Bytes Named = hostfw::PathOf({hostfw::NodeOf(1, 4, Bytes(16, 9)), hostfw::NodeOf(4, 4, {'B', 0, 'o', 0, 'o', 0, 't', 0})});
  EFI_HANDLE LoadFileName = devices::AddLoadFile({Named, {}, false});

  struct {
    const char *What;
    EFI_HANDLE Handle;
    std::u16string Description;
  } const Cases[] = {
      // Squeezing keeps one blank of the padding at the end.
      {"ATA identify, blanks squeezed", Ahci, u"UEFI QEMU HARDDISK QM00001 "},
      {"SCSI inquiry", Scsi, u"UEFI QEMU QEMU CD-ROM "},
      {"disk information that fails", Failing, u"UEFI Hard Drive"},
      {"removable SATA", Dvd, u"UEFI DVD/CDROM"},
      {"fixed SATA", Plain, u"UEFI Hard Drive"},
      {"SCSI without information", BareScsi, u"UEFI SCSI Device"},
      {"controller node with blocks", Nvme, u"UEFI Hard Drive"},
      {"floppy", FloppyHandle, u"UEFI Floppy"},
      {"file system without blocks", FileSystem, u"UEFI Non-Block Boot Device"},
      {"nothing known", Misc, u"UEFI Misc Device"},
      {"USB strings, blanks squeezed", UsbHandles[0], u"UEFI Quil Stick 0001"},
      {"PXE", Pxe, u"UEFI PXEv4 (MAC:525400ABCDEF)"},
      {"HTTP", Http, u"UEFI HTTPv4 (MAC:525400ABCDEF)"},
      {"HTTP over IPv6", Http6, u"UEFI HTTPv6 (MAC:525400ABCDEF)"},
      {"VLAN", Vlan, u"UEFI PXEv4 (MAC:525400ABCDEF VLAN7)"},
      {"load file with a file name", LoadFileName, u"UEFI Boot"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(hostfw::ToUtf8(Describe(Case.Handle)), hostfw::ToUtf8(Case.Description)) << Case.What;
  }
  // LocateHandleBuffer leaves this buffer to the caller; it has to go before the pool is counted.
  FreePool(UsbHandles);
  EXPECT_EQ(LeakedPool(), 0u);
}

// The fixed disk is added first and still expected last, so the order comes from the kind of
// device and not from when it was added. Of the two equal stick descriptions only the second gets
// a number.
TEST_F(BootEnumerationTest, RemovableMediaComeFirstAndDuplicatesAreNumbered) {
  Disk(storage::SataDiskPath(0));
  devices::AddUsbHostController(0x1D, {Stick(1, gImages->Disk), Stick(2, gImages->Disk)});
  hostfw::ConnectAll();  // the disk's partition is found and skipped
  // The boot-manager menu application is served by a load file that is
  // never a boot option.
  static int Volume;
  Bytes VolumePath = hostfw::PathOf({hostfw::NodeOf(4, 7, Bytes(16, 3))});
  PathOnly(VolumePath, &gEfiFirmwareVolume2ProtocolGuid, &Volume);
  EFI_GUID Menu = BOOT_MANAGER_MENU_FILE_GUID;
  const uint8_t *MenuBytes = reinterpret_cast<const uint8_t *>(&Menu);
  // Starts with the same node as VolumePath, so the volume's path is a prefix of the
  // application's.
  Bytes MenuPath = hostfw::PathOf({hostfw::NodeOf(4, 7, Bytes(16, 3)), hostfw::NodeOf(4, 6, Bytes(MenuBytes, MenuBytes + 16))});
  devices::AddLoadFile({MenuPath, {}, false});
  EXPECT_TRUE(BmIsMenuApplicationPath(hostfw::AsPath(MenuPath)));

  UINTN Count = 0;
  LoadOptionRecord *Options = BmEnumerateBootOptions(&Count);
  // Two sticks and one disk. The partitions on their shared image and the menu's load file must
  // add nothing.
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(std::u16string((char16_t *)Options[0].Description), u"UEFI Quil Stick 0001");
  EXPECT_EQ(std::u16string((char16_t *)Options[1].Description), u"UEFI Quil Stick 0001 2");
  EXPECT_EQ(std::u16string((char16_t *)Options[2].Description), u"UEFI Hard Drive");
  for (UINTN Index = 0; Index < Count; Index++) {
    // Enumeration only describes candidates; none of them has a Boot#### number yet.
    EXPECT_EQ(Options[Index].OptionNumber, OptionNumberUnassigned);
    EXPECT_EQ(Options[Index].Attributes, (UINT32)LOAD_OPTION_ACTIVE);
  }
  BmFreeLoadOptions(Options, Count);
  EXPECT_EQ(LeakedPool(), 0u);
}

// Runs refresh against one stored state through several changes: first creation, no change, a
// removed disk with an edited option, then failing allocations. Each step builds on the variables
// left by the one before.
TEST_F(BootEnumerationTest, RefreshKeepsTheAutomaticOptionsInStepWithTheDevices) {
  EFI_HANDLE Fixed = Disk(storage::SataDiskPath(0));
  EFI_HANDLE Second = Disk(storage::SataDiskPath(1));
  // A user's option for a device that is not there.
  ASSERT_EQ(SetRaw(u"Boot0007", LoadOptionBytes(1, u"Mine", SamplePath(4))), EFI_SUCCESS);
  SetOrder(u"BootOrder", {7});

  BmRefreshBootOptions();
  // The user's option keeps its place although no device matches it, and the two disks follow with
  // the second one numbered.
  EXPECT_EQ(Descriptions(), std::vector<std::u16string>({u"Mine", u"UEFI Hard Drive", u"UEFI Hard Drive 2"}));
  std::vector<uint16_t> First = Order(u"BootOrder");
  LoadOptionRecord Auto{};
  // Index 0 is the user's option 7, so index 1 is the first automatic one.
  ASSERT_EQ(BmVariableToLoadOption(NameOf(u"Boot", First[1]).c_str(), &Auto), EFI_SUCCESS);
  EXPECT_TRUE(BmHasAutoCreatedMarker(&Auto));
  BmFreeLoadOption(&Auto);

  // Nothing changed: the same options, in the same order.
  BmRefreshBootOptions();
  // Comparing numbers and not descriptions also catches options that were deleted and created
  // again under other numbers.
  EXPECT_EQ(Order(u"BootOrder"), First);

  // The second disk goes; the user edits the first disk's description.
  ASSERT_EQ(storage::RemoveDisk(Second), EFI_SUCCESS);
  LoadOptionRecord Edited{};
  ASSERT_EQ(BmVariableToLoadOption(NameOf(u"Boot", First[1]).c_str(), &Edited), EFI_SUCCESS);
  FreePool(Edited.Description);
  // BmFreeLoadOption frees the description, so the replacement must come from the pool too. The
  // sizeof covers the terminating null: 8 characters, 16 bytes.
  Edited.Description = (CHAR16 *)AllocateCopyPool(sizeof(u"My disk"), u"My disk");
  ASSERT_EQ(BmWriteLoadOptionVariable(&Edited), EFI_SUCCESS);
  BmFreeLoadOption(&Edited);
  BmRefreshBootOptions();
  // The removed disk's option is gone, and the edited text has given way to the enumerated
  // description. Only the user's number is checked next, so the automatic option may have a new
  // one.
  EXPECT_EQ(Descriptions(), std::vector<std::u16string>({u"Mine", u"UEFI Hard Drive"}));
  EXPECT_EQ(Order(u"BootOrder")[0], 7u);
  (void)Fixed;

  // A refresh whose enumeration runs out of memory anywhere never loses an
  // option whose device is still there, nor the user's. (Reading the stored
  // options asserts when memory runs out, as it always has.)
  unsigned EnumerationAllocations = 0;
  // Finds how many allocations an enumeration makes by letting one more succeed each round until
  // options come back. If it makes five and returns NULL whenever one fails, rounds 0 to 4 fail
  // and the count stops at 5.
  for (;; EnumerationAllocations++) {
    UINTN Count = 0;
    hostfw::FailAllocations(EnumerationAllocations, 1);
    LoadOptionRecord *Options = BmEnumerateBootOptions(&Count);
    hostfw::StopFailingAllocations();
    if (Options != nullptr) {
      BmFreeLoadOptions(Options, Count);
      break;
    }
  }
  // With a tiny count the loop below would hardly run and would prove nothing.
  ASSERT_GT(EnumerationAllocations, 2u);
  // Moves the single failure through each of those allocations in turn. The variables are not
  // reset between rounds, so an option lost in one round is not put back by the test.
  for (unsigned Successes = 0; Successes < EnumerationAllocations; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    BmRefreshBootOptions();
    hostfw::StopFailingAllocations();
    // Reading the options allocates as well, so failures must be switched off by now.
    std::vector<std::u16string> Now = Descriptions();
    // The user's option and the remaining disk are the minimum. This is an ASSERT because the next
    // line reads the first element, which an empty list does not have.
    ASSERT_GE(Now.size(), 2u) << Successes;
    EXPECT_EQ(Now[0], u"Mine") << Successes;
    EXPECT_EQ(LeakedPool(), 0u) << Successes;
  }
}

}  // namespace
