/** @file
  Interlocked operations: the processor's locked instructions, reached
  through the compiler's atomic builtins (lock xadd, lock cmpxchg).
**/
#include <Library/DebugLib.h>
#include <Library/SynchronizationLib.h>

extern "C" {

UINT32 EFIAPI AtomicIncrement32 (volatile UINT32 *Value)
{
  ASSERT (Value != NULL);
  // The result of this processor's own locked add: a re-read could already
  // include another processor's change and hand two callers the same value.
  return __atomic_add_fetch (Value, 1, __ATOMIC_SEQ_CST);
}

UINT32 EFIAPI AtomicDecrement32 (volatile UINT32 *Value)
{
  ASSERT (Value != NULL);
  return __atomic_sub_fetch (Value, 1, __ATOMIC_SEQ_CST);
}

UINT32 EFIAPI AtomicCompareExchange32 (volatile UINT32 *Value, UINT32 CompareValue, UINT32 ExchangeValue)
{
  ASSERT (Value != NULL);
  // On failure the builtin stores the value found into CompareValue; on
  // success the value found was CompareValue itself.
  __atomic_compare_exchange_n (Value, &CompareValue, ExchangeValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return CompareValue;
}

UINT64 EFIAPI AtomicCompareExchange64 (volatile UINT64 *Value, UINT64 CompareValue, UINT64 ExchangeValue)
{
  ASSERT (Value != NULL);
  __atomic_compare_exchange_n (Value, &CompareValue, ExchangeValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return CompareValue;
}

} // extern "C"
