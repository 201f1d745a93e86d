// Helpers for host tests that run system code in the host firmware: a
// fixture that starts a fresh firmware for every test and stops it after,
// and small builders of device paths.
#pragma once

#include <HostFirmware/Harness.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace hostfw {

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(Settings()); }
  void TearDown() override { Stop(); }
  virtual Config Settings() { return Config{}; }

  EFI_SYSTEM_TABLE *St() { return SystemTable(); }
  EFI_BOOT_SERVICES *Bs() { return SystemTable()->BootServices; }
  EFI_RUNTIME_SERVICES *Rt() { return SystemTable()->RuntimeServices; }
};

// Bytes of a device path: the given nodes, then the end node.
inline std::vector<uint8_t> PathOf(std::initializer_list<std::vector<uint8_t>> Nodes) {
  std::vector<uint8_t> Path;
  for (const auto &Node : Nodes) {
    Path.insert(Path.end(), Node.begin(), Node.end());
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// One node: type, sub-type, payload (the length is filled in).
inline std::vector<uint8_t> NodeOf(uint8_t Type, uint8_t SubType, std::vector<uint8_t> Payload = {}) {
  uint16_t Length = (uint16_t)(4 + Payload.size());
  std::vector<uint8_t> Node = {Type, SubType, (uint8_t)(Length & 0xFF), (uint8_t)(Length >> 8)};
  Node.insert(Node.end(), Payload.begin(), Payload.end());
  return Node;
}

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<uint8_t> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

// The allocation-failure sweep of an image's start: the image is loaded
// afresh for each number of allocations allowed (0, 1, ...) and started with
// the next one failing, until a start makes no failed allocation (it must
// then succeed). Every failed start must answer an error and leave no pool
// behind; Unchanged checks what else must be as before (it runs after each
// failed start). Returns the number of starts that failed.
inline unsigned SweepImageStart(const std::string &Path, const std::function<void()> &Unchanged = {},
                                unsigned Most = 500) {
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  for (unsigned Allowed = 0; Allowed < Most; Allowed++) {
    SCOPED_TRACE("allocation " + std::to_string(Allowed) + " failing");
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(LoadImageFile(Path, &Image), EFI_SUCCESS) << Path;
    size_t Pool = LiveMemory().PoolBlocks;
    FailAllocations(Allowed);
    EFI_STATUS Status = Bs->StartImage(Image, nullptr, nullptr);
    bool Failed = PendingAllocationFailures() == 0;
    StopFailingAllocations();
    if (!Failed) {
      EXPECT_EQ(Status, EFI_SUCCESS) << "the start that got every allocation";
      return Allowed;
    }
    EXPECT_TRUE(EFI_ERROR(Status)) << "a failed allocation is a failed start";
    EXPECT_EQ(LiveMemory().PoolBlocks, Pool) << "pool left behind";
    if (Unchanged) {
      Unchanged();
    }
  }
  ADD_FAILURE() << Path << " still fails after " << Most << " allocations";
  return Most;
}

}  // namespace hostfw
