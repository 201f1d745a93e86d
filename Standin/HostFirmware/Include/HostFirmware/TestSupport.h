// Helpers for host tests that run system code in the host firmware: a
// fixture that starts a fresh firmware for every test and stops it after,
// and small builders of device paths.
#pragma once

#include <HostFirmware/Harness.h>
#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace hostfw
