/** @file
  The spin lock shared between the boot processor and the application
  processors.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/SynchronizationLib.h>
#include <Library/TimerLib.h>

extern "C" {

// Keeps a lock in one word that reads either released or acquired. SpinLockInit must set it before
// first use, because trying and releasing assert on any other value. SpinLockAcquire repeats
// SpinLockTryAcquire until it succeeds or its time-out ends in an assertion.
SPIN_LOCK_WORD * EFIAPI SpinLockInit (SPIN_LOCK_WORD *SpinLock)
{
  ASSERT (SpinLock != NULL);
  __atomic_store_n (SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_RELEASE);
  return SpinLock;
}

BOOLEAN EFIAPI SpinLockTryAcquire (SPIN_LOCK_WORD *SpinLock)
{
  UINTN  LockValue;

  ASSERT (SpinLock != NULL);
  LockValue = *SpinLock;
  ASSERT (LockValue == SPIN_LOCK_ACQUIRED || LockValue == SPIN_LOCK_RELEASED);

  // The exchange returns the value it found, so of several racing callers only the one that
  // changed the word sees it released.
  return (BOOLEAN)(AtomicCompareExchange64 (SpinLock, SPIN_LOCK_RELEASED, SPIN_LOCK_ACQUIRED) == SPIN_LOCK_RELEASED);
}

SPIN_LOCK_WORD * EFIAPI SpinLockRelease (SPIN_LOCK_WORD *SpinLock)
{
  UINTN  LockValue;

  ASSERT (SpinLock != NULL);
  LockValue = *SpinLock;
  ASSERT (LockValue == SPIN_LOCK_ACQUIRED || LockValue == SPIN_LOCK_RELEASED);

  // Everything done under the lock is visible before the lock reads released.
  __atomic_store_n (SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_RELEASE);
  return SpinLock;
}

SPIN_LOCK_WORD * EFIAPI SpinLockAcquire (SPIN_LOCK_WORD *SpinLock)
{
  UINT64  Timeout;
  UINT64  Previous;
  UINT64  Current;
  UINT64  Total;

  if (SpinLockTryAcquire (SpinLock)) {
    return SpinLock;
  }

  Previous = ReadPerformanceCounter ();
  // Ticks per second times microseconds, divided by 1,000,000, gives ticks; dividing first would
  // lose precision.
  Timeout = DivU64x32 (
              MultU64x32 (PerformanceCounterProperties (nullptr, nullptr), FixedPcdGet32 (PcdSpinLockTimeoutUs)),
              1000000
              );
  Total = 0;
  while (!SpinLockTryAcquire (SpinLock)) {
    PauseCpu ();
    Current = ReadPerformanceCounter ();
    // Summing short intervals lets the total grow past the range of a counter that wraps.
    Total += PerformanceCounterTicksBetween (Previous, Current);
    Previous = Current;
    ASSERT (Total < Timeout);
  }

  return SpinLock;
}

} // extern "C"
