// Publishing permanent memory hands it to InstallPeiMemory.
#include <gtest/gtest.h>

#include <PeiTestBed.h>

#include <Library/ResourcePublicationLib.h>

using peitest::BareFoundation;

namespace {

// Ranges are published through the library and the foundation's private data is read back to see
// what arrived; bad ranges must stop in an assertion.
TEST(PeiResourcePublicationLib, PublishesThroughInstallPeiMemory) {
  BareFoundation Foundation;
  EXPECT_EQ(PublishPermanentMemory(0x100000, 0x7F00000), EFI_SUCCESS);
  EXPECT_EQ(Foundation.Private().PhysicalMemoryBegin, 0x100000u);
  EXPECT_EQ(Foundation.Private().PhysicalMemoryLength, 0x7F00000u);
  EXPECT_TRUE(Foundation.Private().SwitchStackSignal);
  // Here the room left is 0xFFF + 1 = 0x1000 bytes, exactly the length asked for.
  EXPECT_EQ(PublishPermanentMemory(0xFFFFFFFFFFFFF000ULL, 0x1000), EFI_SUCCESS) << "up to the last byte";
}

TEST(PeiResourcePublicationLib, EmptyOrWrappingRangesAreAsserted) {
  BareFoundation Foundation;
  sim::Stop Stop = sim::RunUntilStop([] { PublishPermanentMemory(0x100000, 0); });
  EXPECT_NE(Stop.DebugLog.find("MemoryLength > 0"), std::string::npos);
  // 0x2000 bytes from the same start would pass the top of the address space, where only 0x1000
  // remain.
  Stop = sim::RunUntilStop([] { PublishPermanentMemory(0xFFFFFFFFFFFFF000ULL, 0x2000); });
  EXPECT_NE(Stop.DebugLog.find("MemoryLength <= (0xFFFFFFFFFFFFFFFFULL - MemoryBegin + 1)"), std::string::npos)
      << Stop.DebugLog;
}

}  // namespace
