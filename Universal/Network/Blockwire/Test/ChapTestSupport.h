// Shared helpers of the CHAP tests: the message generator the vector script
// uses, byte and hex helpers, and a fixture with a fresh host firmware.
#pragma once

#include <HostFirmware/TestSupport.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// xorshift32 from the seed, one low byte per step (GenerateChapVectors.py).
inline Bytes MessageBytes(uint32_t Length, uint32_t Seed) {
  uint32_t State = Seed ? Seed : 1;
  Bytes Out(Length);
  for (auto &Byte : Out) {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    Byte = (uint8_t)State;
  }
  return Out;
}

inline std::string UpperHex(const Bytes &Data) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text = "0x";
  for (uint8_t Byte : Data) {
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 0x0F];
  }
  return Text;
}

class ChapFirmwareTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }
  long PoolTaken() const { return (long)hostfw::LiveMemory().PoolBlocks - (long)Baseline; }

  size_t Baseline = 0;
};
