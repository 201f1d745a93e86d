// The Blockwire image with each allocation of its entry, of a port's Start
// (configuration, login, pass-thru path, boot firmware table) and of its
// Stop failing in turn. Each failure must come back as an error status,
// never as an assertion or as a success, and leave nothing behind once the
// port is stopped and the image unloaded: no pool, no pages, no TCP child.
#include "BlockwireImageTest.h"
#include "ScriptedTarget.h"

#include <Protocol/DriverBinding.h>

#include <gtest/gtest.h>

namespace {

using blockwiretest::Chap;
using blockwiretest::LoopbackPort;
using scripted::Peer;

constexpr unsigned kMostAllocations = 1000;
constexpr testnic::Mac kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

// Logs in every connection it is given, one after the other.
void LogInAndHold(Peer &P, unsigned) {
  if (scripted::PlainLogin(P)) P.WaitForClose();
}

struct Memory {
  size_t Pool, Pages;
  bool operator==(const Memory &Other) const { return Pool == Other.Pool && Pages == Other.Pages; }
};

Memory Now() {
  hostfw::MemoryUse Use = hostfw::LiveMemory();
  return {Use.PoolBlocks, Use.PageBlocks};
}

std::string Leaks() {
  std::string Out;
  for (const std::string &Line : hostfw::LiveAllocations()) Out += Line + "\n";
  return Out;
}

class ImageAllocationTest : public blockwiretest::BlockwireImageTest {
 protected:
  void SetUp() override {
    BlockwireImageTest::SetUp();
    Nic = &AddNic(kMac);
    SetInitiatorName();
    StorePort(*Nic, LoopbackPort(Target.Port(), "iqn.2026-12.org.quil:disk"));
  }

  EFI_DRIVER_BINDING_PROTOCOL *Binding() {
    EFI_DRIVER_BINDING_PROTOCOL *Found = nullptr;
    Bs()->HandleProtocol(DriverImage, &gEfiDriverBindingProtocolGuid, (VOID **)&Found);
    return Found;
  }

  // Whether the failure asked for happened.
  static bool Failed() { return hostfw::PendingAllocationFailures() == 0; }

  scripted::Target Target{LogInAndHold};
  testnic::Nic *Nic = nullptr;
};

TEST_F(ImageAllocationTest, EachFailedAllocationOfTheEntryIsAnErrorAndLeavesNothing) {
  bool Finished = false;
  for (unsigned Allowed = 0; Allowed < kMostAllocations && !Finished; Allowed++) {
    SCOPED_TRACE(Allowed);
    Memory Before = Now();
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(hostfw::LoadImageFile(BLOCKWIRE_IMAGE_PATH, &Image), EFI_SUCCESS);
    hostfw::FailAllocations(Allowed);
    EFI_STATUS Status = Bs()->StartImage(Image, nullptr, nullptr);
    bool Hit = Failed();
    hostfw::StopFailingAllocations();
    if (!Hit) {
      ASSERT_EQ(Status, EFI_SUCCESS);
      Finished = true;
      DriverImage = Image;
      ASSERT_EQ(Unload(), EFI_SUCCESS);
    } else {
      EXPECT_TRUE(EFI_ERROR(Status)) << "a failed allocation reported as success";
      if (!EFI_ERROR(Status)) {
        DriverImage = Image;
        ASSERT_EQ(Unload(), EFI_SUCCESS);
      }
    }
    EXPECT_TRUE(HandlesWith(gEfiIScsiInitiatorNameProtocolGuid).empty());
    EXPECT_EQ(Now(), Before) << Leaks();
  }
  EXPECT_TRUE(Finished);
}

TEST_F(ImageAllocationTest, EachFailedAllocationOfAStartIsAnErrorAndAStopLeavesNothing) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  bool Finished = false;
  for (unsigned Allowed = 0; Allowed < kMostAllocations && !Finished; Allowed++) {
    SCOPED_TRACE(Allowed);
    Memory Before = Now();
    hostfw::FailAllocations(Allowed);
    EFI_STATUS Status = Binding()->Start(Binding(), Nic->Handle, nullptr);
    bool Hit = Failed();
    hostfw::StopFailingAllocations();
    if (Hit) {
      EXPECT_TRUE(EFI_ERROR(Status)) << "a failed allocation reported as success";
    } else {
      ASSERT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(HandlesWith(gEfiExtScsiPassThruProtocolGuid).size(), 1u);
      EXPECT_EQ(acpistd::TablesWithSignature("iBFT").size(), 1u);
      Finished = true;
    }
    // Whatever Start left, Stop removes; a Start that failed before its tag left nothing.
    if (PortChild(*Nic) != nullptr) {
      EXPECT_EQ(Stop(*Nic), EFI_SUCCESS);
    } else {
      EXPECT_FALSE(Has(Nic->Handle, blockwiretest::kControllerTagGuid));
    }
    EXPECT_TRUE(HandlesWith(gEfiExtScsiPassThruProtocolGuid).empty());
    EXPECT_TRUE(acpistd::TablesWithSignature("iBFT").empty());
    EXPECT_EQ(tcpstandin::LiveChildren(), 0u);
    EXPECT_EQ(Now(), Before) << Leaks();
  }
  EXPECT_TRUE(Finished);
}

TEST_F(ImageAllocationTest, EachFailedAllocationOfAStopIsAnErrorAndTheStopCanBeRepeated) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  bool Finished = false;
  for (unsigned Allowed = 0; Allowed < kMostAllocations && !Finished; Allowed++) {
    SCOPED_TRACE(Allowed);
    Memory Before = Now();
    ASSERT_EQ(Binding()->Start(Binding(), Nic->Handle, nullptr), EFI_SUCCESS);
    EFI_HANDLE Child = PortChild(*Nic);
    ASSERT_NE(Child, nullptr);
    hostfw::FailAllocations(Allowed);
    EFI_STATUS Status = Bs()->DisconnectController(Child, DriverImage, nullptr);
    bool Hit = Failed();
    hostfw::StopFailingAllocations();
    if (Hit) {
      EXPECT_TRUE(EFI_ERROR(Status)) << "a failed allocation reported as success";
      // A stop that ended early is done again; one that went through is complete.
      if (PortChild(*Nic) != nullptr) EXPECT_EQ(Stop(*Nic), EFI_SUCCESS);
    } else {
      ASSERT_EQ(Status, EFI_SUCCESS);
      Finished = true;
    }
    EXPECT_FALSE(Has(Nic->Handle, blockwiretest::kControllerTagGuid));
    EXPECT_TRUE(HandlesWith(gEfiExtScsiPassThruProtocolGuid).empty());
    EXPECT_EQ(tcpstandin::LiveChildren(), 0u);
    EXPECT_EQ(Now(), Before) << Leaks();
  }
  EXPECT_TRUE(Finished);
}

}  // namespace
