// Instruction-cache invalidation only checks its range; the data cache is
// written back with wbinvd.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <Library/CacheMaintenanceLib.h>

namespace {

TEST(CacheMaintenance, InstructionRangeMustNotWrapTheAddressSpace) {
  void* const Top = reinterpret_cast<void*>(~UINTN{0} - 0xF);
  EXPECT_EQ(InstructionCacheInvalidate(Top, 0x10), Top);  // ends at the last byte
  EXPECT_EQ(InstructionCacheInvalidate(Top, 0), Top);
  EXPECT_EQ(sim::StoppedAssertion([Top] { InstructionCacheInvalidate(Top, 0x11); }),
            "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Address)");
}

TEST(CacheMaintenance, DataCacheWriteBackIsWbinvd) {
  WriteBackInvalidateDataCache();
  EXPECT_EQ(sim::Machine::Current().Cpu(0).WbinvdCount, 1u);
}

}  // namespace
