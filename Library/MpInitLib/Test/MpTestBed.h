// The MP initialization library on the PEI test bed's bare foundation:
// permanent memory for its pages, host memory at the top of the first
// 640 KB for the wake-up buffer (with the RAM HOB that announces it), the
// ACPI timer on, tokens 13 and 14 served by the test, and the processors
// as host threads.
#pragma once

#include <PeiTestBed.h>
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/MpInitLib.h>
#include <Library/PcdLib.h>
#include <Library/TimerLib.h>

#include "../MpLib.h"
#include "SimulatedProcessors.h"

namespace mptest {

constexpr uint64_t kLowMemory = 0x90000;
constexpr size_t kLowMemorySize = 0x10000;
constexpr uint64_t kWakeupBuffer = 0x9F000;

// A procedure that does nothing.
inline VOID EFIAPI Nothing(VOID*) {}

// Tokens 13 and 14 through the PCD library, whichever stands in for it.
inline void SetToken(UINTN Token, UINT32 Value) { ASSERT_EQ(LibPcdSet32(Token, Value), RETURN_SUCCESS); }

class MpBed : public testing::Test {
 protected:
  void SetUp() override {
    SetToken(13, 64);
    SetToken(14, 50000);
    Low_ = mmap(reinterpret_cast<void*>(kLowMemory), kLowMemorySize, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Low_ == MAP_FAILED) GTEST_SKIP() << "the memory below 640 KB is taken";
    Foundation = std::make_unique<peitest::BareFoundation>(256 * 1024);
    Foundation->InstallMemory(8 * 1024 * 1024);
    BuildResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY,
                               EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                                   EFI_RESOURCE_ATTRIBUTE_TESTED,
                               0, 0xA0000);
    ASSERT_EQ(AcpiTimerLibConstructor(), RETURN_SUCCESS);
  }

  void TearDown() override {
    Processors.reset();  // every AP thread ends before their memory goes
    Foundation.reset();
    if (Low_ != MAP_FAILED) munmap(Low_, kLowMemorySize);
  }

  // A machine with these processors (the first is the BSP); tokens 13 and
  // 14 as the platform module sets them for that many.
  void Machine(std::vector<uint32_t> ApicIds, std::vector<uint32_t> Bists = {}) {
    SetToken(13, (UINT32)ApicIds.size());
    SetToken(14, 0xFFFFFFFF);
    Processors = std::make_unique<SimulatedProcessors>(std::move(ApicIds), std::move(Bists));
  }

  // Initializes the library on a machine of these processors.
  void Collect(std::vector<uint32_t> ApicIds, std::vector<uint32_t> Bists = {}) {
    Machine(std::move(ApicIds), std::move(Bists));
    ASSERT_EQ(MpInitLibInitialize(), EFI_SUCCESS);
    ASSERT_TRUE(Processors->Quiet());
  }

  MP_INIT_DATA* Data() { return GetCpuMpData(); }

  // The processor the number of the library names, in the machine's terms.
  unsigned MachineIndexOf(UINTN Number) { return Processors->IndexOf(CpuInfoOf(Data())[Number].ApicId); }

  std::vector<peitest::HobEntry> Hobs() { return peitest::WalkHobList(Foundation->Phit()); }

  std::unique_ptr<peitest::BareFoundation> Foundation;
  std::unique_ptr<SimulatedProcessors> Processors;

 private:
  void* Low_ = MAP_FAILED;
};

}  // namespace mptest
