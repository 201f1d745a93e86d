// The DXE services table. The memory and I/O space maps keep what callers
// added, one descriptor per added range (ranges are not split: attributes
// and allocations apply to the whole range that holds the address).
// Dispatching finds nothing new: the harness loads images only on request.
#include "Internal.h"

namespace hostfw {
namespace {

// Keeps two independent lists of address ranges, one for memory and one for I/O, and serves the
// add, allocate, free, remove and query calls from them. The templates hold the shared logic, and
// the service functions mostly pick the list and forward to them. A range must be added before it
// can be allocated, and a non-null ImageHandle is the mark that it is taken. Both lists are
// globals outside the Firmware object, so they need their own reset between runs.
std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> gMemorySpace;
std::vector<EFI_GCD_IO_SPACE_DESCRIPTOR> gIoSpace;

// The result points into the vector, so it is valid only until the next add or remove on that map.
template <typename D>
D *Containing(std::vector<D> &Map, EFI_PHYSICAL_ADDRESS Address) {
  for (D &Entry : Map) {
    // Subtracting first avoids computing the end address, which could wrap for a range at the top
    // of the address space. For base 0x1000 and length 0x1000, address 0x1FFF gives 0xFFF and
    // matches, while 0x2000 gives 0x1000 and does not.
    if (Address >= Entry.BaseAddress && Address - Entry.BaseAddress < Entry.Length) {
      return &Entry;
    }
  }
  return nullptr;
}

// Ranges are half open, so neighbours that merely touch do not collide: with 0x1000 to 0x2000
// present, adding base 0x2000 is accepted, while base 0x1FFF is refused.
template <typename D>
bool Overlaps(const std::vector<D> &Map, EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  for (const D &Entry : Map) {
    if (Base < Entry.BaseAddress + Entry.Length && Entry.BaseAddress < Base + Length) {
      return true;
    }
  }
  return false;
}

// Hands out a snapshot in pool memory that the caller owns and releases with FreePool; later
// changes to the map do not reach it. On failure neither output is written.
template <typename D>
EFI_STATUS CopyMap(const std::vector<D> &Map, UINTN *Count, D **Out) {
  if (Count == nullptr || Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  void *Pool = nullptr;
  if (EFI_ERROR(Fw().Boot.AllocatePool(EfiBootServicesData, Map.size() * sizeof(D), &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!Map.empty()) {
    std::memcpy(Pool, Map.data(), Map.size() * sizeof(D));
  }
  *Count = Map.size();
  *Out = static_cast<D *>(Pool);
  return EFI_SUCCESS;
}

// The type field of either kind of descriptor.
UINT32 TypeOf(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &Entry) { return Entry.GcdMemoryType; }
// Overloaded on the descriptor type so that AllocateIn can compare types without knowing which map
// it works on.
UINT32 TypeOf(const EFI_GCD_IO_SPACE_DESCRIPTOR &Entry) { return Entry.GcdIoType; }

// Claims a whole range by writing its owner. Only allocation at a given address is supported, so
// Base is purely an input here and is not changed.
template <typename D>
EFI_STATUS AllocateIn(std::vector<D> &Map, EFI_GCD_ALLOCATE_TYPE AllocateType, UINT32 Type, EFI_PHYSICAL_ADDRESS *Base,
                      EFI_HANDLE Image, EFI_HANDLE Device) {
  // A null Image has to be refused: storing it would leave the range looking free.
  if (Base == nullptr || Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (AllocateType != EfiGcdAllocateAddress) {
    return EFI_UNSUPPORTED;
  }
  D *Entry = Containing(Map, *Base);
  // An address outside the map, a range of another type and a range already taken all give the
  // same NOT_FOUND.
  if (Entry == nullptr || TypeOf(*Entry) != Type || Entry->ImageHandle != nullptr) {
    return EFI_NOT_FOUND;
  }
  Entry->ImageHandle = Image;
  Entry->DeviceHandle = Device;
  return EFI_SUCCESS;
}

// Base may be any address inside the range. Clearing the owner makes the range available again but
// leaves it in the map; freeing one that is not allocated fails.
template <typename D>
EFI_STATUS FreeIn(std::vector<D> &Map, EFI_PHYSICAL_ADDRESS Base) {
  D *Entry = Containing(Map, Base);
  if (Entry == nullptr || Entry->ImageHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  Entry->ImageHandle = Entry->DeviceHandle = nullptr;
  return EFI_SUCCESS;
}

template <typename D>
EFI_STATUS DescriptorIn(std::vector<D> &Map, EFI_PHYSICAL_ADDRESS Base, D *Out) {
  if (Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  D *Entry = Containing(Map, Base);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Out = *Entry;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Capabilities) {
  // The unsigned cast turns a negative enum value into a large one, so a single comparison rejects
  // both ends.
  if (Length == 0 || (UINT32)Type >= EfiGcdMemoryTypeMaximum || Type == EfiGcdMemoryTypeNonExistent) {
    return EFI_INVALID_PARAMETER;
  }
  if (Overlaps(gMemorySpace, Base, Length)) {
    return EFI_ACCESS_DENIED;
  }
  // A new range starts with no attributes set and no owner, whatever its capabilities.
  gMemorySpace.push_back(EFI_GCD_MEMORY_SPACE_DESCRIPTOR{Base, Length, Capabilities, 0, Type, nullptr, nullptr});
  return EFI_SUCCESS;
}

// Alignment and Length play no part in the choice, as the range is found by the address in Base
// alone.
EFI_STATUS EFIAPI AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE AllocateType, EFI_GCD_MEMORY_TYPE Type, UINTN Alignment,
                                      UINT64 Length, EFI_PHYSICAL_ADDRESS *Base, EFI_HANDLE Image, EFI_HANDLE Device) {
  return AllocateIn(gMemorySpace, AllocateType, Type, Base, Image, Device);
}

EFI_STATUS EFIAPI FreeMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  return FreeIn(gMemorySpace, Base);
}

// Needs the exact base and length of an earlier add, so part of a range cannot be removed. An
// allocated range must be freed first, otherwise the call is denied.
EFI_STATUS EFIAPI RemoveMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  for (auto It = gMemorySpace.begin(); It != gMemorySpace.end(); ++It) {
    if (It->BaseAddress == Base && It->Length == Length) {
      if (It->ImageHandle != nullptr) {
        return EFI_ACCESS_DENIED;
      }
      // Erasing invalidates the iterator, so the function has to leave the loop right here.
      gMemorySpace.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Out) {
  return DescriptorIn(gMemorySpace, Base, Out);
}

EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Attributes) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Entry = Containing(gMemorySpace, Base);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Attributes must be a subset of the capabilities, except that the runtime bit is accepted on
  // any range. With capabilities 0x9, attributes 0x8 pass and 0x2 is unsupported because that bit
  // is not among them.
  if ((Attributes & ~(Entry->Capabilities | EFI_MEMORY_RUNTIME)) != 0) {
    return EFI_UNSUPPORTED;
  }
  Entry->Attributes = Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Capabilities) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Entry = Containing(gMemorySpace, Base);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  Entry->Capabilities = Capabilities;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN *Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **Map) {
  return CopyMap(gMemorySpace, Count, Map);
}

EFI_STATUS EFIAPI AddIoSpace(EFI_GCD_IO_TYPE Type, EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  if (Length == 0 || (UINT32)Type >= EfiGcdIoTypeMaximum || Type == EfiGcdIoTypeNonExistent) {
    return EFI_INVALID_PARAMETER;
  }
  if (Overlaps(gIoSpace, Base, Length)) {
    return EFI_ACCESS_DENIED;
  }
  gIoSpace.push_back(EFI_GCD_IO_SPACE_DESCRIPTOR{Base, Length, Type, nullptr, nullptr});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE AllocateType, EFI_GCD_IO_TYPE Type, UINTN Alignment,
                                  UINT64 Length, EFI_PHYSICAL_ADDRESS *Base, EFI_HANDLE Image, EFI_HANDLE Device) {
  return AllocateIn(gIoSpace, AllocateType, Type, Base, Image, Device);
}

EFI_STATUS EFIAPI FreeIoSpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  return FreeIn(gIoSpace, Base);
}

EFI_STATUS EFIAPI RemoveIoSpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  for (auto It = gIoSpace.begin(); It != gIoSpace.end(); ++It) {
    if (It->BaseAddress == Base && It->Length == Length) {
      gIoSpace.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_IO_SPACE_DESCRIPTOR *Out) {
  return DescriptorIn(gIoSpace, Base, Out);
}

EFI_STATUS EFIAPI GetIoSpaceMap(UINTN *Count, EFI_GCD_IO_SPACE_DESCRIPTOR **Map) { return CopyMap(gIoSpace, Count, Map); }

EFI_STATUS EFIAPI Dispatch() { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Schedule(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Trust(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI ProcessFirmwareVolume(CONST VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

}  // namespace

void InstallDxeServices(DXE_SERVICES &Dxe) {
  Dxe.AddMemorySpace = AddMemorySpace;
  Dxe.AllocateMemorySpace = AllocateMemorySpace;
  Dxe.FreeMemorySpace = FreeMemorySpace;
  Dxe.RemoveMemorySpace = RemoveMemorySpace;
  Dxe.GetMemorySpaceDescriptor = GetMemorySpaceDescriptor;
  Dxe.SetMemorySpaceAttributes = SetMemorySpaceAttributes;
  Dxe.GetMemorySpaceMap = GetMemorySpaceMap;
  Dxe.AddIoSpace = AddIoSpace;
  Dxe.AllocateIoSpace = AllocateIoSpace;
  Dxe.FreeIoSpace = FreeIoSpace;
  Dxe.RemoveIoSpace = RemoveIoSpace;
  Dxe.GetIoSpaceDescriptor = GetIoSpaceDescriptor;
  Dxe.GetIoSpaceMap = GetIoSpaceMap;
  Dxe.Dispatch = Dispatch;
  Dxe.Schedule = Schedule;
  Dxe.Trust = Trust;
  Dxe.ProcessFirmwareVolume = ProcessFirmwareVolume;
  Dxe.SetMemorySpaceCapabilities = SetMemorySpaceCapabilities;
}

// Stop calls this, so that ranges added in one run do not make adds in the next one fail as
// overlapping.
void ResetDxeServices() {
  gMemorySpace.clear();
  gIoSpace.clear();
}

}  // namespace hostfw
