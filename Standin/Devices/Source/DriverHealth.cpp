// Driver-health instances with scripted reports: the driver as a whole, and
// each controller (or controller and child) it was given. Repair moves a
// report to the state scripted for after the repair.
#include "Internal.h"

#include <Protocol/ComponentName2.h>
#include <Protocol/HiiDatabase.h>

#include "DriverSetupHii.h"

#include <algorithm>

namespace devices {
namespace {

// Publishes scripted driver-health instances on the boot services and answers queries about them
// from memory. Adding an instance copies its script into a heap object whose protocol tables the
// firmware then points at; each later call finds that object again by comparing table addresses or
// handles. Status reads and repairs work on the copied script, so a repair or a changed state
// shows in the next query, and counters record the traffic. The install entry point here also
// clears the state of all device kinds before it binds the PCI drivers, so it has to run before
// devices are added.
struct HealthInstance {
  EFI_DRIVER_HEALTH_PROTOCOL Protocol;  // first
  EFI_COMPONENT_NAME2_PROTOCOL Names;
  HealthScript Script;
  HealthCalls Calls;
  EFI_HANDLE Handle = nullptr;
  std::string Languages = "en-US";
};
// Held by pointer because the firmware keeps the addresses of Protocol and Names inside each
// instance; these must not move when the list grows.
std::list<std::unique_ptr<HealthInstance>> gInstances;

HealthInstance *InstanceOf(EFI_DRIVER_HEALTH_PROTOCOL *This) {
  for (auto &Instance : gInstances) {
    if (&Instance->Protocol == This) {
      return Instance.get();
    }
  }
  return nullptr;
}

// Both handles must match exactly, so a report scripted for a controller alone is found only with
// a null Child. With duplicate pairs the first report wins.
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
  // Both optional outputs are cleared before the lookup, so a caller that gets EFI_UNSUPPORTED
  // does not read a stale pointer.
  if (Messages != nullptr) {
    *Messages = nullptr;
  }
  if (Form != nullptr) {
    *Form = nullptr;
  }
  // A null Controller asks about the driver as a whole. A Child without a Controller is invalid,
  // yet the query is still counted and Status still written.
  if (Controller == nullptr) {
    Instance->Calls.DriverQueries++;
    *Status = Instance->Script.Driver;
    return Child == nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  // Counted before the lookup, so queries for unknown controllers count too.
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
    // The array has no length of its own; an entry with a null HII handle ends it. Two messages
    // give three entries.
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
    // Progress is reported as 1 of 2, then 2 of 2, before the state changes: a callback that
    // queries the health still sees the old status.
    Notify(1, 2);
    Notify(2, 2);
  }
  // Only the matching report changes; Script.Driver keeps its value until SetHealth is called with
  // a null Controller.
  Report->Status = Report->AfterRepair;
  return EFI_SUCCESS;
}

// Answers with one of the scripted names, in English only.
EFI_STATUS ScriptedName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name,
                        std::u16string HealthScript::*Which) {
  for (auto &Instance : gInstances) {
    if (&Instance->Names != This) {
      continue;
    }
    // The caller gets a pointer into this string, not a copy, so it is valid only while the
    // instance lives and its script is unchanged.
    const std::u16string &Text = Instance->Script.*Which;
    if (Language == nullptr || Name == nullptr || std::string(Language) != "en-US" || Text.empty()) {
      return EFI_UNSUPPORTED;
    }
    *Name = const_cast<CHAR16 *>(Text.c_str());
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  return ScriptedName(This, Language, Name, &HealthScript::DriverName);
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE, EFI_HANDLE, CHAR8 *Language,
                                    CHAR16 **Name) {
  return ScriptedName(This, Language, Name, &HealthScript::ControllerName);
}

}  // namespace

EFI_HANDLE AddDriverHealth(const HealthScript &Script) {
  auto Instance = std::make_unique<HealthInstance>();
  Instance->Protocol = {GetHealthStatus, Repair};
  Instance->Script = Script;
  // The language pointer refers to the instance's own string, which stays put because only the
  // owning pointer is moved into the list later.
  Instance->Names = {GetDriverName, GetControllerName, Instance->Languages.data()};
  EFI_STATUS Status = Bs()->InstallProtocolInterface(&Instance->Handle, &gEfiDriverHealthProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &Instance->Protocol);
  // One name is enough to add the protocol; the name left empty then answers EFI_UNSUPPORTED.
  if (!EFI_ERROR(Status) && (!Script.ControllerName.empty() || !Script.DriverName.empty())) {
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
    // A null Controller sets the state of the driver itself. A pair without a report is ignored;
    // no report is created.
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

namespace {

// A list, so that adding a path leaves the earlier vectors in place; the firmware holds pointers
// to their bytes.
std::list<std::vector<uint8_t>> gControllerPaths;

}  // namespace

// Frees the memory without uninstalling any protocol, so it belongs to the change to a new
// firmware.
void ForgetDriverHealth() {
  gInstances.clear();
  gControllerPaths.clear();
}

namespace {

// The driver's configuration form set under its controller.
EFI_HII_HANDLE AddDriverSetupForm(EFI_HANDLE Owner) {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(Bs()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database))) {
    return nullptr;
  }
  // Each blob is its own 32-bit length, then its packages.
  std::vector<uint8_t> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const uint8_t *Blob : {(const uint8_t *)DriverSetupStrings, (const uint8_t *)DriverSetupBin}) {
    uint32_t Length;
    std::memcpy(&Length, Blob, 4);
    // Length counts its own four bytes: a blob of length 100 adds the 96 bytes after them.
    List.insert(List.end(), Blob + 4, Blob + Length);
  }
  List.insert(List.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  EFI_GUID Guid = DRIVER_SETUP_FORMSET_GUID;
  // Taken only after the last insert, since growing the vector may move its bytes. The total
  // length likewise covers the header and the end package.
  auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data());
  std::memcpy(&Header->PackageListGuid, &Guid, sizeof Guid);
  Header->PackageLength = (UINT32)List.size();
  EFI_HII_HANDLE Handle = nullptr;
  return EFI_ERROR(Database->NewPackageList(Database, Header, Owner, &Handle)) ? nullptr : Handle;
}

}  // namespace

std::vector<EFI_HANDLE> AddDriverHealthStates(const std::vector<EFI_DRIVER_HEALTH_STATUS> &States) {
  std::vector<EFI_HANDLE> Added;
  for (size_t N = 0; N < States.size(); N++) {
    EFI_DRIVER_HEALTH_STATUS State = States[N];
    // One digit only: index 10 shows as 0 again.
    std::u16string Number(1, (char16_t)(u'0' + N % 10));
    HealthScript Script;
    Script.Driver = State;
    Script.DriverName = u"Driver " + Number;
    Script.ControllerName = u"Disk " + Number;
    if (State != EfiDriverHealthStatusHealthy) {
      gControllerPaths.push_back(WithEnd(PciPath((uint8_t)(0x10 + N))));
      HealthReport Report;
      // Report.Controller starts null, so the firmware makes a new handle. If that fails, the
      // state is skipped and the result is shorter than States.
      if (EFI_ERROR(Bs()->InstallProtocolInterface(&Report.Controller, &gEfiDevicePathProtocolGuid,
                                                   EFI_NATIVE_INTERFACE, gControllerPaths.back().data()))) {
        continue;
      }
      Report.Status = State;
      Report.AfterRepair = EfiDriverHealthStatusHealthy;
      if (State == EfiDriverHealthStatusConfigurationRequired) {
        // Needs the controller handle made above, as that handle owns the form set.
        Report.Form = AddDriverSetupForm(Report.Controller);
      }
      Script.Reports.push_back(Report);
    }
    Added.push_back(AddDriverHealth(Script));
  }
  return Added;
}

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  // Bs() takes the boot services from the running firmware, so another system table would not be
  // the one used.
  if (SystemTable == nullptr || SystemTable != hostfw::SystemTable()) {
    return EFI_INVALID_PARAMETER;
  }
  ForgetPciFunctions();
  ForgetLoadFiles();
  ForgetDriverHealth();
  return InstallPciDrivers();
}

}  // namespace devices
