// The memory type range registers of the processor that runs this, read
// straight from their MSRs (none of the system's MTRR code), as "MTRR ..."
// lines the boot checks decode on their own. It is not part of the system.
#include "DxeIplStandIn.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {

constexpr UINT32  kMtrrCap         = 0xFE;
constexpr UINT32  kMtrrDefType     = 0x2FF;
constexpr UINT32  kMtrrPhysBase0   = 0x200;
constexpr UINT32  kFixedMtrrs[]    = { 0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F };

}  // namespace

VOID
ReadMtrrs (
  PROCESSOR_MTRRS  *Mtrrs
  )
{
  Mtrrs->Capabilities = ReadMsr64 (kMtrrCap);
  Mtrrs->DefaultType  = ReadMsr64 (kMtrrDefType);
  for (UINTN Index = 0; Index < ARRAY_SIZE (kFixedMtrrs); Index++) {
    Mtrrs->Fixed[Index] = ReadMsr64 (kFixedMtrrs[Index]);
  }

  UINT32  Count = (UINT32) (Mtrrs->Capabilities & 0xFF);

  for (UINT32 Index = 0; Index < Count && Index < ARRAY_SIZE (Mtrrs->Variable); Index++) {
    Mtrrs->Variable[Index][0] = ReadMsr64 (kMtrrPhysBase0 + 2 * Index);
    Mtrrs->Variable[Index][1] = ReadMsr64 (kMtrrPhysBase0 + 2 * Index + 1);
  }
}

VOID
PrintMtrrs (
  UINT32                 Processor,
  const PROCESSOR_MTRRS  *Mtrrs
  )
{
  DEBUG ((DEBUG_INFO, "MTRR Cpu=%u Cap=0x%Lx DefType=0x%Lx\n", Processor, Mtrrs->Capabilities, Mtrrs->DefaultType));
  for (UINTN Index = 0; Index < ARRAY_SIZE (Mtrrs->Fixed); Index++) {
    DEBUG ((DEBUG_INFO, "MTRR Cpu=%u Fixed%u=0x%016Lx\n", Processor, (UINT32) Index, Mtrrs->Fixed[Index]));
  }

  UINT32  Count = (UINT32) (Mtrrs->Capabilities & 0xFF);

  for (UINT32 Index = 0; Index < Count && Index < ARRAY_SIZE (Mtrrs->Variable); Index++) {
    DEBUG ((DEBUG_INFO, "MTRR Cpu=%u Var%u Base=0x%Lx Mask=0x%Lx\n", Processor, Index, Mtrrs->Variable[Index][0], Mtrrs->Variable[Index][1]));
  }
}
