// The ACPI stand-in as an image sees it (protocols and the RSDP in the
// configuration table) and as an outside reader sees its export.
#include <AcpiTables/AcpiTables.h>
#include <AcpiTables/TestSupport.h>
#include <HostFirmware/TestSupport.h>

#include <Guid/Acpi.h>
#include <IndustryStandard/Acpi.h>
#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/AcpiTable.h>

#include <cstring>
#include <filesystem>
#include <numeric>

namespace {

// Tests the service from both ends: tables go in through the protocols an image would use and are
// read back by walking from the configuration table at plain byte offsets, so a wrong address,
// length or checksum in the root tables shows up. SetUp installs the service anew for each test,
// so its list and keys start afresh. MakeTable builds the input, and the last test passes exported
// files through the disassembler.
uint8_t SumOf(const uint8_t *Bytes, size_t Length) { return uint8_t(std::accumulate(Bytes, Bytes + Length, 0u)); }

// A table with a valid checksum: the header and Extra bytes of a pattern.
std::vector<uint8_t> MakeTable(const char *Signature, size_t Extra, uint8_t Fill) {
  EFI_ACPI_DESCRIPTION_HEADER Header{};
  std::memcpy(&Header.Signature, Signature, 4);
  Header.Length = uint32_t(sizeof Header + Extra);
  Header.Revision = 1;
  std::memcpy(Header.OemId, "TESTER", 6);
  std::memcpy(&Header.OemTableId, "TESTTABL", 8);
  // The header is then copied over the start of the pattern, so Fill remains only in the Extra
  // bytes behind it.
  std::vector<uint8_t> Table(Header.Length, Fill);
  std::memcpy(Table.data(), &Header, sizeof Header);
  // Byte 9 is the checksum, after the signature, length and revision. It is still 0 here, so the
  // sum is that of the other bytes.
  Table[9] = uint8_t(0x100 - SumOf(Table.data(), Table.size()));
  return Table;
}

class AcpiTablesTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // A failed ASSERT in SetUp keeps the test body from running with null protocol pointers.
    ASSERT_EQ(acpistd::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(Bs()->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, (VOID **)&Table), EFI_SUCCESS);
    ASSERT_EQ(Bs()->LocateProtocol(&gEfiAcpiSdtProtocolGuid, nullptr, (VOID **)&Sdt), EFI_SUCCESS);
  }

  // Takes the bytes by value because the protocol wants a non-const buffer. They are gone on
  // return, so later checks see the service's own copy. A failed install returns 0, which is not a
  // key the service gives out.
  UINTN Install(std::vector<uint8_t> Bytes) {
    UINTN Key = 0;
    EXPECT_EQ(Table->InstallAcpiTable(Table, Bytes.data(), Bytes.size(), &Key), EFI_SUCCESS);
    return Key;
  }

  // What the operating system would walk: RSDP from the configuration table,
  // then the XSDT's addresses.
  std::vector<std::vector<uint8_t>> TablesThroughRsdp() {
    const uint8_t *Rsdp = nullptr;
    for (UINTN I = 0; I < St()->NumberOfTableEntries; ++I) {
      if (std::memcmp(&St()->ConfigurationTable[I].VendorGuid, &gEfiAcpi20TableGuid, sizeof(EFI_GUID)) == 0) {
        Rsdp = static_cast<const uint8_t *>(St()->ConfigurationTable[I].VendorTable);
      }
    }
    EXPECT_NE(Rsdp, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the null case leaves by
    // hand.
    if (Rsdp == nullptr) return {};
    EXPECT_EQ(std::memcmp(Rsdp, "RSD PTR ", 8), 0);
    // The first checksum covers 20 bytes, the extended one all 36.
    EXPECT_EQ(SumOf(Rsdp, 20), 0);
    EXPECT_EQ(SumOf(Rsdp, 36), 0);
    uint64_t XsdtAddress;
    std::memcpy(&XsdtAddress, Rsdp + 24, 8);
    const auto *Xsdt = reinterpret_cast<const uint8_t *>(XsdtAddress);
    uint32_t Length;
    std::memcpy(&Length, Xsdt + 4, 4);
    EXPECT_EQ(std::memcmp(Xsdt, "XSDT", 4), 0);
    EXPECT_EQ(SumOf(Xsdt, Length), 0);
    std::vector<std::vector<uint8_t>> Tables;
    // Entries follow the 36-byte header, 8 bytes each: with two tables Length is 52 and the
    // offsets are 36 and 44.
    for (uint32_t Offset = 36; Offset + 8 <= Length; Offset += 8) {
      uint64_t Address;
      std::memcpy(&Address, Xsdt + Offset, 8);
      const auto *Bytes = reinterpret_cast<const uint8_t *>(Address);
      uint32_t TableLength;
      std::memcpy(&TableLength, Bytes + 4, 4);
      Tables.emplace_back(Bytes, Bytes + TableLength);
    }
    return Tables;
  }

  EFI_ACPI_TABLE_PROTOCOL *Table = nullptr;
  EFI_ACPI_SDT_PROTOCOL *Sdt = nullptr;
};

TEST_F(AcpiTablesTest, InstalledTablesAreListedInOrderAndLeaveByTheirKey) {
  // With its header the second table has 4036 bytes, which still fits one 4096-byte page.
  std::vector<uint8_t> First = MakeTable("TST1", 20, 0x11), Second = MakeTable("TST2", 4000, 0x22);
  UINTN FirstKey = Install(First);
  UINTN SecondKey = Install(Second);
  EXPECT_NE(FirstKey, SecondKey);
  EXPECT_EQ(TablesThroughRsdp(), (std::vector<std::vector<uint8_t>>{First, Second}));

  EFI_ACPI_SDT_HEADER *Header = nullptr;
  EFI_ACPI_TABLE_VERSION Version = 0;
  UINTN Key = 0;
  ASSERT_EQ(Sdt->GetAcpiTable(1, &Header, &Version, &Key), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Header, Second.data(), Second.size()), 0);
  EXPECT_EQ(Key, SecondKey);
  EXPECT_NE(Version & EFI_ACPI_TABLE_VERSION_2_0, 0u);
  EXPECT_EQ(Sdt->GetAcpiTable(2, &Header, &Version, &Key), EFI_NOT_FOUND);

  EXPECT_EQ(Table->UninstallAcpiTable(Table, FirstKey), EFI_SUCCESS);
  EXPECT_EQ(TablesThroughRsdp(), (std::vector<std::vector<uint8_t>>{Second}));
  EXPECT_EQ(Table->UninstallAcpiTable(Table, FirstKey), EFI_NOT_FOUND);
  // A key is never given out twice, so the stale one stays stale.
  UINTN ThirdKey = Install(First);
  EXPECT_NE(ThirdKey, FirstKey);
  EXPECT_EQ(Table->UninstallAcpiTable(Table, FirstKey), EFI_NOT_FOUND);
  // The table installed again goes to the end, not back to its old place.
  EXPECT_EQ(acpistd::Tables(), (std::vector<std::vector<uint8_t>>{Second, First}));
}

TEST_F(AcpiTablesTest, MalformedInstallsAreRefusedAndChangeNothing) {
  std::vector<uint8_t> Good = MakeTable("GOOD", 8, 0);
  // Well formed apart from its signature, so only the signature check can refuse it.
  std::vector<uint8_t> Xsdt = MakeTable("XSDT", 8, 0);
  UINTN Key = 0;
  struct Case {
    const char *What;
    VOID *Buffer;
    UINTN Size;
    UINTN *Key;
  } Cases[] = {
      {"no buffer", nullptr, Good.size(), &Key},
      {"no key", Good.data(), Good.size(), nullptr},
      {"size other than the table's length", Good.data(), Good.size() - 1, &Key},
      {"shorter than a header", Good.data(), 20, &Key},
      {"the service's own XSDT", Xsdt.data(), Xsdt.size(), &Key},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Table->InstallAcpiTable(Table, C.Buffer, C.Size, C.Key), EFI_INVALID_PARAMETER) << C.What;
  }
  // Good passes the argument checks, so the failure below comes from the allocation, and it must
  // leave the XSDT empty as well.
  hostfw::FailAllocations(0);
  EXPECT_EQ(Table->InstallAcpiTable(Table, Good.data(), Good.size(), &Key), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_TRUE(TablesThroughRsdp().empty());
}

// A global, as a notification function gets no context pointer. It outlives a test, so the test
// clears it first.
std::vector<UINTN> gNotified;
EFI_STATUS EFIAPI Notified(EFI_ACPI_SDT_HEADER *Table, EFI_ACPI_TABLE_VERSION, UINTN Key) {
  gNotified.push_back(Key);
  return EFI_SUCCESS;
}

TEST_F(AcpiTablesTest, RegisteredFunctionsHearOfInstallsUntilUnregistered) {
  gNotified.clear();
  ASSERT_EQ(Sdt->RegisterNotify(TRUE, Notified), EFI_SUCCESS);
  // With no extra bytes the table is a bare header, the smallest size accepted.
  UINTN Key = Install(MakeTable("TST1", 0, 0));
  ASSERT_EQ(Sdt->RegisterNotify(FALSE, Notified), EFI_SUCCESS);
  Install(MakeTable("TST2", 0, 0));
  EXPECT_EQ(gNotified, std::vector<UINTN>{Key});
  EXPECT_EQ(Sdt->RegisterNotify(FALSE, Notified), EFI_INVALID_PARAMETER);
}

TEST_F(AcpiTablesTest, TheExportIsOneFileEachThatIaslReads) {
  Install(MakeTable("SSDT", 0, 0));
  Install(MakeTable("TEST", 16, 0x5A));
  Install(MakeTable("SSDT", 0, 0));
  acpistd::ExportFolder Folder;
  ASSERT_FALSE(Folder.Path().empty());
  std::vector<std::string> Files = acpistd::ExportTables(Folder.Path());
  std::vector<std::string> Names;
  for (const std::string &File : Files) Names.push_back(std::filesystem::path(File).filename().string());
  EXPECT_EQ(Names, (std::vector<std::string>{"RSDP.dat", "XSDT.dat", "SSDT.dat", "TEST.dat", "SSDT2.dat"}));

  // Index 1 is the XSDT and index 3 the TEST table, in the order checked above.
  acpistd::Disassembly Xsdt = acpistd::Disassemble(Files[1]);
  ASSERT_TRUE(Xsdt.Decoded) << Xsdt.Log;
  EXPECT_FALSE(Xsdt.ChecksumComplaint()) << Xsdt.Text;
  // iasl counts the addresses from 0, so number 2 is the last of the three tables installed.
  EXPECT_NE(Xsdt.Text.find("ACPI Table Address   2"), std::string::npos) << Xsdt.Text;
  acpistd::Disassembly Test = acpistd::Disassemble(Files[3]);
  ASSERT_TRUE(Test.Decoded) << Test.Log;
  EXPECT_FALSE(Test.ChecksumComplaint()) << Test.Text;

  // A table installed with a wrong checksum is kept as given, so the reader
  // sees the fault of whoever built it.
  std::vector<uint8_t> Bad = MakeTable("BADC", 4, 0);
  // Flipping one bit of the checksum makes the sum differ from 0.
  Bad[9] ^= 1;
  Install(Bad);
  Files = acpistd::ExportTables(Folder.Path());
  // Two root tables and four installed ones; the bad one came last, so it is at index 5.
  ASSERT_EQ(Files.size(), 6u);
  EXPECT_TRUE(acpistd::Disassemble(Files[5]).ChecksumComplaint());
}

}  // namespace
