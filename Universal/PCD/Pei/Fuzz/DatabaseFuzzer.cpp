// Fuzz target: any bytes as a PCD database image through the soundness
// check. A database the check finds sound is loaded as the services load it
// (with its zero tail) and used as they use it: every token resolved in
// every SKU, its size, type and name, the largest value it takes written
// into its cell (HII values copied from a variable), the ex map walked.
// None of that may leave the database, and since a value cell may not lie
// over anything the services read to find things, the written database
// must still be sound.
//
// Input: byte 0 is the token number of the database's first token (0: 1),
// the rest the image, in an exactly-sized heap block.
#include <PeiTestBed.h>
#include <Sim/Fuzz.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <Library/BaseLib.h>

#include "../PcdDatabase.h"

namespace {

UINT8 mPattern[0x20000];  // a variable of the largest offset and value

VOID UseToken(PCD_DATABASE_HEADER* Db, UINT64 SkuId, UINTN Index, UINTN FirstTokenNumber) {
  UINT32 Resolved = GetResolvedLocalToken(Db, SkuId, Index);
  UINT32 Kind = Resolved & PCD_TYPE_ALL_SET;
  BOOLEAN Pointer = PcdIsPointerToken(Db, Index);
  UINTN Largest = Pointer ? GetPtrTypeMaxSize(Db, Index) : PcdDatumSize(Resolved);
  GetPcdTokenSize(Db, SkuId, Index);
  EFI_PCD_INFO Info;
  GetPcdInfoOfToken(Db, SkuId, Index, &Info);

  if ((Kind & PCD_TYPE_HII) != 0) {
    CONST VARIABLE_HEAD* Head = GetPcdVariableHead(Db, Resolved);
    GetPcdGuidTableEntry(Db, Head->GuidTableIndex);
    GetPcdVariableName(Db, Head);
    CopyPcdHiiValue(Db, SkuId, Index, Resolved, mPattern, Head->Offset + Largest, Pointer ? 0 : Largest);
  } else if (Kind != PCD_TYPE_VPD) {
    VOID* Cell = GetPcdValueAddress(Db, Resolved);
    if (Pointer) {
      UINTN Size = Largest;
      if (!EFI_ERROR(CheckPcdSetSize(Db, SkuId, Index, &Size))) {
        SetPcdPointerValue(Db, SkuId, Index, Cell, mPattern, &Size);
      }
    } else {
      SetPcdDatumValue(Cell, mPattern, Largest);
    }
  }
}

VOID WalkExMap(CONST PCD_DATABASE_HEADER* Db) {
  CONST EFI_GUID* Space = nullptr;
  for (UINTN Spaces = 0; Spaces <= Db->ExTokenCount && GetNextExMapTokenSpace(Db, &Space) == EFI_SUCCESS; Spaces++) {
    UINTN ExToken = 0;
    for (UINTN Tokens = 0; Tokens <= Db->ExTokenCount && GetNextExMapToken(Db, Space, &ExToken) == EFI_SUCCESS; Tokens++) {
      FindExMapToken(Db, FindPcdGuidIndex(Db, Space), ExToken);
    }
  }
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  UINTN First = Data[0] == 0 ? 1 : Data[0];
  size_t Bytes = Size - 1;
  std::unique_ptr<uint8_t[]> Image(new uint8_t[Bytes ? Bytes : 1]);
  std::memcpy(Image.get(), Data + 1, Bytes);
  if (!PcdIsDatabaseImage(Image.get(), Bytes) || !PcdDatabaseIsSound(Image.get(), Bytes, First)) {
    return 0;
  }

  const PCD_DATABASE_HEADER* Header = reinterpret_cast<const PCD_DATABASE_HEADER*>(Image.get());
  UINTN Loaded = PcdDatabaseBytes(Header);
  std::unique_ptr<uint8_t[]> Memory(new uint8_t[Loaded]());
  std::memcpy(Memory.get(), Image.get(), Header->Length);
  PCD_DATABASE_HEADER* Db = reinterpret_cast<PCD_DATABASE_HEADER*>(Memory.get());
  std::memset(mPattern, 0xA5, sizeof(mPattern));
  peitest::BareFoundation Foundation;  // the pool the names are made in

  UINT64 Skus[4] = {0, 0, 0, 0};
  UINTN SkuCount = 1;
  const UINT64* Table = reinterpret_cast<const UINT64*>(Memory.get() + Db->SkuIdTableOffset);
  for (UINT64 Index = 0; Index < ReadUnaligned64(Table) && SkuCount < 4; Index++) {
    Skus[SkuCount++] = ReadUnaligned64(Table + Index + 1);
  }
  for (UINTN Sku = 0; Sku < SkuCount; Sku++) {
    Db->SystemSkuId = Skus[Sku];
    for (UINTN Index = 0; Index < Db->LocalTokenCount; Index++) {
      UseToken(Db, Skus[Sku], Index, First);
    }
  }
  WalkExMap(Db);

  if (!PcdDatabaseIsSound(Db, Loaded, First)) {
    std::abort();
  }
  return 0;
}
