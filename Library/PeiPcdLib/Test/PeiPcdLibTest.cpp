// The PEI PCD library against a stand-in token-number PCD PPI: every call
// must reach the member at the right place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <PeiTestBed.h>

#include <Library/PcdLib.h>

using peitest::BareFoundation;

namespace {

EFI_GUID TokenPcdPpiGuid = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

// Holds the calls in the order they were made, so a missing, doubled or misplaced call changes the
// list.
std::vector<std::string> gCalls;
UINT8 gPointerDatum = 0;

// The getters put a mark of their width in the high digits and add the token, so token 2 gives
// 0x82 here and 0x1602 from Get16.
UINT8 EFIAPI Get8(UINTN Token) { gCalls.push_back("Get8"); return (UINT8)(0x80 + Token); }
UINT16 EFIAPI Get16(UINTN Token) { gCalls.push_back("Get16"); return (UINT16)(0x1600 + Token); }
UINT32 EFIAPI Get32(UINTN Token) { gCalls.push_back("Get32"); return 0x32000000u + (UINT32)Token; }
UINT64 EFIAPI Get64(UINTN Token) { gCalls.push_back("Get64"); return 0x6400000000000000ULL + Token; }
VOID* EFIAPI GetPtr(UINTN) { gCalls.push_back("GetPtr"); return &gPointerDatum; }
BOOLEAN EFIAPI GetBool(UINTN Token) { gCalls.push_back("GetBool"); return (BOOLEAN)(Token & 1); }
// Setters log the value in decimal; the token is not recorded.
EFI_STATUS EFIAPI Set8(UINTN, UINT8 Value) { gCalls.push_back("Set8=" + std::to_string(Value)); return EFI_SUCCESS; }
EFI_STATUS EFIAPI Set16(UINTN, UINT16 Value) { gCalls.push_back("Set16=" + std::to_string(Value)); return EFI_SUCCESS; }
// A status other than success shows that the library hands the PPI's result back unchanged.
EFI_STATUS EFIAPI Set32(UINTN, UINT32 Value) { gCalls.push_back("Set32=" + std::to_string(Value)); return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Set64(UINTN, UINT64 Value) { gCalls.push_back("Set64=" + std::to_string(Value)); return EFI_SUCCESS; }
EFI_STATUS EFIAPI SetBool(UINTN, BOOLEAN Value) { gCalls.push_back("SetBool=" + std::to_string(Value)); return EFI_INVALID_PARAMETER; }
VOID EFIAPI Unexpected() { gCalls.push_back("wrong member"); }

// The 31 members in their order; the ones the library must not call are
// traps.
struct StandInPcdPpi {
  VOID* Member[31];
};

StandInPcdPpi MakePpi() {
  StandInPcdPpi Ppi;
  // Every slot becomes a trap first; the lines below then replace just the members the library may
  // call.
  for (VOID*& Member : Ppi.Member) Member = (VOID*)Unexpected;
  Ppi.Member[1] = (VOID*)Get8;
  Ppi.Member[2] = (VOID*)Get16;
  Ppi.Member[3] = (VOID*)Get32;
  Ppi.Member[4] = (VOID*)Get64;
  Ppi.Member[5] = (VOID*)GetPtr;
  Ppi.Member[6] = (VOID*)GetBool;
  Ppi.Member[15] = (VOID*)Set8;
  Ppi.Member[16] = (VOID*)Set16;
  Ppi.Member[17] = (VOID*)Set32;
  Ppi.Member[18] = (VOID*)Set64;
  // Slot 19 is passed over and stays a trap, so a table index that is off by one logs "wrong
  // member".
  Ppi.Member[20] = (VOID*)SetBool;
  return Ppi;
}

TEST(PeiPcdLib, CallsTheTokenPpiByPosition) {
  BareFoundation Foundation;
  // Static, because the static descriptor below keeps a pointer to it.
  static StandInPcdPpi Ppi = MakePpi();
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &TokenPcdPpiGuid, &Ppi};
  ASSERT_EQ(PeiInstallPpi(Foundation.Services(), &Descriptor), EFI_SUCCESS);
  gCalls.clear();

  EXPECT_EQ(LibPcdGet8(2), 0x82);
  EXPECT_EQ(LibPcdGet16(2), 0x1602);
  // The macro reaches LibPcdGet16 with the PCD's own token, here 2, which is why Get16 appears
  // twice in the expected list.
  EXPECT_EQ(PcdGet16(PcdHostBridgeDeviceId), 0x1602);
  EXPECT_EQ(LibPcdGet32(5), 0x32000005u);
  EXPECT_EQ(LibPcdGet64(6), 0x6400000000000006ULL);
  EXPECT_EQ(LibPcdGetPtr(7), &gPointerDatum);
  EXPECT_EQ(LibPcdGetBool(9), TRUE);
  EXPECT_EQ(LibPcdSet8(1, 8), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet16(1, 16), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSet32(1, 32), EFI_NOT_FOUND);
  EXPECT_EQ(LibPcdSet64(1, 64), EFI_SUCCESS);
  EXPECT_EQ(LibPcdSetBool(1, TRUE), EFI_INVALID_PARAMETER);
  std::vector<std::string> Expected = {"Get8", "Get16", "Get16", "Get32", "Get64", "GetPtr", "GetBool",
                                       "Set8=8", "Set16=16", "Set32=32", "Set64=64", "SetBool=1"};
  EXPECT_EQ(gCalls, Expected);
}

TEST(PeiPcdLib, AMissingPpiIsAsserted) {
  BareFoundation Foundation;
  // With no PPI installed, GetPcdPpi asserts on the lookup status before the null pointer is used.
  sim::Stop Stop = sim::RunUntilStop([] { LibPcdGet32(1); });
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("!EFI_ERROR (Status)"), std::string::npos) << Stop.DebugLog;
}

}  // namespace
