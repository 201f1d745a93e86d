/** @file
  Whether the processor has MTRRs, how many variable pairs it has, and the
  physical address bits a range register can hold.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "MtrrLibInternal.h"

namespace {
/// Without CPUID 0x80000008 the processor has 36 address bits.
constexpr UINT64 kDefaultValidBits = 0xFFFFFFFFFULL;
constexpr UINT64 kPageOffsetBits = 0xFFFULL;
constexpr UINT32 kFirmwareReservedPairs = 2;
}

UINT32
MtrrVariableCount (VOID)
{
  UINT32  VariableMtrrCount;

  VariableMtrrCount = (UINT32)(ReadMsr64 (MSR_IA32_MTRRCAP) & MTRR_CAP_VARIABLE_COUNT_MASK);
  ASSERT (VariableMtrrCount <= 32);
  // The record holds 32 pairs; never read or write past them.
  return MIN (VariableMtrrCount, (UINT32)MTRR_NUMBER_OF_VARIABLE_MTRR);
}

VOID
MtrrAddressMasks (UINT64 *ValidBits, UINT64 *ValidAddressMask)
{
  UINT32  MaxExtendedLeaf;
  UINT32  AddressSizes;
  UINT32  PhysicalBits;

  CpuId (MTRR_CPUID_EXTENDED_FUNCTION, &MaxExtendedLeaf, nullptr, nullptr, nullptr);
  if (MaxExtendedLeaf < MTRR_CPUID_ADDRESS_SIZES) {
    *ValidBits = kDefaultValidBits;
  } else {
    CpuId (MTRR_CPUID_ADDRESS_SIZES, &AddressSizes, nullptr, nullptr, nullptr);
    PhysicalBits = AddressSizes & 0xFF;
    *ValidBits = (PhysicalBits >= 64) ? MAX_UINT64 : (LShiftU64 (1, PhysicalBits) - 1);
  }

  *ValidAddressMask = *ValidBits & ~kPageOffsetBits;
}

extern "C" {

BOOLEAN EFIAPI IsMtrrSupported (VOID)
{
  UINT32  Features;
  UINT64  Capabilities;

  CpuId (MTRR_CPUID_VERSION_INFO, nullptr, nullptr, nullptr, &Features);
  if ((Features & MTRR_CPUID_EDX_MTRR) == 0) {
    return FALSE;
  }

  Capabilities = ReadMsr64 (MSR_IA32_MTRRCAP);
  return (BOOLEAN)(((Capabilities & MTRR_CAP_VARIABLE_COUNT_MASK) != 0) &&
                   ((Capabilities & MTRR_CAP_FIXED_SUPPORTED) != 0));
}

UINT32 EFIAPI MtrrVariableCountIfSupported (VOID)
{
  return IsMtrrSupported () ? MtrrVariableCount () : 0;
}

UINT32 EFIAPI MtrrFirmwareVariableCount (VOID)
{
  UINT32  Count;

  Count = MtrrVariableCountIfSupported ();
  return (Count < kFirmwareReservedPairs) ? 0 : Count - kFirmwareReservedPairs;
}

} // extern "C"
