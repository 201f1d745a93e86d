/** @file
  Package, core and thread of an APIC id: the id's low bits number the
  threads of a core, the next bits the cores of a package, the rest the
  package. The widths come from CPUID leaf 0x0B, or else from leaves 1 and 4.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "LocalApicLibInternal.h"

namespace {

constexpr UINT32 kExtendedTopologyLeaf = 0x0B;
constexpr UINT32 kCacheParametersLeaf = 0x04;
constexpr UINT32 kLevelTypeInvalid = 0;
constexpr UINT32 kLevelTypeCore = 2;
/// The sub-leaf number is 8 bits wide: there are no more levels than that.
constexpr UINT32 kMostTopologyLevels = 0x100;
constexpr UINT32 kHyperThreading = 1u << 28;

typedef struct {
  UINT32    ThreadBits;
  UINT32    CoreBits;
} ID_FIELD_WIDTHS;

UINT32
LevelTypeOf (UINT32 Ecx)
{
  return (Ecx >> 8) & 0xFF;
}

UINT32
FieldMask (UINT32 Bits)
{
  return (Bits >= 32) ? MAX_UINT32 : ((1u << Bits) - 1);
}

UINT32
ShiftedDown (UINT32 Value, UINT32 Bits)
{
  return (Bits >= 32) ? 0 : (Value >> Bits);
}

/// Bits needed to number Count items (0 for one item or none).
UINT32
BitsToNumber (UINT32 Count)
{
  return (Count <= 1) ? 0 : (UINT32)(HighestSetBit32 (Count - 1) + 1);
}

BOOLEAN
ExtendedTopologyWidths (ID_FIELD_WIDTHS *Widths)
{
  UINT32  MaxLeaf;
  UINT32  Eax;
  UINT32  Ebx;
  UINT32  Ecx;
  UINT32  LevelType;

  CpuId (0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf < kExtendedTopologyLeaf) {
    return FALSE;
  }

  CpuIdEx (kExtendedTopologyLeaf, 0, &Eax, &Ebx, &Ecx, nullptr);
  if ((Ebx & 0xFFFF) == 0) {
    return FALSE;
  }

  LevelType = LevelTypeOf (Ecx);
  ASSERT (LevelType == 0x01);
  Widths->ThreadBits = Eax & 0x1F;
  Widths->CoreBits = 0;
  for (UINT32 SubLeaf = 1; SubLeaf < kMostTopologyLevels; SubLeaf++) {
    CpuIdEx (kExtendedTopologyLeaf, SubLeaf, &Eax, nullptr, &Ecx, nullptr);
    LevelType = LevelTypeOf (Ecx);
    if (LevelType == kLevelTypeInvalid) {
      break;
    }

    if (LevelType == kLevelTypeCore) {
      // A shift below the thread level's is no core field at all.
      Widths->CoreBits = ((Eax & 0x1F) > Widths->ThreadBits) ? (Eax & 0x1F) - Widths->ThreadBits : 0;
      break;
    }
  }

  return TRUE;
}

///
/// Without leaf 0x0B: leaf 1 gives the logical processors of a package,
/// leaf 4 (bits 26-31) the cores of a package; the threads of a core are the
/// quotient.
///
VOID
LegacyTopologyWidths (ID_FIELD_WIDTHS *Widths)
{
  UINT32  MaxLeaf;
  UINT32  Ebx;
  UINT32  Eax;
  UINT32  LogicalPerPackage;
  UINT32  CoresPerPackage = 1;

  CpuId (0, &MaxLeaf, nullptr, nullptr, nullptr);
  CpuId (1, nullptr, &Ebx, nullptr, nullptr);
  LogicalPerPackage = (Ebx >> 16) & 0xFF;
  if (MaxLeaf >= kCacheParametersLeaf) {
    CpuIdEx (kCacheParametersLeaf, 0, &Eax, nullptr, nullptr, nullptr);
    CoresPerPackage = ((Eax >> 26) & 0x3F) + 1;
  }

  Widths->ThreadBits = BitsToNumber (LogicalPerPackage / CoresPerPackage);
  Widths->CoreBits = BitsToNumber (CoresPerPackage);
}

} // namespace

extern "C" VOID EFIAPI
GetProcessorLocationFromApicId (UINT32 InitialApicId, UINT32 *Package, UINT32 *Core, UINT32 *Thread)
{
  ID_FIELD_WIDTHS  Widths = { 0, 0 };
  UINT32           Features;
  UINT32           Location[3] = { 0, 0, 0 };   // package, core, thread

  CpuId (1, nullptr, nullptr, nullptr, &Features);
  if ((Features & kHyperThreading) != 0) {
    if (!ExtendedTopologyWidths (&Widths)) {
      LegacyTopologyWidths (&Widths);
    }

    Location[2] = InitialApicId & FieldMask (Widths.ThreadBits);
    Location[1] = ShiftedDown (InitialApicId, Widths.ThreadBits) & FieldMask (Widths.CoreBits);
    Location[0] = ShiftedDown (InitialApicId, Widths.ThreadBits + Widths.CoreBits);
  }

  if (Package != nullptr) {
    *Package = Location[0];
  }

  if (Core != nullptr) {
    *Core = Location[1];
  }

  if (Thread != nullptr) {
    *Thread = Location[2];
  }
}
