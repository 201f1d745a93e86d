// Knobstore in the host firmware: the PEI database taken over from its HOB,
// the numbering across both databases, HII values written to variables,
// callbacks, read-only variable locks and the one-driver rule.
#include <HostFirmware/TestSupport.h>
#include <PcdDbBuilder.h>
#include <Sim/Machine.h>
#include <TestMain/DeathPattern.h>
#include <gtest/gtest.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../Knobstore.h"

// What the image description gives the libraries.
extern "C" EFI_GUID gEfiCallerIdGuid;
// The extern declaration above gives this definition C linkage. The value matches the one in the
// image description.
EFI_GUID gEfiCallerIdGuid = {0x7960BF35, 0x7EE9, 0x42F0, {0xB8, 0x0F, 0xB0, 0x0A, 0xE5, 0xBB, 0x59, 0x36}};

namespace {

using pcddb::Datum;

constexpr const char* kSpaceGuid = "5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C";
constexpr const char* kVendorGuid = "1E2D3C4B-5A69-4788-9900-AABBCCDDEEFF";

// The parsed bytes are copied as they stand, so ParseGuid must deliver them in the memory layout
// of EFI_GUID.
EFI_GUID ToGuid(const char* Text) {
  pcddb::GuidBytes Bytes = pcddb::ParseGuid(Text);
  EFI_GUID Guid;
  std::memcpy(&Guid, Bytes.data(), sizeof(Guid));
  return Guid;
}

// Lowest byte first, as the databases store numbers: Le(0x1237, 2) gives 0x37, 0x12.
pcddb::Bytes Le(uint64_t Value, size_t Size) {
  pcddb::Bytes Out;
  for (size_t I = 0; I < Size; I++) Out.push_back(uint8_t(Value >> (8 * I)));
  return Out;
}

// Adds a token with one value, for SKU 0. The returned reference points into the token list, so
// finish with it before the next Add, which may move the tokens.
pcddb::Token& Add(pcddb::Database& Db, const std::string& Name, Datum Type, pcddb::Bytes Value, uint16_t Max = 0) {
  pcddb::Token T;
  T.Space = "gQuilTokenSpaceGuid";
  T.Name = Name;
  T.Type = Type;
  T.MaxSize = Max;
  T.Values.push_back({0, Value, 0});
  Db.Tokens.push_back(T);
  return Db.Tokens.back();
}

pcddb::Database NewDatabase() {
  pcddb::Database Db;
  Db.Spaces["gQuilTokenSpaceGuid"] = pcddb::ParseGuid(kSpaceGuid);
  return Db;
}

// Turns a token into an HII one. The value it already holds becomes the default, used while the
// variable does not exist.
void MakeHii(pcddb::Token& T, uint16_t Offset, uint32_t Attributes = 0, bool ReadOnly = false) {
  T.Where = pcddb::Kind::Hii;
  T.Variable = {u"Setup", pcddb::ParseGuid(kVendorGuid), Offset, Attributes, ReadOnly};
}

// PEI: 2 non-ex tokens and one ex token; DXE: 3 non-ex tokens (two HII
// values in one variable) and one ex token of the same space.
pcddb::Database PeiDatabase() {
  pcddb::Database Db = NewDatabase();
  Add(Db, "PcdPeiA", Datum::U32, Le(0x11, 4));
  Add(Db, "PcdPeiB", Datum::U16, Le(0x1237, 2));
  Add(Db, "PcdPeiEx", Datum::U8, Le(5, 1)).ExTokenNumber = 0x10;
  return Db;
}

// After the three PEI tokens these are numbered 4 to 7; without a PEI database they start at 1.
pcddb::Database DxeDatabase() {
  pcddb::Database Db = NewDatabase();
  Add(Db, "PcdBootTimeout", Datum::U16, Le(3, 2));
  MakeHii(Add(Db, "PcdWidth", Datum::U32, Le(800, 4)), 0, 0, true);
  // Offset 8 leaves bytes 4 to 7 of the variable owned by no PCD, so the variable tests can see
  // how a gap is filled.
  MakeHii(Add(Db, "PcdHeight", Datum::U32, Le(600, 4)), 8);
  Add(Db, "PcdDxeEx", Datum::U32, Le(9, 4)).ExTokenNumber = 0x20;
  return Db;
}

// A HOB list: hand-off table, the PEI database HOB (when given), end.
std::vector<uint64_t> HobList(const pcddb::Image* Pei) {
  std::vector<uint8_t> Bytes(56, 0);
  Bytes[0] = 1;
  Bytes[2] = 56;
  Bytes[8] = 9;  // version
  if (Pei != nullptr) {
    // HOB lengths are multiples of 8, so the data size is rounded up: 100 bytes become 104. The
    // uninitialized part of the database gets room too and starts as zeros.
    size_t Data = (Pei->Data.size() + Pei->UninitBytes + 7) / 8 * 8;
    size_t At = Bytes.size();
    // The data follows 24 bytes: the 8-byte HOB header and the 16-byte GUID by which the database
    // is found.
    Bytes.resize(At + 24 + Data, 0);
    Bytes[At] = 4;
    // The length field has 16 bits, stored low byte first, so header, GUID and data together must
    // stay below 64 KiB.
    Bytes[At + 2] = uint8_t(24 + Data);
    Bytes[At + 3] = uint8_t((24 + Data) >> 8);
    std::memcpy(&Bytes[At + 8], &PeiPcdDatabaseHobGuid, 16);
    std::memcpy(&Bytes[At + 24], Pei->Data.data(), Pei->Data.size());
  }
  size_t End = Bytes.size();
  Bytes.resize(End + 8, 0);
  Bytes[End] = 0xFF;
  Bytes[End + 1] = 0xFF;
  Bytes[End + 2] = 8;
  // Moving the bytes into 64-bit words gives the list the 8-byte alignment HOBs need. The size is
  // a multiple of 8 by now, so nothing is cut off.
  std::vector<uint64_t> List(Bytes.size() / 8);
  std::memcpy(List.data(), Bytes.data(), Bytes.size());
  // Memory bottom at the list, top, free top and free bottom right after the end HOB.
  uint64_t Base = reinterpret_cast<uint64_t>(List.data());
  // These are absolute addresses into this vector's own buffer. They survive the move into the
  // fixture's member, but a copy or a resize would leave them pointing at the old memory.
  List[2] = Base + Bytes.size();
  List[3] = Base;
  List[4] = Base + Bytes.size();
  List[5] = Base + Bytes.size();
  List[6] = Base + End;  // the end HOB
  return List;
}

// Each test starts with Begin for a running service, or with Prepare when the build of the
// databases is itself under test. Pcd is set only by Begin.
class KnobstoreTest : public ::testing::Test {
 protected:
  // PeiPhase plays what Knobseed's service left in the database HOB.
  void Begin(bool WithPeiHob = true, const std::function<void(PCD_DATABASE_HEADER*)>& PeiPhase = nullptr,
             const pcddb::Database& DxeDb = DxeDatabase()) {
    Prepare(WithPeiHob, PeiPhase, DxeDb);
    // The databases are built before the protocols are installed, since the protocols answer from
    // them.
    ASSERT_EQ(BuildDxePcdDatabaseFromImage(Dxe.Data.data(), Dxe.Data.size()), EFI_SUCCESS);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(InstallPcdProtocols(&Handle), EFI_SUCCESS);
    ASSERT_EQ(gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID**)&Pcd), EFI_SUCCESS);
  }

  // The firmware with the HOB list and the images' libraries, the databases
  // encoded, nothing built yet.
  void Prepare(bool WithPeiHob = true, const std::function<void(PCD_DATABASE_HEADER*)>& PeiPhase = nullptr,
               const pcddb::Database& DxeDb = DxeDatabase()) {
    Pei = pcddb::Encode(PeiDatabase(), 1);
    // The DXE image is encoded with its first token number: 4 after three PEI tokens, or 1 without
    // a PEI database.
    Dxe = pcddb::Encode(DxeDb, WithPeiHob ? 1 + uint32_t(Pei.TokenNumbers.size()) : 1);
    Hobs = HobList(WithPeiHob ? &Pei : nullptr);
    // The change is made to the copy inside the HOB list, before the firmware starts, so the
    // driver finds it there as PEI data.
    if (PeiPhase) PeiPhase(reinterpret_cast<PCD_DATABASE_HEADER*>(PeiHobData()));
    hostfw::Config C;
    C.HobList = Hobs.data();
    hostfw::Start(C);
    EFI_HANDLE Image = hostfw::FirmwareImageHandle();
    // No driver entry point runs here, so the library constructors are called by hand, in the
    // order in which the image description lists them.
    ASSERT_EQ(UefiBootServicesTableLibConstructor(Image, hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(Image, hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(Image, hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(Image, hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(HobLibConstructor(Image, hostfw::SystemTable()), EFI_SUCCESS);
  }
  void TearDown() override { hostfw::Stop(); }

  // The PEI database as it lies in the HOB list.
  uint8_t* PeiHobData() { return reinterpret_cast<uint8_t*>(Hobs.data()) + 56 + 24; }

  // Returns the whole content of a variable of the test vendor, or an empty vector when the size
  // query answers anything but "buffer too small", as it does for a missing variable.
  std::vector<uint8_t> Variable(const char16_t* Name, UINT32* Attributes = nullptr) {
    EFI_GUID Vendor = ToGuid(kVendorGuid);
    UINTN Size = 0;
    if (gRT->GetVariable((CHAR16*)Name, &Vendor, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
    std::vector<uint8_t> Data(Size);
    EXPECT_EQ(gRT->GetVariable((CHAR16*)Name, &Vendor, Attributes, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }

  pcddb::Image Pei, Dxe;
  // The driver reads and writes the PEI database in place in this memory, so it must not be
  // resized or replaced while the firmware runs.
  std::vector<uint64_t> Hobs;
  TokenPcdProtocol* Pcd = nullptr;
};

TEST_F(KnobstoreTest, BothDatabasesShareOneNumberingAndPeiValuesStayInTheHob) {
  Begin();
  EXPECT_EQ(Pcd->Get32(1), 0x11u);
  EXPECT_EQ(Pcd->Get16(2), 0x1237);
  EXPECT_EQ(Pcd->Get8(3), 5);
  EXPECT_EQ(Pcd->Get16(4), 3) << "the DXE tokens follow the PEI ones";
  // Token 7 is the DXE ex token, reached here by its place in the shared numbering instead of its
  // ex number.
  EXPECT_EQ(Pcd->Get32(7), 9u);

  ASSERT_EQ(Pcd->Set32(1, 0xABCD), EFI_SUCCESS);
  auto* Hob = reinterpret_cast<PCD_DATABASE_HEADER*>(PeiHobData());
  // Token numbers start at 1 and table entries at 0, so token 1 is entry 0.
  EXPECT_EQ(ReadUnaligned32((UINT32*)GetPcdValueAddress(Hob, PcdTokenTableEntry(Hob, 0))), 0xABCDu)
      << "a DXE set of a PEI token lands in the HOB";
  ASSERT_EQ(Pcd->Set16(4, 10), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get16(4), 10);
  // Token 4 holds 16 bits, and a set of another width is refused.
  EXPECT_EQ(Pcd->Set32(4, 10), EFI_INVALID_PARAMETER);

  // The DXE PCD library reaches the members by their place.
  EXPECT_EQ(LibPcdGet16(2), 0x1237);
  EXPECT_EQ(LibPcdSet32(1, 77), EFI_SUCCESS);
  EXPECT_EQ(LibPcdGet32(1), 77u);

  EFI_GUID Space = ToGuid(kSpaceGuid);
  EXPECT_EQ(Pcd->Get8Ex(&Space, 0x10), 5);
  EXPECT_EQ(Pcd->Get32Ex(&Space, 0x20), 9u);
  EXPECT_EQ(Pcd->Set32Ex(&Space, 0x20, 99), EFI_SUCCESS);
  // The set by token space and ex number 0x20 and the read by number 7 reach the same value.
  EXPECT_EQ(Pcd->Get32(7), 99u);
}

TEST_F(KnobstoreTest, ValuesAndTheSkuSetInPeiCarryOver) {
  pcddb::Database Db = DxeDatabase();
  Db.Skus = {0, 2};
  // Though added last, this token gets number 7: non-ex tokens are numbered before ex ones, so the
  // ex token moves up to 8.
  pcddb::Token& Sku = Add(Db, "PcdSkuValue", Datum::U32, Le(1, 4));
  Sku.SkuEnabled = true;
  Sku.Values.push_back({2, Le(2, 4), 0});
  Begin(true, [](PCD_DATABASE_HEADER* PeiDb) {
    WriteUnaligned32((UINT32*)GetPcdValueAddress(PeiDb, PcdTokenTableEntry(PeiDb, 0)), 0x5150);
    PeiDb->SystemSkuId = 2;
  }, Db);
  EXPECT_EQ(Pcd->Get32(1), 0x5150u);
  TokenPcdInfoProtocol* Info = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&TokenPcdInfoProtocolGuid, nullptr, (VOID**)&Info), EFI_SUCCESS);
  EXPECT_EQ(Info->GetSku(), 2u);
  EXPECT_EQ(Pcd->Get32(7), 2u) << "the SKU of the PEI phase selects the DXE values";
  // SKU 5 is not among 0 and 2, so the service falls back to 0 and the token shows its SKU 0
  // value, 1.
  Pcd->SetSku(5);
  EXPECT_EQ(Info->GetSku(), 0u);
  EXPECT_EQ(Pcd->Get32(7), 1u);
}

TEST_F(KnobstoreTest, TokenWalksCrossFromThePeiIntoTheDxeDatabase) {
  Begin();
  std::vector<UINTN> Walk;
  UINTN Token = 0;
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) Walk.push_back(Token);
  // After 6 comes the DXE ex token 7, which this walk does not reach either.
  EXPECT_EQ(Walk, (std::vector<UINTN>{1, 2, 4, 5, 6})) << "the PEI ex token 3 is passed over";
  // The 0 left behind is also the starting value the token space walk below needs.
  EXPECT_EQ(Token, 0u);

  EFI_GUID Space = ToGuid(kSpaceGuid);
  Walk.clear();
  while (Pcd->GetNextToken(&Space, &Token) == EFI_SUCCESS) Walk.push_back(Token);
  // The walk in a token space yields ex numbers: 0x10 from the PEI database, then 0x20 from the
  // DXE one.
  EXPECT_EQ(Walk, (std::vector<UINTN>{0x10, 0x20}));

  const EFI_GUID* Guid = nullptr;
  ASSERT_EQ(Pcd->GetNextTokenSpace(&Guid), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(Guid, &Space));
  EXPECT_EQ(Pcd->GetNextTokenSpace(&Guid), EFI_NOT_FOUND) << "one space, listed once for both databases";
  EXPECT_EQ(Guid, nullptr);

  TokenPcdInfoProtocol* Info = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&TokenPcdInfoProtocolGuid, nullptr, (VOID**)&Info), EFI_SUCCESS);
  EFI_PCD_INFO Record{};
  ASSERT_EQ(Info->GetInfo(4, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.PcdType, EFI_PCD_TYPE_16);
  EXPECT_STREQ(Record.PcdName, "gQuilTokenSpaceGuid.PcdBootTimeout");
  // The name comes in pool memory that the caller has to free, so it is released before the record
  // is used again.
  FreePool(Record.PcdName);
  EXPECT_EQ(Info->GetInfo(3, &Record), EFI_NOT_FOUND);
  ASSERT_EQ(Info->GetInfoEx(&Space, 0x20, &Record), EFI_SUCCESS);
  EXPECT_STREQ(Record.PcdName, "gQuilTokenSpaceGuid.PcdDxeEx");
  FreePool(Record.PcdName);
}

TEST_F(KnobstoreTest, WithoutAPeiDatabaseTheDxeTokensStartAtOne) {
  Begin(false);
  EXPECT_EQ(Pcd->Get16(1), 3);
  UINTN Token = 0;
  ASSERT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token, 1u);
}

TEST_F(KnobstoreTest, SettingAnHiiValueWritesItsVariable) {
  Begin();
  EXPECT_EQ(Pcd->Get32(5), 800u) << "no variable: the default";

  ASSERT_EQ(Pcd->Set32(6, 1080), EFI_SUCCESS);
  UINT32 Attributes = 0;
  std::vector<uint8_t> Setup = Variable(u"Setup", &Attributes);
  // The last PCD starts at offset 8 and takes 4 bytes, which makes 12.
  ASSERT_EQ(Setup.size(), 12u) << "every PCD of the variable";
  // The PCDs name no attributes, so the new variable gets the default set: non-volatile, boot
  // service and runtime access, 1 + 2 + 4.
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(ReadUnaligned32((UINT32*)&Setup[0]), 800u) << "the other PCD's default";
  EXPECT_EQ(ReadUnaligned32((UINT32*)&Setup[8]), 1080u);
  EXPECT_EQ(Pcd->Get32(6), 1080u);

  // An existing variable shorter than the value grows, the gap zero-filled.
  EFI_GUID Vendor = ToGuid(kVendorGuid);
  uint8_t Short[2] = {0xAA, 0xBB};
  // A set with size 0 deletes the variable. That has to come first, because an existing variable
  // cannot be written with different attributes.
  ASSERT_EQ(gRT->SetVariable((CHAR16*)u"Setup", &Vendor, 7, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gRT->SetVariable((CHAR16*)u"Setup", &Vendor, 3, sizeof(Short), Short), EFI_SUCCESS);
  ASSERT_EQ(Pcd->Set32(6, 720), EFI_SUCCESS);
  Setup = Variable(u"Setup", &Attributes);
  // The two old bytes are kept and the buffer grows to offset 8 plus 4 bytes.
  ASSERT_EQ(Setup.size(), 12u);
  EXPECT_EQ(Attributes, 3u) << "the variable's own attributes";
  EXPECT_EQ(Setup[0], 0xAA);
  EXPECT_EQ(Setup[1], 0xBB);
  for (int I = 2; I < 8; I++) EXPECT_EQ(Setup[I], 0) << I;
  EXPECT_EQ(ReadUnaligned32((UINT32*)&Setup[8]), 720u);
  EXPECT_EQ(Pcd->Get32(6), 720u);
  // Setting an HII value calls the variable services, which must not be entered above their
  // permitted TPL; this reports each call that was.
  for (const std::string& V : hostfw::TplViolations()) ADD_FAILURE() << V;
}

// Callbacks are plain functions without a context argument, so they record into globals, and each
// test clears these before use.
std::vector<UINTN> gCalls;
VOID EFIAPI Recorder(CONST EFI_GUID*, UINTN Token, VOID*, UINTN) { gCalls.push_back(Token); }

TEST_F(KnobstoreTest, ACallbackIsKeptOnceAndCancelledOnce) {
  Begin();
  gCalls.clear();
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 4, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 4, Recorder), EFI_SUCCESS);
  // Registering the same function again succeeds but adds no second entry, so the set below calls
  // it once and one cancel removes it.
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 4, Recorder), EFI_SUCCESS);
  ASSERT_EQ(Pcd->Set16(4, 1), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<UINTN>{4}));
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 4, Recorder), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 4, Recorder), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Pcd->Set16(4, 2), EFI_SUCCESS);
  EXPECT_EQ(gCalls.size(), 1u);
}

// A callback may cancel itself, or one that comes after it, while the
// callbacks of its token are being called.
VOID EFIAPI SecondRecorder(CONST EFI_GUID*, UINTN Token, VOID*, UINTN) { gCalls.push_back(100 + Token); }
// The amount added to the token tells the callbacks apart: 204 is this one called for token 4. It
// removes itself while the driver is still going through the callbacks of that token.
VOID EFIAPI CancelsItself(CONST EFI_GUID*, UINTN Token, VOID*, UINTN) {
  gCalls.push_back(200 + Token);
  DxeUnRegisterCallBackOnSet(nullptr, Token, CancelsItself);
}
VOID EFIAPI CancelsTheSecond(CONST EFI_GUID*, UINTN Token, VOID*, UINTN) {
  gCalls.push_back(300 + Token);
  DxeUnRegisterCallBackOnSet(nullptr, Token, SecondRecorder);
}

TEST_F(KnobstoreTest, ACallbackMayCancelItselfOrTheOnesAfterIt) {
  Begin();
  gCalls.clear();
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 4, CancelsItself), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 4, Recorder), EFI_SUCCESS);
  ASSERT_EQ(Pcd->Set16(4, 1), EFI_SUCCESS);
  ASSERT_EQ(Pcd->Set16(4, 2), EFI_SUCCESS);
  // The first set calls both, giving 204 and 4. The second finds only Recorder left, giving
  // another 4.
  EXPECT_EQ(gCalls, (std::vector<UINTN>{204, 4, 4}));

  gCalls.clear();
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 5, CancelsTheSecond), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 5, SecondRecorder), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 5, Recorder), EFI_SUCCESS);
  ASSERT_EQ(Pcd->Set32(5, 1), EFI_SUCCESS);
  // SecondRecorder would have added 105. It was still registered when the set began, so removal
  // must take effect within the running round.
  EXPECT_EQ(gCalls, (std::vector<UINTN>{305, 5})) << "the cancelled one is not called";
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 5, SecondRecorder), EFI_INVALID_PARAMETER);
}

// The size is checked before any callback runs, for sets by token space too.
TEST_F(KnobstoreTest, AnExSetOfTheWrongSizeCallsNoCallback) {
  Begin();
  gCalls.clear();
  EFI_GUID Space = ToGuid(kSpaceGuid);
  ASSERT_EQ(Pcd->CallbackOnSet(&Space, 0x20, Recorder), EFI_SUCCESS);
  // Ex token 0x20 holds 32 bits, so sets of 16 bits, 64 bits and 2 bytes by pointer are all
  // refused.
  EXPECT_EQ(Pcd->Set16Ex(&Space, 0x20, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set64Ex(&Space, 0x20, 1), EFI_INVALID_PARAMETER);
  UINTN Size = 2;
  UINT16 Short = 1;
  EXPECT_EQ(Pcd->SetPtrEx(&Space, 0x20, &Size, &Short), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(Pcd->Get32Ex(&Space, 0x20), 9u);
  ASSERT_EQ(Pcd->Set32Ex(&Space, 0x20, 2), EFI_SUCCESS);
  // A callback registered through a token space receives the ex number 0x20, not the shared number
  // 7.
  EXPECT_EQ(gCalls, (std::vector<UINTN>{0x20}));
}

// The variable services are outside the system: a variable that cannot be
// read leaves the default value, and the machine goes on.
EFI_STATUS gFirstAnswer, gSecondAnswer;
EFI_STATUS EFIAPI FailingGetVariable(CHAR16*, EFI_GUID*, UINT32*, UINTN* Size, VOID* Data) {
  // A null buffer marks the size query. It reports 12 bytes, enough for both PCDs of the variable,
  // so the two answers can fail independently.
  if (Data == nullptr) {
    *Size = 12;
    return gFirstAnswer;
  }
  return gSecondAnswer;
}

TEST_F(KnobstoreTest, AVariableThatCannotBeReadLeavesTheDefault) {
  Begin();
  const struct {
    const char* What;
    EFI_STATUS First, Second;
  } Cases[] = {
      {"the size query fails", EFI_DEVICE_ERROR, EFI_SUCCESS},
      {"the size query is refused", EFI_SECURITY_VIOLATION, EFI_SUCCESS},
      {"the read fails", EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR},
  };
  EFI_GET_VARIABLE Real = gRT->GetVariable;
  // Compared after each case, this count shows a read buffer that was not freed on a failing path.
  size_t Pools = hostfw::LiveMemory().PoolBlocks;
  for (const auto& Case : Cases) {
    gFirstAnswer = Case.First;
    gSecondAnswer = Case.Second;
    gRT->GetVariable = FailingGetVariable;
    UINT32 Value = 0;
    // An assertion in the driver would stop the machine here. The real service is put back before
    // anything is checked.
    sim::Stop Stop = sim::RunUntilStop([&] { Value = Pcd->Get32(5); });
    gRT->GetVariable = Real;
    EXPECT_FALSE(Stop.Stopped) << Case.What;
    EXPECT_EQ(Value, 800u) << Case.What;
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pools) << Case.What;
  }
}

// An unsound PEI database is the build's fault and is asserted; where
// assertions only report, the service must not come up with the DXE tokens
// under other numbers: it installs nothing and keeps nothing.
TEST_F(KnobstoreTest, AnUnsoundPeiDatabaseInstallsNothing) {
  // Prepare is used instead of Begin because the build is expected to fail. The offset lies far
  // outside the database.
  Prepare(true, [](PCD_DATABASE_HEADER* PeiDb) { PeiDb->SizeTableOffset = 0x100000; });
  size_t Pools = hostfw::LiveMemory().PoolBlocks;
  EFI_STATUS Status = EFI_SUCCESS;
  // Execution goes on past the assertion, as on a build where assertions only report, so the
  // returned status can be checked as well.
  unsigned Stops = sim::RunPastStops([&] { Status = BuildDxePcdDatabaseFromImage(Dxe.Data.data(), Dxe.Data.size()); });
  EXPECT_EQ(Status, EFI_COMPROMISED_DATA);
  EXPECT_EQ(Stops, 1u);
  // A count of 0 and an unchanged number of pool blocks show that the failed build left no state
  // behind.
  EXPECT_EQ(mPcdTotalTokenCount, 0u);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pools);
}

std::vector<std::u16string> gLocked;
EFI_STATUS EFIAPI RecordLock(CONST VARIABLE_LOCK_REQUEST_PROTOCOL*, CONST CHAR16* Name, CONST EFI_GUID*) {
  gLocked.push_back(reinterpret_cast<const char16_t*>(Name));
  return EFI_SUCCESS;
}

TEST_F(KnobstoreTest, ReadOnlyHiiVariablesAreLockedWhenTheLockProtocolComes) {
  Begin();
  gLocked.clear();
  // A null event stands for a direct call: there is no event to close, so the function can be
  // called again below.
  VariableLockNotify(nullptr, nullptr);
  EXPECT_TRUE(gLocked.empty()) << "no lock protocol yet";

  // Static, because the protocol database keeps the pointer after the installation.
  static VARIABLE_LOCK_REQUEST_PROTOCOL Lock = {RecordLock};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &VariableLockRequestProtocolGuid, EFI_NATIVE_INTERFACE, &Lock),
            EFI_SUCCESS);
  VariableLockNotify(nullptr, nullptr);
  // Both HII PCDs live in this variable, but only the one at offset 0 is marked read-only, so
  // there is a single request.
  EXPECT_EQ(gLocked, (std::vector<std::u16string>{u"Setup"})) << "only the read-only PCD asks";
}

// A variable-lock service refuses to lock a variable twice, as one that
// has locked it already may. The locks are asked for once however often the
// protocol appears.
EFI_STATUS EFIAPI LockOnce(CONST VARIABLE_LOCK_REQUEST_PROTOCOL*, CONST CHAR16* Name, CONST EFI_GUID*) {
  for (const std::u16string& Locked : gLocked) {
    // The driver asserts that a lock request succeeds, so a second request for the same name would
    // stop the machine.
    if (Locked == reinterpret_cast<const char16_t*>(Name)) return EFI_ACCESS_DENIED;
  }
  gLocked.push_back(reinterpret_cast<const char16_t*>(Name));
  return EFI_SUCCESS;
}

TEST_F(KnobstoreTest, TheLocksAreAskedForOnceWhenTheLockProtocolComesAgain) {
  Begin();
  gLocked.clear();
  VOID* Registration = nullptr;
  // As the entry registers it.
  CreateProtocolNotifyEvent(&VariableLockRequestProtocolGuid, TPL_CALLBACK, VariableLockNotify, nullptr, &Registration);
  static VARIABLE_LOCK_REQUEST_PROTOCOL First = {LockOnce}, Second = {LockOnce};
  EFI_HANDLE Handles[2] = {nullptr, nullptr};
  // The first installation runs the notification, which takes the locks and closes its event. The
  // second must therefore not run it again.
  sim::Stop Stop = sim::RunUntilStop([&] {
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handles[0], &VariableLockRequestProtocolGuid, EFI_NATIVE_INTERFACE, &First),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handles[1], &VariableLockRequestProtocolGuid, EFI_NATIVE_INTERFACE, &Second),
              EFI_SUCCESS);
  });
  EXPECT_FALSE(Stop.Stopped) << Stop.DebugLog;
  EXPECT_EQ(gLocked, (std::vector<std::u16string>{u"Setup"}));
}

TEST_F(KnobstoreTest, ADxeImageThatLeavesItsBoundsStops) {
  Begin();
  // The threadsafe style starts the test program anew for each death check, so Begin runs again in
  // the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The damage is done to a copy, so the second check below still starts from a sound image and
  // fails only because of the shorter size.
  std::vector<uint8_t> Image = Dxe.Data;
  reinterpret_cast<PCD_DATABASE_HEADER*>(Image.data())->SizeTableOffset = 0x100000;
  EXPECT_DEATH(BuildDxePcdDatabaseFromImage(Image.data(), Image.size()), AssertText("((BOOLEAN)(0==1))"));
  EXPECT_DEATH(BuildDxePcdDatabaseFromImage(Dxe.Data.data(), Dxe.Data.size() - 8),
               AssertText("((BOOLEAN)(0==1))"))
      << "a section shorter than the image's Length";
}

TEST_F(KnobstoreTest, ASecondPcdDriverStops) {
  Begin();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Begin has already installed the PCD protocol, so the entry point must stop on finding it
  // instead of installing a second one.
  EXPECT_DEATH(KnobstoreEntryPoint(hostfw::FirmwareImageHandle(), hostfw::SystemTable()),
               AssertText("&gPcdProtocolGuid already installed in database"));
}

}  // namespace
