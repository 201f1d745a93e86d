// The services-table pointer in the 8 bytes below the IDT, and its move with
// the IDT into permanent memory.
#include <gtest/gtest.h>

#include <cstring>

#include <PeiTestBed.h>

#include <Library/BaseLib.h>
#include <Library/PeiServicesTablePointerLib.h>

using peitest::BareFoundation;
using peitest::HobsOfType;
using peitest::WalkHobList;

namespace {

// Reads the register on each call instead of keeping the base, so base minus 8 is the slot of the
// IDT now in force.
UINTN IdtBase() {
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  return Idtr.Base;
}

TEST(PeiServicesTablePointer, LivesBelowTheIdt) {
  BareFoundation Foundation;
  EXPECT_EQ(GetPeiServicesTablePointer(), Foundation.Services());
  EXPECT_EQ(*(UINTN*)(IdtBase() - 8), (UINTN)Foundation.Services());

  // Other serves only as a distinct address. Its null content does no harm, because the setter and
  // the getter test and pass on the outer pointer without following it.
  const EFI_PEI_SERVICES* Other = nullptr;
  SetPeiServicesTablePointer(&Other);
  EXPECT_EQ(*(UINTN*)(IdtBase() - 8), (UINTN)&Other);
  EXPECT_EQ(GetPeiServicesTablePointer(), &Other);
}

TEST(PeiServicesTablePointer, NullIsAssertedBothWays) {
  BareFoundation Foundation;
  // The setter asserts before it touches the slot, and the message shows NULL as the macro expands
  // it.
  sim::Stop Stop = sim::RunUntilStop([] { SetPeiServicesTablePointer(nullptr); });
  EXPECT_NE(Stop.DebugLog.find("PeiServicesTablePointer != ((void *) 0)"), std::string::npos) << Stop.DebugLog;

  *(UINTN*)(IdtBase() - 8) = 0;
  // The zero was stored straight into the slot because the setter asserts on a null argument; here
  // the getter meets it.
  Stop = sim::RunUntilStop([] { GetPeiServicesTablePointer(); });
  EXPECT_NE(Stop.DebugLog.find("PeiServices != ((void *) 0)"), std::string::npos) << Stop.DebugLog;
}

TEST(PeiServicesTablePointer, MigrationCopiesPointerAndIdtIntoPages) {
  BareFoundation Foundation;
  Foundation.InstallMemory(0x10000);
  IA32_DESCRIPTOR Before;
  ReadIdtr(&Before);
  UINTN OldBase = Before.Base;
  UINT16 Limit = Before.Limit;
  // An IDT limit is the offset of the last byte, so the table has Limit + 1 bytes and the loop
  // includes Limit. Multiplying by 7 gives neighbouring bytes different values (index 37 gives
  // 259, stored as 3), so a shifted copy would not compare equal.
  for (UINTN Index = 0; Index <= Limit; Index++) {
    ((UINT8*)OldBase)[Index] = (UINT8)(Index * 7);
  }

  MigratePeiServicesTablePointer();

  IA32_DESCRIPTOR After;
  ReadIdtr(&After);
  UINTN NewBase = After.Base;
  EXPECT_EQ(After.Limit, Limit);
  EXPECT_NE(NewBase, OldBase);
  EXPECT_EQ(std::memcmp((const void*)NewBase, (const void*)OldBase, Limit + 1), 0);
  EXPECT_EQ(GetPeiServicesTablePointer(), Foundation.Services());

  auto Allocations = HobsOfType(WalkHobList(Foundation.Phit()), EFI_HOB_TYPE_MEMORY_ALLOCATION);
  ASSERT_EQ(Allocations.size(), 1u);
  auto* Hob = (const EFI_HOB_MEMORY_ALLOCATION*)Allocations[0].Address;
  EXPECT_EQ(Hob->AllocDescriptor.MemoryBaseAddress + 8, NewBase) << "the IDT starts 8 bytes into the pages";
  // Limit + 9 is the 8-byte pointer plus the Limit + 1 bytes of the table. A limit of 0x10F would
  // need 280 bytes, which rounds up to one 4096-byte page.
  EXPECT_EQ(Hob->AllocDescriptor.MemoryLength, EFI_PAGES_TO_SIZE(EFI_SIZE_TO_PAGES((UINT64)Limit + 9)));
  EXPECT_EQ(Hob->AllocDescriptor.MemoryType, EfiBootServicesCode);
}

}  // namespace
