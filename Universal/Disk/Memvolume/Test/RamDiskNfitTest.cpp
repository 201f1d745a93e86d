// Disks in reserved memory in the NFIT: publication at ready to boot and at
// registration after it, withdrawal of one disk's own structure, an NFIT of
// another component, the SSDT from the driver's own file, failures that
// must leave no stray table or entry, and the tables as outside readers
// (iasl and an independent checker) see them.
#include "MemvolumeTestSupport.h"

#include <AcpiTables/AcpiTables.h>
#include <AcpiTables/TestSupport.h>
#include <IndustryStandard/NvdimmFirmwareInterfaceTable.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>

namespace {

// Registers RAM disks with the driver and checks which NFIT and SSDT the host's ACPI service holds
// after each step. A test allocates pages of a chosen memory type, describes a disk as a Range,
// registers it through Disk() and compares it with the Ranges that NfitRanges() parses back out of
// the installed table. Order matters: a reserved-memory disk registered before the ready-to-boot
// signal appears at that signal, a later one at its registration. The fixture's Paths list holds
// the returned device paths, so a disk unregistered inside a test must leave that list too.
struct Range {
  EFI_GUID Type;
  uint64_t Base;
  uint64_t Length;
  bool operator==(const Range &Other) const {
    // The GUID is compared as raw bytes because EFI_GUID is a plain C struct without an
    // operator==.
    return std::memcmp(&Type, &Other.Type, sizeof Type) == 0 && Base == Other.Base && Length == Other.Length;
  }
};

std::ostream &operator<<(std::ostream &Out, const Range &R) {
  return Out << "{" << std::hex << R.Type.Data1 << ", 0x" << R.Base << ", 0x" << R.Length << std::dec << "}";
}

bool ChecksumValid(const std::vector<uint8_t> &Table) {
  // The sum is kept in an unsigned int and cut to its low byte at the end. An ACPI table is valid
  // when all its bytes, the checksum byte included, add up to 0 modulo 256.
  return uint8_t(std::accumulate(Table.begin(), Table.end(), 0u)) == 0;
}

std::string GuidText(const EFI_GUID &G) {
  // The text takes 36 characters and a terminator, so 40 bytes hold it. Upper-case digits are
  // needed because the result is searched for literally in the iasl output.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, so a wrong path shows up as a mismatch in
  // the caller's comparison and not as an error here.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

class RamDiskNfitTest : public MemvolumeTest {
 protected:
  void InstallPlatform() override { ASSERT_EQ(acpistd::Install(St()), EFI_SUCCESS); }

  // The memory type decides whether a disk placed here can be published. A failed allocation is
  // reported but still returns 0, and the test runs on.
  uint64_t Pages(EFI_MEMORY_TYPE Type, UINTN Count) {
    EFI_PHYSICAL_ADDRESS Address = 0;
    EXPECT_EQ(Bs()->AllocatePages(AllocateAnyPages, Type, Count, &Address), EFI_SUCCESS);
    return Address;
  }

  EFI_DEVICE_PATH_PROTOCOL *Disk(const Range &R) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    // Register() takes a non-const pointer to the type, so the const Range lends it a local copy.
    EFI_GUID Type = R.Type;
    EXPECT_EQ(Register((const void *)(uintptr_t)R.Base, R.Length, &Path, nullptr, &Type), EFI_SUCCESS);
    return Path;
  }

  // Unregisters a disk registered through Disk() and forgets its path.
  void Remove(EFI_DEVICE_PATH_PROTOCOL *Path) {
    EXPECT_EQ(RamDisk->Unregister(Path), EFI_SUCCESS);
    // The path has to be in Paths, since erasing the end iterator is undefined. It is taken out
    // before the pool is freed so that the list holds no dangling pointer.
    Paths.erase(std::find(Paths.begin(), Paths.end(), Path));
    Bs()->FreePool(Path);
  }

  // The one NFIT's ranges; the checksum of every table must hold.
  std::vector<Range> NfitRanges() {
    for (const auto &Table : acpistd::Tables()) EXPECT_TRUE(ChecksumValid(Table));
    auto Nfits = acpistd::TablesWithSignature("NFIT");
    EXPECT_LE(Nfits.size(), 1u);
    std::vector<Range> Ranges;
    if (Nfits.empty()) return Ranges;
    const std::vector<uint8_t> &Nfit = Nfits[0];
    // The structures start after the 36-byte ACPI header and 4 reserved bytes.
    size_t Offset = 40;
    while (Offset + 4 <= Nfit.size()) {
      // Each structure begins with a 16-bit type and a 16-bit length, both little-endian.
      uint16_t Length = Nfit[Offset + 2] | Nfit[Offset + 3] << 8;
      // A length below the 4-byte structure header would stall or misalign the walk. Breaking here
      // leaves Offset short of the table's size, so the check after the loop fails.
      if (Length < 4) break;
      // Type 0 with 56 bytes is a system physical address range. Other structures, such as the
      // 48-byte region of ForeignNfit(), are stepped over by their length.
      if (Length == 56 && Nfit[Offset] == 0) {
        EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE Spa{};
        // Copied out because the table is a byte vector that promises no alignment for the 64-bit
        // fields.
        std::memcpy(&Spa, &Nfit[Offset], sizeof Spa);
        Ranges.push_back({Spa.AddressRangeTypeGUID, Spa.SystemPhysicalAddressRangeBase,
                          Spa.SystemPhysicalAddressRangeLength});
      }
      Offset += Length;
    }
    // The structures fill the table exactly.
    EXPECT_EQ(Offset, Nfit.size());
    return Ranges;
  }

  size_t RamDiskSsdts() {
    size_t Count = 0;
    for (const auto &Table : acpistd::TablesWithSignature("SSDT")) {
      // Offset 16 of the ACPI header is the 8-byte OEM table ID, padded with a space. The
      // comparison adds 1 or 0, so SSDTs of other origin do not count.
      Count += std::memcmp(&Table[16], "RamDisk ", 8) == 0;
    }
    return Count;
  }

  // The SSDT lives exactly as long as an NFIT.
  void ExpectSsdtWithNfit() {
    // NfitRanges() allows at most one NFIT, so equal counts mean both tables are there or neither
    // is. This does not hold with an NFIT of another component, where the driver adds no SSDT.
    EXPECT_EQ(RamDiskSsdts(), acpistd::TablesWithSignature("NFIT").size());
  }

  // Exports the tables and runs the independent checker with Arguments.
  std::string Checked(const std::string &Arguments) {
    acpistd::ExportFolder Folder;
    EXPECT_FALSE(acpistd::ExportTables(Folder.Path()).empty());
    // Arguments are pasted into a shell command unquoted, so they may hold several options
    // separated by spaces.
    std::string Command = std::string(QUIL_PYTHON) + " " + NFIT_CHECKER + " " + Folder.Path() + " " + Arguments;
    std::string Output;
    // The pipe carries standard output only. If the command cannot start, the result is empty and
    // differs from the "ok" line the tests expect.
    if (FILE *Pipe = popen(Command.c_str(), "r")) {
      char Line[512];
      while (std::fgets(Line, sizeof Line, Pipe) != nullptr) Output += Line;
      pclose(Pipe);
    }
    return Output;
  }

  static std::string RangeArgument(const Range &R) {
    // The longest result is 83 characters: 9 for the option and its spaces, 36 for the GUID, two
    // commas and two numbers of up to 18. The leading space lets callers join several ranges.
    char Text[96];
    std::snprintf(Text, sizeof Text, " --range %s,0x%llx,0x%llx", GuidText(R.Type).c_str(), (unsigned long long)R.Base,
                  (unsigned long long)R.Length);
    return Text;
  }
};

TEST_F(RamDiskNfitTest, ReservedDisksArePublishedAtReadyToBootAndWithdrawnOneByOne) {
  Range A{gEfiVirtualDiskGuid, Pages(EfiReservedMemoryType, 2), 8192};
  Range B{gEfiVirtualCdGuid, Pages(EfiReservedMemoryType, 1), 4096};
  // A length that is no multiple of the block or page size must reach the NFIT as 1000, not
  // rounded up.
  Range C{gEfiVirtualDiskGuid, Pages(EfiReservedMemoryType, 1), 1000};
  Range Boot{gEfiVirtualDiskGuid, Pages(EfiBootServicesData, 1), 4096};
  EFI_DEVICE_PATH_PROTOCOL *PathA = Disk(A), *PathB = Disk(B), *PathC = Disk(C);
  Disk(Boot);
  // Registration before the signal leaves the ACPI tables alone, even for disks in reserved
  // memory.
  EXPECT_TRUE(acpistd::Tables().empty());

  SignalReadyToBootGroup();
  // The ranges come in order of registration, and the disk in boot services memory is left out.
  EXPECT_EQ(NfitRanges(), (std::vector<Range>{A, B, C}));
  ASSERT_EQ(RamDiskSsdts(), 1u);
  EXPECT_EQ(acpistd::TablesWithSignature("SSDT")[0], ReadFile(MEMVOLUME_SSDT_PATH));

  // The middle one leaves; the others keep their order.
  Remove(PathB);
  EXPECT_EQ(NfitRanges(), (std::vector<Range>{A, C}));
  Remove(PathA);
  EXPECT_EQ(NfitRanges(), (std::vector<Range>{C}));
  EXPECT_EQ(RamDiskSsdts(), 1u);
  Remove(PathC);
  EXPECT_TRUE(acpistd::Tables().empty());
  // The disk in boot services memory is still registered, although no table ever described it.
  EXPECT_EQ(DiskCount(), 1u);
}

TEST_F(RamDiskNfitTest, LaterDisksArePublishedAtRegistrationWhenAReservedRunHoldsThemWhole) {
  SignalReadyToBootGroup();
  EXPECT_TRUE(acpistd::Tables().empty());
  uint64_t One = Pages(EfiReservedMemoryType, 1), Two = Pages(EfiReservedMemoryType, 2);
  // Starts 2048 bytes into a single page and is 4096 long, so it runs 2048 bytes past the end of
  // that allocation.
  Range Straddling{gEfiVirtualDiskGuid, One + 2048, 4096};
  // Covers the second of two pages and ends exactly where the allocation ends, which must still
  // count as inside.
  Range UpToTheEnd{gEfiVirtualDiskGuid, Two + 4096, 4096};
  Range Boot{gEfiVirtualDiskGuid, Pages(EfiBootServicesData, 1), 4096};
  Disk(Straddling);
  Disk(Boot);
  EXPECT_TRUE(acpistd::Tables().empty());
  Disk(UpToTheEnd);
  EXPECT_EQ(NfitRanges(), (std::vector<Range>{UpToTheEnd}));
  ExpectSsdtWithNfit();
}

// A component that made its own NFIT: two structures of its own, one of
// them an SPA range with the same base and length as the disk's but another
// type.
std::vector<uint8_t> ForeignNfit(const Range &Twin) {
  std::vector<uint8_t> Table(40, 0);
  std::memcpy(&Table[0], "NFIT", 4);
  Table[8] = 1;
  std::memcpy(&Table[10], "OTHER ", 6);
  std::memcpy(&Table[16], "OTHERTBL", 8);
  std::vector<uint8_t> Region(48, 0x5A);
  Region[0] = 1, Region[1] = 0, Region[2] = 48, Region[3] = 0;
  EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE Spa{};
  Spa.Length = 56;
  Spa.AddressRangeTypeGUID = gEfiPersistentVirtualDiskGuid;
  Spa.SystemPhysicalAddressRangeBase = Twin.Base;
  Spa.SystemPhysicalAddressRangeLength = Twin.Length;
  Table.insert(Table.end(), Region.begin(), Region.end());
  Table.insert(Table.end(), (uint8_t *)&Spa, (uint8_t *)&Spa + sizeof Spa);
  uint32_t Length = uint32_t(Table.size());
  std::memcpy(&Table[4], &Length, 4);
  // Must come last, after the length is stored and while byte 9 is still 0, because the checksum
  // is the negated sum of all the other bytes.
  Table[9] = uint8_t(0x100 - std::accumulate(Table.begin(), Table.end(), 0u));
  return Table;
}

TEST_F(RamDiskNfitTest, AnNfitOfAnotherComponentIsExtendedAndGetsBackItsOwnStructures) {
  Range A{gEfiVirtualDiskGuid, Pages(EfiReservedMemoryType, 1), 4096};
  // The twin range shares base and length with the disk, so a withdrawal that ignored the type
  // GUID could take out the wrong structure.
  std::vector<uint8_t> Foreign = ForeignNfit(A);
  EFI_ACPI_TABLE_PROTOCOL *Acpi = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, (VOID **)&Acpi), EFI_SUCCESS);
  UINTN Key = 0;
  // Installed before the signal, so the driver finds an NFIT already present when it publishes.
  ASSERT_EQ(Acpi->InstallAcpiTable(Acpi, Foreign.data(), Foreign.size(), &Key), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *Path = Disk(A);
  SignalReadyToBootGroup();

  auto Nfits = acpistd::TablesWithSignature("NFIT");
  ASSERT_EQ(Nfits.size(), 1u);
  const std::vector<uint8_t> &Extended = Nfits[0];
  // One 56-byte range structure is added: 40 + 48 + 56 = 144 bytes grow to 200.
  ASSERT_EQ(Extended.size(), Foreign.size() + 56);
  EXPECT_TRUE(ChecksumValid(Extended));
  // Everything but the length and checksum is the other component's.
  for (size_t I = 0; I < Foreign.size(); ++I) {
    if (I < 4 || I > 9) EXPECT_EQ(Extended[I], Foreign[I]) << I;
  }
  // The parsed list holds the twin range as well, and the disk's own structure is appended after
  // it.
  EXPECT_EQ(NfitRanges().back(), A);
  // The driver installs its SSDT along with an NFIT of its own, not when it extends one that is
  // already there.
  EXPECT_EQ(RamDiskSsdts(), 0u);

  Remove(Path);
  // Compared byte for byte, so length and checksum must return to their first values too.
  EXPECT_EQ(acpistd::TablesWithSignature("NFIT"), std::vector<std::vector<uint8_t>>{Foreign});
}

TEST_F(RamDiskNfitTest, TheSsdtComesFromTheDriversOwnFileOrNothingIsPublished) {
  // An image that came from no volume cannot read its SSDT.
  Image = Volume.ImageOn(nullptr);
  // The library's global image handle has to follow the replaced image, and this must happen
  // before the signal triggers the publication.
  UefiBootServicesTableLibConstructor(Image, St());
  Range A{gEfiVirtualDiskGuid, Pages(EfiReservedMemoryType, 1), 4096};
  EFI_DEVICE_PATH_PROTOCOL *Path = Disk(A);
  SignalReadyToBootGroup();
  EXPECT_TRUE(acpistd::Tables().empty());
  EFI_BLOCK_IO_PROTOCOL *BlockIo = On<EFI_BLOCK_IO_PROTOCOL>(HandleOf(Path), &gEfiBlockIoProtocolGuid);
  ASSERT_NE(BlockIo, nullptr);
  uint8_t Block[512];
  // A failed publication must not cost the disk itself. 4096 bytes make 8 blocks, so block 7 is
  // the last one.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 7, sizeof Block, Block), EFI_SUCCESS);
}

TEST_F(RamDiskNfitTest, WithoutBothAcpiProtocolsAtReadyToBootNothingIsEverPublished) {
  EFI_HANDLE Service = nullptr;
  UINTN Size = sizeof Service;
  // Only the SDT protocol is taken away and the table protocol stays, so the driver meets half of
  // what it needs at the signal.
  ASSERT_EQ(Bs()->LocateHandle(ByProtocol, &gEfiAcpiSdtProtocolGuid, nullptr, &Size, &Service), EFI_SUCCESS);
  VOID *Sdt = nullptr;
  Bs()->HandleProtocol(Service, &gEfiAcpiSdtProtocolGuid, &Sdt);
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Service, &gEfiAcpiSdtProtocolGuid, Sdt), EFI_SUCCESS);

  Disk({gEfiVirtualDiskGuid, Pages(EfiReservedMemoryType, 1), 4096});
  SignalReadyToBootGroup();
  // Both come back later; the driver looked once and forgot the table
  // protocol it found.
  Bs()->InstallProtocolInterface(&Service, &gEfiAcpiSdtProtocolGuid, EFI_NATIVE_INTERFACE, Sdt);
  Disk({gEfiVirtualDiskGuid, Pages(EfiReservedMemoryType, 1), 4096});
  EXPECT_TRUE(acpistd::Tables().empty());
  EXPECT_EQ(mAcpiTableProtocol, nullptr);
}

// Each allocation of a publication or withdrawal failing in turn (and, with
// Count 1000, every one after it as well): the tables are always whole. An
// SSDT exists exactly with an NFIT; a failed publication of a second disk
// keeps the first disk's entry; a withdrawn disk never leaves its entry
// behind.
TEST_F(RamDiskNfitTest, FailedPublicationsAndWithdrawalsLeaveNoStrayTableOrEntry) {
  Range A{gEfiVirtualDiskGuid, Pages(EfiReservedMemoryType, 1), 4096};
  Range B{gEfiVirtualCdGuid, Pages(EfiReservedMemoryType, 1), 4096};
  SignalReadyToBootGroup();
  // Registers R with allocations failing from the Successes-th on; nullptr
  // when the registration failed.
  auto RegisterFailing = [&](const Range &R, unsigned Successes, unsigned Count) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EFI_GUID Type = R.Type;
    // The failures cover just the driver call, so the table checks that follow run with working
    // allocation.
    hostfw::FailAllocations(Successes, Count);
    EFI_STATUS Status = RamDisk->Register(R.Base, R.Length, &Type, nullptr, &Path);
    hostfw::StopFailingAllocations();
    if (EFI_ERROR(Status)) return (EFI_DEVICE_PATH_PROTOCOL *)nullptr;
    // Recorded here because the call goes straight to the protocol, and Remove() later needs to
    // find the path in the list.
    Paths.push_back(Path);
    return Path;
  };
  using Ranges = std::vector<Range>;

  for (unsigned Count : {1u, 1000u}) {
    bool Done = false;
    // Each round lets one more allocation succeed, so every failing point is reached in turn until
    // a round publishes the disk. The limit of 40 stops a driver that never gets there.
    for (unsigned Successes = 0; !Done; ++Successes) {
      ASSERT_LT(Successes, 40u);
      SCOPED_TRACE(testing::Message() << "first disk, count " << Count << ", successes " << Successes);
      EFI_DEVICE_PATH_PROTOCOL *PathA = RegisterFailing(A, Successes, Count);
      Ranges After = NfitRanges();
      ExpectSsdtWithNfit();
      // A disk may register without being published, but an entry without a registered disk is an
      // error.
      EXPECT_TRUE(After.empty() || (PathA != nullptr && After == Ranges{A}));
      Done = After == Ranges{A};
      if (PathA != nullptr) Remove(PathA);
      EXPECT_TRUE(acpistd::Tables().empty());
    }

    // Registered without failures, so every round for the second disk starts from an NFIT that
    // holds A alone.
    EFI_DEVICE_PATH_PROTOCOL *PathA = Disk(A);
    Done = false;
    for (unsigned Successes = 0; !Done; ++Successes) {
      ASSERT_LT(Successes, 40u);
      SCOPED_TRACE(testing::Message() << "second disk, count " << Count << ", successes " << Successes);
      EFI_DEVICE_PATH_PROTOCOL *PathB = RegisterFailing(B, Successes, Count);
      Ranges After = NfitRanges();
      ExpectSsdtWithNfit();
      Done = After == Ranges{A, B};
      // Only when the old table cannot even go back in is there no NFIT.
      EXPECT_TRUE(After == Ranges{A} || (PathB != nullptr && Done) || (Count > 1 && After.empty())) << After.size();
      if (PathB != nullptr) Remove(PathB);
      // Registering A afresh rebuilds the NFIT, so the next round again starts with A published.
      if (After.empty()) {
        Remove(PathA);
        PathA = Disk(A);
      }
      EXPECT_EQ(NfitRanges(), Ranges{A});
    }
    Remove(PathA);

    Done = false;
    for (unsigned Successes = 0; !Done; ++Successes) {
      ASSERT_LT(Successes, 40u);
      SCOPED_TRACE(testing::Message() << "withdrawal, count " << Count << ", successes " << Successes);
      PathA = Disk(A);
      EFI_DEVICE_PATH_PROTOCOL *PathB = Disk(B);
      ASSERT_EQ(NfitRanges(), (Ranges{A, B}));
      hostfw::FailAllocations(Successes, Count);
      EFI_STATUS Status = RamDisk->Unregister(PathA);
      hostfw::StopFailingAllocations();
      // Unregistering succeeds even when the table update runs out of memory.
      EXPECT_EQ(Status, EFI_SUCCESS);
      Paths.erase(std::find(Paths.begin(), Paths.end(), PathA));
      Bs()->FreePool(PathA);
      Ranges After = NfitRanges();
      ExpectSsdtWithNfit();
      Done = After == Ranges{B};
      // B's entry may be lost with the whole table, but A's must be gone: the list is either B
      // alone or empty.
      EXPECT_TRUE(Done || After.empty()) << After.size();
      Remove(PathB);
      EXPECT_TRUE(acpistd::Tables().empty());
    }
  }
}

TEST_F(RamDiskNfitTest, IaslAndAnIndependentCheckerReadTheExportedTables) {
  Range A{gEfiVirtualDiskGuid, Pages(EfiReservedMemoryType, 1), 4096};
  Range B{gEfiPersistentVirtualCdGuid, Pages(EfiReservedMemoryType, 3), 3 * 4096};
  EFI_DEVICE_PATH_PROTOCOL *PathA = Disk(A), *PathB = Disk(B);
  SignalReadyToBootGroup();

  acpistd::ExportFolder Folder;
  std::vector<std::string> Files = acpistd::ExportTables(Folder.Path());
  ASSERT_EQ(Files.size(), 4u);  // RSDP, XSDT, SSDT, NFIT
  for (const std::string &File : Files) {
    if (File.find("RSDP") != std::string::npos) continue;  // iasl does not read a bare RSDP
    acpistd::Disassembly Decoded = acpistd::Disassemble(File);
    EXPECT_TRUE(Decoded.Decoded) << File << "\n" << Decoded.Log;
    EXPECT_FALSE(Decoded.ChecksumComplaint()) << Decoded.Text;
    if (File.find("NFIT") != std::string::npos) {
      // Hexadecimal 98 is 152 bytes: the 40-byte start of the table and two ranges of 56 each.
      EXPECT_NE(Decoded.Text.find("Table Length : 00000098"), std::string::npos) << Decoded.Text;
      EXPECT_NE(Decoded.Text.find("Oem Table ID : \"ROWN    \""), std::string::npos) << Decoded.Text;
      for (const Range &R : {A, B}) {
        char Base[64];
        std::snprintf(Base, sizeof Base, "Address Range Base : %016llX", (unsigned long long)R.Base);
        EXPECT_NE(Decoded.Text.find(Base), std::string::npos) << Base << "\n" << Decoded.Text;
        EXPECT_NE(Decoded.Text.find(GuidText(R.Type)), std::string::npos) << Decoded.Text;
      }
    }
    if (File.find("SSDT") != std::string::npos) {
      EXPECT_NE(Decoded.Text.find("\"ACPI0012\""), std::string::npos) << Decoded.Text;
    }
  }

  std::string Ssdt = std::string(" --ssdt ") + MEMVOLUME_SSDT_PATH;
  // Comparing the whole output means that any extra message from the checker fails the test as
  // well.
  EXPECT_EQ(Checked(RangeArgument(A) + RangeArgument(B) + Ssdt), "ok\n");
  Remove(PathA);
  EXPECT_EQ(Checked(RangeArgument(B) + Ssdt), "ok\n");
  Remove(PathB);
  EXPECT_EQ(Checked("--no-nfit"), "ok\n");
}

}  // namespace
