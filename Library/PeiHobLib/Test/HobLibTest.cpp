// The HOB readers and builders of PEI images, on a bare foundation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <PeiTestBed.h>

#include <Guid/MemoryAllocationHob.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>

using peitest::BareFoundation;
using peitest::HobsOfType;
using peitest::WalkHobList;

namespace {

EFI_GUID gNameA = {0xA0A0A0A0, 0xA0A0, 0xA0A0, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID gNameB = {0xB0B0B0B0, 0xB0B0, 0xB0B0, {8, 7, 6, 5, 4, 3, 2, 1}};

// Calls the fixed-size builders once each, then walks the raw list and checks the order, the
// lengths and the fields.
TEST(PeiHobLib, BuildersLayOutTheirHobs) {
  BareFoundation Foundation(0x40000);
  // With zeroed attributes the volume asks for 1 << 0 = 1 byte, raised to 8, which this 16-byte
  // alignment satisfies.
  alignas(16) static EFI_FIRMWARE_VOLUME_HEADER Fv;
  std::memset(&Fv, 0, sizeof(Fv));

  BuildResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, 0x7, 0x100000, 0x7F00000);
  BuildFvHob((UINTN)&Fv, 0x1000);
  BuildFv2Hob((UINTN)&Fv, 0x1000, &gNameA, &gNameB);
  BuildCpuHob(36, 16);
  BuildStackHob(0x200000, 0x20000);
  BuildMemoryAllocationHob(0x300000, 0x3000, EfiACPIMemoryNVS);

  auto Hobs = WalkHobList(GetHobList());
  // Six built HOBs plus the hand-off HOB in front and the end marker behind; the first built one
  // is therefore at index 1.
  ASSERT_EQ(Hobs.size(), 8u);
  const uint16_t Types[] = {1, 3, 5, 9, 6, 2, 2, 0xFFFF};
  // Lengths include the 8-byte header. The CPU HOB, for instance, is 8 + 1 + 1 + 6 reserved bytes
  // = 16.
  const uint16_t Lengths[] = {56, 48, 24, 56, 16, 48, 48, 8};
  for (size_t Index = 0; Index < Hobs.size(); Index++) {
    EXPECT_EQ(Hobs[Index].Type, Types[Index]) << Index;
    EXPECT_EQ(Hobs[Index].Length, Lengths[Index]) << Index;
  }
  auto* Resource = (const EFI_HOB_RESOURCE_DESCRIPTOR*)Hobs[1].Address;
  EXPECT_TRUE(IsZeroGuid(&Resource->Owner));
  EXPECT_EQ(Resource->ResourceAttribute, 0x7u);
  EXPECT_EQ(Resource->PhysicalStart, 0x100000u);
  EXPECT_EQ(Resource->ResourceLength, 0x7F00000u);
  auto* Fv2 = (const EFI_HOB_FIRMWARE_VOLUME2*)Hobs[3].Address;
  EXPECT_TRUE(CompareGuid(&Fv2->FvName, &gNameA));
  EXPECT_TRUE(CompareGuid(&Fv2->FileName, &gNameB));
  auto* Cpu = (const EFI_HOB_CPU*)Hobs[4].Address;
  EXPECT_EQ(Cpu->SizeOfMemorySpace, 36);
  EXPECT_EQ(Cpu->SizeOfIoSpace, 16);
  for (UINT8 Byte : Cpu->Reserved) EXPECT_EQ(Byte, 0);
  auto* Stack = (const EFI_HOB_MEMORY_ALLOCATION*)Hobs[5].Address;
  EXPECT_TRUE(CompareGuid(&Stack->AllocDescriptor.Name, &gEfiHobMemoryAllocStackGuid));
  EXPECT_EQ(Stack->AllocDescriptor.MemoryType, EfiBootServicesData);
  auto* Allocation = (const EFI_HOB_MEMORY_ALLOCATION*)Hobs[6].Address;
  EXPECT_TRUE(IsZeroGuid(&Allocation->AllocDescriptor.Name));
  EXPECT_EQ(Allocation->AllocDescriptor.MemoryType, EfiACPIMemoryNVS);
  EXPECT_EQ(Allocation->AllocDescriptor.MemoryLength, 0x3000u);
}

// Covers both ends of the allowed data size and the first size beyond it. The foundation is made
// large because the biggest HOB alone takes nearly 64 KiB.
TEST(PeiHobLib, GuidHobSizes) {
  BareFoundation Foundation(0x40000);
  VOID* Empty = BuildGuidHob(&gNameA, 0);
  VOID* Largest = BuildGuidHob(&gNameB, 0xFFE0);
  ASSERT_NE(Empty, nullptr);
  ASSERT_NE(Largest, nullptr);
  auto Hobs = WalkHobList(GetHobList());
  EXPECT_EQ(Hobs[1].Length, 24);
  EXPECT_EQ(Hobs[2].Length, 0xFFF8);
  // Even without data the returned pointer lies just past the 24 bytes of header and name.
  EXPECT_EQ(Empty, Hobs[1].Address + 24);

  // One byte over the limit of 0xFFE0 has to stop at the assertion.
  sim::Stop Stop = sim::RunUntilStop([] { BuildGuidHob(&gNameA, 0xFFE1); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))"), std::string::npos)
      << Stop.DebugLog;
  // The hand-off HOB, the two built above and the end marker: the refused request added nothing.
  EXPECT_EQ(WalkHobList(GetHobList()).size(), 4u);
}

// Puts a HOB of another name between two with the same name, so the search has to skip one and
// still find both in order of creation.
TEST(PeiHobLib, GuidHobsAreFoundByName) {
  BareFoundation Foundation;
  UINT32 First = 1, Second = 2, Third = 3;
  BuildGuidDataHob(&gNameA, &First, sizeof(First));
  BuildGuidDataHob(&gNameB, &Second, sizeof(Second));
  VOID* ThirdCopy = BuildGuidDataHob(&gNameA, &Third, sizeof(Third));
  EXPECT_EQ(*(UINT32*)ThirdCopy, 3u);

  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8*)GetFirstGuidHob(&gNameA);
  ASSERT_NE(Hob.Raw, nullptr);
  EXPECT_EQ(*(UINT32*)GET_GUID_HOB_DATA(Hob), 1u);
  // 24 + 4 = 28 bytes is rounded up to a 32-byte HOB, which leaves 32 - 24 = 8 bytes of data.
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(Hob), 8);  // raised to 8 bytes
  // The search goes on from the HOB after the match; starting at the match itself would return it
  // again.
  Hob.Raw = (UINT8*)GetNextGuidHob(&gNameA, GET_NEXT_HOB(Hob));
  ASSERT_NE(Hob.Raw, nullptr);
  EXPECT_EQ(*(UINT32*)GET_GUID_HOB_DATA(Hob), 3u);
  EXPECT_EQ(GetNextGuidHob(&gNameA, GET_NEXT_HOB(Hob)), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_CPU), nullptr);
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_HANDOFF), GetHobList());
}

// The end marker must be recognised before any step is taken, since nothing valid follows this
// lone header on the stack.
TEST(PeiHobLib, AListThatIsOnlyItsEnd) {
  BareFoundation Foundation;
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_HANDOFF, &End), nullptr);
  EXPECT_EQ(GetNextGuidHob(&gNameA, &End), nullptr);
}

TEST(PeiHobLib, BootModeFromTheHandOffHob) {
  BareFoundation Foundation;
  Foundation.Phit()->BootMode = BOOT_ON_S3_RESUME;
  EXPECT_EQ(GetHobBootMode(), (UINT32)BOOT_ON_S3_RESUME);
}

TEST(PeiHobLib, AnFvBreakingItsAlignmentGetsNoHob) {
  BareFoundation Foundation;
  alignas(16) static UINT8 Buffer[sizeof(EFI_FIRMWARE_VOLUME_HEADER) + 16];
  // Buffer is 16-aligned, so 8 bytes in gives an address that passes the minimum of 8 but fails
  // 16. The 16 extra bytes in Buffer leave room for this offset.
  auto* Fv = (EFI_FIRMWARE_VOLUME_HEADER*)(Buffer + 8);  // 8-aligned, not 16
  std::memset(Fv, 0, sizeof(*Fv));
  // The field holds the exponent: 1 << 4 = 16.
  Fv->Attributes = 4u << EFI_FVB2_ALIGNMENT_SHIFT;  // asks for 16

  sim::Stop Stop = sim::RunUntilStop([&] { BuildFvHob((UINTN)Fv, 0x2000); });
  EXPECT_TRUE(Stop.Stopped);
  char Line[160];
  std::snprintf(Line, sizeof(Line), "Unaligned FvImage found at 0x%lX:0x2000, the required alignment is 0x10",
                (unsigned long)(UINTN)Fv);
  EXPECT_NE(Stop.DebugLog.find(Line), std::string::npos) << Stop.DebugLog;
  EXPECT_TRUE(HobsOfType(WalkHobList(GetHobList()), EFI_HOB_TYPE_FV).empty());

  // The same address is now accepted, because the weak-alignment flag ends the check before the
  // exponent is looked at.
  Fv->Attributes |= EFI_FVB2_WEAK_ALIGNMENT;
  BuildFvHob((UINTN)Fv, 0x2000);
  EXPECT_EQ(HobsOfType(WalkHobList(GetHobList()), EFI_HOB_TYPE_FV).size(), 1u);
}

TEST(PeiHobLib, AllocationHobsMustBePageAligned) {
  BareFoundation Foundation;
  // The base lies 0x800 into a page, while the length is a whole page, so only the base breaks the
  // rule.
  sim::Stop Stop = sim::RunUntilStop([] { BuildStackHob(0x200800, 0x1000); });
  // The assertion text is logged with its macros expanded, which is why the value of EFI_PAGE_SIZE
  // appears here instead of its name.
  EXPECT_NE(Stop.DebugLog.find("((BaseAddress & (0x00001000 - 1)) == 0) && ((Length & (0x00001000 - 1)) == 0)"),
            std::string::npos)
      << Stop.DebugLog;
}

// The request is within the size limit of BuildGuidHob, but its 24 + 0x200 = 536 bytes do not fit
// into a foundation of 0x100. The service therefore fails, and the assertion in InternalCreateHob
// fires.
TEST(PeiHobLib, AFullListIsAsserted) {
  BareFoundation Foundation(0x100);
  sim::Stop Stop = sim::RunUntilStop([] { BuildGuidHob(&gNameA, 0x200); });
  EXPECT_NE(Stop.DebugLog.find("Hob != ((void *) 0)"), std::string::npos) << Stop.DebugLog;
}

}  // namespace
