// Encoder of PCD database images. Layout: header, local token table, ex map,
// GUID table, SKU id tables, SKU heads, variable heads, size table, name
// table, string table, value cells; value cells whose default is all zero
// go to the zero tail after the image.
#include "PcdDbBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <Guid/PcdDataBaseSignatureGuid.h>

#include "../Common/ToolSupport.h"

namespace pcddb {

namespace {

// Packs the tokens of one database into a single binary image whose parts refer to each other by
// offset. Encoder::Run numbers and checks the tokens, then turns each into a Placed record while
// strings, GUIDs, sizes and value cells collect in member tables. Assemble lays those tables out,
// gives every cell its offset and only then fills in token entries, slots and header, because they
// hold these offsets. Tokens_, Entries_ and the token table share one order, so the same index
// serves all three. Errors leave through Fail as exceptions, with the token's line where one is
// known.
[[noreturn]] void Fail(const std::string& Message, unsigned Line = 0) { throw quiltool::Failure(Message, "", Line); }

// A VOID* token takes its maximum size, not the size of its current value, so every SKU's cell of
// one token has the same width.
size_t DatumBytes(const Token& T) {
  switch (T.Type) {
    case Datum::Bool:
    case Datum::U8: return 1;
    case Datum::U16: return 2;
    case Datum::U32: return 4;
    case Datum::U64: return 8;
    case Datum::Ptr: return T.MaxSize;
  }
  return 0;
}

uint32_t DatumBits(const Token& T) {
  switch (T.Type) {
    case Datum::Bool: return PCD_DATUM_TYPE_UINT8_BOOLEAN;
    case Datum::U8: return PCD_DATUM_TYPE_UINT8;
    case Datum::U16: return PCD_DATUM_TYPE_UINT16;
    case Datum::U32: return PCD_DATUM_TYPE_UINT32;
    case Datum::U64: return PCD_DATUM_TYPE_UINT64;
    case Datum::Ptr: return PCD_DATUM_TYPE_POINTER;
  }
  return 0;
}

// An HII token of type VOID* also gets the string bit, because its default cell holds a string
// table offset instead of the value itself (see SlotFor).
uint32_t KindBits(const Token& T) {
  switch (T.Where) {
    case Kind::Data: return PCD_TYPE_DATA;
    case Kind::String: return PCD_TYPE_STRING;
    case Kind::Vpd: return PCD_TYPE_VPD;
    case Kind::Hii: return T.Type == Datum::Ptr ? (PCD_TYPE_HII | PCD_TYPE_STRING) : PCD_TYPE_HII;
  }
  return 0;
}

// A growing byte area whose offsets are relative to its own start.
struct Area {
  Bytes Data;
  // Pads with zeros up to Align, appends, and returns where the data starts. Alignment counts from
  // the start of this area, so an area copied into another one must itself land on an offset at
  // least as aligned.
  size_t Put(const void* From, size_t Size, size_t Align = 1) {
    while (Data.size() % Align != 0) Data.push_back(0);
    size_t At = Data.size();
    const uint8_t* P = static_cast<const uint8_t*>(From);
    Data.insert(Data.end(), P, P + Size);
    return At;
  }
  // Makes zeroed room to be filled later through PutAt or PutBytes, which write over existing
  // bytes and do not grow the area.
  size_t Reserve(size_t Size, size_t Align = 1) {
    Bytes Zero(Size, 0);
    return Put(Zero.data(), Size, Align);
  }
  void PutBytes(size_t At, const Bytes& B) { std::memcpy(Data.data() + At, B.data(), B.size()); }
  template <typename T> void PutAt(size_t At, const T& V) { std::memcpy(Data.data() + At, &V, sizeof(T)); }
};

// One token laid out: its table entry and the pieces it owns.
struct Layout {
  // Points into the caller's Database, which must outlive the Encoder and keep its token vector
  // unchanged.
  const Token* T;
  uint32_t Number;
};

class Encoder {
 public:
  Encoder(const Database& Db, uint32_t First) : Db_(Db), First_(First) {}

  // Meant to run once per Encoder, since each step appends to the member tables. Order comes first
  // because the later steps go through Tokens_, and Check comes before Place, which relies on each
  // token having at least one value that fits its cell.
  Image Run() {
    Order();
    // The header stores the token counts in 16-bit fields.
    if (Tokens_.size() > 0xFFFF) Fail("more than 65535 tokens in one database");
    if (Db_.Skus.empty()) Fail("the SKU table is empty");
    if (std::find(Db_.Skus.begin(), Db_.Skus.end(), Db_.SystemSku) == Db_.Skus.end()) {
      Fail("the system SKU " + std::to_string(Db_.SystemSku) + " is not in the SKU table");
    }
    for (const Layout& L : Tokens_) {
      // The number tested is the assigned one, not the ex number. It depends on First_ as well, so
      // it can pass 65535 in a database with few tokens.
      if (L.T->ExTokenNumber && L.Number > 0xFFFF) Fail("ex token numbers above 65535 do not fit the ex map", L.T->Line);
    }
    // Enters the token spaces ahead of the HII vendor GUIDs, so they take the first places in the
    // GUID table, in the map's name order. Spaces with the same GUID share one place.
    for (const auto& [Space, Guid] : Db_.Spaces) GuidIndex(Space);
    for (const Layout& L : Tokens_) Check(*L.T);

    // Strings first (their offsets go into values and heads).
    for (const Layout& L : Tokens_) {
      if (Db_.WithNames) {
        Names_.push_back({uint32_t(Ascii(L.T->Space)), uint32_t(Ascii(L.T->Name))});
      }
    }

    // Values and heads, per token; cells go to Values_ or, when zero, the tail.
    for (const Layout& L : Tokens_) Entries_.push_back(Place(*L.T));
    return Assemble();
  }

 private:
  // Two passes put the ex tokens last while keeping the order inside each group. With First_ = 1
  // and the tokens A (ex), B, C (ex), B becomes 1, A becomes 2 and C becomes 3.
  void Order() {
    uint32_t Number = First_;
    for (const Token& T : Db_.Tokens) if (!T.ExTokenNumber) Tokens_.push_back({&T, Number++});
    for (const Token& T : Db_.Tokens) if (T.ExTokenNumber) Tokens_.push_back({&T, Number++});
  }

  // Refuses what the later steps could not lay out. Its messages start with the token's full name
  // and carry its line.
  void Check(const Token& T) {
    auto Refuse = [&](const std::string& Message) { Fail(T.Space + "." + T.Name + ": " + Message, T.Line); };
    if (T.Values.empty()) Refuse("no value");
    if (!T.SkuEnabled && T.Values.size() != 1) Refuse("several values without SKUs");
    if (T.Where == Kind::String && T.Type != Datum::Ptr) Refuse("strings are VOID*");
    if (T.Type == Datum::Ptr && T.MaxSize == 0) Refuse("VOID* needs max=");
    for (size_t I = 0; I < T.Values.size(); I++) {
      const SkuValue& V = T.Values[I];
      // The value bytes of a VPD token do not enter the image, only its offset does, so their
      // length is not tested.
      if (T.Where != Kind::Vpd && V.Value.size() > DatumBytes(T)) Refuse("value larger than its size");
      if (T.SkuEnabled && std::find(Db_.Skus.begin(), Db_.Skus.end(), V.SkuId) == Db_.Skus.end()) {
        Refuse("SKU " + std::to_string(V.SkuId) + " is not in the SKU table");
      }
      for (size_t J = 0; J < I; J++) {
        // Two values for one SKU would make the choice between their slots ambiguous.
        if (T.Values[J].SkuId == V.SkuId) Refuse("SKU " + std::to_string(V.SkuId) + " has two values");
      }
    }
    if (!Db_.Spaces.count(T.Space)) Refuse("unknown token space " + T.Space);
  }

  size_t GuidIndex(const std::string& Space) {
    auto It = Db_.Spaces.find(Space);
    if (It == Db_.Spaces.end()) Fail("unknown token space " + Space);
    return Guid(It->second);
  }

  // Returns the index of G, adding it on first use. Indexes are stored in 16 bits, hence the
  // limit.
  size_t Guid(const GuidBytes& G) {
    auto It = std::find(Guids_.begin(), Guids_.end(), G);
    if (It != Guids_.end()) return size_t(It - Guids_.begin());
    if (Guids_.size() == 0xFFFF) Fail("more than 65535 GUIDs in one database");
    Guids_.push_back(G);
    return Guids_.size() - 1;
  }

  // The length includes the terminating zero. Equal strings are not merged; each call adds a copy.
  size_t Ascii(const std::string& S) { return Strings_.Put(S.c_str(), S.size() + 1); }
  size_t Ucs2(const std::u16string& S) { return Strings_.Put(S.c_str(), (S.size() + 1) * 2, 2); }

  // Value bytes padded to Size, in the string table.
  size_t StringValue(const Bytes& V, size_t Size) {
    // The padding gives every value its full maximum size in the table. Check has made sure that V
    // is not longer than Size.
    Bytes Cell(Size, 0);
    std::copy(V.begin(), V.end(), Cell.begin());
    return Strings_.Put(Cell.data(), Cell.size(), 2);
  }

  static bool AllZero(const Bytes& V) { return std::all_of(V.begin(), V.end(), [](uint8_t B) { return B == 0; }); }

  // A value cell of Size bytes; returns its marker (index into Cells_).
  size_t Cell(const Bytes& V, size_t Size) {
    // Cells are only collected here. Whether one goes into the image or the zero tail is decided
    // in Assemble, so callers keep the index and look the offset up later.
    Bytes C(Size, 0);
    std::copy(V.begin(), V.end(), C.begin());
    Cells_.push_back(C);
    return Cells_.size() - 1;
  }

  // What one SKU's slot holds, and the fix-ups it needs once cells are placed.
  struct Slot {
    // Selects the fields that count: CellIndex for CellOffset, Value for Uint32, Head and
    // DefaultCell for VariableHead.
    enum { CellOffset, Uint32, VariableHead } What;
    size_t CellIndex = 0;
    uint32_t Value = 0;
    VARIABLE_HEAD Head{};
    size_t DefaultCell = SIZE_MAX;  // Head.DefaultValueOffset comes from this cell
  };

  // Builds the slot for one SKU's value and adds the strings, GUIDs and cells it needs to the
  // member tables. Offsets into the string table are final at this point, but cell offsets are
  // not.
  Slot SlotFor(const Token& T, const SkuValue& V) {
    Slot S{};
    size_t Size = DatumBytes(T);
    switch (T.Where) {
      case Kind::Data:
        S.What = Slot::CellOffset;
        S.CellIndex = Cell(V.Value, Size);
        break;
      case Kind::String:
        S.What = Slot::Uint32;
        S.Value = uint32_t(StringValue(V.Value, Size));
        break;
      case Kind::Vpd:
        S.What = Slot::Uint32;
        S.Value = V.VpdOffset;
        break;
      case Kind::Hii:
        S.What = Slot::VariableHead;
        S.Head.StringIndex = uint32_t(Ucs2(T.Variable.Name));
        S.Head.GuidTableIndex = uint16_t(Guid(T.Variable.VendorGuid));
        S.Head.Offset = T.Variable.Offset;
        S.Head.Attributes = T.Variable.Attributes;
        S.Head.Property = T.Variable.ReadOnly ? VARIABLE_PROPERTY_READ_ONLY : 0;
        if (T.Type == Datum::Ptr) {
          // The value goes to the string table and the cell holds its offset in four little-endian
          // bytes: offset 0x1234 becomes 34 12 00 00.
          uint32_t StringOffset = uint32_t(StringValue(V.Value, Size));
          S.DefaultCell = Cell(Bytes{uint8_t(StringOffset), uint8_t(StringOffset >> 8), uint8_t(StringOffset >> 16),
                                     uint8_t(StringOffset >> 24)}, 4);
        } else {
          S.DefaultCell = Cell(V.Value, Size);
        }
        break;
    }
    return S;
  }

  struct Placed {
    uint32_t Bits;
    std::vector<Slot> Slots;
    size_t SkuTable = SIZE_MAX;  // index into SkuTables_
  };

  // Must be called in Tokens_ order, because the size table has no index of its own and follows
  // the order of the calls.
  Placed Place(const Token& T) {
    Placed P{DatumBits(T) | KindBits(T), {}, SIZE_MAX};
    if (T.SkuEnabled) {
      P.Bits |= PCD_TYPE_SKU_ENABLED;
      // The ids are listed in the order of the values, so position N in this table belongs to slot
      // N.
      std::vector<uint64_t> Ids;
      for (const SkuValue& V : T.Values) Ids.push_back(V.SkuId);
      SkuTables_.push_back(Ids);
      P.SkuTable = SkuTables_.size() - 1;
    }
    for (const SkuValue& V : T.Values) P.Slots.push_back(SlotFor(T, V));
    if (T.Type == Datum::Ptr) {
      // The maximum size comes first, then the current sizes. With max 16 and two SKU values of 5
      // and 8 bytes the entries are 16, 5, 8. A VPD token has one current size even with SKUs.
      Sizes_.push_back(T.MaxSize);
      bool PerSku = T.SkuEnabled && T.Where != Kind::Vpd;
      if (PerSku) {
        for (const SkuValue& V : T.Values) Sizes_.push_back(uint16_t(std::min<size_t>(CurrentSize(T, V), T.MaxSize)));
      } else {
        Sizes_.push_back(uint16_t(std::min<size_t>(CurrentSize(T, T.Values[0]), T.MaxSize)));
      }
    }
    return P;
  }

  // A VPD value is not in the image, so its maximum size stands in for its length.
  static size_t CurrentSize(const Token& T, const SkuValue& V) { return T.Where == Kind::Vpd ? T.MaxSize : V.Value.size(); }

  // Works in three passes: reserve or copy the tables, place the cells, then write entries, slots
  // and header over the reserved room. Moving a Put or Reserve changes the order of the parts in
  // the image.
  Image Assemble() {
    const size_t Count = Tokens_.size();
    size_t ExCount = 0;
    for (const Layout& L : Tokens_) ExCount += L.T->ExTokenNumber ? 1 : 0;

    Area Out;
    // Keeps offset 0 for the header, which is written last.
    Out.Reserve(sizeof(PCD_DATABASE_HEADER));
    size_t TokenTable = Out.Reserve(Count * 4, 4);
    size_t ExMap = Out.Reserve(ExCount * 8, 4);
    size_t ExAt = ExMap;
    for (const Layout& L : Tokens_) {
      if (!L.T->ExTokenNumber) continue;
      // The space's GUID was entered by Run, so this lookup adds none. That matters because the
      // GUID table is copied out right after this loop.
      DYNAMICEX_MAPPING M{*L.T->ExTokenNumber, uint16_t(L.Number), uint16_t(GuidIndex(L.T->Space))};
      Out.PutAt(ExAt, M);
      ExAt += sizeof(M);
    }
    size_t GuidTable = Out.Put(Guids_.data(), Guids_.size() * 16, 8);

    // A count followed by the ids, 8 bytes each: a table with the single SKU 0 takes 16 bytes. The
    // per-token tables below have the same form.
    size_t SkuTable = Out.Reserve((Db_.Skus.size() + 1) * 8, 8);
    Out.PutAt(SkuTable, uint64_t(Db_.Skus.size()));
    for (size_t I = 0; I < Db_.Skus.size(); I++) Out.PutAt(SkuTable + 8 * (I + 1), Db_.Skus[I]);
    std::vector<size_t> TokenSkuTables;
    for (const auto& Ids : SkuTables_) {
      size_t At = Out.Reserve((Ids.size() + 1) * 8, 8);
      Out.PutAt(At, uint64_t(Ids.size()));
      for (size_t I = 0; I < Ids.size(); I++) Out.PutAt(At + 8 * (I + 1), Ids[I]);
      TokenSkuTables.push_back(At);
    }

    // Heads: SKU heads, then the slot arrays of SKU-enabled tokens and the
    // single slots of the others that need one (string, VPD, HII).
    std::vector<size_t> SlotAt(Count), HeadAt(Count);
    // SIZE_MAX in SlotAt marks a data token, whose slots are its cells. HeadAt is meaningful just
    // for SKU-enabled tokens and stays 0 for the others.
    for (size_t I = 0; I < Count; I++) {
      const Placed& P = Entries_[I];
      if (P.SkuTable != SIZE_MAX) HeadAt[I] = Out.Reserve(sizeof(SKU_HEAD), 4);
      // Data values are their own slots (placed with the cells below).
      SlotAt[I] = P.Slots[0].What == Slot::CellOffset ? SIZE_MAX : Out.Reserve(SlotStride(I) * P.Slots.size(), 4);
    }

    size_t SizeTable = Out.Put(Sizes_.data(), Sizes_.size() * 2, 2);
    // Stays 0 in the header when the names are left out.
    size_t NameTable = 0;
    if (Db_.WithNames) NameTable = Out.Put(Names_.data(), Names_.size() * sizeof(PCD_NAME_INDEX), 4);
    size_t StringTable = Out.Put(Strings_.Data.data(), Strings_.Data.size(), 2);

    // Cells: non-zero ones in the image, zero ones in the tail. The values of
    // a SKU-enabled data token lie side by side (one stride apart).
    std::vector<size_t> CellAt(Cells_.size(), SIZE_MAX);
    std::vector<size_t> TailCells;
    for (size_t I = 0; I < Count; I++) {
      const Placed& P = Entries_[I];
      if (P.Slots[0].What == Slot::CellOffset && P.SkuTable != SIZE_MAX) {
        size_t Stride = SlotStride(I);
        // Zero values stay in the image here too, since moving one to the tail would break the
        // fixed stride. Three UINT32 values starting at At lie at At, At + 4 and At + 8.
        size_t At = Out.Reserve(Stride * P.Slots.size(), 8);
        for (size_t S = 0; S < P.Slots.size(); S++) {
          CellAt[P.Slots[S].CellIndex] = At + S * Stride;
          Out.PutBytes(At + S * Stride, Cells_[P.Slots[S].CellIndex]);
        }
      }
    }
    for (size_t C = 0; C < Cells_.size(); C++) {
      // Already placed with its SKU neighbours above.
      if (CellAt[C] != SIZE_MAX) continue;
      if (AllZero(Cells_[C])) {
        TailCells.push_back(C);
      } else {
        CellAt[C] = Out.Put(Cells_[C].data(), Cells_[C].size(), Align(Cells_[C].size()));
      }
    }
    while (Out.Data.size() % 8 != 0) Out.Data.push_back(0);
    // The padding just before makes Length a multiple of 8, so offsets aligned in the tail are
    // aligned from the image start as well.
    size_t Length = Out.Data.size();
    size_t Tail = Length;
    for (size_t C : TailCells) {
      size_t A = Align(Cells_[C].size());
      // Rounds up to the cell's alignment. With Length 200, a 1-byte cell goes to 200 and a
      // following 4-byte cell to (201 + 3) / 4 * 4 = 204, which leaves Tail at 208.
      Tail = (Tail + A - 1) / A * A;
      CellAt[C] = Tail;
      Tail += Cells_[C].size();
    }
    Tail = (Tail + 7) / 8 * 8;

    // Entries and slots, now that every offset is known.
    for (size_t I = 0; I < Count; I++) {
      const Placed& P = Entries_[I];
      uint32_t Offset;
      if (P.SkuTable != SIZE_MAX) {
        // The SKU head points at the first slot, or for data tokens at the first cell. The token's
        // entry then points at the head instead of the value.
        size_t Start = SlotAt[I] != SIZE_MAX ? SlotAt[I] : CellAt[P.Slots[0].CellIndex];
        Out.PutAt(HeadAt[I], SKU_HEAD{uint32_t(Start), uint32_t(TokenSkuTables[P.SkuTable])});
        Offset = uint32_t(HeadAt[I]);
      } else {
        Offset = uint32_t(SlotAt[I] != SIZE_MAX ? SlotAt[I] : CellAt[P.Slots[0].CellIndex]);
      }
      // Type bits and offset share one 32-bit entry, so an offset outside the mask would change
      // the type.
      if (Offset & ~PCD_DATABASE_OFFSET_MASK) Fail("database too large for its offsets");
      Out.PutAt(TokenTable + 4 * I, uint32_t(P.Bits | Offset));
      if (SlotAt[I] == SIZE_MAX) continue;
      size_t Stride = SlotStride(I);
      for (size_t S = 0; S < P.Slots.size(); S++) {
        // A copy, because the default's offset is filled in here while Entries_ stays unchanged.
        Slot Sl = P.Slots[S];
        if (Sl.What == Slot::Uint32) {
          Out.PutAt(SlotAt[I] + S * Stride, Sl.Value);
        } else {
          // This offset counts from the image start and may lie past Length, in the zero tail.
          Sl.Head.DefaultValueOffset = uint32_t(CellAt[Sl.DefaultCell]);
          Out.PutAt(SlotAt[I] + S * Stride, Sl.Head);
        }
      }
    }

    PCD_DATABASE_HEADER H{};
    std::memcpy(&H.Signature, &PcdImageSignatureGuid, 16);
    H.BuildVersion = PCD_SERVICE_DXE_VERSION;
    H.Length = uint32_t(Length);
    H.SystemSkuId = Db_.SystemSku;
    H.UninitDataBaseSize = uint32_t(Tail - Length);
    H.LocalTokenNumberTableOffset = uint32_t(TokenTable);
    H.ExMapTableOffset = uint32_t(ExMap);
    H.GuidTableOffset = uint32_t(GuidTable);
    H.StringTableOffset = uint32_t(StringTable);
    H.SizeTableOffset = uint32_t(SizeTable);
    H.SkuIdTableOffset = uint32_t(SkuTable);
    H.PcdNameTableOffset = uint32_t(NameTable);
    H.LocalTokenCount = uint16_t(Count);
    H.ExTokenCount = uint16_t(ExCount);
    H.GuidTableCount = uint16_t(Guids_.size());
    Out.PutAt(0, H);

    Image Result;
    // Holds Length bytes. The zero tail is not stored, only its size is reported, so whoever loads
    // the image has to provide that room.
    Result.Data = Out.Data;
    Result.UninitBytes = H.UninitDataBaseSize;
    for (const Layout& L : Tokens_) Result.TokenNumbers[L.T->Space + "." + L.T->Name] = L.Number;
    return Result;
  }

  size_t SlotStride(size_t I) const {
    const Token& T = *Tokens_[I].T;
    switch (T.Where) {
      case Kind::Data: return DatumBytes(T);
      case Kind::String:
      case Kind::Vpd: return 4;
      case Kind::Hii: return sizeof(VARIABLE_HEAD);
    }
    return 0;
  }

  // Alignment follows from the size alone: 1 gives 1, 2 and 3 give 2, 4 to 7 give 4, and anything
  // from 8 up gives 8.
  static size_t Align(size_t Size) { return Size >= 8 ? 8 : (Size >= 4 ? 4 : (Size >= 2 ? 2 : 1)); }

  const Database& Db_;
  uint32_t First_;
  std::vector<Layout> Tokens_;
  std::vector<GuidBytes> Guids_;
  Area Strings_;
  std::vector<PCD_NAME_INDEX> Names_;
  std::vector<Bytes> Cells_;
  std::vector<std::vector<uint64_t>> SkuTables_;
  std::vector<uint16_t> Sizes_;
  std::vector<Placed> Entries_;
};

}  // namespace

Image Encode(const Database& Db, uint32_t FirstTokenNumber) { return Encoder(Db, FirstTokenNumber).Run(); }

}  // namespace pcddb
