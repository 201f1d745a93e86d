/** @file
  Random bytes for the initiator's CHAP identifier and challenge. A
  challenge must not be guessable, so the processor's RDRAND is used when
  CPUID reports it; otherwise (or when it keeps failing) the bytes come
  from MD5 over the time-stamp counter, the network library's time-based
  seed, a block counter and the previous output, chained across calls.
**/
#include "IScsiChap.h"
#include "IScsiRandom.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

/// RDRAND may run dry for a moment; a few retries are the usual advice.
constexpr UINTN  mRdRandRetries = 10;

/// The last block of the fallback generator; every block feeds the next.
UINT8  mRandomChain[MD5_DIGEST_SIZE];
UINT64 mRandomBlockCount;

BOOLEAN
ProcessorHasRdRand ()
{
  UINT32  Ecx = 0;
  CpuId (1, nullptr, nullptr, &Ecx, nullptr);
  return (BOOLEAN) ((Ecx & ISCSI_CPUID_RDRAND_BIT) != 0);
}

BOOLEAN
ReadRdRand (UINT64 *Value)
{
  for (UINTN Attempt = 0; Attempt < mRdRandRetries; Attempt++) {
    if (IScsiRdRandStep (Value)) {
      return TRUE;
    }
  }

  return FALSE;
}

/// Fills as many bytes as RDRAND gives; returns how many.
UINTN
FillFromRdRand (UINT8 *Bytes, UINTN Count)
{
  UINTN  Filled = 0;
  while (Filled < Count) {
    UINT64  Value = 0;
    if (!ReadRdRand (&Value)) {
      break;
    }

    UINTN  Take = MIN (Count - Filled, sizeof (Value));
    CopyMem (Bytes + Filled, &Value, Take);
    Filled += Take;
  }

  return Filled;
}

VOID
NextChainedBlock ()
{
  UINT64  TimeStamp = ReadTsc ();
  UINT32  Seed      = NetRandomSeed ();
  mRandomBlockCount++;

  Md5State  Md5Ctx;
  Md5Init (&Md5Ctx);
  Md5Update (&Md5Ctx, mRandomChain, sizeof (mRandomChain));
  Md5Update (&Md5Ctx, &mRandomBlockCount, sizeof (mRandomBlockCount));
  Md5Update (&Md5Ctx, &TimeStamp, sizeof (TimeStamp));
  Md5Update (&Md5Ctx, &Seed, sizeof (Seed));
  Md5Final (&Md5Ctx, mRandomChain);
}

VOID
FillFromChain (UINT8 *Bytes, UINTN Count)
{
  for (UINTN Filled = 0; Filled < Count; Filled += MD5_DIGEST_SIZE) {
    NextChainedBlock ();
    CopyMem (Bytes + Filled, mRandomChain, MIN (Count - Filled, sizeof (mRandomChain)));
  }
}

} // namespace

extern "C" VOID EFIAPI
IScsiRandomBytes (
  UINT8  *Bytes,
  UINTN  Count
  )
{
  UINTN  Filled = ProcessorHasRdRand () ? FillFromRdRand (Bytes, Count) : 0;
  if (Filled < Count) {
    FillFromChain (Bytes + Filled, Count - Filled);
  }
}
