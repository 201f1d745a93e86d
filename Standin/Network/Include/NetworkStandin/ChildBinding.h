// A service binding of a stand-in and the children it made (host build
// only). CreateChild makes a child and installs its protocol on the handle
// given (a new one when it is NULL); DestroyChild takes the protocol off
// again and forgets the child. The stand-in says what a child is, installs
// Protocol() on its controller itself, and removes it again:
//
//   netstandin::ChildBinding<HttpChild> Children({
//       &gEfiHttpProtocolGuid,
//       [Owner] { return NewHttpChild(Owner); },             // nullptr: none made
//       [](HttpChild &C) -> VOID * { return &C.Protocol; },  // what the handle carries
//       [](HttpChild &C, bool FirmwareGone) { CloseConnection(&C); }});
//   Bs()->InstallProtocolInterface(&Controller, &gEfiHttpServiceBindingProtocolGuid,
//                                  EFI_NATIVE_INTERFACE, Children.Protocol());
//   ...
//   Children.RemoveAll();  // before the binding leaves the controller
//
// Forget runs once for every child that goes: destroyed, removed, or
// abandoned with a firmware that was stopped already (FirmwareGone: its
// handles and events went with it).
#pragma once

#include <HostFirmware/Harness.h>
#include <Protocol/ServiceBinding.h>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace netstandin {

template <typename Child>
class ChildBinding {
 public:
  struct Kind {
    EFI_GUID *Protocol = nullptr;
    std::function<std::unique_ptr<Child>()> Make;
    std::function<VOID *(Child &)> Interface;
    std::function<void(Child &, bool FirmwareGone)> Forget;
  };

  explicit ChildBinding(Kind What) : What(std::move(What)) {
    Binding = {CreateChild, DestroyChild};
    Live().push_back(this);
  }
  ~ChildBinding() { Live().erase(std::find(Live().begin(), Live().end(), this)); }
  ChildBinding(const ChildBinding &) = delete;
  ChildBinding &operator=(const ChildBinding &) = delete;

  EFI_SERVICE_BINDING_PROTOCOL *Protocol() { return &Binding; }
  const EFI_SERVICE_BINDING_PROTOCOL *Protocol() const { return &Binding; }

  // The children alive, in the order they were made.
  std::vector<Child *> Children() const {
    std::vector<Child *> All;
    for (const Entry &E : Made) {
      All.push_back(E.Made.get());
    }
    return All;
  }
  size_t Count() const { return Made.size(); }
  bool Holds(const Child *C) const {
    return std::any_of(Made.begin(), Made.end(), [C](const Entry &E) { return E.Made.get() == C; });
  }

  // Takes every child off its handle, whether a driver still has it open
  // or not, and forgets it.
  void RemoveAll() {
    while (!Made.empty()) {
      Entry &E = Made.front();
      Bs()->UninstallProtocolInterface(E.Handle, What.Protocol, What.Interface(*E.Made));
      Forget(Made.begin(), false);
    }
  }

  // Forgets every child of a firmware that was stopped already.
  void Abandon() {
    while (!Made.empty()) {
      Forget(Made.begin(), true);
    }
  }

 private:
  struct Entry {
    EFI_HANDLE Handle = nullptr;
    std::unique_ptr<Child> Made;
  };

  static EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }
  // Every binding alive, so that a caller's stale or foreign This is
  // refused rather than followed. Never destroyed: bindings held by other
  // static objects leave it at exit.
  static std::vector<ChildBinding *> &Live() {
    static auto *All = new std::vector<ChildBinding *>;
    return *All;
  }
  static ChildBinding *OwnerOf(EFI_SERVICE_BINDING_PROTOCOL *This) {
    auto At = std::find_if(Live().begin(), Live().end(),
                           [This](const ChildBinding *B) { return B->Protocol() == This; });
    return At == Live().end() ? nullptr : *At;
  }

  void Forget(typename std::list<Entry>::iterator At, bool FirmwareGone) {
    std::unique_ptr<Child> Gone = std::move(At->Made);
    Made.erase(At);
    if (What.Forget) {
      What.Forget(*Gone, FirmwareGone);
    }
  }

  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
    ChildBinding *Self = OwnerOf(This);
    if (Self == nullptr || ChildHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::unique_ptr<Child> C = Self->What.Make();
    if (C == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = Bs()->InstallProtocolInterface(ChildHandle, Self->What.Protocol, EFI_NATIVE_INTERFACE,
                                                       Self->What.Interface(*C));
    if (EFI_ERROR(Status)) {
      if (Self->What.Forget) {
        Self->What.Forget(*C, false);
      }
      return Status;
    }
    Self->Made.push_back(Entry{*ChildHandle, std::move(C)});
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
    ChildBinding *Self = OwnerOf(This);
    if (Self == nullptr || ChildHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto At = std::find_if(Self->Made.begin(), Self->Made.end(),
                           [ChildHandle](const Entry &E) { return E.Handle == ChildHandle; });
    if (At == Self->Made.end()) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = Bs()->UninstallProtocolInterface(ChildHandle, Self->What.Protocol, Self->What.Interface(*At->Made));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Self->Forget(At, false);
    return EFI_SUCCESS;
  }

  Kind What;
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  std::list<Entry> Made;
};

}  // namespace netstandin
