// The interlocked operations, between real host threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <Library/SynchronizationLib.h>

namespace {

// Every caller must get a distinct result: the value its own locked
// operation produced, never a later re-read that includes another's.
TEST(Interlocked, IncrementsAndDecrementsHandOutDistinctValues) {
  constexpr unsigned kThreads = 4, kEach = 20000;
  static volatile UINT32 Counter;
  // A static keeps its value when the test is repeated in one process.
  Counter = 0;
  std::vector<std::vector<UINT32>> Seen(kThreads);
  std::vector<std::thread> Threads;
  for (unsigned T = 0; T < kThreads; ++T) {
    // T is captured by value because the loop changes it. Each thread appends only to its own
    // Seen[T], so the vectors need no lock.
    Threads.emplace_back([&Seen, T] {
      for (unsigned I = 0; I < kEach; ++I) Seen[T].push_back(AtomicIncrement32(&Counter));
    });
  }
  for (std::thread& T : Threads) T.join();
  std::vector<UINT32> All;
  for (const auto& S : Seen) All.insert(All.end(), S.begin(), S.end());
  std::sort(All.begin(), All.end());
  // Once sorted, the results must be exactly 1 to 80,000; a value handed out twice shows as a
  // mismatch.
  for (UINT32 I = 0; I < All.size(); ++I) ASSERT_EQ(All[I], I + 1);
  EXPECT_EQ(Counter, kThreads * kEach);

  EXPECT_EQ(AtomicDecrement32(&Counter), kThreads * kEach - 1);
  Counter = 0;
  // Decrementing 0 wraps around to the largest 32-bit value.
  EXPECT_EQ(AtomicDecrement32(&Counter), 0xFFFFFFFFu);
}

TEST(Interlocked, CompareExchangeReturnsTheValueFound) {
  volatile UINT32 Word = 5;
  EXPECT_EQ(AtomicCompareExchange32(&Word, 5, 9), 5u);
  EXPECT_EQ(Word, 9u);
  EXPECT_EQ(AtomicCompareExchange32(&Word, 5, 1), 9u);
  EXPECT_EQ(Word, 9u);
  // The low half is 0, so a comparison of only 32 bits would wrongly match the 0 below.
  volatile UINT64 Wide = 0x100000000ULL;
  EXPECT_EQ(AtomicCompareExchange64(&Wide, 0, 1), 0x100000000ULL);
  EXPECT_EQ(AtomicCompareExchange64(&Wide, 0x100000000ULL, 2), 0x100000000ULL);
  EXPECT_EQ(Wide, 2u);
}

}  // namespace
