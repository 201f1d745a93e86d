// Driver-health instances with scripted reports: the driver as a whole, and
// each controller (or controller and child) it was given. Repair moves a
// report to the state scripted for after the repair.
#include "Internal.h"

#include <Protocol/ComponentName2.h>

#include <algorithm>

namespace devices {
namespace {

struct HealthInstance {
  EFI_DRIVER_HEALTH_PROTOCOL Protocol;  // first
  EFI_COMPONENT_NAME2_PROTOCOL Names;
  HealthScript Script;
  HealthCalls Calls;
  EFI_HANDLE Handle = nullptr;
  std::string Languages = "en-US";
};
std::list<std::unique_ptr<HealthInstance>> gInstances;

HealthInstance *InstanceOf(EFI_DRIVER_HEALTH_PROTOCOL *This) {
  for (auto &Instance : gInstances) {
    if (&Instance->Protocol == This) {
      return Instance.get();
    }
  }
  return nullptr;
}

HealthReport *ReportOf(HealthInstance &Instance, EFI_HANDLE Controller, EFI_HANDLE Child) {
  for (HealthReport &Report : Instance.Script.Reports) {
    if (Report.Controller == Controller && Report.Child == Child) {
      return &Report;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_HEALTH_STATUS *Status, EFI_DRIVER_HEALTH_HII_MESSAGE **Messages,
                                  EFI_HII_HANDLE *Form) {
  HealthInstance *Instance = InstanceOf(This);
  if (Instance == nullptr || Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Messages != nullptr) {
    *Messages = nullptr;
  }
  if (Form != nullptr) {
    *Form = nullptr;
  }
  if (Controller == nullptr) {
    Instance->Calls.DriverQueries++;
    *Status = Instance->Script.Driver;
    return Child == nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  Instance->Calls.ControllerQueries++;
  HealthReport *Report = ReportOf(*Instance, Controller, Child);
  if (Report == nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Status = Report->Status;
  if (Messages != nullptr && !Report->Messages.empty()) {
    std::vector<EFI_DRIVER_HEALTH_HII_MESSAGE> List;
    for (const auto &[Hii, Id] : Report->Messages) {
      List.push_back({Hii, Id, 0});
    }
    List.push_back({nullptr, 0, 0});
    *Messages = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(PoolCopy(List.data(), List.size() * sizeof List[0]));
    if (*Messages == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (Form != nullptr) {
    *Form = Report->Form;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
  HealthInstance *Instance = InstanceOf(This);
  HealthReport *Report = Instance == nullptr ? nullptr : ReportOf(*Instance, Controller, Child);
  if (Report == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Instance->Calls.Repairs++;
  if (Notify != nullptr) {
    Notify(1, 2);
    Notify(2, 2);
  }
  Report->Status = Report->AfterRepair;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *, CHAR8 *, CHAR16 **) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE,
                                    CHAR8 *Language, CHAR16 **Name) {
  for (auto &Instance : gInstances) {
    if (&Instance->Names == This) {
      if (Language == nullptr || Name == nullptr || std::string(Language) != "en-US") {
        return EFI_UNSUPPORTED;
      }
      *Name = const_cast<CHAR16 *>(Instance->Script.ControllerName.c_str());
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_HANDLE AddDriverHealth(const HealthScript &Script) {
  auto Instance = std::make_unique<HealthInstance>();
  Instance->Protocol = {GetHealthStatus, Repair};
  Instance->Script = Script;
  Instance->Names = {GetDriverName, GetControllerName, Instance->Languages.data()};
  EFI_STATUS Status = Bs()->InstallProtocolInterface(&Instance->Handle, &gEfiDriverHealthProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &Instance->Protocol);
  if (!EFI_ERROR(Status) && !Script.ControllerName.empty()) {
    Status = Bs()->InstallProtocolInterface(&Instance->Handle, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Instance->Names);
  }
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  gInstances.push_back(std::move(Instance));
  return gInstances.back()->Handle;
}

void SetHealth(EFI_HANDLE DriverHealth, EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS Status) {
  for (auto &Instance : gInstances) {
    if (Instance->Handle != DriverHealth) {
      continue;
    }
    if (Controller == nullptr) {
      Instance->Script.Driver = Status;
    } else if (HealthReport *Report = ReportOf(*Instance, Controller, Child)) {
      Report->Status = Status;
    }
  }
}

HealthCalls HealthCallsOf(EFI_HANDLE DriverHealth) {
  for (auto &Instance : gInstances) {
    if (Instance->Handle == DriverHealth) {
      return Instance->Calls;
    }
  }
  return {};
}

void ForgetDriverHealth() { gInstances.clear(); }

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr || SystemTable != hostfw::SystemTable()) {
    return EFI_INVALID_PARAMETER;
  }
  ForgetPciFunctions();
  ForgetLoadFiles();
  ForgetDriverHealth();
  return InstallPciDrivers();
}

}  // namespace devices
