// The device-path library: validity, node writers, file paths and text.
#include <HostFirmware/TestSupport.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathToText.h>
#include <TestMain/DeathPattern.h>

#include <cstring>

using hostfw::AsPath;
using hostfw::NodeOf;
using hostfw::PathOf;

namespace {

// Runs the device-path library against the host firmware and compares the results with expected
// sizes, bytes and text. The fixture's order matters: the base class comes first, then the
// constructor that sets gBS, then the device-path constructor, which calls through gBS. Paths the
// library returns are pool blocks that the tests free themselves.
class DevicePathLibTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    ASSERT_EQ(UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()), EFI_SUCCESS);
  }
};

TEST_F(DevicePathLibTest, Validity) {
  std::vector<uint8_t> End = PathOf({});
  std::vector<uint8_t> Pci = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 1})});  // 6 + 4 bytes
  // An end node that claims 5 bytes: the walk stops at it at once, and the final length check
  // refuses it.
  std::vector<uint8_t> LongEnd = {0x7F, 0xFF, 5, 0, 0};
  // A first node of length 2, shorter than its own header, must be refused before the walk steps
  // into its middle.
  std::vector<uint8_t> ShortNode = {0x01, 0x01, 2, 0, 0x7F, 0xFF, 4, 0};
  // The end node alone needs 4 bytes, so a maximum of 3 fails and 4 passes. The PCI path needs 6 +
  // 4 = 10, so 9 is one short. A maximum of 0 lifts the limit but not the checks on node lengths.
  struct Case {
    std::vector<uint8_t> *Path;
    UINTN Maximum;
    bool Valid;
  } Cases[] = {
      {&End, 0, true},   {&End, 3, false},     {&End, 4, true},  {&Pci, 10, true},
      {&Pci, 9, false},  {&Pci, 0, true},      {&LongEnd, 0, false}, {&ShortNode, 0, false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsDevicePathValid(AsPath(*C.Path), C.Maximum), C.Valid)
        << "size " << C.Path->size() << " maximum " << C.Maximum;
  }
}

TEST_F(DevicePathLibTest, NodeWriters) {
  uint8_t Node[8] = {};
  EXPECT_EQ(SetDevicePathNodeLength(Node + 1, 0x1234), 0x1234);
  EXPECT_EQ(DevicePathNodeLength(Node + 1), 0x1234u);  // read at an odd address
  // The write at Node + 1 left 0x34 in Node[3]; the end node must replace it with the high byte of
  // its own length, 0.
  SetDevicePathEndNode(Node);
  EXPECT_TRUE(IsDevicePathEnd(Node));
  EXPECT_EQ(std::memcmp(Node, "\x7F\xFF\x04\x00", 4), 0);
  // One less than the 4-byte header, the smallest length the assertion accepts.
  EXPECT_DEATH(SetDevicePathNodeLength(Node, 3),
               AssertText("(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)"));
  EXPECT_DEATH(DevicePathType(nullptr), AssertText("Node != ((void *) 0)"));
}

TEST_F(DevicePathLibTest, BuildsTheBootFileNode) {
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(nullptr, u"\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_NE(Path, nullptr);
  // The name has 21 characters and a terminator, 22 * 2 = 44 bytes, between a 4-byte node header
  // and a 4-byte end node.
  ASSERT_EQ(GetDevicePathSize(Path), 4u + 44u + 4u);
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Path);
  // Type 4, subtype 4, then the node length 4 + 44 = 0x30, low byte first.
  EXPECT_EQ(std::memcmp(Bytes, "\x04\x04\x30\x00", 4), 0);
  EXPECT_EQ(std::memcmp(Bytes + 4, u"\\EFI\\BOOT\\BOOTX64.EFI", 44), 0);
  EXPECT_EQ(std::memcmp(Bytes + 48, "\x7F\xFF\x04\x00", 4), 0);

  // With a device, its path comes first.
  std::vector<uint8_t> DevicePath = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 2})});
  // A null handle makes the install create a new one and store it here.
  EFI_HANDLE Device = nullptr;
  gBS->InstallProtocolInterface(&Device, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, DevicePath.data());
  EFI_DEVICE_PATH_PROTOCOL *OnDevice = BuildFileDevicePath(Device, u"\\a");
  ASSERT_NE(OnDevice, nullptr);
  // The PCI node, the file node (4 + 3 characters of 2 bytes) and one end node.
  EXPECT_EQ(GetDevicePathSize(OnDevice), 6u + 10u + 4u);
  EXPECT_EQ(DevicePathSubType(OnDevice), HW_PCI_DP);
  FreePool(OnDevice);
  FreePool(Path);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
}

TEST_F(DevicePathLibTest, InstancesAndAppends) {
  std::vector<uint8_t> A = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 1})});
  std::vector<uint8_t> B = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 2})});
  EFI_DEVICE_PATH_PROTOCOL *Both = AppendDevicePathInstance(AsPath(A), AsPath(B));
  ASSERT_NE(Both, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Walk = Both;
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *First = GetNextDevicePathInstance(&Walk, &Size);
  // The size includes the end node of the returned copy: 6 + 4.
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ(std::memcmp(First, A.data(), A.size()), 0);
  EFI_DEVICE_PATH_PROTOCOL *Second = GetNextDevicePathInstance(&Walk, &Size);
  EXPECT_EQ(std::memcmp(Second, B.data(), B.size()), 0);
  EXPECT_EQ(Walk, nullptr);
  // Walk is null by now, but the assertion on Size comes before the protocol is called.
  EXPECT_DEATH(GetNextDevicePathInstance(&Walk, nullptr), AssertText("Size != ((void *) 0)"));
  EFI_DEVICE_PATH_PROTOCOL *Joined = AppendDevicePath(AsPath(A), AsPath(B));
  // Joined paths share one end node: 6 + 6 + 4.
  EXPECT_EQ(GetDevicePathSize(Joined), 16u);
  for (VOID *Pool : {(VOID *)Both, (VOID *)First, (VOID *)Second, (VOID *)Joined}) {
    FreePool(Pool);
  }
}

TEST_F(DevicePathLibTest, TextProtocolIsLookedForAgainWhenAbsent) {
  std::vector<uint8_t> Path = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 1})});
  VOID *ToText = nullptr;
  // The interface pointer is kept so that the same protocol can be put back later.
  ASSERT_EQ(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &ToText), EFI_SUCCESS);
  EFI_HANDLE Owner = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathToTextProtocolGuid, nullptr, &Count, &Handles);
  Owner = Handles[0];
  gBS->FreePool(Handles);
  gBS->UninstallProtocolInterface(Owner, &gEfiDevicePathToTextProtocolGuid, ToText);
  // This needs a process in which no path was converted before: once found, the library keeps the
  // protocol pointer and would not look again.
  EXPECT_EQ(ConvertDevicePathToText(AsPath(Path), FALSE, FALSE), nullptr);

  gBS->InstallProtocolInterface(&Owner, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE, ToText);
  CHAR16 *Text = ConvertDevicePathToText(AsPath(Path), FALSE, FALSE);
  ASSERT_NE(Text, nullptr);
  // The node's data bytes are function 0, then device 1; the text puts the device first.
  EXPECT_EQ(std::u16string(Text), u"Pci(0x1,0x0)");
  FreePool(Text);
}

}  // namespace
