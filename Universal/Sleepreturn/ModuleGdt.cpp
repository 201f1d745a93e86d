/** @file
  The module GDT: flat 32-bit code and data, 16-bit code and data and 64-bit
  code. The executor comes back through its 64-bit code selector, and a
  32-bit waking vector starts on its 32-bit code and data selectors.

  The table is constant, so it stays valid while the module runs in place
  from its firmware volume; every access byte has its accessed bit set, so
  the processor never writes into it when a selector is loaded.
**/
#include "Sleepreturn.h"
#include "SleepreturnCpu.h"

#include <Library/BaseLib.h>

namespace {

constexpr UINT64
Descriptor (
  UINT32  Limit,
  UINT8   Access,
  UINT8   Flags
  )
{
  return (UINT64)(Limit & 0xFFFF) |
         ((UINT64)Access << 40) |
         ((UINT64)((Limit >> 16) & 0xF) << 48) |
         ((UINT64)(Flags & 0xF) << 52);
}

constexpr UINT32  kFlatLimit = 0xFFFFF;  // pages: 4 GB

CONST UINT64  mModuleGdt[SLEEPRETURN_GDT_ENTRIES] = {
  0,                                        // 0x00
  0,                                        // 0x08
  Descriptor (kFlatLimit, 0x9B, 0xC),       // 0x10: 32-bit code
  Descriptor (kFlatLimit, 0x93, 0xC),       // 0x18: data
  0,                                        // 0x20
  Descriptor (kFlatLimit, 0x9B, 0x8),       // 0x28: 16-bit code
  Descriptor (kFlatLimit, 0x93, 0x8),       // 0x30: 16-bit data
  Descriptor (kFlatLimit, 0x9B, 0xA),       // 0x38: 64-bit code
  0,                                        // 0x40
};

static_assert (sizeof (mModuleGdt) - 1 == 0x47, "GDTR limit of the module GDT");

} // namespace

CONST UINT64 *
SleepreturnGdt (
  VOID
  )
{
  return mModuleGdt;
}

VOID
LoadModuleGdt (
  VOID
  )
{
  IA32_DESCRIPTOR  Gdtr;

  Gdtr.Limit = (UINT16)(sizeof (mModuleGdt) - 1);
  Gdtr.Base  = (UINTN)mModuleGdt;

  BOOLEAN  InterruptState = DisableInterruptsSave ();
  WriteGdtr (&Gdtr);
  // The old code selector may name nothing, or something else, in this GDT.
  LoadCodeSelector (SLEEPRETURN_CODE64_SELECTOR);
  SetDataSelectors (SLEEPRETURN_DATA_SELECTOR);
  RestoreInterruptState (InterruptState);
}
