// The null performance library: nothing measured, nothing stored.
#include <Sim/Assertions.h>
#include <gtest/gtest.h>

#include <Library/PerformanceLib.h>

namespace {

// Calls the hooks with null handles, then looks up a measurement with marked output variables,
// which must still hold their values afterwards.
TEST(PerformanceLibNull, MeasuresNothing) {
  EXPECT_FALSE(PerfMeasurementEnabled());
  EXPECT_EQ(PerfStartMeasurementEx(nullptr, "PEIM", nullptr, 1, 7), RETURN_SUCCESS);
  EXPECT_EQ(PerfEndMeasurement(nullptr, "PEIM", nullptr, 2), RETURN_SUCCESS);
  const VOID* Handle = reinterpret_cast<const VOID*>(1);
  const CHAR8* Token = "kept";
  const CHAR8* Module = "kept";
  UINT64 Start = 5, End = 6;
  EXPECT_EQ(PerfGetMeasurement(0, &Handle, &Token, &Module, &Start, &End), 0u);
  EXPECT_EQ(Handle, reinterpret_cast<const VOID*>(1));
  EXPECT_EQ(Start, 5u);
  // The expected text shows NULL already expanded, because the macro is replaced before the
  // condition becomes a string.
  EXPECT_EQ(sim::StoppedAssertion([&] { PerfGetMeasurement(0, &Handle, &Token, &Module, &Start, nullptr); }),
            "EndTimeStamp != ((void *) 0)");
}

}  // namespace
