// The DHCPv4 and DHCPv6 service bindings of the stand-in, the interface
// lookup and the clock helpers.
#include "Internal.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dhcpstandin {
namespace {

// Publishes DHCPv4 and DHCPv6 service bindings on controller handles and keeps a list of these
// services with the children made through them. Install resolves the Linux interface and installs
// the chosen bindings. The firmware then calls CreateChild and DestroyChild with nothing but a
// binding pointer, which BindingOf leads back to its service by comparing addresses. A child stays
// in its service's list until DestroyChild, Uninstall or an Install that finds a new firmware
// frees it. Services, settings, counters and the clock event are shared globals.
struct Service;

// The address of Binding is what the firmware hands back as This, so the object must stay put
// while it is installed.
struct ServiceBinding {
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  Service *Owner = nullptr;
  bool Ipv6 = false;
};

// Just the pointer that matches Ipv6 is set. Records are copied freely and own nothing by
// themselves; Forget is what deletes the child.
struct ChildRecord {
  EFI_HANDLE Handle = nullptr;
  bool Ipv6 = false;
  Dhcp4Child *V4 = nullptr;
  Dhcp6Child *V6 = nullptr;
};

struct Service {
  EFI_HANDLE Controller = nullptr;
  Interface On;
  ServiceBinding V4;
  ServiceBinding V6;
  bool HasV4 = false;
  bool HasV6 = false;
  std::list<ChildRecord> Children;
};

// Held by unique_ptr so that a Service keeps its address, which the firmware and each Owner
// pointer rely on.
std::list<std::unique_ptr<Service>> gServices;
Settings gSettings;
Counters gStats;
EFI_EVENT gClock = nullptr;

// Compares addresses without reading through This, so a null or unknown pointer simply yields
// nullptr.
ServiceBinding *BindingOf(EFI_SERVICE_BINDING_PROTOCOL *This) {
  for (auto &Entry : gServices) {
    if (Entry->HasV4 && &Entry->V4.Binding == This) {
      return &Entry->V4;
    }
    if (Entry->HasV6 && &Entry->V6.Binding == This) {
      return &Entry->V6;
    }
  }
  return nullptr;
}

EFI_GUID *ProtocolGuid(bool Ipv6) { return Ipv6 ? &gEfiDhcp6ProtocolGuid : &gEfiDhcp4ProtocolGuid; }
EFI_GUID *BindingGuid(bool Ipv6) {
  return Ipv6 ? &gEfiDhcp6ServiceBindingProtocolGuid : &gEfiDhcp4ServiceBindingProtocolGuid;
}

void *InterfaceOf(ChildRecord &Child) {
  return Child.Ipv6 ? (void *)Dhcp6Of(Child.V6) : (void *)Dhcp4Of(Child.V4);
}

// Deletes the child object but leaves the record in its list; the caller drops the record
// afterwards.
void Forget(ChildRecord &Child, bool FirmwareGone = false) {
  if (Child.Ipv6) {
    DeleteDhcp6Child(Child.V6, FirmwareGone);
  } else {
    DeleteDhcp4Child(Child.V4, FirmwareGone);
  }
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  ServiceBinding *Binding = BindingOf(This);
  if (Binding == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ChildRecord Child;
  Child.Ipv6 = Binding->Ipv6;
  if (Child.Ipv6) {
    Child.V6 = NewDhcp6Child(Binding->Owner->On);
  } else {
    Child.V4 = NewDhcp4Child(Binding->Owner->On);
  }
  EFI_STATUS Status = Bs()->InstallProtocolInterface(ChildHandle, ProtocolGuid(Child.Ipv6), EFI_NATIVE_INTERFACE,
                                                     InterfaceOf(Child));
  if (EFI_ERROR(Status)) {
    // The record is not in the list yet, so nothing else would delete the child.
    Forget(Child);
    return Status;
  }
  // Read after the install, because a null *ChildHandle makes the firmware create a new handle and
  // store it there.
  Child.Handle = *ChildHandle;
  Binding->Owner->Children.push_back(Child);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  ServiceBinding *Binding = BindingOf(This);
  if (Binding == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Children = Binding->Owner->Children;
  for (auto At = Children.begin(); At != Children.end(); ++At) {
    // One handle can carry a child of each version, so the handle alone does not identify the
    // record.
    if (At->Handle != ChildHandle || At->Ipv6 != Binding->Ipv6) {
      continue;
    }
    // Uninstalled before it is deleted: when the firmware refuses, the child and its record stay
    // intact.
    EFI_STATUS Status = Bs()->UninstallProtocolInterface(ChildHandle, ProtocolGuid(At->Ipv6), InterfaceOf(*At));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Forget(*At);
    Children.erase(At);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// Comparing the pointer as well as the status tells this service's binding from another one on the
// same handle.
bool StillInstalled(const Service &Entry) {
  VOID *Found = nullptr;
  const ServiceBinding &Any = Entry.HasV4 ? Entry.V4 : Entry.V6;
  return !EFI_ERROR(Bs()->HandleProtocol(Entry.Controller, BindingGuid(Any.Ipv6), &Found)) && Found == &Any.Binding;
}

}  // namespace

Bytes MakeRecord(const Bytes &Message) {
  // A 300 byte message gives a 308 byte record with Size 308 and Length 300.
  Bytes Record(8 + Message.size());
  uint32_t Size = (uint32_t)Record.size(), Length = (uint32_t)Message.size();
  std::memcpy(Record.data(), &Size, 4);
  std::memcpy(Record.data() + 4, &Length, 4);
  if (!Message.empty()) {
    std::memcpy(Record.data() + 8, Message.data(), Message.size());
  }
  return Record;
}

// Relies on Length alone, so the caller must pass a record with at least 8 + Length bytes.
Bytes MessageOfRecord(const void *Record) {
  uint32_t Length;
  std::memcpy(&Length, static_cast<const uint8_t *>(Record) + 4, 4);
  const uint8_t *Start = static_cast<const uint8_t *>(Record) + 8;
  return Bytes(Start, Start + Length);
}

bool FindInterface(const std::string &Name, Interface *Found) {
  int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The name needs room for its closing zero, which the zeroed Request supplies.
  if (Fd < 0 || Name.empty() || Name.size() >= IFNAMSIZ) {
    if (Fd >= 0) {
      close(Fd);
    }
    return false;
  }
  ifreq Request{};
  std::memcpy(Request.ifr_name, Name.c_str(), Name.size());
  bool Ok = ioctl(Fd, SIOCGIFINDEX, &Request) == 0;
  // The index and the hardware address share a union in ifreq, so the index is copied out before
  // the second ioctl overwrites it.
  Found->Index = Request.ifr_ifindex;
  Ok = Ok && ioctl(Fd, SIOCGIFHWADDR, &Request) == 0;
  std::memcpy(Found->Mac, Request.ifr_hwaddr.sa_data, 6);
  Found->Name = Name;
  close(Fd);
  return Ok;
}

void IdleStep(int Fd) {
  if (Fd >= 0) {
    pollfd Wait{Fd, POLLIN, 0};
    // The nanoseconds must stay below one second: a setting of 200 gives 200000 ns.
    timespec Limit{0, (long)gSettings.PollWaitUs * 1000};
    ppoll(&Wait, 1, &Limit, nullptr);
  }
  // A timer that is never due: checking it lets virtual time pass.
  if (gClock == nullptr) {
    Bs()->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &gClock);
  }
  Bs()->CheckEvent(gClock);
}

// One millisecond is 1000000 ns, which gives 10000 units.
uint64_t Now100ns() { return hostfw::NowNs() / 100; }

EFI_HANDLE Install(EFI_HANDLE Controller, const Options &Choice) {
  // An empty list passes this test too, so a first Install also resets settings and counters;
  // values set through Configure before it are lost.
  if (std::none_of(gServices.begin(), gServices.end(), [](const auto &Entry) { return StillInstalled(*Entry); })) {
    // A firmware of its own: what the earlier one held went with it.
    for (auto &Entry : gServices) {
      for (auto &Child : Entry->Children) {
        Forget(Child, true);
      }
    }
    gServices.clear();
    gStats = Counters();
    gSettings = Settings();
    gClock = nullptr;
  }
  auto Entry = std::make_unique<Service>();
  if (!FindInterface(Choice.Interface, &Entry->On)) {
    return nullptr;
  }
  EFI_HANDLE Handle = Controller;
  // Entry.get() stays valid when the unique_ptr is moved into gServices below.
  Entry->V4 = {{CreateChild, DestroyChild}, Entry.get(), false};
  Entry->V6 = {{CreateChild, DestroyChild}, Entry.get(), true};
  // A null Controller makes the firmware create a handle here, and the second binding then lands
  // on the same one.
  if (Choice.Dhcp4 && EFI_ERROR(Bs()->InstallProtocolInterface(&Handle, &gEfiDhcp4ServiceBindingProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, &Entry->V4.Binding))) {
    return nullptr;
  }
  Entry->HasV4 = Choice.Dhcp4;
  if (Choice.Dhcp6 && EFI_ERROR(Bs()->InstallProtocolInterface(&Handle, &gEfiDhcp6ServiceBindingProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, &Entry->V6.Binding))) {
    // Takes the first binding back, since Entry is freed on return.
    if (Entry->HasV4) {
      Bs()->UninstallProtocolInterface(Handle, &gEfiDhcp4ServiceBindingProtocolGuid, &Entry->V4.Binding);
    }
    return nullptr;
  }
  Entry->HasV6 = Choice.Dhcp6;
  Entry->Controller = Handle;
  gServices.push_back(std::move(Entry));
  return Handle;
}

void Uninstall(EFI_HANDLE Controller) {
  for (auto At = gServices.begin(); At != gServices.end(); ++At) {
    Service *Entry = At->get();
    if (Entry->Controller != Controller) {
      continue;
    }
    // Children go before the bindings, while the service that holds their records still exists.
    for (auto &Child : Entry->Children) {
      Bs()->UninstallProtocolInterface(Child.Handle, ProtocolGuid(Child.Ipv6), InterfaceOf(Child));
      Forget(Child);
    }
    Entry->Children.clear();
    if (Entry->HasV4) {
      Bs()->UninstallProtocolInterface(Controller, &gEfiDhcp4ServiceBindingProtocolGuid, &Entry->V4.Binding);
    }
    if (Entry->HasV6) {
      Bs()->UninstallProtocolInterface(Controller, &gEfiDhcp6ServiceBindingProtocolGuid, &Entry->V6.Binding);
    }
    // Frees the binding structures, so it comes after both uninstalls; At is invalid from here on.
    gServices.erase(At);
    return;
  }
}

Settings &Configure() { return gSettings; }
Counters Stats() { return gStats; }
Counters &MutableStats() { return gStats; }

size_t LiveChildren() {
  size_t Count = 0;
  for (const auto &Entry : gServices) {
    Count += Entry->Children.size();
  }
  return Count;
}

}  // namespace dhcpstandin
