/** @file
  Reads through the PCI Express memory-mapped configuration window.
**/
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PciLib.h>

// The window spans 256 buses of 1 MiB each.
#define ASSERT_INVALID_PCI_EXPRESS_ADDRESS(A)  ASSERT (((A) & ~0xfffffff) == 0)

extern "C" UINT32 EFIAPI PciExpressRead32 (UINTN Address)
{
  ASSERT_INVALID_PCI_EXPRESS_ADDRESS (Address);
  return MmioRead32 ((UINTN)FixedPcdGet64 (PcdPciExpressBaseAddress) + Address);
}
