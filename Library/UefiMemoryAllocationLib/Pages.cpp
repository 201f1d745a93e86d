/** @file
  Page allocation over the boot services.
**/
#include "MemoryAllocationLibInternal.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {
// Allocates and frees whole pages through the boot services. The public routines pick a memory
// type and pass on to two workers, one plain and one aligned; the aligned one falls back to the
// plain one when page alignment is enough. Failures come back as null, while a failed free is an
// assertion. gBS must be set before a call that reaches the services.
VOID *
EFIAPI
InternalAllocatePages (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            Pages
  )
{
  EFI_STATUS            Status;
  EFI_PHYSICAL_ADDRESS  Memory;

  if (Pages == 0) {
    return NULL;
  }

  Status = gBS->AllocatePages (AllocateAnyPages, MemoryType, Pages, &Memory);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  return (VOID *)(UINTN)Memory;
}

VOID *
EFIAPI
InternalAllocateAlignedPages (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            Pages,
  IN UINTN            Alignment
  )
{
  EFI_STATUS            Status;
  EFI_PHYSICAL_ADDRESS  Memory;
  UINTN                 AlignedMemory;
  UINTN                 AlignmentMask;
  UINTN                 UnalignedPages;
  UINTN                 RealPages;

  // Holds for powers of two and for zero; the mask arithmetic below depends on it.
  ASSERT ((Alignment & (Alignment - 1)) == 0);
  if (Pages == 0) {
    return NULL;
  }

  // The services hand out memory on page boundaries, so smaller alignments need no extra work.
  if (Alignment <= EFI_PAGE_SIZE) {
    return InternalAllocatePages (MemoryType, Pages);
  }

  // Over-allocate by the alignment, then give back the pages on either side.
  RealPages = Pages + EFI_SIZE_TO_PAGES (Alignment);
  // The alignment adds at least one page here, so a sum that did not grow has wrapped around.
  if (RealPages <= Pages) {
    return NULL;
  }

  Status = gBS->AllocatePages (AllocateAnyPages, MemoryType, RealPages, &Memory);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  AlignmentMask  = Alignment - 1;
  // Rounds up to the boundary. With 3 pages at 64 KB, 19 are allocated; if they start at 0x101000,
  // the aligned address is 0x110000.
  AlignedMemory  = ((UINTN)Memory + AlignmentMask) & ~AlignmentMask;
  UnalignedPages = EFI_SIZE_TO_PAGES (AlignedMemory - (UINTN)Memory);
  // In that example the 15 pages in front go back. An already aligned start has none, and a free
  // of zero pages must not be issued.
  if (UnalignedPages > 0) {
    Status = gBS->FreePages (Memory, UnalignedPages);
    ASSERT_EFI_ERROR (Status);
  }

  Memory         = AlignedMemory + EFI_PAGES_TO_SIZE (Pages);
  // What remains behind the block: 19 - 3 - 15 = 1 page in the example, or 16 when the start was
  // aligned.
  UnalignedPages = RealPages - Pages - UnalignedPages;
  if (UnalignedPages > 0) {
    Status = gBS->FreePages (Memory, UnalignedPages);
    ASSERT_EFI_ERROR (Status);
  }

  return (VOID *)AlignedMemory;
}

VOID *
EFIAPI
AllocatePages (
  IN UINTN  Pages
  )
{
  return InternalAllocatePages (EfiBootServicesData, Pages);
}

VOID *
EFIAPI
AllocateReservedPages (
  IN UINTN  Pages
  )
{
  return InternalAllocatePages (EfiReservedMemoryType, Pages);
}

VOID *
EFIAPI
AllocateAlignedPages (
  IN UINTN  Pages,
  IN UINTN  Alignment
  )
{
  return InternalAllocateAlignedPages (EfiBootServicesData, Pages, Alignment);
}

VOID *
EFIAPI
AllocateAlignedRuntimePages (
  IN UINTN  Pages,
  IN UINTN  Alignment
  )
{
  return InternalAllocateAlignedPages (EfiRuntimeServicesData, Pages, Alignment);
}

VOID
EFIAPI
FreePages (
  IN VOID   *Buffer,
  IN UINTN  Pages
  )
{
  EFI_STATUS  Status;

  // The caller must pass the count it asked for, since the address alone does not tell it.
  ASSERT (Pages != 0);
  Status = gBS->FreePages ((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  ASSERT_EFI_ERROR (Status);
}
}
