// The ACPI table and SDT protocols over an RSDP and XSDT in firmware pages.
//
// One page holds the RSDP and, behind it, the XSDT with room for every
// entry it can ever take, so the pointer in the RSDP never moves. Each
// installed table is a copy in ACPI reclaim pages of its own; its key is a
// counter that never repeats, so a stale key finds nothing.
#include <AcpiTables/AcpiTables.h>

#include <Guid/Acpi.h>
#include <IndustryStandard/Acpi.h>
#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/AcpiTable.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace acpistd {
namespace {

// Keeps one list of installed tables and serves it to images through two protocols and to tests
// through plain functions. Install() must come first: it resets the shared state, builds the root
// page and publishes it, and the protocol functions then work on that same state. Installing or
// uninstalling a table changes the list and then rewrites the XSDT from it, so the two agree when
// the call returns. Tests read the stored bytes back as copies, and the export writes such copies
// to files.
constexpr uint8_t kOemId[6] = {'Q', 'U', 'I', 'L', ' ', ' '};
constexpr uint64_t kXsdtTableId = SIGNATURE_64('Q', 'U', 'I', 'L', 'X', 'S', 'D', 'T');
constexpr UINTN kRootPages = 1;
constexpr size_t kXsdtOffset = 64;
// With 4096-byte pages, a 36-byte header and 8-byte entries this is (4096 - 64 - 36) / 8 = 499,
// the half entry left over being dropped. InstallAcpiTable stops at this count, which keeps
// RefreshXsdt inside the root page.
constexpr size_t kXsdtCapacity =
    (kRootPages * EFI_PAGE_SIZE - kXsdtOffset - sizeof(EFI_ACPI_DESCRIPTION_HEADER)) / EFI_ACPI_XSDT_ENTRY_SIZE;
constexpr EFI_ACPI_TABLE_VERSION kVersions =
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 | EFI_ACPI_TABLE_VERSION_5_0;

// Pages is kept because FreePages needs the page count as well as the address.
struct InstalledTable {
  UINTN Key;
  EFI_PHYSICAL_ADDRESS Address;
  UINTN Pages;
};

struct Service {
  EFI_BOOT_SERVICES *Boot = nullptr;
  EFI_PHYSICAL_ADDRESS Root = 0;
  std::vector<InstalledTable> Installed;  // XSDT order
  // Goes up only when an install succeeds, and 0 is not given out as a key. Install() starts the
  // count again, so keys are unique within one Install().
  UINTN NextKey = 1;
  std::vector<EFI_ACPI_NOTIFICATION_FN> Notifications;
};

Service &State() {
  static Service S;
  return S;
}

uint8_t *At(EFI_PHYSICAL_ADDRESS Address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address)); }

uint32_t LengthOf(const uint8_t *Table) {
  uint32_t Length;
  std::memcpy(&Length, Table + offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length), sizeof Length);
  return Length;
}

// Gives the byte that brings the sum of all Length bytes to 0 modulo 256. The old checksum is left
// out, so a table can be summed again without clearing it first. Other bytes adding up to 0xF0
// give 0x10; a sum of 0 gives 0x100, which the cast turns into 0.
uint8_t ChecksumFor(const uint8_t *Bytes, size_t Length, size_t ChecksumOffset) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < Length; ++I) {
    if (I != ChecksumOffset) Sum = uint8_t(Sum + Bytes[I]);
  }
  return uint8_t(0x100 - Sum);
}

EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *RsdpOf(Service &S) {
  return reinterpret_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *>(At(S.Root));
}

uint8_t *XsdtOf(Service &S) { return At(S.Root) + kXsdtOffset; }

// Rewrites the XSDT's entries, length and checksum from the installed list.
void RefreshXsdt(Service &S) {
  uint8_t *Xsdt = XsdtOf(S);
  // Two tables give 36 + 2 * 8 = 52. After a removal the old last entry stays in the page beyond
  // this length, where neither the checksum nor Xsdt() looks.
  uint32_t Length = uint32_t(sizeof(EFI_ACPI_DESCRIPTION_HEADER) + S.Installed.size() * EFI_ACPI_XSDT_ENTRY_SIZE);
  for (size_t I = 0; I < S.Installed.size(); ++I) {
    std::memcpy(Xsdt + sizeof(EFI_ACPI_DESCRIPTION_HEADER) + I * EFI_ACPI_XSDT_ENTRY_SIZE, &S.Installed[I].Address,
                EFI_ACPI_XSDT_ENTRY_SIZE);
  }
  std::memcpy(Xsdt + offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length), &Length, sizeof Length);
  // Comes last because the sum covers the entries and the length written above.
  Xsdt[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] =
      ChecksumFor(Xsdt, Length, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum));
}

void BuildRoot(Service &S) {
  std::memset(At(S.Root), 0, kRootPages * EFI_PAGE_SIZE);
  EFI_ACPI_DESCRIPTION_HEADER Header{};
  Header.Signature = EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE;
  Header.Revision = EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_REVISION;
  std::memcpy(Header.OemId, kOemId, sizeof kOemId);
  Header.OemTableId = kXsdtTableId;
  Header.OemRevision = 1;
  Header.CreatorId = SIGNATURE_32('Q', 'U', 'I', 'L');
  Header.CreatorRevision = 1;
  std::memcpy(XsdtOf(S), &Header, sizeof Header);
  // With nothing installed this sets the length to the bare header and adds the checksum, so it
  // must follow the header copy.
  RefreshXsdt(S);

  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *Rsdp = RsdpOf(S);
  Rsdp->Signature = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE;
  std::memcpy(Rsdp->OemId, kOemId, sizeof kOemId);
  Rsdp->Revision = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION;
  Rsdp->Length = sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER);
  Rsdp->XsdtAddress = S.Root + kXsdtOffset;
  auto *Bytes = reinterpret_cast<uint8_t *>(Rsdp);
  // Covers only the 20 bytes of the first RSDP layout. It must be set before the extended
  // checksum, which sums the whole structure including this byte.
  Rsdp->Checksum = ChecksumFor(Bytes, EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_V1_LENGTH,
                               offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Checksum));
  Rsdp->ExtendedChecksum =
      ChecksumFor(Bytes, Rsdp->Length, offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum));
}

// Copies the caller's table into pages of its own and appends it to the XSDT. The list, the XSDT
// and the key counter change only once the allocation has succeeded, so a refused or failed call
// leaves them as they were.
EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *This, VOID *Buffer, UINTN Size, UINTN *TableKey) {
  Service &S = State();
  // The size check comes before the length and signature are read, as both lie inside the header.
  if (Buffer == nullptr || TableKey == nullptr || Size < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Table = static_cast<const uint8_t *>(Buffer);
  uint32_t Signature;
  std::memcpy(&Signature, Table, sizeof Signature);
  // The root tables are the service's own.
  if (LengthOf(Table) != Size || Signature == EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE ||
      Signature == EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  if (S.Installed.size() == kXsdtCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  InstalledTable Entry{S.NextKey, 0, EFI_SIZE_TO_PAGES(Size)};
  EFI_STATUS Status = S.Boot->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, Entry.Pages, &Entry.Address);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(At(Entry.Address), Table, Size);
  ++S.NextKey;
  S.Installed.push_back(Entry);
  RefreshXsdt(S);
  *TableKey = Entry.Key;
  // Runs over a copy of the list, since a notified function may register or unregister and so
  // invalidate the iterators. One removed meanwhile is still called in this round. The key and the
  // XSDT are already up to date here.
  for (EFI_ACPI_NOTIFICATION_FN Notify : std::vector<EFI_ACPI_NOTIFICATION_FN>(S.Notifications)) {
    Notify(reinterpret_cast<EFI_ACPI_SDT_HEADER *>(At(Entry.Address)), kVersions, Entry.Key);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey) {
  Service &S = State();
  auto Found = std::find_if(S.Installed.begin(), S.Installed.end(),
                            [TableKey](const InstalledTable &Entry) { return Entry.Key == TableKey; });
  if (Found == S.Installed.end()) {
    return EFI_NOT_FOUND;
  }
  // The erase invalidates Found, so its address and page count are used first.
  S.Boot->FreePages(Found->Address, Found->Pages);
  S.Installed.erase(Found);
  RefreshXsdt(S);
  return EFI_SUCCESS;
}

// Hands out a pointer to the stored table, not a copy, so it must not be used once the table is
// uninstalled. Indexes close up on removal: when table 0 goes, the old table 1 is found at index
// 0.
EFI_STATUS EFIAPI GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                               UINTN *TableKey) {
  Service &S = State();
  if (Table == nullptr || Version == nullptr || TableKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Index >= S.Installed.size()) {
    return EFI_NOT_FOUND;
  }
  *Table = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(At(S.Installed[Index].Address));
  *Version = kVersions;
  *TableKey = S.Installed[Index].Key;
  return EFI_SUCCESS;
}

// Registering a function twice succeeds but keeps one entry, so it is called once per install and
// a single unregister removes it.
EFI_STATUS EFIAPI RegisterNotify(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification) {
  auto &List = State().Notifications;
  if (Notification == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = std::find(List.begin(), List.end(), Notification);
  if (Register) {
    if (Found == List.end()) List.push_back(Notification);
    return EFI_SUCCESS;
  }
  if (Found == List.end()) {
    return EFI_INVALID_PARAMETER;
  }
  List.erase(Found);
  return EFI_SUCCESS;
}

// Walking the AML namespace is not offered.
EFI_STATUS EFIAPI Open(VOID *, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI OpenSdt(UINTN, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Close(EFI_ACPI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetChild(EFI_ACPI_HANDLE, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetOption(EFI_ACPI_HANDLE, UINTN, EFI_ACPI_DATA_TYPE *, CONST VOID **, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetOption(EFI_ACPI_HANDLE, UINTN, CONST VOID *, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI FindPath(EFI_ACPI_HANDLE, VOID *, EFI_ACPI_HANDLE *) { return EFI_UNSUPPORTED; }

EFI_ACPI_TABLE_PROTOCOL gTableProtocol = {InstallAcpiTable, UninstallAcpiTable};
// The initializers are positional and must stand in the protocol's field order. The unsupported
// functions are filled in too, so a caller gets a status instead of calling through null.
EFI_ACPI_SDT_PROTOCOL gSdtProtocol = {kVersions, GetAcpiTable, RegisterNotify, Open,     OpenSdt,
                                      Close,     GetChild,     GetOption,      SetOption, FindPath};

std::vector<uint8_t> Copy(const uint8_t *Bytes, size_t Length) { return std::vector<uint8_t>(Bytes, Bytes + Length); }

std::string SignatureOf(const std::vector<uint8_t> &Table) { return std::string(Table.begin(), Table.begin() + 4); }

// A failed open leaves the stream in an error state, in which the write does nothing and the
// result is false. An existing file is truncated, so no tail of a longer earlier export remains.
bool WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
  return bool(Out);
}

}  // namespace

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  Service &S = State();
  // Drops the old records, keys and notification functions; pages recorded for an earlier firmware
  // are forgotten, not freed.
  S = Service{};
  S.Boot = SystemTable->BootServices;
  EFI_STATUS Status = S.Boot->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, kRootPages, &S.Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BuildRoot(S);
  Status = S.Boot->InstallConfigurationTable(&gEfiAcpi20TableGuid, RsdpOf(S));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = nullptr;
  return S.Boot->InstallMultipleProtocolInterfaces(&Handle, &gEfiAcpiTableProtocolGuid, &gTableProtocol,
                                                   &gEfiAcpiSdtProtocolGuid, &gSdtProtocol, nullptr);
}

std::vector<std::vector<uint8_t>> Tables() {
  std::vector<std::vector<uint8_t>> Out;
  for (const InstalledTable &Entry : State().Installed) {
    Out.push_back(Copy(At(Entry.Address), LengthOf(At(Entry.Address))));
  }
  return Out;
}

std::vector<std::vector<uint8_t>> TablesWithSignature(const std::string &Signature) {
  std::vector<std::vector<uint8_t>> Out;
  for (auto &Table : Tables()) {
    // The stored signature has four characters, so a Signature of another length finds nothing.
    if (SignatureOf(Table) == Signature) Out.push_back(std::move(Table));
  }
  return Out;
}

std::vector<uint8_t> Rsdp() {
  return Copy(At(State().Root), sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER));
}

std::vector<uint8_t> Xsdt() {
  const uint8_t *Xsdt = XsdtOf(State());
  return Copy(Xsdt, LengthOf(Xsdt));
}

std::vector<std::string> ExportTables(const std::string &Folder) {
  std::vector<std::string> Paths;
  std::map<std::string, int> Seen;
  auto Write = [&](const std::string &Name, const std::vector<uint8_t> &Bytes) {
    std::string Path = Folder + "/" + Name + ".dat";
    Paths.push_back(Path);
    return WriteFile(Path, Bytes);
  };
  bool Ok = Write("RSDP", Rsdp()) && Write("XSDT", Xsdt());
  for (const auto &Table : Tables()) {
    if (!Ok) break;
    std::string Signature = SignatureOf(Table);
    // Counted per signature: SSDT, TEST, SSDT become SSDT.dat, TEST.dat and SSDT2.dat.
    int Count = ++Seen[Signature];
    Ok = Write(Count == 1 ? Signature : Signature + std::to_string(Count), Table);
  }
  // Paths also holds the path whose write failed, so the list is dropped as a whole; files already
  // written stay in the folder.
  return Ok ? Paths : std::vector<std::string>{};
}

}  // namespace acpistd
