// A fresh host firmware per test, with the boot-services table captured as an
// image's constructor would, and a count of pool blocks a test still holds.
#pragma once

#include <HostFirmware/Harness.h>
#include <HostFirmware/TestSupport.h>
#include <Library/HttpLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <string>

class HttpLibraryTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }
  void TearDown() override {
    hostfw::StopFailingAllocations();
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Baseline) << "pool blocks left behind";
    FirmwareTest::TearDown();
  }

  size_t Baseline = 0;
};
