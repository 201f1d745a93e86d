// Encoder of PCD database images (host side): from a description of the
// tokens of one phase to the packed image the PCD services read.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pcddb {

using Bytes = std::vector<uint8_t>;
using GuidBytes = std::array<uint8_t, 16>;

enum class Datum { Bool, U8, U16, U32, U64, Ptr };

// Where a token's value lives.
enum class Kind { Data, String, Vpd, Hii };

struct HiiVariable {
  std::u16string Name;
  GuidBytes VendorGuid{};
  uint16_t Offset = 0;
  uint32_t Attributes = 0;
  bool ReadOnly = false;
};

struct SkuValue {
  uint64_t SkuId = 0;
  Bytes Value;          // the default (Data, String, Hii) ...
  uint32_t VpdOffset = 0;  // ... or the VPD offset (Vpd)
};

struct Token {
  std::string Space;    // token-space C name
  std::string Name;     // PCD C name
  Datum Type = Datum::U32;
  uint16_t MaxSize = 0;       // pointer tokens
  Kind Where = Kind::Data;
  bool SkuEnabled = false;
  std::vector<SkuValue> Values;  // one, or one per SKU when SkuEnabled
  HiiVariable Variable;          // Kind::Hii
  std::optional<uint32_t> ExTokenNumber;  // reachable by (token space, number)
  unsigned Line = 0;             // of the description, for messages (0: none)
};

struct Database {
  std::vector<uint64_t> Skus{0};   // the SKU id table
  uint64_t SystemSku = 0;
  bool WithNames = true;
  std::map<std::string, GuidBytes> Spaces;  // token-space C name -> GUID
  std::vector<Token> Tokens;       // non-ex tokens keep their order, ex tokens go last
};

struct Image {
  Bytes Data;                        // Length bytes
  uint32_t UninitBytes = 0;          // zero tail
  std::map<std::string, uint32_t> TokenNumbers;  // "Space.Name" -> token number
};

// Throws quiltool::Failure (a std::runtime_error) for descriptions the format
// cannot hold, with the token's line when it has one.
Image Encode(const Database& Db, uint32_t FirstTokenNumber);

// The text description: one directive per line ('#' starts a comment).
//   phase pei|dxe
//   skus ID...                 system-sku ID                 names on|off
//   space NAME GUID
//   token SPACE.NAME TYPE VALUE [max=N] [sku=ID:VALUE]... [string] [vpd=OFFSET]
//         [hii=VARNAME,GUID,OFFSET[,ATTRIBUTES][,readonly]] [ex=NUMBER]
// TYPE: BOOLEAN UINT8 UINT16 UINT32 UINT64 VOID*; VALUE: a number, TRUE/FALSE,
// "ascii", L"ucs-2" or {0x01,0x02,...}.
// Refused as well: numbers that do not fit the field they go to (max= and
// HII offsets 16 bits, VPD offsets and ex= numbers 32 bits), a token name
// given twice (in one phase or in both), an ex= number given twice in one
// token space, and a system SKU missing from its SKU table. Failures carry
// the line.
struct Description {
  Database Pei;
  Database Dxe;
};
Description Parse(const std::string& Text);

GuidBytes ParseGuid(const std::string& Text);

}  // namespace pcddb
