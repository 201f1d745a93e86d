/*
 * Plays the PEI core for tests: a services table, a HOB list in a vector and a list of installed
 * PPI descriptors. Constructing an instance lays out the HOB list, publishes the table through the
 * simulated CPU's IDT base and makes the instance current; destroying it makes the previous one
 * current again. The table's functions get no instance, so they forward to the current one, which
 * must exist by then. Each new HOB takes the place of the end HOB, and the hand-off table's
 * addresses follow the list as it grows or moves.
 */
#include "FakePeiServices.h"

#include <Ppi/StatusCode.h>
#include <Sim/Machine.h>

#include <cstring>

namespace fakepei {

namespace {

// Instances nest through Previous_, so they have to be destroyed in the reverse order of their
// construction.
PeiServices* gCurrent = nullptr;

// 256 gates of 16 bytes, 4096 bytes in all.
constexpr size_t kIdtBytes = 256 * 16;

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

EFI_HOB_GENERIC_HEADER* HobAt(EFI_PHYSICAL_ADDRESS Address) {
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(static_cast<uintptr_t>(Address));
}

// A bare header without data; the walks over the list stop at this type, so it must be rewritten
// whenever the list grows.
void WriteEndHob(EFI_HOB_GENERIC_HEADER* End) {
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
}

//
// The table's services: each forwards to the current instance.
//
EFI_STATUS EFIAPI ServiceInstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  return PeiServices::Current().InstallPpi(PpiList);
}

EFI_STATUS EFIAPI ServiceReInstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                      const EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  return PeiServices::Current().ReInstallPpi(OldPpi, NewPpi);
}

EFI_STATUS EFIAPI ServiceLocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID* Guid, UINTN Instance,
                                   EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi) {
  return PeiServices::Current().LocatePpi(Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS EFIAPI ServiceGetHobList(const EFI_PEI_SERVICES**, VOID** HobList) {
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = PeiServices::Current().HobList();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ServiceCreateHob(const EFI_PEI_SERVICES**, UINT16 Type, UINT16 Length, VOID** Hob) {
  return PeiServices::Current().CreateHob(Type, Length, Hob);
}

EFI_STATUS EFIAPI ServiceReportStatusCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type,
                                          EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  return PeiServices::Current().ReportStatusCode(Type, Value, Instance, CallerId, Data);
}

}  // namespace

// Storage in 64-bit words keeps the HOBs 8-byte aligned; 100 bytes round up to 13 words, or 104
// bytes. The IDT buffer has one word more than the table needs, for the services pointer: 4104 / 8
// = 513 words.
PeiServices::PeiServices(size_t HobBytes)
    : HobWords_((HobBytes + 7) / 8, 0), Idt_((8 + kIdtBytes) / 8, 0) {
  Table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Table_.Hdr.Revision = PEI_SERVICES_REVISION;
  Table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Table_.InstallPpi = ServiceInstallPpi;
  Table_.ReInstallPpi = ServiceReInstallPpi;
  Table_.LocatePpi = ServiceLocatePpi;
  Table_.GetHobList = ServiceGetHobList;
  Table_.CreateHob = ServiceCreateHob;
  Table_.ReportStatusCode = ServiceReportStatusCode;

  // The hand-off table and the end HOB right behind it.
  EFI_HOB_HANDOFF_INFO_TABLE* Handoff = Phit();
  Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->EfiMemoryBottom = reinterpret_cast<uintptr_t>(HobWords_.data());
  Handoff->EfiMemoryTop = reinterpret_cast<uintptr_t>(HobLimit());
  Handoff->EfiFreeMemoryTop = Handoff->EfiMemoryTop;
  // This address is that of the end HOB itself, and free memory starts behind it, so the end HOB's
  // own bytes already count as used.
  Handoff->EfiEndOfHobList = Handoff->EfiMemoryBottom + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff->EfiFreeMemoryBottom = Handoff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  WriteEndHob(HobAt(Handoff->EfiEndOfHobList));

  // Every PEI image finds the table through the pointer below the IDT.
  const EFI_PEI_SERVICES** Services = Pointer();
  std::memcpy(Idt_.data(), &Services, sizeof(Services));
  sim::CpuState& Cpu = sim::Machine::Current().Cpu();
  // Word 0 holds the services pointer and the IDT starts at word 1, which puts the pointer in the
  // 8 bytes just below the base. The limit is the offset of the last byte, hence 4095.
  Cpu.IdtrBase = reinterpret_cast<uintptr_t>(Idt_.data() + 1);
  Cpu.IdtrLimit = kIdtBytes - 1;

  Previous_ = gCurrent;
  gCurrent = this;
}

PeiServices::~PeiServices() {
  gCurrent = Previous_;
  sim::CpuState& Cpu = sim::Machine::Current().Cpu();
  Cpu.IdtrBase = 0;
  Cpu.IdtrLimit = 0;
}

PeiServices& PeiServices::Current() { return *gCurrent; }

size_t PeiServices::HobBytesLeft() const {
  const auto* Handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(HobWords_.data());
  size_t Free = Handoff->EfiFreeMemoryTop - Handoff->EfiFreeMemoryBottom;
  // The comparison keeps the unsigned subtraction from wrapping when the reserve exceeds what is
  // free.
  return Free > HobReserve_ ? Free - HobReserve_ : 0;
}

void PeiServices::LimitHobBytesLeft(size_t Bytes) {
  // The old reserve has to go first, or the free space would be measured too small. With 1000
  // bytes free and a limit of 100 the reserve becomes 900, and after a 40-byte HOB 60 bytes are
  // left. A limit above the free space reserves nothing.
  HobReserve_ = 0;
  size_t Free = HobBytesLeft();
  HobReserve_ = Free > Bytes ? Free - Bytes : 0;
}

// Copies the list to a new buffer and shifts the addresses in the hand-off table by the distance.
// The old buffer is released on return, so pointers to HOBs taken before the move must not be used
// after it.
void PeiServices::MoveHobList() {
  std::vector<uint64_t> Moved(HobWords_);
  auto Distance = reinterpret_cast<uintptr_t>(Moved.data()) - reinterpret_cast<uintptr_t>(HobWords_.data());
  HobWords_.swap(Moved);
  EFI_HOB_HANDOFF_INFO_TABLE* Handoff = Phit();
  Handoff->EfiMemoryBottom += Distance;
  Handoff->EfiMemoryTop += Distance;
  Handoff->EfiFreeMemoryTop += Distance;
  Handoff->EfiFreeMemoryBottom += Distance;
  Handoff->EfiEndOfHobList += Distance;
}

// Returns data addresses in list order. They point into the HOB buffer itself and hold until
// MoveHobList.
std::vector<uint8_t*> PeiServices::GuidHobData(const EFI_GUID& Name) {
  std::vector<uint8_t*> Found;
  auto* Hob = reinterpret_cast<uint8_t*>(HobWords_.data());
  for (;;) {
    auto* Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return Found;
    }
    auto* Guid = reinterpret_cast<EFI_HOB_GUID_TYPE*>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && SameGuid(Guid->Name, Name)) {
      Found.push_back(Hob + sizeof(EFI_HOB_GUID_TYPE));
    }
    Hob += Header->HobLength;
  }
}

std::vector<size_t> PeiServices::GuidHobDataSizes(const EFI_GUID& Name) {
  std::vector<size_t> Sizes;
  for (uint8_t* Data : GuidHobData(Name)) {
    auto* Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Data - sizeof(EFI_HOB_GUID_TYPE));
    // HOB lengths are rounded up to 8, so the size includes padding: 5 bytes of data make a
    // 29-byte HOB, stored as 32, and read back as 8.
    Sizes.push_back(Header->HobLength - sizeof(EFI_HOB_GUID_TYPE));
  }
  return Sizes;
}

void* PeiServices::Locate(const EFI_GUID& Guid, size_t Instance) const {
  for (const EFI_PEI_PPI_DESCRIPTOR* Descriptor : Ppis_) {
    // Instance is counted down only on a GUID match, because && skips the right side otherwise;
    // instance 1 thus passes over one match and returns the second.
    if (SameGuid(*Descriptor->Guid, Guid) && Instance-- == 0) {
      return Descriptor->Ppi;
    }
  }
  return nullptr;
}

EFI_STATUS PeiServices::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  if (PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Remembered so that a list with a bad descriptor is taken back as a whole, including the
  // entries already added.
  size_t First = Ppis_.size();
  for (;; PpiList++) {
    if ((PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      Ppis_.resize(First);
      return EFI_INVALID_PARAMETER;
    }
    // Only the address is kept, so the caller's descriptors must outlive their entry here.
    Ppis_.push_back(PpiList);
    if ((PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS PeiServices::ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi, const EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The reference lets the new descriptor take over the old one's position, which leaves the order
  // for later lookups unchanged. The old one is matched by address, not by GUID.
  for (const EFI_PEI_PPI_DESCRIPTOR*& Slot : Ppis_) {
    if (Slot == OldPpi) {
      Slot = NewPpi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiServices::LocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** Descriptor,
                                  VOID** Ppi) {
  for (const EFI_PEI_PPI_DESCRIPTOR* Installed : Ppis_) {
    if (SameGuid(*Installed->Guid, *Guid) && Instance-- == 0) {
      // Either output may be null when the caller does not want it.
      if (Descriptor != nullptr) {
        *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(Installed);
      }
      if (Ppi != nullptr) {
        *Ppi = Installed->Ppi;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiServices::CreateHob(UINT16 Type, UINT16 Length, VOID** Hob) {
  EFI_HOB_HANDOFF_INFO_TABLE* Handoff = Phit();
  // Computed in size_t, since 16 bits could overflow: 541 becomes 544, but a length above 0xFFF8
  // would become 0x10000, which HobLength cannot hold and which is refused below.
  size_t Rounded = (static_cast<size_t>(Length) + 7) & ~static_cast<size_t>(7);
  if (Length > 0xFFF8) {
    return EFI_INVALID_PARAMETER;
  }
  if (Rounded > HobBytesLeft()) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The new HOB overwrites the end HOB, which is written again behind it. Only the rounded length
  // has to be free, as the end HOB's space was already set aside.
  EFI_HOB_GENERIC_HEADER* New = HobAt(Handoff->EfiEndOfHobList);
  New->HobType = Type;
  New->HobLength = static_cast<UINT16>(Rounded);
  New->Reserved = 0;
  Handoff->EfiEndOfHobList += Rounded;
  Handoff->EfiFreeMemoryBottom = Handoff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  WriteEndHob(HobAt(Handoff->EfiEndOfHobList));
  *Hob = New;
  return EFI_SUCCESS;
}

EFI_STATUS PeiServices::ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                         const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  // Looked up for every report, so a PPI replaced through ReInstallPpi takes effect at once.
  auto* Ppi = static_cast<EFI_PEI_PROGRESS_CODE_PPI*>(Locate(gEfiPeiStatusCodePpiGuid));
  if (Ppi == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Ppi->ReportStatusCode(Pointer(), Type, Value, Instance, CallerId, Data);
}

}  // namespace fakepei
