// Variable services: names under vendor GUIDs with attributes, size probes,
// deletes, appends and enumeration. Non-volatile variables are kept in the
// harness's own file (Config::VariableFile), never in the host's variables,
// so a second run sees what the first one wrote.
#include "Internal.h"

#include <cstdio>
#include <fstream>

namespace hostfw {
namespace {

// Answers the UEFI variable calls from one list, Fw().Variables, which holds volatile and
// non-volatile entries together. LoadVariables replaces the list with the file's records, and
// SetVariable changes it and has SaveVariables rewrite the whole file when a non-volatile entry is
// touched. LoadVariables also decides whether the file may be written at all, through
// VariableFileForeign, so it has to run before the first SetVariable. Enumeration follows the
// order of the list.
constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
// Limits the data of one variable, in bytes. LoadVariables treats a longer record as damaged, so
// lowering this makes it stop at records saved under the old limit.
constexpr size_t kMaximumVariableSize = 0x10000;
constexpr size_t kStoreSize = 0x100000;
// Eight bytes with no terminator, written and compared by sizeof. Changing them makes existing
// files count as foreign.
const char kFileMagic[8] = {'Q', 'U', 'I', 'L', 'V', 'A', 'R', '1'};

// The name of a CHAR16 string, bounded by Limit bytes when Limit != 0;
// false when it does not end within them.
bool ReadName(const CHAR16 *Name, size_t Limit, std::u16string *Out) {
  Out->clear();
  // The test asks whether the whole two-byte character fits before reading it: a Limit of 5 allows
  // indexes 0 and 1 only.
  for (size_t I = 0; Limit == 0 || (I + 1) * 2 <= Limit; ++I) {
    if (Name[I] == 0) {
      return true;
    }
    // Ends the scan of a name without a terminator when there is no Limit to do so.
    if (I > 0x10000) {
      return false;
    }
    Out->push_back(Name[I]);
  }
  return false;
}

// Name and GUID together identify a variable. The pointer leads into the list itself, so writes
// through it change the stored entry, and it is dead once that entry is removed.
Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) {
  for (Variable &Entry : Fw().Variables) {
    if (Entry.Name == Name && Entry.Guid == Guid) {
      return &Entry;
    }
  }
  return nullptr;
}

// Counts the name with its terminator, the data and a flat 32 bytes per entry: 4 characters and 10
// bytes of data make 8 + 2 + 10 + 32 = 52.
size_t StoreUse() {
  size_t Used = 0;
  for (const Variable &Entry : Fw().Variables) {
    Used += Entry.Name.size() * 2 + 2 + Entry.Data.size() + 32;
  }
  return Used;
}

// Writes the value's raw bytes in host order. Get must read the same types in the same sequence.
template <typename T>
void Put(std::ofstream &Out, const T &Value) {
  Out.write(reinterpret_cast<const char *>(&Value), sizeof Value);
}

void SaveVariables() {
  const std::string &Path = Fw().Settings.VariableFile;
  // With no path, or with a file that LoadVariables refused, variables live in memory only.
  if (Path.empty() || Fw().VariableFileForeign) {
    return;
  }
  // The new content goes to a file beside the old one and replaces it by rename, so a write that
  // stops halfway leaves the old file in place.
  std::string Temporary = Path + ".new";
  {
    // The stream's block ends before the rename, which closes the file and flushes its buffer
    // first.
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(kFileMagic, sizeof kFileMagic);
    for (const Variable &Entry : Fw().Variables) {
      if ((Entry.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
        continue;
      }
      Put(Out, Entry.Guid);
      Put(Out, Entry.Attributes);
      // The name length is in characters and the data length in bytes. The name is stored without
      // a terminator.
      Put(Out, (uint32_t)Entry.Name.size());
      Put(Out, (uint32_t)Entry.Data.size());
      Out.write(reinterpret_cast<const char *>(Entry.Name.data()), Entry.Name.size() * 2);
      Out.write(reinterpret_cast<const char *>(Entry.Data.data()), Entry.Data.size());
    }
    if (!Out) {
      std::fprintf(stderr, "host firmware: cannot write the variable file %s\n", Temporary.c_str());
      return;
    }
  }
  std::rename(Temporary.c_str(), Path.c_str());
}

EFI_STATUS EFIAPI GetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  CheckTpl("GetVariable", TPL_CALLBACK);
  std::u16string Key;
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr || !ReadName(Name, 0, &Key) || Key.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  Variable *Entry = Find(Key, *Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Done before the size check, so a size probe learns the attributes as well.
  if (Attributes != nullptr) {
    *Attributes = Entry->Attributes;
  }
  // A probe with size 0 and null Data ends here with the needed size. The null check has to come
  // after this, or such probes would fail as invalid.
  if (*DataSize < Entry->Data.size()) {
    *DataSize = Entry->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !Entry->Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Entry->Data.empty()) {
    std::memcpy(Data, Entry->Data.data(), Entry->Data.size());
  }
  *DataSize = Entry->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  CheckTpl("GetNextVariableName", TPL_CALLBACK);
  std::u16string Current;
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr || !ReadName(Name, *NameSize, &Current)) {
    return EFI_INVALID_PARAMETER;
  }
  auto &List = Fw().Variables;
  auto Next = List.begin();
  // An empty name starts the enumeration at the first entry. Otherwise the name and GUID must
  // match an entry still in the list, so deleting the entry last returned makes the next call
  // fail.
  if (!Current.empty()) {
    while (Next != List.end() && !(Next->Name == Current && Next->Guid == *Guid)) {
      ++Next;
    }
    if (Next == List.end()) {
      return EFI_INVALID_PARAMETER;
    }
    ++Next;
  }
  if (Next == List.end()) {
    return EFI_NOT_FOUND;
  }
  // Bytes including the terminator: 4 characters need 10. When the buffer is too small, Name and
  // Guid stay untouched, so the caller can retry from the same position with a larger one.
  UINTN Needed = (Next->Name.size() + 1) * 2;
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Next->Name.c_str(), Needed);
  *Guid = Next->Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  CheckTpl("SetVariable", TPL_CALLBACK);
  std::u16string Key;
  if (Name == nullptr || Guid == nullptr || !ReadName(Name, 0, &Key) || Key.empty() ||
      (DataSize != 0 && Data == nullptr) || (Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Runtime access is valid only together with boot service access.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) !=
      0) {
    return EFI_UNSUPPORTED;  // the harness keeps no authenticated variables
  }
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Append is a way of writing and not a property of the variable. Left in, it would break the
  // attribute comparison below.
  UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  Variable *Entry = Find(Key, *Guid);
  // A plain write with no data or no attributes deletes. This comes before the attribute
  // comparison, so a delete need not repeat the stored attributes. An append of zero bytes is not
  // a delete.
  bool Deletes = !Append && (DataSize == 0 || Stored == 0);
  if (Deletes) {
    if (Entry == nullptr) {
      return EFI_NOT_FOUND;
    }
    // Read now, because Entry points to nothing valid after the removal.
    bool WasNonVolatile = (Entry->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    Fw().Variables.remove_if([&](const Variable &V) { return &V == Entry; });
    if (WasNonVolatile) {
      SaveVariables();
    }
    return EFI_SUCCESS;
  }
  // Attributes are fixed when the variable is created; changing them takes a delete and a new
  // write.
  if (Entry != nullptr && Entry->Attributes != Stored) {
    return EFI_INVALID_PARAMETER;
  }
  // With 10 bytes stored and 6 given, an append makes 16 and a plain write makes 6.
  size_t NewSize = (Append && Entry != nullptr ? Entry->Data.size() : 0) + DataSize;
  // For a new variable, the name's bytes plus 34 match what StoreUse will count for it: 2 for the
  // terminator and 32 per entry. Keep the two in step.
  if (NewSize > kMaximumVariableSize ||
      StoreUse() - (Entry != nullptr ? Entry->Data.size() : 0) + NewSize + Key.size() * 2 + 34 > kStoreSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Entry == nullptr) {
    // Appending nothing to a missing variable succeeds without creating it.
    if (Append && DataSize == 0) {
      return EFI_SUCCESS;
    }
    Fw().Variables.push_back(Variable{*Guid, Key, Stored, {}});
    Entry = &Fw().Variables.back();
  }
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  // A plain write empties the old data first; an append keeps it, and the insert below serves
  // both.
  if (!Append) {
    Entry->Data.clear();
  }
  Entry->Data.insert(Entry->Data.end(), Bytes, Bytes + DataSize);
  if ((Stored & EFI_VARIABLE_NON_VOLATILE) != 0) {
    SaveVariables();
  }
  return EFI_SUCCESS;
}

// Attributes are only checked for being known and not zero. The figures are the same for any valid
// set, since all variables share one store.
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStore, UINT64 *RemainingStore,
                                    UINT64 *MaximumVariable) {
  if (MaximumStore == nullptr || RemainingStore == nullptr || MaximumVariable == nullptr || Attributes == 0 ||
      (Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  *MaximumStore = kStoreSize;
  *RemainingStore = kStoreSize - StoreUse();
  *MaximumVariable = kMaximumVariableSize;
  return EFI_SUCCESS;
}

// False on a short read, which is how LoadVariables finds the end of the file.
template <typename T>
bool Get(std::ifstream &In, T *Value) {
  return (bool)In.read(reinterpret_cast<char *>(Value), sizeof *Value);
}

}  // namespace

void InstallVariableServices(EFI_RUNTIME_SERVICES &Runtime) {
  Runtime.GetVariable = GetVariable;
  Runtime.GetNextVariableName = GetNextVariableName;
  Runtime.SetVariable = SetVariable;
  Runtime.QueryVariableInfo = QueryVariableInfo;
}

bool IsVariableFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return true;   // made at the first write
  }
  char Magic[sizeof kFileMagic];
  // A file of 1 to 7 bytes fails here with a count above 0 and is refused; a file of 0 bytes
  // passes.
  if (!In.read(Magic, sizeof Magic)) {
    return In.gcount() == 0 && In.eof();   // an empty file, as mktemp makes it
  }
  return std::memcmp(Magic, kFileMagic, sizeof Magic) == 0;
}

void LoadVariables() {
  // Starts from nothing, so a repeated call drops volatile variables and clears an earlier
  // refusal.
  Fw().Variables.clear();
  Fw().VariableFileForeign = false;
  const std::string &Path = Fw().Settings.VariableFile;
  if (Path.empty()) {
    return;
  }
  if (!IsVariableFile(Path)) {
    // Whatever the file holds belongs to someone else: keep the variables
    // in memory and leave it alone.
    std::fprintf(stderr, "host firmware: %s is not a variable file; variables stay in memory\n", Path.c_str());
    Fw().VariableFileForeign = true;
    return;
  }
  std::ifstream In(Path, std::ios::binary);
  // IsVariableFile used its own stream, so the magic is read again to reach the first record. A
  // missing or empty file ends here with an empty list.
  char Magic[sizeof kFileMagic];
  if (!In || !In.read(Magic, sizeof Magic)) {
    return;
  }
  for (;;) {
    Variable Entry{};
    uint32_t NameLength = 0, DataLength = 0;
    // The normal end of the file shows up as a failed read of the next GUID. Records already added
    // stay.
    if (!Get(In, &Entry.Guid) || !Get(In, &Entry.Attributes) || !Get(In, &NameLength) || !Get(In, &DataLength)) {
      return;
    }
    // Checked before the resizes, so a damaged length cannot ask for a huge buffer.
    if (NameLength == 0 || NameLength > 0x8000 || DataLength > kMaximumVariableSize) {
      std::fprintf(stderr, "host firmware: damaged record in %s; the rest is ignored\n", Path.c_str());
      return;
    }
    Entry.Name.resize(NameLength);
    Entry.Data.resize(DataLength);
    // A record cut off in its name or data is dropped whole, because it joins the list only after
    // both reads succeed.
    if (!In.read(reinterpret_cast<char *>(Entry.Name.data()), NameLength * 2) ||
        !In.read(reinterpret_cast<char *>(Entry.Data.data()), DataLength)) {
      return;
    }
    Fw().Variables.push_back(std::move(Entry));
  }
}

// Counts volatile and non-volatile entries alike.
size_t VariableCount() { return Fw().Variables.size(); }

}  // namespace hostfw
