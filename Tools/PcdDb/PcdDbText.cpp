// The text description of the PCD databases of both phases.
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "PcdDbBuilder.h"

#include "../Common/ToolSupport.h"

namespace pcddb {

namespace {

// Reads the line-based description into one Database per phase. Parse splits each line into words
// and acts on the first; for a token, Value turns the literal into bytes and TokenOption applies
// the remaining words from left to right. Spaces, token names and ex numbers are tracked in maps
// that cover both phases, so a space must be declared before its first token but can serve either
// phase. Limits on SKUs and value sizes are left to Encode. The first error ends the parse with an
// exception.
[[noreturn]] void Fail(size_t Line, const std::string& Message) {
  throw quiltool::Failure(Message, "", static_cast<unsigned>(Line));
}

// Base 0 lets stoull pick the base from the prefix: "0x10" is 16 and "010", being octal, is 8.
uint64_t Number(size_t Line, const std::string& Text) {
  // stoull takes a sign and skips blanks; neither belongs in a number here.
  if (!Text.empty() && std::isxdigit(static_cast<unsigned char>(Text[0]))) {
    try {
      size_t Used = 0;
      uint64_t Value = std::stoull(Text, &Used, 0);
      // Used stops at the first character that is not part of the number, so "12z" falls through
      // to the failure below, as does text on which stoull throws.
      if (Used == Text.size()) return Value;
    } catch (const std::exception&) {
    }
  }
  Fail(Line, "not a number: " + Text);
}

// A number for a field of Bits bits, refused rather than cut to fit.
uint64_t FieldNumber(size_t Line, const std::string& What, const std::string& Text, unsigned Bits) {
  uint64_t Value = Number(Line, Text);
  // Shifting a 64-bit value by 64 is undefined, hence the test on Bits. For 16 bits, 65536 >> 16
  // is 1 and is refused, while 65535 passes.
  if (Bits < 64 && (Value >> Bits) != 0) {
    Fail(Line, What + " " + Text + " does not fit its " + std::to_string(Bits) + "-bit field (at most " +
                   std::to_string((1ull << Bits) - 1) + ")");
  }
  return Value;
}

// Splits at blanks, keeping quoted texts and {...} lists whole.
std::vector<std::string> Words(size_t Line, const std::string& Text) {
  std::vector<std::string> Out;
  size_t I = 0;
  while (I < Text.size()) {
    if (std::isspace(static_cast<unsigned char>(Text[I]))) { I++; continue; }
    size_t Start = I;
    // The character that ends the current quote or list, or 0 outside one. Blanks split words only
    // while it is 0, so sku=1:"a b" stays one word, with its quotes. Lists do not nest, and a
    // quote inside braces has no special meaning.
    char Close = 0;
    while (I < Text.size() && (Close != 0 || !std::isspace(static_cast<unsigned char>(Text[I])))) {
      if (Close == 0 && (Text[I] == '"' || Text[I] == '{')) {
        Close = Text[I] == '"' ? '"' : '}';
      } else if (Close != 0 && Text[I] == Close) {
        Close = 0;
      }
      I++;
    }
    if (Close != 0) Fail(Line, "unterminated value");
    Out.push_back(Text.substr(Start, I - Start));
  }
  return Out;
}

// Empty parts in the middle are kept, but one after a final separator is not: "a,,b" gives three
// parts, "a,b," gives two and an empty text gives none.
std::vector<std::string> Split(const std::string& Text, char At) {
  std::vector<std::string> Parts;
  std::stringstream In(Text);
  std::string Part;
  while (std::getline(In, Part, At)) Parts.push_back(Part);
  return Parts;
}

// Returns 0 for VOID*, which has no fixed size; Value uses that to refuse plain numbers for it.
size_t TypeBytes(Datum Type) {
  switch (Type) {
    case Datum::Bool:
    case Datum::U8: return 1;
    case Datum::U16: return 2;
    case Datum::U32: return 4;
    case Datum::U64: return 8;
    case Datum::Ptr: return 0;
  }
  return 0;
}

// The form of the literal is recognised first and its size compared with the type at the end.
// Quoted texts get a terminating zero, byte lists do not.
Bytes Value(size_t Line, Datum Type, const std::string& Text) {
  Bytes Out;
  if (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"') {
    Out.assign(Text.begin() + 1, Text.end() - 1);
    Out.push_back(0);
  } else if (Text.size() >= 3 && Text[0] == 'L' && Text[1] == '"' && Text.back() == '"') {
    // Each character becomes a 16-bit unit with a zero high byte, so L"ab" gives six bytes
    // including the terminator.
    for (size_t I = 2; I + 1 < Text.size(); I++) { Out.push_back(uint8_t(Text[I])); Out.push_back(0); }
    Out.push_back(0);
    Out.push_back(0);
  } else if (Text.size() >= 2 && Text.front() == '{' && Text.back() == '}') {
    for (const std::string& B : Split(Text.substr(1, Text.size() - 2), ',')) {
      uint64_t V = Number(Line, B);
      if (V > 0xFF) Fail(Line, "byte out of range: " + B);
      Out.push_back(uint8_t(V));
    }
  } else {
    uint64_t V = Text == "TRUE" ? 1 : Text == "FALSE" ? 0 : Number(Line, Text);
    size_t Size = TypeBytes(Type);
    if (Size == 0) Fail(Line, "VOID* values are texts or byte lists");
    // Size 8 is left out because the shift would be by 64 bits. For UINT8, 256 >> 8 is 1 and is
    // refused.
    if (Size < 8 && (V >> (8 * Size)) != 0) Fail(Line, "value does not fit its type: " + Text);
    if (Type == Datum::Bool && V > 1) Fail(Line, "BOOLEAN is TRUE or FALSE");
    // Least significant byte first: UINT16 0x1234 gives 34 12.
    for (size_t I = 0; I < Size; I++) Out.push_back(uint8_t(V >> (8 * I)));
  }
  // Catches texts and lists given for a fixed-size type. {0x01,0x02} has two bytes and passes for
  // UINT16 but not for UINT32.
  if (Type != Datum::Ptr && Out.size() != TypeBytes(Type)) Fail(Line, "value does not fit its type: " + Text);
  return Out;
}

Datum TypeOf(size_t Line, const std::string& Text) {
  if (Text == "BOOLEAN") return Datum::Bool;
  if (Text == "UINT8") return Datum::U8;
  if (Text == "UINT16") return Datum::U16;
  if (Text == "UINT32") return Datum::U32;
  if (Text == "UINT64") return Datum::U64;
  if (Text == "VOID*") return Datum::Ptr;
  Fail(Line, "unknown type " + Text);
}

// T.Values must already hold the token's base value, since vpd= and sku=0 write to element 0.
// string, vpd= and hii= each set Where, so the last one given decides.
void TokenOption(size_t Line, Token& T, const std::string& Option) {
  size_t Eq = Option.find('=');
  // Without '=' the position is npos and substr returns the whole option as the key.
  std::string Key = Option.substr(0, Eq);
  std::string Arg = Eq == std::string::npos ? "" : Option.substr(Eq + 1);
  if (Key == "max") {
    T.MaxSize = uint16_t(FieldNumber(Line, "max=", Arg, 16));
  } else if (Key == "string") {
    T.Where = Kind::String;
  } else if (Key == "vpd") {
    T.Where = Kind::Vpd;
    T.Values[0].VpdOffset = uint32_t(FieldNumber(Line, "vpd=", Arg, 32));
  } else if (Key == "ex") {
    T.ExTokenNumber = uint32_t(FieldNumber(Line, "ex=", Arg, 32));
  } else if (Key == "sku") {
    // The first colon ends the id, so a text value may contain colons itself.
    size_t Colon = Arg.find(':');
    if (Colon == std::string::npos) Fail(Line, "sku=ID:VALUE");
    uint64_t Id = Number(Line, Arg.substr(0, Colon));
    T.SkuEnabled = true;  // the token's VALUE is SKU 0's
    // A VPD token's SKU value is its VPD offset (vpd= comes first).
    std::string Text = Arg.substr(Colon + 1);
    SkuValue V = T.Where == Kind::Vpd ? SkuValue{Id, {}, uint32_t(FieldNumber(Line, "the VPD offset", Text, 32))}
                                      : SkuValue{Id, Value(Line, T.Type, Text), 0};
    // SKU 0 already has its element from the token's VALUE, so it is replaced; appending would
    // give that SKU two values, which Encode refuses.
    if (Id == 0) {
      T.Values[0] = V;
    } else {
      T.Values.push_back(V);
    }
  } else if (Key == "hii") {
    std::vector<std::string> Parts = Split(Arg, ',');
    if (Parts.size() < 3) Fail(Line, "hii=NAME,GUID,OFFSET[,ATTRIBUTES][,readonly]");
    T.Where = Kind::Hii;
    T.Variable.Name.assign(Parts[0].begin(), Parts[0].end());
    T.Variable.VendorGuid = ParseGuid(Parts[1]);
    T.Variable.Offset = uint16_t(FieldNumber(Line, "the HII offset", Parts[2], 16));
    // Attributes and readonly may come in either order. A part that is not "readonly" has to be a
    // number.
    for (size_t I = 3; I < Parts.size(); I++) {
      if (Parts[I] == "readonly") {
        T.Variable.ReadOnly = true;
      } else {
        T.Variable.Attributes = uint32_t(FieldNumber(Line, "the variable attributes", Parts[I], 32));
      }
    }
  } else {
    Fail(Line, "unknown option " + Option);
  }
}

}  // namespace

// Needs both tests: the length rules out extra characters that sscanf would ignore, and the count
// of 11 rules out missing fields.
GuidBytes ParseGuid(const std::string& Text) {
  GuidBytes G{};
  unsigned Parts[11];
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &Parts[0], &Parts[1], &Parts[2], &Parts[3],
                  &Parts[4], &Parts[5], &Parts[6], &Parts[7], &Parts[8], &Parts[9], &Parts[10]) != 11) {
    throw quiltool::Failure("not a GUID: " + Text);
  }
  // The first three fields are stored little-endian and the last eight bytes as written, so
  // 00112233-4455-6677 starts the result as 33 22 11 00 55 44 77 66.
  for (int I = 0; I < 4; I++) G[I] = uint8_t(Parts[0] >> (8 * I));
  for (int I = 0; I < 2; I++) G[4 + I] = uint8_t(Parts[1] >> (8 * I));
  for (int I = 0; I < 2; I++) G[6 + I] = uint8_t(Parts[2] >> (8 * I));
  for (int I = 0; I < 8; I++) G[8 + I] = uint8_t(Parts[3 + I]);
  return G;
}

Description Parse(const std::string& Text) {
  Description D;
  // Directives ahead of the first phase line go to the PEI database. A phase line only moves this
  // pointer, so a description can switch back and forth.
  Database* Db = &D.Pei;
  std::map<std::string, GuidBytes> Spaces;
  std::map<std::string, size_t> TokenLines;                       // SPACE.NAME -> line
  std::map<std::pair<std::string, uint32_t>, size_t> ExLines;     // (space, ex number) -> line
  std::stringstream In(Text);
  std::string Raw;
  size_t Line = 0;
  while (std::getline(In, Raw)) {
    Line++;
    // The comment is cut off before the split, so a line with nothing else gives no words and is
    // skipped.
    std::vector<std::string> W = Words(Line, Raw.substr(0, Raw.find('#')));
    if (W.empty()) continue;
    const std::string& Op = W[0];
    // The word count is part of each condition, so a known directive with the wrong number of
    // words ends up at the "unknown directive" failure.
    if (Op == "phase" && W.size() == 2 && (W[1] == "pei" || W[1] == "dxe")) {
      Db = W[1] == "pei" ? &D.Pei : &D.Dxe;
    } else if (Op == "skus" && W.size() >= 2) {
      // Drops the default table, which holds just SKU 0; the listed ids replace it.
      Db->Skus.clear();
      for (size_t I = 1; I < W.size(); I++) Db->Skus.push_back(Number(Line, W[I]));
    } else if (Op == "system-sku" && W.size() == 2) {
      Db->SystemSku = Number(Line, W[1]);
    } else if (Op == "names" && W.size() == 2 && (W[1] == "on" || W[1] == "off")) {
      Db->WithNames = W[1] == "on";
    } else if (Op == "space" && W.size() == 3) {
      // ParseGuid throws without a line, so the call goes through ForInput together with the
      // current one.
      Spaces[W[1]] = quiltool::ForInput("", [&] { return ParseGuid(W[2]); }, unsigned(Line));
    } else if (Op == "token" && W.size() >= 4) {
      size_t Dot = W[1].find('.');
      if (Dot == std::string::npos) Fail(Line, "token SPACE.NAME");
      Token T;
      T.Space = W[1].substr(0, Dot);
      T.Name = W[1].substr(Dot + 1);
      T.Line = unsigned(Line);
      if (!Spaces.count(T.Space)) Fail(Line, "unknown token space " + T.Space);
      // Numbers name tokens across both phases, so a name stands for one.
      auto [Earlier, Fresh] = TokenLines.emplace(W[1], Line);
      if (!Fresh) Fail(Line, "token " + W[1] + " is already defined on line " + std::to_string(Earlier->second));
      T.Type = TypeOf(Line, W[2]);
      // Added before the options run, because they change this element.
      T.Values.push_back({0, Value(Line, T.Type, W[3]), 0});
      quiltool::ForInput("", [&] { for (size_t I = 4; I < W.size(); I++) TokenOption(Line, T, W[I]); }, unsigned(Line));
      // Without max= the size comes from the first value: "abc" gives 4 with its terminator. This
      // follows the options so that max= and a sku=0 value count. A longer value for another SKU
      // needs max=, or Encode refuses it.
      if (T.Type == Datum::Ptr && T.MaxSize == 0) {
        if (T.Values[0].Value.size() > 0xFFFF) Fail(Line, "a VOID* value longer than 65535 bytes does not fit its size");
        T.MaxSize = uint16_t(T.Values[0].Value.size());
      }
      // The key includes the space, so two spaces may use the same ex number.
      if (T.ExTokenNumber) {
        auto [Other, New] = ExLines.emplace(std::make_pair(T.Space, *T.ExTokenNumber), Line);
        if (!New) {
          Fail(Line, "ex=" + std::to_string(*T.ExTokenNumber) + " in " + T.Space + " is already taken on line " +
                         std::to_string(Other->second));
        }
      }
      // Copies over just the spaces this phase's tokens use, which keeps unused ones out of its
      // GUID table.
      Db->Spaces[T.Space] = Spaces[T.Space];
      Db->Tokens.push_back(T);
    } else {
      Fail(Line, "unknown directive: " + Raw);
    }
  }
  return D;
}

}  // namespace pcddb
