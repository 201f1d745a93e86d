// A fresh host firmware per test with the image-wide tables that the network
// library uses captured as an image's constructors would, and a check that a
// test gives back every pool block it took.
#pragma once

#include <HostFirmware/TestSupport.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

class NetLibraryTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }
  // Pool blocks taken since the test started.
  long PoolTaken() const { return (long)hostfw::LiveMemory().PoolBlocks - (long)Baseline; }

  size_t Baseline = 0;
};
