// A fresh host firmware per test with the image-wide tables that the
// driver's library uses captured as the image's constructors would, the
// DPC stand-in installed, and a check that a test gives back every pool
// block it took.
#pragma once

#include "InetcoreInProcess.h"

#include <DpcStandin/DpcStandin.h>
#include <HostFirmware/TestSupport.h>

class InetcoreLibTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    dpcstandin::Install();
    InetcoreLibrariesInProcess();
    Baseline = hostfw::LiveMemory().PoolBlocks;
  }

  void TearDown() override {
    dpcstandin::Uninstall();
    FirmwareTest::TearDown();
  }

  long PoolTaken() const { return (long)hostfw::LiveMemory().PoolBlocks - (long)Baseline; }

  size_t Baseline = 0;
};
