// Knobseed through the PPIs its entry installs: the database and callback
// HOBs, gets and sets of every width, pointer size limits, SKUs, callbacks,
// token walks, PCD information and HII-kind values.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <Library/PcdLib.h>
#include <Sim/Machine.h>
#include <TestMain/DeathPattern.h>

#include "KnobseedTestBed.h"

namespace knobseedtest {
namespace {

using pcddb::Datum;

// The platform module's tokens as the firmware's database has them, plus a
// pointer, a string and a one-byte token.
pcddb::Database WidthDatabase() {
  // Tokens are numbered from 1 in the order they are added, so PcdBool is 1 and PcdString is 8.
  // The tests use these numbers directly; a token put in the middle shifts all the later ones.
  pcddb::Database Db = NewDatabase();
  AddToken(Db, "PcdBool", Datum::Bool, Le(1, 1));
  AddToken(Db, "PcdU8", Datum::U8, Le(0x12, 1));
  AddToken(Db, "PcdU16", Datum::U16, Le(0x1237, 2));
  AddToken(Db, "PcdU32", Datum::U32, Le(0x89ABCDEF, 4));
  AddToken(Db, "PcdU64", Datum::U64, Le(0x0123456789ABCDEFULL, 8));
  AddToken(Db, "PcdZero64", Datum::U64, Le(0, 8));  // kept in the zero tail
  // The value gives a current size of 3, and the last argument is the maximum size, 16.
  AddToken(Db, "PcdPtr", Datum::Ptr, {1, 2, 3}, 16);
  AddToken(Db, "PcdString", Datum::Ptr, {'a', 'b', 0}, 16).Where = pcddb::Kind::String;
  return Db;
}

TEST(KnobseedEntryTest, PublishesTheDatabaseAndCallbackHobsAndTheFourPpis) {
  Bed B;
  pcddb::Database Db = WidthDatabase();
  ASSERT_NE(B.Start(Db), nullptr);

  // PcdZero64 has to produce a zero tail, otherwise the tail loop below would pass without
  // checking a byte.
  ASSERT_GT(B.Image.UninitBytes, 0u);
  std::vector<peitest::HobEntry> Hobs = peitest::WalkHobList(B.Phit());
  std::vector<peitest::HobEntry> Guids = peitest::HobsOfType(Hobs, EFI_HOB_TYPE_GUID_EXTENSION);
  // The order matters below: the database HOB is expected first and the callback HOB second.
  ASSERT_EQ(Guids.size(), 2u);

  const uint8_t* DbHob = Guids[0].Address;
  ASSERT_EQ(std::memcmp(DbHob + 8, &PeiPcdDatabaseHobGuid, 16), 0);
  size_t Image = B.Image.Data.size();
  // A GUID HOB starts with an 8-byte generic header and a 16-byte GUID, so its data begins at byte
  // 24. The length may exceed the sum because HOBs are padded to 8 bytes, hence the comparison
  // with at least.
  ASSERT_GE(Guids[0].Length - 24u, Image + B.Image.UninitBytes);
  EXPECT_EQ(std::memcmp(DbHob + 24, B.Image.Data.data(), Image), 0) << "the image copied over the start";
  for (size_t I = 0; I < B.Image.UninitBytes; I++) ASSERT_EQ(DbHob[24 + Image + I], 0) << "zero tail byte " << I;

  const uint8_t* Slots = Guids[1].Address;
  ASSERT_EQ(std::memcmp(Slots + 8, &KnobseedCallbackHobGuid, 16), 0);
  // Each token takes 64 bytes, 8 slots of one 8-byte function pointer, so these 8 tokens need 512
  // bytes. All slots must start as null.
  ASSERT_GE(Guids[1].Length - 24u, Db.Tokens.size() * 64);
  for (size_t I = 0; I < Db.Tokens.size() * 64; I++) ASSERT_EQ(Slots[24 + I], 0);

  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> Ppis;
  for (INTN I = 0; I < B.Private().PpiData.PpiListEnd; I++) Ppis.push_back(B.Private().PpiData.PpiListPtrs[I].Ppi);
  ASSERT_EQ(Ppis.size(), 4u);
  const EFI_GUID* Expected[] = {&TokenPcdPpiGuid, &gEfiPeiPcdPpiGuid, &TokenPcdInfoPpiGuid, &gEfiGetPcdInfoPpiGuid};
  // 0x10 marks a PPI descriptor and 0x80000000 ends a descriptor list, so the four PPIs arrive as
  // two lists of two, each closed by its PI form.
  const UINTN Flags[] = {0x10, 0x80000010, 0x10, 0x80000010};
  for (size_t I = 0; I < 4; I++) {
    EXPECT_EQ(std::memcmp(Ppis[I]->Guid, Expected[I], 16), 0) << I;
    EXPECT_EQ(Ppis[I]->Flags, Flags[I]) << I;
  }
}

// The library calls go through the installed interface structure, so a member out of its place
// would show here as a wrong value or status.
TEST(KnobseedEntryTest, ThePeiPcdLibraryReachesTheMembersByTheirPlace) {
  Bed B;
  ASSERT_NE(B.Start(WidthDatabase()), nullptr);

  EXPECT_EQ(LibPcdGet16(3), 0x1237);
  EXPECT_EQ(LibPcdGet32(4), 0x89ABCDEFu);
  EXPECT_EQ(LibPcdGet64(5), 0x0123456789ABCDEFULL);
  EXPECT_TRUE(LibPcdGetBool(1));
  EXPECT_EQ(LibPcdSet16(3, 0x29C0), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet32(4, 7), EFI_SUCCESS);
  // Token 6 has its cell in the zero tail, which exists only in the HOB copy and not in the image
  // data; a set must be able to write there too.
  EXPECT_EQ(LibPcdSet64(6, 0xFEDCBA9876543210ULL), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSetBool(1, FALSE), EFI_SUCCESS);
  EXPECT_EQ(LibPcdGet16(3), 0x29C0);
  EXPECT_EQ(LibPcdGet32(4), 7u);
  EXPECT_EQ(LibPcdGet64(6), 0xFEDCBA9876543210ULL);
  EXPECT_FALSE(LibPcdGetBool(1));
}

// This runs on the database parsed from the token file itself, so the token numbers, widths and
// the default below must change together with that file.
TEST(KnobseedEntryTest, ThePlatformModuleSetsTokensOneToFourteenWithTheirWidths) {
  std::ifstream In(QUIL_PCD_TOKENS);
  std::stringstream Text;
  Text << In.rdbuf();
  Bed B;
  ASSERT_NE(B.Start(pcddb::Parse(Text.str()).Pei), nullptr);

  EXPECT_EQ(LibPcdSetBool(1, TRUE), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet16(2, 0x29C0), EFI_SUCCESS);
  // Each token gets a value of its own, 0x3000 for token 3 up to 0x9000 for token 9, so a set that
  // hits a neighbour's cell is seen when they are read back.
  for (UINTN Token = 3; Token <= 9; Token++) EXPECT_EQ(LibPcdSet64(Token, 0x1000 * Token), EFI_SUCCESS) << Token;
  for (UINTN Token = 10; Token <= 12; Token++) EXPECT_EQ(LibPcdSetBool(Token, TRUE), EFI_SUCCESS) << Token;
  // The default has to be read before the set on the next line replaces it.
  EXPECT_EQ(LibPcdGet32(13), 64u) << "the database default";
  EXPECT_EQ(LibPcdSet32(13, 4), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet32(14, 0xFFFFFFFF), EFI_SUCCESS);

  // The reads start only after the last set, so a later set that damaged an earlier token is
  // caught as well.
  EXPECT_TRUE(LibPcdGetBool(1));
  // Token 2 was set by number and is read here by name, which ties PcdHostBridgeDeviceId to that
  // number.
  EXPECT_EQ(PcdGet16(PcdHostBridgeDeviceId), 0x29C0);
  for (UINTN Token = 3; Token <= 9; Token++) EXPECT_EQ(LibPcdGet64(Token), 0x1000 * Token) << Token;
  for (UINTN Token = 10; Token <= 12; Token++) EXPECT_TRUE(LibPcdGetBool(Token)) << Token;
  EXPECT_EQ(LibPcdGet32(13), 4u);
  EXPECT_EQ(LibPcdGet32(14), 0xFFFFFFFFu);
}

TEST(KnobseedValueTest, EveryWidthReadsItsDefaultAndKeepsWhatIsSet) {
  Bed B;
  TokenPcdPpi* Pcd = B.Start(WidthDatabase());
  ASSERT_NE(Pcd, nullptr);

  EXPECT_EQ(Pcd->GetBool(1), TRUE);
  EXPECT_EQ(Pcd->Get8(2), 0x12);
  EXPECT_EQ(Pcd->Get16(3), 0x1237);
  EXPECT_EQ(Pcd->Get32(4), 0x89ABCDEFu);
  EXPECT_EQ(Pcd->Get64(5), 0x0123456789ABCDEFULL);
  EXPECT_EQ(Pcd->Get64(6), 0u);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(7), "\x01\x02\x03", 3), 0);
  EXPECT_STREQ(static_cast<const char*>(Pcd->GetPtr(8)), "ab");

  // For the pointer tokens 7 and 8 this is the current size, not the maximum of 16: three bytes
  // for token 7, and "ab" with its terminator for token 8.
  const UINTN Sizes[] = {1, 1, 2, 4, 8, 8, 3, 3};
  for (UINTN Token = 1; Token <= 8; Token++) EXPECT_EQ(Pcd->GetSize(Token), Sizes[Token - 1]) << Token;

  EXPECT_EQ(Pcd->SetBool(1, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set8(2, 0xA5), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set16(3, 0x29C0), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set32(4, 0xFFFFFFFF), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set64(5, 1), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set64(6, 0x8000000000000000ULL), EFI_SUCCESS);
  // Five bytes are more than the current size of 3 but within the maximum of 16, so the set
  // succeeds and the current size grows to 5.
  UINTN Size = 5;
  EXPECT_EQ(Pcd->SetPtr(7, &Size, (VOID*)"hello"), EFI_SUCCESS);
  // The size of a string set counts the terminator. With 3, the terminator would not be part of
  // the value.
  Size = 4;
  EXPECT_EQ(Pcd->SetPtr(8, &Size, (VOID*)"xyz"), EFI_SUCCESS);

  EXPECT_EQ(Pcd->GetBool(1), FALSE);
  EXPECT_EQ(Pcd->Get8(2), 0xA5);
  EXPECT_EQ(Pcd->Get16(3), 0x29C0);
  EXPECT_EQ(Pcd->Get32(4), 0xFFFFFFFFu);
  EXPECT_EQ(Pcd->Get64(5), 1u);
  EXPECT_EQ(Pcd->Get64(6), 0x8000000000000000ULL);
  EXPECT_EQ(Pcd->GetSize(7), 5u);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(7), "hello", 5), 0);
  EXPECT_EQ(Pcd->GetSize(8), 4u);
  EXPECT_STREQ(static_cast<const char*>(Pcd->GetPtr(8)), "xyz");
  // Neighbours are untouched.
  EXPECT_EQ(Pcd->Get16(3), 0x29C0);
}

TEST(KnobseedValueTest, SetsOfTheWrongSizeLeaveTheValue) {
  Bed B;
  TokenPcdPpi* Pcd = B.Start(WidthDatabase());
  ASSERT_NE(Pcd, nullptr);

  // A datum set must match the width exactly: 4 bytes for a 2-byte token are refused, and so are
  // the narrower sets below, 2 bytes for 8 and 1 for 4. CheckPcdSetSize refuses them before
  // anything is written.
  EXPECT_EQ(Pcd->Set32(3, 0x12345678), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Get16(3), 0x1237);
  EXPECT_EQ(Pcd->Set16(5, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set8(4, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Get32(4), 0x89ABCDEFu);

  struct Case {
    UINTN Token;
    UINTN Requested;
  } Cases[] = {{7, 20}, {7, MAX_UINTN}, {8, 17}};
  for (const Case& C : Cases) {
    UINTN Size = C.Requested;
    uint8_t Buffer[32] = {0xEE};
    EXPECT_EQ(Pcd->SetPtr(C.Token, &Size, Buffer), EFI_INVALID_PARAMETER) << C.Token;
    // Size goes both ways: CheckPcdSetSize replaces a too large request with the maximum, so a
    // caller can learn the limit from a refused set.
    EXPECT_EQ(Size, 16u) << "the maximum is reported back";
    EXPECT_EQ(Pcd->GetSize(C.Token), 3u) << "the value keeps its size";
  }
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(7), "\x01\x02\x03", 3), 0);

  UINTN Size = 16;
  EXPECT_EQ(Pcd->SetPtr(7, &Size, (VOID*)"0123456789ABCDEF"), EFI_SUCCESS) << "exactly the maximum fits";
  EXPECT_EQ(Pcd->GetSize(7), 16u);
}

TEST(KnobseedValueTest, TheDatabaseIsFoundThroughItsHobOnEveryCall) {
  Bed B;
  TokenPcdPpi* Pcd = B.Start(WidthDatabase());
  ASSERT_NE(Pcd, nullptr);
  ASSERT_EQ(Pcd->Set32(4, 42), EFI_SUCCESS);

  // The image in the volume stays as built.
  EXPECT_EQ(std::memcmp(gSection.data() + 4, B.Image.Data.data(), B.Image.Data.size()), 0);
  VOID* Hob = GetFirstGuidHob(&PeiPcdDatabaseHobGuid);
  auto* Db = static_cast<PCD_DATABASE_HEADER*>(GET_GUID_HOB_DATA(Hob));
  EXPECT_EQ(Db, GetPeiPcdDatabase());
  // The worker gives the address of the value, not the value itself, and an unaligned read is used
  // because packed cells promise no alignment.
  EXPECT_EQ(ReadUnaligned32((UINT32*)PeiPcdGetWorker(4, 4)), 42u);
}

pcddb::Database SkuDatabase() {
  pcddb::Database Db = NewDatabase();
  // SKU 3 is listed here but gets no value in either token below, which is what the fallback to
  // SKU 0 is tested with.
  Db.Skus = {0, 2, 3};
  pcddb::Token& Count = AddToken(Db, "PcdCpuMaxCount", Datum::U32, Le(64, 4));
  Count.SkuEnabled = true;
  Count.Values.push_back({2, Le(8, 4), 0});
  pcddb::Token& Name = AddToken(Db, "PcdName", Datum::Ptr, {'z', 'e', 'r', 'o', 0}, 8);
  Name.SkuEnabled = true;
  // "two" takes 4 bytes with its terminator and "zero" takes 5, so GetSize can tell which SKU's
  // size it read.
  Name.Values.push_back({2, {'t', 'w', 'o', 0}, 0});
  return Db;
}

TEST(KnobseedSkuTest, ValuesFollowTheSkuInUseAndFallBackToSkuZero) {
  Bed B;
  TokenPcdPpi* Pcd = B.Start(SkuDatabase());
  ASSERT_NE(Pcd, nullptr);
  auto* Info = B.Locate<TokenPcdInfoPpi>(TokenPcdInfoPpiGuid);
  ASSERT_NE(Info, nullptr);

  EXPECT_EQ(Pcd->Get32(1), 64u);
  EXPECT_STREQ(static_cast<char*>(Pcd->GetPtr(2)), "zero");
  EXPECT_EQ(Pcd->GetSize(2), 5u);

  Pcd->SetSku(2);
  EXPECT_EQ(Info->GetSku(), 2u);
  EXPECT_EQ(Pcd->Get32(1), 8u);
  EXPECT_STREQ(static_cast<char*>(Pcd->GetPtr(2)), "two");
  EXPECT_EQ(Pcd->GetSize(2), 4u) << "each SKU has its own current size";
  // These two sets are made under SKU 2 only. SKU 0 must still show 64 and size 5 afterwards, and
  // the new 9 and size 2 must return when SKU 2 is selected again.
  ASSERT_EQ(Pcd->Set32(1, 9), EFI_SUCCESS);
  UINTN Size = 2;
  ASSERT_EQ(Pcd->SetPtr(2, &Size, (VOID*)"2"), EFI_SUCCESS);

  // SKU 3 is a SKU of the system but not of these tokens: SKU 0's values.
  Pcd->SetSku(3);
  EXPECT_EQ(Info->GetSku(), 3u);
  EXPECT_EQ(Pcd->Get32(1), 64u);
  EXPECT_EQ(Pcd->GetSize(2), 5u);

  Pcd->SetSku(2);
  EXPECT_EQ(Pcd->Get32(1), 9u) << "a set lands in the SKU in use";
  EXPECT_EQ(Pcd->GetSize(2), 2u);
}

TEST(KnobseedSkuTest, AnUnknownSkuSelectsSkuZeroAndSaysSo) {
  Bed B;
  TokenPcdPpi* Pcd = B.Start(SkuDatabase());
  ASSERT_NE(Pcd, nullptr);
  // Starting from SKU 2 makes the fallback visible: if the unknown SKU were just ignored, GetSku
  // would still give 2 and Get32 would give 8.
  Pcd->SetSku(2);
  // The log is compared as a whole below, so whatever was written during start and the first
  // SetSku has to go first.
  sim::Machine::Current().ClearDebugLog();

  Pcd->SetSku(7);
  EXPECT_EQ(sim::Machine::Current().DebugLog(), "Knobseed - Invalid input SkuId, the default SKU Id will be used.\r\n");
  EXPECT_EQ(B.Locate<TokenPcdInfoPpi>(TokenPcdInfoPpiGuid)->GetSku(), 0u);
  EXPECT_EQ(Pcd->Get32(1), 64u);
}

// Calls seen by the callbacks below.
struct CallbackCall {
  const EFI_GUID* Guid;
  UINTN Token;
  uint32_t NewValue;
  UINTN Size;
  uint32_t ValueBefore;  // what a Get returned inside the callback
};
// A set callback gets no context argument, so the recorders reach their call list and the PPI
// through these globals. Tests that use them must set gPcd and clear gCalls first, as both outlive
// a single test.
std::vector<CallbackCall> gCalls;
TokenPcdPpi* gPcd = nullptr;

// N is not used in the body; it only makes separate functions, so that registrations can be told
// apart by their function pointer.
template <int N>
VOID EFIAPI Recorder(CONST EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size) {
  uint32_t New = 0;
  // At most 4 bytes are kept, and a shorter value leaves the upper bytes of New at zero.
  std::memcpy(&New, Data, Size < 4 ? Size : 4);
  // With a GUID, Token is the ex token number and has to be read through the Ex getter. The read
  // inside the callback works because SetWorkerWithCallbacks calls the callbacks before it takes
  // the lock and writes.
  uint32_t Before = Guid == nullptr ? gPcd->Get32(Token) : gPcd->Get32Ex(Guid, Token);
  gCalls.push_back({Guid, Token, New, Size, Before});
}

pcddb::Database CallbackDatabase() {
  pcddb::Database Db = NewDatabase();
  // Tokens 1 to 5 each hold their own number as the default, so a value read back shows which
  // token it came from. PcdEx follows as token 6 with ex number 0x40 and default 100.
  for (int I = 1; I <= 5; I++) AddToken(Db, "PcdT" + std::to_string(I), Datum::U32, Le(I, 4));
  pcddb::Token& Ex = AddToken(Db, "PcdEx", Datum::U32, Le(100, 4));
  Ex.ExTokenNumber = 0x40;
  return Db;
}

TEST(KnobseedCallbackTest, CallbacksSeeTheNewValueBeforeItLands) {
  Bed B;
  gPcd = B.Start(CallbackDatabase());
  ASSERT_NE(gPcd, nullptr);
  gCalls.clear();

  ASSERT_EQ(gPcd->CallbackOnSet(nullptr, 5, Recorder<1>), EFI_SUCCESS);
  ASSERT_EQ(gPcd->CallbackOnSet(nullptr, 5, Recorder<2>), EFI_SUCCESS);
  ASSERT_EQ(gPcd->Set32(5, 0x55), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 2u);
  for (const CallbackCall& C : gCalls) {
    EXPECT_EQ(C.Guid, nullptr);
    EXPECT_EQ(C.Token, 5u);
    EXPECT_EQ(C.NewValue, 0x55u);
    EXPECT_EQ(C.Size, 4u);
    // 5 is the default of token 5: the callback still reads the old value, although Data already
    // holds 0x55.
    EXPECT_EQ(C.ValueBefore, 5u);
  }
  EXPECT_EQ(gPcd->Get32(5), 0x55u);

  gCalls.clear();
  EXPECT_EQ(gPcd->Set16(5, 1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gCalls.empty()) << "a refused set calls nobody";

  // The ex token: its callbacks see the token space and the ex number.
  EFI_GUID Space = ToGuid(kSpaceGuid);
  ASSERT_EQ(gPcd->CallbackOnSet(&Space, 0x40, Recorder<3>), EFI_SUCCESS);
  EXPECT_EQ(gPcd->Set32Ex(&Space, 0x40, 0x77), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_TRUE(CompareGuid(gCalls[0].Guid, &Space));
  EXPECT_EQ(gCalls[0].Token, 0x40u);
  // The ex token's default of 100 is still in place while its callback runs.
  EXPECT_EQ(gCalls[0].ValueBefore, 100u);
  EXPECT_EQ(gPcd->Get32Ex(&Space, 0x40), 0x77u);
  EXPECT_EQ(gPcd->Get32(6), 0x77u) << "the ex token is token 6 of the numbering";
  gCalls.clear();
  EXPECT_EQ(gPcd->Set16Ex(&Space, 0x40, 1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gCalls.empty()) << "a refused ex set calls nobody either";
  // No token has ex number 0x41 in this space, so neither the set nor the registration finds
  // anything to act on.
  EXPECT_EQ(gPcd->Set32Ex(&Space, 0x41, 1), EFI_NOT_FOUND);
  EXPECT_EQ(gPcd->CallbackOnSet(&Space, 0x41, Recorder<3>), EFI_NOT_FOUND);
}

TEST(KnobseedCallbackTest, EightSlotsPerTokenAndCancellingFreesOne) {
  Bed B;
  gPcd = B.Start(CallbackDatabase());
  ASSERT_NE(gPcd, nullptr);
  gCalls.clear();

  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 5, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gPcd->CancelCallback(nullptr, 5, nullptr), EFI_INVALID_PARAMETER);
  // The same function is registered eight times on purpose: each registration takes a slot,
  // duplicates included, and the ninth finds none free.
  for (int I = 0; I < 8; I++) ASSERT_EQ(gPcd->CallbackOnSet(nullptr, 5, Recorder<1>), EFI_SUCCESS) << I;
  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 5, Recorder<2>), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 4, Recorder<2>), EFI_SUCCESS) << "slots are per token";

  ASSERT_EQ(gPcd->Set32(5, 9), EFI_SUCCESS);
  EXPECT_EQ(gCalls.size(), 8u) << "a function registered twice is called twice";

  // Recorder<2> holds a slot of token 4 but none of token 5, so there is nothing to cancel here.
  EXPECT_EQ(gPcd->CancelCallback(nullptr, 5, Recorder<2>), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gPcd->CancelCallback(nullptr, 5, Recorder<1>), EFI_SUCCESS);
  EXPECT_EQ(gPcd->CallbackOnSet(nullptr, 5, Recorder<2>), EFI_SUCCESS) << "the freed slot is used again";
}

TEST(KnobseedTokenWalkTest, TokensAndTokenSpacesInOrder) {
  Bed B;
  pcddb::Database Db = CallbackDatabase();
  // This token of another space is added between two tokens of the first one, so both walks below
  // have to skip entries that do not concern them.
  pcddb::Token& Other = AddToken(Db, "PcdOther", Datum::U8, Le(1, 1));
  Other.Space = "gOtherTokenSpaceGuid";
  Other.ExTokenNumber = 0x10;
  pcddb::Token& Second = AddToken(Db, "PcdEx2", Datum::U8, Le(1, 1));
  Second.ExTokenNumber = 0x50;
  TokenPcdPpi* Pcd = B.Start(Db);
  ASSERT_NE(Pcd, nullptr);

  std::vector<UINTN> Walk;
  // 0 starts a walk. The end is reported as EFI_NOT_FOUND with the cursor back at 0, so another
  // call would begin again from the first token.
  UINTN Token = 0;
  EFI_STATUS Status;
  while ((Status = Pcd->GetNextToken(nullptr, &Token)) == EFI_SUCCESS) Walk.push_back(Token);
  EXPECT_EQ(Walk, (std::vector<UINTN>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Token, 0u);
  Token = 6;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND) << "an ex token is not in the default space";

  EFI_GUID Space = ToGuid(kSpaceGuid);
  Walk.clear();
  Token = 0;
  while (Pcd->GetNextToken(&Space, &Token) == EFI_SUCCESS) Walk.push_back(Token);
  EXPECT_EQ(Walk, (std::vector<UINTN>{0x40, 0x50}));
  EXPECT_EQ(Token, 0u);

  std::vector<EFI_GUID> Spaces;
  // For token spaces null plays the part that 0 plays for tokens: it starts the walk, and the end
  // sets it again.
  const EFI_GUID* Guid = nullptr;
  while (Pcd->GetNextTokenSpace(&Guid) == EFI_SUCCESS) Spaces.push_back(*Guid);
  EXPECT_EQ(Guid, nullptr);
  // Three ex tokens but two spaces: the space that owns 0x40 and 0x50 may be reported only once.
  ASSERT_EQ(Spaces.size(), 2u);
  EXPECT_TRUE(CompareGuid(&Spaces[0], &Space));
  EFI_GUID OtherSpace = ToGuid(kOtherSpaceGuid);
  EXPECT_TRUE(CompareGuid(&Spaces[1], &OtherSpace));

  EFI_GUID Unknown = ToGuid(kVendorGuid);
  Token = 0;
  EXPECT_EQ(Pcd->GetNextToken(&Unknown, &Token), EFI_NOT_FOUND);
  // A GUID that is not a token space of the database is no valid position in the walk, unlike
  // null, which would start it.
  Guid = &Unknown;
  EXPECT_EQ(Pcd->GetNextTokenSpace(&Guid), EFI_NOT_FOUND);
}

TEST(KnobseedInfoTest, TypesSizesAndNames) {
  Bed B;
  pcddb::Database Db = WidthDatabase();
  pcddb::Token& Ex = AddToken(Db, "PcdEx", Datum::U16, Le(5, 2));
  // Its ex number is 3, while in the plain numbering it follows the eight tokens above as token 9.
  // Plain token 3 is PcdU16, so a mix-up of the two numberings would give another name.
  Ex.ExTokenNumber = 3;
  ASSERT_NE(B.Start(Db), nullptr);
  auto* Info = B.Locate<TokenPcdInfoPpi>(TokenPcdInfoPpiGuid);
  auto* PiInfo = B.Locate<EFI_GET_PCD_INFO_PPI>(gEfiGetPcdInfoPpiGuid);
  ASSERT_NE(Info, nullptr);
  ASSERT_NE(PiInfo, nullptr);

  struct Case {
    UINTN Token;
    EFI_PCD_TYPE Type;
    UINTN Size;
    const char* Name;
  } Cases[] = {
      {1, EFI_PCD_TYPE_BOOL, 1, "gQuilTokenSpaceGuid.PcdBool"}, {2, EFI_PCD_TYPE_8, 1, "gQuilTokenSpaceGuid.PcdU8"},
      {3, EFI_PCD_TYPE_16, 2, "gQuilTokenSpaceGuid.PcdU16"},    {4, EFI_PCD_TYPE_32, 4, "gQuilTokenSpaceGuid.PcdU32"},
      {5, EFI_PCD_TYPE_64, 8, "gQuilTokenSpaceGuid.PcdU64"},    {7, EFI_PCD_TYPE_PTR, 3, "gQuilTokenSpaceGuid.PcdPtr"},
  };
  for (const Case& C : Cases) {
    EFI_PCD_INFO Record{};
    ASSERT_EQ(Info->GetInfo(C.Token, &Record), EFI_SUCCESS) << C.Token;
    EXPECT_EQ(Record.PcdType, C.Type) << C.Token;
    EXPECT_EQ(Record.PcdSize, C.Size) << C.Token;
    ASSERT_NE(Record.PcdName, nullptr);
    EXPECT_STREQ(Record.PcdName, C.Name);
  }

  // The record starts with values that must not survive, which shows that token 0 clears every
  // field rather than leaving them as they were.
  EFI_PCD_INFO Record{EFI_PCD_TYPE_PTR, 9, (CHAR8*)"x"};
  EXPECT_EQ(Info->GetInfo(0, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.PcdType, EFI_PCD_TYPE_8);
  EXPECT_EQ(Record.PcdSize, 0u);
  EXPECT_EQ(Record.PcdName, nullptr);
  EXPECT_EQ(Info->GetInfo(9, &Record), EFI_NOT_FOUND) << "the ex token has no plain number in the info";

  EFI_GUID Space = ToGuid(kSpaceGuid);
  ASSERT_EQ(PiInfo->GetInfo(&Space, 3, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.PcdType, EFI_PCD_TYPE_16);
  EXPECT_STREQ(Record.PcdName, "gQuilTokenSpaceGuid.PcdEx");
  // Ex token number 0 asks for the space itself: GetPcdInfoOfExToken clears the record and fills
  // in only the name, without a dot or a token name.
  ASSERT_EQ(Info->GetInfoEx(&Space, 0, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.PcdSize, 0u);
  EXPECT_STREQ(Record.PcdName, "gQuilTokenSpaceGuid") << "the token space alone";
  EXPECT_EQ(Info->GetInfoEx(&Space, 4, &Record), EFI_NOT_FOUND);
  EFI_GUID Unknown = ToGuid(kVendorGuid);
  EXPECT_EQ(Info->GetInfoEx(&Unknown, 3, &Record), EFI_NOT_FOUND);
}

// SKU resolution gives the SKU's cell and keeps the token's datum bits, so a
// SKU-enabled token has its type and size in whichever SKU is in use.
TEST(KnobseedInfoTest, SkuEnabledTokensKeepTheirTypes) {
  Bed B;
  pcddb::Database Db = WidthDatabase();
  Db.Skus = {0, 2};
  for (pcddb::Token& T : Db.Tokens) {
    T.SkuEnabled = true;
    // SKU 2 gets a copy of each default, so any difference in type or size between the two SKUs
    // can only come from the way the token is resolved.
    T.Values.push_back({2, T.Values[0].Value, 0});
  }
  ASSERT_NE(B.Start(Db), nullptr);
  auto* Info = B.Locate<TokenPcdInfoPpi>(TokenPcdInfoPpiGuid);
  ASSERT_NE(Info, nullptr);
  const struct {
    UINTN Token;
    EFI_PCD_TYPE Type;
    UINTN Size;
  } Cases[] = {{1, EFI_PCD_TYPE_BOOL, 1}, {2, EFI_PCD_TYPE_8, 1},  {3, EFI_PCD_TYPE_16, 2}, {4, EFI_PCD_TYPE_32, 4},
               {5, EFI_PCD_TYPE_64, 8},   {7, EFI_PCD_TYPE_PTR, 3}, {8, EFI_PCD_TYPE_PTR, 3}};
  for (UINT64 Sku : {0, 2}) {
    B.Locate<TokenPcdPpi>(TokenPcdPpiGuid)->SetSku(Sku);
    for (const auto& C : Cases) {
      EFI_PCD_INFO Record{};
      ASSERT_EQ(Info->GetInfo(C.Token, &Record), EFI_SUCCESS);
      EXPECT_EQ(Record.PcdType, C.Type) << "token " << C.Token << ", SKU " << Sku;
      EXPECT_EQ(Record.PcdSize, C.Size) << "token " << C.Token << ", SKU " << Sku;
    }
  }
}

TEST(KnobseedInfoTest, ADatabaseWithoutNamesHasNoNames) {
  Bed B;
  pcddb::Database Db = WidthDatabase();
  Db.WithNames = false;
  ASSERT_NE(B.Start(Db), nullptr);
  EFI_PCD_INFO Record{};
  ASSERT_EQ(B.Locate<TokenPcdInfoPpi>(TokenPcdInfoPpiGuid)->GetInfo(4, &Record), EFI_SUCCESS);
  // The call succeeds with the right type, so a database built without names costs the caller
  // nothing but the name.
  EXPECT_EQ(Record.PcdType, EFI_PCD_TYPE_32);
  EXPECT_EQ(Record.PcdName, nullptr);
}

pcddb::Database HiiDatabase() {
  pcddb::Database Db = NewDatabase();
  pcddb::Token& Value = AddToken(Db, "PcdHii", Datum::U32, Le(0x1111, 4));
  Value.Where = pcddb::Kind::Hii;
  // The 4 is the value's offset in the variable Setup; the text below starts at offset 8 of the
  // same variable.
  Value.Variable = {u"Setup", pcddb::ParseGuid(kVendorGuid), 4, 0, false};
  pcddb::Token& Text = AddToken(Db, "PcdHiiText", Datum::Ptr, {'d', 'e', 'f', 0}, 8);
  Text.Where = pcddb::Kind::Hii;
  Text.Variable = {u"Setup", pcddb::ParseGuid(kVendorGuid), 8, 0, false};
  return Db;
}

TEST(KnobseedHiiTest, AVariableValueIsKeptAfterTheVariableIsGone) {
  Bed B;
  B.InstallVariablePpi();
  TokenPcdPpi* Pcd = B.Start(HiiDatabase());
  ASSERT_NE(Pcd, nullptr);

  EXPECT_EQ(Pcd->Get32(1), 0x1111u) << "no variable: the default";
  EXPECT_STREQ(static_cast<char*>(Pcd->GetPtr(2)), "def");

  // Bytes 4 to 7 are 0x12345678 in little-endian order. The text has a current size of 4, but only
  // 11 - 8 = 3 bytes are left in the variable, so CopyPcdHiiValue copies just "var".
  gVariables[u"Setup"] = {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 'v', 'a', 'r'};
  EXPECT_EQ(Pcd->Get32(1), 0x12345678u);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(2), "var", 3), 0) << "the current size capped at what the variable has";

  gVariables.clear();
  // The earlier read copied the variable's bytes into the token's default cell, so that value is
  // now what a read without the variable gives.
  EXPECT_EQ(Pcd->Get32(1), 0x12345678u);

  // Token 1 needs 4 + 4 = 8 bytes and the variable has 6, so CopyPcdHiiValue returns before it
  // copies. Taking the two bytes that are there would give a mixed value.
  gVariables[u"Setup"] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Pcd->Get32(1), 0x12345678u) << "a variable too short for the value leaves the last one";

  EXPECT_EQ(Pcd->Set32(1, 1), EFI_INVALID_PARAMETER) << "HII values are not set in PEI";
}

// PEI pool is never given back: a read that took a pool each time would use
// up the temporary RAM over repeated reads. Small variables are read on the
// stack; a large one still gives its value.
TEST(KnobseedHiiTest, ReadsTakeNoMemoryThatStaysBehind) {
  Bed B;
  B.InstallVariablePpi();
  TokenPcdPpi* Pcd = B.Start(HiiDatabase());
  ASSERT_NE(Pcd, nullptr);
  gVariables[u"Setup"] = {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 'v', 'a', 'r'};
  // PEI pool is handed out as HOBs, and each new HOB moves the bottom of free memory up, so an
  // unchanged address proves that no read allocated any.
  EFI_PHYSICAL_ADDRESS Free = B.Phit()->EfiFreeMemoryBottom;
  for (int Read = 0; Read < 100; Read++) {
    ASSERT_EQ(Pcd->Get32(1), 0x12345678u);
  }
  EXPECT_EQ(B.Phit()->EfiFreeMemoryBottom, Free) << "no HOB per read";

  std::vector<uint8_t> Large(4096, 0);
  // Byte 4 is the lowest byte of the value at offset 4 and the rest are zero, so the read gives
  // 0x44.
  Large[4] = 0x44;
  gVariables[u"Setup"] = Large;
  EXPECT_EQ(Pcd->Get32(1), 0x44u);
}

// Images that the soundness check must refuse: each mutation breaks one rule.
struct Mutation {
  const char* What;
  std::function<void(std::vector<uint8_t>&)> Apply;
  size_t Slack = 0;
};

// The reference points into the vector's own bytes, so it must not be kept across anything that
// resizes the vector.
PCD_DATABASE_HEADER& Header(std::vector<uint8_t>& Image) { return *reinterpret_cast<PCD_DATABASE_HEADER*>(Image.data()); }

TEST(KnobseedImageDeathTest, ImagesThatLeaveTheirBoundsAreRefused) {
  // In this style the death test runs the test program again for its child process, so this test
  // body is executed from the start there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pcddb::Database Db = WidthDatabase();
  pcddb::Token& Ex = AddToken(Db, "PcdEx", Datum::U16, Le(5, 2));
  Ex.ExTokenNumber = 3;
  pcddb::Token& Hii = AddToken(Db, "PcdHii", Datum::U32, Le(1, 4));
  Hii.Where = pcddb::Kind::Hii;
  Hii.Variable = {u"Setup", pcddb::ParseGuid(kVendorGuid), 4, 0, false};
  pcddb::Image Good = pcddb::Encode(Db, 1);
  // The unchanged image must pass, otherwise the deaths below would say nothing about the
  // mutations.
  ASSERT_TRUE(PcdDatabaseIsSound(Good.Data.data(), Good.Data.size(), 1));

  // Index counts from 0 and entries are 4 bytes: 3 is PcdU32, token 4, and 7 is PcdString, token
  // 8.
  auto Entry = [](std::vector<uint8_t>& I, size_t Index) -> uint8_t* {
    return I.data() + Header(I).LocalTokenNumberTableOffset + 4 * Index;
  };
  // Each entry damages one field and leaves the others as encoded. For example, the value cell
  // case puts PcdU32 2 bytes before the end of the zero tail, so its 4 bytes run 2 past it, and
  // the current size case writes 17 where the maximum is 16.
  const Mutation Mutations[] = {
      {"signature", [](auto& I) { I[0] ^= 1; }},
      {"version", [](auto& I) { Header(I).BuildVersion = 5; }},
      {"length past the section", [](auto& I) { Header(I).Length += 8; }},
      {"token table past the image", [](auto& I) { Header(I).LocalTokenNumberTableOffset = Header(I).Length - 4; }},
      {"ex map past the image", [](auto& I) { Header(I).ExMapTableOffset = Header(I).Length; }},
      {"ex token of another database", [](auto& I) { I[Header(I).ExMapTableOffset + 4] = 0x40; }},
      {"ex GUID index", [](auto& I) { I[Header(I).ExMapTableOffset + 6] = 9; }},
      {"value cell past the zero tail", [&](auto& I) { WriteUnaligned32((UINT32*)Entry(I, 3), PCD_DATUM_TYPE_UINT32 | (Header(I).Length + Header(I).UninitDataBaseSize - 2)); }},
      {"unknown datum size", [&](auto& I) { Entry(I, 3)[3] = 0x03; }},
      {"string offset past the image", [&](auto& I) {
         // The token's entry leads to a cell that holds the string's offset. The entry stays valid
         // and only that cell is overwritten, so the check has to follow both steps to notice.
         uint32_t E = ReadUnaligned32((UINT32*)Entry(I, 7));
         WriteUnaligned32((UINT32*)(I.data() + (E & PCD_DATABASE_OFFSET_MASK)), 0x00100000);
       }},
      {"current size above the maximum", [](auto& I) { WriteUnaligned16((UINT16*)(I.data() + Header(I).SizeTableOffset + 2), 17); }},
      {"name table index", [](auto& I) { WriteUnaligned32((UINT32*)(I.data() + Header(I).PcdNameTableOffset), 0x00100000); }},
      {"SKU table count", [](auto& I) { WriteUnaligned64((UINT64*)(I.data() + Header(I).SkuIdTableOffset), 1ULL << 40); }},
      {"variable GUID index", [&](auto& I) {
         // PcdHii was added after PcdEx but has index 8, because plain tokens are numbered before
         // ex tokens.
         uint32_t E = ReadUnaligned32((UINT32*)Entry(I, 8));  // ex tokens go last
         I[(E & PCD_DATABASE_OFFSET_MASK) + 8] = 9;
       }},
  };
  for (const Mutation& M : Mutations) {
    // Every case starts from a fresh copy of the sound image, so the mutations do not add up.
    std::vector<uint8_t> Image = Good.Data;
    M.Apply(Image);
    // The bed and the section are set up inside the statement, so they exist in the child process
    // that is expected to die and the next case starts unaffected.
    EXPECT_DEATH(
        {
          Bed B;
          Bed::PutSection(Image, M.Slack);
          KnobseedEntry(Bed::FileHandle(), B.Services());
        },
        AssertText("((BOOLEAN)(0==1))"))
        << M.What;
  }
}

// 1024 tokens of 8 callback slots each need 64 KiB, more than a GUID HOB holds.
TEST(KnobseedImageDeathTest, MoreTokensThanTheCallbackHobHoldsAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pcddb::Database Db = NewDatabase();
  Db.WithNames = false;
  for (int Index = 0; Index < 1024; Index++) AddToken(Db, "Pcd" + std::to_string(Index), Datum::U8, Le(1, 1));
  pcddb::Image Image = pcddb::Encode(Db, 1);
  // The image itself is sound, so the refusal must come from the size of the callback table: 1024
  // * 8 * 8 = 65536 bytes, one more than the 16-bit length of a HOB can express.
  ASSERT_TRUE(PcdDatabaseIsSound(Image.Data.data(), Image.Data.size(), 1));
  EXPECT_DEATH(
      {
        Bed B;
        Bed::PutSection(Image.Data);
        KnobseedEntry(Bed::FileHandle(), B.Services());
      },
      AssertText("((BOOLEAN)(0==1))"));
}

TEST(KnobseedImageDeathTest, TokenNumberZeroIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Token numbers start at 1. Without this check, 0 would wrap to a huge local index once 1 is
  // subtracted.
  EXPECT_DEATH(
      {
        Bed B;
        B.Start(WidthDatabase())->Get32(0);
      },
      AssertText("TokenNumber != 0"));
  // 9 is the first number past the eight tokens. In the asserted text TokenNumber has already been
  // lowered by 1, so 9 gives 8 + 1 < 8 + 1 and fails, while token 8 gives 7 + 1 < 8 + 1 and
  // passes.
  EXPECT_DEATH(
      {
        Bed B;
        B.Start(WidthDatabase())->Get32(9);
      },
      AssertText("TokenNumber + 1 < (LocalTokenCount + 1)"));
}

TEST(KnobseedImageDeathTest, AFileWithoutARawSectionStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // PutSection is not called here, so the entry finds no database image in its file and has to
  // stop instead of publishing anything.
  EXPECT_DEATH(
      {
        Bed B;
        KnobseedEntry(Bed::FileHandle(), B.Services());
      },
      "ASSERT_EFI_ERROR");
}

}  // namespace
}  // namespace knobseedtest
