/** @file
  Interlocked operations and the spin lock shared between processors.

  A spin lock is one machine word: 1 released, 2 acquired; any other value is
  a corrupt lock. Acquiring gives up with a fatal assertion after
  PcdSpinLockTimeoutUs (10 s) measured on the performance counter.
**/
#ifndef QUIL_SYNCHRONIZATION_LIB_H_
#define QUIL_SYNCHRONIZATION_LIB_H_

#include <Base.h>

typedef volatile UINTN SPIN_LOCK_WORD;
/// The same word under the name the lock routines' callers often use.
typedef SPIN_LOCK_WORD SPIN_LOCK;

#define SPIN_LOCK_RELEASED  ((UINTN) 1)
#define SPIN_LOCK_ACQUIRED  ((UINTN) 2)

extern "C" {
/// Locked increment / decrement; returns the value that operation produced.
UINT32 EFIAPI AtomicIncrement32 (volatile UINT32 *Value);
UINT32 EFIAPI AtomicDecrement32 (volatile UINT32 *Value);
/// Locked compare-exchange; returns the value found.
UINT32 EFIAPI AtomicCompareExchange32 (volatile UINT32 *Value, UINT32 CompareValue, UINT32 ExchangeValue);
UINT64 EFIAPI AtomicCompareExchange64 (volatile UINT64 *Value, UINT64 CompareValue, UINT64 ExchangeValue);

SPIN_LOCK_WORD * EFIAPI SpinLockInit (SPIN_LOCK_WORD *SpinLock);
SPIN_LOCK_WORD * EFIAPI SpinLockAcquire (SPIN_LOCK_WORD *SpinLock);
BOOLEAN          EFIAPI SpinLockTryAcquire (SPIN_LOCK_WORD *SpinLock);
SPIN_LOCK_WORD * EFIAPI SpinLockRelease (SPIN_LOCK_WORD *SpinLock);
}

#endif // QUIL_SYNCHRONIZATION_LIB_H_
