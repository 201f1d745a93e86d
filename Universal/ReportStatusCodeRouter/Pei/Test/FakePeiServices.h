// A small PEI foundation for the host tests of the status-code modules: a
// services table with the PPI, HOB and status-code services they use, a HOB
// list in a buffer of its own, and the table pointer below a simulated IDT.
#pragma once

#include <PiPei.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fakepei {

class PeiServices {
 public:
  // A HOB list of HobBytes (hand-off table and end HOB included).
  explicit PeiServices(size_t HobBytes = 64 * 1024);
  ~PeiServices();
  PeiServices(const PeiServices&) = delete;
  PeiServices& operator=(const PeiServices&) = delete;

  // The instance in use (the last one made), and what PEIMs receive.
  static PeiServices& Current();
  const EFI_PEI_SERVICES** Pointer() { return &TablePointer_; }

  // HOB list.
  void* HobList() { return HobWords_.data(); }
  size_t HobBytesLeft() const;
  void LimitHobBytesLeft(size_t Bytes);   // keep at most Bytes free for new HOBs
  // Moves the whole list to new memory, as the migration to permanent memory
  // does, and frees the old copy (so a stale pointer shows under ASan).
  void MoveHobList();
  // The data areas of the GUID HOBs named Name, in list order, and their sizes.
  std::vector<uint8_t*> GuidHobData(const EFI_GUID& Name);
  std::vector<size_t> GuidHobDataSizes(const EFI_GUID& Name);

  // PPI database: installed descriptors in installation order.
  const std::vector<const EFI_PEI_PPI_DESCRIPTOR*>& Ppis() const { return Ppis_; }
  // The Instance-th PPI of Guid, or nullptr.
  void* Locate(const EFI_GUID& Guid, size_t Instance = 0) const;

  // Services (also reachable through the table).
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi, const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
  EFI_STATUS LocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** Descriptor, VOID** Ppi);
  EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, VOID** Hob);
  // The ReportStatusCode service: forwards to the first status-code PPI.
  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data);

 private:
  EFI_HOB_HANDOFF_INFO_TABLE* Phit() { return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(HobWords_.data()); }
  uint8_t* HobLimit() { return reinterpret_cast<uint8_t*>(HobWords_.data() + HobWords_.size()); }

  std::vector<uint64_t> HobWords_;   // 8-aligned storage of the list
  std::vector<uint64_t> Idt_;        // 8 bytes for the table pointer, then the IDT
  size_t HobReserve_ = 0;            // bytes at the end that new HOBs may not use
  EFI_PEI_SERVICES Table_{};
  const EFI_PEI_SERVICES* TablePointer_ = &Table_;
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> Ppis_;
  PeiServices* Previous_ = nullptr;
};

}  // namespace fakepei
