// A simulated fw_cfg device on the machine, offered with or without DMA,
// and the library's constructor run against it.
#pragma once

#include <Devices/FwCfgDevice.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Library/QemuFwCfgLib.h>

namespace fwcfg_test {

enum class Path { Port, Dma };

inline std::string PathName(const testing::TestParamInfo<Path>& Info) {
  return Info.param == Path::Dma ? "Dma" : "Port";
}

// Port accesses of the trace that touch the DMA address register.
inline unsigned DmaPortAccesses(const std::vector<sim::BusAccess>& Trace) {
  unsigned Count = 0;
  for (const sim::BusAccess& A : Trace) {
    if ((A.Kind == sim::BusAccess::PortRead || A.Kind == sim::BusAccess::PortWrite) && A.Address >= 0x514 &&
        A.Address < 0x51C) {
      ++Count;
    }
  }
  return Count;
}

// Every test of the library runs on both interfaces of the device.
class FwCfgBed : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    Device = sim::FwCfgDevice::Install(GetParam() == Path::Dma);
  }

  // A fresh machine and device holding only the one file, probed.
  void ProbeWithOnly(const std::string& Name, std::vector<uint8_t> Bytes) {
    sim::Machine::Current().Reset();
    SetUp();
    Device->AddFile(Name, std::move(Bytes));
    Probe();
  }

  // Runs the constructor once the device holds what the test put in it.
  void Probe() {
    ASSERT_EQ(QemuFwCfgInitialize(), RETURN_SUCCESS);
    ASSERT_TRUE(QemuFwCfgIsAvailable());
    ASSERT_EQ(QemuFwCfgDmaIsAvailable(), GetParam() == Path::Dma);
  }

  // After a read: the bytes came the way the device offers.
  void ExpectReadThroughItsPath(unsigned DataReadsBefore, unsigned TransfersBefore) {
    if (GetParam() == Path::Dma) {
      EXPECT_EQ(Device->DataPortReads(), DataReadsBefore);
      EXPECT_GT(Device->DmaTransfers(), TransfersBefore);
    } else {
      EXPECT_GT(Device->DataPortReads(), DataReadsBefore);
      EXPECT_EQ(Device->DmaTransfers(), 0u);
    }
  }

  std::shared_ptr<sim::FwCfgDevice> Device;
};

}  // namespace fwcfg_test
