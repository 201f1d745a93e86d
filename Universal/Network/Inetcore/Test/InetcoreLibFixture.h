// A fresh host firmware per test with the image-wide tables that the
// driver's library uses captured as the image's constructors would, the
// DPC stand-in installed, and a check that a test gives back every pool
// block it took.
#pragma once

#include "../Inetcore.h"

#include <DpcStandin/DpcStandin.h>
#include <HostFirmware/TestSupport.h>
#include <Library/DevicePathLib.h>
#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

class InetcoreLibTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    EFI_HANDLE Self = hostfw::FirmwareImageHandle();
    UefiBootServicesTableLibConstructor(Self, hostfw::SystemTable());
    UefiRuntimeServicesTableLibConstructor(Self, hostfw::SystemTable());
    UefiDevicePathLibConstructor(Self, hostfw::SystemTable());
    dpcstandin::Install();
    DpcClientConstructor(Self, hostfw::SystemTable());
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }

  void TearDown() override {
    dpcstandin::Uninstall();
    FirmwareTest::TearDown();
  }

  long PoolTaken() const { return (long)hostfw::LiveMemory().PoolBlocks - (long)Baseline; }

  size_t Baseline = 0;
};
