// The configuration database across both phases, as the firmware runs it:
// Knobseed on the PEI test bed with the firmware's own PEI database, values
// set there through the PEI PCD library; its HOB list handed to the host
// firmware; Knobstore loaded from its file in a firmware volume whose raw
// section holds the DXE database, and started; the values read and set
// through the PCD library of another image.
#include <gtest/gtest.h>

#include <HostFirmware/Harness.h>
#include <Library/PcdLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcd.h>
#include <Sim/Machine.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../Pei/Test/KnobseedTestBed.h"
#include "KnobReaderProtocol.h"

namespace knobseedtest {
namespace {

using pcddb::Datum;

// The file name Knobstore's image gives itself.
const EFI_GUID kKnobstoreFile = {0x7960BF35, 0x7EE9, 0x42F0, {0xB8, 0x0F, 0xB0, 0x0A, 0xE5, 0xBB, 0x59, 0x36}};
const EFI_GUID kVolumeName = {0x2C4F8A61, 0x5D3E, 0x4B92, {0x8F, 0x17, 0xA0, 0x6B, 0x3C, 0xE2, 0x49, 0x85}};
const EFI_GUID kGlobalVariable = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

std::vector<uint8_t> ReadFile(const char* Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

pcddb::Description FirmwareDatabases() {
  std::ifstream In(QUIL_PCD_TOKENS);
  std::stringstream Text;
  Text << In.rdbuf();
  return pcddb::Parse(Text.str());
}

// A firmware volume with one file, Knobstore's, whose raw section is the
// DXE database. ReadSection hands out pool copies, as a volume does.
std::vector<uint8_t> gDxeDatabase;

EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL*, CONST EFI_GUID* Name, EFI_SECTION_TYPE Type,
                              UINTN Instance, VOID** Buffer, UINTN* Size, UINT32* AuthenticationStatus) {
  if (std::memcmp(Name, &kKnobstoreFile, sizeof(EFI_GUID)) != 0 || Type != EFI_SECTION_RAW || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  if (hostfw::SystemTable()->BootServices->AllocatePool(EfiBootServicesData, gDxeDatabase.size(), Buffer) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(*Buffer, gDxeDatabase.data(), gDxeDatabase.size());
  *Size = gDxeDatabase.size();
  *AuthenticationStatus = 0;
  return EFI_SUCCESS;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = {nullptr, nullptr, nullptr, ReadSection, nullptr, nullptr, 0, nullptr, nullptr};

// Device-path node of 20 bytes: a GUID of the volume or of a file in it.
void AppendGuidNode(std::vector<uint8_t>& Path, uint8_t SubType, const EFI_GUID& Guid) {
  const uint8_t Header[4] = {MEDIA_DEVICE_PATH, SubType, 20, 0};
  Path.insert(Path.end(), Header, Header + 4);
  Path.insert(Path.end(), reinterpret_cast<const uint8_t*>(&Guid), reinterpret_cast<const uint8_t*>(&Guid) + 16);
}

void AppendEnd(std::vector<uint8_t>& Path) {
  const uint8_t End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  Path.insert(Path.end(), End, End + 4);
}

class PcdAcrossPhasesTest : public ::testing::Test {
 protected:
  void TearDown() override { hostfw::Stop(); }

  // The PEI phase: Knobseed's entry, then what the platform module and its
  // like do with the values.
  void RunPei(const pcddb::Database& PeiDb) {
    TokenPcdPpi* Ppi = Pei.Start(PeiDb);
    ASSERT_NE(Ppi, nullptr);
    ASSERT_EQ(LibPcdSet16(2, 0x29C0), RETURN_SUCCESS);
    ASSERT_EQ(LibPcdSet64(5, 0xC0000000ULL), RETURN_SUCCESS);
    ASSERT_EQ(LibPcdSet32(13, 6), RETURN_SUCCESS);
    ASSERT_EQ(LibPcdSetBool(12, TRUE), RETURN_SUCCESS);
    Ppi->SetSku(2);
  }

  // A fresh host firmware over the PEI phase's HOB list, with the volume
  // that holds Knobstore's file.
  void StartDxe(const pcddb::Image& Dxe) {
    gDxeDatabase = Dxe.Data;
    hostfw::Config C;
    C.HobList = Pei.Phit();
    hostfw::Start(C);
    Bs = hostfw::SystemTable()->BootServices;
    std::vector<uint8_t> VolumePath;
    AppendGuidNode(VolumePath, MEDIA_PIWG_FW_VOL_DP, kVolumeName);
    FilePath = VolumePath;
    AppendEnd(VolumePath);
    AppendGuidNode(FilePath, MEDIA_PIWG_FW_FILE_DP, kKnobstoreFile);
    AppendEnd(FilePath);
    VolumePathBytes = VolumePath;
    EFI_HANDLE Volume = nullptr;
    ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Volume, &gEfiFirmwareVolume2ProtocolGuid, &gVolume,
                                                    &gEfiDevicePathProtocolGuid, VolumePathBytes.data(), nullptr),
              EFI_SUCCESS);
  }

  // Knobstore from its file: loaded through the volume's path, started.
  EFI_STATUS StartKnobstore() {
    static const std::vector<uint8_t> Image = ReadFile(QUIL_KNOBSTORE_IMAGE);
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = Bs->LoadImage(FALSE, hostfw::FirmwareImageHandle(), (EFI_DEVICE_PATH_PROTOCOL*)FilePath.data(),
                                      (VOID*)Image.data(), Image.size(), &Handle);
    if (EFI_ERROR(Status)) {
      ADD_FAILURE() << "LoadImage " << Status;
      return Status;
    }
    return Bs->StartImage(Handle, nullptr, nullptr);
  }

  KNOB_READER_PROTOCOL* StartReader() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(hostfw::LoadImageFile(QUIL_KNOB_READER_IMAGE, &Handle), EFI_SUCCESS);
    EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_SUCCESS);
    EFI_GUID Guid = KNOB_READER_PROTOCOL_GUID;
    KNOB_READER_PROTOCOL* Reader = nullptr;
    EXPECT_EQ(Bs->LocateProtocol(&Guid, nullptr, (VOID**)&Reader), EFI_SUCCESS);
    return Reader;
  }

  uint32_t DxeToken(const pcddb::Image& Dxe, const std::string& Name) {
    return Dxe.TokenNumbers.at("gQuilTokenSpaceGuid." + Name);
  }

  Bed Pei;
  EFI_BOOT_SERVICES* Bs = nullptr;
  std::vector<uint8_t> FilePath, VolumePathBytes;
};

// The firmware's DXE tokens, and one more of every other kind: widths the
// firmware's list lacks, a buffer, a string, an HII text, a SKU-enabled
// value and an ex token.
pcddb::Database EveryKindDxeDatabase(pcddb::Database Db) {
  Db.Skus = {0, 2};
  AddToken(Db, "KindU8", Datum::U8, Le(0x81, 1));
  AddToken(Db, "KindU64", Datum::U64, Le(0x1122334455667788ULL, 8));
  AddToken(Db, "KindBuffer", Datum::Ptr, {1, 2, 3, 4}, 8);
  AddToken(Db, "KindString", Datum::Ptr, {'q', 'u', 'i', 'l', 0}, 16).Where = pcddb::Kind::String;
  pcddb::Token& Text = AddToken(Db, "KindHiiText", Datum::Ptr, {'d', 'e', 'f', 0}, 8);
  Text.Where = pcddb::Kind::Hii;
  Text.Variable = {u"QuilKinds", pcddb::ParseGuid(kVendorGuid), 0, 0, false};
  pcddb::Token& Sku = AddToken(Db, "KindSku", Datum::U32, Le(10, 4));
  Sku.SkuEnabled = true;
  Sku.Values.push_back({2, Le(20, 4), 0});
  AddToken(Db, "KindEx", Datum::U32, Le(0xE0, 4)).ExTokenNumber = 0x40;
  return Db;
}

TEST_F(PcdAcrossPhasesTest, PeiValuesAndDxeTokensOfEveryKindReachAnotherImage) {
  pcddb::Description Firmware = FirmwareDatabases();
  Firmware.Pei.Skus = {0, 2};
  RunPei(Firmware.Pei);
  ASSERT_EQ(Pei.Image.TokenNumbers.size(), 14u);
  pcddb::Image Dxe = pcddb::Encode(EveryKindDxeDatabase(Firmware.Dxe), 15);
  StartDxe(Dxe);

  // The boot manager's time-out lives in the "Timeout" variable; an HII
  // text in a variable of its own.
  EFI_RUNTIME_SERVICES* Rt = hostfw::SystemTable()->RuntimeServices;
  UINT16 Timeout = 7;
  ASSERT_EQ(Rt->SetVariable((CHAR16*)u"Timeout", (EFI_GUID*)&kGlobalVariable, 7, sizeof(Timeout), &Timeout), EFI_SUCCESS);
  EFI_GUID Vendor = ToGuid(kVendorGuid);
  ASSERT_EQ(Rt->SetVariable((CHAR16*)u"QuilKinds", &Vendor, 7, 4, (VOID*)"var"), EFI_SUCCESS);

  sim::Stop Stop = sim::RunUntilStop([&] { EXPECT_EQ(StartKnobstore(), EFI_SUCCESS); });
  ASSERT_FALSE(Stop.Stopped) << Stop.DebugLog;
  KNOB_READER_PROTOCOL* Reader = StartReader();
  ASSERT_NE(Reader, nullptr);

  // Set in the PEI phase, and the PEI defaults.
  EXPECT_EQ(Reader->Get16(2), 0x29C0);
  EXPECT_EQ(Reader->Get64(5), 0xC0000000ULL);
  EXPECT_EQ(Reader->Get32(13), 6u);
  EXPECT_TRUE(Reader->GetBool(12));
  EXPECT_EQ(Reader->Get64(8), 0x800000000ULL);
  EXPECT_EQ(Reader->Get32(14), 50000u);

  // The firmware's DXE tokens, from 0x0F.
  EXPECT_EQ(Reader->Get16(0x0F), 7) << "from the Timeout variable";
  EXPECT_EQ(Reader->Get32(0x12), 800u);
  EXPECT_EQ(Reader->Get32(0x15), 600u);
  EXPECT_FALSE(Reader->GetBool(0x16));

  // Every other kind.
  EXPECT_EQ(Reader->Get8(DxeToken(Dxe, "KindU8")), 0x81);
  EXPECT_EQ(Reader->Get64(DxeToken(Dxe, "KindU64")), 0x1122334455667788ULL);
  EXPECT_EQ(std::memcmp(Reader->GetPtr(DxeToken(Dxe, "KindBuffer")), "\x01\x02\x03\x04", 4), 0);
  EXPECT_STREQ(static_cast<char*>(Reader->GetPtr(DxeToken(Dxe, "KindString"))), "quil");
  EXPECT_STREQ(static_cast<char*>(Reader->GetPtr(DxeToken(Dxe, "KindHiiText"))), "var");
  EXPECT_EQ(Reader->Get32(DxeToken(Dxe, "KindSku")), 20u) << "the SKU chosen in the PEI phase";
  EFI_PCD_PROTOCOL* Pi = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, (VOID**)&Pi), EFI_SUCCESS);
  EFI_GUID QuilSpace;
  std::memcpy(&QuilSpace, Firmware.Dxe.Spaces.at("gQuilTokenSpaceGuid").data(), sizeof(QuilSpace));
  EXPECT_EQ(Pi->Get32(&QuilSpace, 0x40), 0xE0u);

  // Sets through the other image: a DXE value, and a PEI value, which
  // lands in the PEI database's HOB.
  ASSERT_EQ(Reader->Set32(0x12, 1024), RETURN_SUCCESS);
  EXPECT_EQ(Reader->Get32(0x12), 1024u);
  ASSERT_EQ(Reader->Set32(13, 4), RETURN_SUCCESS);
  VOID* Hob = GetNextGuidHob(&PeiPcdDatabaseHobGuid, Pei.Phit());
  ASSERT_NE(Hob, nullptr);
  auto* PeiDb = static_cast<PCD_DATABASE_HEADER*>(GET_GUID_HOB_DATA(Hob));
  EXPECT_EQ(ReadUnaligned32((UINT32*)GetPcdValueAddress(PeiDb, PcdTokenTableEntry(PeiDb, 12))), 4u);
  ASSERT_EQ(Reader->Set16(0x0F, 9), RETURN_SUCCESS);
  UINT16 Stored = 0;
  UINTN Size = sizeof(Stored);
  ASSERT_EQ(Rt->GetVariable((CHAR16*)u"Timeout", (EFI_GUID*)&kGlobalVariable, nullptr, &Size, &Stored), EFI_SUCCESS);
  EXPECT_EQ(Stored, 9);
  EXPECT_EQ(Reader->Set16(0x12, 1), RETURN_INVALID_PARAMETER) << "a 32-bit value";
}

// Every allocation of Knobstore's entry failing in turn gives an error
// status, no assertion and no pool left behind; with none failing it starts.
TEST_F(PcdAcrossPhasesTest, EveryAllocationOfTheEntryMayFail) {
  pcddb::Description Firmware = FirmwareDatabases();
  RunPei(Firmware.Pei);
  pcddb::Image Dxe = pcddb::Encode(Firmware.Dxe, 15);
  for (unsigned Fail = 0;; Fail++) {
    ASSERT_LT(Fail, 32u) << "the entry never succeeded";
    SCOPED_TRACE("allocation " + std::to_string(Fail) + " fails");
    StartDxe(Dxe);
    size_t Pools = hostfw::LiveMemory().PoolBlocks;
    EFI_STATUS Status = EFI_SUCCESS;
    hostfw::FailAllocations(Fail);
    sim::Stop Stop = sim::RunUntilStop([&] { Status = StartKnobstore(); });
    hostfw::StopFailingAllocations();
    ASSERT_FALSE(Stop.Stopped) << Stop.DebugLog;
    if (!EFI_ERROR(Status)) {
      EXPECT_GT(Fail, 0u);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pools);
    VOID* Pcd = nullptr;
    EXPECT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, &Pcd), EFI_NOT_FOUND) << "nothing installed";
  }
}

}  // namespace
}  // namespace knobseedtest
