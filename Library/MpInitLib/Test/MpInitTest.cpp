// The first collection of the application processors on simulated
// processors: the count, the sort by APIC id, what every AP takes over from
// the BSP, the time limit, the parking of processors past the maximum, the
// switch to x2APIC, the MP data HOB and the wake-up buffer's lifecycle.
#include "MpTestBed.h"

#include <Library/MtrrLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/EndOfPeiPhase.h>

#include <atomic>
#include <cstring>
#include <set>

namespace mptest {
namespace {

std::vector<uint32_t> SortedApicIds() {
  std::vector<uint32_t> Ids;
  UINTN Count = 0;
  EXPECT_EQ(MpInitLibGetNumberOfProcessors(&Count, nullptr), EFI_SUCCESS);
  for (UINTN Number = 0; Number < Count; ++Number) {
    EFI_PROCESSOR_INFORMATION Info{};
    EXPECT_EQ(MpInitLibGetProcessorInfo(Number, &Info, nullptr), EFI_SUCCESS);
    Ids.push_back((uint32_t)Info.ProcessorId);
  }
  return Ids;
}

VOID EFIAPI Count(VOID* Counter) { ++*static_cast<std::atomic<unsigned>*>(Counter); }

EFI_STATUS InstallEndOfPei() {
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiEndOfPeiSignalPpiGuid, nullptr};
  return PeiServicesInstallPpi(&Descriptor);
}

// The memory-allocation HOB of the wake-up buffer, or nullptr.
const EFI_HOB_GENERIC_HEADER* WakeupBufferHob(const std::vector<peitest::HobEntry>& Hobs) {
  for (const peitest::HobEntry& H : Hobs) {
    auto* A = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION*>(H.Address);
    if (H.Length == sizeof(EFI_HOB_MEMORY_ALLOCATION) && A->AllocDescriptor.MemoryBaseAddress == kWakeupBuffer) {
      return &A->Header;
    }
  }
  return nullptr;
}

TEST_F(MpBed, OneProcessorNeedsNoCollectionAndNoWakeupBuffer) {
  Collect({0});
  UINTN Count = 0, Enabled = 0;
  EXPECT_EQ(MpInitLibGetNumberOfProcessors(&Count, &Enabled), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(Enabled, 1u);
  EXPECT_TRUE(Processors->Commands().empty()) << "an IPI with no AP to take it";
  EXPECT_EQ(WakeupBufferHob(Hobs()), nullptr);
  EXPECT_EQ(MpStartAllAps(Nothing, FALSE, nullptr, 0, nullptr, nullptr), EFI_NOT_STARTED);
  // No end-of-PEI notify was registered: the PPI's installation runs nothing.
  EXPECT_EQ(InstallEndOfPei(), EFI_SUCCESS);
  EXPECT_EQ(sim::Machine::Current().DebugLog().find("CpuMpEndOfPeiCallback"), std::string::npos);
}

// The records end up in ascending APIC id order, whichever processor is
// the BSP and in whatever order the APs check in.
TEST_F(MpBed, CollectionCountsAndSortsByApicId) {
  struct Case {
    std::vector<uint32_t> Ids;
    std::vector<uint32_t> Sorted;
    UINTN Bsp;
  };
  const Case kCases[] = {
      {{0, 6, 2, 4}, {0, 2, 4, 6}, 0},
      {{5, 1, 3}, {1, 3, 5}, 2},
      {{7, 0, 1, 2, 4, 5, 6}, {0, 1, 2, 4, 5, 6, 7}, 6},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Ids.size());
    TearDown();
    sim::Machine::Current().Reset();
    SetUp();
    Collect(C.Ids);
    EXPECT_EQ(SortedApicIds(), C.Sorted);
    EXPECT_EQ(Data()->BspNumber, C.Bsp);
    EFI_PROCESSOR_INFORMATION Info{};
    ASSERT_EQ(MpInitLibGetProcessorInfo(C.Bsp, &Info, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Info.StatusFlag, PROCESSOR_AS_BSP_BIT | PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT);
    EXPECT_NE(sim::Machine::Current().DebugLog().find("MpInitLib: Find " + std::to_string(C.Ids.size()) +
                                                      " processors in system."),
              std::string::npos);
  }
}

// One INIT and two start-up IPIs to all but the BSP, at the wake-up
// buffer's page below 640 KB, 10 ms and 200 us apart.
TEST_F(MpBed, CollectionSendsOneBroadcastStartupSequence) {
  Collect({0, 1, 2, 3});
  std::vector<Ipi> Sent = Processors->Commands();
  ASSERT_EQ(Sent.size(), 3u);
  EXPECT_EQ(Sent[0].Low, 0xC4500u);
  EXPECT_EQ(Sent[1].Low, 0xC4600u | (kWakeupBuffer >> 12));
  EXPECT_EQ(Sent[2].Low, Sent[1].Low);
  for (const Ipi& I : Sent) EXPECT_EQ(I.Sender, 0u);
  EXPECT_NE(sim::Machine::Current().DebugLog().find("WakeupBufferStart = 9F000, WakeupBufferSize = 1000"),
            std::string::npos);
  for (unsigned Index = 1; Index < 4; ++Index) EXPECT_EQ(Processors->Starts(Index), 1u);
}

// Every AP runs with the BSP's MTRRs, descriptor tables and page tables,
// and its BIST is kept as its health.
TEST_F(MpBed, ApsTakeTheBspsStateAndKeepTheirBist) {
  sim::Machine& M = sim::Machine::Current();
  M.Cpu(0).Msr[0x2FF] = 0xC06;          // MTRRs on, default write-back
  M.Cpu(0).Msr[0x200] = 0x80000000;     // one variable range
  M.Cpu(0).Msr[0x201] = 0xFF80000800;
  M.Cpu(0).Cr[3] = 0x800000;
  Collect({0, 1, 2}, {0, 0, 0x40});
  const UINTN IdtBase = Foundation->Idtr().Base;
  for (unsigned Index = 1; Index < 3; ++Index) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(M.Cpu(Index).Msr[0x2FF], 0xC06u);
    EXPECT_EQ(M.Cpu(Index).Msr[0x201], 0xFF80000800u);
    EXPECT_EQ(M.Cpu(Index).Cr[3], 0x800000u);
    EXPECT_EQ(M.Cpu(Index).IdtrBase, IdtBase);
  }
  // Each later request comes through INIT, which resets the AP: it gets
  // the same registers and MTRRs again.
  M.Cpu(0).Cr[0] = 0x80010033;  // paging, write protect, caches on
  ASSERT_EQ(MpInitLibInitialize(), EFI_SUCCESS);
  ASSERT_EQ(MpStartAllAps(Nothing, FALSE, nullptr, 0, nullptr, nullptr), EFI_SUCCESS);
  for (unsigned Index = 1; Index < 3; ++Index) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(M.Cpu(Index).Msr[0x2FF], 0xC06u);
    EXPECT_EQ(M.Cpu(Index).Msr[0x201], 0xFF80000800u);
    EXPECT_EQ(M.Cpu(Index).Cr[0], M.Cpu(0).Cr[0]);
    EXPECT_EQ(M.Cpu(Index).Cr[3], 0x800000u);
  }
  UINT32 Health = 0;
  EFI_PROCESSOR_INFORMATION Info{};
  ASSERT_EQ(MpInitLibGetProcessorInfo(2, &Info, &Health), EFI_SUCCESS);
  EXPECT_EQ(Health, 0x40u);
  EXPECT_EQ(Info.StatusFlag, PROCESSOR_ENABLED_BIT);
  ASSERT_EQ(MpInitLibGetProcessorInfo(1, &Info, &Health), EFI_SUCCESS);
  EXPECT_EQ(Health, 0u);
  EXPECT_EQ(Info.StatusFlag, PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT);
}

// With fewer processors than token 13 allows, the collection ends when the
// time of token 14 is over.
TEST_F(MpBed, CollectionEndsAtTheTimeLimit) {
  Machine({0, 1, 2});
  SetToken(13, 8);
  SetToken(14, 20000);
  const uint64_t Before = sim::Machine::Current().NowNs();
  ASSERT_EQ(MpInitLibInitialize(), EFI_SUCCESS);
  EXPECT_GE(sim::Machine::Current().NowNs() - Before, 20000000u);
  EXPECT_EQ(SortedApicIds(), (std::vector<uint32_t>{0, 1, 2}));
}

// Token 13 says 2, the machine has 4: the APs whose numbers have no stack
// are parked before they touch one, and the rest of the data is intact.
TEST_F(MpBed, ApsPastTheMaximumAreParkedBeforeTouchingAnyStack) {
  Machine({0, 1, 2, 3});
  SetToken(13, 2);
  SetToken(14, 20000);
  ASSERT_EQ(MpInitLibInitialize(), EFI_SUCCESS);
  ASSERT_TRUE(Processors->Quiet());
  MP_INIT_DATA* CpuMpData = Data();
  EXPECT_EQ(CpuMpData->CpuCount, 2u);
  EXPECT_EQ(CpuMpData->MaxCpuCount, 2u);
  // Everything behind the two stacks is what the library wrote there.
  const uint8_t* StacksEnd = reinterpret_cast<const uint8_t*>(CpuMpData->Buffer + 2 * MP_AP_STACK_SIZE);
  for (unsigned Index = 0; Index < 2; ++Index) {
    EXPECT_EQ((const uint8_t*)CpuMpData->CpuData[Index].StartupApSignal, StacksEnd + 4 * Index);
    EXPECT_EQ(*CpuMpData->CpuData[Index].StartupApSignal, 0u);
  }
  EXPECT_EQ(CpuInfoOf(CpuMpData)[1].ApTopOfStack, CpuMpData->Buffer + 2 * MP_AP_STACK_SIZE);
  // The parked ones never ran the set-up: their MTRRs are untouched.
  unsigned Synced = 0;
  for (unsigned Index = 1; Index < 4; ++Index) Synced += sim::Machine::Current().Cpu(Index).Msr.count(0x2FF);
  EXPECT_EQ(Synced, 1u);
  // A later request wakes them again; they find no record and park again.
  std::atomic<unsigned> Ran{0};
  EXPECT_EQ(MpStartAllAps(Count, FALSE, nullptr, 0, &Ran, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Ran.load(), 1u);
  EXPECT_TRUE(Processors->Quiet());
}

TEST_F(MpBed, AnApicIdOf255SwitchesEveryProcessorToX2Apic) {
  Collect({0, 255, 1});
  const std::string& Log = sim::Machine::Current().DebugLog();
  EXPECT_NE(Log.find("Force x2APIC mode!"), std::string::npos);
  EXPECT_NE(Log.find("APIC MODE is 2"), std::string::npos);
  for (unsigned Index = 0; Index < 3; ++Index) {
    EXPECT_NE(sim::Machine::Current().Cpu(Index).Msr[0x1B] & (1u << 10), 0u) << "processor " << Index;
  }
  EXPECT_EQ(SortedApicIds(), (std::vector<uint32_t>{0, 1, 255}));
}

// The HOB's 8 bytes point at the data; the DXE phase reads the CPU info
// array address, the count and the BSP number at offsets 0, 8 and 12.
TEST_F(MpBed, DataHobLeadsToTheProcessorRecords) {
  Collect({2, 0, 1});
  EFI_HOB_GUID_TYPE* Hob = (EFI_HOB_GUID_TYPE*)GetFirstGuidHob(&MpDataHobGuid);
  ASSERT_NE(Hob, nullptr);
  ASSERT_EQ(GET_GUID_HOB_DATA_SIZE(Hob), 8u);
  const uint8_t* Data = reinterpret_cast<const uint8_t*>(ReadUnaligned64((const UINT64*)GET_GUID_HOB_DATA(Hob)));
  uint64_t CpuInfo;
  uint32_t Count, Bsp;
  std::memcpy(&CpuInfo, Data, 8);
  std::memcpy(&Count, Data + 8, 4);
  std::memcpy(&Bsp, Data + 12, 4);
  EXPECT_EQ(Count, 3u);
  EXPECT_EQ(Bsp, 2u);
  std::set<uint64_t> Stacks;
  for (unsigned Index = 0; Index < Count; ++Index) {
    const uint8_t* Record = reinterpret_cast<const uint8_t*>(CpuInfo) + 20 * Index;
    uint32_t Initial, Apic;
    uint64_t Top;
    std::memcpy(&Initial, Record, 4);
    std::memcpy(&Apic, Record + 4, 4);
    std::memcpy(&Top, Record + 12, 8);
    EXPECT_EQ(Initial, Index);
    EXPECT_EQ(Apic, Index);
    Stacks.insert(Top);
  }
  EXPECT_EQ(Stacks.size(), 3u) << "every processor has a stack of its own";
}

// At the end of PEI the wake-up buffer's allocation HOB becomes an unused
// HOB, so the DXE phase may use that memory.
TEST_F(MpBed, EndOfPeiHandsTheWakeupBufferBack) {
  Collect({0, 1});
  const EFI_HOB_GENERIC_HEADER* Hob = WakeupBufferHob(Hobs());
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(Hob->HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION*>(Hob)->AllocDescriptor.MemoryType, EfiBootServicesData);
  ASSERT_EQ(InstallEndOfPei(), EFI_SUCCESS);
  EXPECT_EQ(Hob->HobType, EFI_HOB_TYPE_UNUSED);
  EXPECT_NE(sim::Machine::Current().DebugLog().find("PeiMpInitLib: CpuMpEndOfPeiCallback () invoked"),
            std::string::npos);
}

// On an S3 resume the buffer is borrowed from the OS: at the end of PEI its
// earlier contents are back, and stay back after later wake-ups.
TEST_F(MpBed, S3ResumeGivesTheWakeupBufferItsContentsBack) {
  ASSERT_EQ(PeiServicesSetBootMode(BOOT_ON_S3_RESUME), EFI_SUCCESS);
  uint8_t* Buffer = reinterpret_cast<uint8_t*>(kWakeupBuffer);
  for (unsigned Index = 0; Index < 0x1000; ++Index) Buffer[Index] = uint8_t(Index * 7 + 1);
  std::vector<uint8_t> Os(Buffer, Buffer + 0x1000);
  Collect({0, 1});
  EXPECT_NE(std::memcmp(Buffer, Os.data(), 0x1000), 0) << "the start-up code was not loaded";
  ASSERT_EQ(InstallEndOfPei(), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer, Os.data(), 0x1000), 0);
  EXPECT_EQ(WakeupBufferHob(Hobs())->HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(MpStartAllAps(Nothing, FALSE, nullptr, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer, Os.data(), 0x1000), 0);
}

// A second initialization in the same boot takes the processors over from
// the first and gives the APs the BSP's MTRRs as they are now.
TEST_F(MpBed, SecondInitializationTakesTheCollectedProcessorsOver) {
  Collect({0, 3, 1});
  const UINT64 CpuInfo = Data()->CpuInfoInHob;
  sim::Machine& M = sim::Machine::Current();
  M.Cpu(0).Msr[0x2FF] = 0xC00;
  ASSERT_EQ(MpInitLibInitialize(), EFI_SUCCESS);
  ASSERT_TRUE(Processors->Quiet());
  EXPECT_EQ(Data()->CpuInfoInHob, CpuInfo);
  EXPECT_EQ(Data()->CpuCount, 3u);
  EXPECT_EQ(Data()->InitFlag, (UINT32)ApInitDone);
  for (unsigned Index = 1; Index < 3; ++Index) EXPECT_EQ(M.Cpu(Index).Msr[0x2FF], 0xC00u);
  unsigned DataHobs = 0;
  for (const peitest::HobEntry& H : peitest::HobsOfType(Hobs(), EFI_HOB_TYPE_GUID_EXTENSION)) {
    DataHobs += CompareGuid(&reinterpret_cast<const EFI_HOB_GUID_TYPE*>(H.Address)->Name, &MpDataHobGuid);
  }
  EXPECT_EQ(DataHobs, 1u);
  EXPECT_EQ(MpStartAllAps(Nothing, FALSE, nullptr, 0, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(MpBed, LoopModesOutsideOneToThreeAreRefused) {
  UINT32 MonitorSize = 0;
  EXPECT_EQ(SelectApLoopMode(ApInHltLoop, &MonitorSize), ApInHltLoop);
  EXPECT_EQ(MonitorSize, 4u);
  EXPECT_EQ(SelectApLoopMode(ApInRunLoop, &MonitorSize), ApInRunLoop);
  // MWAIT without CPUID 1 ECX bit 3 falls back to HLT; with it the
  // monitor size is CPUID 5's.
  sim::CpuState& Cpu = sim::Machine::Current().Cpu(0);
  Cpu.Cpuid[{1, 0xFFFFFFFF}][2] &= ~8u;
  EXPECT_EQ(SelectApLoopMode(ApInMwaitLoop, &MonitorSize), ApInHltLoop);
  Cpu.Cpuid[{1, 0xFFFFFFFF}][2] |= 8u;
  Cpu.Cpuid[{5, 0xFFFFFFFF}] = {0x40, 0x40, 3, 0};
  EXPECT_EQ(SelectApLoopMode(ApInMwaitLoop, &MonitorSize), ApInMwaitLoop);
  EXPECT_EQ(MonitorSize, 0x40u);
  EXPECT_EQ(sim::StoppedAssertion([] {
              UINT32 Size;
              SelectApLoopMode(4, &Size);
            }),
            "Mode >= 1 && Mode <= 3");
}

}  // namespace
}  // namespace mptest
