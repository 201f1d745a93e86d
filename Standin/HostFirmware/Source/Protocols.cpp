// The protocol database: handles, interfaces, open records, notifies and
// the lookups over them.
#include "Internal.h"

#include <algorithm>

namespace hostfw {
namespace {

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// The list keeps creation order, which the searches follow, and the set answers whether a pointer
// is a live handle. Both must change together.
HandleRecord *NewHandle() {
  auto *Handle = new HandleRecord;
  Handle->Order = Fw().NextOrder++;
  Fw().Handles.push_back(Handle);
  Fw().HandleSet.insert(Handle);
  return Handle;
}

// A handle lives only as long as it carries a protocol. The record may be gone after this call, so
// a caller has to ask AsHandle before using it again.
void DeleteHandleIfEmpty(HandleRecord *Handle) {
  if (!Handle->Protocols.empty()) {
    return;
  }
  Fw().Handles.remove(Handle);
  Fw().HandleSet.erase(Handle);
  delete Handle;
}

void NotifyInstalled(HandleRecord *Handle, const EFI_GUID &Guid, void *Pointer) {
  // Signalled after the walk: a notify may close its own event, and its
  // registration with it.
  std::vector<EFI_EVENT> ToSignal;
  for (auto &Registration : Fw().Registrations) {
    if (Registration->Guid == Guid) {
      // Every matching registration gets an entry of its own, so one listener taking its entry
      // does not hide the interface from another. The entries are queued before any event is
      // signalled, so a notify finds its interface waiting.
      Registration->Fresh.emplace_back(Handle, Pointer);
      ToSignal.push_back(Registration->Event);
    }
  }
  for (EFI_EVENT Event : ToSignal) {
    // An earlier signal in this loop may have led to this event being closed, so it is checked
    // again just before use.
    if (IsEvent(Event)) {
      Fw().Boot.SignalEvent(Event);
    }
  }
}

// Drops queued entries for an interface that is going away or being replaced. Otherwise a
// registration could later hand out a deleted handle or an old pointer.
void ForgetFresh(HandleRecord *Handle, void *Pointer) {
  for (auto &Registration : Fw().Registrations) {
    auto &Fresh = Registration->Fresh;
    Fresh.erase(std::remove_if(Fresh.begin(), Fresh.end(),
                               [&](const auto &Entry) {
                                 return Entry.first == Handle && (Pointer == nullptr || Entry.second == Pointer);
                               }),
                Fresh.end());
  }
}

// Stops every driver that holds the interface BY_DRIVER and drops the other
// open records. False when a driver would not let go (it is started again).
bool ReleaseOpeners(HandleRecord *Handle, Interface *Found) {
  // The agents are collected first because disconnecting a driver changes the list of open
  // records. A driver with several records is listed once.
  std::vector<EFI_HANDLE> Drivers;
  for (const OpenRecord &Open : Found->Opens) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
        std::find(Drivers.begin(), Drivers.end(), Open.Agent) == Drivers.end()) {
      Drivers.push_back(Open.Agent);
    }
  }
  for (EFI_HANDLE Driver : Drivers) {
    DisconnectController(Handle, Driver, nullptr);
  }
  Found = FindInterface(Handle, Found->Guid);
  // An interface that went away while its drivers stopped has no openers left, which counts as
  // released.
  if (Found == nullptr) {
    return true;
  }
  bool Held = false;
  for (auto It = Found->Opens.begin(); It != Found->Opens.end();) {
    // A BY_DRIVER record that is still here belongs to a driver that did not let go; it stays, as
    // the driver still uses the interface.
    if ((It->Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Held = true;
      ++It;
    } else {
      It = Found->Opens.erase(It);
    }
  }
  if (Held) {
    // Some drivers may have stopped before another one refused, so the handle is connected again
    // to bring them back.
    ConnectController(Handle, nullptr, nullptr, TRUE);
    return false;
  }
  return true;
}

bool SameDevicePathExists(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = DevicePathSize(Path);
  for (HandleRecord *Handle : Fw().Handles) {
    Interface *Existing = FindInterface(Handle, kDevicePathGuid);
    // The sizes are compared first, so memcmp stays inside both paths. The whole path counts, end
    // node included; a mere prefix is not the same path.
    if (Existing != nullptr && Existing->Pointer != nullptr &&
        DevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Existing->Pointer)) == Size &&
        std::memcmp(Existing->Pointer, Path, Size) == 0) {
      return true;
    }
  }
  return false;
}

// A shell around InstallInterface that adds the task priority check and accepts native interfaces
// only. Code inside the firmware calls InstallInterface directly and skips both.
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                           VOID *Pointer) {
  CheckTpl("InstallProtocolInterface", TPL_NOTIFY);
  if (Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return InstallInterface(Handle, *Protocol, Pointer);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Pointer) {
  CheckTpl("UninstallProtocolInterface", TPL_NOTIFY);
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return UninstallInterface(Handle, *Protocol, Pointer);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldPointer,
                                             VOID *NewPointer) {
  CheckTpl("ReinstallProtocolInterface", TPL_NOTIFY);
  HandleRecord *Record = AsHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *Found = FindInterface(Record, *Protocol);
  if (Found == nullptr || Found->Pointer != OldPointer) {
    return EFI_NOT_FOUND;
  }
  // The drivers must let go before the pointer is swapped, or they would go on using the old
  // interface. If one refuses, nothing has been replaced yet.
  if (!ReleaseOpeners(Record, Found)) {
    return EFI_ACCESS_DENIED;
  }
  Found = FindInterface(Record, *Protocol);
  // The queue entries with the old pointer go first, and NotifyInstalled then queues the new one,
  // so listeners see the replacement as a new arrival. Drivers are connected last, when the new
  // pointer is in place.
  ForgetFresh(Record, OldPointer);
  Found->Pointer = NewPointer;
  NotifyInstalled(Record, *Protocol, NewPointer);
  ConnectController(Record, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Pointer) {
  // The open is recorded with the firmware's own handle as agent and no controller, so it shows up
  // in OpenProtocolInformation. Such a record never blocks a driver or an uninstall.
  return OpenProtocol(Handle, Protocol, Pointer, Fw().FirmwareHandle, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// The address of the new record is the key the caller keeps. The record is held by unique_ptr so
// that its address stays put while the container changes. Interfaces installed before this call
// are not queued; the queue fills only from NotifyInstalled.
EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  CheckTpl("RegisterProtocolNotify", TPL_NOTIFY);
  if (Protocol == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Event == nullptr) {
    // Unregisters *Registration.
    auto &List = Fw().Registrations;
    // The key is only compared, not followed, so one that was already unregistered gives
    // EFI_NOT_FOUND.
    auto Found = std::find_if(List.begin(), List.end(), [&](auto &R) { return R.get() == *Registration; });
    if (Found == List.end()) {
      return EFI_NOT_FOUND;
    }
    List.erase(Found);
    return EFI_SUCCESS;
  }
  if (!IsEvent(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<NotifyRegistration>();
  Record->Guid = *Protocol;
  Record->Event = Event;
  *Registration = Record.get();
  Fw().Registrations.push_back(std::move(Record));
  return EFI_SUCCESS;
}

// Finds the key by comparing addresses, so a stale or foreign pointer is never followed and gives
// null.
NotifyRegistration *AsRegistration(void *Key) {
  for (auto &Registration : Fw().Registrations) {
    if (Registration.get() == Key) {
      return Registration.get();
    }
  }
  return nullptr;
}

// Handles a search finds, in creation order; ByRegisterNotify gives at most
// the next fresh one.
EFI_STATUS SearchHandles(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Protocol, void *Key, std::vector<HandleRecord *> *Out) {
  switch (Type) {
    case AllHandles:
      *Out = HandlesWith(nullptr);
      break;
    case ByProtocol:
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *Out = HandlesWith(Protocol);
      break;
    case ByRegisterNotify: {
      NotifyRegistration *Registration = AsRegistration(Key);
      if (Registration == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      // This takes the entry off the queue, so each arrival is reported once. LocateHandle must be
      // able to look without taking and handles this search type itself.
      if (!Registration->Fresh.empty()) {
        Out->push_back(Registration->Fresh.front().first);
        Registration->Fresh.pop_front();
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  return Out->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Protocol, VOID *Key, UINTN *BufferSize,
                               EFI_HANDLE *Buffer) {
  CheckTpl("LocateHandle", TPL_NOTIFY);
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<HandleRecord *> Found;
  if (Type == ByRegisterNotify) {
    // Look without taking, so that a too-small buffer loses nothing.
    NotifyRegistration *Registration = AsRegistration(Key);
    if (Registration == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Registration->Fresh.empty()) {
      return EFI_NOT_FOUND;
    }
    Found.push_back(Registration->Fresh.front().first);
  } else {
    // These two kinds of search have no queue to use up, so they can be repeated freely when the
    // buffer turns out too small.
    EFI_STATUS Status = SearchHandles(Type, Protocol, Key, &Found);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // The size is tested before the null check on Buffer, so a null Buffer with size zero asks how
  // much is needed. Three handles need 24 bytes where a pointer takes eight.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The entry is taken only now that nothing can fail any more. It is still the one found above,
  // as nothing in between touches the queue.
  if (Type == ByRegisterNotify) {
    AsRegistration(Key)->Fresh.pop_front();
  }
  std::copy(Found.begin(), Found.end(), Buffer);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// The array comes from pool and belongs to the caller, who frees it with FreePool. Both outputs
// are cleared early, so a failed search leaves a count of zero and a null pointer.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Protocol, VOID *Key, UINTN *Count,
                                     EFI_HANDLE **Buffer) {
  CheckTpl("LocateHandleBuffer", TPL_NOTIFY);
  if (Count == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Buffer = nullptr;
  std::vector<HandleRecord *> Found;
  EFI_STATUS Status = SearchHandles(Type, Protocol, Key, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  void *Pool = nullptr;
  // Goes through the boot services table, so the buffer appears in the leak accounting and is
  // subject to injected failures like any other request.
  Status = Fw().Boot.AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Pool);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(Found.begin(), Found.end(), static_cast<EFI_HANDLE *>(Pool));
  *Buffer = static_cast<EFI_HANDLE *>(Pool);
  *Count = Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Pointer) {
  CheckTpl("LocateProtocol", TPL_NOTIFY);
  if (Protocol == nullptr || Pointer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Pointer = nullptr;
  // With a registration the next queued interface is taken, and Protocol serves only for the null
  // check above. Repeated calls thus walk through the arrivals until EFI_NOT_FOUND.
  if (Registration != nullptr) {
    NotifyRegistration *Record = AsRegistration(Registration);
    if (Record == nullptr || Record->Fresh.empty()) {
      return EFI_NOT_FOUND;
    }
    *Pointer = Record->Fresh.front().second;
    Record->Fresh.pop_front();
    return EFI_SUCCESS;
  }
  // Handles are in creation order, so when several carry the protocol the oldest one wins, and
  // repeated calls give the same answer.
  for (HandleRecord *Handle : Fw().Handles) {
    if (Interface *Found = FindInterface(Handle, *Protocol)) {
      *Pointer = Found->Pointer;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Number of bytes of Path that the handle path Prefix matches (its nodes up
// to its end), or -1 when it is not a prefix.
long MatchingPrefix(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = DevicePathSize(Prefix);
  if (Size < END_DEVICE_PATH_LENGTH) {
    return -1;
  }
  // The end node is left out, since Path may go on where Prefix stops. A 24-byte path has a body
  // of 20; a path that is only an end node has a body of zero and matches everything with length
  // zero.
  size_t Body = Size - END_DEVICE_PATH_LENGTH;
  size_t Available = DevicePathSize(Path);
  // The length is tested first so that memcmp cannot read beyond Path.
  if (Available < Body + END_DEVICE_PATH_LENGTH || std::memcmp(Prefix, Path, Body) != 0) {
    return -1;
  }
  // The match must end on a node boundary of Path.
  const auto *Node = Path;
  size_t Offset = 0;
  // Adds up node lengths until the body is covered. Nodes of 12 and 8 bytes reach a body of 20
  // exactly; overshooting it, or meeting the end node early, is no match.
  while (Offset < Body && !IsEndNode(Node)) {
    Offset += NodeLength(Node);
    Node = NextNode(Node);
  }
  return Offset == Body ? (long)Body : -1;
}

// Picks the handle whose device path covers most of *Path. On success *Path is moved past the
// covered nodes and points at what is left, possibly just the end node; with a match of 20 bytes
// it moves by 20. On failure it is unchanged.
EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) {
  CheckTpl("LocateDevicePath", TPL_NOTIFY);
  if (Protocol == nullptr || Path == nullptr || *Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Best = nullptr;
  // Starting at -1 lets a match of length zero win while a failed match, also -1, never does.
  // Because the comparison is strict, the older handle wins between equal lengths.
  long BestLength = -1;
  for (HandleRecord *Handle : HandlesWith(Protocol)) {
    Interface *HandlePath = FindInterface(Handle, kDevicePathGuid);
    if (HandlePath == nullptr || HandlePath->Pointer == nullptr) {
      continue;
    }
    long Length = MatchingPrefix(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(HandlePath->Pointer), *Path);
    if (Length > BestLength) {
      Best = Handle;
      BestLength = Length;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A null Device is an error only when there is a match to return; without one the answer is
  // EFI_NOT_FOUND.
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Device = Best;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*Path) + BestLength);
  return EFI_SUCCESS;
}

// The caller frees the array, but its entries point into the handle's own records. They are good
// only while those protocols stay installed.
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
  CheckTpl("ProtocolsPerHandle", TPL_NOTIFY);
  HandleRecord *Record = AsHandle(Handle);
  if (Record == nullptr || Buffer == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  void *Pool = nullptr;
  if (EFI_ERROR(Fw().Boot.AllocatePool(EfiBootServicesData, Record->Protocols.size() * sizeof(EFI_GUID *), &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto **Guids = static_cast<EFI_GUID **>(Pool);
  size_t I = 0;
  for (Interface &Entry : Record->Protocols) {
    // Needs the loop variable to be a reference: the address of a copy would be dead after each
    // pass.
    Guids[I++] = &Entry.Guid;
  }
  *Buffer = Guids;
  *Count = I;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries, UINTN *Count) {
  CheckTpl("OpenProtocolInformation", TPL_NOTIFY);
  HandleRecord *Record = AsHandle(Handle);
  if (Record == nullptr || Protocol == nullptr || Entries == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *Found = FindInterface(Record, *Protocol);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A protocol nobody has open still yields a buffer and a count of zero, because pool requests of
  // zero bytes succeed.
  void *Pool = nullptr;
  if (EFI_ERROR(Fw().Boot.AllocatePool(EfiBootServicesData,
                                       Found->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Pool);
  size_t I = 0;
  for (const OpenRecord &Open : Found->Opens) {
    // The entries are copies, so later opens and closes do not change what the caller holds.
    Out[I++] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount};
  }
  *Entries = Out;
  *Count = I;
  return EFI_SUCCESS;
}

// Both members are the caller's own pointers, used only while the call that read them is running.
struct GuidAndInterface {
  EFI_GUID *Guid;
  void *Pointer;
};

// Reads the (GUID *, interface) pairs of a NULL-ended argument list.
std::vector<GuidAndInterface> ReadPairs(VA_LIST &Args) {
  std::vector<GuidAndInterface> Pairs;
  for (;;) {
    auto *Guid = VA_ARG(Args, EFI_GUID *);
    // The list ends at a null GUID with no interface after it, so the test must come before the
    // second argument is read.
    if (Guid == nullptr) {
      break;
    }
    Pairs.push_back({Guid, VA_ARG(Args, void *)});
  }
  return Pairs;
}

// Installs all pairs or none. The arguments are read into a vector first because the pairs are
// needed up to three times: for the path check, the installing and the undoing.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  CheckTpl("InstallMultipleProtocolInterfaces", TPL_NOTIFY);
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<GuidAndInterface> Pairs = ReadPairs(Args);
  VA_END(Args);
  // All device paths are checked before the first install, so a duplicate is refused with nothing
  // to undo. A device path names one device, hence a second handle with the same path is not
  // accepted.
  for (const auto &Pair : Pairs) {
    if (*Pair.Guid == kDevicePathGuid && Pair.Pointer != nullptr &&
        SameDevicePathExists(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Pair.Pointer))) {
      return EFI_ALREADY_STARTED;
    }
  }
  // Holds back notifies of TPL_NOTIFY and below until RestoreTPL, so that they find the handle
  // with the whole set and not half of it.
  EFI_TPL Old = Fw().Boot.RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Done = 0;
  for (; Done < Pairs.size(); ++Done) {
    Status = InstallInterface(Handle, *Pairs[Done].Guid, Pairs[Done].Pointer);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    // Done is the index that failed, so the ones before it are removed in reverse: a failure at
    // index 2 undoes 1 and then 0. If the handle was made by this call, removing its last protocol
    // deletes it, which is why the caller's variable is set back afterwards.
    while (Done-- > 0) {
      UninstallInterface(*Handle, *Pairs[Done].Guid, Pairs[Done].Pointer);
    }
    *Handle = Original;
  }
  Fw().Boot.RestoreTPL(Old);
  return Status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  CheckTpl("UninstallMultipleProtocolInterfaces", TPL_NOTIFY);
  VA_LIST Args;
  VA_START(Args, Handle);
  std::vector<GuidAndInterface> Pairs = ReadPairs(Args);
  VA_END(Args);
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Done = 0;
  for (; Done < Pairs.size(); ++Done) {
    // Removing the last protocol deletes the handle, and a further pair then fails because
    // UninstallInterface no longer knows the handle.
    Status = UninstallInterface(Handle, *Pairs[Done].Guid, Pairs[Done].Pointer);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    // Put back what this call took away; the handle may be new by now.
    EFI_HANDLE Target = AsHandle(Handle) != nullptr ? Handle : nullptr;
    // The pair at Done was not removed and is left out. If Target is null, the first install
    // creates a handle and stores it there, so the remaining pairs join it on the same handle.
    for (size_t I = 0; I < Done; ++I) {
      InstallInterface(&Target, *Pairs[I].Guid, Pairs[I].Pointer);
    }
    // Whatever stopped the loop, the caller sees this one status.
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Conflicts of a BY_DRIVER or EXCLUSIVE open with the records already there.
EFI_STATUS ResolveExclusiveOpen(HandleRecord *Handle, Interface *Found, EFI_HANDLE Agent, EFI_HANDLE Controller,
                                UINT32 Attributes) {
  bool WantsDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  bool WantsExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  std::vector<EFI_HANDLE> ToStop;
  for (const OpenRecord &Open : Found->Opens) {
    bool HasDriver = (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    bool HasExclusive = (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
    // The same agent repeating the same open is told so rather than refused; OpenProtocol still
    // hands it the pointer in that case.
    if (Open.Agent == Agent && Open.Attributes == Attributes && (HasDriver || HasExclusive)) {
      return EFI_ALREADY_STARTED;
    }
    // An exclusive open by another agent shuts out both kinds of request that come here.
    if (HasExclusive) {
      return EFI_ACCESS_DENIED;
    }
    if (HasDriver) {
      // If A holds the interface BY_DRIVER, B asking for BY_DRIVER is denied, while B asking for
      // EXCLUSIVE gets A put on the list to be stopped. A second driver open by A itself reports
      // that it is already started.
      if (!WantsExclusive) {
        return Open.Agent == Agent ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
      }
      ToStop.push_back(Open.Agent);
    }
  }
  (void)WantsDriver;
  (void)Controller;
  // Done after the walk, because a driver that stops closes its opens and so changes the list just
  // walked.
  for (EFI_HANDLE Holder : ToStop) {
    DisconnectController(Handle, Holder, nullptr);
  }
  Found = FindInterface(Handle, Found->Guid);
  if (Found == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // A driver that would not stop still has its record, and then the exclusive open fails.
  for (const OpenRecord &Open : Found->Opens) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  return EFI_SUCCESS;
}

// Compares the whole value and not single bits, so BY_DRIVER with EXCLUSIVE is the one combination
// accepted, and zero is refused.
bool IsValidAttributeSet(UINT32 Attributes) {
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The pointer is looked up in the set before anyone follows it, so a deleted or foreign handle
// gives null and does no harm. Handles from outside must come through here first.
HandleRecord *AsHandle(EFI_HANDLE Handle) {
  auto *Record = static_cast<HandleRecord *>(Handle);
  if (Record == nullptr || Fw().HandleSet.count(Record) == 0) {
    return nullptr;
  }
  return Record;
}

// The result points into the handle's list and stays good until that interface is removed. The
// caller must pass a live handle, as this is not checked here.
Interface *FindInterface(HandleRecord *Handle, const EFI_GUID &Guid) {
  for (Interface &Entry : Handle->Protocols) {
    if (Entry.Guid == Guid) {
      return &Entry;
    }
  }
  return nullptr;
}

// Returns a snapshot in creation order; a null Guid selects every handle. The vector survives
// changes to the handle list, but the handles in it may not.
std::vector<HandleRecord *> HandlesWith(const EFI_GUID *Guid) {
  std::vector<HandleRecord *> Found;
  for (HandleRecord *Handle : Fw().Handles) {
    if (Guid == nullptr || FindInterface(Handle, *Guid) != nullptr) {
      Found.push_back(Handle);
    }
  }
  return Found;
}

// Adds to an existing handle, or makes a new one when *Handle is null. A new handle is created
// only when no check is left that could fail, so a refused call leaves none behind.
EFI_STATUS InstallInterface(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Pointer) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = AsHandle(*Handle);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // One handle carries a GUID at most once. FindInterface and the removal by GUID in
    // UninstallInterface both depend on this.
    if (FindInterface(Record, Guid) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    Record = NewHandle();
  }
  Record->Protocols.push_back(Interface{Guid, Pointer, {}});
  *Handle = Record;
  // Comes last, so that a notify which looks at once finds the interface in place and the caller's
  // handle variable filled in.
  NotifyInstalled(Record, Guid, Pointer);
  return EFI_SUCCESS;
}

EFI_STATUS UninstallInterface(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Pointer) {
  HandleRecord *Record = AsHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *Found = FindInterface(Record, Guid);
  // The pointer must match too, so a caller cannot remove an interface that someone has since
  // replaced.
  if (Found == nullptr || Found->Pointer != Pointer) {
    return EFI_NOT_FOUND;
  }
  // Openers go first: while a driver holds on, the interface must stay, and the call ends with
  // nothing removed.
  if (!ReleaseOpeners(Record, Found)) {
    return EFI_ACCESS_DENIED;
  }
  ForgetFresh(Record, Pointer);
  Record->Protocols.remove_if([&](const Interface &Entry) { return Entry.Guid == Guid; });
  // Record must not be used after this line, since it is deleted when that was its last protocol.
  DeleteHandleIfEmpty(Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Pointer, EFI_HANDLE Agent,
                               EFI_HANDLE Controller, UINT32 Attributes) {
  CheckTpl("OpenProtocol", TPL_NOTIFY);
  if (Protocol == nullptr || !IsValidAttributeSet(Attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  // EFI_OPEN_PROTOCOL_TEST_PROTOCOL only asks whether the interface is there. It needs no Pointer,
  // writes none and leaves no open record.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && Pointer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = AsHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Plain lookups may name any agent or none. Opens that tie a driver, child or exclusive user to
  // the interface need live handles, since they are used later to stop drivers and to match
  // closes.
  bool NeedsAgent = (Attributes & (EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_BY_DRIVER |
                                   EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0;
  bool NeedsController = (Attributes & (EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_BY_DRIVER)) != 0;
  if ((NeedsAgent && AsHandle(Agent) == nullptr) || (NeedsController && AsHandle(Controller) == nullptr) ||
      (Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && Handle == Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *Found = FindInterface(Record, *Protocol);
  if (Found == nullptr) {
    if (Pointer != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      *Pointer = nullptr;
    }
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0) {
    EFI_STATUS Status = ResolveExclusiveOpen(Record, Found, Agent, Controller, Attributes);
    // Stopping drivers can remove the interface or even the whole handle, so the handle is checked
    // again before Record is touched.
    Found = AsHandle(Handle) != nullptr ? FindInterface(Record, *Protocol) : nullptr;
    // An agent that already has the interface gets the pointer along with the status, so it can go
    // on without a second open.
    if (Status == EFI_ALREADY_STARTED && Found != nullptr && Pointer != nullptr) {
      *Pointer = Found->Pointer;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Found == nullptr) {
      return EFI_UNSUPPORTED;
    }
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *Pointer = Found->Pointer;
    // Equal opens share one record. Opening twice with the same agent, controller and attributes
    // gives one record with OpenCount 2.
    for (OpenRecord &Open : Found->Opens) {
      if (Open.Agent == Agent && Open.Controller == Controller && Open.Attributes == Attributes) {
        ++Open.OpenCount;
        return EFI_SUCCESS;
      }
    }
    Found->Opens.push_back(OpenRecord{Agent, Controller, Attributes, 1});
  }
  return EFI_SUCCESS;
}

// Closing goes by agent and controller alone. It drops every matching record whatever its
// attributes or OpenCount, so one close ends two equal opens. An open made through HandleProtocol
// matches only the firmware handle with a null controller.
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  CheckTpl("CloseProtocol", TPL_NOTIFY);
  HandleRecord *Record = AsHandle(Handle);
  if (Record == nullptr || Protocol == nullptr || AsHandle(Agent) == nullptr ||
      (Controller != nullptr && AsHandle(Controller) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *Found = FindInterface(Record, *Protocol);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Before = Found->Opens.size();
  Found->Opens.remove_if([&](const OpenRecord &Open) { return Open.Agent == Agent && Open.Controller == Controller; });
  // An unchanged size means that no record matched, which tells the caller it had nothing open.
  return Found->Opens.size() == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

void InstallProtocolServices(EFI_BOOT_SERVICES &Boot) {
  Boot.InstallProtocolInterface = InstallProtocolInterface;
  Boot.ReinstallProtocolInterface = ReinstallProtocolInterface;
  Boot.UninstallProtocolInterface = UninstallProtocolInterface;
  Boot.HandleProtocol = HandleProtocol;
  Boot.RegisterProtocolNotify = RegisterProtocolNotify;
  Boot.LocateHandle = LocateHandle;
  Boot.LocateDevicePath = LocateDevicePath;
  Boot.OpenProtocol = OpenProtocol;
  Boot.CloseProtocol = CloseProtocol;
  Boot.OpenProtocolInformation = OpenProtocolInformation;
  Boot.ProtocolsPerHandle = ProtocolsPerHandle;
  Boot.LocateHandleBuffer = LocateHandleBuffer;
  Boot.LocateProtocol = LocateProtocol;
  Boot.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Boot.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
}

// Tears the database down without uninstalling: no driver is stopped and no event is signalled.
// The interfaces themselves belong to whoever installed them and are not freed. Registrations are
// dropped too, as their queues hold pointers to the deleted handles.
void FreeAllHandles() {
  Firmware &F = Fw();
  for (HandleRecord *Handle : F.Handles) {
    delete Handle;
  }
  F.Handles.clear();
  F.HandleSet.clear();
  F.Registrations.clear();
}

}  // namespace hostfw
