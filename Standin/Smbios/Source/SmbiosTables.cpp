// The SMBIOS protocol over a list of structures, and the table files of
// dmidecode's binary dumps.
//
// Each structure is kept as its own byte copy (formatted area and string
// set), in table order; GetNext hands out a pointer to that copy, which
// stays valid until the structure is removed or a new Install().
#include <SmbiosTables/SmbiosTables.h>

#include <Protocol/Smbios.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>

namespace smbiosstd {
namespace {

struct Record {
  EFI_SMBIOS_HANDLE Handle;
  EFI_HANDLE Producer;
  std::vector<uint8_t> Bytes;
};

struct Service {
  EFI_SMBIOS_PROTOCOL Protocol{};
  std::list<Record> Records;  // table order; a list keeps each copy in place
};

Service &State() {
  static Service S;
  return S;
}

// The size of the structure at Offset (formatted area and string set), or
// 0 when it does not fit in Size bytes.
size_t StructureSize(const uint8_t *Table, size_t Size, size_t Offset) {
  if (Offset > Size || Size - Offset < sizeof(SMBIOS_STRUCTURE)) return 0;
  size_t Formatted = Table[Offset + 1];
  if (Formatted < sizeof(SMBIOS_STRUCTURE) || Formatted > Size - Offset) return 0;
  // The string set ends at the first two NULs in a row after the formatted area.
  for (size_t At = Offset + Formatted; At + 1 < Size; ++At) {
    if (Table[At] == 0 && Table[At + 1] == 0) return At + 2 - Offset;
  }
  return 0;
}

Record *Find(EFI_SMBIOS_HANDLE Handle) {
  for (Record &R : State().Records) {
    if (R.Handle == Handle) return &R;
  }
  return nullptr;
}

EFI_SMBIOS_HANDLE FreeHandle() {
  EFI_SMBIOS_HANDLE Handle = 0;
  while (Find(Handle) != nullptr) ++Handle;
  return Handle;
}

EFI_STATUS EFIAPI Add(CONST EFI_SMBIOS_PROTOCOL *, EFI_HANDLE Producer, EFI_SMBIOS_HANDLE *Handle,
                      EFI_SMBIOS_TABLE_HEADER *Header) {
  if (Handle == nullptr || Header == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle != SMBIOS_HANDLE_PI_RESERVED && Find(*Handle) != nullptr) return EFI_ALREADY_STARTED;
  // A record given to Add carries no size: its string set ends it.
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Header);
  size_t Size = Header->Length;
  if (Size < sizeof(SMBIOS_STRUCTURE)) return EFI_INVALID_PARAMETER;
  while (Bytes[Size] != 0 || Bytes[Size + 1] != 0) ++Size;
  Size += 2;
  EFI_SMBIOS_HANDLE Assigned = *Handle == SMBIOS_HANDLE_PI_RESERVED ? FreeHandle() : *Handle;
  Record R{Assigned, Producer, std::vector<uint8_t>(Bytes, Bytes + Size)};
  std::memcpy(R.Bytes.data() + 2, &Assigned, sizeof Assigned);
  State().Records.push_back(std::move(R));
  *Handle = Assigned;
  return EFI_SUCCESS;
}

// Changing a string would move the record; nothing in the system does it.
EFI_STATUS EFIAPI UpdateString(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *, UINTN *, CHAR8 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Remove(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE Handle) {
  auto &Records = State().Records;
  auto It = std::find_if(Records.begin(), Records.end(), [&](const Record &R) { return R.Handle == Handle; });
  if (It == Records.end()) return EFI_INVALID_PARAMETER;
  Records.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNext(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TYPE *Type,
                          EFI_SMBIOS_TABLE_HEADER **Header, EFI_HANDLE *Producer) {
  if (Handle == nullptr || Header == nullptr) return EFI_INVALID_PARAMETER;
  auto &Records = State().Records;
  auto It = Records.begin();
  if (*Handle != SMBIOS_HANDLE_PI_RESERVED) {
    It = std::find_if(Records.begin(), Records.end(), [&](const Record &R) { return R.Handle == *Handle; });
    if (It == Records.end()) return EFI_NOT_FOUND;
    ++It;
  }
  for (; It != Records.end(); ++It) {
    if (Type == nullptr || It->Bytes[0] == *Type) {
      *Handle = It->Handle;
      *Header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(It->Bytes.data());
      if (Producer != nullptr) *Producer = It->Producer;
      return EFI_SUCCESS;
    }
  }
  *Handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

uint8_t Sum(const uint8_t *Bytes, size_t Size) {
  uint8_t Total = 0;
  for (size_t I = 0; I < Size; ++I) Total = uint8_t(Total + Bytes[I]);
  return Total;
}

template <typename T>
T Read(const std::vector<uint8_t> &Bytes, size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
  return Value;
}

}  // namespace

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable, const std::vector<uint8_t> &Table) {
  std::list<Record> Records;
  for (size_t Offset = 0; Offset < Table.size();) {
    size_t Size = StructureSize(Table.data(), Table.size(), Offset);
    if (Size == 0) return EFI_INVALID_PARAMETER;
    EFI_SMBIOS_HANDLE Handle;
    std::memcpy(&Handle, &Table[Offset + 2], sizeof Handle);
    Records.push_back({Handle, nullptr, std::vector<uint8_t>(Table.begin() + Offset, Table.begin() + Offset + Size)});
    bool Last = Table[Offset] == SMBIOS_TYPE_END_OF_TABLE;
    Offset += Size;
    if (Last) break;
  }
  Service &S = State();
  S.Records = std::move(Records);
  S.Protocol = {Add, UpdateString, Remove, GetNext, 3, 0};
  EFI_HANDLE Handle = nullptr;
  return SystemTable->BootServices->InstallProtocolInterface(&Handle, &gEfiSmbiosProtocolGuid, EFI_NATIVE_INTERFACE,
                                                             &S.Protocol);
}

bool ReadTableFile(const std::string &Path, std::vector<uint8_t> *Table, std::string *Problem) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    *Problem = "cannot be read";
    return false;
  }
  std::vector<uint8_t> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  uint64_t Address = 0;
  uint64_t Length = 0;
  if (File.size() >= 0x18 && std::memcmp(File.data(), "_SM3_", 5) == 0) {
    size_t EntryLength = File[6];
    if (EntryLength < 0x18 || EntryLength > File.size() || Sum(File.data(), EntryLength) != 0) {
      *Problem = "the SMBIOS 3.0 entry point is damaged (length or checksum)";
      return false;
    }
    Length = Read<uint32_t>(File, 0x0C);  // the most the table may take
    Address = Read<uint64_t>(File, 0x10);
  } else if (File.size() >= 0x1F && std::memcmp(File.data(), "_SM_", 4) == 0 &&
             std::memcmp(File.data() + 0x10, "_DMI_", 5) == 0) {
    size_t EntryLength = File[5];
    if (EntryLength < 0x1F || EntryLength > File.size() || Sum(File.data(), EntryLength) != 0 ||
        Sum(File.data() + 0x10, 0x0F) != 0) {
      *Problem = "the SMBIOS 2.x entry point is damaged (length or checksum)";
      return false;
    }
    Length = Read<uint16_t>(File, 0x16);
    Address = Read<uint32_t>(File, 0x18);
  } else {
    *Problem = "holds no SMBIOS entry point at its start";
    return false;
  }
  if (Address > File.size()) {
    *Problem = "the structure table lies outside the file";
    return false;
  }
  // A 3.0 entry point gives the most the table may take; the table ends
  // at its end-of-table structure, so the file's end may come first.
  Length = std::min<uint64_t>(Length, File.size() - Address);
  Table->assign(File.begin() + Address, File.begin() + Address + Length);
  return true;
}

std::vector<uint8_t> Structure(uint8_t Type, uint16_t Handle, const std::vector<uint8_t> &Formatted,
                               const std::vector<std::string> &Strings) {
  std::vector<uint8_t> Bytes = {Type, uint8_t(sizeof(SMBIOS_STRUCTURE) + Formatted.size()), uint8_t(Handle),
                                uint8_t(Handle >> 8)};
  Bytes.insert(Bytes.end(), Formatted.begin(), Formatted.end());
  for (const std::string &Text : Strings) {
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    Bytes.push_back(0);
  }
  if (Strings.empty()) Bytes.push_back(0);
  Bytes.push_back(0);
  return Bytes;
}

std::vector<uint8_t> EndOfTable(uint16_t Handle) { return Structure(SMBIOS_TYPE_END_OF_TABLE, Handle, {}); }

}  // namespace smbiosstd
