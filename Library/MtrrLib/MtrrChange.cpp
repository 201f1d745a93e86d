/** @file
  The sequence around every MTRR change: interrupts off, caches off and
  flushed, global pages off, MTRRs disabled; afterwards the reverse.
**/
#include <Library/BaseLib.h>

#include "MtrrLibInternal.h"

namespace {

constexpr UINTN kCr4GlobalPages = BIT7;
constexpr UINT64 kMtrrEnables = MTRR_DEF_TYPE_ENABLE | MTRR_DEF_TYPE_FIXED_ENABLE;

VOID
RestoreCacheAndState (MTRR_CONTEXT *Context)
{
  FlushTlb ();
  EnableCache ();
  WriteCr4 (Context->Cr4);
  RestoreInterruptState (Context->InterruptState);
}

} // namespace

VOID
MtrrBeginChange (MTRR_CONTEXT *Context)
{
  Context->InterruptState = DisableInterruptsSave ();
  DisableCache ();
  Context->Cr4 = ReadCr4 ();
  WriteCr4 (Context->Cr4 & ~kCr4GlobalPages);
  FlushTlb ();
  WriteMsr64 (MSR_IA32_MTRR_DEF_TYPE, ReadMsr64 (MSR_IA32_MTRR_DEF_TYPE) & ~kMtrrEnables);
}

VOID
MtrrEndChange (MTRR_CONTEXT *Context)
{
  WriteMsr64 (MSR_IA32_MTRR_DEF_TYPE, ReadMsr64 (MSR_IA32_MTRR_DEF_TYPE) | kMtrrEnables);
  RestoreCacheAndState (Context);
}

VOID
MtrrEndChangeRestoreCache (MTRR_CONTEXT *Context)
{
  RestoreCacheAndState (Context);
}
