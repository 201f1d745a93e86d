// More of the host firmware: reinstalling and exclusive opens, recursive
// connects, image exit data, configuration-table events, time and CRC32.
#include <HostFirmware/TestSupport.h>

#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace hostfw;

namespace {

// Covers further firmware services on the same fixture base: driver binding, image start and exit,
// configuration tables, time and CRC32. The two drivers share one set of callbacks, which cast the
// protocol pointer back to the enclosing Binding to learn what to bind to and whether to make a
// child. Tests install these bindings first, then a controller, and then let the firmware call
// Supported, Start and Stop. The image tests load separately built probe files and check what
// comes back from StartImage.
EFI_GUID kBus = {0x5E5, 1, 1, {1}};
EFI_GUID kLeaf = {0x5E5, 1, 1, {2}};
int gBus, gLeaf, gOther;

class ServicesTest : public FirmwareTest {
 protected:
  // LocateHandleBuffer reports an error when no handle has the protocol, so an error is counted as
  // zero.
  size_t Handles(EFI_GUID *Guid) {
    UINTN Count = 0;
    EFI_HANDLE *List = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, &List))) {
      return 0;
    }
    Bs()->FreePool(List);
    return Count;
  }
};

//
// Two drivers: one makes a kLeaf child on every kBus controller, the other
// binds to kLeaf handles. A recursive connect of the bus reaches both.
//
struct Binding {
  // Must stay the first member, because the callbacks cast a pointer to it into a pointer to the
  // whole Binding.
  EFI_DRIVER_BINDING_PROTOCOL Protocol;
  EFI_GUID *Wants;
  bool MakesChild;
  int Started = 0;
};

// A test open leaves no record and does not look at who holds the controller, so this succeeds
// even for one already taken. The refusal then comes from the BY_DRIVER open in BindingStart.
EFI_STATUS EFIAPI BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  auto *Self = reinterpret_cast<Binding *>(This);
  return SystemTable()->BootServices->OpenProtocol(Controller, Self->Wants, nullptr, This->DriverBindingHandle,
                                                   Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  auto *Self = reinterpret_cast<Binding *>(This);
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  void *Interface;
  EFI_STATUS Status =
      Bs->OpenProtocol(Controller, Self->Wants, &Interface, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Leaves before Started is counted, so the counter shows only binds that really happened.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Self->MakesChild) {
    EFI_HANDLE Child = nullptr;
    Bs->InstallProtocolInterface(&Child, &kLeaf, EFI_NATIVE_INTERFACE, &gLeaf);
    // Records the child as belonging to this controller, so that a disconnect lists it for
    // BindingStop.
    Bs->OpenProtocol(Controller, Self->Wants, &Interface, This->DriverBindingHandle, Child,
                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  ++Self->Started;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                              EFI_HANDLE *List) {
  auto *Self = reinterpret_cast<Binding *>(This);
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  for (UINTN I = 0; I < Children; ++I) {
    Bs->CloseProtocol(Controller, Self->Wants, This->DriverBindingHandle, List[I]);
    Bs->UninstallProtocolInterface(List[I], &kLeaf, &gLeaf);
  }
  // The call with children only removes them; the driver's own hold on the controller is released
  // in the later call with a count of zero.
  return Children != 0 ? EFI_SUCCESS : Bs->CloseProtocol(Controller, Self->Wants, This->DriverBindingHandle, Controller);
}

TEST_F(ServicesTest, RecursiveConnectReachesChildren) {
  Binding BusDriver{{BindingSupported, BindingStart, BindingStop, 2, nullptr, nullptr}, &kBus, true};
  Binding LeafDriver{{BindingSupported, BindingStart, BindingStop, 1, nullptr, nullptr}, &kLeaf, false};
  EFI_GUID BindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  for (Binding *B : {&BusDriver, &LeafDriver}) {
    Bs()->InstallProtocolInterface(&B->Protocol.DriverBindingHandle, &BindingGuid, EFI_NATIVE_INTERFACE, &B->Protocol);
  }
  EFI_HANDLE Controller = nullptr;
  Bs()->InstallProtocolInterface(&Controller, &kBus, EFI_NATIVE_INTERFACE, &gBus);
  // Without recursion the bus driver makes its child, but nobody is connected to it.
  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(LeafDriver.Started, 0);
  EXPECT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  // Stopping the bus driver took kLeaf, the child's only protocol, and with it the handle.
  EXPECT_EQ(Handles(&kLeaf), 0u);
  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(LeafDriver.Started, 1);
  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);  // nothing new to start
  EXPECT_EQ(LeafDriver.Started, 1);
}

TEST_F(ServicesTest, ReinstallAndExclusiveOpensStopTheHolder) {
  Binding Holder{{BindingSupported, BindingStart, BindingStop, 1, nullptr, nullptr}, &kBus, false};
  EFI_GUID BindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  Bs()->InstallProtocolInterface(&Holder.Protocol.DriverBindingHandle, &BindingGuid, EFI_NATIVE_INTERFACE,
                                 &Holder.Protocol);
  EFI_HANDLE Controller = nullptr;
  Bs()->InstallProtocolInterface(&Controller, &kBus, EFI_NATIVE_INTERFACE, &gBus);
  Bs()->ConnectController(Controller, nullptr, nullptr, TRUE);
  ASSERT_EQ(Holder.Started, 1);

  // The holder is stopped, the interface replaced, and the holder started again.
  EXPECT_EQ(Bs()->ReinstallProtocolInterface(Controller, &kBus, &gBus, &gOther), EFI_SUCCESS);
  // The count goes from 1 to 2 because the firmware reconnects the controller once the interface
  // is replaced.
  EXPECT_EQ(Holder.Started, 2);
  void *Found = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Controller, &kBus, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &gOther);

  EFI_HANDLE Exclusive = nullptr;
  // This handle only serves as an agent. It has no driver binding, so no connect can start it.
  Bs()->InstallProtocolInterface(&Exclusive, &kLeaf, EFI_NATIVE_INTERFACE, &gLeaf);
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &kBus, &Found, Exclusive, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  Bs()->OpenProtocolInformation(Controller, &kBus, &Entries, &Count);
  // Only BY_DRIVER records are counted, as other opens, such as the HandleProtocol call above, may
  // have records of their own.
  size_t DriverOpens = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      ++DriverOpens;
      EXPECT_EQ(Entries[I].AgentHandle, Exclusive);
    }
  }
  EXPECT_EQ(DriverOpens, 1u);  // the holder was stopped
  Bs()->FreePool(Entries);
  // BindingSupported still says yes, but the exclusive open makes BindingStart fail, so nothing is
  // started.
  EXPECT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
}

TEST_F(ServicesTest, ExitReturnsItsDataToStartImage) {
  EFI_HANDLE Image = nullptr;
  EFI_GUID LoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  ASSERT_EQ(LoadImageFile(EXIT_PROBE_PATH, &Image, ImageKind::Application, "ExitProbeEntry"), EFI_SUCCESS);
  EXPECT_EQ(Handles(&LoadedImage), 1u);
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  // The status is the one the probe passed to Exit.
  EXPECT_EQ(Bs()->StartImage(Image, &Size, &Data), EFI_ABORTED);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(std::u16string(Data), u"by");
  // Two letters and the terminator at 2 bytes each; the size is in bytes, not characters.
  EXPECT_EQ(Size, 6u);
  // The exit data was allocated by the image but belongs to the caller of StartImage.
  Bs()->FreePool(Data);
  EXPECT_EQ(Handles(&LoadedImage), 0u);  // an application is unloaded when it ends
  EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

#if defined(PE_PROBE_PATH)
TEST_F(ServicesTest, RunsAPe32ImageFromABuffer) {
  FILE *File = std::fopen(PE_PROBE_PATH, "rb");
  ASSERT_NE(File, nullptr);
  std::vector<uint8_t> Bytes(1 << 20);
  // Cuts the 1 MiB buffer down to the bytes really read, so that the image size passed on is
  // exact.
  Bytes.resize(std::fread(Bytes.data(), 1, Bytes.size(), File));
  std::fclose(File);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs()->LoadImage(FALSE, FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image), EFI_SUCCESS);
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &LoadedImageGuid, (VOID **)&Loaded), EFI_SUCCESS);
  EXPECT_EQ(Loaded->ImageCodeType, EfiLoaderCode);  // the subsystem says application
  // The entry point's return value comes through unchanged, even when it is a warning.
  EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(ConsoleTranscript(), "PE probe ran\r\n");

  // Truncated copies are refused, never run.
  for (size_t Size : {Bytes.size() / 2, (size_t)0x100, (size_t)0x40}) {
    // Half the file still has its headers but lacks later contents, while 256 and 64 bytes cut
    // into the start of the file.
    EXPECT_EQ(Bs()->LoadImage(FALSE, FirmwareImageHandle(), nullptr, Bytes.data(), Size, &Image), EFI_LOAD_ERROR)
        << Size;
  }
}
#endif

int gTableEvents;
VOID EFIAPI CountTableEvent(EFI_EVENT, VOID *) { ++gTableEvents; }

TEST_F(ServicesTest, ConfigurationTablesSignalTheirGroup) {
  gTableEvents = 0;
  EFI_GUID Table = {0x7AB1E, 0, 0, {1}};
  EFI_EVENT Event = nullptr;
  // The event joins a group named by the table's own GUID, which is the group that installing that
  // table signals.
  Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTableEvent, nullptr, &Table, &Event);
  UINTN Before = St()->NumberOfTableEntries;
  EXPECT_EQ(Bs()->InstallConfigurationTable(&Table, &gBus), EFI_SUCCESS);
  EXPECT_EQ(St()->NumberOfTableEntries, Before + 1);
  EXPECT_EQ(gTableEvents, 1);
  // A null table removes the entry, so doing it twice finds nothing the second time.
  EXPECT_EQ(Bs()->InstallConfigurationTable(&Table, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs()->InstallConfigurationTable(&Table, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(St()->NumberOfTableEntries, Before);
}

class FixedClockTest : public ServicesTest {
  Config Settings() override {
    Config C;
    C.StartTimeSeconds = 1767225600;  // 2026-01-01 00:00:00 UTC
    return C;
  }
};

TEST_F(FixedClockTest, TimeFollowsTheVirtualClock) {
  EFI_TIME Time{};
  ASSERT_EQ(Rt()->GetTime(&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2026);
  EXPECT_EQ(Time.Month, 1);
  // Stall takes microseconds: 61 s after midnight reads 00:01:01.
  Bs()->Stall(61 * 1000000);
  Rt()->GetTime(&Time, nullptr);
  EXPECT_EQ(Time.Minute, 1);
  EXPECT_EQ(Time.Second, 1);
  Time.Year = 2030;
  EXPECT_EQ(Rt()->SetTime(&Time), EFI_SUCCESS);
  Rt()->GetTime(&Time, nullptr);
  EXPECT_EQ(Time.Year, 2030);
  // Months run from 1 to 12, so the whole time is refused.
  Time.Month = 13;
  EXPECT_EQ(Rt()->SetTime(&Time), EFI_INVALID_PARAMETER);

  UINT32 Crc = 0;
  ASSERT_EQ(Bs()->CalculateCrc32((VOID *)"123456789", 9, &Crc), EFI_SUCCESS);
  // The well-known check value of CRC-32 for these nine digits, taken without the terminator.
  EXPECT_EQ(Crc, 0xCBF43926u);
}

}  // namespace
