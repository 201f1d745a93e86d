// A stand-in for the PEI foundation's pool and HOB services inside the
// payload: a bump allocator and a HOB list in static buffers.
#include "PayloadPeiServices.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PeiServicesTablePointerLib.h>

namespace {

constexpr UINTN  mIdtEntries = 32;

EFI_PEI_SERVICES        mServices;
// PEI code receives the address of this pointer, so it needs static storage that outlives
// PayloadPeiServicesInit.
CONST EFI_PEI_SERVICES  *mServicesPointer;
alignas(16) UINT64      mIdt[1 + 2 * mIdtEntries + 1];   // services slot, gates
alignas(8) UINT8        mPool[16 * 1024];
UINTN                   mPoolUsed;
alignas(8) UINT8        mHobs[4 * 1024];
UINTN                   mHobsEnd;   // offset of the end HOB

// Leaves mHobsEnd on the marker, so the next HOB overwrites it.
VOID
WriteEndHob (
  VOID
  )
{
  EFI_HOB_GENERIC_HEADER  *End = (EFI_HOB_GENERIC_HEADER *)(mHobs + mHobsEnd);

  End->HobType   = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof (EFI_HOB_GENERIC_HEADER);
  End->Reserved  = 0;
}

EFI_STATUS EFIAPI
PayloadGetHobList (
  CONST EFI_PEI_SERVICES  **PeiServices,
  VOID                    **HobList
  )
{
  *HobList = mHobs;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PayloadCreateHob (
  CONST EFI_PEI_SERVICES  **PeiServices,
  UINT16                  Type,
  UINT16                  Length,
  VOID                    **Hob
  )
{
  // Rounds up to keep every header 8-byte aligned: 0x19 becomes 0x20.
  Length = (UINT16)((Length + 7) & ~7);
  // Room for the end HOB is kept back, so the list can always be terminated.
  if (mHobsEnd + Length + sizeof (EFI_HOB_GENERIC_HEADER) > sizeof (mHobs)) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_HOB_GENERIC_HEADER  *New = (EFI_HOB_GENERIC_HEADER *)(mHobs + mHobsEnd);
  New->HobType   = Type;
  New->HobLength = Length;
  New->Reserved  = 0;
  // Must advance first: WriteEndHob writes at mHobsEnd and would otherwise overwrite the new
  // header.
  mHobsEnd      += Length;
  WriteEndHob ();
  *Hob = New;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PayloadAllocatePool (
  CONST EFI_PEI_SERVICES  **PeiServices,
  UINTN                   Size,
  VOID                    **Buffer
  )
{
  Size = (Size + 7) & ~(UINTN)7;
  // mPoolUsed never exceeds the pool size, so this subtraction cannot wrap, as adding a huge Size
  // to mPoolUsed could.
  if (Size > sizeof (mPool) - mPoolUsed) {
    return EFI_OUT_OF_RESOURCES;
  }

  *Buffer    = mPool + mPoolUsed;
  mPoolUsed += Size;
  return EFI_SUCCESS;
}

} // namespace

VOID
PayloadSetGate (
  UINTN  Vector,
  UINTN  Handler
  )
{
  // Vector must be below mIdtEntries. A gate takes two UINT64s after the services slot, so vector
  // 3 starts at mIdt[7].
  UINT64  *Gate = &mIdt[1 + 2 * Vector];

  // Interrupt gate, present, DPL 0, selector of the current code segment.
  Gate[0] = (Handler & 0xFFFF) | ((UINT64)ReadCs () << 16) | (0x8EULL << 40) | (((UINT64)Handler & 0xFFFF0000) << 32);
  Gate[1] = Handler >> 32;
}

VOID
PayloadPeiServicesInit (
  UINTN  Handler
  )
{
  // Services not set here stay null, since mServices is static.
  mServices.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  mServices.GetHobList    = PayloadGetHobList;
  mServices.CreateHob     = PayloadCreateHob;
  mServices.AllocatePool  = PayloadAllocatePool;
  mServicesPointer        = &mServices;
  WriteEndHob ();

  for (UINTN Vector = 0; Vector < mIdtEntries; Vector++) {
    PayloadSetGate (Vector, Handler);
  }

  IA32_DESCRIPTOR  Idtr;
  Idtr.Base  = (UINTN)&mIdt[1];
  // The limit is the last valid byte offset: 32 * 16 - 1 = 511.
  Idtr.Limit = (UINT16)(mIdtEntries * 16 - 1);
  // Loaded before the services pointer is set, because on x64 that pointer lives in the eight
  // bytes below the IDT base, here mIdt[0].
  WriteIdtr (&Idtr);
  SetPeiServicesTablePointer (&mServicesPointer);
}
