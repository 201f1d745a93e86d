// Every allocation of the image's entry, of Start and of Stop failing in
// turn: each gives an error status (or is not needed), nothing asserts,
// and nothing is left behind: no pool, no protocols, no children of the
// layers below, no deferred calls.
#include "InetcoreFixture.h"

#include <Protocol/DriverBinding.h>

namespace {

using namespace ip4test;
using ip4wire::Ip;

class Ip4AllocationTest : public InetcoreFixture {
 protected:
  bool ConnectAtStart() override { return false; }

  EFI_DRIVER_BINDING_PROTOCOL *Binding() {
    EFI_DRIVER_BINDING_PROTOCOL *Found = nullptr;
    Bs()->HandleProtocol(Image, &gEfiDriverBindingProtocolGuid, (VOID **)&Found);
    return Found;
  }

  bool Started() {
    VOID *Interface = nullptr;
    return !EFI_ERROR(Bs()->HandleProtocol(NicHandle(), &gEfiIp4ServiceBindingProtocolGuid, &Interface));
  }

  // Stops the driver on every handle; whether every Stop succeeded.
  bool DisconnectAll() {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
      return false;
    }
    std::vector<EFI_HANDLE> All(Handles, Handles + Count);
    Bs()->FreePool(Handles);
    bool Ok = true;
    for (EFI_HANDLE Handle : All) {
      if (EFI_ERROR(Bs()->DisconnectController(Handle, Image, nullptr)) && Started()) {
        Ok = false;
      }
    }
    return Ok && !Started();
  }

  void ExpectNothingLeft(const hostfw::MemoryUse &Baseline, const std::string &What) {
    EXPECT_FALSE(Started()) << What;
    EXPECT_EQ(netstandin::ChildCount(Card), 0u) << What;
    EXPECT_EQ(dpcstandin::Pending(), 0u) << What;
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Baseline.PoolBlocks) << What;
    if (hostfw::LiveMemory().PoolBlocks != Baseline.PoolBlocks) {
      for (const std::string &Line : hostfw::LiveAllocations()) {
        ADD_FAILURE() << What << ": " << Line;
      }
    }
  }

  // A running service with an address, a configured child and a group.
  void Populate() {
    ASSERT_EQ(Connect(NicHandle()), EFI_SUCCESS);
    SetStatic(Ip("192.0.2.2"), Ip("255.255.255.0"), {Ip("192.0.2.1")});
    EFI_HANDLE Child = nullptr;
    EFI_IP4_PROTOCOL *Ip4 = CreateChild(&Child);
    ASSERT_NE(Ip4, nullptr);
    EFI_IP4_CONFIG_DATA Config = ChildConfig(17);
    ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
    EFI_IPv4_ADDRESS Group = Address(Ip("224.1.2.3"));
    ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_SUCCESS);
    Children.clear();  // the driver's Stop is to destroy it
  }
};

TEST_F(Ip4AllocationTest, EveryFailedAllocationOfTheEntryIsReported) {
  Bs()->UnloadImage(Image);
  Image = nullptr;
  hostfw::MemoryUse Baseline = hostfw::LiveMemory();
  bool Succeeded = false;
  for (unsigned Successes = 0; Successes < 20 && !Succeeded; Successes++) {
    EFI_HANDLE Loaded = nullptr;
    ASSERT_EQ(hostfw::LoadImageFile(INETCORE_IMAGE_PATH, &Loaded), EFI_SUCCESS);
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Bs()->StartImage(Loaded, nullptr, nullptr);
    hostfw::StopFailingAllocations();
    Succeeded = !EFI_ERROR(Status);
    if (Succeeded) {
      Image = Loaded;
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      Bs()->UnloadImage(Loaded);
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Baseline.PoolBlocks) << "allocation " << Successes;
    }
  }
  EXPECT_TRUE(Succeeded);
}

TEST_F(Ip4AllocationTest, EveryFailedAllocationOfStartIsReportedWithoutLeaks) {
  hostfw::MemoryUse Baseline = hostfw::LiveMemory();
  bool Succeeded = false;
  unsigned Successes = 0;
  for (; Successes < 400 && !Succeeded; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Binding()->Start(Binding(), NicHandle(), nullptr);
    hostfw::StopFailingAllocations();
    Succeeded = !EFI_ERROR(Status);
    if (!Succeeded) {
      ExpectNothingLeft(Baseline, "allocation " + std::to_string(Successes) + " of Start");
    }
  }
  ASSERT_TRUE(Succeeded);
  EXPECT_GT(Successes, 5u) << "Start allocates";
  ASSERT_TRUE(DisconnectAll());
  // The stored configuration the first Start wrote stays; everything else went.
  ExpectNothingLeft(Baseline, "after the Stop");
}

TEST_F(Ip4AllocationTest, EveryFailedAllocationOfStopIsReportedWithoutLeaks) {
  // The stored defaults, written once, are the same for every round.
  Populate();
  ASSERT_TRUE(DisconnectAll());
  hostfw::MemoryUse Baseline = hostfw::LiveMemory();
  for (unsigned Successes = 0; Successes < 60; Successes++) {
    Populate();
    hostfw::FailAllocations(Successes, 1);
    bool Stopped = DisconnectAll();
    hostfw::StopFailingAllocations();
    if (!Stopped) {
      // The failure was reported; a second Stop finishes the work.
      ASSERT_TRUE(DisconnectAll()) << "allocation " << Successes << " of Stop";
    }
    ExpectNothingLeft(Baseline, "allocation " + std::to_string(Successes) + " of Stop");
  }
}

}  // namespace
