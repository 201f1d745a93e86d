// What the status-code modules' host tests need around the PEI test bed's
// bare foundation: the GUID HOBs of its list, its installed PPIs, and
// reports through its ReportStatusCode service.
#pragma once

#include <PeiTestBed.h>

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

#include <vector>

namespace statuscodetest {

class Foundation : public peitest::BareFoundation {
 public:
  // The data areas of the GUID HOBs named Name, in list order.
  template <typename T>
  std::vector<T*> GuidHobs(const EFI_GUID& Name) {
    std::vector<T*> Found;
    for (VOID* Hob = GetFirstGuidHob(&Name); Hob != nullptr; Hob = GetNextGuidHob(&Name, GET_NEXT_HOB(Hob))) {
      Found.push_back(static_cast<T*>(GET_GUID_HOB_DATA(Hob)));
    }
    return Found;
  }

  std::vector<size_t> GuidHobDataSizes(const EFI_GUID& Name) {
    std::vector<size_t> Sizes;
    for (VOID* Hob = GetFirstGuidHob(&Name); Hob != nullptr; Hob = GetNextGuidHob(&Name, GET_NEXT_HOB(Hob))) {
      Sizes.push_back(GET_GUID_HOB_DATA_SIZE(Hob));
    }
    return Sizes;
  }

  // Installed PPI descriptors, in installation order.
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> Ppis() {
    std::vector<const EFI_PEI_PPI_DESCRIPTOR*> Installed;
    for (INTN Index = 0; Index < Private().PpiData.PpiListEnd; Index++) {
      Installed.push_back(Private().PpiData.PpiListPtrs[Index].Ppi);
    }
    return Installed;
  }

  // The Instance-th PPI of Guid, or nullptr.
  template <typename T>
  T* Locate(const EFI_GUID& Guid, UINTN Instance = 0) {
    VOID* Ppi = nullptr;
    return PeiServicesLocatePpi(&Guid, Instance, nullptr, &Ppi) == EFI_SUCCESS ? static_cast<T*>(Ppi) : nullptr;
  }

  // Through the ReportStatusCode service, as every PEI image reports.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance = 0,
                    const EFI_GUID* CallerId = nullptr, const EFI_STATUS_CODE_DATA* Data = nullptr) {
    return (*Services())->ReportStatusCode(Services(), Type, Value, Instance, CallerId, Data);
  }
};

}  // namespace statuscodetest
