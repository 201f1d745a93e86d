// The configuration-routing stand-in: configuration strings routed by their
// "&PATH=" part to the configuration-access protocol on the handle with that
// device path, and the block conversions in the UEFI configuration-string
// syntax:
//
//   request   GUID=...&NAME=...&PATH=...&OFFSET=<hex>&WIDTH=<hex>[&OFFSET=...]
//   response  ... &OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex>[&OFFSET=...]
//
// A VALUE is the field's bytes as one number: its last byte first, two
// lower-case digits per byte.
#include "Internal.h"

#include <string_view>

namespace hiisvc {
namespace {

using View = std::u16string_view;

// Converts between configuration strings and raw blocks, and routes configuration strings to
// drivers. Both block conversions first run the same parser, which yields the header's end and a
// list of offset and width elements, or the position of the first syntax error. Routing splits a
// string at each further GUID, finds the driver by comparing device path bytes, and calls it with
// its own part. Progress pointers handed back point into the caller's string, so positions found
// in a part or a view are translated back to it.
constexpr View kGuid = u"GUID=";
constexpr View kNextGuid = u"&GUID=";
constexpr View kPath = u"&PATH=";
constexpr View kOffset = u"&OFFSET=";
constexpr View kWidth = u"&WIDTH=";
constexpr View kValue = u"&VALUE=";

// Kept as an object because HandleProtocol takes the GUID by address.
EFI_GUID mDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

int HexDigit(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// Reads hexadecimal digits at Pos up to the next '&' or the end.
std::optional<View> HexDigits(View Text, size_t *Pos) {
  size_t End = *Pos;
  while (End < Text.size() && HexDigit(Text[End]) >= 0) End++;
  // At least one digit is required and the run must stop at '&' or the end, so "1G" is refused
  // whole and not read as 1. Pos moves only on success.
  if (End == *Pos || (End < Text.size() && Text[End] != u'&')) return std::nullopt;
  View Digits = Text.substr(*Pos, End - *Pos);
  *Pos = End;
  return Digits;
}

std::optional<uint64_t> HexNumber(View Text, size_t *Pos) {
  auto Digits = HexDigits(Text, Pos);
  if (!Digits) return std::nullopt;
  uint64_t Value = 0;
  for (char16_t C : *Digits) {
    // A value with any of its top four bits set would lose them in the next shift. Testing the
    // value and not the digit count lets leading zeros of any number pass.
    if (Value >> 60) return std::nullopt;
    Value = (Value << 4) | HexDigit(C);
  }
  return Value;
}

bool Take(View Text, size_t *Pos, View Word) {
  // Near the end of the text substr returns a shorter piece, which simply compares unequal. Pos is
  // left alone on a mismatch.
  if (Text.substr(*Pos, Word.size()) != Word) return false;
  *Pos += Word.size();
  return true;
}

// The views point into the parsed text, so an element must not outlive that string.
struct Element {
  size_t Start;  // where "&OFFSET=" begins
  uint64_t Offset, Width;
  View OffsetText, WidthText;
  std::optional<View> Value;
};

// The elements after the header; on a syntax error, where it is.
struct Parsed {
  // Length of the part before the first "&OFFSET=", or of the whole text when there are no
  // elements.
  size_t HeaderEnd = 0;
  std::vector<Element> Elements;
  std::optional<size_t> ErrorAt;
};

// WithValues decides the accepted syntax: a request must not carry "&VALUE=", a response must have
// it on every element. A header without elements parses well and gives an empty list.
Parsed ParseBlocks(View Text, bool WithValues) {
  Parsed Result;
  if (Text.substr(0, kGuid.size()) != kGuid) {
    Result.ErrorAt = 0;
    return Result;
  }
  size_t Pos = Text.find(kOffset);
  Result.HeaderEnd = Pos == View::npos ? Text.size() : Pos;
  // After a complete element Pos stands on the next '&' or at the end. Whatever follows must be
  // another "&OFFSET=", so an unknown key among the elements is a syntax error.
  while (Pos != View::npos && Pos < Text.size()) {
    Element E{Pos, 0, 0, {}, {}, {}};
    size_t OffsetAt, WidthAt;
    auto Fail = [&]() { Result.ErrorAt = E.Start; return Result; };
    if (!Take(Text, &Pos, kOffset)) return Fail();
    OffsetAt = Pos;
    auto Offset = HexNumber(Text, &Pos);
    if (!Offset || !Take(Text, &Pos, kWidth)) return Fail();
    WidthAt = Pos;
    auto Width = HexNumber(Text, &Pos);
    // The wraparound test matters to the callers, which compare Offset + Width with a block size
    // and would accept a sum that had overflowed to a small number.
    if (!Width || *Width == 0 || *Offset + *Width < *Offset) return Fail();
    E.Offset = *Offset, E.Width = *Width;
    // WidthAt is already past "&WIDTH=", so that word's length is taken off again. For
    // "&OFFSET=10&WIDTH=2" at position 0, OffsetAt is 8 and WidthAt 17, giving 17 - 7 - 8 = 2
    // characters, "10".
    E.OffsetText = Text.substr(OffsetAt, WidthAt - kWidth.size() - OffsetAt);
    E.WidthText = Text.substr(WidthAt, Pos - WidthAt);
    if (WithValues) {
      if (!Take(Text, &Pos, kValue)) return Fail();
      E.Value = HexDigits(Text, &Pos);
      // Fewer digits than the width allows are accepted and later padded with zeros; more would
      // not fit the field.
      if (!E.Value || E.Value->size() > 2 * E.Width) return Fail();
    }
    Result.Elements.push_back(E);
  }
  return Result;
}

std::u16string HexOfField(const UINT8 *Block, const Element &E) {
  static const char16_t Digits[] = u"0123456789abcdef";
  std::u16string Out;
  // Counts down from the last byte: a two-byte field holding 34 12 becomes "1234". The caller must
  // have checked the field against the block size.
  for (uint64_t I = E.Width; I-- > 0;) {
    Out += Digits[Block[E.Offset + I] >> 4];
    Out += Digits[Block[E.Offset + I] & 0xF];
  }
  return Out;
}

// Builds the response by repeating the request and adding a value to each element. Config is set
// only once all elements have been converted, and its string comes from pool memory.
EFI_STATUS EFIAPI BlockToConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING ConfigRequest, CONST UINT8 *Block,
                                CONST UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress) {
  if (ConfigRequest == nullptr || Config == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = ConfigRequest;
  if (Block == nullptr) return EFI_INVALID_PARAMETER;
  View Request(ConfigRequest);
  // Recorded before parsing, so a request that is then refused is still kept here.
  TheDatabase().LastBlockToConfigRequest = std::u16string(Request);
  Parsed P = ParseBlocks(Request, false);
  if (P.ErrorAt) {
    *Progress = ConfigRequest + *P.ErrorAt;
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out(Request.substr(0, P.HeaderEnd));
  for (const Element &E : P.Elements) {
    // Must come before HexOfField, which reads the block without a check of its own. Progress then
    // names the element that does not fit.
    if (E.Offset + E.Width > BlockSize) {
      *Progress = ConfigRequest + E.Start;
      return EFI_DEVICE_ERROR;
    }
    // Offset and width are copied as the caller spelled them, leading zeros and letter case
    // included.
    Out += std::u16string(kOffset) + std::u16string(E.OffsetText) + std::u16string(kWidth) + std::u16string(E.WidthText) +
           std::u16string(kValue) + HexOfField(Block, E);
  }
  *Config = PoolString(Out);
  if (*Config == nullptr) return EFI_OUT_OF_RESOURCES;
  *Progress = ConfigRequest + Request.size();
  return EFI_SUCCESS;
}

// Writes each element's value into the block and leaves bytes that no element covers as they were.
// All checks come before the first write, so a refused response changes nothing in the block.
EFI_STATUS EFIAPI ConfigToBlock(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING ConfigResp, UINT8 *Block,
                                UINTN *BlockSize, EFI_STRING *Progress) {
  if (ConfigResp == nullptr || BlockSize == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = ConfigResp;
  View Response(ConfigResp);
  Parsed P = ParseBlocks(Response, true);
  if (P.ErrorAt) {
    *Progress = ConfigResp + *P.ErrorAt;
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Needed = 0;
  // The furthest end counts, not the sum or the last element: offset 4 width 2 followed by offset
  // 0 width 1 needs 6 bytes.
  for (const Element &E : P.Elements) Needed = std::max(Needed, E.Offset + E.Width);
  if (Needed > *BlockSize) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so a caller can pass a null block with size zero to learn the size
  // needed.
  if (Block == nullptr && Needed > 0) return EFI_INVALID_PARAMETER;
  for (const Element &E : P.Elements) {
    // Digits from the last: the first byte of the field is the least significant.
    View Digits = *E.Value;
    // Each byte takes two digits from the end and missing digits count as zero: "123" in a
    // two-byte field gives 0x23, then 0x01.
    for (uint64_t I = 0; I < E.Width; I++) {
      int Low = Digits.size() > 2 * I ? HexDigit(Digits[Digits.size() - 1 - 2 * I]) : 0;
      int High = Digits.size() > 2 * I + 1 ? HexDigit(Digits[Digits.size() - 2 - 2 * I]) : 0;
      Block[E.Offset + I] = static_cast<UINT8>((High << 4) | Low);
    }
  }
  *BlockSize = Needed;
  *Progress = ConfigResp + Response.size();
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Routing to the drivers.
// ---------------------------------------------------------------------------

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Walks the nodes up to the end-of-path node and counts that node too, because the path in a
  // configuration string is compared including it.
  const uint8_t *Node = reinterpret_cast<const uint8_t *>(Path);
  size_t Size = 0;
  for (;;) {
    size_t Length = Node[Size + 2] | (Node[Size + 3] << 8);
    // The node length is a little-endian 16-bit number in bytes 2 and 3. Below 4 it would not
    // cover the node's own header, and zero would never advance.
    if (Length < 4) return 0;
    Size += Length;
    if (Node[Size - Length] == 0x7F && Node[Size - Length + 1] == 0xFF) return Size;
  }
}

// The configuration-access protocol of the handle whose device path the
// configuration's "&PATH=" names.
EFI_HII_CONFIG_ACCESS_PROTOCOL *FindAccess(View Configuration) {
  size_t Pos = Configuration.find(kPath);
  if (Pos == View::npos) return nullptr;
  Pos += kPath.size();
  auto Digits = HexDigits(Configuration, &Pos);
  // Two digits make one byte, so an odd count cannot be a path. An empty path was already refused
  // by HexDigits.
  if (!Digits || Digits->size() % 2 != 0) return nullptr;
  Bytes Path;
  // Path bytes are read in the order written, unlike a VALUE, whose last byte comes first.
  for (size_t I = 0; I < Digits->size(); I += 2) Path.push_back(static_cast<uint8_t>(HexDigit((*Digits)[I]) << 4 | HexDigit((*Digits)[I + 1])));

  EFI_BOOT_SERVICES *Bs = TheDatabase().SystemTable->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Handles))) return nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Found = nullptr;
  for (UINTN I = 0; I < Count && Found == nullptr; I++) {
    VOID *DevicePath = nullptr, *Access = nullptr;
    // A handle may offer configuration access without a device path; it cannot be matched and is
    // passed over.
    if (EFI_ERROR(Bs->HandleProtocol(Handles[I], &mDevicePathGuid, &DevicePath))) continue;
    size_t Size = DevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath));
    // Sizes are compared first, which keeps memcmp inside both buffers. A malformed path has size
    // 0 and cannot match, since Path is not empty here.
    if (Size == Path.size() && std::memcmp(DevicePath, Path.data(), Size) == 0 &&
        !EFI_ERROR(Bs->HandleProtocol(Handles[I], &gEfiHiiConfigAccessProtocolGuid, &Access)))
      Found = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
  }
  // LocateHandleBuffer allocates the handle array for its caller. Found points to the driver's
  // interface, not into the array, and stays usable.
  Bs->FreePool(Handles);
  return Found;
}

// Each configuration of a multi-configuration string, by start and length.
std::vector<std::pair<size_t, size_t>> SplitConfigurations(View Text) {
  std::vector<std::pair<size_t, size_t>> Parts;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t Next = Text.find(kNextGuid, Start + 1);
    size_t End = Next == View::npos ? Text.size() : Next;
    Parts.push_back({Start, End - Start});
    // Skipping the '&' makes the next part start with "GUID=" itself: "GUID=a&GUID=b" gives the
    // parts (0, 6) and (7, 6).
    Start = Next == View::npos ? Text.size() : Next + 1;
  }
  return Parts;
}

// Runs Member on every configuration's driver; Results (when given) joins
// what they return with '&'.
template <typename Call>
EFI_STATUS Route(EFI_STRING Text, EFI_STRING *Progress, std::u16string *Results, Call Member) {
  View All(Text);
  if (All.substr(0, kGuid.size()) != kGuid) return EFI_INVALID_PARAMETER;
  // Parts are handled in order and the first failure ends the run. Drivers called before it have
  // already acted, and nothing is rolled back.
  for (auto [Start, Length] : SplitConfigurations(All)) {
    // The driver gets a null-terminated copy, as a view into the middle of the text would run on
    // into the next configuration.
    std::u16string One(All.substr(Start, Length));
    *Progress = Text + Start;
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = FindAccess(One);
    if (Access == nullptr) return EFI_NOT_FOUND;
    EFI_STRING DriverProgress = nullptr, DriverResults = nullptr;
    EFI_STATUS Status = Member(Access, One.data(), &DriverProgress, &DriverResults);
    if (EFI_ERROR(Status)) {
      // The driver's progress points into the copy, so its distance from the start is carried over
      // to the caller's text. A null or foreign pointer is ignored, and progress stays at the
      // start of this part.
      if (DriverProgress >= One.data() && DriverProgress <= One.data() + One.size())
        *Progress = Text + Start + (DriverProgress - One.data());
      return Status;
    }
    if (Results != nullptr && DriverResults != nullptr) {
      if (!Results->empty()) *Results += u'&';
      *Results += DriverResults;
      // The driver's result is pool memory that passes to the caller, so it is released once its
      // text has been joined.
      TheDatabase().SystemTable->BootServices->FreePool(DriverResults);
    }
  }
  *Progress = Text + All.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Request, EFI_STRING *Progress,
                                EFI_STRING *Results) {
  if (Request == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  *Results = nullptr;
  std::u16string Joined;
  EFI_STATUS Status = Route(Request, Progress, &Joined, [](EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_STRING One,
                                                           EFI_STRING *DriverProgress, EFI_STRING *DriverResults) {
    return Access->ExtractConfig(Access, One, DriverProgress, DriverResults);
  });
  // Results is still null here, so text already joined from earlier drivers is not handed out on
  // failure.
  if (EFI_ERROR(Status)) return Status;
  *Results = PoolString(Joined);
  return *Results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  return Route(Configuration, Progress, nullptr, [](EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_STRING One,
                                                    EFI_STRING *DriverProgress, EFI_STRING *) {
    // The driver call has no results string, so the fourth parameter goes unused and Route is
    // given no place to join one.
    return Access->RouteConfig(Access, One, DriverProgress);
  });
}

// Exporting every store and alternative configurations are not used by the
// system; the stand-in does not offer them.
EFI_STATUS EFIAPI ExportConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING *Results) {
  if (Results == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetAltConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING ConfigResp, CONST EFI_GUID *, CONST EFI_STRING,
                               CONST EFI_DEVICE_PATH_PROTOCOL *, CONST UINT16 *, EFI_STRING *AltCfgResp) {
  if (ConfigResp == nullptr || AltCfgResp == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

// The entries are positional and must follow the member order of the protocol structure.
EFI_HII_CONFIG_ROUTING_PROTOCOL mRoutingProtocol = {ExtractConfig, ExportConfig, RouteConfig, BlockToConfig, ConfigToBlock, GetAltConfig};

}  // namespace

EFI_HII_CONFIG_ROUTING_PROTOCOL *RoutingProtocol() { return &mRoutingProtocol; }

}  // namespace hiisvc
