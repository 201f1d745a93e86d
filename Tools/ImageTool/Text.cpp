// GUID and number text, files and little-endian byte access.
#include <cctype>
#include <cstdio>

#include "ImageTool.h"

namespace imagetool {

namespace {

// Turns GUIDs and numbers into text and back, and reads and patches little-endian fields inside
// byte vectors. ParseGuid cuts its text into digit groups and hands each to ParseHex, which also
// takes the whole text so that its error can quote it. Malformed text and accesses past the end of
// a buffer throw ToolError before anything is returned or written. The functions share no state,
// so they can be called in any order.
uint64_t ParseHex(std::string_view Text, std::string_view Whole) {
  uint64_t Value = 0;
  if (Text.empty()) {
    throw ToolError("invalid GUID \"" + std::string(Whole) + "\"");
  }
  for (char C : Text) {
    if (!std::isxdigit(static_cast<unsigned char>(C))) {
      throw ToolError("invalid GUID \"" + std::string(Whole) + "\"");
    }
    // tolower makes both letter cases count the same: 'B' and 'b' both give 11. The callers pass
    // at most 8 digits, so Value cannot overflow.
    Value = Value * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(C)) ? C - '0' : (std::tolower(C) - 'a' + 10));
  }
  return Value;
}

}  // namespace

// Positions are checked before digits: the loop fixes group lengths and dashes, and ParseHex then
// refuses a group with a character that is not a hexadecimal digit.
EFI_GUID ParseGuid(std::string_view Text) {
  // Registry format: 8-4-4-4-12 hexadecimal digits.
  static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  std::vector<std::string_view> Parts;
  size_t Start = 0;
  for (size_t Group : kGroups) {
    if (Start + Group > Text.size()) {
      throw ToolError("invalid GUID \"" + std::string(Text) + "\"");
    }
    Parts.push_back(Text.substr(Start, Group));
    Start += Group;
    // A dash follows each group except the fifth. Testing Start against the size first keeps
    // Text[Start] in bounds when the text ends right after a group.
    if (Parts.size() < 5) {
      if (Start >= Text.size() || Text[Start] != '-') {
        throw ToolError("invalid GUID \"" + std::string(Text) + "\"");
      }
      Start++;
    }
  }
  // Refuses trailing characters, which the loop does not look at.
  if (Start != Text.size()) {
    throw ToolError("invalid GUID \"" + std::string(Text) + "\"");
  }
  EFI_GUID Guid{};
  Guid.Data1 = static_cast<uint32_t>(ParseHex(Parts[0], Text));
  Guid.Data2 = static_cast<uint16_t>(ParseHex(Parts[1], Text));
  Guid.Data3 = static_cast<uint16_t>(ParseHex(Parts[2], Text));
  // The fourth group fills two bytes in written order, high byte first: "ABCD" gives Data4[0] =
  // 0xAB and Data4[1] = 0xCD.
  uint64_t Clock = ParseHex(Parts[3], Text);
  Guid.Data4[0] = static_cast<uint8_t>(Clock >> 8);
  Guid.Data4[1] = static_cast<uint8_t>(Clock);
  for (int Index = 0; Index < 6; Index++) {
    Guid.Data4[2 + Index] = static_cast<uint8_t>(ParseHex(Parts[4].substr(Index * 2, 2), Text));
  }
  return Guid;
}

std::string FormatGuid(const EFI_GUID &Guid) {
  // The text takes 36 characters and a terminating zero, so 40 bytes hold it.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
                Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6],
                Guid.Data4[7]);
  return Text;
}

// Accepts decimal or 0x-prefixed digits with an optional K, M or G suffix in either case: "64K"
// gives 64 * 1024 = 65536. None of the suffix letters is a hexadecimal digit, so "0x10K" is
// unambiguous.
uint64_t ParseNumber(std::string_view What, std::string_view Text) {
  std::string Digits(Text);
  uint64_t Scale = 1;
  if (!Digits.empty()) {
    switch (std::toupper(static_cast<unsigned char>(Digits.back()))) {
      case 'K': Scale = 1ULL << 10; Digits.pop_back(); break;
      case 'M': Scale = 1ULL << 20; Digits.pop_back(); break;
      case 'G': Scale = 1ULL << 30; Digits.pop_back(); break;
      default: break;
    }
  }
  int Base = 10;
  size_t Start = 0;
  if (Digits.size() > 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) {
    Base = 16;
    Start = 2;
  }
  // Reached with nothing left to convert, as for an empty text or a lone "K".
  if (Start == Digits.size()) {
    throw ToolError("invalid " + std::string(What) + " \"" + std::string(Text) + "\"");
  }
  uint64_t Value = 0;
  for (size_t Index = Start; Index < Digits.size(); Index++) {
    unsigned char C = static_cast<unsigned char>(Digits[Index]);
    int Digit = std::isdigit(C) ? C - '0' : (std::isxdigit(C) ? std::tolower(C) - 'a' + 10 : 99);
    // The division tests for overflow before the multiplication happens. A character that is no
    // digit counts as 99 and so fails for both bases.
    if (Digit >= Base || Value > (UINT64_MAX - static_cast<uint64_t>(Digit)) / static_cast<uint64_t>(Base)) {
      throw ToolError("invalid " + std::string(What) + " \"" + std::string(Text) + "\"");
    }
    Value = Value * static_cast<uint64_t>(Base) + static_cast<uint64_t>(Digit);
  }
  if (Value > UINT64_MAX / Scale) {
    throw ToolError(std::string(What) + " \"" + std::string(Text) + "\" is too large");
  }
  return Value * Scale;
}

std::string HexText(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

Bytes ReadFile(const std::string &Path) { return quiltool::ReadInput(Path); }

void WriteFile(const std::string &Path, const Bytes &Data) {
  quiltool::Outputs Output;
  Output.Add(Path, Data);
  Output.Commit();
}

uint64_t GetLe(const Bytes &Data, uint64_t Offset, unsigned Width) {
  // Offset is compared first so that the subtraction cannot wrap around. Width may be at most 8,
  // the bytes Value can hold.
  if (Offset > Data.size() || Width > Data.size() - Offset) {
    throw ToolError("image is truncated: " + std::to_string(Width) + " bytes at offset " + std::to_string(Offset) +
                    " lie past its end");
  }
  uint64_t Value = 0;
  for (unsigned Index = 0; Index < Width; Index++) {
    Value |= static_cast<uint64_t>(Data[Offset + Index]) << (8 * Index);
  }
  return Value;
}

// Overwrites bytes in place and never grows Data. Bits above Width bytes are dropped: Width 2 with
// 0x12345 stores 45 23.
void PutLe(Bytes &Data, uint64_t Offset, unsigned Width, uint64_t Value) {
  if (Offset > Data.size() || Width > Data.size() - Offset) {
    throw ToolError("write of " + std::to_string(Width) + " bytes at offset " + std::to_string(Offset) +
                    " lies past the end of the image");
  }
  for (unsigned Index = 0; Index < Width; Index++) {
    Data[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

void Append(Bytes &To, const Bytes &From) { To.insert(To.end(), From.begin(), From.end()); }

// Copies the structure as it lies in memory, so Data1 to Data3 keep the host's byte order.
void AppendGuid(Bytes &To, const EFI_GUID &Guid) {
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Guid);
  To.insert(To.end(), Raw, Raw + sizeof(Guid));
}

// Alignment must not be zero. Data that is already aligned, or empty, stays as it is; 5 bytes with
// alignment 4 become 8.
void PadTo(Bytes &Data, uint64_t Alignment, uint8_t Fill) {
  while (Data.size() % Alignment != 0) {
    Data.push_back(Fill);
  }
}

}  // namespace imagetool
