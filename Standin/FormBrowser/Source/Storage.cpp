// The browser's copy of each variable store of an open form set, and the
// question values kept in them: loading from the drivers (ExtractConfig,
// or the variable for an EFI variable store), saving (RouteConfig, or the
// variable), discarding, defaults, and the browser-data access that the
// HII library's GetBrowserData and SetBrowserData reach.
//
// Buffer stores travel as UEFI configuration strings, converted by the
// routing protocol; name/value stores as "&NAME=VALUE" pairs whose value is
// the field's bytes as one hexadecimal number, last byte first.
#include "Internal.h"

#include <Library/HiiLib.h>

#include <algorithm>
#include <set>

namespace formbrowser {
namespace {

// Words are stored low byte first, so 34 12 reads as 0x1234. A field beyond the end of a short
// opcode reads as 0, so callers can look at optional bytes without a length check.
uint16_t OpWord(const Bytes &Op, size_t At) { return At + 2 <= Op.size() ? (uint16_t)(Op[At] | Op[At + 1] << 8) : 0; }
uint8_t OpByte(const Bytes &Op, size_t At) { return At < Op.size() ? Op[At] : 0; }

// Byte 13 is the first one after the question header and holds the flags of a date or time opcode.
// Such a question lives in the clock: its edits wait in Unstored until SubmitStores sets the time,
// whatever store the header names.
bool IsRtcDateTime(const Statement &Q) {
  return (Q.Op == EFI_IFR_DATE_OP || Q.Op == EFI_IFR_TIME_OP) && (OpByte(Q.OpCode, 13) & QF_DATE_STORAGE) == 0x10;
}

// Null means the value has no store, either because the id is 0 or because the form set declares
// no store with that id. Callers then fall back to Unstored.
VarStore *StoreOf(Session &S, const Statement &Q) {
  if (!Q.IsQuestion || Q.VarStoreId == 0) return nullptr;
  auto It = S.Set.Stores.find(Q.VarStoreId);
  return It == S.Set.Stores.end() ? nullptr : &It->second;
}

// The element type of an ordered list: its options', or its defaults'.
uint8_t ElementType(const Statement &Q) {
  // Returns on the first pass, so the first option's type stands for the whole list.
  for (const auto &O : Q.Options) return OpByte(O.OpCode, OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Type));
  // A default that is not a plain number, such as a whole buffer, says nothing about the element
  // size, so one byte is assumed.
  for (const auto &D : Q.Defaults) return D.Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? D.Type : EFI_IFR_TYPE_NUM_SIZE_8;
  return EFI_IFR_TYPE_NUM_SIZE_8;
}

size_t TypeWidth(uint8_t Type) {
  // Indexed by the EFI_IFR_TYPE_ number: the four integer sizes, then boolean, time, date and
  // string id. A later type has width 0, which gives an ordered list of such elements no storage.
  static const size_t Widths[] = {1, 2, 4, 8, 1, 3, 4, 2};
  return Type < 8 ? Widths[Type] : 0;
}

uint64_t LittleEndian(const uint8_t *Data, size_t Width) {
  uint64_t V = 0;
  for (size_t I = 0; I < Width && I < 8; I++) V |= (uint64_t)Data[I] << (8 * I);
  return V;
}

// Inverse of ValueBytes. The type comes from the question's opcode, since the stored bytes carry
// none.
Value FromBytes(Session &S, const Statement &Q, const Bytes &Data) {
  Value V;
  V.Type = ValueType(Q);
  switch (V.Type) {
    case EFI_IFR_TYPE_BUFFER:
      V.Buffer = Data;
      break;
    case EFI_IFR_TYPE_STRING: {
      // Stops at the first zero character or at the end of the field. Text that fills the whole
      // field has no terminator, and a lone last byte is ignored.
      for (size_t I = 0; I + 1 < Data.size(); I += 2) {
        char16_t C = (char16_t)(Data[I] | Data[I + 1] << 8);
        if (C == 0) break;
        V.Text += C;
      }
      break;
    }
    case EFI_IFR_TYPE_DATE:
    case EFI_IFR_TYPE_TIME:
      std::memcpy(&V.Raw, Data.data(), std::min(Data.size(), sizeof V.Raw));
      break;
    default:
      V.Number = LittleEndian(Data.data(), Data.size());
      // Number and Raw are kept equal for numeric values, because code may read either of them.
      V.Raw.u64 = V.Number;
      break;
  }
  return V;
}

// The name of a name/value question: the text of its VarOffset string.
std::u16string NameOf(Session &S, const Statement &Q) { return GetString(S.Set.Handle, Q.VarOffset); }

// Goes form by form and in IFR order within a form. Names and the failed-question search in
// SubmitStores depend on that order to find the first match.
template <typename Visitor>
void ForEachQuestion(Session &S, Visitor Visit) {
  for (auto &F : S.Set.Forms)
    for (auto &Q : F.Statements)
      if (Q->IsQuestion) Visit(F, *Q);
}

// "&OFFSET=..&WIDTH=.." for every field the store's questions use, or the
// whole store when none does.
std::u16string Elements(Session &S, const VarStore &Store) {
  // The set sorts by offset and drops exact duplicates, so a field shown on two forms is sent
  // once. The same offset with two widths still yields two elements.
  std::set<std::pair<uint16_t, size_t>> Fields;
  ForEachQuestion(S, [&](Form &, Statement &Q) {
    size_t Width = StorageWidth(S, Q);
    // A field that would run past the end of the store is left out, the same bound that
    // QuestionValue and SetQuestionValue apply.
    if (Q.VarStoreId == Store.Id && Width != 0 && Q.VarOffset + Width <= Store.Size) Fields.insert({Q.VarOffset, Width});
  });
  if (Fields.empty() && Store.Size != 0) Fields.insert({0, Store.Size});
  std::u16string Out;
  char Text[64];
  for (auto [Offset, Width] : Fields) {
    // Both numbers are hexadecimal: a two-byte field at offset 16 becomes "&OFFSET=10&WIDTH=2".
    std::snprintf(Text, sizeof Text, "&OFFSET=%x&WIDTH=%zx", Offset, Width);
    for (const char *C = Text; *C; C++) Out += (char16_t)*C;
  }
  return Out;
}

std::vector<std::u16string> Names(Session &S, const VarStore &Store) {
  std::vector<std::u16string> Out;
  ForEachQuestion(S, [&](Form &, Statement &Q) {
    if (Q.VarStoreId != Store.Id) return;
    std::u16string Name = NameOf(S, Q);
    // Several questions may share a name, which is requested once, at its first position. A
    // question whose name string is empty cannot be addressed and is skipped.
    if (!Name.empty() && std::find(Out.begin(), Out.end(), Name) == Out.end()) Out.push_back(Name);
  });
  return Out;
}

// When questions of different widths share a name the widest wins, so with widths 1 and 4 the
// field keeps four bytes and no question loses data. An unused name gives 0.
size_t NameWidth(Session &S, const VarStore &Store, const std::u16string &Name) {
  size_t Width = 0;
  ForEachQuestion(S, [&](Form &, Statement &Q) {
    if (Q.VarStoreId == Store.Id && NameOf(S, Q) == Name) Width = std::max(Width, StorageWidth(S, Q));
  });
  return Width;
}

int HexDigit(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// The value of "&Name=" in a response: the field's bytes (last byte first
// in the digits); nullopt when the name is missing or its value malformed.
std::optional<Bytes> NamedValue(const std::u16string &Response, const std::u16string &Name, size_t Width) {
  // The leading "&" and trailing "=" make the whole name match, so looking for "Size" does not
  // stop at "&MaxSize=".
  std::u16string Key = u"&" + Name + u"=";
  size_t At = Response.find(Key);
  if (At == std::u16string::npos) return std::nullopt;
  At += Key.size();
  size_t End = Response.find(u'&', At);
  std::u16string Digits = Response.substr(At, End == std::u16string::npos ? std::u16string::npos : End - At);
  Bytes Out(Width, 0);
  // Works from the last digit backwards, two digits to a byte. With Width 2, "0102" gives the
  // bytes 02 01, and "5" gives 05 00. Digits beyond Width are dropped but must still be
  // hexadecimal, and an empty value gives zeros.
  for (size_t I = 0; I < Digits.size(); I++) {
    int D = HexDigit(Digits[Digits.size() - 1 - I]);
    if (D < 0) return std::nullopt;
    if (I / 2 < Width) Out[I / 2] |= (uint8_t)(D << (4 * (I % 2)));
  }
  return Out;
}

std::u16string AsciiToUtf16(const char *Text) {
  std::u16string Out;
  while (*Text) Out += (char16_t)*Text++;
  return Out;
}

// Applies a configuration response to a store's buffer (fields outside the
// store are refused by the routing protocol's bounds).
bool ApplyResponse(Bytes &Block, const std::u16string &Response) {
  UINTN Size = Block.size();
  EFI_STRING Progress = nullptr;
  // The conversion runs on a copy, so a response that fails partway leaves the store's buffer as
  // it was.
  Bytes Copy = Block;
  EFI_STATUS Status = Hii().Routing->ConfigToBlock(Hii().Routing, const_cast<CHAR16 *>(Response.c_str()), Copy.data(),
                                                   &Size, &Progress);
  if (EFI_ERROR(Status)) return false;
  Block = Copy;
  return true;
}

std::optional<std::u16string> BlockResponse(const std::u16string &Request, const Bytes &Block) {
  EFI_STRING Config = nullptr, Progress = nullptr;
  if (EFI_ERROR(Hii().Routing->BlockToConfig(Hii().Routing, const_cast<CHAR16 *>(Request.c_str()), Block.data(),
                                             Block.size(), &Config, &Progress)) ||
      Config == nullptr)
    return std::nullopt;
  // The routing protocol allocates the text from pool and the caller owns it, so it is copied and
  // then freed here.
  std::u16string Out(Config);
  Bs()->FreePool(Config);
  return Out;
}

// Fills only the edit copy. The caller must copy it to Saved afterwards, or the loaded data would
// count as an unsaved change. Loaded stays false when the source gave nothing, which tells
// OpenStores to use defaults.
void LoadStore(Session &S, VarStore &Store) {
  Store.Loaded = false;
  switch (Store.Kind) {
    case StoreKind::Buffer: {
      // The whole store, so that fields of questions a form update adds
      // later, and what a driver reads back with the browser data, are the
      // driver's own values rather than zeros.
      Store.Edit.assign(Store.Size, 0);
      std::u16string Results;
      char Whole[48];
      std::snprintf(Whole, sizeof Whole, "&OFFSET=0&WIDTH=%x", Store.Size);
      if (S.Access != nullptr && !EFI_ERROR(CallExtractConfig(S, ConfigHeader(S, Store) + AsciiToUtf16(Whole), &Results)))
        Store.Loaded = ApplyResponse(Store.Edit, Results);
      break;
    }
    case StoreKind::EfiVariable: {
      Store.Edit.assign(Store.Size, 0);
      UINTN Size = Store.Size;
      UINT32 Attributes = 0;
      // At least one byte, so that data() is a real pointer even for a store of size 0.
      Bytes Data(Store.Size ? Store.Size : 1);
      EFI_STATUS Status = Hii().SystemTable->RuntimeServices->GetVariable(const_cast<CHAR16 *>(Store.Name.c_str()),
                                                                          &Store.Guid, &Attributes, &Size, Data.data());
      if (!EFI_ERROR(Status)) {
        // A variable shorter than the store fills the front and leaves zeros behind it: 6 bytes
        // read into a store of 8 leave the last two 0. A longer one makes GetVariable fail, so the
        // store stays zero and not loaded.
        std::copy(Data.begin(), Data.begin() + std::min<size_t>(Size, Store.Size), Store.Edit.begin());
        Store.Loaded = true;
      }
      break;
    }
    case StoreKind::NameValue: {
      Store.NameEdit.clear();
      std::u16string Request = ConfigHeader(S, Store);
      auto All = Names(S, Store);
      for (const auto &Name : All) Request += u"&" + Name;
      std::u16string Results;
      if (S.Access != nullptr && !All.empty() && !EFI_ERROR(CallExtractConfig(S, Request, &Results))) {
        Store.Loaded = true;
        // A name that the response lacks or garbles becomes zeros of its full width. The store
        // still counts as loaded, so OpenStores gives that name no default.
        for (const auto &Name : All) {
          auto V = NamedValue(Results, Name, NameWidth(S, Store, Name));
          Store.NameEdit[Name] = V ? *V : Bytes(NameWidth(S, Store, Name), 0);
        }
      } else {
        // The entries are created even without an answer, so every named field exists with its
        // proper width before defaults are applied.
        for (const auto &Name : All) Store.NameEdit[Name] = Bytes(NameWidth(S, Store, Name), 0);
      }
      break;
    }
  }
}

// Compares contents, so a value edited and then set back to what it was is no longer a change.
bool StoreChanged(const VarStore &Store) {
  return Store.Kind == StoreKind::NameValue ? Store.NameEdit != Store.NameSaved : Store.Edit != Store.Saved;
}

// The default a question takes from its IFR for a default store.
std::optional<Value> IfrDefault(Session &S, const Statement &Q, uint16_t DefaultId) {
  uint8_t Type = ValueType(Q);
  for (const auto &D : Q.Defaults) {
    if (D.DefaultId != DefaultId) continue;
    if (!D.ValueExpr.Empty()) {
      Value V = Evaluate(S, D.ValueExpr, &Q);
      // An expression that yields nothing does not end the search; a later default with the same
      // id may still apply, and after that the flags in the opcodes.
      if (V.Undefined()) continue;
      if (Type == EFI_IFR_TYPE_STRING && V.Type == EFI_IFR_TYPE_STRING) return V;
      Value Out;
      Out.Type = Type;
      Out.Number = V.Number;
      Out.Raw.u64 = V.Number;
      return Out;
    }
    if (Type == EFI_IFR_TYPE_STRING && D.Type == EFI_IFR_TYPE_STRING) {
      Value Out;
      Out.Type = Type;
      // The default holds a string id, not text, so its first two bytes are looked up in the
      // package list.
      Out.Text = GetString(S.Set.Handle, (EFI_STRING_ID)LittleEndian(D.Value.data(), std::min<size_t>(2, D.Value.size())));
      return Out;
    }
    if (Type == EFI_IFR_TYPE_BUFFER) {
      Value Out;
      Out.Type = Type;
      Out.Buffer = D.Value;
      // The array always gets its full storage width; a shorter default is padded with zeros and a
      // longer one is cut.
      Out.Buffer.resize(StorageWidth(S, Q), 0);
      return Out;
    }
    Bytes Data = D.Value;
    // Only ever lengthens: a one-byte default for a four-byte number is zero-extended, so 05
    // becomes 05 00 00 00.
    Data.resize(std::max(StorageWidth(S, Q), Data.size()), 0);
    return FromBytes(S, Q, Data);
  }
  switch (Q.Op) {
    case EFI_IFR_CHECKBOX_OP: {
      uint8_t Flags = OpByte(Q.OpCode, OFFSET_OF(EFI_IFR_CHECKBOX, Flags));
      Value V;
      V.Type = EFI_IFR_TYPE_BOOLEAN;
      // A checkbox always has a default: without the flag for this class, or for any other default
      // id, it is false.
      V.Number = (DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD && (Flags & EFI_IFR_CHECKBOX_DEFAULT)) ||
                 (DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING && (Flags & EFI_IFR_CHECKBOX_DEFAULT_MFG));
      V.Raw.u64 = V.Number;
      return V;
    }
    case EFI_IFR_ONE_OF_OP: {
      // The first option is the fallback when none is flagged for the requested class. Only a
      // question with no options at all has no default here.
      const Option *Chosen = Q.Options.empty() ? nullptr : &Q.Options.front();
      for (const auto &O : Q.Options) {
        uint8_t Flags = OpByte(O.OpCode, OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Flags));
        if ((DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD && (Flags & EFI_IFR_OPTION_DEFAULT)) ||
            (DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING && (Flags & EFI_IFR_OPTION_DEFAULT_MFG))) {
          Chosen = &O;
          break;
        }
      }
      if (Chosen == nullptr) return std::nullopt;
      Bytes Data(Chosen->OpCode.begin() + OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value), Chosen->OpCode.end());
      Data.resize(std::max(StorageWidth(S, Q), Data.size()), 0);
      // Together with the line above this makes the data exactly as wide as the question. The
      // option's opcode may carry more value bytes than the question stores.
      Data.resize(StorageWidth(S, Q));
      return FromBytes(S, Q, Data);
    }
    case EFI_IFR_ORDERED_LIST_OP: {
      Value V;
      V.Type = EFI_IFR_TYPE_BUFFER;
      V.Buffer.assign(StorageWidth(S, Q), 0);
      size_t Width = TypeWidth(ElementType(Q)), At = 0;
      // Packs the option values in IFR order until the array is full. Options 3, 1, 2 of one byte
      // each in a four-entry list give 03 01 02 00.
      for (const auto &O : Q.Options) {
        if (Width == 0 || At + Width > V.Buffer.size()) break;
        for (size_t I = 0; I < Width; I++) V.Buffer[At + I] = OpByte(O.OpCode, OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value) + I);
        At += Width;
      }
      return V;
    }
    default:
      return std::nullopt;
  }
}

// A driver's answer takes precedence over the IFR. It is asked only when AskDriver is set and the
// question has the callback flag, and when it returns an error the IFR default is used.
std::optional<Value> DefaultOf(Session &S, const Statement &Q, uint16_t DefaultId, bool AskDriver) {
  if (AskDriver && S.Access != nullptr && (Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK)) {
    // The callback starts from the current value, so a driver that reports success without
    // changing it keeps the question as it is.
    Value V = QuestionValue(S, Q);
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    // The default actions are numbered from the standard one by default id: id 0 asks for the
    // standard default, id 1 for the manufacturing one.
    if (!EFI_ERROR(CallCallback(S, EFI_BROWSER_ACTION_DEFAULT_STANDARD + DefaultId, Q, V, &Request))) return V;
  }
  return IfrDefault(S, Q, DefaultId);
}

}  // namespace

std::u16string HexOf(const uint8_t *Data, size_t Size) {
  static const char16_t Digits[] = u"0123456789abcdef";
  std::u16string Out;
  for (size_t I = 0; I < Size; I++) {
    Out += Digits[Data[I] >> 4];
    Out += Digits[Data[I] & 0xF];
  }
  return Out;
}

// The bytes 34 12, a little-endian 0x1234, become "1234". NamedValue reads the same form back.
std::u16string HexNumberOf(const Bytes &V) {
  Bytes Reversed(V.rbegin(), V.rend());
  return HexOf(Reversed.data(), Reversed.size());
}

std::u16string ConfigHeader(const Session &S, const VarStore &Store) {
  // The GUID is written as its bytes lie in memory, while each name character is written high byte
  // first, so "A" becomes "0041".
  std::u16string Header = u"GUID=" + HexOf(reinterpret_cast<const uint8_t *>(&Store.Guid), sizeof(EFI_GUID)) + u"&NAME=";
  for (char16_t C : Store.Name) {
    uint8_t Be[2] = {(uint8_t)(C >> 8), (uint8_t)C};
    Header += HexOf(Be, 2);
  }
  return Header + u"&PATH=" + HexOf(S.DevicePath.data(), S.DevicePath.size());
}

uint8_t ValueType(const Statement &Q) {
  switch (Q.Op) {
    case EFI_IFR_CHECKBOX_OP: return EFI_IFR_TYPE_BOOLEAN;
    case EFI_IFR_NUMERIC_OP:
    // The size bits have the same numbers as the integer types, so the masked flags are already
    // the type. StorageWidth shifts by the same bits: 2 means a 32-bit type and a width of 4.
    case EFI_IFR_ONE_OF_OP: return OpByte(Q.OpCode, 13) & EFI_IFR_NUMERIC_SIZE;
    case EFI_IFR_ORDERED_LIST_OP: return EFI_IFR_TYPE_BUFFER;
    case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP: return EFI_IFR_TYPE_STRING;
    case EFI_IFR_DATE_OP: return EFI_IFR_TYPE_DATE;
    case EFI_IFR_TIME_OP: return EFI_IFR_TYPE_TIME;
    case EFI_IFR_REF_OP: return EFI_IFR_TYPE_REF;
    case EFI_IFR_ACTION_OP: return EFI_IFR_TYPE_ACTION;
    default: return EFI_IFR_TYPE_UNDEFINED;
  }
}

// A reference or an action has width 0, which sends its value to Unstored even when its header
// names a store.
size_t StorageWidth(const Session &, const Statement &Q) {
  switch (Q.Op) {
    case EFI_IFR_CHECKBOX_OP: return 1;
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_ONE_OF_OP: return (size_t)1 << (OpByte(Q.OpCode, 13) & EFI_IFR_NUMERIC_SIZE);
    case EFI_IFR_ORDERED_LIST_OP: return OpByte(Q.OpCode, 13) * TypeWidth(ElementType(Q));
    // The opcode gives the maximum length in characters, each taking two bytes. No extra room is
    // added for a terminator.
    case EFI_IFR_STRING_OP: return OpByte(Q.OpCode, 14) * sizeof(char16_t);
    case EFI_IFR_PASSWORD_OP: return OpWord(Q.OpCode, 15) * sizeof(char16_t);
    case EFI_IFR_DATE_OP: return sizeof(EFI_HII_DATE);
    case EFI_IFR_TIME_OP: return sizeof(EFI_HII_TIME);
    default: return 0;
  }
}

Bytes ValueBytes(const Value &V, size_t Width) {
  Bytes Out(Width, 0);
  switch (V.Type) {
    case EFI_IFR_TYPE_BUFFER:
      std::copy_n(V.Buffer.begin(), std::min(Width, V.Buffer.size()), Out.begin());
      break;
    case EFI_IFR_TYPE_STRING:
      // Only whole characters are written. Text that is too long is cut, and shorter text leaves
      // zeros that end it when read back.
      for (size_t I = 0; I < V.Text.size() && 2 * I + 1 < Width; I++) {
        Out[2 * I] = (uint8_t)V.Text[I];
        Out[2 * I + 1] = (uint8_t)(V.Text[I] >> 8);
      }
      break;
    case EFI_IFR_TYPE_DATE:
    case EFI_IFR_TYPE_TIME:
      std::memcpy(Out.data(), &V.Raw, std::min(Width, sizeof V.Raw));
      break;
    default:
      // The number 0x1234 in width 4 becomes 34 12 00 00. A narrower width drops the high bytes.
      for (size_t I = 0; I < Width && I < 8; I++) Out[I] = (uint8_t)(V.Number >> (8 * I));
      break;
  }
  return Out;
}

Value QuestionValue(Session &S, const Statement &Q) {
  if (IsRtcDateTime(Q)) {
    auto Pending = S.Unstored.find(Q.QuestionId);
    // An edit not yet saved hides the running clock, so the user sees what was entered.
    if (Pending != S.Unstored.end()) return Pending->second;
    EFI_TIME Now{};
    Value V;
    V.Type = ValueType(Q);
    if (!EFI_ERROR(Hii().SystemTable->RuntimeServices->GetTime(&Now, nullptr))) {
      if (Q.Op == EFI_IFR_DATE_OP) V.Raw.date = {Now.Year, Now.Month, Now.Day};
      else V.Raw.time = {Now.Hour, Now.Minute, Now.Second};
    } else if (Q.Op == EFI_IFR_DATE_OP) {
      // When the clock cannot be read, FF fillers are returned instead of a date or time that
      // looks real.
      V.Raw.date = {0x00FF, 0xFF, 0xFF};
    } else {
      V.Raw.time = {0xFF, 0xFF, 0xFF};
    }
    return V;
  }
  VarStore *Store = StoreOf(S, Q);
  size_t Width = StorageWidth(S, Q);
  if (Store == nullptr || Width == 0) {
    auto It = S.Unstored.find(Q.QuestionId);
    if (It != S.Unstored.end()) return It->second;
    Value V;
    // A value never set still has the question's type, with number 0 or empty text, so it is
    // defined for expressions wherever the opcode has a type.
    V.Type = ValueType(Q);
    if (V.Type == EFI_IFR_TYPE_BUFFER) V.Buffer.assign(Width, 0);
    return V;
  }
  // Stays zero when the name has no entry or the field does not fit in the store.
  Bytes Data(Width, 0);
  if (Store->Kind == StoreKind::NameValue) {
    auto It = Store->NameEdit.find(NameOf(S, Q));
    if (It != Store->NameEdit.end()) std::copy_n(It->second.begin(), std::min(Width, It->second.size()), Data.begin());
  } else if (Q.VarOffset + Width <= Store->Edit.size()) {
    std::copy_n(Store->Edit.begin() + Q.VarOffset, Width, Data.begin());
  }
  return FromBytes(S, Q, Data);
}

// Changes the edit copy only. Nothing reaches a driver, a variable or the clock before
// SubmitStores, and DiscardStores can still undo stored and clock values.
void SetQuestionValue(Session &S, const Statement &Q, const Value &V) {
  VarStore *Store = StoreOf(S, Q);
  size_t Width = StorageWidth(S, Q);
  if (IsRtcDateTime(Q) || Store == nullptr || Width == 0) {
    S.Unstored[Q.QuestionId] = V;
    return;
  }
  Bytes Data = ValueBytes(V, Width);
  if (Store->Kind == StoreKind::NameValue) {
    Store->NameEdit[NameOf(S, Q)] = Data;
  } else if (Q.VarOffset + Width <= Store->Edit.size()) {
    std::copy(Data.begin(), Data.end(), Store->Edit.begin() + Q.VarOffset);
  }
}

void OpenStores(Session &S) {
  // All stores are loaded before any default is worked out, because a default's expression may
  // read other questions.
  for (auto &[Id, Store] : S.Set.Stores) LoadStore(S, Store);
  // What the drivers could not give comes from the standard defaults.
  ForEachQuestion(S, [&](Form &, Statement &Q) {
    VarStore *Store = StoreOf(S, Q);
    if (Store != nullptr && Store->Loaded) return;
    // A storage-less value the session already holds is kept rather than reset to its default.
    if (Store == nullptr && S.Unstored.count(Q.QuestionId)) return;
    // Setting a clock question here would leave a pending edit, and the form set would open with
    // unsaved changes.
    if (IsRtcDateTime(Q)) return;
    // The driver is not asked, so opening runs no default callbacks.
    if (auto D = DefaultOf(S, Q, EFI_HII_DEFAULT_CLASS_STANDARD, false)) SetQuestionValue(S, Q, *D);
  });
  // Taken after the defaults are in, so that they count as the starting state and not as changes.
  for (auto &[Id, Store] : S.Set.Stores) {
    Store.Saved = Store.Edit;
    Store.NameSaved = Store.NameEdit;
  }
}

void ReloadStore(Session &S, uint16_t StoreId) {
  auto It = S.Set.Stores.find(StoreId);
  if (It == S.Set.Stores.end() || StoreChanged(It->second)) return;
  LoadStore(S, It->second);
  It->second.Saved = It->second.Edit;
  It->second.NameSaved = It->second.NameEdit;
}

// Values in Unstored count only for clock questions; other storage-less values have nowhere to be
// saved.
bool HasChanges(const Session &S) {
  for (const auto &[Id, Store] : S.Set.Stores)
    if (StoreChanged(Store)) return true;
  for (const auto &F : S.Set.Forms)
    for (const auto &Q : F.Statements)
      if (IsRtcDateTime(*Q) && S.Unstored.count(Q->QuestionId)) return true;
  return false;
}

void DiscardStores(Session &S) {
  for (auto &[Id, Store] : S.Set.Stores) {
    Store.Edit = Store.Saved;
    Store.NameEdit = Store.NameSaved;
  }
  // Dropping the pending edits makes QuestionValue read the clock again. Other storage-less values
  // keep what was set.
  for (auto &F : S.Set.Forms)
    for (auto &Q : F.Statements)
      if (IsRtcDateTime(*Q)) S.Unstored.erase(Q->QuestionId);
}

// Stores are saved in order of their id, and the first failure ends the run. Stores saved before
// it stay saved, later ones and the clock are not touched, and a second call sends only what still
// differs.
bool SubmitStores(Session &S) {
  for (auto &[Id, Store] : S.Set.Stores) {
    if (!StoreChanged(Store)) continue;
    EFI_STATUS Status = EFI_SUCCESS;
    switch (Store.Kind) {
      case StoreKind::Buffer: {
        // Sends only the fields that questions use, although LoadStore reads the whole store.
        auto Response = BlockResponse(ConfigHeader(S, Store) + Elements(S, Store), Store.Edit);
        Status = !Response ? EFI_DEVICE_ERROR : S.Access == nullptr ? EFI_NOT_FOUND : CallRouteConfig(S, *Response);
        break;
      }
      case StoreKind::EfiVariable:
        Status = Hii().SystemTable->RuntimeServices->SetVariable(const_cast<CHAR16 *>(Store.Name.c_str()), &Store.Guid,
                                                                 Store.Attributes, Store.Edit.size(), Store.Edit.data());
        break;
      case StoreKind::NameValue: {
        std::u16string Configuration = ConfigHeader(S, Store);
        // Every name is sent, including those that did not change.
        for (const auto &[Name, Data] : Store.NameEdit) Configuration += u"&" + Name + u"=" + HexNumberOf(Data);
        Status = S.Access == nullptr ? EFI_NOT_FOUND : CallRouteConfig(S, Configuration);
        break;
      }
    }
    if (EFI_ERROR(Status)) {
      // The form to offer: the first one with a question of this store.
      S.FailedForm = 0;
      const auto StoreId = Id;  // a structured binding cannot be captured by every compiler we build with
      ForEachQuestion(S, [&](Form &F, Statement &Q) {
        if (Q.VarStoreId == StoreId && S.FailedForm == 0) {
          S.FailedForm = F.FormId;
          S.FailedQuestion = Q.QuestionId;
        }
      });
      return false;
    }
    // Done store by store, so a later failure does not make this one count as changed again.
    Store.Saved = Store.Edit;
    Store.NameSaved = Store.NameEdit;
  }
  // Dates and times of the real-time clock.
  EFI_TIME Now{};
  bool ClockChanged = false;
  // The current time is read first because date and time are separate questions: saving a new date
  // must keep the clock's hours, and a new time must keep its date.
  Hii().SystemTable->RuntimeServices->GetTime(&Now, nullptr);
  for (auto &F : S.Set.Forms)
    for (auto &Q : F.Statements) {
      auto It = S.Unstored.find(Q->QuestionId);
      if (!IsRtcDateTime(*Q) || It == S.Unstored.end()) continue;
      if (Q->Op == EFI_IFR_DATE_OP) {
        Now.Year = It->second.Raw.date.Year, Now.Month = It->second.Raw.date.Month, Now.Day = It->second.Raw.date.Day;
      } else {
        Now.Hour = It->second.Raw.time.Hour, Now.Minute = It->second.Raw.time.Minute, Now.Second = It->second.Raw.time.Second;
      }
      // Erased only after its last use, since erasing invalidates It.
      S.Unstored.erase(It);
      ClockChanged = true;
    }
  // One call after the loop, so an edited date and an edited time are set together.
  if (ClockChanged) Hii().SystemTable->RuntimeServices->SetTime(&Now);
  return true;
}

void LoadDefaults(Session &S, uint16_t DefaultId, EFI_FORM_ID FormId) {
  ForEachQuestion(S, [&](Form &F, Statement &Q) {
    if (FormId != 0 && F.FormId != FormId) return;
    // A question without a default keeps its value. The results are edits that still need
    // SubmitStores.
    if (auto D = DefaultOf(S, Q, DefaultId, true)) SetQuestionValue(S, Q, *D);
  });
}

EFI_STATUS BrowserData(Session &S, UINTN *Size, EFI_STRING Results, bool Retrieve, const EFI_GUID *Guid,
                       const CHAR16 *Name) {
  VarStore *Store = nullptr;
  for (auto &[Id, Candidate] : S.Set.Stores) {
    // Name/value stores have no byte block that offsets could address. Of the others the first
    // match by store id wins, and a null Guid or Name matches any.
    if (Candidate.Kind == StoreKind::NameValue) continue;
    bool Match = (Guid == nullptr || std::memcmp(&Candidate.Guid, Guid, sizeof *Guid) == 0) &&
                 (Name == nullptr || Candidate.Name == Name);
    if (Match) {
      Store = &Candidate;
      break;
    }
  }
  if (Store == nullptr) return EFI_NOT_FOUND;
  const std::u16string Placeholder = HII_PLACEHOLDER_CONFIG_HEADER;
  if (!Retrieve) {
    // The caller's response without its header: "OFFSET=..&WIDTH=..&VALUE=..".
    return ApplyResponse(Store->Edit, Placeholder + u"&" + Results) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  char Text[48];
  std::snprintf(Text, sizeof Text, "&OFFSET=0&WIDTH=%x", Store->Size);
  auto Response = BlockResponse(Placeholder + AsciiToUtf16(Text), Store->Edit);
  if (!Response) return EFI_DEVICE_ERROR;
  // Drops the header and the "&" after it, so the caller gets the text in the form that the write
  // path accepts.
  std::u16string Body = Response->substr(Placeholder.size() + 1);
  // Sizes are in bytes and include the terminator: 30 characters need 62.
  UINTN Needed = (Body.size() + 1) * sizeof(char16_t);
  // A caller can pass null Results first to learn the size, then call again with a buffer that
  // large.
  if (*Size < Needed || Results == nullptr) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Results, Body.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

}  // namespace formbrowser
