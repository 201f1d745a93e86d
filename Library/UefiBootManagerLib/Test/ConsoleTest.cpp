// Console variables: connecting the devices they name (a video device with
// every output below it, USB short forms through every host controller),
// dropping instances that cannot be reached, editing instances, and the
// system table's console fields.
#include "BootManagerTestSupport.h"

#include <Devices/Devices.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Drives the console variable functions against simulated PCI and USB devices and compares the
// stored bytes. SetUp runs the base fixture first, because the device models are installed into
// the system table it provides. The static helpers build device paths byte by byte, so a test can
// store a variable raw, call the library and read the variable back for an exact comparison. The
// last test works on the system table instead and puts its console fields back at the end.
class ConsoleTest : public BootManagerTest {
 protected:
  void SetUp() override {
    BootManagerTest::SetUp();
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
  }

  // Joins single-instance paths into one multi-instance path. Each input must finish with a 4-byte
  // end node, and the last one keeps its end-entire subtype.
  static Bytes MultiOf(std::initializer_list<Bytes> Instances) {
    Bytes Out;
    for (const Bytes &Instance : Instances) {
      if (!Out.empty()) {
        // The end node is type, subtype and a two-byte length, so in a path of N bytes the subtype
        // sits at N - 3.
        Out[Out.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
      }
      Out.insert(Out.end(), Instance.begin(), Instance.end());
    }
    return Out;
  }

  // Builds PciRoot(0x0)/Pci(Device,0x0) plus the extra nodes. The PCI node stores the function
  // before the device, hence {0, Device}.
  static Bytes Pci(uint8_t Device, std::vector<Bytes> More = {}) {
    Bytes Path = hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
    Bytes Node = hostfw::NodeOf(1, 1, {0, Device});
    Path.insert(Path.end(), Node.begin(), Node.end());
    for (const Bytes &Extra : More) {
      Path.insert(Path.end(), Extra.begin(), Extra.end());
    }
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Path;
  }

  // The four payload bytes are little-endian: 00 01 01 80 reads as AcpiAdr(0x80010100).
  static Bytes Display(uint8_t Device) { return Pci(Device, {hostfw::NodeOf(2, 3, {0x00, 0x01, 0x01, 0x80})}); }
  // A USB class short form. Vendor and product 0xFFFF match any device, so only the class fields
  // select it.
  static Bytes Keyboard() {
    return hostfw::PathOf({hostfw::NodeOf(3, 15, {0xFF, 0xFF, 0xFF, 0xFF, USB_HID_CLASS, 1, 1})});
  }
};

TEST_F(ConsoleTest, AVideoInstanceConnectsTheDeviceAndEveryOutputBelowIt) {
  EFI_HANDLE Video = devices::AddDisplayController(2, {{1024, 768}, {800, 600}});
  ASSERT_EQ(SetRaw(u"ConOut", Display(2)), EFI_SUCCESS);
  EXPECT_EQ(BmConnectConsoleVariable(BM_CONSOLE_OUT), EFI_SUCCESS);
  EFI_HANDLE Output = devices::DisplayOutput(Video);
  ASSERT_NE(Output, nullptr);
  // The child handle's own path has to equal the instance that was stored in ConOut.
  EXPECT_EQ(hostfw::DevicePathToText(DevicePathFromHandle(Output)), "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
  Bytes Stored;
  ASSERT_TRUE(GetRaw(u"ConOut", &Stored));
  EXPECT_EQ(Stored, Display(2));
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(ConsoleTest, InstancesThatCannotBeReachedLeaveTheVariable) {
  devices::AddDisplayController(2, {});
  devices::AddDisplayController(4, {});
  Bytes Gone = Pci(9, {hostfw::NodeOf(3, 14, Bytes(15, 0))});  // a serial port nobody provides
  // The unreachable instance sits in the middle, so removing it must also leave correct end nodes
  // between the two that stay.
  ASSERT_EQ(SetRaw(u"ConIn", MultiOf({Display(2), Gone, Display(4)})), EFI_SUCCESS);
  EXPECT_EQ(BmConnectConsoleVariable(BM_CONSOLE_IN), EFI_SUCCESS);
  Bytes Stored;
  ASSERT_TRUE(GetRaw(u"ConIn", &Stored));
  EXPECT_EQ(Stored, MultiOf({Display(2), Display(4)}));

  ASSERT_EQ(SetRaw(u"ErrOut", Gone), EFI_SUCCESS);
  // Its sole instance is dropped, so the variable is deleted rather than stored empty. The next
  // call finds no variable and reports EFI_UNSUPPORTED instead.
  EXPECT_EQ(BmConnectConsoleVariable(BM_CONSOLE_ERR), EFI_NOT_FOUND);
  EXPECT_FALSE(Exists(u"ErrOut"));
  EXPECT_EQ(BmConnectConsoleVariable(BM_CONSOLE_ERR), EFI_UNSUPPORTED);
  // A value that is no device path names nothing to connect and is kept.
  ASSERT_EQ(SetRaw(u"ErrOut", {1, 2, 3}), EFI_SUCCESS);
  // Three bytes are shorter than a 4-byte node header. The status is the same as for a missing
  // variable, but the value is not deleted.
  EXPECT_EQ(BmConnectConsoleVariable(BM_CONSOLE_ERR), EFI_UNSUPPORTED);
  EXPECT_TRUE(Exists(u"ErrOut"));
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(ConsoleTest, AUsbShortFormIsOfferedToEveryUsbHostController) {
  EFI_HANDLE First = devices::AddUsbHostController(0x1D, {});
  EFI_HANDLE Second = devices::AddUsbHostController(0x1A, {});
  EFI_HANDLE Network = devices::AddPciFunction(3, 0x02, 0x00);
  ASSERT_EQ(SetRaw(u"ConIn", Keyboard()), EFI_SUCCESS);
  // Neither controller has a device attached, so the status is not checked; the test looks at
  // which paths were offered.
  BmConnectConsoleVariable(BM_CONSOLE_IN);
  for (EFI_HANDLE Controller : {First, Second}) {
    auto Paths = devices::UsbConnectPaths(Controller);
    ASSERT_EQ(Paths.size(), 1u);
    EXPECT_EQ(Paths[0], Keyboard());
  }
  EXPECT_TRUE(devices::UsbConnectPaths(Network).empty());
  Bytes NotUsb = Pci(1);
  // This path starts at the PCI root, so it is no USB short form and is refused.
  EXPECT_EQ(BmConnectUsbShortFormPath(hostfw::AsPath(NotUsb)), EFI_INVALID_PARAMETER);
}

TEST_F(ConsoleTest, UpdatesAddRemoveAndRefuseWhatTheyCannotDo) {
  Bytes A = Display(2), B = Display(3), C = Display(4);
  ASSERT_EQ(SetRaw(u"ConOut", MultiOf({A, B})), EFI_SUCCESS);
  // A is already an instance, so adding it succeeds without creating a duplicate.
  EXPECT_EQ(BmUpdateConsoleVariable(BM_CONSOLE_OUT, hostfw::AsPath(A), nullptr), EFI_SUCCESS);
  Bytes Stored;
  ASSERT_TRUE(GetRaw(u"ConOut", &Stored));
  EXPECT_EQ(Stored, MultiOf({A, B}));
  // The second argument is added and the third removed: {A, B} loses A and gains C at the end,
  // giving {B, C}.
  EXPECT_EQ(BmUpdateConsoleVariable(BM_CONSOLE_OUT, hostfw::AsPath(C), hostfw::AsPath(A)), EFI_SUCCESS);
  ASSERT_TRUE(GetRaw(u"ConOut", &Stored));
  EXPECT_EQ(Stored, MultiOf({B, C}));
  UINT32 Attributes = 0;
  EXPECT_EQ(BmUpdateConsoleVariable(BM_CONSOLE_OUT_DEV, hostfw::AsPath(A), nullptr), EFI_SUCCESS);
  ASSERT_TRUE(GetRaw(u"ConOutDev", &Stored, &Attributes));
  // 6 is boot-service access (2) plus runtime access (4). The non-volatile bit (1) is absent, so
  // ConOutDev does not survive a reset.
  EXPECT_EQ(Attributes, 6u);
  EXPECT_EQ(BmUpdateConsoleVariable(6, hostfw::AsPath(A), nullptr), EFI_INVALID_PARAMETER);
  // Adding and removing the same path in one call is contradictory and is refused.
  EXPECT_EQ(BmUpdateConsoleVariable(BM_CONSOLE_OUT, hostfw::AsPath(A), hostfw::AsPath(A)), EFI_UNSUPPORTED);

  // Each allocation failing in turn: the stored instances are all still
  // there, or the edit was made whole.
  for (unsigned Successes = 0; Successes < 20; Successes++) {
    // Stored afresh in each round, since a successful round has removed B.
    ASSERT_EQ(SetRaw(u"ConOut", MultiOf({A, B, C})), EFI_SUCCESS);
    // Lets the given number of allocations succeed and then fails one, so the loop moves the
    // failure through the update step by step.
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = BmUpdateConsoleVariable(BM_CONSOLE_OUT, nullptr, hostfw::AsPath(B));
    hostfw::StopFailingAllocations();
    ASSERT_TRUE(GetRaw(u"ConOut", &Stored));
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Stored, MultiOf({A, B, C})) << Successes;
    } else {
      EXPECT_EQ(Stored, MultiOf({A, C})) << Successes;
    }
    EXPECT_EQ(LeakedPool(), 0u) << Successes;
  }
}

// Records the requested mode in the mode structure, where the test can see it.
EFI_STATUS EFIAPI RecordSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  This->Mode->Mode = (INT32)Mode;
  return EFI_SUCCESS;
}

TEST_F(ConsoleTest, TheSystemTableTakesTheFirstWorkingConsole) {
  // Nothing to connect: an error, and the system table as it was.
  EFI_HANDLE OutHandle = St()->ConsoleOutHandle;
  UINT32 Crc = St()->Hdr.CRC32;
  EXPECT_EQ(BmConnectDefaultConsoles(), EFI_DEVICE_ERROR);
  EXPECT_EQ(St()->ConsoleOutHandle, OutHandle);
  // An unchanged CRC shows that the header was not rewritten either.
  EXPECT_EQ(St()->Hdr.CRC32, Crc);

  // A text output that has no mode yet is given mode 0.
  static EFI_SIMPLE_TEXT_OUTPUT_MODE Mode = {1, -1, 0, 0, 0, FALSE};
  // Static, because the handle database keeps pointing at the installed interface after the test
  // body returns.
  static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  Out.SetMode = RecordSetMode;
  Out.Mode = &Mode;
  static Bytes Path = Pci(6);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &gEfiSimpleTextOutProtocolGuid, &Out,
                                                    &gEfiDevicePathProtocolGuid, Path.data(), nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"ConOut", MultiOf({Display(9), Path})), EFI_SUCCESS);
  // The firmware's own console still works: it is kept.
  EXPECT_EQ(BmConnectDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(St()->ConsoleOutHandle, OutHandle);
  // Without one, the first instance of ConOut that works is taken.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *FirmwareOut = St()->ConOut;
  // Only the handle is cleared. ConOut still points at the firmware's protocol, so the later check
  // proves that both fields were replaced.
  St()->ConsoleOutHandle = nullptr;
  EXPECT_EQ(BmConnectDefaultConsoles(), EFI_SUCCESS);
  // Display(9) has no device behind it, so the second instance is the first that works.
  EXPECT_EQ(St()->ConsoleOutHandle, Handle);
  EXPECT_EQ(St()->ConOut, &Out);
  EXPECT_EQ(Mode.Mode, 0);
  UINT32 Stored = St()->Hdr.CRC32;
  // The table's CRC is defined over HeaderSize bytes with the CRC field itself zero, so the field
  // is cleared for the calculation and then restored.
  St()->Hdr.CRC32 = 0;
  UINT32 Computed = 0;
  Bs()->CalculateCrc32(&St()->Hdr, St()->Hdr.HeaderSize, &Computed);
  St()->Hdr.CRC32 = Stored;
  EXPECT_EQ(Stored, Computed);
  // Already pointing at a working console: nothing changes.
  EXPECT_FALSE(BmRefreshSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &St()->ConsoleOutHandle,
                                           (VOID **)&St()->ConOut));
  St()->ConsoleOutHandle = OutHandle;
  St()->ConOut = FirmwareOut;
}

}  // namespace
