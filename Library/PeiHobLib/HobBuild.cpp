/** @file
  Building HOBs through the CreateHob service. A builder that cannot get its
  HOB asserts and builds nothing.
**/
#include <Library/HobLib.h>

#include <Guid/MemoryAllocationHob.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Pi/PiFirmwareVolume.h>

/// Largest data a GUID extension HOB can carry.
static constexpr UINTN mLargestGuidHobData = 0xFFF8 - sizeof (EFI_HOB_GUID_TYPE);

// All the builders below get their HOB here. The service reports failure through its status, and
// this function turns that into one signal, a null return, so a caller needs only a null test
// before it fills in its fields. The header's type and length come from the service; the callers
// write only what follows it.
extern "C" VOID *
InternalCreateHob (
  IN UINT16  Type,
  IN UINT16  Length
  )
{
  VOID        *Hob   = nullptr;
  EFI_STATUS  Status = PeiServicesCreateHob (Type, Length, &Hob);

  // Null is forced on failure so that the assertion and the callers' tests depend on the status
  // alone, not on what the service left in Hob.
  if (EFI_ERROR (Status)) {
    Hob = nullptr;
  }

  ASSERT (Hob != NULL);
  return Hob;
}

extern "C" VOID EFIAPI
BuildResourceDescriptorHob (
  IN EFI_RESOURCE_TYPE            ResourceType,
  IN EFI_RESOURCE_ATTRIBUTE_TYPE  ResourceAttribute,
  IN EFI_PHYSICAL_ADDRESS         PhysicalStart,
  IN UINT64                       NumberOfBytes
  )
{
  EFI_HOB_RESOURCE_DESCRIPTOR  *Hob = (EFI_HOB_RESOURCE_DESCRIPTOR *) InternalCreateHob (
                                                                       EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                                       sizeof (EFI_HOB_RESOURCE_DESCRIPTOR)
                                                                       );

  if (Hob == nullptr) {
    return;
  }

  // There is no parameter for an owner, so the field is set to the zero GUID explicitly and
  // readers never see leftover bytes.
  ZeroMem (&Hob->Owner, sizeof (EFI_GUID));
  Hob->ResourceType      = ResourceType;
  Hob->ResourceAttribute = ResourceAttribute;
  Hob->PhysicalStart     = PhysicalStart;
  Hob->ResourceLength    = NumberOfBytes;
}

// Returns the address of the data area, not of the HOB, and leaves the data for the caller to
// fill. A DataLength of 0 is valid and gives a HOB that consists of its name only.
extern "C" VOID * EFIAPI
BuildGuidHob (
  IN CONST EFI_GUID  *Guid,
  IN UINTN           DataLength
  )
{
  ASSERT (Guid != NULL);
  // The HOB header takes 8 bytes and the GUID 16, so the limit is 0xFFF8 - 0x18 = 0xFFE0 bytes.
  // The GuidHobSizes test searches the debug log for this expression, so rewording it breaks that
  // test.
  ASSERT (DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE)));

  // A longer request would not fit the 16-bit length; refuse it rather than
  // build a short HOB the caller then overruns.
  if ((Guid == nullptr) || (DataLength > mLargestGuidHobData)) {
    return nullptr;
  }

  // The cast cannot truncate: the largest sum is 0x18 + 0xFFE0 = 0xFFF8. That is also the largest
  // multiple of 8 a UINT16 holds, so rounding the length up to 8 bytes cannot overflow it either.
  EFI_HOB_GUID_TYPE  *Hob = (EFI_HOB_GUID_TYPE *) InternalCreateHob (
                                                    EFI_HOB_TYPE_GUID_EXTENSION,
                                                    (UINT16) (sizeof (EFI_HOB_GUID_TYPE) + DataLength)
                                                    );

  if (Hob == nullptr) {
    return nullptr;
  }

  CopyGuid (&Hob->Name, Guid);
  // Adding 1 steps over the whole 24-byte EFI_HOB_GUID_TYPE, to the first data byte.
  return Hob + 1;
}

extern "C" VOID * EFIAPI
BuildGuidDataHob (
  IN CONST EFI_GUID  *Guid,
  IN VOID            *Data,
  IN UINTN           DataLength
  )
{
  // Data is checked before the HOB is built, because a HOB cannot be taken back and would
  // otherwise stay in the list with unfilled contents. A null Data is accepted only with a length
  // of 0.
  ASSERT (Data != NULL || DataLength == 0);
  if ((Data == nullptr) && (DataLength != 0)) {
    return nullptr;
  }

  VOID  *HobData = BuildGuidHob (Guid, DataLength);

  if (HobData == nullptr) {
    return nullptr;
  }

  // CopyMem returns its destination, so the caller gets the copy inside the HOB list, not its own
  // buffer. Only DataLength bytes are written; padding up to the next multiple of 8 is not set
  // here.
  return CopyMem (HobData, Data, DataLength);
}

///
/// TRUE when the volume at BaseAddress starts on the alignment its
/// attributes ask for (at least 8), or asks for none.
///
static BOOLEAN
CheckFvAlignment (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length
  )
{
  // The volume header is read straight from BaseAddress, so the volume must already be readable
  // there when a builder is called. Length serves only the error message.
  CONST EFI_FIRMWARE_VOLUME_HEADER  *FvHeader = (CONST EFI_FIRMWARE_VOLUME_HEADER *) (UINTN) BaseAddress;

  // A weakly aligned volume may start anywhere, so even the minimum of 8 is not applied to it.
  if ((FvHeader->Attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0) {
    return TRUE;
  }

  // The attribute field holds the power of two, not the byte count: a field of 4 gives 1 << 4 = 16
  // bytes.
  UINT32  Alignment = 1U << ((FvHeader->Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);

  // Fields 0 to 2 would ask for 1, 2 or 4 bytes; they are raised to 8.
  Alignment = MAX (Alignment, 8U);
  // Alignment is a power of two, so Alignment - 1 masks the offset within it. With 16, an address
  // ending in 8 leaves 8 & 15 = 8 and is refused.
  if ((BaseAddress & (Alignment - 1)) != 0) {
    DEBUG ((
      DEBUG_ERROR,
      "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n",
      BaseAddress,
      Length,
      Alignment
      ));
    return FALSE;
  }

  return TRUE;
}

extern "C" VOID EFIAPI
BuildFvHob (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length
  )
{
  // The check runs before the HOB is created, so a refused volume leaves no trace in the list. The
  // return matters where ASSERT does not halt.
  if (!CheckFvAlignment (BaseAddress, Length)) {
    ASSERT (FALSE);
    return;
  }

  EFI_HOB_FIRMWARE_VOLUME  *Hob = (EFI_HOB_FIRMWARE_VOLUME *) InternalCreateHob (
                                                                EFI_HOB_TYPE_FV,
                                                                sizeof (EFI_HOB_FIRMWARE_VOLUME)
                                                                );

  if (Hob == nullptr) {
    return;
  }

  Hob->BaseAddress = BaseAddress;
  Hob->Length      = Length;
}

// Does the same as BuildFvHob and adds the two names. Both GUIDs are copied into the HOB, so the
// caller's copies need not outlive the call, but neither pointer is optional.
extern "C" VOID EFIAPI
BuildFv2Hob (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length,
  IN CONST EFI_GUID        *FvName,
  IN CONST EFI_GUID        *FileName
  )
{
  if (!CheckFvAlignment (BaseAddress, Length)) {
    ASSERT (FALSE);
    return;
  }

  EFI_HOB_FIRMWARE_VOLUME2  *Hob = (EFI_HOB_FIRMWARE_VOLUME2 *) InternalCreateHob (
                                                                  EFI_HOB_TYPE_FV2,
                                                                  sizeof (EFI_HOB_FIRMWARE_VOLUME2)
                                                                  );

  if (Hob == nullptr) {
    return;
  }

  Hob->BaseAddress = BaseAddress;
  Hob->Length      = Length;
  CopyGuid (&Hob->FvName, FvName);
  CopyGuid (&Hob->FileName, FileName);
}

extern "C" VOID EFIAPI
BuildCpuHob (
  IN UINT8  SizeOfMemorySpace,
  IN UINT8  SizeOfIoSpace
  )
{
  EFI_HOB_CPU  *Hob = (EFI_HOB_CPU *) InternalCreateHob (EFI_HOB_TYPE_CPU, sizeof (EFI_HOB_CPU));

  if (Hob == nullptr) {
    return;
  }

  // Both sizes are numbers of address bits, not bytes: 36 stands for a 64 GiB memory space.
  Hob->SizeOfMemorySpace = SizeOfMemorySpace;
  Hob->SizeOfIoSpace     = SizeOfIoSpace;
  ZeroMem (Hob->Reserved, sizeof (Hob->Reserved));
}

// Shared tail of the two public allocation builders. It records the range as given; the page
// alignment is asserted by the callers, so a new caller has to do that too.
static VOID
BuildNamedMemoryAllocationHob (
  IN CONST EFI_GUID        *Name,
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length,
  IN EFI_MEMORY_TYPE       MemoryType
  )
{
  EFI_HOB_MEMORY_ALLOCATION  *Hob = (EFI_HOB_MEMORY_ALLOCATION *) InternalCreateHob (
                                                                    EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                                                    sizeof (EFI_HOB_MEMORY_ALLOCATION)
                                                                    );

  if (Hob == nullptr) {
    return;
  }

  // A null Name marks an ordinary allocation, which readers recognise by the zero GUID; a named
  // one, such as the stack, can be found by its GUID.
  if (Name != nullptr) {
    CopyGuid (&Hob->AllocDescriptor.Name, Name);
  } else {
    ZeroMem (&Hob->AllocDescriptor.Name, sizeof (EFI_GUID));
  }

  Hob->AllocDescriptor.MemoryBaseAddress = BaseAddress;
  Hob->AllocDescriptor.MemoryLength      = Length;
  Hob->AllocDescriptor.MemoryType        = MemoryType;
  ZeroMem (Hob->AllocDescriptor.Reserved, sizeof (Hob->AllocDescriptor.Reserved));
}

extern "C" VOID EFIAPI
BuildStackHob (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length
  )
{
  // Base and length must both be whole pages. For example, 0x200800 & 0xFFF leaves 0x800 and
  // asserts.
  ASSERT (((BaseAddress & (EFI_PAGE_SIZE - 1)) == 0) && ((Length & (EFI_PAGE_SIZE - 1)) == 0));
  BuildNamedMemoryAllocationHob (&gEfiHobMemoryAllocStackGuid, BaseAddress, Length, EfiBootServicesData);
}

extern "C" VOID EFIAPI
BuildMemoryAllocationHob (
  IN EFI_PHYSICAL_ADDRESS  BaseAddress,
  IN UINT64                Length,
  IN EFI_MEMORY_TYPE       MemoryType
  )
{
  ASSERT (((BaseAddress & (EFI_PAGE_SIZE - 1)) == 0) && ((Length & (EFI_PAGE_SIZE - 1)) == 0));
  BuildNamedMemoryAllocationHob (nullptr, BaseAddress, Length, MemoryType);
}
