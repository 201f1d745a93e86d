// The driver model: connecting drivers to controllers (recursively through
// the children they create) and disconnecting them again.
#include "Internal.h"

#include <Protocol/DriverBinding.h>

#include <algorithm>

namespace hostfw {
namespace {

// Connects drivers by asking candidate bindings whether they support a controller and starting
// those that accept, and disconnects them through their Stop function. No table of running drivers
// is kept here. Who manages what is read back from the open records on the controller's protocols:
// BY_DRIVER marks a managing driver, BY_CHILD_CONTROLLER marks a child it made. Driver calls can
// create or delete handles, so lists are gathered before looping and handles are checked again
// with AsHandle before further use.
const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;

// Null covers both a value that AsHandle rejects and a handle without the binding protocol, so
// callers need only one test.
EFI_DRIVER_BINDING_PROTOCOL *BindingOn(EFI_HANDLE Handle) {
  HandleRecord *Record = AsHandle(Handle);
  Interface *Found = Record == nullptr ? nullptr : FindInterface(Record, kDriverBindingGuid);
  return Found == nullptr ? nullptr : static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Found->Pointer);
}

// The bindings to try: the ones the caller names first (image handles or
// binding handles, in the given order), then every other one by version,
// highest first.
std::vector<EFI_DRIVER_BINDING_PROTOCOL *> BindingsToTry(EFI_HANDLE *DriverImages) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> All;
  for (HandleRecord *Handle : HandlesWith(&kDriverBindingGuid)) {
    All.push_back(BindingOn(Handle));
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Ordered;
  // The caller's array ends at a null entry, and a null array simply means no preference. One
  // image may own several bindings, so the scan goes on after a match; the find keeps a binding
  // named twice from being listed twice.
  for (EFI_HANDLE *Image = DriverImages; Image != nullptr && *Image != nullptr; ++Image) {
    for (EFI_DRIVER_BINDING_PROTOCOL *Binding : All) {
      if ((Binding->ImageHandle == *Image || Binding->DriverBindingHandle == *Image) &&
          std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) {
        Ordered.push_back(Binding);
      }
    }
  }
  // Stable, so equal versions keep the order HandlesWith gave. With versions 0x10, 0x20, 0x10 and
  // the third one named by the caller, the result is third, second, first.
  std::stable_sort(All.begin(), All.end(), [](auto *A, auto *B) { return A->Version > B->Version; });
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : All) {
    if (std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) {
      Ordered.push_back(Binding);
    }
  }
  return Ordered;
}

EFI_STATUS ConnectSingle(EFI_HANDLE Controller, EFI_HANDLE *DriverImages, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Bindings = BindingsToTry(DriverImages);
  if (Bindings.empty()) {
    return EFI_NOT_FOUND;
  }
  bool Started = false;
  bool OneStarted;
  // Each successful start sends the scan back to the top, because the new driver may have
  // installed a protocol that an earlier binding was lacking. The loop must end, since each repeat
  // has used up one binding.
  do {
    OneStarted = false;
    for (auto &Binding : Bindings) {
      if (Binding == nullptr || AsHandle(Binding->DriverBindingHandle) == nullptr) {
        continue;
      }
      EFI_DRIVER_BINDING_PROTOCOL *Current = Binding;
      if (EFI_ERROR(Current->Supported(Current, Controller, Remaining))) {
        continue;
      }
      // Binding refers to the vector slot, so this strikes the entry out. It happens before Start,
      // so a failed Start is not retried, while a failed Supported leaves the binding in place for
      // the next pass.
      Binding = nullptr;  // tried once per connect
      if (!EFI_ERROR(Current->Start(Current, Controller, Remaining))) {
        Started = OneStarted = true;
        break;
      }
    }
  } while (OneStarted);
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Children of Controller: handles a driver opened Controller's protocols for
// BY_CHILD_CONTROLLER, optionally only those of one driver.
std::vector<EFI_HANDLE> ChildrenOf(HandleRecord *Controller, EFI_HANDLE Driver) {
  std::vector<EFI_HANDLE> Children;
  for (const Interface &Entry : Controller->Protocols) {
    for (const OpenRecord &Open : Entry.Opens) {
      // A child may hold several of the controller's protocols open; the find reports it once, so
      // Stop is not handed the same child twice.
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && (Driver == nullptr || Open.Agent == Driver) &&
          std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
        Children.push_back(Open.Controller);
      }
    }
  }
  return Children;
}

std::vector<EFI_HANDLE> DriversManaging(HandleRecord *Controller) {
  std::vector<EFI_HANDLE> Drivers;
  for (const Interface &Entry : Controller->Protocols) {
    for (const OpenRecord &Open : Entry.Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          std::find(Drivers.begin(), Drivers.end(), Open.Agent) == Drivers.end()) {
        Drivers.push_back(Open.Agent);
      }
    }
  }
  return Drivers;
}

// Stops in two steps: first the children, then, with a child count of zero, the controller itself.
// A driver that does not own OnlyChild is left running and counts as success.
EFI_STATUS DisconnectDriver(HandleRecord *Controller, EFI_HANDLE Driver, EFI_HANDLE OnlyChild) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOn(Driver);
  if (Binding == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Children = ChildrenOf(Controller, Driver);
  bool IsChild = OnlyChild != nullptr && std::find(Children.begin(), Children.end(), OnlyChild) != Children.end();
  if (OnlyChild != nullptr && !IsChild) {
    return EFI_SUCCESS;
  }
  std::vector<EFI_HANDLE> ToStop = OnlyChild != nullptr ? std::vector<EFI_HANDLE>{OnlyChild} : Children;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!ToStop.empty()) {
    Status = Binding->Stop(Binding, Controller, ToStop.size(), ToStop.data());
  }
  // Stopping children may have removed the controller, hence the new lookup. When one child was
  // named, the driver gives up the controller only if that was its last: with children A and B,
  // stopping A leaves it running for B.
  if (!EFI_ERROR(Status) && AsHandle(Controller) != nullptr &&
      (OnlyChild == nullptr || ChildrenOf(Controller, Driver).empty())) {
    Status = Binding->Stop(Binding, Controller, 0, nullptr);
  }
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImages, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                    BOOLEAN Recursive) {
  CheckTpl("ConnectController", TPL_CALLBACK);
  HandleRecord *Record = AsHandle(Controller);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConnectSingle(Controller, DriverImages, Remaining);
  // Children are visited even if no driver started on the controller now, as earlier connects may
  // have made some. Their results are dropped, and the caller's driver list and remaining path
  // apply only to the top controller.
  if (Recursive && AsHandle(Controller) != nullptr) {
    for (EFI_HANDLE Child : ChildrenOf(Record, nullptr)) {
      if (AsHandle(Child) != nullptr) {
        ConnectController(Child, nullptr, nullptr, TRUE);
      }
    }
  }
  return Status;
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  CheckTpl("DisconnectController", TPL_CALLBACK);
  HandleRecord *Record = AsHandle(Controller);
  if (Record == nullptr || (Driver != nullptr && AsHandle(Driver) == nullptr) ||
      (Child != nullptr && AsHandle(Child) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Copied up front, because the Stop calls below change the open records this list is built from.
  std::vector<EFI_HANDLE> Drivers = DriversManaging(Record);
  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_HANDLE Holder : Drivers) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = BindingOn(Holder);
    // Driver may be the handle that opened the protocols or the image handle owning that binding;
    // null selects all managing drivers.
    bool Named = Driver == nullptr || Holder == Driver || (Binding != nullptr && Binding->ImageHandle == Driver);
    if (!Named || AsHandle(Controller) == nullptr) {
      continue;
    }
    if (EFI_ERROR(DisconnectDriver(Record, Holder, Child))) {
      Result = EFI_DEVICE_ERROR;
    }
  }
  return Result;
}

void InstallDriverModelServices(EFI_BOOT_SERVICES &Boot) {
  Boot.ConnectController = ConnectController;
  Boot.DisconnectController = DisconnectController;
}

}  // namespace hostfw
