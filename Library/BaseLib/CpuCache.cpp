/** @file
  TLB flush and the cache-disable bits of CR0.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>

namespace {
constexpr UINTN kCr0CacheDisable = BIT30;
constexpr UINTN kCr0NotWriteThrough = BIT29;
}

extern "C" {

VOID EFIAPI FlushTlb (VOID)
{
  WriteCr3 (ReadCr3 ());
}

VOID EFIAPI EnableCache (VOID)
{
  // Write back and invalidate first, so nothing cached while the cache was
  // off survives into the enabled state.
  ArchWbinvd ();
  WriteCr0 (ReadCr0 () & ~(kCr0CacheDisable | kCr0NotWriteThrough));
}

VOID EFIAPI DisableCache (VOID)
{
  WriteCr0 ((ReadCr0 () | kCr0CacheDisable) & ~kCr0NotWriteThrough);
  ArchWbinvd ();
}

} // extern "C"
