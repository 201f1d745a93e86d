/** @file
  The APIC ids of this processor: the initial one CPUID reports, and the one
  the APIC holds now.
**/
#include <Library/BaseLib.h>

#include "LocalApicLibInternal.h"

namespace {
constexpr UINT32 kExtendedTopologyLeaf = 0x0B;
/// Ids from 256 up do not fit the xAPIC id register's 8 bits.
constexpr UINT32 kFirstWideApicId = 0x100;
}

extern "C" {

UINT32 EFIAPI GetInitialApicId (VOID)
{
  UINT32  MaxLeaf;
  UINT32  Ebx;
  UINT32  Edx;

  if (GetApicMode () == LOCAL_APIC_MODE_X2APIC) {
    return GetApicId ();
  }

  CpuId (0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf >= kExtendedTopologyLeaf) {
    CpuIdEx (kExtendedTopologyLeaf, 0, nullptr, &Ebx, nullptr, &Edx);
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }

  CpuId (1, nullptr, &Ebx, nullptr, nullptr);
  return Ebx >> 24;
}

UINT32 EFIAPI GetApicId (VOID)
{
  UINT32  ApicId;
  UINT32  InitialApicId;

  ApicId = ReadLocalApicRegister (XAPIC_ID_OFFSET);
  if (GetApicMode () == LOCAL_APIC_MODE_XAPIC) {
    InitialApicId = GetInitialApicId ();
    ApicId = (InitialApicId < kFirstWideApicId) ? (ApicId >> 24) : InitialApicId;
  }

  return ApicId;
}

} // extern "C"
