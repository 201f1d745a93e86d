// Device-path expansion beyond disks: USB class and WWID short forms
// through scripted USB devices, load-file devices serving an EFI image or
// a disk image that becomes a RAM disk, network paths that correspond, and
// short forms that would expand forever.
#include "BootManagerTestSupport.h"
#include <Storage/DiskImages.h>

#include <Devices/Devices.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Storage/Storage.h>

namespace {

// Expands short-form and network device paths to real files and checks the full path, the file
// size and the memory left behind. The disk images are built once for the suite and shared through
// gImages, while the simulated storage and devices are installed afresh for each test. Most tests
// go through Expand, which calls BmGetLoadOptionBuffer and frees what it returns; the RAM disk
// tests also boot an option with BmBootLoadOption. Pool blocks, pages and registered RAM disks are
// compared with the state before the call, because a downloaded disk image has to live in memory
// until its disk is unregistered.
struct Images {
  diskimage::Folder Folder;
  std::string Stick, Disk, Empty;
  std::vector<uint8_t> Target;
};
// Set from SetUpTestSuite to TearDownTestSuite and null outside that span.
Images *gImages = nullptr;

constexpr std::array<uint8_t, 6> kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

class ExpansionTest : public BootManagerTest {
 protected:
  // The order matters: target.efi is written first because the FAT volumes copy it in, and each
  // volume must exist before the GPT disk that wraps it.
  static void SetUpTestSuite() {
    gImages = new Images;
    gImages->Target = diskimage::ReadFile(BOOT_TARGET_PE);
    // Catches a missing or truncated boot target here, with its path in the message, rather than
    // as a puzzling failure in a later test.
    ASSERT_GT(gImages->Target.size(), 1024u) << BOOT_TARGET_PE;
    diskimage::Folder &F = gImages->Folder;
    diskimage::WriteFile(F / "target.efi", gImages->Target);
    gImages->Stick = F / "stick.img";
    // A bare FAT volume without a partition table, unlike the GPT disks built below.
    diskimage::MakeFatVolume(gImages->Stick, 1024, {{F / "target.efi", "/EFI/BOOT/BOOTX64.EFI"}}, "STICK");
    diskimage::MakeFatVolume(F / "p.vol", 1024, {{F / "target.efi", "/EFI/BOOT/BOOTX64.EFI"}});
    gImages->Disk = F / "download.img";
    diskimage::MakeGptDisk(gImages->Disk, {{1024, "6A0F3B1E-2C4D-4E5F-8A9B-0C1D2E3F4A5B", F / "p.vol"}});
    // This volume holds no files, so a disk with it mounts but offers no default boot file.
    diskimage::MakeFatVolume(F / "e.vol", 1024, {});
    gImages->Empty = F / "empty.img";
    diskimage::MakeGptDisk(gImages->Empty, {{1024, "6A0F3B1E-2C4D-4E5F-8A9B-0C1D2E3F4A5C", F / "e.vol"}});
  }
  static void TearDownTestSuite() {
    delete gImages;
    gImages = nullptr;
  }

  void SetUp() override {
    BootManagerTest::SetUp();
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
    // Taken after both installs, so that pages they hold themselves do not count as left behind.
    PagesAtStart = hostfw::LiveMemory().Pages;
  }

  // The USB test's match table depends on these values: vendor 0x1234, product 0x5678, interface
  // 0, class 8, subclass 6, protocol 0x50.
  static devices::UsbDeviceScript Stick(uint8_t Port, const std::u16string &Serial) {
    devices::UsbDeviceScript Device;
    Device.Port = Port;
    Device.Device = devices::UsbDeviceDescriptor(0x1234, 0x5678, 0);
    Device.Interface = devices::UsbInterfaceDescriptor(0, USB_MASS_STORE_CLASS, 6, 0x50);
    Device.Manufacturer = u"Quil";
    Device.Product = u"Stick";
    Device.Serial = Serial;
    Device.DiskImage = gImages->Stick;
    return Device;
  }

  // The 16-bit ids are stored low byte first, so vendor 0x1234 becomes 34 12.
  static Bytes UsbClass(uint16_t Vendor, uint16_t Product, uint8_t Class, uint8_t SubClass, uint8_t Protocol) {
    return hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP,
                          {(uint8_t)Vendor, (uint8_t)(Vendor >> 8), (uint8_t)Product, (uint8_t)(Product >> 8), Class,
                           SubClass, Protocol});
  }

  // The fixed part is interface, vendor and product, 6 bytes in all. The serial follows as 16-bit
  // characters without a terminator; its length is implied by the node's length.
  static Bytes UsbWwid(uint16_t Interface, uint16_t Vendor, uint16_t Product, const std::u16string &Serial) {
    Bytes Payload = {(uint8_t)Interface, (uint8_t)(Interface >> 8), (uint8_t)Vendor, (uint8_t)(Vendor >> 8),
                     (uint8_t)Product,   (uint8_t)(Product >> 8)};
    const uint8_t *Text = reinterpret_cast<const uint8_t *>(Serial.data());
    Payload.insert(Payload.end(), Text, Text + Serial.size() * 2);
    return hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, Payload);
  }

  // The file and full path an option's path expands to ("" when none).
  std::string Expand(Bytes Path, size_t *Size = nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
    UINTN FileSize = 0;
    VOID *File = BmGetLoadOptionBuffer(hostfw::AsPath(Path), &Full, &FileSize);
    // On failure both outputs must stay null and zero, so a caller has nothing to free.
    if (File == nullptr) {
      EXPECT_EQ(Full, nullptr);
      EXPECT_EQ(FileSize, 0u);
      return "";
    }
    std::string Text = hostfw::DevicePathToText(Full);
    if (Size != nullptr) {
      *Size = FileSize;
    }
    // The file and the full path are two separate pool allocations, both owned by the caller.
    FreePool(File);
    FreePool(Full);
    return Text;
  }

  size_t PagesAtStart = 0;
};

TEST_F(ExpansionTest, UsbShortFormsFindTheDeviceWhereverItIsPlugged) {
  devices::AddPciFunction(2, 0x02, 0x00);  // a network controller: not offered the path
  EFI_HANDLE First = devices::AddUsbHostController(0x1D, {});
  EFI_HANDLE Second = devices::AddUsbHostController(0x1A, {Stick(3, u"AB1234")});

  // A wildcard mass-storage class node: the host controllers are connected
  // with it, and the stick's default file is found.
  std::string Full = Expand(hostfw::PathOf({UsbClass(0xFFFF, 0xFFFF, USB_MASS_STORE_CLASS, 0xFF, 0xFF)}));
  // The stick is on port 3 of the controller at 0x1A. Its interface 0 and the default boot file
  // complete the path.
  EXPECT_EQ(Full, "PciRoot(0x0)/Pci(0x1A,0x0)/USB(0x3,0x0)/\\EFI\\BOOT\\BOOTX64.EFI");
  // The controller without the stick was connected with the path too, since the short form does
  // not say where the device is.
  EXPECT_EQ(devices::UsbConnectPaths(First).size(), 1u);
  EXPECT_EQ(devices::UsbConnectPaths(Second).size(), 1u);

  // The stick's serial is AB1234. 0xFFFF and 0xFF are wildcards in a class node, while a WWID
  // serial has to equal the end of the device's serial: 1234 matches, 1235 and the longer XAB1234
  // do not. The explicit length 5 keeps the NUL inside that string. The last two nodes are shorter
  // than their fixed fields, with 4 payload bytes instead of 6 and 3 instead of 7, and must be
  // refused rather than read past their end.
  struct {
    const char *What;
    Bytes Node;
    bool Matches;
  } const Cases[] = {
      {"exact ids and class", UsbClass(0x1234, 0x5678, 8, 6, 0x50), true},
      {"other vendor", UsbClass(0x1235, 0xFFFF, 0xFF, 0xFF, 0xFF), false},
      {"other class", UsbClass(0xFFFF, 0xFFFF, USB_HID_CLASS, 0xFF, 0xFF), false},
      {"other protocol", UsbClass(0xFFFF, 0xFFFF, 8, 0xFF, 0x62), false},
      {"serial ending the device's", UsbWwid(0, 0x1234, 0x5678, u"1234"), true},
      {"serial with a trailing NUL", UsbWwid(0, 0x1234, 0x5678, std::u16string(u"1234\0", 5)), true},
      {"whole serial", UsbWwid(0, 0x1234, 0x5678, u"AB1234"), true},
      {"serial longer than the device's", UsbWwid(0, 0x1234, 0x5678, u"XAB1234"), false},
      {"other serial", UsbWwid(0, 0x1234, 0x5678, u"1235"), false},
      {"other interface", UsbWwid(1, 0x1234, 0x5678, u"1234"), false},
      {"WWID node without its fixed fields", hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, {0, 0, 0x34, 0x12}),
       false},
      {"class node cut short", hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {0xFF, 0xFF, 0xFF}), false},
  };
  for (const auto &Case : Cases) {
    // Expand returns an empty string when no file is found, so a non-empty text counts as a match.
    EXPECT_EQ(!Expand(hostfw::PathOf({Case.Node})).empty(), Case.Matches) << Case.What;
  }
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(ExpansionTest, ALoadFileServesAnEfiImage) {
  // The last flag tells whether the contents are a disk image; false means an EFI image served
  // directly.
  EFI_HANDLE Nic = devices::AddLoadFile({devices::NetworkPath(kMac, {.IpVersion = 4, .Uri = true}),
                                         gImages->Target, false});
  size_t Size = 0;
  Bytes Path = devices::NetworkPath(kMac, {.IpVersion = 4, .Uri = true});
  // The image comes straight from the load file, so the full path is the device's own path with
  // nothing added.
  EXPECT_EQ(Expand(Path, &Size), hostfw::DevicePathToText(hostfw::AsPath(Path)));
  EXPECT_EQ(Size, gImages->Target.size());
  // One call asks for the size and a second one fills the buffer.
  EXPECT_EQ(devices::LoadFileCalls(Nic), 2u);

  // A URI short form is offered to every load file.
  Bytes Uri = hostfw::PathOf({hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_URI_DP, {'h', 't', 't', 'p'})});
  EXPECT_FALSE(Expand(Uri).empty());
  // A fill that fails gives no file and holds nothing.
  devices::AddLoadFile({devices::NetworkPath({1, 2, 3, 4, 5, 6}), gImages->Target, false, true});
  // The other MAC address selects the device just added, whose size query works but whose fill
  // fails.
  EXPECT_EQ(Expand(devices::NetworkPath({1, 2, 3, 4, 5, 6})), "");
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(ExpansionTest, ADownloadedDiskImageBootsFromItsRamDiskAndIsReleasedAfterwards) {
  Bytes Image = diskimage::ReadFile(gImages->Disk);
  Bytes NicPath = devices::NetworkPath(kMac, {.IpVersion = 4, .Uri = true});
  devices::AddLoadFile({NicPath, Image, true});

  LoadOptionRecord Option = Record(LoadOptionTypeBoot, u"HTTP", NicPath);
  // Cleared first, so that the RAM disk path found in the log comes from this boot.
  sim::Machine::Current().ClearDebugLog();
  BmBootLoadOption(&Option);
  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_NE(hostfw::ConsoleTranscript().find("Boot target started from \\EFI\\BOOT\\BOOTX64.EFI"), std::string::npos);
  // The full path went through the RAM disk.
  EXPECT_NE(sim::Machine::Current().DebugLog().find("/VirtualDisk("), std::string::npos) << sim::Machine::Current().DebugLog();
  EXPECT_TRUE(storage::RegisteredRamDisks().empty());
  // The image's pages have to be returned as well, not just the disk's registration.
  EXPECT_EQ(hostfw::LiveMemory().Pages, PagesAtStart);
  BmFreeLoadOption(&Option);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(ExpansionTest, ARamDiskBootWithEachAllocationFailingInTurnLeavesNoDiskAndNoPages) {
  Bytes NicPath = devices::NetworkPath(kMac, {.IpVersion = 4, .Uri = true});
  devices::AddLoadFile({NicPath, diskimage::ReadFile(gImages->Disk), true});
  LoadOptionRecord Option = Record(LoadOptionTypeBoot, u"HTTP", NicPath);
  // Counted after the option is made, so its own blocks are part of the baseline.
  size_t Pool = hostfw::LiveMemory().PoolBlocks;
  unsigned LastFailure = 0;
  // The bound moves with the last failing round: a last failure at 40 lets the loop run to 140. It
  // stops after 100 rounds in a row without an error, so the number of allocations need not be
  // known.
  for (unsigned Successes = 0; Successes <= LastFailure + 100; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    BmBootLoadOption(&Option);
    hostfw::StopFailingAllocations();
    LastFailure = EFI_ERROR(Option.Status) ? Successes : LastFailure;
    // A disk still registered (its lookup failed) keeps its pages; every
    // other disk is gone with its pages.
    size_t Held = 0;
    for (const storage::RamDiskRecord &Disk : storage::RegisteredRamDisks()) {
      // Pages are held whole, so the disk's size is rounded up.
      Held += EFI_SIZE_TO_PAGES(Disk.Size);
    }
    EXPECT_EQ(hostfw::LiveMemory().Pages, PagesAtStart + Held) << Successes;
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool) << Successes;
  }
  // Proves that at least one injected failure reached the boot and made it fail.
  EXPECT_GT(LastFailure, 0u);
  // Only a failed handle lookup can leave a disk behind.
  EXPECT_LE(storage::RegisteredRamDisks().size(), 2u);
  BmFreeLoadOption(&Option);
}

TEST_F(ExpansionTest, RamDiskPagesGoOnlyOnceTheDiskIsUnregistered) {
  Bytes NicPath = devices::NetworkPath(kMac, {.IpVersion = 4, .Uri = true});
  // A disk image without a default file: its RAM disk is released at once.
  devices::AddLoadFile({NicPath, diskimage::ReadFile(gImages->Empty), true});
  EXPECT_EQ(Expand(NicPath), "");
  EXPECT_TRUE(storage::RegisteredRamDisks().empty());
  EXPECT_EQ(hostfw::LiveMemory().Pages, PagesAtStart);

  // The driver registered the disk and then failed: the disk is
  // unregistered before its pages go.
  Bytes Other = devices::NetworkPath({2, 2, 2, 2, 2, 2});
  // The last flag makes the driver register its RAM disk and then report an error. The other MAC
  // address keeps this device apart from the first.
  devices::AddLoadFile({Other, diskimage::ReadFile(gImages->Disk), true, false, true});
  EXPECT_EQ(Expand(Other), "");
  EXPECT_TRUE(storage::RegisteredRamDisks().empty());
  EXPECT_EQ(hostfw::LiveMemory().Pages, PagesAtStart);

  // A RAM disk that cannot be unregistered keeps its pages.
  storage::FailRamDiskUnregister(true);
  EXPECT_EQ(Expand(NicPath), "");
  ASSERT_EQ(storage::RegisteredRamDisks().size(), 1u);
  // The registered disk still reads from these pages. Freeing them would let later allocations
  // overwrite a disk that is in use.
  EXPECT_GT(hostfw::LiveMemory().Pages, PagesAtStart);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(ExpansionTest, NetworkPathsCorrespondIgnoringTheirAddresses) {
  // Last is the final byte of the MAC address, so passing 0x57 describes a different network card.
  auto Path = [](devices::NetworkPathOptions Options, uint8_t Last = 0x56) {
    return devices::NetworkPath({0x52, 0x54, 0, 0x12, 0x34, Last}, Options);
  };
  struct {
    const char *What;
    Bytes Left, Right;
    bool Correspond;
  } Cases[] = {
      {"same", Path({.IpVersion = 4}), Path({.IpVersion = 4}), true},
      {"IPv4 addresses differ", Path({.IpVersion = 4, .Uri = true}), Path({.IpVersion = 4, .Uri = true}), true},
      {"other MAC", Path({.IpVersion = 4}), Path({.IpVersion = 4}, 0x57), false},
      {"IPv4 against IPv6", Path({.IpVersion = 4}), Path({.IpVersion = 6}), false},
      {"one node more", Path({.IpVersion = 4}), Path({.IpVersion = 4, .Uri = true}), false},
  };
  // Counted from the end: 4 bytes of end node, 4 of a URI node without text, and 23 of IPv4
  // payload. That reaches the start of the local address, and + 3 is its last byte.
  Cases[1].Right[Cases[1].Right.size() - 4 - 4 - 23 + 3] = 9;  // a byte of the IPv4 node
  for (const auto &Case : Cases) {
    Bytes Left = Case.Left, Right = Case.Right;
    // A differing address is ignored, but the MAC address, the IP version and the number of nodes
    // have to agree.
    EXPECT_EQ(BmNetworkPathsCorrespond(hostfw::AsPath(Left), hostfw::AsPath(Right)), Case.Correspond) << Case.What;
  }
}

// The volume never opens, so no file can be found and the expansion has no way to end in success.
EFI_STATUS EFIAPI OpenNothing(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **) { return EFI_UNSUPPORTED; }

TEST_F(ExpansionTest, ShortFormsThatExpandIntoThemselvesStop) {
  // A file system whose own path is a file node: a file short form joined
  // to it is a file short form again.
  static EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenNothing};
  Bytes Loop = hostfw::PathOf({hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'x', 0, 0, 0})});
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &gEfiSimpleFileSystemProtocolGuid, &FileSystem,
                                                    &gEfiDevicePathProtocolGuid, Loop.data(), nullptr),
            EFI_SUCCESS);
  // Joined to the file system's path, y becomes x/y. That starts with a file node again, so it
  // would grow to x/x/y and so on without a limit.
  Bytes Short = hostfw::PathOf({hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'y', 0, 0, 0})});
  sim::Machine::Current().ClearDebugLog();
  EXPECT_EQ(Expand(Short), "");
  // The message shows that the nesting limit ended the search, not some earlier mismatch.
  EXPECT_NE(sim::Machine::Current().DebugLog().find("nested too deep"), std::string::npos);
  // The paths built at each level must be freed while the nested calls unwind.
  EXPECT_EQ(LeakedPool(), 0u);
}

}  // namespace
