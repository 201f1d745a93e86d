// The host firmware as far as the system's code relies on it: the protocol
// database and open records, the driver model, events and TPL, memory
// accounting, variables that survive a restart, reset, keys and text.
#include <HostFirmware/TestSupport.h>

#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace hostfw;

namespace {

// Drives the host firmware through its boot and runtime service tables and compares the returned
// statuses with what the harness reports about itself, such as live memory, recorded TPL
// violations and the virtual clock. The tests share a fixture, and most install protocols on fresh
// handles, act on them, then look at what is left. The driver model test goes through callbacks
// that the firmware calls back into; they reach the test's counters through a global pointer,
// which has to be set before the first connect. The variable test restarts the firmware in
// mid-test on the same backing file, so its steps depend on their order.
EFI_GUID kAlpha = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kAlpha only in the last byte, so a lookup that compared less than the whole GUID
// would mix the two up.
EFI_GUID kBeta = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
EFI_GUID kPathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
// Only the addresses matter: they serve as interface pointers and are compared, and the integers
// themselves are not read.
int gAlphaInterface, gBetaInterface;

class HarnessTest : public FirmwareTest {};

TEST_F(HarnessTest, InstallLocateAndUninstall) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &kAlpha, EFI_NATIVE_INTERFACE, &gAlphaInterface), EFI_SUCCESS);
  void *Found = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(&kAlpha, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &gAlphaInterface);
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kAlpha, &Found), EFI_SUCCESS);
  // One handle can carry a GUID once only; the same interface pointer again is still refused.
  EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &kAlpha, EFI_NATIVE_INTERFACE, &gAlphaInterface),
            EFI_INVALID_PARAMETER);
  // The interface must match as well as the GUID. The wrong pointer removes nothing, which is why
  // the next call can still succeed.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &kAlpha, &gBetaInterface), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &kAlpha, &gAlphaInterface), EFI_SUCCESS);
  // The handle went with its last protocol.
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kAlpha, &Found), EFI_INVALID_PARAMETER);
}

TEST_F(HarnessTest, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &kBeta, EFI_NATIVE_INTERFACE, &gBetaInterface), EFI_SUCCESS);
  // kBeta is already on the handle, so that pair cannot be installed, and the kAlpha pair listed
  // before it must not stay behind.
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &gAlphaInterface, &kBeta, &gBetaInterface,
                                                    nullptr),
            EFI_INVALID_PARAMETER);
  void *Found = nullptr;
  // EFI_UNSUPPORTED, unlike EFI_INVALID_PARAMETER, says that the handle is still valid and just
  // lacks kAlpha.
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kAlpha, &Found), EFI_UNSUPPORTED);

  std::vector<uint8_t> Path = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {7, 0, 0, 0})});
  EFI_HANDLE First = nullptr, Second = nullptr;
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&First, &kPathGuid, Path.data(), nullptr), EFI_SUCCESS);
  // Two handles may not have equal device paths. This clash has its own status, distinct from the
  // one for a GUID repeated on the same handle.
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Second, &kPathGuid, Path.data(), nullptr), EFI_ALREADY_STARTED);
}

TEST_F(HarnessTest, LocateDevicePathTakesTheLongestPrefix) {
  auto Root = NodeOf(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  auto Pci = NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3});
  std::vector<uint8_t> RootPath = PathOf({Root}), PciPath = PathOf({Root, Pci});
  std::vector<uint8_t> FilePath = PathOf({Root, Pci, NodeOf(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'a', 0, 0, 0})});
  EFI_HANDLE RootHandle = nullptr, PciHandle = nullptr;
  // Both handles carry kAlpha and both paths are prefixes of FilePath, one node and two nodes
  // long, so the lookup has a real choice to make.
  Bs()->InstallMultipleProtocolInterfaces(&RootHandle, &kPathGuid, RootPath.data(), &kAlpha, &gAlphaInterface, nullptr);
  Bs()->InstallMultipleProtocolInterfaces(&PciHandle, &kPathGuid, PciPath.data(), &kAlpha, &gAlphaInterface, nullptr);
  // LocateDevicePath moves this pointer forward, so it is a separate variable and FilePath stays
  // as the base to measure from.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = AsPath(FilePath);
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(Bs()->LocateDevicePath(&kAlpha, &Remaining, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, PciHandle);
  // The pointer now stands at the file node, past the matched ones: 12 bytes for the ACPI node and
  // 6 for the PCI node, 18 in all.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Remaining) - FilePath.data(), (long)(Root.size() + Pci.size()));
  // No handle has kBeta, so the lookup fails whatever path is left.
  EXPECT_EQ(Bs()->LocateDevicePath(&kBeta, &Remaining, &Device), EFI_NOT_FOUND);
}

TEST_F(HarnessTest, OpenProtocolAttributes) {
  EFI_HANDLE Controller = nullptr, AgentA = nullptr, AgentB = nullptr;
  Bs()->InstallProtocolInterface(&Controller, &kAlpha, EFI_NATIVE_INTERFACE, &gAlphaInterface);
  // The agents get kBeta merely to exist: a handle lives only as long as it has a protocol.
  Bs()->InstallProtocolInterface(&AgentA, &kBeta, EFI_NATIVE_INTERFACE, &gBetaInterface);
  Bs()->InstallProtocolInterface(&AgentB, &kBeta, EFI_NATIVE_INTERFACE, &gBetaInterface);
  void *Found = nullptr;
  // The cases run in order on one controller, and each meets the open records left by those before
  // it. A's first open makes its second EFI_ALREADY_STARTED and B's EFI_ACCESS_DENIED, so
  // reordering the rows changes the expected results.
  struct Case {
    EFI_HANDLE Agent;
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {AgentA, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS},
      {AgentA, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED},
      {AgentB, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED},
      {AgentB, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
      {AgentB, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS},
      {nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {AgentB, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Bs()->OpenProtocol(Controller, &kAlpha, &Found, C.Agent, Controller, C.Attributes), C.Expected)
        << "attributes " << C.Attributes;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs()->OpenProtocolInformation(Controller, &kAlpha, &Entries, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);  // BY_DRIVER of A and GET_PROTOCOL of B; a test open leaves no record
  // The entry list is allocated for the caller, who has to free it.
  Bs()->FreePool(Entries);
  EXPECT_EQ(Bs()->CloseProtocol(Controller, &kAlpha, AgentA, Controller), EFI_SUCCESS);
  // The first close took the only record that matched this agent and controller.
  EXPECT_EQ(Bs()->CloseProtocol(Controller, &kAlpha, AgentA, Controller), EFI_NOT_FOUND);
  // This same open was denied in the table while A held the controller. B's own GET_PROTOCOL
  // record does not stand in its way.
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &kAlpha, &Found, AgentB, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
}

TEST_F(HarnessTest, ProtocolNotifyHandsOverNewInterfaces) {
  EFI_EVENT Event = nullptr;
  // The notify function must be a plain function pointer, so the lambda captures nothing and the
  // counter is static. It is cleared below because a static keeps its value if the test is
  // repeated in one process.
  static int Signals;
  Signals = 0;
  // The ms_abi attribute gives the lambda the calling convention that EFIAPI function pointers
  // use.
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](EFI_EVENT, void *) __attribute__((ms_abi)) { ++Signals; },
                              nullptr, &Event),
            EFI_SUCCESS);
  void *Registration = nullptr;
  ASSERT_EQ(Bs()->RegisterProtocolNotify(&kAlpha, Event, &Registration), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  Bs()->InstallProtocolInterface(&Handle, &kAlpha, EFI_NATIVE_INTERFACE, &gAlphaInterface);
  // The count is checked straight after the install, so the notify has to run before that call
  // returns.
  EXPECT_EQ(Signals, 1);
  void *Found = nullptr;
  // With a registration key, LocateProtocol works as a cursor over interfaces not yet handed out.
  // The second call finds none, although kAlpha is still installed.
  EXPECT_EQ(Bs()->LocateProtocol(&kAlpha, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &gAlphaInterface);
  EXPECT_EQ(Bs()->LocateProtocol(&kAlpha, Registration, &Found), EFI_NOT_FOUND);
  Bs()->CloseEvent(Event);
}

//
// A driver binding living in the test: binds to kAlpha controllers and makes
// one child that opens the controller BY_CHILD_CONTROLLER.
//
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  // Must be null when DriverStart runs, because installing on a null handle is what creates a new
  // one. DriverStop sets it back for the next start.
  EFI_HANDLE Child = nullptr;
  // Stops counts only the closing call of a disconnect, the one without children.
  int Starts = 0, Stops = 0;
};
// The callbacks receive just the binding protocol, so they find the test's driver object here.
TestDriver *gDriver;

// Probes with a real BY_DRIVER open, so a controller this driver already holds answers
// EFI_ALREADY_STARTED and is not started twice. A successful probe leaves an open record that has
// to be closed at once; otherwise the open in DriverStart would find the driver already there.
EFI_STATUS EFIAPI DriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  void *Bus;
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  EFI_STATUS Status = Bs->OpenProtocol(Controller, &kAlpha, &Bus, This->DriverBindingHandle, Controller,
                                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    Bs->CloseProtocol(Controller, &kAlpha, This->DriverBindingHandle, Controller);
  }
  return Status;
}

EFI_STATUS EFIAPI DriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  void *Bus;
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  Bs->OpenProtocol(Controller, &kAlpha, &Bus, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // The child gets kBeta and not kAlpha, so a recursive connect that visits it does not bind this
  // driver to its own child.
  Bs->InstallProtocolInterface(&gDriver->Child, &kBeta, EFI_NATIVE_INTERFACE, &gBetaInterface);
  // This record ties the child to the controller. Disconnecting reads such records to build the
  // child list passed to DriverStop.
  Bs->OpenProtocol(Controller, &kAlpha, &Bus, This->DriverBindingHandle, gDriver->Child,
                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  ++gDriver->Starts;
  return EFI_SUCCESS;
}

// A disconnect calls this first with the list of children and then with a count of zero to release
// the controller itself. Both branches are therefore needed for one full stop.
EFI_STATUS EFIAPI DriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children, EFI_HANDLE *List) {
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  for (UINTN I = 0; I < Children; ++I) {
    // The record is closed while the child handle still exists; removing kBeta, its last protocol,
    // ends the handle.
    Bs->CloseProtocol(Controller, &kAlpha, This->DriverBindingHandle, List[I]);
    Bs->UninstallProtocolInterface(List[I], &kBeta, &gBetaInterface);
    gDriver->Child = nullptr;
  }
  if (Children == 0) {
    Bs->CloseProtocol(Controller, &kAlpha, This->DriverBindingHandle, Controller);
    ++gDriver->Stops;
  }
  return EFI_SUCCESS;
}

TEST_F(HarnessTest, DriverModelConnectsAndDisconnects) {
  TestDriver Driver{{DriverSupported, DriverStart, DriverStop, 1, nullptr, nullptr}};
  gDriver = &Driver;
  EFI_GUID BindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  // The new handle is written straight into the binding, which gives the callbacks the agent
  // handle that they open and close with.
  Bs()->InstallProtocolInterface(&Driver.Binding.DriverBindingHandle, &BindingGuid, EFI_NATIVE_INTERFACE,
                                 &Driver.Binding);
  EFI_HANDLE Controller = nullptr;
  Bs()->InstallProtocolInterface(&Controller, &kAlpha, EFI_NATIVE_INTERFACE, &gAlphaInterface);
  // Taken once the handles are in place, so the comparison at the end shows blocks left over by
  // the connects and disconnects.
  MemoryUse Before = LiveMemory();

  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Driver.Starts, 1);
  ASSERT_NE(Driver.Child, nullptr);
  // A second connect finds the driver already there.
  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Driver.Starts, 1);

  EXPECT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Driver.Stops, 1);
  EXPECT_EQ(Driver.Child, nullptr);

  // Taking the controller's protocol away stops the driver that holds it.
  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Controller, &kAlpha, &gAlphaInterface), EFI_SUCCESS);
  EXPECT_EQ(Driver.Stops, 2);
  EXPECT_EQ(LiveMemory().PoolBlocks, Before.PoolBlocks);
}

TEST_F(HarnessTest, NotifiesRunByLevelWhenTheTplDrops) {
  // Static so that the captureless callback can reach it; each event passes its own letter as
  // context.
  static std::string Order;
  Order.clear();
  auto Callback = [](EFI_EVENT, void *Tag) __attribute__((ms_abi)) { Order += static_cast<const char *>(Tag); };
  EFI_EVENT Low = nullptr, High = nullptr;
  Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Callback, (void *)"C", &Low);
  Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Callback, (void *)"N", &High);
  // At the highest level neither notify can run, so both signals stay pending until RestoreTPL.
  EFI_TPL Old = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  Bs()->SignalEvent(Low);
  Bs()->SignalEvent(High);
  EXPECT_EQ(Order, "");
  Bs()->RestoreTPL(Old);
  // The callback-level event was signalled first, yet TPL_NOTIFY (16) runs before TPL_CALLBACK
  // (8): level decides, not the order of signalling.
  EXPECT_EQ(Order, "NC");
  // An event with a notify-on-signal function cannot be polled.
  EXPECT_EQ(Bs()->CheckEvent(Low), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(TplViolations().empty());
}

TEST_F(HarnessTest, TimersFireOnTheVirtualClock) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  // Timer periods count units of 100 ns, so 5 * 10000000 is 5 s, while AdvanceTime below takes
  // nanoseconds. Moving exactly to the due time is enough to fire the timer.
  ASSERT_EQ(Bs()->SetTimer(Timer, TimerRelative, 5 * 10000000ULL), EFI_SUCCESS);  // 5 s
  EXPECT_EQ(Bs()->CheckEvent(Timer), EFI_NOT_READY);
  AdvanceTime(5000000000ULL);
  EXPECT_EQ(Bs()->CheckEvent(Timer), EFI_SUCCESS);
  // Waiting on a timer lets the clock run to it.
  Bs()->SetTimer(Timer, TimerRelative, 16 * 10000000ULL);
  uint64_t Start = NowNs();
  // Starts at 9 so that the 0 expected later proves the wait wrote it.
  UINTN Index = 9;
  EXPECT_EQ(Bs()->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_GE(NowNs() - Start, 16000000000ULL);
  Bs()->CloseEvent(Timer);
}

TEST_F(HarnessTest, TplRestrictionsAreRecorded) {
  EFI_TPL Old = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  void *Buffer = nullptr;
  // The status is not checked, as the point is the entry this leaves in the violation log.
  Bs()->AllocatePool(EfiBootServicesData, 8, &Buffer);
  UINTN Index;
  EFI_EVENT Event = St()->ConIn->WaitForKey;
  EXPECT_EQ(Bs()->WaitForEvent(1, &Event, &Index), EFI_UNSUPPORTED);
  Bs()->RestoreTPL(Old);
  // Freed after the level is back down, so that freeing cannot add to the two entries expected.
  Bs()->FreePool(Buffer);
  std::vector<std::string> Seen = TplViolations();
  ASSERT_EQ(Seen.size(), 2u);
  // The numbers are the TPL values: 31 is TPL_HIGH_LEVEL, 16 TPL_NOTIFY and 4 TPL_APPLICATION.
  EXPECT_EQ(Seen[0], "AllocatePool at TPL 31 (at most 16)");
  EXPECT_EQ(Seen[1], "WaitForEvent at TPL 31 (at most 4)");
}

TEST_F(HarnessTest, MemoryAccountingAndInjectedFailures) {
  void *Pool = nullptr;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 100, &Pool), EFI_SUCCESS);
  ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 4, &Pages), EFI_SUCCESS);
  MemoryUse Use = LiveMemory();
  // The accounting holds the size asked for, not a rounded one.
  EXPECT_EQ(Use.PoolBytes, 100u);
  EXPECT_EQ(Use.Pages, 4u);

  UINTN Size = 0, Key, DescriptorSize;
  UINT32 Version;
  // A size of zero makes the call fail but report the bytes needed. The buffer is then exactly
  // that big, so a map that grew between the two calls would fail again.
  ASSERT_EQ(Bs()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Map(Size);
  ASSERT_EQ(Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                               &Version),
            EFI_SUCCESS);
  // Relies on the reserved pages being the first descriptor in the map.
  auto *Entry = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data());
  EXPECT_EQ(Entry->Type, (UINT32)EfiReservedMemoryType);
  EXPECT_EQ(Entry->PhysicalStart, Pages);

  // The middle pages go back; the outer ones stay allocated.
  EXPECT_EQ(Bs()->FreePages(Pages + EFI_PAGE_SIZE, 2), EFI_SUCCESS);
  // Of pages 0 to 3, pages 1 and 2 were freed, which splits the allocation into two single pages.
  EXPECT_EQ(LiveMemory().Pages, 2u);
  // Page 1 is free by now, so freeing it again is an error and must not touch its neighbours.
  EXPECT_EQ(Bs()->FreePages(Pages + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);

  // As used here, the next allocation goes through and the one after it fails.
  FailAllocations(1, 1);
  void *First = nullptr, *Second = nullptr;
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &First), EFI_SUCCESS);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Second, nullptr);
  Bs()->FreePool(First);
  Bs()->FreePool(Pool);
  // The harness knows its live blocks, so a second free comes back as a status.
  EXPECT_EQ(Bs()->FreePool(Pool), EFI_INVALID_PARAMETER);
}

// Reserved pool outlives boot services, so the memory map shows the pages it
// lies in, as it shows reserved pages.
TEST_F(HarnessTest, ReservedPoolLiesInReservedPagesOfTheMemoryMap) {
  void *Reserved = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiReservedMemoryType, 5000, &Reserved), EFI_SUCCESS);
  EXPECT_EQ(LiveMemory().PoolBytes, 5000u);
  // Reads the whole map afresh on each call and returns the start and page count of every reserved
  // run.
  auto ReservedRuns = [&] {
    UINTN Size = 0, Key, DescriptorSize;
    UINT32 Version;
    Bs()->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
    // One spare descriptor leaves room for the map to gain an entry before the second call. Size
    // then has to be the full capacity, and comes back as the bytes used.
    std::vector<uint8_t> Map(Size + DescriptorSize);
    Size = Map.size();
    EXPECT_EQ(Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key,
                                 &DescriptorSize, &Version),
              EFI_SUCCESS);
    std::vector<std::pair<uint64_t, uint64_t>> Runs;
    // Steps by the reported descriptor size rather than sizeof, since firmware may use larger
    // descriptors than the struct.
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      auto *Entry = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data() + Offset);
      if (Entry->Type == EfiReservedMemoryType) Runs.push_back({Entry->PhysicalStart, Entry->NumberOfPages});
    }
    return Runs;
  };
  // 5000 bytes need two pages of 4096, and the block begins right at the start of the first.
  EXPECT_EQ(ReservedRuns(), (std::vector<std::pair<uint64_t, uint64_t>>{{(uint64_t)(uintptr_t)Reserved, 2}}));
  // Writes the full length to show that all of the block is usable memory.
  std::memset(Reserved, 0xA5, 5000);
  EXPECT_EQ(Bs()->FreePool(Reserved), EFI_SUCCESS);
  EXPECT_TRUE(ReservedRuns().empty());
}

class VariableFileTest : public FirmwareTest {
 protected:
  // The process ID keeps test processes running side by side from sharing a file.
  std::string File = testing::TempDir() + "/harness-variables-" + std::to_string(getpid());
  // The same file is named on each call, which is what lets a restart find the stored variables.
  Config Settings() override {
    Config C;
    C.VariableFile = File;
    return C;
  }
  // The firmware goes down first, so nothing it does while stopping can bring the file back after
  // the removal.
  void TearDown() override {
    FirmwareTest::TearDown();
    std::remove(File.c_str());
  }
};

TEST_F(VariableFileTest, NonVolatileVariablesSurviveARestart) {
  EFI_GUID Vendor = kAlpha;
  UINT32 Value = 0x1234;
  const UINT32 Nv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  ASSERT_EQ(Rt()->SetVariable((CHAR16 *)u"Kept", &Vendor, Nv, 4, &Value), EFI_SUCCESS);
  ASSERT_EQ(Rt()->SetVariable((CHAR16 *)u"Lost", &Vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 4, &Value), EFI_SUCCESS);
  // An existing variable cannot change its attributes through a plain write; the attribute check
  // after the restart confirms that the first ones stayed.
  EXPECT_EQ(Rt()->SetVariable((CHAR16 *)u"Kept", &Vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 4, &Value),
            EFI_INVALID_PARAMETER);
  // Stands for a reboot: what was only in memory is gone, and the file is read again.
  Start(Settings());
  UINT32 Read = 0, Attributes = 0;
  UINTN Size = 0;
  // Asks for the size only; the 4 it stores in Size lets the next call succeed.
  EXPECT_EQ(Rt()->GetVariable((CHAR16 *)u"Kept", &Vendor, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Rt()->GetVariable((CHAR16 *)u"Kept", &Vendor, &Attributes, &Size, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, 0x1234u);
  EXPECT_EQ(Attributes, Nv);
  EXPECT_EQ(Rt()->GetVariable((CHAR16 *)u"Lost", &Vendor, &Attributes, &Size, &Read), EFI_NOT_FOUND);

  CHAR16 Name[32] = {0};
  EFI_GUID Guid{};
  // An empty name starts the enumeration, and 2 bytes hold just its terminator. The failed call
  // reports 10 bytes, four letters and a terminator of 2 bytes each, and leaves the position alone
  // so that it can be repeated.
  UINTN NameSize = 2;
  EXPECT_EQ(Rt()->GetNextVariableName(&NameSize, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(NameSize, sizeof(u"Kept"));
  NameSize = sizeof Name;
  EXPECT_EQ(Rt()->GetNextVariableName(&NameSize, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Kept");
  // Name and Guid are the cursor: they still hold the last variable, and nothing follows it.
  EXPECT_EQ(Rt()->GetNextVariableName(&NameSize, Name, &Guid), EFI_NOT_FOUND);

  // Writing zero bytes deletes the variable. The restart checks that the deletion reached the file
  // too.
  EXPECT_EQ(Rt()->SetVariable((CHAR16 *)u"Kept", &Vendor, Nv, 0, nullptr), EFI_SUCCESS);
  Start(Settings());
  EXPECT_EQ(VariableCount(), 0u);
}

TEST_F(HarnessTest, ResetEndsTheRunWithItsType) {
  // ResetSystem does not return to its caller, so RunUntilReset is what gets control back and
  // reports how the run ended.
  ResetRecord Reset = RunUntilReset([this] { Rt()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr); });
  EXPECT_TRUE(Reset.Happened);
  EXPECT_EQ(Reset.Type, EfiResetWarm);
  Reset = RunUntilReset([this] {
    // The watchdog is set in seconds and Stall in microseconds: 301000000 is 301 s, one second
    // past the limit of 300.
    Bs()->SetWatchdogTimer(300, 0x10000, 0, nullptr);
    Bs()->Stall(301000000);
  });
  EXPECT_TRUE(Reset.ByWatchdog);
  // A run that simply finishes counts as no reset.
  EXPECT_FALSE(RunUntilReset([] {}).Happened);
}

TEST_F(HarnessTest, TerminalKeysDecodeToScanCodes) {
  // Each row is the byte sequence of a single key. A key has either a scan code or a character:
  // 0x7f becomes a backspace, and the UTF-8 pair c3 a9 becomes the one character U+00E9.
  struct Case {
    const char *Bytes;
    uint16_t ScanCode;
    char16_t Char;
  } Cases[] = {
      {"\x1b[A", SCAN_UP, 0},       {"\x1bOB", SCAN_DOWN, 0},     {"\x1b[5~", SCAN_PAGE_UP, 0},
      {"\x1b[3~", SCAN_DELETE, 0},  {"\x1bOP", SCAN_F1, 0},       {"\x1b[24~", SCAN_F12, 0},
      {"\x1b", SCAN_ESC, 0},        {"\r", SCAN_NULL, u'\r'},      {"\x7f", SCAN_NULL, u'\b'},
      {"\xc3\xa9", SCAN_NULL, u'\u00e9'}, {"x", SCAN_NULL, u'x'},
  };
  for (const Case &C : Cases) {
    std::vector<EFI_KEY_DATA> Keys = DecodeTerminalKeys(C.Bytes);
    // Exactly one key, since bytes of an escape sequence that were not consumed would turn up as
    // extra keys.
    ASSERT_EQ(Keys.size(), 1u) << C.Bytes;
    EXPECT_EQ(Keys[0].Key.ScanCode, C.ScanCode) << C.Bytes;
    EXPECT_EQ(Keys[0].Key.UnicodeChar, C.Char) << C.Bytes;
  }
  // The arrow sequence ends at B, so the q after it is a key of its own.
  EXPECT_EQ(DecodeTerminalKeys("\x1b[Bq").size(), 2u);
}

TEST_F(HarnessTest, ScriptedConsoleKeepsTheScreen) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St()->ConOut;
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  // Rows are 80 columns wide: a and b fill columns 78 and 79, and c wraps to column 0 of the next
  // row.
  Out->SetCursorPosition(Out, 78, 2);
  Out->OutputString(Out, (CHAR16 *)u"abc");
  EXPECT_EQ(ScreenRow(2).substr(78), u"ab");
  EXPECT_EQ(ScreenRow(3).substr(0, 1), u"c");
  EXPECT_EQ(ScreenAttribute(78, 2), (unsigned)EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);

  QueueText(u"k");
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'k');
  EXPECT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_NOT_READY);
  UINTN Index;
  // With no key queued and no timer pending, nothing could end this wait, so it is aborted instead
  // of hanging.
  EXPECT_EQ(Bs()->WaitForEvent(1, &St()->ConIn->WaitForKey, &Index), EFI_ABORTED);
}

TEST_F(HarnessTest, AWaitNothingEndsIsGivenUp) {
  // The ticker means there is always another event ahead, so the wait cannot be dropped for lack
  // of anything to come; a limit on virtual time has to end it.
  EFI_EVENT Ticker = nullptr;
  Bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Ticker);
  Bs()->SetTimer(Ticker, TimerPeriodic, 10000000);  // every second, but nobody waits for it
  UINTN Index;
  uint64_t Start = NowNs();
  EXPECT_EQ(Bs()->WaitForEvent(1, &St()->ConIn->WaitForKey, &Index), EFI_ABORTED);
  // 3600 * 1000000000 ns is one hour on the virtual clock.
  EXPECT_GE(NowNs() - Start, 3600ULL * 1000000000ULL);
  Bs()->CloseEvent(Ticker);
}

TEST_F(HarnessTest, DevicePathTextForms) {
  auto Root = NodeOf(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  // The function comes first in the node and the device second, the reverse of the text: {0, 0x1F}
  // prints as Pci(0x1F,0x0).
  auto Pci = NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 0x1F});
  // The node holds a 32-byte address field and one byte of interface type. For type 1 only the
  // first six address bytes are printed, giving 525400000001.
  std::vector<uint8_t> Mac(33, 0);
  Mac[0] = 0x52; Mac[1] = 0x54; Mac[5] = 0x01; Mac[32] = 1;
  std::vector<uint8_t> File = {'\\', 0, 'a', 0, 0, 0};
  std::vector<uint8_t> Path = PathOf({Root, Pci, NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Mac),
                                      NodeOf(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, File)});
  EXPECT_EQ(DevicePathToText(AsPath(Path)), "PciRoot(0x0)/Pci(0x1F,0x0)/MAC(525400000001,0x1)/\\a");
  // An unknown node falls back to a generic form, with type and subtype in decimal (0x42 is 66)
  // and the data in hex.
  std::vector<uint8_t> Odd = PathOf({NodeOf(0x42, 0x07, {0xAB})});
  EXPECT_EQ(DevicePathToText(AsPath(Odd)), "Path(66,7,AB)");
  // A known type with too little data, 2 bytes instead of 33, takes the generic form too rather
  // than being read past its end.
  std::vector<uint8_t> ShortMac = PathOf({NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {1, 2})});
  EXPECT_EQ(DevicePathToText(AsPath(ShortMac)), "Path(3,11,0102)");

  // The login options' authentication field: none, one-way and mutual CHAP.
  for (auto [Options, Method] : {std::pair<uint16_t, const char *>{ISCSI_LOGIN_OPTION_AUTHMETHOD_NON, "None"},
                                 {ISCSI_LOGIN_OPTION_CHAP_UNI, "CHAP_UNI"},
                                 {ISCSI_LOGIN_OPTION_CHAP_BI, "CHAP_BI"}}) {
    // The login options go in low byte first. The 1 near the end is the portal group, printed as
    // 0x1, and the target name has no terminator, so its length comes from the node's.
    std::vector<uint8_t> Iscsi = {0, 0, (uint8_t)Options, (uint8_t)(Options >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 't'};
    std::vector<uint8_t> Target = PathOf({NodeOf(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, Iscsi)});
    EXPECT_EQ(DevicePathToText(AsPath(Target)), std::string("iSCSI(t,0x1,0x0,None,None,") + Method + ",TCP)");
  }
}

TEST_F(HarnessTest, MalformedImagesAreRefused) {
  // Filling with 0x4D, the letter M, and setting the second byte to Z makes a valid DOS signature,
  // so the refusal has to come from the checks behind it.
  std::vector<uint8_t> Garbage(512, 0x4D);
  Garbage[1] = 'Z';
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Bs()->LoadImage(FALSE, FirmwareImageHandle(), nullptr, Garbage.data(), Garbage.size(), &Image),
            EFI_LOAD_ERROR);
  // Without a parent image the arguments are at fault, and that is reported ahead of the bad
  // contents.
  EXPECT_EQ(Bs()->LoadImage(FALSE, nullptr, nullptr, Garbage.data(), Garbage.size(), &Image), EFI_INVALID_PARAMETER);
}

}  // namespace
