// The main sequence of the platform PEIM on the simulated QEMU machines:
// boot mode, the tokens it sets, the memory map, the chipset programming,
// and the feature-control MSR through the MP services PPI.
#include "BoardinitBed.h"

#include <Library/PciLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/FirmwareVolume.h>

#include <algorithm>

#include <Ppi/MpServices.h>

namespace boardinittest {
namespace {

// These accessors pick layouts by position, so the order of QemuLayouts() matters: a layout
// inserted at the front would silently give each test another machine.
const QemuLayout& Pc2048() { return QemuLayouts()[0]; }
const QemuLayout& Pc4096() { return QemuLayouts()[1]; }
const QemuLayout& Q35_2816() { return QemuLayouts()[2]; }
const QemuLayout& Q35_2560() { return QemuLayouts()[3]; }

// The DXE volume's header at its fixed address: the FV HOB and the FV-info
// PPI look at it.
class SequenceTest : public Bed {
 protected:
  // A skip in Bed::SetUp only returns from that function, so IsSkipped has to be asked before
  // going on. A taken address skips the test instead of failing it.
  void SetUp() override {
    Bed::SetUp();
    if (IsSkipped()) return;
    DxeVolume = MapFixed(0x900000, 0x1000);
    if (DxeVolume == MAP_FAILED) GTEST_SKIP() << "the DXE volume's address is taken";
    auto* Header = static_cast<EFI_FIRMWARE_VOLUME_HEADER*>(DxeVolume);
    Header->FileSystemGuid = gEfiFirmwareFileSystem2Guid;
    // The header claims 10 MB, but just one page is mapped. Code under test may read the header
    // and nothing beyond 0x901000.
    Header->FvLength = 0xA00000;
    Header->Signature = EFI_FVH_SIGNATURE;
    // The header structure already holds one block map entry; the added one is the entry that ends
    // the map.
    Header->HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  }

  // GoogleTest calls this after a skipped SetUp too, hence the check. The volume is unmapped
  // before the base class cleans up.
  void TearDown() override {
    if (DxeVolume != MAP_FAILED) munmap(DxeVolume, 0x1000);
    Bed::TearDown();
  }

  // MAP_FAILED, not null, stands for "nothing mapped", so that TearDown can tell whether there is
  // a page to release.
  void* DxeVolume = MAP_FAILED;

  // Call it after Boot, and after adding any fw_cfg files the module should see. A failed
  // ASSERT_EQ leaves only this helper; the calling test runs on.
  void Enter() {
    Probe();
    ASSERT_EQ(PlatformModuleEntry(nullptr, Foundation->Services()), EFI_SUCCESS);
  }

  // Wants one HOB with exactly this base and length: a range split over two HOBs does not count.
  // Owner and attributes are not compared.
  bool HasResource(uint32_t Type, uint64_t Base, uint64_t Length) {
    for (const Resource& R : Resources(Type)) {
      if (R.Base == Base && R.Length == Length) return true;
    }
    return false;
  }
};

// One machine and the token values expected after the main sequence. Processors is the count given
// to Boot and comes back as token 13.
struct TokenCase {
  const char* Name;
  const QemuLayout* Layout;
  uint16_t Processors;
  std::map<UINTN, UINT64> Tokens;  // every token the sequence must leave so (9 checked apart)
};

class TokenTest : public SequenceTest, public testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, SetsTheTokensOfTheMachine) {
  const TokenCase& C = GetParam();
  Boot(*C.Layout, /*OfferS3=*/true, C.Processors);
  Enter();
  // Checks values only, so a token that already held the expected value would pass even if the
  // sequence never set it.
  for (const auto& [Token, Value] : C.Tokens) {
    EXPECT_EQ(gTokens[Token], Value) << "token " << Token;
  }
  // The variable store: 128 KB aligned to 64 KB, runtime data.
  ASSERT_NE(gTokens[9], 0u);
  EXPECT_EQ(gTokens[9] % 0x10000, 0u);
  // The address in token 9 must be backed by an allocation HOB of the same base, 0x20000 bytes
  // long, or later phases could hand the store's memory out again.
  bool Found = false;
  for (const Allocation& A : Allocations()) {
    Found |= A.Base == gTokens[9] && A.Length == 0x20000 && A.MemoryType == EfiRuntimeServicesData;
  }
  EXPECT_TRUE(Found);
  // These stay unset here: token 10 is set by the Xen path, and 1 and 11 belong to the protection
  // knobs, whose files this boot does not offer. The counts are unsigned, so a zero sum means each
  // is zero.
  EXPECT_EQ(gTokenSets.count(1) + gTokenSets.count(10) + gTokenSets.count(11), 0u);
}

// Tokens 5 and 6 are base and size of the 32-bit PCI window, which ends at 0xFC000000 on each
// machine: 0x80000000 + 0x7C000000 for pc_m2048. On Q35 it starts at 0x90000000, behind the 256 MB
// PCI Express window. Tokens 3 and 4 do the same for I/O ports and end at 0x10000.
INSTANTIATE_TEST_SUITE_P(
    Machines, TokenTest,
    testing::Values(
        TokenCase{"pc_m2048", &QemuLayouts()[0], 4,
                  {{2, 0x1237}, {3, 0xC000}, {4, 0x4000}, {5, 0x80000000}, {6, 0x7C000000},
                   {7, 32 * kGiB}, {8, 32 * kGiB}, {12, 1}, {13, 4}, {14, 0xFFFFFFFF}}},
        TokenCase{"pc_m4096", &QemuLayouts()[1], 2,
                  {{2, 0x1237}, {3, 0xC000}, {4, 0x4000}, {5, 0xC0000000}, {6, 0x3C000000},
                   {7, 32 * kGiB}, {8, 32 * kGiB}, {12, 1}, {13, 2}, {14, 0xFFFFFFFF}}},
        TokenCase{"q35_m2816", &QemuLayouts()[2], 6,
                  {{2, 0x29C0}, {3, 0x6000}, {4, 0xA000}, {5, 0x90000000}, {6, 0x6C000000},
                   {7, 32 * kGiB}, {8, 32 * kGiB}, {12, 1}, {13, 6}, {14, 0xFFFFFFFF}}}),
    [](const testing::TestParamInfo<TokenCase>& Info) { return std::string(Info.param.Name); });

// With no count from fw_cfg the module falls back to 64 processors and sets neither 13 nor 14, so
// 14 keeps its default of 50000. Token 12 stays unset because S3 is not offered.
TEST_F(SequenceTest, ProcessorCountZeroLeavesTheTokensAlone) {
  Boot(Pc2048(), false, 0);
  Enter();
  EXPECT_EQ(mMaxCpuCount, 64u);
  EXPECT_EQ(gTokenSets.count(13) + gTokenSets.count(14), 0u);
  EXPECT_EQ(gTokens[14], 50000u);
  EXPECT_EQ(gTokenSets.count(12), 0u);
}

TEST_F(SequenceTest, BootModeAndMasterPpiAreInstalledAndCmosCleared) {
  // Only 0xFE means resume; 0x0A stands for any other shutdown status and boots normally. The CMOS
  // byte is cleared in all three cases, so that a later reset is not taken for a resume.
  for (uint8_t Status : {uint8_t(0x00), uint8_t(0x0A), uint8_t(0xFE)}) {
    SCOPED_TRACE(unsigned(Status));
    // The module keeps its state in globals, so each pass has to start from fresh tokens and
    // state, or the second boot would see the results of the first.
    ResetTokens();
    BoardinitResetState();
    Boot(Pc2048(), /*OfferS3=*/true, 1);
    sim::Machine::Current().Cmos(0x0F) = Status;
    Enter();
    // Starts at a value that is neither expected mode. BOOT_WITH_FULL_CONFIGURATION is 0, so a
    // zero here would hide a mode that was never stored.
    EFI_BOOT_MODE Mode = 0xFF;
    ASSERT_EQ(PeiServicesGetBootMode(&Mode), EFI_SUCCESS);
    EXPECT_EQ(Mode, Status == 0xFE ? (EFI_BOOT_MODE)BOOT_ON_S3_RESUME : (EFI_BOOT_MODE)BOOT_WITH_FULL_CONFIGURATION);
    EXPECT_EQ(sim::Machine::Current().Cmos(0x0F), 0);
    EFI_GUID Master = {0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
    VOID* Ppi = nullptr;
    EXPECT_EQ(PeiServicesLocatePpi(&Master, 0, nullptr, &Ppi), EFI_SUCCESS);
  }
}

// On the resume path: no variable store, no DXE volume, no memory map, none
// of tokens 1, 3 to 9 and 11; the chipset is still programmed.
TEST_F(SequenceTest, ResumeSkipsWhatTheOsAlreadyHas) {
  Boot(Q35_2816(), /*OfferS3=*/true, 2);
  sim::Machine::Current().Cmos(0x0F) = 0xFE;
  Enter();
  // Looks at the record of sets, not at the values, so writing a token's old value again would
  // fail too.
  for (UINTN Token : {1, 3, 4, 5, 6, 7, 8, 9, 11}) EXPECT_EQ(gTokenSets.count(Token), 0u) << Token;
  EXPECT_EQ(gTokens[2], 0x29C0u);
  EXPECT_TRUE(peitest::HobsOfType(Hobs(), EFI_HOB_TYPE_FV).empty());
  EXPECT_TRUE(Resources(EFI_RESOURCE_MEMORY_MAPPED_IO).empty());
  // The PCI Express base with its enable bit, bit 0. Chipset registers lose their contents in S3,
  // so the resume path has to write them again.
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 0, 0, 0x60)), 0x80000001u);
}

TEST_F(SequenceTest, NormalBootDescribesVolumesChipsetAndCpu) {
  Boot(Q35_2816(), /*OfferS3=*/false, 1);
  Enter();
  auto Fv = peitest::HobsOfType(Hobs(), EFI_HOB_TYPE_FV);
  ASSERT_EQ(Fv.size(), 1u);
  auto* FvHob = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME*>(Fv[0].Address);
  EXPECT_EQ(FvHob->BaseAddress, 0x900000u);
  EXPECT_EQ(FvHob->Length, 0xA00000u);
  std::vector<Allocation> A = Allocations();
  // The first range ends where the DXE volume begins: 0x820000 + 0xE0000 = 0x900000. The PCI
  // Express window appears twice, as an allocation here and as a reserved resource below.
  EXPECT_NE(std::find(A.begin(), A.end(), Allocation{0x820000, 0xE0000, EfiBootServicesData}), A.end());
  EXPECT_NE(std::find(A.begin(), A.end(), Allocation{0x900000, 0xA00000, EfiBootServicesData}), A.end());
  EXPECT_NE(std::find(A.begin(), A.end(), Allocation{0x80000000, 0x10000000, EfiReservedMemoryType}), A.end());

  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xA0000, 0x60000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x90000000, 0x6C000000));
  // Fixed platform ranges: I/O APIC, HPET, the root complex registers (16 KB, Q35 only) and the
  // local APIC.
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFEC00000, 0x1000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED00000, 0x400));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED1C000, 0x4000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFEE00000, 0x100000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_RESERVED, 0x80000000, 0x10000000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_IO, 0x6000, 0xA000));

  auto Guid = peitest::HobsOfType(Hobs(), EFI_HOB_TYPE_GUID_EXTENSION);
  bool MemoryTypes = false;
  for (const peitest::HobEntry& H : Guid) {
    auto* G = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(H.Address);
    // Compares only the first 32 bits of the GUID, enough to tell the memory type information HOB
    // from the others here.
    if (G->Name.Data1 == 0x4C19049F) {
      MemoryTypes = true;
      // 64 bytes are eight pairs of memory type and page count. Elements 12 and 13 are the seventh
      // pair: type 4, boot services data, with 3840 pages or 15 MB. Type 15 in the eighth pair
      // ends the list.
      EXPECT_EQ(H.Length, sizeof(EFI_HOB_GUID_TYPE) + 64);
      const uint32_t* Table = reinterpret_cast<const uint32_t*>(G + 1);
      EXPECT_EQ(Table[0], 10u);
      EXPECT_EQ(Table[1], 4u);
      EXPECT_EQ(Table[12], 4u);
      EXPECT_EQ(Table[13], 3840u);
      EXPECT_EQ(Table[14], 15u);
    }
  }
  EXPECT_TRUE(MemoryTypes);

  auto Cpu = peitest::HobsOfType(Hobs(), EFI_HOB_TYPE_CPU);
  ASSERT_EQ(Cpu.size(), 1u);
  // The 64-bit window ends at 32 GB + 32 GB = 64 GB, which is 2 to the 36th.
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_CPU*>(Cpu[0].Address)->SizeOfMemorySpace, 36);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_CPU*>(Cpu[0].Address)->SizeOfIoSpace, 16);

  // Power management at 0x600 with I/O decoding on; PCI Express at 0x80000000.
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 0x1F, 0, 0x40)) & 0xFF80, 0x600u);
  // Bit 7 turns on decoding of the power management ports; the base alone has no effect.
  EXPECT_NE(PciRead8(PCI_LIB_ADDRESS(0, 0x1F, 0, 0x44)) & 0x80, 0);
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 0x1F, 0, 0xF0)), 0xFED1C001u);
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 0, 0, 0x60)), 0x80000001u);
  // Bit 1 of port 0x92 is the A20 gate. With it off, address bit 20 is forced to zero.
  EXPECT_NE(sim::Machine::Current().PortRead(0x92, 1) & 0x02, 0u);
}

TEST_F(SequenceTest, PcPowerManagementBaseIsProgrammedOnce) {
  Boot(Pc4096(), false, 1);
  Enter();
  // On this chipset the registers sit in function 3 of device 1. The mask keeps the base bits, 6
  // to 15, and drops the low bits, which are not part of the address.
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 1, 3, 0x40)) & 0xFFC0, 0xB000u);
  EXPECT_NE(PciRead8(PCI_LIB_ADDRESS(0, 1, 3, 0x80)) & 0x01, 0);
  EXPECT_TRUE(HasResource(EFI_RESOURCE_IO, 0xC000, 0x4000));
  EXPECT_FALSE(HasResource(EFI_RESOURCE_MEMORY_RESERVED, 0x80000000, 0x10000000));
}

// q35 -m 2560 puts low RAM over the PCI Express window at 2 GB: the module
// keeps the window and describes only the RAM below it, so that RAM and
// configuration space never lie on top of each other.
TEST_F(SequenceTest, Q35LowRamOverThePciExpressWindowEndsAtTheWindow) {
  Boot(Q35_2560(), false, 1);
  Enter();
  EXPECT_TRUE(HasResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x80000000 - 0x100000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_RESERVED, 0x80000000, 0x10000000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x90000000, 0x6C000000));
  // The permanent PEI memory must come from the shortened RAM as well. Taken from the top that
  // CMOS reports, 0xA0000000, it would lie behind the window.
  EXPECT_LE(Foundation->Private().PhysicalMemoryBegin + Foundation->Private().PhysicalMemoryLength, 0x80000000u);
}

// "y" with a line feed is accepted and gives 1, while "yes" is malformed and leaves token 1
// untouched.
TEST_F(SequenceTest, ProtectionKnobsSetTheirTokensOnlyWhenValid) {
  Boot(Pc2048(), false, 1);
  Device->AddFile("opt/quil/PcdPropertiesTableEnable", "y\n");
  Device->AddFile("opt/quil/PcdSetNxForStack", "yes");
  Enter();
  EXPECT_EQ(gTokens[11], 1u);
  EXPECT_EQ(gTokenSets.count(1), 0u);
}

// The MP services PPI, played by the test.
struct MpStandIn {
  EFI_PEI_MP_SERVICES_PPI Ppi{};
  EFI_STATUS Result = EFI_SUCCESS;
  unsigned Calls = 0;
  // The three argument fields start with the opposite of what the module should pass, so a call
  // that never came cannot look like a correct one.
  BOOLEAN SingleThread = TRUE;
  UINTN Timeout = 1;
  VOID* Argument = (VOID*)1;
};

MpStandIn gMp;

EFI_STATUS EFIAPI StandInStartupAllAps(CONST EFI_PEI_SERVICES**, EFI_PEI_MP_SERVICES_PPI*, EFI_AP_PROCEDURE Procedure,
                                       BOOLEAN SingleThread, UINTN Timeout, VOID* Argument) {
  gMp.Calls++;
  gMp.SingleThread = SingleThread;
  gMp.Timeout = Timeout;
  gMp.Argument = Argument;
  // An error result means that no application processor ran, so the procedure is not called
  // either.
  if (!EFI_ERROR(gMp.Result)) {
    // One application processor.
    sim::Machine::Current().SetCurrentCpu(1);
    // MSR writes go to the current simulated processor. It has to be switched back to 0
    // afterwards, or the module's own write for the boot processor would land on processor 1.
    Procedure(Argument);
    sim::Machine::Current().SetCurrentCpu(0);
  }
  return gMp.Result;
}

class FeatureControlTest : public SequenceTest {
 protected:
  // The PPI is installed after the module's entry, so the value can only arrive through the notify
  // registered there. The PEI core runs that notify inside PeiServicesInstallPpi, and results can
  // be checked as soon as Run returns.
  void Run(std::vector<uint8_t> File, EFI_STATUS Result) {
    gMp = MpStandIn{};
    gMp.Ppi.StartupAllAPs = StandInStartupAllAps;
    gMp.Result = Result;
    Boot(Pc2048(), false, 2);
    sim::Machine::Current().SetProcessorCount(2);
    Device->AddFile("etc/msr_feature_control", std::move(File));
    Enter();
    // Static because the PEI core keeps the pointer to the descriptor and does not copy it.
    static EFI_PEI_PPI_DESCRIPTOR Descriptor;
    Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMpServicesPpiGuid,
                  &gMp.Ppi};
    ASSERT_EQ(PeiServicesInstallPpi(&Descriptor), EFI_SUCCESS);
  }
  uint64_t Msr(unsigned Cpu) { return sim::Machine::Current().Cpu(Cpu).Msr[0x3A]; }
};

TEST_F(FeatureControlTest, ValueReachesEveryProcessor) {
  Run(Le64(0x5), EFI_SUCCESS);
  EXPECT_EQ(gMp.Calls, 1u);
  // All application processors run at once, and a timeout of 0 waits without limit until they are
  // done.
  EXPECT_EQ(gMp.SingleThread, FALSE);
  EXPECT_EQ(gMp.Timeout, 0u);
  EXPECT_EQ(gMp.Argument, nullptr);
  EXPECT_EQ(Msr(0), 0x5u);
  EXPECT_EQ(Msr(1), 0x5u);
}

// EFI_NOT_STARTED is what the service returns when there is no application processor to start, so
// it must not count as a failure.
TEST_F(FeatureControlTest, WithoutApplicationProcessorsTheBootProcessorIsStillWritten) {
  Run(Le64(0x5), EFI_NOT_STARTED);
  EXPECT_EQ(Msr(0), 0x5u);
}

// The untouched MSR also shows the order: the boot processor is written only after the result of
// StartupAllAPs is known.
TEST_F(FeatureControlTest, OtherFailuresLeaveTheBootProcessorAlone) {
  Run(Le64(0x5), EFI_DEVICE_ERROR);
  EXPECT_EQ(gMp.Calls, 1u);
  EXPECT_EQ(Msr(0), 0u);
  EXPECT_NE(sim::Machine::Current().DebugLog().find("StartupAllAps(): Device Error"), std::string::npos);
}

// The value is eight bytes long. A file of any other size is ignored at entry, so installing the
// PPI later calls nothing.
TEST_F(FeatureControlTest, AFileOfFourBytesRegistersNothing) {
  Run(std::vector<uint8_t>{5, 0, 0, 0}, EFI_SUCCESS);
  EXPECT_EQ(gMp.Calls, 0u);
  EXPECT_EQ(Msr(0), 0u);
}

// "XenVMMXenVMM" in EBX, ECX, EDX of the leaf.
void PutXenSignature(uint32_t Leaf) {
  // The registers are EAX, EBX, ECX, EDX, with the text in little-endian order: 0x566E6558 is
  // stored as 58 65 6E 56, "XenV".
  sim::Machine::Current().Cpu(0).Cpuid[{Leaf, 0xFFFFFFFF}] = {0, 0x566E6558, 0x65584D4D, 0x4D4D566E};
}

// Leaf 0x40000000 answers with a foreign signature, so the search has to go on in steps up to
// 0x40000100. mXenLeaf keeps the base found, from which the other Xen leaves are counted.
TEST_F(Bed, XenIsFoundBehindAnotherHypervisorsLeaves) {
  PutXenSignature(0x40000100);
  sim::Machine::Current().Cpu(0).Cpuid[{0x40000000, 0xFFFFFFFF}] = {0x40000001, 0x7263694D, 0x666F736F, 0x76482074};
  EXPECT_TRUE(DetectXenHypervisor());
  EXPECT_EQ(mXenLeaf, 0x40000100u);
  EXPECT_TRUE(mXen);
}

TEST_F(Bed, WithoutTheSignatureTheQemuPathIsTaken) {
  EXPECT_FALSE(DetectXenHypervisor());
  EXPECT_EQ(mXenLeaf, 0u);
  EXPECT_FALSE(mXen);
  // Set-up relies on an earlier successful detection and refuses to run without a leaf.
  EXPECT_EQ(SetUpXenGuest(), EFI_NOT_FOUND);
}

TEST_F(Bed, CmosDumpShowsSixteenBytesPerLine) {
  // The product is cut to a byte: offset 0x70 gives 112 * 3 = 0x150, shown as 50.
  for (unsigned I = 0; I < 128; I++) sim::Machine::Current().Cmos(uint8_t(I)) = uint8_t(I * 3);
  sim::Machine::Current().ClearDebugLog();
  DumpCmosToDebug();
  const std::string& Log = sim::Machine::Current().DebugLog();
  // The debug port gets a carriage return before every line feed.
  EXPECT_EQ(Log.rfind("CMOS:\r\n00: 00 03 06 09 0C 0F 12 15 18 1B 1E 21 24 27 2A 2D\r\n10: 30 33", 0), 0u);
  EXPECT_NE(Log.find("\r\n70: 50 53 56 59 5C 5F 62 65 68 6B 6E 71 74 77 7A 7D\r\n"), std::string::npos);
  // 7 for the title with its line end, then eight lines of 53: three for the offset and colon, 48
  // for the bytes, two for the line end; 431 in all.
  EXPECT_EQ(Log.size(), 7 + 8 * (3 + 16 * 3 + 2));
}

// On Xen the memory map has no 32-bit PCI window and no chipset ranges.
TEST_F(Bed, XenMemoryMapHasOnlyTheLegacyHoleAndTheIoWindow) {
  mXen = TRUE;
  // The Q35 ID is set on purpose: on Xen it must not bring in the Q35 ranges or its I/O window at
  // 0x6000.
  mHostBridgeDevId = INTEL_Q35_MCH_DEVICE_ID;
  BuildPlatformMemoryMap();
  std::vector<Resource> All = Resources(EFI_RESOURCE_MEMORY_MAPPED_IO);
  EXPECT_EQ(All, (std::vector<Resource>{{1, 0x407, 0xA0000, 0x60000}}));
  EXPECT_EQ(Resources(EFI_RESOURCE_IO), (std::vector<Resource>{{2, 0x3, 0xC000, 0x4000}}));
  EXPECT_EQ(gTokens[3], 0xC000u);
  EXPECT_EQ(gTokens[4], 0x4000u);
  EXPECT_EQ(gTokenSets.count(5) + gTokenSets.count(6), 0u);
}

// The ID is neither 0x1237 nor 0x29C0. The assertion has to stop the module before token 2 is set,
// so no unknown ID is passed on.
TEST_F(Bed, UnknownHostBridgeIsAsserted) {
  mHostBridgeDevId = 0x7190;
  sim::Stop Stop = sim::RunUntilStop([] { MiscInitialization(); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("MiscInitialization: Unknown Host Bridge Device ID: 0x7190"), std::string::npos);
  EXPECT_EQ(gTokenSets.count(2), 0u);
}

}  // namespace
}  // namespace boardinittest
