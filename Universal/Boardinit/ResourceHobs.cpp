/** @file
  The resource descriptor HOBs that describe RAM, MMIO and reserved ranges.
**/
#include "Boardinit.h"

#include <Library/HobLib.h>

/// Present, initialized, tested.
#define RESOURCE_PRESENT_AND_TESTED  \
  (EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED)

/// 0x407: present, initialized, tested, uncacheable.
#define RESOURCE_UNCACHED  (RESOURCE_PRESENT_AND_TESTED | EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE)

/// 0x3C07: as above and capable of every cache type.
#define RESOURCE_CACHEABLE                                                         \
  (RESOURCE_UNCACHED | EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE |                  \
   EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE)

// Ties the flag names to their numbers: 0x1, 0x2 and 0x4 for present, initialized and tested, plus
// 0x400 for uncacheable, give 0x407.
static_assert (RESOURCE_UNCACHED == 0x407, "MMIO attributes");
static_assert (RESOURCE_CACHEABLE == 0x3C07, "RAM attributes");

VOID
AddRamBaseSizeHob (
  EFI_PHYSICAL_ADDRESS  Base,
  UINT64                Size
  )
{
  BuildResourceDescriptorHob (EFI_RESOURCE_SYSTEM_MEMORY, RESOURCE_CACHEABLE, Base, Size);
}

// End is exclusive and must not lie below Start, or the unsigned difference wraps to a huge size.
// For 0 and 0xA0000 the HOB covers 0xA0000 bytes, up to 0x9FFFF.
VOID
AddRamRangeHob (
  EFI_PHYSICAL_ADDRESS  Start,
  EFI_PHYSICAL_ADDRESS  End
  )
{
  AddRamBaseSizeHob (Start, End - Start);
}

// Takes a size, not an end address as AddRamRangeHob does: 0xFEC00000 with 0x1000 ends at
// 0xFEC00FFF.
VOID
AddMmioRangeHob (
  EFI_PHYSICAL_ADDRESS  Base,
  UINT64                Size
  )
{
  BuildResourceDescriptorHob (EFI_RESOURCE_MEMORY_MAPPED_IO, RESOURCE_UNCACHED, Base, Size);
}

// Cacheable only selects the capability bits; the type stays reserved either way.
VOID
AddReservedRangeHob (
  EFI_PHYSICAL_ADDRESS  Base,
  UINT64                Size,
  BOOLEAN               Cacheable
  )
{
  BuildResourceDescriptorHob (
    EFI_RESOURCE_MEMORY_RESERVED,
    Cacheable ? RESOURCE_CACHEABLE : RESOURCE_UNCACHED,
    Base,
    Size
    );
}
