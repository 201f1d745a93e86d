// Shared inside the HII stand-ins.
#pragma once

#include <HiiServices/HiiServices.h>

#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hiisvc {

using Bytes = std::vector<uint8_t>;

// One language of a package list's strings.
struct StringTable {
  std::string Language;
  EFI_STRING_ID LanguageName = 0;
  std::map<EFI_STRING_ID, std::u16string> Strings;
};

// A package of a list as registered: string packages live as tables (so
// strings can be added and changed) and are rebuilt on export.
struct Package {
  uint8_t Type;
  Bytes Raw;                  // every type but strings
  size_t StringTableIndex;    // strings
};

struct PackageList {
  EFI_GUID Guid;
  EFI_HANDLE DriverHandle;
  std::vector<Package> Packages;
  std::vector<StringTable> Tables;
};

// The database itself, shared by the database and string protocols.
struct Database {
  EFI_SYSTEM_TABLE *SystemTable = nullptr;
  std::map<EFI_HII_HANDLE, std::unique_ptr<PackageList>> Lists;
  std::vector<EFI_HII_HANDLE> Order;  // registration order
  uintptr_t NextHandle = 0x48490000;  // "HI": handles are tokens, never dereferenced
  std::u16string LastBlockToConfigRequest;
};

Database &TheDatabase();
PackageList *FindList(EFI_HII_HANDLE Handle);

// Parses a package list; nullopt when it is malformed.
std::optional<PackageList> ParsePackageList(const uint8_t *Data, size_t Size);
// The list as the database exports it (header, packages, end package).
Bytes SerializePackageList(const PackageList &List);
// The highest string id any language of the list has reserved.
EFI_STRING_ID HighestStringId(const PackageList &List);

// Pool memory of the running firmware, for what callers free.
void *PoolCopy(const void *Data, size_t Size);
EFI_STRING PoolString(const std::u16string &Text);

EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol();
EFI_HII_STRING_PROTOCOL *StringProtocol();
EFI_HII_CONFIG_ROUTING_PROTOCOL *RoutingProtocol();
EFI_HII_FONT_PROTOCOL *FontProtocol();
EFI_HII_IMAGE_PROTOCOL *ImageProtocol();

}  // namespace hiisvc
