// The HII database stand-in: package lists kept by handle, string packages
// parsed into tables, and the lists rebuilt byte for byte on export.
#include "Internal.h"

namespace hiisvc {
namespace {

// Holds package lists in one shared database and moves them between their binary form and parsed
// tables. A registered list is checked and split into packages; string packages become tables of
// id and text, while other packages keep their raw bytes. Listing and export walk the lists in
// registration order and build the binary form anew from these parts. Install must come first,
// because it empties the database and stores the system table that pool allocations need.
uint32_t Read32(const uint8_t *P) { uint32_t V; std::memcpy(&V, P, 4); return V; }
// Copied with memcpy because these fields can lie at odd addresses, for example after a one-byte
// block type.
uint16_t Read16(const uint8_t *P) { uint16_t V; std::memcpy(&V, P, 2); return V; }
void Put8(Bytes &Out, uint64_t V) { Out.push_back(static_cast<uint8_t>(V)); }
// The low byte goes first, so 0x1234 is written as 34 12. Higher bits are dropped by the cast in
// Put8, which lets Put32 pass its value on unmasked.
void Put16(Bytes &Out, uint64_t V) { Put8(Out, V); Put8(Out, V >> 8); }
void Put32(Bytes &Out, uint64_t V) { Put16(Out, V); Put16(Out, V >> 16); }

// The sum of 4 bytes of package header, 4 of header size, 4 of string offset, 32 of language
// window and 2 for the language name's id.
constexpr size_t kStringHeaderFixed = 46;  // up to the language tag

// String blocks of one package into a table; false when malformed.
bool ParseStringBlocks(const uint8_t *Package, size_t Length, size_t Offset, StringTable *Table) {
  // Ids are not stored in the package; they follow from the position of the blocks, starting at 1.
  // With a string, a skip of 3 and another string, the ids are 1 and 5.
  EFI_STRING_ID Id = 1;
  auto ReadText = [&](std::u16string *Text) {
    for (;;) {
      // Offset never passes Length, so the unsigned subtraction can't wrap. The other length
      // checks below rely on the same rule.
      if (Length - Offset < 2) return false;
      char16_t C = Read16(Package + Offset);
      Offset += 2;
      if (C == 0) return true;
      *Text += C;
    }
  };
  while (Offset < Length) {
    uint8_t Type = Package[Offset++];
    std::u16string Text;
    switch (Type) {
      case EFI_HII_SIBT_END:
        return true;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        if (Offset >= Length) return false;
        // The font number is passed over and not kept, so an export writes such a string as a
        // plain one.
        Offset++;
        [[fallthrough]];
      case EFI_HII_SIBT_STRING_UCS2:
        if (!ReadText(&Text)) return false;
        Table->Strings[Id++] = Text;
        break;
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        if (Offset >= Length) return false;
        Offset++;
        [[fallthrough]];
      case EFI_HII_SIBT_STRINGS_UCS2: {
        if (Length - Offset < 2) return false;
        uint16_t Count = Read16(Package + Offset);
        Offset += 2;
        // The id moves on with each text, and a count of 0 uses up no id.
        for (uint16_t I = 0; I < Count; I++, Id++) {
          Text.clear();
          if (!ReadText(&Text)) return false;
          Table->Strings[Id] = Text;
        }
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        if (Offset >= Length) return false;
        Id = static_cast<EFI_STRING_ID>(Id + Package[Offset++]);
        break;
      case EFI_HII_SIBT_SKIP2:
        if (Length - Offset < 2) return false;
        Id = static_cast<EFI_STRING_ID>(Id + Read16(Package + Offset));
        Offset += 2;
        break;
      case EFI_HII_SIBT_DUPLICATE:
        if (Length - Offset < 2) return false;
        // If the id referred to has no text, no entry is made, but the id is still used up so that
        // the strings after it keep their numbers.
        if (Table->Strings.count(Read16(Package + Offset))) Table->Strings[Id] = Table->Strings[Read16(Package + Offset)];
        Id++;
        Offset += 2;
        break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // Length counts the whole block from its type byte.
        size_t Width = Type == EFI_HII_SIBT_EXT1 ? 1 : Type == EFI_HII_SIBT_EXT2 ? 2 : 4;
        // Offset is already past the type byte, so a second type byte and the length field must
        // still follow.
        if (Length - Offset < 1 + Width) return false;
        size_t BlockLength = Width == 1 ? Package[Offset + 1] : Width == 2 ? Read16(Package + Offset + 1) : Read32(Package + Offset + 1);
        // The smallest block is the two type bytes and the length field. One is subtracted because
        // the type byte has been read: an EXT1 block of length 5 moves Offset by 4.
        if (BlockLength < 2 + Width || BlockLength - 1 > Length - Offset) return false;
        Offset += BlockLength - 1;
        break;
      }
      default:
        return false;  // SCSU and font blocks: not produced by this platform's tools
    }
  }
  return false;  // no END block
}

std::optional<StringTable> ParseStringPackage(const uint8_t *Package, size_t Length) {
  if (Length < kStringHeaderFixed + 1) return std::nullopt;
  uint32_t HeaderSize = Read32(Package + 4), InfoOffset = Read32(Package + 8);
  // The header must be longer than its fixed part to hold a language tag, and the blocks can't
  // begin inside it. An offset equal to Length passes here but fails later for lack of an END
  // block.
  if (HeaderSize > Length || HeaderSize <= kStringHeaderFixed || InfoOffset < HeaderSize || InfoOffset > Length)
    return std::nullopt;
  StringTable Table;
  Table.LanguageName = Read16(Package + 44);
  // The tag ends at its terminator or at the end of the header, whichever comes first.
  for (size_t I = kStringHeaderFixed; I < HeaderSize && Package[I] != 0; I++) Table.Language += static_cast<char>(Package[I]);
  if (Table.Language.empty() || !ParseStringBlocks(Package, Length, InfoOffset, &Table)) return std::nullopt;
  return Table;
}

// Writes just skip, plain string and end blocks. Ids and texts come back the same after a new
// parse, but duplicates are written out in full and extension blocks are gone.
Bytes SerializeStringTable(const StringTable &Table) {
  Bytes Blocks;
  EFI_STRING_ID Next = 1;
  for (const auto &[Id, Text] : Table.Strings) {
    // One skip block covers at most 255 ids. Between ids 1 and 600 there are 598 unused ones,
    // written as skips of 255, 255 and 88.
    for (unsigned Gap = Id - Next; Gap > 0;) {
      unsigned Step = Gap > 0xFF ? 0xFF : Gap;
      Put8(Blocks, EFI_HII_SIBT_SKIP1);
      Put8(Blocks, Step);
      Gap -= Step;
    }
    Put8(Blocks, EFI_HII_SIBT_STRING_UCS2);
    for (char16_t C : Text) Put16(Blocks, C);
    Put16(Blocks, 0);
    Next = static_cast<EFI_STRING_ID>(Id + 1);
  }
  Put8(Blocks, EFI_HII_SIBT_END);
  uint32_t HeaderSize = static_cast<uint32_t>(kStringHeaderFixed + Table.Language.size() + 1);
  Bytes Out;
  // The package header packs the length into the low 24 bits and the type into the top 8.
  Put32(Out, (HeaderSize + Blocks.size()) | (uint32_t(EFI_HII_PACKAGE_STRINGS) << 24));
  Put32(Out, HeaderSize);
  // The second copy is the offset of the string blocks, which start directly after the header. For
  // "en-US" both are 46 + 5 + 1 = 52.
  Put32(Out, HeaderSize);
  Out.resize(Out.size() + 32, 0);  // language window
  Put16(Out, Table.LanguageName);
  Out.insert(Out.end(), Table.Language.begin(), Table.Language.end());
  Put8(Out, 0);
  Out.insert(Out.end(), Blocks.begin(), Blocks.end());
  return Out;
}

// ---------------------------------------------------------------------------
// Protocol members.
// ---------------------------------------------------------------------------

EFI_STATUS EFIAPI NewPackageList(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_HII_PACKAGE_LIST_HEADER *ListHeader,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (ListHeader == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  auto List = ParsePackageList(reinterpret_cast<const uint8_t *>(ListHeader), ListHeader->PackageLength);
  if (!List) return EFI_INVALID_PARAMETER;
  Database &Db = TheDatabase();
  // The same GUID may be registered again by another driver handle, and one handle may register
  // several GUIDs; only the pair must be unique.
  for (const auto &[Existing, Other] : Db.Lists)
    if (std::memcmp(&Other->Guid, &List->Guid, sizeof(EFI_GUID)) == 0 && Other->DriverHandle == DriverHandle)
      return EFI_INVALID_PARAMETER;
  List->DriverHandle = DriverHandle;
  EFI_HII_HANDLE New = reinterpret_cast<EFI_HII_HANDLE>(Db.NextHandle);
  // The counter only moves forward, so the handle of a removed list is not given to a later one.
  Db.NextHandle += 0x10;
  Db.Lists[New] = std::make_unique<PackageList>(std::move(*List));
  Db.Order.push_back(New);
  *Handle = New;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle) {
  Database &Db = TheDatabase();
  if (!Db.Lists.erase(Handle)) return EFI_NOT_FOUND;
  // Order and Lists must name the same handles, since listing and export dereference FindList for
  // each entry of Order without a null check.
  std::erase(Db.Order, Handle);
  return EFI_SUCCESS;
}

// Packages of the types the new list holds replace the old ones of those types.
EFI_STATUS EFIAPI UpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                    CONST EFI_HII_PACKAGE_LIST_HEADER *ListHeader) {
  if (ListHeader == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *Old = FindList(Handle);
  if (Old == nullptr) return EFI_NOT_FOUND;
  // The new list is parsed completely before the old one changes, so malformed input leaves the
  // registered list as it was. Its GUID is not used: the old GUID and driver handle stay.
  auto New = ParsePackageList(reinterpret_cast<const uint8_t *>(ListHeader), ListHeader->PackageLength);
  if (!New) return EFI_INVALID_PARAMETER;
  std::map<uint8_t, bool> Replaced;
  for (const auto &P : New->Packages) Replaced[P.Type] = true;
  // String packages refer to their tables by index, so tables and string packages must come from
  // the same list. When strings are replaced, all old tables go, including languages added later.
  PackageList Merged{Old->Guid, Old->DriverHandle, {}, Replaced.count(EFI_HII_PACKAGE_STRINGS) ? New->Tables : Old->Tables};
  for (const auto &P : Old->Packages)
    if (!Replaced.count(P.Type)) Merged.Packages.push_back(P);
  // Kept packages come first and the new ones after them, whatever their order was before.
  for (const auto &P : New->Packages) Merged.Packages.push_back(P);
  *Old = std::move(Merged);
  return EFI_SUCCESS;
}

// Guid is read only for GUID packages, where it follows the 4-byte package header. The caller
// makes sure that it is not null for that type.
bool ListHasPackage(const PackageList &List, UINT8 Type, CONST EFI_GUID *Guid) {
  for (const auto &P : List.Packages) {
    if (P.Type != Type) continue;
    if (Type != EFI_HII_PACKAGE_TYPE_GUID) return true;
    if (P.Raw.size() >= sizeof(EFI_HII_GUID_PACKAGE_HDR) && std::memcmp(P.Raw.data() + 4, Guid, sizeof(EFI_GUID)) == 0)
      return true;
  }
  return false;
}

EFI_STATUS EFIAPI ListPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8 PackageType, CONST EFI_GUID *PackageGuid,
                                   UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  // A null buffer is accepted with length 0, which is how a caller asks for the size.
  if (HandleBufferLength == nullptr || (*HandleBufferLength > 0 && Handle == nullptr)) return EFI_INVALID_PARAMETER;
  // A GUID must be given for GUID packages and must be left out for every other type.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> Found;
  // The handles come out in the order of registration.
  for (EFI_HII_HANDLE H : TheDatabase().Order)
    if (PackageType == EFI_HII_PACKAGE_TYPE_ALL || ListHasPackage(*FindList(H), PackageType, PackageGuid)) Found.push_back(H);
  if (Found.empty()) return EFI_NOT_FOUND;
  UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, Found.data(), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                     EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  Bytes Out;
  // No handle means every list, one after the other, each with its own list header and end
  // package.
  if (Handle == nullptr) {
    for (EFI_HII_HANDLE H : TheDatabase().Order) {
      Bytes One = SerializePackageList(*FindList(H));
      Out.insert(Out.end(), One.begin(), One.end());
    }
  } else {
    PackageList *List = FindList(Handle);
    if (List == nullptr) return EFI_NOT_FOUND;
    Out = SerializePackageList(*List);
  }
  if (*BufferSize < Out.size()) {
    *BufferSize = Out.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Out.data(), Out.size());
  *BufferSize = Out.size();
  return EFI_SUCCESS;
}

// Package notifications are not used by the system.
EFI_STATUS EFIAPI RegisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8, CONST EFI_GUID *, EFI_HII_DATABASE_NOTIFY,
                                        EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnregisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HANDLE) { return EFI_NOT_FOUND; }

// No keyboard-layout packages are registered on this platform.
EFI_STATUS EFIAPI FindKeyboardLayouts(CONST EFI_HII_DATABASE_PROTOCOL *, UINT16 *Length, EFI_GUID *) {
  if (Length == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI GetKeyboardLayout(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_GUID *, UINT16 *Length, EFI_HII_KEYBOARD_LAYOUT *) {
  if (Length == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI SetKeyboardLayout(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_GUID *) { return EFI_NOT_FOUND; }

EFI_STATUS EFIAPI GetPackageListHandle(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE PackageListHandle,
                                       EFI_HANDLE *DriverHandle) {
  PackageList *List = FindList(PackageListHandle);
  if (List == nullptr || DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

EFI_HII_DATABASE_PROTOCOL mDatabaseProtocol = {
    NewPackageList,       RemovePackageList,   UpdatePackageList, ListPackageLists,  ExportPackageLists,  RegisterPackageNotify,
    UnregisterPackageNotify, FindKeyboardLayouts, GetKeyboardLayout, SetKeyboardLayout, GetPackageListHandle};

}  // namespace

Database &TheDatabase() {
  // Created on first use and shared by every caller of this function, so it outlives a single
  // firmware run; Install clears it.
  static Database Db;
  return Db;
}

// The pointer stays good until the list is removed: an update assigns into the same object instead
// of making a new one.
PackageList *FindList(EFI_HII_HANDLE Handle) {
  auto &Lists = TheDatabase().Lists;
  auto It = Lists.find(Handle);
  return It == Lists.end() ? nullptr : It->second.get();
}

std::optional<PackageList> ParsePackageList(const uint8_t *Data, size_t Size) {
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return std::nullopt;
  PackageList List{};
  std::memcpy(&List.Guid, Data, sizeof(EFI_GUID));
  for (size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);;) {
    if (Size - Offset < sizeof(EFI_HII_PACKAGE_HEADER)) return std::nullopt;  // no end package
    uint32_t Header = Read32(Data + Offset);
    size_t Length = Header & 0xFFFFFF;
    uint8_t Type = static_cast<uint8_t>(Header >> 24);
    // A length below the header size would let the loop stand still, and one past the end would
    // make the next subtraction wrap.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > Size - Offset) return std::nullopt;
    // The only successful way out. Bytes after the end package are ignored.
    if (Type == EFI_HII_PACKAGE_END) return List;
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      auto Table = ParseStringPackage(Data + Offset, Length);
      if (!Table) return std::nullopt;
      List.Tables.push_back(*Table);
      // String packages keep no raw bytes, only the index of their table, so changes to the table
      // show up in the next export.
      List.Packages.push_back({Type, {}, List.Tables.size() - 1});
    } else {
      List.Packages.push_back({Type, Bytes(Data + Offset, Data + Offset + Length), 0});
    }
    Offset += Length;
  }
}

Bytes SerializePackageList(const PackageList &List) {
  // The list header is left as zeros for now, since the total length is known only once all
  // packages are written.
  Bytes Out(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  std::memcpy(Out.data(), &List.Guid, sizeof(EFI_GUID));
  for (const auto &P : List.Packages) {
    Bytes One = P.Type == EFI_HII_PACKAGE_STRINGS ? SerializeStringTable(List.Tables[P.StringTableIndex]) : P.Raw;
    Out.insert(Out.end(), One.begin(), One.end());
  }
  // Languages added by NewString after registration.
  for (size_t I = 0; I < List.Tables.size(); I++) {
    bool Listed = false;
    for (const auto &P : List.Packages) Listed = Listed || (P.Type == EFI_HII_PACKAGE_STRINGS && P.StringTableIndex == I);
    if (!Listed) {
      Bytes One = SerializeStringTable(List.Tables[I]);
      Out.insert(Out.end(), One.begin(), One.end());
    }
  }
  // The end package is just its 4-byte header, so a list without packages comes to 20 + 4 = 24
  // bytes.
  Put32(Out, 4u | (uint32_t(EFI_HII_PACKAGE_END) << 24));
  uint32_t Length = static_cast<uint32_t>(Out.size());
  // The length field follows the 16-byte GUID and counts the header and the end package too.
  std::memcpy(Out.data() + 16, &Length, 4);
  return Out;
}

// Looks at all languages, as an id may have a text in only some of them. The tables are sorted by
// id, so the last entry is the highest; the result is 0 when there are no strings.
EFI_STRING_ID HighestStringId(const PackageList &List) {
  EFI_STRING_ID Highest = 0;
  for (const auto &T : List.Tables)
    if (!T.Strings.empty()) Highest = std::max(Highest, T.Strings.rbegin()->first);
  return Highest;
}

// Allocates from the running firmware's pool, so the receiver can release the copy with FreePool.
// Returns null when the allocation fails.
void *PoolCopy(const void *Data, size_t Size) {
  void *Pool = nullptr;
  if (EFI_ERROR(TheDatabase().SystemTable->BootServices->AllocatePool(EfiBootServicesData, Size, &Pool))) return nullptr;
  std::memcpy(Pool, Data, Size);
  return Pool;
}

EFI_STRING PoolString(const std::u16string &Text) {
  // The added character is the terminator, which c_str provides.
  return static_cast<EFI_STRING>(PoolCopy(Text.c_str(), (Text.size() + 1) * sizeof(char16_t)));
}

EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol() { return &mDatabaseProtocol; }

size_t PackageListCount() { return TheDatabase().Lists.size(); }
std::u16string LastBlockToConfigRequest() { return TheDatabase().LastBlockToConfigRequest; }

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  Database &Db = TheDatabase();
  // NextHandle is not reset along with the lists, so a handle kept from an earlier firmware does
  // not match a list of the new one.
  Db.Lists.clear();
  Db.Order.clear();
  Db.LastBlockToConfigRequest.clear();
  Db.SystemTable = SystemTable;
  EFI_HANDLE Handle = nullptr;
  // The null handle makes the firmware create a new one, and all five protocols go onto it in one
  // call. The final nullptr ends the argument list.
  return SystemTable->BootServices->InstallMultipleProtocolInterfaces(
      &Handle, &gEfiHiiDatabaseProtocolGuid, DatabaseProtocol(), &gEfiHiiStringProtocolGuid, StringProtocol(),
      &gEfiHiiConfigRoutingProtocolGuid, RoutingProtocol(), &gEfiHiiFontProtocolGuid, FontProtocol(),
      &gEfiHiiImageProtocolGuid, ImageProtocol(), nullptr);
}

}  // namespace hiisvc
