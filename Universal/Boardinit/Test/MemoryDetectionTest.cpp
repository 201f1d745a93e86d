// Memory detection and the permanent PEI memory on the QEMU layouts, with
// QEMU's own "etc/e820" map as the oracle for what CMOS says.
#include "BoardinitBed.h"

#include <Library/HobLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiServicesLib.h>

namespace boardinittest {
namespace {

constexpr uint32_t kRamAttributes = 0x3C07;
constexpr uint64_t kCapForWidth36 = 64 * kMiB + 264 * 1024;

constexpr uint64_t kPciExpressBase = 0x80000000;

// RAM of a QEMU layout, as the module must describe it: without the legacy
// hole between 640 KB and 1 MB, and on Q35 only below the PCI Express
// window (QEMU puts up to 2.75 GB of RAM below 4 GB there).
std::vector<Resource> RamOf(const QemuLayout& Layout) {
  std::vector<Resource> Out;
  for (const E820Entry& E : Layout.E820) {
    if (E.Type != 1) continue;
    uint64_t Length = E.Length;
    if (Layout.Bridge == sim::HostBridge::Q35 && E.Base < 4 * kGiB) Length = std::min(Length, kPciExpressBase - E.Base);
    if (E.Base == 0) {
      Out.push_back({0, kRamAttributes, 0, 0xA0000});
      Out.push_back({0, kRamAttributes, 0x100000, Length - 0x100000});
    } else {
      Out.push_back({0, kRamAttributes, E.Base, Length});
    }
  }
  return Out;
}

uint64_t LowRamOf(const std::vector<E820Entry>& E820) { return E820.front().Length; }

// The end of the RAM below 4 GB the module uses.
uint64_t UsableLowRamOf(const QemuLayout& Layout) {
  const std::vector<Resource> Ram = RamOf(Layout);
  return Ram[1].Base + Ram[1].Length;
}

uint64_t HighRamOf(const std::vector<E820Entry>& E820) {
  uint64_t Size = 0;
  for (const E820Entry& E : E820) {
    if (E.Type == 1 && E.Base >= 4 * kGiB) Size += E.Length;
  }
  return Size;
}

class QemuLayoutTest : public Bed, public testing::WithParamInterface<QemuLayout> {
 protected:
  // The memory part of the main sequence, as the module runs it.
  void DetectAndPublish() {
    Probe();
    if (QemuFwCfgS3Enabled()) mS3Supported = TRUE;
    SetBootModeFromCmos();
    GetFirstNonAddress();
    MaxCpuCountInitialization();
    ASSERT_EQ(PublishPeiMemory(), EFI_SUCCESS);
    DescribeRamRegions();
  }
};

TEST_P(QemuLayoutTest, CmosSizesAgreeWithQemusMemoryMap) {
  Boot(GetParam());
  EXPECT_EQ(CmosLowMemorySize(), LowRamOf(GetParam().E820));
  EXPECT_EQ(CmosHighMemorySize(), HighRamOf(GetParam().E820));
}

TEST_P(QemuLayoutTest, RamHobsDescribeQemusRamAndNothingElse) {
  Boot(GetParam());
  DetectAndPublish();
  EXPECT_EQ(Resources(EFI_RESOURCE_SYSTEM_MEMORY), RamOf(GetParam()));
}

TEST_P(QemuLayoutTest, PeiMemoryIsTheCappedTopOfLowRam) {
  Boot(GetParam());
  DetectAndPublish();
  // Every layout ends below 64 GB with the default 32 GB window at 32 GB.
  EXPECT_EQ(mPhysMemAddressWidth, 36);
  EXPECT_EQ(gTokens[7], 32 * kGiB);
  EXPECT_EQ(gTokens[8], 32 * kGiB);
  const uint64_t Low = UsableLowRamOf(GetParam());
  EXPECT_EQ(PeiMemoryBase(), Low - kCapForWidth36);
  EXPECT_EQ(PeiMemoryLength(), kCapForWidth36);
}

TEST_P(QemuLayoutTest, LockBoxIsClearedAndAllocatedWithoutS3Ranges) {
  Boot(GetParam());
  std::memset(LockBox, 0xA5, FixedPcdGet32(PcdLockBoxStorageSize));
  DetectAndPublish();
  EXPECT_EQ(static_cast<uint8_t*>(LockBox)[0], 0);
  EXPECT_EQ(static_cast<uint8_t*>(LockBox)[0xFFF], 0);
  EXPECT_EQ(Allocations(), (std::vector<Allocation>{{0x806000, 0x1000, EfiBootServicesData}}));
}

INSTANTIATE_TEST_SUITE_P(Qemu, QemuLayoutTest, testing::ValuesIn(QemuLayouts()),
                         [](const testing::TestParamInfo<QemuLayout>& Info) { return std::string(Info.param.Name); });

const QemuLayout& Pc2048() { return QemuLayouts()[0]; }
const QemuLayout& Pc4096() { return QemuLayouts()[1]; }

class S3Test : public QemuLayoutTest {};

// 512 KB plus a 32 KB stack per processor, at the top of low RAM.
TEST_F(S3Test, NormalBootReservesTheS3RangesBelowLowRamEnd) {
  Boot(Pc2048(), /*OfferS3=*/true, /*Processors=*/4);
  DetectAndPublish();
  EXPECT_EQ(mS3AcpiReservedMemorySize, 0xA0000u);
  EXPECT_EQ(mS3AcpiReservedMemoryBase, 0x80000000u - 0xA0000u);
  EXPECT_EQ(PeiMemoryBase() + PeiMemoryLength(), 0x80000000u - 0xA0000u);
  EXPECT_EQ(Allocations(), (std::vector<Allocation>{{0x80000000u - 0xA0000u, 0xA0000, EfiACPIMemoryNVS},
                                                    {0x810000, 0x8000, EfiACPIMemoryNVS},
                                                    {0x807000, 0x1000, EfiACPIMemoryNVS},
                                                    {0x800000, 0x6000, EfiACPIMemoryNVS},
                                                    {0x806000, 0x1000, EfiACPIMemoryNVS}}));
  // The RAM HOB still covers the whole of low RAM.
  EXPECT_EQ(Resources(EFI_RESOURCE_SYSTEM_MEMORY), RamOf(Pc2048()));
}

TEST_F(S3Test, ResumeRunsOnTheReservationAndDescribesOnlyTheFirst640Kb) {
  Boot(Pc2048(), /*OfferS3=*/true, /*Processors=*/4);
  sim::Machine::Current().Cmos(0x0F) = 0xFE;
  std::memset(LockBox, 0xA5, FixedPcdGet32(PcdLockBoxStorageSize));
  DetectAndPublish();
  EFI_BOOT_MODE Mode = 0;
  ASSERT_EQ(PeiServicesGetBootMode(&Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, (EFI_BOOT_MODE)BOOT_ON_S3_RESUME);
  EXPECT_EQ(sim::Machine::Current().Cmos(0x0F), 0);
  EXPECT_EQ(PeiMemoryBase(), 0x80000000u - 0xA0000u);
  EXPECT_EQ(PeiMemoryLength(), 0xA0000u);
  EXPECT_EQ(Resources(EFI_RESOURCE_SYSTEM_MEMORY), (std::vector<Resource>{{0, kRamAttributes, 0, 0xA0000}}));
  // The lock boxes of the boot before are kept; the window tokens are not set again.
  EXPECT_TRUE(Allocations().empty());
  EXPECT_EQ(static_cast<uint8_t*>(LockBox)[0], 0xA5);
  EXPECT_EQ(gTokenSets.count(7) + gTokenSets.count(8), 0u);
}

// The reservation depends only on CMOS and the processor count, so both
// paths agree on it.
TEST_F(S3Test, ResumeFindsTheRangeTheNormalBootReserved) {
  Boot(Pc4096(), true, 6);
  Probe();
  mS3Supported = TRUE;
  mPhysMemAddressWidth = 36;
  MaxCpuCountInitialization();
  ASSERT_EQ(PublishPeiMemory(), EFI_SUCCESS);
  const uint32_t Base = mS3AcpiReservedMemoryBase, Size = mS3AcpiReservedMemorySize;
  delete Foundation;
  Foundation = new peitest::BareFoundation(1024 * 1024);
  mBootMode = BOOT_ON_S3_RESUME;
  ASSERT_EQ(PublishPeiMemory(), EFI_SUCCESS);
  EXPECT_EQ(PeiMemoryBase(), Base);
  EXPECT_EQ(PeiMemoryLength(), Size);
}

TEST_F(S3Test, ShutdownStatusWithoutS3OfferedIsANormalBoot) {
  Boot(Pc2048(), /*OfferS3=*/false);
  sim::Machine::Current().Cmos(0x0F) = 0xFE;
  DetectAndPublish();
  EXPECT_EQ(mBootMode, (EFI_BOOT_MODE)BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ(sim::Machine::Current().Cmos(0x0F), 0);
  EXPECT_EQ(PeiMemoryBase() + PeiMemoryLength(), 0x80000000u);
}

TEST_F(S3Test, AProcessorCountThatLeavesNoRoomIsRefused) {
  Boot(Pc2048(), true, 0xFFFF);
  Probe();
  mS3Supported = TRUE;
  mPhysMemAddressWidth = 36;
  MaxCpuCountInitialization();
  EXPECT_EQ(PublishPeiMemory(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PeiMemoryLength(), 0u);
}

// The 64-bit window and the address width, from RAM and fw_cfg.
struct WindowCase {
  const char* Name;
  const QemuLayout* Layout;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Files;
  uint64_t Base, Size;  // tokens 7 and 8
  unsigned Width;
};

std::vector<uint8_t> Text(const char* S) { return std::vector<uint8_t>(S, S + std::strlen(S)); }

class WindowTest : public Bed, public testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, PlacesTheWindowAboveRamAndDerivesTheWidth) {
  const WindowCase& C = GetParam();
  Boot(*C.Layout);
  for (const auto& [Name, Bytes] : C.Files) Device->AddFile(Name, Bytes);
  Probe();
  const uint64_t First = GetFirstNonAddress();
  EXPECT_EQ(gTokens[7], C.Base);
  EXPECT_EQ(gTokens[8], C.Size);
  EXPECT_EQ(mPhysMemAddressWidth, C.Width);
  EXPECT_EQ(First, C.Size == 0 ? 4 * kGiB + CmosHighMemorySize() : C.Base + C.Size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowTest,
    testing::Values(
        WindowCase{"Default32GbAbove2GbLow", &QemuLayouts()[0], {}, 32 * kGiB, 32 * kGiB, 36},
        WindowCase{"Default32GbAboveHighRam", &QemuLayouts()[1], {}, 32 * kGiB, 32 * kGiB, 36},
        WindowCase{"DisabledByZero", &QemuLayouts()[1], {{"opt/quil/X-PciMmio64Mb", Text("0")}}, 0, 0, 36},
        WindowCase{"SixtyFourGb", &QemuLayouts()[1], {{"opt/quil/X-PciMmio64Mb", Text("65536")}}, 64 * kGiB,
                   64 * kGiB, 37},
        WindowCase{"OddSizeRoundedUpToGb", &QemuLayouts()[0], {{"opt/quil/X-PciMmio64Mb", Text("1500\n")}}, 4 * kGiB,
                   2 * kGiB, 36},
        WindowCase{"MalformedSizeKeepsTheDefault", &QemuLayouts()[0],
                   {{"opt/quil/X-PciMmio64Mb", Text("12345678")}}, 32 * kGiB, 32 * kGiB, 36},
        WindowCase{"HotPlugEndMovesTheWindow", &QemuLayouts()[1],
                   {{"etc/reserved-memory-end", Le64(40 * kGiB)}}, 64 * kGiB, 32 * kGiB, 37},
        WindowCase{"HotPlugEndOfWrongSizeIsIgnored", &QemuLayouts()[1],
                   {{"etc/reserved-memory-end", std::vector<uint8_t>{0, 0, 0, 0x0A}}}, 32 * kGiB, 32 * kGiB, 36},
        WindowCase{"HotPlugEndBeyondThePageTablesIsIgnored", &QemuLayouts()[1],
                   {{"etc/reserved-memory-end", Le64(1ULL << 63)}}, 32 * kGiB, 32 * kGiB, 36}),
    [](const testing::TestParamInfo<WindowCase>& Info) { return std::string(Info.param.Name); });

TEST_F(Bed, HotPlugEndBelowRamIsAsserted) {
  Boot(Pc4096());
  Device->AddFile("etc/reserved-memory-end", Le64(2 * kGiB));
  Probe();
  sim::Stop Stop = sim::RunUntilStop([] { GetFirstNonAddress(); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("HotPlugMemoryEnd >= FirstNonAddress"), std::string::npos);
}

TEST_F(Bed, AWindowBeyondFortyEightBitsIsAsserted) {
  Boot(Pc2048());
  gTokens[8] = 1ULL << 48;
  Probe();
  sim::Stop Stop = sim::RunUntilStop([] { GetFirstNonAddress(); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("mPhysMemAddressWidth <= 48"), std::string::npos);
}

TEST_F(Bed, PeiMemoryCapFollowsThePageTablesOfTheWidth) {
  const std::pair<uint8_t, uint64_t> Cases[] = {
      {36, (66ULL << 12) + 64 * kMiB},
      {39, (514ULL << 12) + 64 * kMiB},
      {40, ((513ULL * 2 + 1) << 12) + 64 * kMiB},
      {48, (0x40201ULL << 12) + 64 * kMiB},
  };
  for (const auto& [Width, Cap] : Cases) {
    mPhysMemAddressWidth = Width;
    EXPECT_EQ(PeiMemoryCap(), Cap) << "width " << unsigned(Width);
  }
}

// Outside input that would wrap: CMOS bytes of all ones claim more than 4 GB.
TEST_F(Bed, LowMemoryFromCmosIsBoundedBelowTheChipset) {
  sim::Machine::Current().Cmos(0x34) = 0xFF;
  sim::Machine::Current().Cmos(0x35) = 0xFF;
  EXPECT_EQ(CmosLowMemorySize(), 0xFC000000u);
}

TEST_F(Bed, LowRamBelowTheFirmwareLayoutIsRefused) {
  Boot({"tiny", sim::HostBridge::I440FX, 0x10, 0x00, 0, 0, 0, {}});  // 17 MB
  Probe();
  mPhysMemAddressWidth = 36;
  EXPECT_EQ(PublishPeiMemory(), EFI_OUT_OF_RESOURCES);
}

// Every RAM range write-back, the legacy hole and everything between low
// RAM and 4 GB uncached, in the variable MTRRs the firmware may use.
TEST_P(QemuLayoutTest, InitialMtrrsCacheRamAndLeaveHolesUncached) {
  Boot(GetParam());
  DetectAndPublish();
  ASSERT_TRUE(IsMtrrSupported());
  MTRR_SETTINGS Settings{};
  MtrrGetAllMtrrs(&Settings);
  EXPECT_EQ(Settings.MtrrDefType & 0xC00, 0xC00u) << "MTRRs and fixed MTRRs enabled";
  unsigned Used = 0;
  for (UINT32 Index = 0; Index < MtrrVariableCountIfSupported(); Index++) {
    Used += (Settings.Variables.Mtrr[Index].Mask & 0x800) != 0;
  }
  EXPECT_LE(Used, MtrrFirmwareVariableCount());
  for (const Resource& R : RamOf(GetParam())) {
    for (uint64_t Address : {R.Base, R.Base + R.Length / 2, R.Base + R.Length - 1}) {
      EXPECT_EQ(MtrrTypeAtAddress(Address, nullptr), CacheWriteBack) << std::hex << Address;
    }
  }
  const uint64_t Top = UsableLowRamOf(GetParam());
  for (uint64_t Address : {uint64_t{0xA0000}, uint64_t{0xB8000}, uint64_t{0xFFFFF}, Top, (Top + 4 * kGiB) / 2,
                           uint64_t{0xFEE00000}, 4 * kGiB - 1}) {
    EXPECT_EQ(MtrrTypeAtAddress(Address, nullptr), CacheUncacheable) << std::hex << Address;
  }
  EXPECT_EQ(sim::Machine::Current().DebugLog().find("no MTRR layout fits"), std::string::npos);
}

// The layout that needs fewer MTRRs wins: with low RAM at a power of two
// the uncached gap below 4 GB takes one, RAM above 4 GB would take more.
TEST_F(Bed, WriteBackByDefaultWhenTheGapBelow4GbIsOneMtrr) {
  Boot(Pc4096());
  Probe();
  QemuInitializeRam();
  MTRR_SETTINGS Settings{};
  MtrrGetAllMtrrs(&Settings);
  EXPECT_EQ(Settings.MtrrDefType & 0xFF, uint64_t{CacheWriteBack});
}

TEST_F(Bed, UncachedByDefaultWhenLowRamEndsOffAPowerOfTwo) {
  Boot(QemuLayouts()[4]);  // pc_m513
  Probe();
  QemuInitializeRam();
  MTRR_SETTINGS Settings{};
  MtrrGetAllMtrrs(&Settings);
  EXPECT_EQ(Settings.MtrrDefType & 0xFF, uint64_t{CacheUncacheable});
}

// Low RAM at 0x56550000 and 0x50010000 above 4 GB: both layouts need more
// variable MTRRs than there are; the boot goes on with caching as it was.
TEST_F(Bed, WhenNoLayoutFitsTheMtrrsStayAsTheyWere) {
  Boot({"odd", sim::HostBridge::I440FX, 0x55, 0x55, 0x01, 0x50, 0x00, {}});
  Probe();
  MTRR_SETTINGS Before{};
  MtrrGetAllMtrrs(&Before);
  sim::Stop Stop = sim::RunUntilStop([] { QemuInitializeRam(); });
  EXPECT_FALSE(Stop.Stopped) << Stop.DebugLog;
  MTRR_SETTINGS After{};
  MtrrGetAllMtrrs(&After);
  EXPECT_EQ(std::memcmp(&Before, &After, sizeof Before), 0);
  EXPECT_NE(Stop.DebugLog.find("no MTRR layout fits RAM below 0x56550000 and 0x50010000 bytes above 4 GB; caching left as it is"),
            std::string::npos);
}

// Q35 with more than 2 GB below 4 GB: RAM over the PCI Express window is
// left out of every description, with one message that says how much.
TEST_F(Bed, Q35RamAboveThePciExpressWindowIsLeftOutOnce) {
  Boot(QemuLayouts()[3]);  // q35_m2560
  Probe();
  EXPECT_EQ(UsableLowMemorySize(), 0x80000000u);
  EXPECT_EQ(UsableLowMemorySize(), 0x80000000u);
  EXPECT_EQ(CmosLowMemorySize(), 0xA0000000u);
  const std::string& Log = sim::Machine::Current().DebugLog();
  const std::string Message = "RAM below 4 GB ends at 0xA0000000, above the PCI Express window at 0x80000000; "
                              "leaving out 0x20000000 bytes (512 MB)";
  EXPECT_NE(Log.find(Message), std::string::npos) << Log;
  EXPECT_EQ(Log.find(Message), Log.rfind(Message)) << "reported more than once";
}

}  // namespace
}  // namespace boardinittest
