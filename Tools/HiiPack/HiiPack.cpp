// HiiPack: turns a form driver's string tables and static forms into HII
// string and IFR forms packages, emitted as a C++ source (the package blobs
// the driver hands to HiiAddPackages) and a header (string ids, GUIDs and
// constants for the driver's code).
//
//   HiiPack --name Base [--strings File.hiistr] [--forms File.hiiform]
//           --source Out.cpp --header Out.h
//
// The two input formats are described in Tools/HiiPack/README.md.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../Common/ToolSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where is "FILE:LINE" or "FILE" (an output, or a whole input).
[[noreturn]] void Fail(const std::string& Where, const std::string& What) { throw quiltool::Failure(What, Where); }

// The largest input read; a driver's strings and forms take a few KiB.
constexpr uint64_t kMaxInputBytes = 16ull << 20;
// Scopes nest at most this deep; the deepest real forms nest four or five.
constexpr size_t kMaxScopeDepth = 32;

void Put8(Bytes& Out, uint64_t Value) { Out.push_back(static_cast<uint8_t>(Value)); }
void Put16(Bytes& Out, uint64_t Value) { for (int I = 0; I < 2; I++) Put8(Out, Value >> (8 * I)); }
void Put32(Bytes& Out, uint64_t Value) { for (int I = 0; I < 4; I++) Put8(Out, Value >> (8 * I)); }
void PutN(Bytes& Out, uint64_t Value, unsigned Width) { for (unsigned I = 0; I < Width; I++) Put8(Out, Value >> (8 * I)); }

// ---------------------------------------------------------------------------
// Lines and words.
// ---------------------------------------------------------------------------

struct Line {
  std::string Where;               // file:line for messages
  std::vector<std::string> Words;  // quoted words keep their quotes
};

// Splits a line into words: runs of non-blank text, or "quoted text" with
// \" \\ \n \t and \uXXXX escapes kept for later decoding. '#' outside
// quotes starts a comment.
std::vector<std::string> SplitWords(const std::string& Text, const std::string& Where) {
  std::vector<std::string> Words;
  size_t I = 0;
  while (I < Text.size()) {
    char C = Text[I];
    if (C == ' ' || C == '\t' || C == '\r') { I++; continue; }
    if (C == '#') break;
    std::string Word;
    if (C == '"') {
      Word += C;
      I++;
      bool Closed = false;
      while (I < Text.size()) {
        Word += Text[I];
        if (Text[I] == '\\' && I + 1 < Text.size()) { Word += Text[++I]; I++; continue; }
        if (Text[I++] == '"') { Closed = true; break; }
      }
      if (!Closed) Fail(Where, "unterminated string");
    } else {
      while (I < Text.size() && Text[I] != ' ' && Text[I] != '\t' && Text[I] != '\r' && Text[I] != '#') Word += Text[I++];
    }
    Words.push_back(Word);
  }
  return Words;
}

std::vector<Line> ReadLines(const std::string& Path) {
  std::istringstream In(quiltool::ReadTextInput(Path, kMaxInputBytes));
  std::vector<Line> Lines;
  std::string Text;
  for (unsigned Number = 1; std::getline(In, Text); Number++) {
    std::string Where = Path + ":" + std::to_string(Number);
    auto Words = SplitWords(Text, Where);
    if (!Words.empty()) Lines.push_back({Where, Words});
  }
  return Lines;
}

bool IsQuoted(const std::string& Word) { return Word.size() >= 2 && Word.front() == '"' && Word.back() == '"'; }

// UTF-8 quoted text to UCS-2 characters.
std::u16string DecodeQuoted(const std::string& Word, const std::string& Where) {
  std::u16string Out;
  for (size_t I = 1; I + 1 < Word.size();) {
    unsigned char C = static_cast<unsigned char>(Word[I]);
    if (C == '\\') {
      char E = Word[I + 1];
      I += 2;
      switch (E) {
        case 'n': Out += u'\n'; break;
        case 't': Out += u'\t'; break;
        case '"': Out += u'"'; break;
        case '\\': Out += u'\\'; break;
        case 'u': {
          if (I + 4 > Word.size() - 1) Fail(Where, "short \\u escape");
          for (size_t K = I; K < I + 4; K++) {
            if (!std::isxdigit(static_cast<unsigned char>(Word[K]))) Fail(Where, "\\u needs four hexadecimal digits");
          }
          char16_t Escaped = static_cast<char16_t>(std::stoul(Word.substr(I, 4), nullptr, 16));
          if (Escaped == 0) Fail(Where, "NUL inside a string");
          Out += Escaped;
          I += 4;
          break;
        }
        default: Fail(Where, std::string("unknown escape \\") + E);
      }
      continue;
    }
    uint32_t Code;
    unsigned Extra;
    if (C < 0x80) { Code = C; Extra = 0; }
    else if ((C & 0xE0) == 0xC0) { Code = C & 0x1F; Extra = 1; }
    else if ((C & 0xF0) == 0xE0) { Code = C & 0x0F; Extra = 2; }
    else Fail(Where, "character outside UCS-2");
    I++;
    for (unsigned K = 0; K < Extra; K++, I++) {
      if (I >= Word.size() - 1 || (static_cast<unsigned char>(Word[I]) & 0xC0) != 0x80) Fail(Where, "bad UTF-8");
      Code = (Code << 6) | (static_cast<unsigned char>(Word[I]) & 0x3F);
    }
    if (Code == 0) Fail(Where, "NUL inside a string");
    Out += static_cast<char16_t>(Code);
  }
  return Out;
}

std::optional<uint64_t> ParseNumber(const std::string& Word) {
  if (Word.empty()) return std::nullopt;
  char* End = nullptr;
  errno = 0;
  unsigned long long Value = std::strtoull(Word.c_str(), &End, 0);
  if (errno != 0 || *End != '\0' || Word[0] == '-') return std::nullopt;
  return Value;
}

// ---------------------------------------------------------------------------
// String tables.
// ---------------------------------------------------------------------------

struct StringTable {
  std::vector<std::string> Languages;               // in declaration order
  std::map<std::string, std::string> LanguageNameOf;  // tag -> string name
  std::map<std::string, uint16_t> Ids;              // name -> id
  std::vector<std::string> NamesInOrder;
  std::map<uint16_t, std::map<std::string, std::u16string>> Texts;  // id -> tag -> text
  uint16_t LastId = 0;
};

StringTable ParseStrings(const std::string& Path) {
  StringTable Table;
  std::optional<uint16_t> Current;
  for (const Line& L : ReadLines(Path)) {
    const auto& W = L.Words;
    if (W[0] == "language") {
      if (W.size() < 2 || W.size() > 3) Fail(L.Where, "language TAG [NAME-STRING]");
      Table.Languages.push_back(W[1]);
      if (W.size() == 3) Table.LanguageNameOf[W[1]] = W[2];
      continue;
    }
    if (W[0] == "string") {
      if (!(W.size() == 2 || (W.size() == 4 && W[2] == "="))) Fail(L.Where, "string NAME [= ID]");
      if (Table.Ids.count(W[1])) Fail(L.Where, "string " + W[1] + " defined twice");
      uint16_t Id = static_cast<uint16_t>(Table.LastId + 1);
      if (W.size() == 4) {
        auto Value = ParseNumber(W[3]);
        if (!Value || *Value == 0 || *Value > 0xFFFF || *Value <= Table.LastId) Fail(L.Where, "string ids must rise");
        Id = static_cast<uint16_t>(*Value);
      }
      if (Id == 0) Fail(L.Where, "too many strings");
      Table.Ids[W[1]] = Id;
      Table.NamesInOrder.push_back(W[1]);
      Table.LastId = Id;
      Current = Id;
      continue;
    }
    bool Known = false;
    for (const auto& Tag : Table.Languages) Known = Known || Tag == W[0];
    if (!Known) Fail(L.Where, "unknown keyword or language '" + W[0] + "'");
    if (!Current) Fail(L.Where, "text before any string");
    if (W.size() < 2) Fail(L.Where, "language line without text");
    std::u16string Text;
    for (size_t I = 1; I < W.size(); I++) {
      if (!IsQuoted(W[I])) Fail(L.Where, "text must be quoted");
      Text += DecodeQuoted(W[I], L.Where);
    }
    auto& Slot = Table.Texts[*Current];
    if (Slot.count(W[0])) Fail(L.Where, "text given twice for " + W[0]);
    Slot[W[0]] = Text;
  }
  if (Table.Languages.empty()) Fail(Path, "no language declared");
  for (const auto& [Tag, Name] : Table.LanguageNameOf)
    if (!Table.Ids.count(Name)) Fail(Path, "language name string " + Name + " is not defined");
  for (const auto& Name : Table.NamesInOrder)
    if (!Table.Texts.count(Table.Ids[Name]) || !Table.Texts[Table.Ids[Name]].count(Table.Languages[0]))
      Fail(Path, "string " + Name + " has no " + Table.Languages[0] + " text");
  return Table;
}

void PutSkip(Bytes& Out, unsigned Count) {
  while (Count > 0) {
    if (Count <= 0xFF) { Put8(Out, 0x22); Put8(Out, Count); return; }  // SKIP1
    unsigned Chunk = Count > 0xFFFF ? 0xFFFF : Count;
    Put8(Out, 0x21);  // SKIP2
    Put16(Out, Chunk);
    Count -= Chunk;
  }
}

// One string package: header, one UCS-2 block per string (a string without
// a translation takes the first language's text), SKIP blocks over unused
// ids, and the END block.
Bytes BuildStringPackage(const StringTable& Table, const std::string& Tag) {
  Bytes Blocks;
  unsigned NextId = 1;
  for (const auto& [Id, Texts] : Table.Texts) {
    if (Id > NextId) PutSkip(Blocks, Id - NextId);
    auto Text = Texts.count(Tag) ? Texts.at(Tag) : Texts.at(Table.Languages[0]);
    Put8(Blocks, 0x14);  // STRING_UCS2
    for (char16_t C : Text) Put16(Blocks, C);
    Put16(Blocks, 0);
    NextId = Id + 1u;
  }
  Put8(Blocks, 0x00);  // END

  uint32_t HeaderSize = 46 + static_cast<uint32_t>(Tag.size()) + 1;
  Bytes Package;
  uint64_t Length = HeaderSize + Blocks.size();
  if (Length > 0xFFFFFF) Fail(Tag, "string package too large");
  Put32(Package, Length | (0x04u << 24));
  Put32(Package, HeaderSize);
  Put32(Package, HeaderSize);
  for (int I = 0; I < 16; I++) Put16(Package, 0);  // LanguageWindow
  uint16_t LanguageName = Table.LanguageNameOf.count(Tag) ? Table.Ids.at(Table.LanguageNameOf.at(Tag)) : 0;
  Put16(Package, LanguageName);
  for (char C : Tag) Put8(Package, static_cast<uint8_t>(C));
  Put8(Package, 0);
  Package.insert(Package.end(), Blocks.begin(), Blocks.end());
  return Package;
}

// ---------------------------------------------------------------------------
// Forms.
// ---------------------------------------------------------------------------

struct Guid {
  uint8_t Bytes[16];
  std::string Initializer;  // C++ aggregate text
};

std::optional<Guid> ParseGuidText(const std::string& Text) {
  // 8-4-4-4-12 hexadecimal digits
  static const int Groups[] = {8, 4, 4, 4, 12};
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (int G = 0; G < 5; G++) {
    size_t End = Start + Groups[G];
    if (End > Text.size()) return std::nullopt;
    std::string Part = Text.substr(Start, Groups[G]);
    for (char C : Part) if (!std::isxdigit(static_cast<unsigned char>(C))) return std::nullopt;
    Parts.push_back(Part);
    Start = End;
    if (G < 4) { if (Start >= Text.size() || Text[Start] != '-') return std::nullopt; Start++; }
  }
  if (Start != Text.size()) return std::nullopt;
  Guid Result{};
  uint32_t D1 = std::stoul(Parts[0], nullptr, 16);
  uint16_t D2 = std::stoul(Parts[1], nullptr, 16), D3 = std::stoul(Parts[2], nullptr, 16);
  std::string Tail = Parts[3] + Parts[4];
  for (int I = 0; I < 4; I++) Result.Bytes[I] = D1 >> (8 * I);
  for (int I = 0; I < 2; I++) Result.Bytes[4 + I] = D2 >> (8 * I), Result.Bytes[6 + I] = D3 >> (8 * I);
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "{ 0x%08X, 0x%04X, 0x%04X, {", D1, D2, D3);
  Result.Initializer = Buffer;
  for (int I = 0; I < 8; I++) {
    Result.Bytes[8 + I] = std::stoul(Tail.substr(2 * I, 2), nullptr, 16);
    std::snprintf(Buffer, sizeof Buffer, " 0x%02X%s", Result.Bytes[8 + I], I < 7 ? "," : " } }");
    Result.Initializer += Buffer;
  }
  return Result;
}

// Keyword arguments of one opcode line: key=value pairs and bare words.
struct Arguments {
  std::string Where;
  std::map<std::string, std::string> Values;
  std::vector<std::string> Bare;
  std::map<std::string, bool> Used;

  bool Has(const std::string& Key) const { return Values.count(Key) != 0; }
  const std::string& Get(const std::string& Key) {
    if (!Has(Key)) Fail(Where, "missing " + Key + "=");
    Used[Key] = true;
    return Values.at(Key);
  }
  void CheckAllUsed() const {
    for (const auto& [Key, Value] : Values)
      if (!Used.count(Key)) Fail(Where, "unknown argument " + Key + "=");
  }
};

// ---------------------------------------------------------------------------
// Checks of the compiled forms. They read the IFR bytes back rather than the
// lines, so every way of writing a question is held to the same rules:
// unique form and question ids, storage that exists and holds the question,
// ranges that are not upside down, gotos to forms the formset has, and
// conditions with something in them.
// ---------------------------------------------------------------------------

using OpCodeLines = std::vector<std::pair<size_t, std::string>>;  // offset of each opcode, and its line

void CheckForms(const Bytes& Ifr, const OpCodeLines& Wheres) {
  auto U16 = [&](size_t At) { return static_cast<uint16_t>(Ifr[At] | Ifr[At + 1] << 8); };
  auto Unsigned = [&](size_t At, unsigned Width) {
    uint64_t Value = 0;
    for (unsigned I = 0; I < Width; I++) Value |= static_cast<uint64_t>(Ifr[At + I]) << (8 * I);
    return Value;
  };
  struct Store {
    uint16_t Size;
    bool Buffer;   // offsets are byte offsets into Size bytes (not name/value)
  };
  struct Use {
    uint16_t StoreId;
    uint16_t Offset;
    uint64_t Width;
    std::string Where;
  };
  struct Open {
    uint8_t OpCode;
    size_t Children;
    size_t OrderedListUse;   // index into Uses of an ordered list waiting for its option type
    std::string Where;
  };
  static const std::map<uint8_t, const char*> kConditions = {{0x0A, "suppressif"}, {0x19, "grayoutif"}, {0x1E, "disableif"}};
  static const unsigned kTypeBytes[] = {1, 2, 4, 8, 1, 3, 4, 2};
  constexpr size_t kNone = SIZE_MAX;

  std::map<uint16_t, Store> Stores;
  std::map<uint16_t, std::string> Forms, Questions;
  std::vector<Use> Uses;
  std::vector<std::pair<uint16_t, std::string>> Gotos;
  std::vector<Open> Scopes;
  Bytes FormSetGuid(16, 0);

  for (size_t At = 0, Index = 0; At < Ifr.size(); Index++) {
    const uint8_t Op = Ifr[At];
    const size_t Length = Ifr[At + 1] & 0x7F;
    const bool OpensScope = (Ifr[At + 1] & 0x80) != 0;
    const std::string& Where = Wheres[Index].second;
    if (Op == 0x29) {  // END
      const Open& Closed = Scopes.back();
      if (kConditions.count(Closed.OpCode) && Closed.Children == 0) {
        Fail(Closed.Where, std::string(kConditions.at(Closed.OpCode)) + " has neither a condition nor anything to apply it to");
      }
      Scopes.pop_back();
      At += Length;
      continue;
    }
    if (!Scopes.empty()) Scopes.back().Children++;
    size_t OrderedListUse = kNone;
    switch (Op) {
      case 0x0E:  // formset
        FormSetGuid.assign(Ifr.begin() + At + 2, Ifr.begin() + At + 18);
        break;
      case 0x01: {  // form
        auto [Earlier, Fresh] = Forms.emplace(U16(At + 2), Where);
        if (!Fresh) Fail(Where, "form id " + std::to_string(U16(At + 2)) + " is already used at " + Earlier->second);
        break;
      }
      case 0x24: Stores[U16(At + 18)] = {U16(At + 20), true}; break;   // varstore
      case 0x26: Stores[U16(At + 2)] = {U16(At + 24), true}; break;    // efivarstore
      case 0x25: Stores[U16(At + 2)] = {0, false}; break;              // namevaluestore
      case 0x09:  // option: the element type of an ordered list
        if (!Scopes.empty() && Scopes.back().OrderedListUse != kNone && Ifr[At + 5] < 8) {
          Uses[Scopes.back().OrderedListUse].Width *= kTypeBytes[Ifr[At + 5]];
          Scopes.back().OrderedListUse = kNone;
        }
        break;
      case 0x05: case 0x06: case 0x07: case 0x08: case 0x0C: case 0x0F: case 0x1C: case 0x23: {  // questions
        const uint16_t Id = U16(At + 6), StoreId = U16(At + 8), Offset = U16(At + 10);
        if (Id != 0) {
          auto [Earlier, Fresh] = Questions.emplace(Id, Where);
          if (!Fresh) Fail(Where, "question id " + std::to_string(Id) + " is already used at " + Earlier->second);
        }
        uint64_t Width = 0;
        if (Op == 0x06) {
          Width = 1;
        } else if (Op == 0x05 || Op == 0x07) {
          unsigned Size = 1u << (Ifr[At + 13] & 0x03);
          Width = Size;
          uint64_t Min = Unsigned(At + 14, Size), Max = Unsigned(At + 14 + Size, Size);
          // A numeric shown as signed decimal may hold two's-complement limits
          // (min=0xFF9C max=100 is -100..100); such limits are out of order
          // only when they are in neither reading.
          bool Signed = (Ifr[At + 13] & 0x30) == 0x00;
          unsigned Shift = 64 - 8 * Size;
          int64_t SignedMin = static_cast<int64_t>(Min << Shift) >> Shift;
          int64_t SignedMax = static_cast<int64_t>(Max << Shift) >> Shift;
          if (Op == 0x07 && Min > Max && (!Signed || SignedMin > SignedMax)) {
            Fail(Where, "min=" + std::to_string(Min) + " is above max=" + std::to_string(Max));
          }
        } else if (Op == 0x1C || Op == 0x08) {
          unsigned Size = Op == 0x1C ? 1 : 2;
          uint64_t Min = Unsigned(At + 13, Size), Max = Unsigned(At + 13 + Size, Size);
          if (Min > Max) Fail(Where, "min=" + std::to_string(Min) + " is above max=" + std::to_string(Max));
          Width = Max * 2;
        } else if (Op == 0x23) {
          Width = Ifr[At + 13];   // entries, times the option width once an option says it
          OrderedListUse = Uses.size();
        } else if (Op == 0x0F && Length >= 15) {
          uint16_t Form = U16(At + 13);
          bool OtherFormSet = Length >= 33 && !std::equal(FormSetGuid.begin(), FormSetGuid.end(), Ifr.begin() + At + 17);
          if (Form != 0 && !OtherFormSet) Gotos.emplace_back(Form, Where);
        }
        if (StoreId != 0) Uses.push_back({StoreId, Offset, Width, Where});
        else OrderedListUse = kNone;
        break;
      }
      default: break;
    }
    if (OpensScope) Scopes.push_back({Op, 0, OrderedListUse, Where});
    At += Length;
  }

  for (const auto& [Form, Where] : Gotos) {
    if (!Forms.count(Form)) Fail(Where, "goto form=" + std::to_string(Form) + ": the formset has no such form");
  }
  for (const Use& U : Uses) {
    auto Found = Stores.find(U.StoreId);
    if (Found == Stores.end()) Fail(U.Where, "varid=" + std::to_string(U.StoreId) + " names no variable store");
    if (Found->second.Buffer && U.Offset + U.Width > Found->second.Size) {
      Fail(U.Where, "offset=" + std::to_string(U.Offset) + " with " + std::to_string(U.Width) +
                        " bytes runs past the " + std::to_string(Found->second.Size) + " bytes of variable store " +
                        std::to_string(U.StoreId));
    }
  }
}

class FormCompiler {
 public:
  FormCompiler(const StringTable* Strings) : Strings_(Strings) {}

  void Compile(const std::string& Path);
  Bytes Package() const;
  const std::vector<std::pair<std::string, Guid>>& Guids() const { return GuidsInOrder_; }
  const std::vector<std::pair<std::string, uint64_t>>& Defines() const { return Defines_; }

 private:
  struct Scope {
    std::string Keyword;
    unsigned Size;  // value width of a one-of or ordered list (0: none)
    uint8_t Type;   // value type of the question (0xFF: none)
  };

  uint64_t Number(Arguments& A, const std::string& Key, uint64_t Max);
  uint64_t NumberOr(Arguments& A, const std::string& Key, uint64_t Max, uint64_t Default) {
    return A.Has(Key) ? Number(A, Key, Max) : Default;
  }
  uint64_t Value(const std::string& Word, const std::string& Where, uint64_t Max);
  uint16_t StringId(Arguments& A, const std::string& Key);
  uint16_t StringIdOr(Arguments& A, const std::string& Key) { return A.Has(Key) ? StringId(A, Key) : 0; }
  Guid GuidArg(Arguments& A, const std::string& Key);
  Guid ResolveGuid(const std::string& Word, const std::string& Where);
  uint8_t Flags(Arguments& A, const std::string& Key, const std::map<std::string, uint8_t>& Names);
  void QuestionHeader(Bytes& Op, Arguments& A, bool Stored, uint8_t AllowedFlags);
  uint8_t TypeOf(const std::string& Word, const std::string& Where);

  void Emit(uint8_t OpCode, const Bytes& Body, bool OpensScope, const std::string& Where);
  void Statement(const std::string& Keyword, Arguments& A, bool OpensScope);
  bool MoreStatements(const std::string& Keyword, Arguments& A, Bytes& Op, uint8_t& OpCode, bool& MustOpen);
  uint16_t StoreOffset(Arguments& A);

  const StringTable* Strings_;
  std::map<std::string, Guid> GuidNames_;
  std::vector<std::pair<std::string, Guid>> GuidsInOrder_;
  std::map<std::string, uint64_t> DefineValues_;
  std::vector<std::pair<std::string, uint64_t>> Defines_;
  std::vector<Scope> Scopes_;
  Bytes OpCodes_;
  std::vector<std::pair<size_t, std::string>> Wheres_;  // offset of each opcode, and its line
};

const std::map<std::string, uint8_t> kQuestionFlags = {
    {"readonly", 0x01}, {"callback", 0x04}, {"reset", 0x10}, {"rest", 0x20},
    {"reconnect", 0x40}, {"optionsonly", 0x80}};
const std::map<std::string, uint8_t> kCheckBoxFlags = {{"default", 0x01}, {"mfg", 0x02}};
const std::map<std::string, uint8_t> kOptionFlags = {{"default", 0x10}, {"mfg", 0x20}};
const std::map<std::string, uint8_t> kDisplayFlags = {{"dec", 0x00}, {"udec", 0x10}, {"hex", 0x20}};
const std::map<std::string, uint8_t> kSubtitleFlags = {{"horizontal", 0x01}};
const std::map<std::string, uint8_t> kOrderedListFlags = {{"unique", 0x01}, {"noempty", 0x02}};
const std::map<std::string, uint8_t> kTypes = {
    {"u8", 0}, {"u16", 1}, {"u32", 2}, {"u64", 3}, {"bool", 4}, {"time", 5}, {"date", 6}, {"string", 7}};
const unsigned kTypeWidth[] = {1, 2, 4, 8, 1, 3, 4, 2};

// Opcodes that must open a scope, and the opcode of each simple expression.
const std::map<std::string, uint8_t> kScopedConditions = {
    {"suppressif", 0x0A}, {"grayoutif", 0x19}, {"disableif", 0x1E}};
const std::map<std::string, uint8_t> kPlainOpCodes = {
    {"true", 0x46}, {"false", 0x47}, {"not", 0x17}, {"and", 0x15}, {"or", 0x16},
    {"one", 0x53}, {"zero", 0x52}, {"ones", 0x54}, {"equal", 0x2F}, {"notequal", 0x30},
    {"modal", 0x61}, {"locked", 0x0B}, {"version", 0x28}};

uint64_t FormCompiler::Value(const std::string& Word, const std::string& Where, uint64_t Max) {
  std::optional<uint64_t> V = ParseNumber(Word);
  if (!V && DefineValues_.count(Word)) V = DefineValues_.at(Word);
  if (!V) Fail(Where, "not a number: " + Word);
  if (*V > Max) Fail(Where, "value too large: " + Word);
  return *V;
}

uint64_t FormCompiler::Number(Arguments& A, const std::string& Key, uint64_t Max) {
  return Value(A.Get(Key), A.Where, Max);
}

uint16_t FormCompiler::StringId(Arguments& A, const std::string& Key) {
  const std::string& Word = A.Get(Key);
  if (auto V = ParseNumber(Word)) {
    if (*V > 0xFFFF) Fail(A.Where, "string id too large");
    return static_cast<uint16_t>(*V);
  }
  if (Strings_ == nullptr || !Strings_->Ids.count(Word)) Fail(A.Where, "unknown string " + Word);
  return Strings_->Ids.at(Word);
}

Guid FormCompiler::ResolveGuid(const std::string& Word, const std::string& Where) {
  if (GuidNames_.count(Word)) return GuidNames_.at(Word);
  if (auto G = ParseGuidText(Word)) return *G;
  Fail(Where, "unknown GUID " + Word);
}

Guid FormCompiler::GuidArg(Arguments& A, const std::string& Key) { return ResolveGuid(A.Get(Key), A.Where); }

uint8_t FormCompiler::Flags(Arguments& A, const std::string& Key, const std::map<std::string, uint8_t>& Names) {
  if (!A.Has(Key)) return 0;
  uint8_t Result = 0;
  std::stringstream Parts(A.Get(Key));
  std::string Part;
  while (std::getline(Parts, Part, '|')) {
    if (Names.count(Part)) Result |= Names.at(Part);
    else Result |= static_cast<uint8_t>(Value(Part, A.Where, 0xFF));
  }
  return Result;
}

uint8_t FormCompiler::TypeOf(const std::string& Word, const std::string& Where) {
  if (!kTypes.count(Word)) Fail(Where, "unknown type " + Word);
  return kTypes.at(Word);
}

void FormCompiler::QuestionHeader(Bytes& Op, Arguments& A, bool Stored, uint8_t AllowedFlags) {
  Put16(Op, StringId(A, "prompt"));
  Put16(Op, StringIdOr(A, "help"));
  Put16(Op, NumberOr(A, "qid", 0xFFFF, 0));
  Put16(Op, Stored ? Number(A, "varid", 0xFFFF) : NumberOr(A, "varid", 0xFFFF, 0));
  Put16(Op, Stored ? StoreOffset(A) : NumberOr(A, "offset", 0xFFFF, 0));
  uint8_t QuestionFlags = Flags(A, "flags", kQuestionFlags);
  if (QuestionFlags & ~AllowedFlags) Fail(A.Where, "question flags not allowed here");
  Put8(Op, QuestionFlags);
}

void FormCompiler::Emit(uint8_t OpCode, const Bytes& Body, bool OpensScope, const std::string& Where) {
  size_t Length = 2 + Body.size();
  if (Length > 0x7F) Fail(Where, "opcode longer than 127 bytes");
  Wheres_.push_back({OpCodes_.size(), Where});
  Put8(OpCodes_, OpCode);
  Put8(OpCodes_, Length | (OpensScope ? 0x80 : 0));
  OpCodes_.insert(OpCodes_.end(), Body.begin(), Body.end());
}

void FormCompiler::Statement(const std::string& Keyword, Arguments& A, bool OpensScope) {
  Bytes Op;
  uint8_t OpCode = 0;
  Scope Opened{Keyword, 0, 0xFF};
  bool MustOpen = false;
  auto Extension = [&](uint8_t Kind) {
    const Guid& G = GuidNames_.at("IFR_EXTENSION");
    Op.insert(Op.end(), G.Bytes, G.Bytes + 16);
    Put8(Op, Kind);
    OpCode = 0x5F;
  };

  if (Keyword == "formset") {
    if (!Scopes_.empty()) Fail(A.Where, "formset inside a scope");
    Guid G = GuidArg(A, "guid");
    Op.insert(Op.end(), G.Bytes, G.Bytes + 16);
    Put16(Op, StringId(A, "title"));
    Put16(Op, StringIdOr(A, "help"));
    std::vector<Guid> Classes;
    if (A.Has("class")) {
      std::stringstream Parts(A.Get("class"));
      std::string Part;
      while (std::getline(Parts, Part, ',')) Classes.push_back(ResolveGuid(Part, A.Where));
    }
    if (Classes.size() > 3) Fail(A.Where, "at most three class GUIDs");
    Put8(Op, Classes.size());
    for (const auto& C : Classes) Op.insert(Op.end(), C.Bytes, C.Bytes + 16);
    OpCode = 0x0E, MustOpen = true;
  } else if (Keyword == "form") {
    Put16(Op, Number(A, "id", 0xFFFF));
    Put16(Op, StringId(A, "title"));
    OpCode = 0x01, MustOpen = true;
  } else if (Keyword == "defaultstore") {
    Put16(Op, StringIdOr(A, "name"));
    Put16(Op, Number(A, "id", 0xFFFF));
    OpCode = 0x5C;
  } else if (Keyword == "varstore" || Keyword == "efivarstore") {
    Guid G = GuidArg(A, "guid");
    std::string Name = A.Get("name");
    bool Efi = Keyword == "efivarstore";
    if (Efi) { Put16(Op, Number(A, "id", 0xFFFF)); Op.insert(Op.end(), G.Bytes, G.Bytes + 16); Put32(Op, Number(A, "attributes", 0xFFFFFFFF)); }
    else { Op.insert(Op.end(), G.Bytes, G.Bytes + 16); Put16(Op, Number(A, "id", 0xFFFF)); }
    Put16(Op, Number(A, "size", 0xFFFF));
    for (char C : Name) Put8(Op, static_cast<uint8_t>(C));
    Put8(Op, 0);
    OpCode = Efi ? 0x26 : 0x24;
  } else if (Keyword == "namevaluestore") {
    Put16(Op, Number(A, "id", 0xFFFF));
    Guid G = GuidArg(A, "guid");
    Op.insert(Op.end(), G.Bytes, G.Bytes + 16);
    OpCode = 0x25;
  } else if (Keyword == "subtitle") {
    Put16(Op, StringId(A, "text"));
    Put16(Op, StringIdOr(A, "help"));
    Put8(Op, Flags(A, "flags", kSubtitleFlags));
    OpCode = 0x02;
  } else if (Keyword == "text") {
    Put16(Op, StringId(A, "text"));
    Put16(Op, StringIdOr(A, "help"));
    Put16(Op, StringIdOr(A, "text2"));
    OpCode = 0x03;
  } else if (Keyword == "action") {
    QuestionHeader(Op, A, false, 0x75);
    Put16(Op, StringIdOr(A, "config"));
    OpCode = 0x0C;
  } else if (Keyword == "goto") {
    QuestionHeader(Op, A, false, 0x75);
    Put16(Op, NumberOr(A, "form", 0xFFFF, 0));
    bool Path = A.Has("devicepath"), Set = Path || A.Has("formset"), Question = Set || A.Has("question");
    if (Question) Put16(Op, NumberOr(A, "question", 0xFFFF, 0));
    if (Set) { Guid G = A.Has("formset") ? GuidArg(A, "formset") : Guid{}; Op.insert(Op.end(), G.Bytes, G.Bytes + 16); }
    if (Path) Put16(Op, StringId(A, "devicepath"));
    OpCode = 0x0F;
  } else if (Keyword == "checkbox") {
    QuestionHeader(Op, A, true, 0x75);
    Put8(Op, Flags(A, "cbflags", kCheckBoxFlags));
    OpCode = 0x06, Opened.Type = 4;
  } else if (Keyword == "numeric" || Keyword == "oneof") {
    bool OneOf = Keyword == "oneof";
    QuestionHeader(Op, A, true, OneOf ? 0xF5 : 0x75);
    static const std::map<uint64_t, uint8_t> SizeBits = {{1, 0}, {2, 1}, {4, 2}, {8, 3}};
    uint64_t Size = Number(A, "size", 8);
    if (!SizeBits.count(Size)) Fail(A.Where, "size must be 1, 2, 4 or 8");
    uint8_t Flag = SizeBits.at(Size) | Flags(A, "display", kDisplayFlags);
    Put8(Op, Flag);
    uint64_t Max = Size == 8 ? ~0ull : ((1ull << (8 * Size)) - 1);
    PutN(Op, NumberOr(A, "min", Max, 0), Size);
    PutN(Op, NumberOr(A, "max", Max, OneOf ? 0 : Max), Size);
    PutN(Op, NumberOr(A, "step", Max, 0), Size);
    OpCode = OneOf ? 0x05 : 0x07, MustOpen = OneOf;
    Opened.Size = Size, Opened.Type = SizeBits.at(Size);
  } else if (Keyword == "orderedlist") {
    QuestionHeader(Op, A, true, 0xF5);
    Put8(Op, Number(A, "max", 0xFF));
    Put8(Op, Flags(A, "listflags", kOrderedListFlags));
    Opened.Type = A.Has("type") ? TypeOf(A.Get("type"), A.Where) : 0xFF;
    OpCode = 0x23, MustOpen = true;
  } else if (Keyword == "string" || Keyword == "password") {
    QuestionHeader(Op, A, true, 0x75);
    bool Password = Keyword == "password";
    unsigned Width = Password ? 2 : 1;
    PutN(Op, Number(A, "min", Password ? 0xFFFF : 0xFF), Width);
    PutN(Op, Number(A, "max", Password ? 0xFFFF : 0xFF), Width);
    if (!Password) Put8(Op, A.Has("multiline") ? (A.Get("multiline"), 1) : 0);
    OpCode = Password ? 0x08 : 0x1C, Opened.Type = 7;
  } else if (Keyword == "option" || Keyword == "default") {
    bool Option = Keyword == "option";
    uint8_t InheritedType = Scopes_.empty() ? 0xFF : Scopes_.back().Type;
    uint8_t Type = A.Has("type") ? TypeOf(A.Get("type"), A.Where) : InheritedType;
    if (Type == 0xFF) Fail(A.Where, "type= needed here");
    if (Option) { Put16(Op, StringId(A, "text")); Put8(Op, Flags(A, "flags", kOptionFlags)); }
    else Put16(Op, NumberOr(A, "id", 0xFFFF, 0));
    Put8(Op, Type);
    unsigned Width = kTypeWidth[Type];
    if (Type == 7) PutN(Op, StringId(A, "value"), 2);
    else PutN(Op, Number(A, "value", Width == 8 ? ~0ull : (1ull << (8 * Width)) - 1), Width);
    OpCode = Option ? 0x09 : 0x5B;
  } else if (Keyword == "label") {
    if (A.Bare.size() != 1) Fail(A.Where, "label NUMBER");
    Extension(0x00);
    Put16(Op, Value(A.Bare[0], A.Where, 0xFFFF));
    A.Bare.clear();
  } else if (Keyword == "class" || Keyword == "subclass") {
    if (A.Bare.size() != 1) Fail(A.Where, Keyword + " NUMBER");
    Extension(Keyword == "class" ? 0x03 : 0x04);
    Put16(Op, Value(A.Bare[0], A.Where, 0xFFFF));
    A.Bare.clear();
  } else if (Keyword == "banner") {
    Extension(0x01);
    Put16(Op, StringId(A, "title"));
    Put16(Op, Number(A, "line", 0xFFFF));
    static const std::map<std::string, uint8_t> Align = {{"left", 0}, {"center", 1}, {"right", 2}};
    std::string Where = A.Has("align") ? A.Get("align") : "left";
    if (!Align.count(Where)) Fail(A.Where, "align is left, center or right");
    Put8(Op, Align.at(Where));
  } else if (kScopedConditions.count(Keyword)) {
    OpCode = kScopedConditions.at(Keyword), MustOpen = true;
  } else if (Keyword == "ideqval") {
    Put16(Op, Number(A, "qid", 0xFFFF));
    Put16(Op, Number(A, "value", 0xFFFF));
    OpCode = 0x12;
  } else if (Keyword == "questionref") {
    Put16(Op, Number(A, "qid", 0xFFFF));
    OpCode = 0x40;
  } else if (Keyword == "uint8" || Keyword == "uint16" || Keyword == "uint32" || Keyword == "uint64") {
    static const std::map<std::string, std::pair<uint8_t, unsigned>> Ops = {
        {"uint8", {0x42, 1}}, {"uint16", {0x43, 2}}, {"uint32", {0x44, 4}}, {"uint64", {0x45, 8}}};
    if (A.Bare.size() != 1) Fail(A.Where, Keyword + " NUMBER");
    auto [Code, Width] = Ops.at(Keyword);
    PutN(Op, Value(A.Bare[0], A.Where, Width == 8 ? ~0ull : (1ull << (8 * Width)) - 1), Width);
    A.Bare.clear();
    OpCode = Code;
  } else if (kPlainOpCodes.count(Keyword)) {
    OpCode = kPlainOpCodes.at(Keyword);
  } else if (!MoreStatements(Keyword, A, Op, OpCode, MustOpen)) {
    Fail(A.Where, "unknown opcode " + Keyword);
  }

  if (!A.Bare.empty()) Fail(A.Where, "unexpected word " + A.Bare[0]);
  A.CheckAllUsed();
  if (MustOpen && !OpensScope) Fail(A.Where, Keyword + " must open a scope with {");
  if (Scopes_.empty() && Keyword != "formset") Fail(A.Where, Keyword + " outside the formset");
  Emit(OpCode, Op, OpensScope, A.Where);
  if (OpensScope) Scopes_.push_back(Opened);
}

// A question's place in its store: a byte offset, or for a name/value
// store the string that names the value.
uint16_t FormCompiler::StoreOffset(Arguments& A) {
  if (A.Has("offset") && Strings_ != nullptr && Strings_->Ids.count(A.Values.at("offset"))) return StringId(A, "offset");
  return Number(A, "offset", 0xFFFF);
}

// Dates, times, reset buttons, refresh, the question checks and the
// expression opcodes beyond the simple ones.
bool FormCompiler::MoreStatements(const std::string& Keyword, Arguments& A, Bytes& Op, uint8_t& OpCode,
                                  bool& MustOpen) {
  static const std::map<std::string, uint8_t> DateFlags = {
      {"noyear", 0x01}, {"nomonth", 0x02}, {"noday", 0x04}, {"rtc", 0x10}, {"wakeup", 0x20}};
  static const std::map<std::string, uint8_t> TimeFlags = {
      {"nohour", 0x01}, {"nominute", 0x02}, {"nosecond", 0x04}, {"rtc", 0x10}, {"wakeup", 0x20}};
  static const std::map<std::string, uint8_t> Checks = {
      {"nosubmitif", 0x10}, {"inconsistentif", 0x11}, {"warningif", 0x63}};
  static const std::map<std::string, uint8_t> Operators = {
      {"greater", 0x31}, {"greaterequal", 0x32}, {"less", 0x33}, {"lessequal", 0x34}, {"bitand", 0x35},
      {"bitor", 0x36}, {"bitnot", 0x37}, {"shiftleft", 0x38}, {"shiftright", 0x39}, {"add", 0x3A},
      {"subtract", 0x3B}, {"multiply", 0x3C}, {"divide", 0x3D}, {"modulo", 0x3E}, {"touint", 0x48},
      {"tobool", 0x4A}, {"conditional", 0x50}, {"undefined", 0x55}, {"length", 0x56}, {"dup", 0x57},
      {"this", 0x58}, {"catenate", 0x5E}, {"tolower", 0x20}, {"toupper", 0x21}};
  if (Keyword == "date" || Keyword == "time") {
    bool Date = Keyword == "date";
    // A date or time of the real-time clock has no store of the form's.
    uint8_t Flags = this->Flags(A, Date ? "dateflags" : "timeflags", Date ? DateFlags : TimeFlags);
    QuestionHeader(Op, A, (Flags & 0x30) == 0, 0x75);
    Put8(Op, Flags);
    OpCode = Date ? 0x1A : 0x1B;
  } else if (Keyword == "resetbutton") {
    Put16(Op, StringId(A, "prompt"));
    Put16(Op, StringIdOr(A, "help"));
    Put16(Op, NumberOr(A, "defaultid", 0xFFFF, 0));
    OpCode = 0x0D;
  } else if (Keyword == "refresh") {
    Put8(Op, Number(A, "interval", 0xFF));
    OpCode = 0x1D;
  } else if (Keyword == "refreshid") {
    Guid G = GuidArg(A, "guid");
    Op.insert(Op.end(), G.Bytes, G.Bytes + 16);
    OpCode = 0x62;
  } else if (Checks.count(Keyword)) {
    Put16(Op, StringId(A, "error"));
    if (Keyword == "warningif") Put8(Op, NumberOr(A, "timeout", 0xFF, 0));
    OpCode = Checks.at(Keyword), MustOpen = true;
  } else if (Keyword == "ideqid") {
    Put16(Op, Number(A, "qid", 0xFFFF));
    Put16(Op, Number(A, "other", 0xFFFF));
    OpCode = 0x13;
  } else if (Keyword == "ideqvallist") {
    std::vector<uint64_t> Values;
    std::stringstream Parts(A.Get("values"));
    std::string Part;
    while (std::getline(Parts, Part, ',')) Values.push_back(Value(Part, A.Where, 0xFFFF));
    Put16(Op, Number(A, "qid", 0xFFFF));
    Put16(Op, Values.size());
    for (uint64_t V : Values) Put16(Op, V);
    OpCode = 0x14;
  } else if (Keyword == "stringref") {
    Put16(Op, StringId(A, "text"));
    OpCode = 0x4E;
  } else if (Operators.count(Keyword)) {
    OpCode = Operators.at(Keyword);
  } else {
    return false;
  }
  return true;
}

void FormCompiler::Compile(const std::string& Path) {
  GuidNames_["IFR_EXTENSION"] = *ParseGuidText("0F0B1735-87A0-4193-B266-538C38AF48CE");
  GuidNames_["PLATFORM_SETUP"] = *ParseGuidText("93039971-8545-4B04-B45E-32EB8326040E");
  GuidNames_["DRIVER_HEALTH"] = *ParseGuidText("F22FC20C-8CF4-45EB-8E06-AD4E50B95DD3");
  bool FormSetSeen = false;
  for (const Line& L : ReadLines(Path)) {
    const auto& W = L.Words;
    if (W[0] == "guid" || W[0] == "define") {
      if (W.size() != 4 || W[2] != "=") Fail(L.Where, W[0] + " NAME = VALUE");
      if (GuidNames_.count(W[1]) || DefineValues_.count(W[1])) Fail(L.Where, W[1] + " defined twice");
      if (W[0] == "guid") {
        auto G = ParseGuidText(W[3]);
        if (!G) Fail(L.Where, "GUID must be 8-4-4-4-12 hexadecimal digits");
        GuidNames_[W[1]] = *G;
        GuidsInOrder_.push_back({W[1], *G});
      } else {
        uint64_t V = Value(W[3], L.Where, ~0ull);
        DefineValues_[W[1]] = V;
        Defines_.push_back({W[1], V});
      }
      continue;
    }
    if (W.size() == 1 && W[0] == "}") {
      if (Scopes_.empty()) Fail(L.Where, "} without a scope");
      Emit(0x29, {}, false, L.Where);  // END
      Scopes_.pop_back();
      continue;
    }
    bool OpensScope = W.back() == "{";
    Arguments A;
    A.Where = L.Where;
    for (size_t I = 1; I < W.size() - (OpensScope ? 1 : 0); I++) {
      size_t Equals = W[I].find('=');
      if (Equals == std::string::npos) A.Bare.push_back(W[I]);
      else A.Values[W[I].substr(0, Equals)] = W[I].substr(Equals + 1);
    }
    // A bare "multiline" is a flag of the string opcode.
    for (auto It = A.Bare.begin(); It != A.Bare.end();) {
      if (*It == "multiline") { A.Values["multiline"] = "1"; It = A.Bare.erase(It); } else ++It;
    }
    if (OpensScope && Scopes_.size() >= kMaxScopeDepth) {
      Fail(L.Where, "scopes nest deeper than " + std::to_string(kMaxScopeDepth) + " levels");
    }
    if (W[0] == "formset") {
      if (FormSetSeen) Fail(L.Where, "one formset per forms file");
      FormSetSeen = true;
    }
    Statement(W[0], A, OpensScope);
  }
  if (!Scopes_.empty()) Fail(Path, "scope of " + Scopes_.back().Keyword + " not closed");
  if (!FormSetSeen) Fail(Path, "no formset");
  CheckForms(OpCodes_, Wheres_);
}

Bytes FormCompiler::Package() const {
  Bytes Package;
  uint64_t Length = 4 + OpCodes_.size();
  if (Length > 0xFFFFFF) Fail("forms", "forms package too large");
  Put32(Package, Length | (0x02u << 24));
  Package.insert(Package.end(), OpCodes_.begin(), OpCodes_.end());
  return Package;
}

// ---------------------------------------------------------------------------
// Output.
// ---------------------------------------------------------------------------

// A blob as the driver hands it over: a 32-bit length that counts itself,
// then the packages.
Bytes Blob(const std::vector<Bytes>& Packages) {
  Bytes Out;
  size_t Length = 4;
  for (const auto& P : Packages) Length += P.size();
  Put32(Out, Length);
  for (const auto& P : Packages) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

void WriteArray(std::ostream& Out, const std::string& Name, const Bytes& Data) {
  Out << "alignas (4) UINT8  " << Name << "[" << Data.size() << "] = {";
  for (size_t I = 0; I < Data.size(); I++) {
    if (I % 16 == 0) Out << "\n ";
    char Buffer[8];
    std::snprintf(Buffer, sizeof Buffer, " 0x%02X,", Data[I]);
    Out << Buffer;
  }
  Out << "\n};\n\n";
}


const char kUsage[] =
    "usage: HiiPack --name BASE [--strings FILE.hiistr] [--forms FILE.hiiform] --source OUT.cpp --header OUT.h\n"
    "  Packs a driver's string table and forms into HII packages: BASEStrings[] and BASEBin[] in OUT.cpp,\n"
    "  string ids, GUIDs and constants in OUT.h. Tools/HiiPack/README.md describes the two formats.\n";

// --KEY VALUE pairs; every key known and given once. Empty: --help was asked.
std::map<std::string, std::string> ParseOptions(int Argc, char** Argv) {
  static const char* const kKeys[] = {"name", "strings", "forms", "source", "header"};
  std::map<std::string, std::string> Options;
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    if (Arg == "--help" || Arg == "-h") return {};
    bool Known = false;
    for (const char* Key : kKeys) Known = Known || Arg == std::string("--") + Key;
    if (!Known) {
      throw quiltool::CommandLineError(Arg.rfind("-", 0) == 0 ? "unknown option " + Arg : "unexpected argument \"" + Arg + "\"");
    }
    if (I + 1 >= Argc) throw quiltool::CommandLineError("option " + Arg + " needs a value");
    if (!Options.emplace(Arg.substr(2), Argv[++I]).second) {
      throw quiltool::CommandLineError("option " + Arg + " is given more than once");
    }
  }
  for (const char* Required : {"name", "source", "header"}) {
    if (!Options.count(Required)) throw quiltool::CommandLineError(std::string("option --") + Required + " is required");
  }
  if (!Options.count("strings") && !Options.count("forms")) {
    throw quiltool::CommandLineError("nothing to pack: give --strings, --forms or both");
  }
  return Options;
}

int Pack(std::map<std::string, std::string> Options) {
  const std::string Name = Options["name"];
  const std::string HeaderName = Options["header"].substr(Options["header"].find_last_of('/') + 1);

  std::unique_ptr<StringTable> Strings;
  if (Options.count("strings")) Strings = std::make_unique<StringTable>(ParseStrings(Options["strings"]));
  std::unique_ptr<FormCompiler> Forms;
  if (Options.count("forms")) {
    Forms = std::make_unique<FormCompiler>(Strings.get());
    Forms->Compile(Options["forms"]);
  }

  std::ostringstream Header, Source;
  Header << "// Generated by HiiPack; do not edit.\n#pragma once\n\n#include <Base.h>\n\n";
  if (Strings) {
    for (const auto& StringName : Strings->NamesInOrder) {
      char Buffer[32];
      std::snprintf(Buffer, sizeof Buffer, "0x%04X", Strings->Ids.at(StringName));
      Header << "#define " << StringName << "  " << Buffer << "\n";
    }
    Header << "\nextern UINT8  " << Name << "Strings[];\n";
  }
  if (Forms) {
    for (const auto& [GuidName, G] : Forms->Guids()) Header << "#define " << GuidName << "  " << G.Initializer << "\n";
    for (const auto& [DefineName, Value] : Forms->Defines()) {
      char Buffer[32];
      std::snprintf(Buffer, sizeof Buffer, "0x%llX", static_cast<unsigned long long>(Value));
      Header << "#define " << DefineName << "  " << Buffer << "\n";
    }
    Header << "\nextern UINT8  " << Name << "Bin[];\n";
  }

  Source << "// Generated by HiiPack; do not edit.\n#include \"" << HeaderName << "\"\n\n";
  if (Strings) {
    std::vector<Bytes> Packages;
    for (const auto& Tag : Strings->Languages) Packages.push_back(BuildStringPackage(*Strings, Tag));
    WriteArray(Source, Name + "Strings", Blob(Packages));
  }
  if (Forms) WriteArray(Source, Name + "Bin", Blob({Forms->Package()}));

  quiltool::Outputs Out;
  Out.Add(Options["header"], Header.str());
  Out.Add(Options["source"], Source.str());
  Out.Commit();
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  return quiltool::RunMain("HiiPack", [&] {
    std::map<std::string, std::string> Options = ParseOptions(Argc, Argv);
    if (Options.empty()) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    return Pack(Options);
  });
}
