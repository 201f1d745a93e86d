// Prelude from SEC to the DXE IPL: PEIMs entered through the PEIM entry
// library meet through PPIs and notifies, build HOBs and take memory, and
// the foundation moves to permanent memory and hands off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <PeiTestBed.h>

#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ResourcePublicationLib.h>
#include <Library/BaseLib.h>
#include <Ppi/CpuIo.h>
#include <Ppi/PciCfg2.h>
#include <Ppi/StatusCode.h>
#include <Ppi/MemoryDiscovered.h>

using peitest::HobsOfType;
using peitest::TestBed;
using peitest::WalkHobList;

namespace {

// One GUID ties together both test notifies, the PPI that B installs and the lookup D makes after
// migration. They all refer to this object, so the exchange in the first test depends on it
// staying shared.
EFI_GUID gTestPpiGuid = {0x2E0D6C41, 0x55A1, 0x4B7C, {0x8F, 0x13, 0x9A, 0x6B, 0x01, 0x7E, 0xC2, 0x33}};
EFI_GUID gTestHobGuid = {0x71C3A0B2, 0x0E4D, 0x4C19, {0xA5, 0x6F, 0x2B, 0x88, 0x90, 0x1D, 0x3E, 0x54}};

// Record of what the notify functions and PEIMs did, filled during a run and checked after it.
// Events holds pointers to string literals, so nothing here owns or frees the text.
struct Seen {
  std::vector<const char*> Events;
  VOID* CallbackPpi = nullptr;
  VOID* DispatchPpi = nullptr;
  bool MemoryDiscovered = false;
};
// Notify functions receive no test context, so they reach the current fixture through this
// pointer. It is non-null only between SetUp and TearDown, and a notify that ran outside that
// window would dereference null.
Seen* gSeen = nullptr;

EFI_STATUS EFIAPI OnTestPpiCallback(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID* Ppi) {
  gSeen->Events.push_back("callback");
  gSeen->CallbackPpi = Ppi;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnTestPpiDispatch(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID* Ppi) {
  gSeen->Events.push_back("dispatch");
  gSeen->DispatchPpi = Ppi;
  return EFI_SUCCESS;
}

// Sets a flag as well as logging the event, because PEIM D checks from inside the run that this
// notify has already happened.
EFI_STATUS EFIAPI OnMemoryDiscovered(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  gSeen->Events.push_back("memory");
  gSeen->MemoryDiscovered = true;
  return EFI_SUCCESS;
}

// Descriptors of PEIMs live in their images: globals here.
EFI_PEI_NOTIFY_DESCRIPTOR gNotifies[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gTestPpiGuid, OnTestPpiCallback},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &gTestPpiGuid, OnTestPpiDispatch},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMemoryDiscoveredPpiGuid,
     OnMemoryDiscovered},
};

// The tests compare only the address of this variable with what notifies and lookups deliver; its
// value is never checked.
UINT32 gTestPpiInterface = 0x600DF00D;
EFI_PEI_PPI_DESCRIPTOR gTestPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gTestPpiGuid,
                                   &gTestPpiInterface};

EFI_PEI_CPU_IO_PPI gPlatformCpuIo;  // only its address matters
EFI_PEI_PCI_CFG2_PPI gPlatformPciCfg;

// googletest constructs a new fixture for each test, so Seen_ starts empty every time and events
// cannot leak from one test into the next.
class PreludeTest : public testing::Test {
 protected:
  void SetUp() override { gSeen = &Seen_; }
  void TearDown() override { gSeen = nullptr; }
  Seen Seen_;
};

TEST_F(PreludeTest, PeimsMeetThroughPpisMoveToMemoryAndHandOff) {
  TestBed Bed;
  // The PEIM lambdas capture these locals by reference and run inside Bed.Run, so they must stay
  // alive until that call is over.
  UINT64 PagesBeforeMigration = 0;
  UINT64 PagesAfterMigration = 0;
  VOID* Pool = nullptr;

  // A: registers for the test PPI (both kinds) and for permanent memory.
  Bed.AddPeim([](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) { return PeiServicesNotifyPpi(gNotifies); });

  // B: installs the test PPI; A's callback runs inside the install, A's
  // dispatch notify only after B has returned. B also builds HOBs, takes
  // pool, and puts a platform CPU I/O PPI into the services table.
  Bed.AddPeim([&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
    // Logged before the install so that a synchronous callback must land between this entry and "B
    // returns". A callback deferred until after B would change the recorded order.
    gSeen->Events.push_back("B installs");
    EXPECT_EQ(PeiServicesInstallPpi(&gTestPpi), EFI_SUCCESS);
    gSeen->Events.push_back("B returns");
    UINT64 Data = 0x1122334455667788ULL;
    EXPECT_NE(BuildGuidDataHob(&gTestHobGuid, &Data, sizeof(Data)), nullptr);
    // Describes 16 MB starting at 1 MB, that is 0x100000 up to 0x1100000. Later checks only count
    // this HOB, so the range need not match the bed's permanent memory.
    BuildResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, EFI_RESOURCE_ATTRIBUTE_PRESENT, 0x100000, 0x1000000);
    Pool = AllocatePool(100);
    EXPECT_NE(Pool, nullptr);
    ((EFI_PEI_SERVICES*)*PeiServices)->CpuIo = &gPlatformCpuIo;
    ((EFI_PEI_SERVICES*)*PeiServices)->PciCfg = &gPlatformPciCfg;
    return EFI_SUCCESS;
  });

  // C: publishes permanent memory and takes pages from it before migration.
  Bed.AddPeim([&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
    // The bed's whole block is published, which is why the hand-off table's memory bottom and top
    // can later be compared with exactly these bounds.
    EXPECT_EQ(PublishPermanentMemory((UINTN)Bed.PermanentMemory(), Bed.PermanentMemorySize()), EFI_SUCCESS);
    PagesBeforeMigration = (UINTN)AllocatePages(2);
    return EFI_SUCCESS;
  });

  // D: runs from permanent memory.
  Bed.AddPeim([&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
    EXPECT_TRUE(gSeen->MemoryDiscovered);
    EXPECT_EQ((*PeiServices)->CpuIo, &gPlatformCpuIo) << "a PEIM's CPU I/O PPI survives the re-entry";
    EXPECT_EQ((*PeiServices)->PciCfg, &gPlatformPciCfg) << "so does its PCI configuration PPI";
    // Every other slot (and the header) is the running image's template again.
    EFI_PEI_SERVICES Expected = gPreludeServicesTemplate;
    // Puts B's two replacements into a copy of the template, so the byte comparison below
    // tolerates those two slots and no other difference.
    Expected.CpuIo = &gPlatformCpuIo;
    Expected.PciCfg = &gPlatformPciCfg;
    EXPECT_EQ(std::memcmp(*PeiServices, &Expected, sizeof(Expected)), 0);
    EXPECT_EQ(GetPeiServicesTablePointer(), PeiServices);
    VOID* Located = nullptr;
    // B installed this PPI before migration, so finding it here shows that the PPI database
    // survived the move. The interface is a global of the test, hence its address is unchanged.
    EXPECT_EQ(PeiServicesLocatePpi(&gTestPpiGuid, 0, nullptr, &Located), EFI_SUCCESS);
    EXPECT_EQ(Located, &gTestPpiInterface);
    PagesAfterMigration = (UINTN)AllocatePages(1);
    return EFI_SUCCESS;
  });

  const EFI_HOB_HANDOFF_INFO_TABLE* HandOffPhit = nullptr;
  Bed.OnHandOff([&](const EFI_PEI_SERVICES** PeiServices, EFI_PEI_HOB_POINTERS HobList) {
    // Only the pointer is kept. The list itself lies in the bed's permanent memory, so it can be
    // walked after Run as long as Bed exists.
    HandOffPhit = HobList.HandoffInformationTable;
    IA32_DESCRIPTOR Idtr;
    ReadIdtr(&Idtr);
    // Base sits at offset 2 of a packed 10-byte descriptor. Copying it gives an aligned variable
    // that the googletest macros can bind by reference.
    UINTN IdtBase = Idtr.Base;
    EXPECT_EQ(*(UINTN*)(IdtBase - 8), (UINTN)PeiServices) << "the services pointer sits below the IDT";
    EXPECT_GE(IdtBase, (UINTN)Bed.PermanentMemory()) << "the IDT moved to permanent memory";
  });

  sim::Stop Stop = Bed.Run();
  ASSERT_TRUE(Bed.HandOff().Reached) << Stop.DebugLog;
  EXPECT_EQ(Bed.Migrations, 1u);
  EXPECT_NE(Stop.DebugLog.find("DXE IPL Entry"), std::string::npos) << Stop.DebugLog;

  std::vector<const char*> Expected = {"B installs", "callback", "B returns", "dispatch", "memory"};
  // Fatal on a mismatch, because the loop below indexes the recorded events by the expected count
  // and would read past the end of a shorter list.
  ASSERT_EQ(Seen_.Events.size(), Expected.size());
  for (size_t Index = 0; Index < Expected.size(); Index++) {
    // Compares the text, since equal string literals need not share one address.
    EXPECT_STREQ(Seen_.Events[Index], Expected[Index]);
  }
  EXPECT_EQ(Seen_.CallbackPpi, &gTestPpiInterface);
  EXPECT_EQ(Seen_.DispatchPpi, &gTestPpiInterface);

  // The HOB list was handed over from permanent memory and is sound.
  const uint8_t* Memory = Bed.PermanentMemory();
  ASSERT_NE(HandOffPhit, nullptr);
  EXPECT_GE((const uint8_t*)HandOffPhit, Memory);
  // The upper bound is exclusive: the table must start below the end address, while EfiMemoryTop
  // equals that end address.
  EXPECT_LT((const uint8_t*)HandOffPhit, Memory + Bed.PermanentMemorySize());
  EXPECT_EQ(HandOffPhit->EfiMemoryBottom, (UINTN)Memory);
  EXPECT_EQ(HandOffPhit->EfiMemoryTop, (UINTN)Memory + Bed.PermanentMemorySize());
  auto Hobs = WalkHobList(HandOffPhit);
  EXPECT_EQ(HobsOfType(Hobs, EFI_HOB_TYPE_GUID_EXTENSION).size(), 1u);
  EXPECT_EQ(HobsOfType(Hobs, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR).size(), 1u);
  EXPECT_GE(HobsOfType(Hobs, EFI_HOB_TYPE_MEMORY_POOL).size(), 1u);

  // Pages: before migration at the top of the installed memory; after it
  // just below what was taken before (the IDT copy in between).
  EXPECT_EQ(PagesBeforeMigration % EFI_PAGE_SIZE, 0u);
  // Pages are handed out downwards. With a page-aligned top T and 4 KB pages, the two early pages
  // start at T - 0x2000, so a later single page can start no higher than T - 0x3000.
  EXPECT_LT(PagesAfterMigration, PagesBeforeMigration);
  std::vector<std::pair<UINT64, UINT64>> Allocations;
  for (const auto& Hob : HobsOfType(Hobs, EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
    auto* Allocation = (const EFI_HOB_MEMORY_ALLOCATION*)Hob.Address;
    Allocations.push_back({Allocation->AllocDescriptor.MemoryBaseAddress, Allocation->AllocDescriptor.MemoryLength});
  }
  // Matches base and length exactly. The two-page request must therefore appear as one HOB of
  // 0x2000 bytes; two HOBs of 0x1000 would not satisfy it.
  auto Has = [&](UINT64 Base, UINT64 Length) {
    for (auto& A : Allocations) {
      if (A.first == Base && A.second == Length) return true;
    }
    return false;
  };
  EXPECT_TRUE(Has(PagesBeforeMigration, 2 * EFI_PAGE_SIZE));
  EXPECT_TRUE(Has(PagesAfterMigration, EFI_PAGE_SIZE));
  EXPECT_TRUE(Has((UINTN)Memory, (Bed.Layout().StackSize))) << "the stack HOB of the moved stack";
  // D's page is the lowest allocation from the top, so free memory must end exactly where that
  // page begins.
  EXPECT_EQ(HandOffPhit->EfiFreeMemoryTop, PagesAfterMigration);
}

// Permanent memory is still published here, so the run gets past the memory assertion and the
// missing DXE IPL is what stops it.
TEST_F(PreludeTest, WithoutDxeIplTheStatusAssertionStopsPrelude) {
  TestBed Bed;
  Bed.WithoutDxeIpl();
  Bed.AddPeim([&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
    return PublishPermanentMemory((UINTN)Bed.PermanentMemory(), Bed.PermanentMemorySize());
  });
  sim::Stop Stop = Bed.Run();
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_FALSE(Bed.HandOff().Reached);
  EXPECT_NE(Stop.DebugLog.find("ASSERT_EFI_ERROR (Status = "), std::string::npos) << Stop.DebugLog;
  EXPECT_NE(Stop.DebugLog.find("!EFI_ERROR (Status)"), std::string::npos);
  EXPECT_EQ(Stop.DebugLog.find("DXE IPL Entry"), std::string::npos);
}

// Each block has its own bed, and neither publishes memory. The first must stop at the assertion;
// the second differs only in its boot mode and must reach the hand-off.
TEST_F(PreludeTest, HandOffWithoutPermanentMemoryAssertsUnlessS3Resume) {
  {
    TestBed Bed;
    sim::Stop Stop = Bed.Run();
    EXPECT_FALSE(Bed.HandOff().Reached);
    // ASSERT stringizes its expression after macro expansion, so TRUE appears as its definition in
    // Base.h. Respelling that macro, even with the same value, would break this match.
    EXPECT_NE(Stop.DebugLog.find("PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1))"), std::string::npos)
        << Stop.DebugLog;
  }
  {
    TestBed Bed;
    Bed.AddPeim([](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) { return PeiServicesSetBootMode(BOOT_ON_S3_RESUME); });
    sim::Stop Stop = Bed.Run();
    EXPECT_TRUE(Bed.HandOff().Reached) << Stop.DebugLog;
    EXPECT_EQ(Bed.HandOff().HobList.HandoffInformationTable->BootMode, (UINT32)BOOT_ON_S3_RESUME);
  }
}

TEST_F(PreludeTest, SmallServicesOnTheRunningFoundation) {
  TestBed Bed;
  Bed.AddPeim([](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
    EXPECT_EQ((*PeiServices)->Hdr.Signature, 0x5652455320494550ULL);
    EXPECT_EQ((*PeiServices)->Hdr.Revision, 0x00010028u);
    EXPECT_EQ((*PeiServices)->Hdr.HeaderSize, 240u);
    EXPECT_EQ(PeiServicesGetBootMode(nullptr), EFI_INVALID_PARAMETER);
    // Starts from a value other than the expected mode, so a call that returned success without
    // writing the result would be caught.
    EFI_BOOT_MODE Mode = 0xFF;
    EXPECT_EQ(PeiServicesGetBootMode(&Mode), EFI_SUCCESS);
    EXPECT_EQ(Mode, (UINT32)BOOT_WITH_FULL_CONFIGURATION);
    EXPECT_EQ(PeiServicesResetSystem(), EFI_NOT_AVAILABLE_YET);
    PeiServicesResetSystem2(EfiResetCold, EFI_SUCCESS, 0, nullptr);  // comes back
    EXPECT_EQ((*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, 0x03020000, 0, nullptr, nullptr),
              EFI_NOT_AVAILABLE_YET);
    // The default CPU I/O and PCI configuration PPIs offer nothing yet.
    EFI_PEI_CPU_IO_PPI* CpuIo = (*PeiServices)->CpuIo;
    UINT8 Byte = 0;
    EXPECT_EQ(CpuIo->Io.Read(PeiServices, CpuIo, EfiPeiCpuIoWidthUint8, 0x80, 1, &Byte), EFI_NOT_AVAILABLE_YET);
    // This accessor returns the data itself and has no status to fail with, so "nothing available"
    // shows up as zero.
    EXPECT_EQ(CpuIo->IoRead32(PeiServices, CpuIo, 0xCFC), 0u);
    EXPECT_EQ((*PeiServices)->PciCfg->Read(PeiServices, (*PeiServices)->PciCfg, EfiPeiPciCfgWidthUint32, 0, &Byte),
              EFI_NOT_AVAILABLE_YET);
    EXPECT_EQ((*PeiServices)->PciCfg->Segment, 0);
    // No PEIM publishes memory in this test, so the S3 boot mode is what lets the run reach the
    // hand-off. It is set last because the default mode is checked above.
    return PeiServicesSetBootMode(BOOT_ON_S3_RESUME);
  });
  sim::Stop Stop = Bed.Run();
  EXPECT_TRUE(Bed.HandOff().Reached) << Stop.DebugLog;
}

struct StatusCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
};
// Gives RecordStatusCode, which has no context argument of its own, a place to store reports. It
// must point to a live vector before Run starts.
std::vector<StatusCode>* gStatusCodes = nullptr;

EFI_STATUS EFIAPI RecordStatusCode(CONST EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32, CONST EFI_GUID*, CONST EFI_STATUS_CODE_DATA*) {
  gStatusCodes->push_back({Type, Value});
  return EFI_SUCCESS;
}

TEST_F(PreludeTest, ResetWithoutAResetPpiIsReportedAsAnError) {
  // SEC hands over a status-code PPI, so the reports can be seen.
  std::vector<StatusCode> Codes;
  gStatusCodes = &Codes;
  // Static storage keeps the interface address handed to the bed valid for the whole run and
  // beyond it.
  static EFI_PEI_PROGRESS_CODE_PPI Router = {RecordStatusCode};
  TestBed Bed;
  Bed.AddSecPpi(&gEfiPeiStatusCodePpiGuid, &Router);
  Bed.AddPeim([](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
    EXPECT_EQ(PeiServicesResetSystem(), EFI_NOT_AVAILABLE_YET);
    PeiServicesResetSystem2(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    return PeiServicesSetBootMode(BOOT_ON_S3_RESUME);
  });
  sim::Stop Stop = Bed.Run();
  // Codes is a local vector, so the global is cleared before it can dangle; the checks below read
  // the vector directly.
  gStatusCodes = nullptr;
  EXPECT_TRUE(Bed.HandOff().Reached) << Stop.DebugLog;
  // The PEIM makes two reset calls and each must yield one report. The exact count also means that
  // no other status code reached the router during the run.
  ASSERT_EQ(Codes.size(), 2u);
  for (const StatusCode& Code : Codes) {
    EXPECT_EQ(Code.Type, 0x40000002u);
    EXPECT_EQ(Code.Value, 0x03021000u);
  }
}

}  // namespace
