/** @file
  The id of the processor that took an exception, for the dump and for
  keeping one processor's hook-after halves apart from another's.
**/
#include "CpuExceptionCommon.h"

#include <Library/BaseLib.h>

namespace {

constexpr UINT32  mApicBaseMsr        = 0x1B;
constexpr UINT64  mApicBaseX2ApicMode = BIT10;
constexpr UINT32  mTopologyLeaf       = 0x0B;
constexpr UINT32  mCpuIdX2ApicSupport = 1U << 21;

} // namespace

extern "C" UINT32 EFIAPI
ExceptionHandlerApicId (
  VOID
  )
{
  UINT32  Ebx;
  UINT32  Ecx;

  CpuId (1, nullptr, &Ebx, &Ecx, nullptr);
  // In x2APIC mode the 8-bit initial id may be cut; the topology leaf has all 32 bits.
  if (((Ecx & mCpuIdX2ApicSupport) != 0) && ((ReadMsr64 (mApicBaseMsr) & mApicBaseX2ApicMode) != 0)) {
    UINT32  Edx;
    CpuIdEx (mTopologyLeaf, 0, nullptr, nullptr, nullptr, &Edx);
    return Edx;
  }

  return Ebx >> 24;
}
