// Shared helpers of the iSCSI tests: the message generator the vector script
// uses, byte and hex helpers, a fixture with a fresh host firmware, and one
// with a port instance over the TCP stand-in.
#pragma once

#include "../IScsiDriver.h"

#include <HostFirmware/TestSupport.h>
#include <TcpStandin/TcpStandin.h>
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

class BlockwireFirmwareTest : public hostfw::FirmwareTest {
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

inline uint64_t LunValue(uint16_t First) {
  uint8_t Bytes[8] = {(uint8_t)(First >> 8), (uint8_t)First};
  uint64_t Value = 0;
  memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

// A port instance of a controller with the TCP stand-in, configured for a
// target on 127.0.0.1; the test logs it in. Nothing may be left behind.
class PortTest : public BlockwireFirmwareTest {
 protected:
  void SetUp() override {
    BlockwireFirmwareTest::SetUp();
    Controller = tcpstandin::Install();
    ASSERT_NE(Controller, nullptr);
    ASSERT_EQ(Bs()->InstallProtocolInterface(&DriverImage, &kDriverTagGuid, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    Baseline = hostfw::LiveMemory().PoolBlocks;
    Port = IScsiCreatePortInstance(DriverImage, Controller);
    ASSERT_NE(Port, nullptr);
    Configure(0, "iqn.2026-12.org.quil:disk", 1);
  }

  void TearDown() override {
    if (Port != nullptr) {
      IScsiAbortSession(&Port->Session);
      EXPECT_EQ(IScsiFreePortInstance(Port), EFI_SUCCESS);
    }
    EXPECT_EQ(tcpstandin::LiveChildren(), 0u) << "TCP children left behind";
    EXPECT_EQ(PoolTaken(), 0) << "pool blocks left behind";
    tcpstandin::Uninstall(Controller);
    BlockwireFirmwareTest::TearDown();
  }

  // The session's configuration: target on 127.0.0.1 at Port, its name, the LUN.
  // A session that is not logged in starts afresh, as a new port's would.
  void Configure(uint16_t TargetPort, const char *TargetName, uint16_t LunNumber) {
    ASSERT_EQ(Port->Session.ConnCount, 0u);
    IScsiSessionDefaults(&Port->Session, FALSE);
    IScsiSessionConfigData &Config = Port->Session.ConfigData;
    memset(&Config, 0, sizeof(Config));
    Config.NvData.Enabled = 1;
    const uint8_t Loopback[4] = {127, 0, 0, 1};
    memcpy(Config.NvData.LocalIp, Loopback, 4);
    const uint8_t Mask[4] = {255, 0, 0, 0};
    memcpy(Config.NvData.SubnetMask, Mask, 4);
    memcpy(Config.NvData.TargetIp, Loopback, 4);
    Config.NvData.TargetPort = TargetPort;
    strncpy(Config.NvData.TargetName, TargetName, sizeof(Config.NvData.TargetName) - 1);
    uint64_t Lun = LunValue(LunNumber);
    memcpy(Config.NvData.BootLun, &Lun, 8);
    const uint8_t Isid[6] = {0x12, 0x54, 0x00, 0x12, 0x34, 0x56};
    memcpy(Config.NvData.IsId, Isid, 6);
    strcpy(Port->Session.InitiatorName, "iqn.2026-12.org.quil:initiator");
    Port->Session.InitiatorNameLength = strlen(Port->Session.InitiatorName) + 1;
    memset(&Port->Session.AuthData, 0, sizeof(Port->Session.AuthData));
  }

  void ConfigureChap(uint8_t Type, const char *Name, const char *Secret, const char *ReverseName = "",
                     const char *ReverseSecret = "") {
    IScsiPortChapVariable &Chap = Port->Session.AuthData.AuthConfig;
    memset(&Chap, 0, sizeof(Chap));
    Chap.CHAPType = Type;
    strncpy(Chap.CHAPName, Name, sizeof(Chap.CHAPName) - 1);
    strncpy(Chap.CHAPSecret, Secret, sizeof(Chap.CHAPSecret) - 1);
    strncpy(Chap.ReverseCHAPName, ReverseName, sizeof(Chap.ReverseCHAPName) - 1);
    strncpy(Chap.ReverseCHAPSecret, ReverseSecret, sizeof(Chap.ReverseCHAPSecret) - 1);
  }

  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru() { return &Port->PassThru; }
  uint64_t BootLun() const {
    uint64_t Lun = 0;
    memcpy(&Lun, Port->Session.ConfigData.NvData.BootLun, 8);
    return Lun;
  }

  static inline EFI_GUID kDriverTagGuid = {0x3C1D5B0E, 0x7A2F, 0x4E61, {0x9B, 0x44, 0x0D, 0x8E, 0x21, 0x6A, 0x55, 0x10}};
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE DriverImage = nullptr;
  IScsiPortInstance *Port = nullptr;
};

// A fixture whose virtual clock runs 100 ms per poll, so that waits of
// seconds (time-outs of 16 s) pass in a moment of real time.
template <typename Base>
class FastClock : public Base {
 protected:
  hostfw::Config Settings() override {
    hostfw::Config Config;
    Config.PollStepNs = 100000000;
    return Config;
  }
};
