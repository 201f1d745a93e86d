// Configuration tables, variables read into pool, and the driver-model
// helpers.
#include "UefiLibTestSupport.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>

namespace {

// Checks the configuration-table, variable and driver-model helpers by setting up firmware state
// through the service tables and then calling the helper. Output parameters are often filled with
// stale values first, so that a helper which fails without clearing them is noticed. Pool counts
// and recorded priority violations serve as checks on side effects.
class VariableHelperTest : public UefiLibraryTest {};

TEST_F(VariableHelperTest, ReadsAVariableIntoPool) {
  UINT16 Order[] = {1, 2, 3};
  gRT->SetVariable((CHAR16 *)u"BootOrder", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof Order,
                   Order);
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetGlobalVariableAllocated(u"BootOrder", &Value, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof Order);
  EXPECT_EQ(static_cast<UINT16 *>(Value)[2], 3);
  FreePool(Value);

  // Non-null and non-zero starting values show that a failed lookup really resets both outputs.
  Value = &Size;
  Size = 5;
  EXPECT_EQ(GetGlobalVariableAllocated(u"Absent", &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);

  // The variable still exists, so the size query succeeds and the single forced failure hits the
  // buffer allocation.
  hostfw::FailAllocations(0, 1);
  EXPECT_EQ(GetGlobalVariableAllocated(u"BootOrder", &Value, &Size), EFI_OUT_OF_RESOURCES);
}

TEST_F(VariableHelperTest, RefusesAboveCallbackLevel) {
  VOID *Value = nullptr;
  EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  // BootOrder is not set in this test, so EFI_UNSUPPORTED instead of EFI_NOT_FOUND shows that the
  // level is checked before the lookup.
  EXPECT_EQ(GetGlobalVariableAllocated(u"BootOrder", &Value, nullptr), EFI_UNSUPPORTED);
  gBS->RestoreTPL(Old);
  EXPECT_TRUE(hostfw::TplViolations().empty());
}

TEST_F(VariableHelperTest, FindsConfigurationTables) {
  VOID *Table = nullptr;
  EXPECT_EQ(GetConfigurationTable(&gEfiHobListGuid, &Table), EFI_SUCCESS);
  EXPECT_NE(Table, nullptr);
  EFI_GUID Absent = {1, 2, 3, {4}};
  // Table still points at the HOB list here, so the null below proves it was cleared.
  EXPECT_EQ(GetConfigurationTable(&Absent, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

// Stands in for both Supported and Start, which share this signature.
EFI_STATUS EFIAPI NoSupport(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }

TEST_F(VariableHelperTest, InstallsDriverModelProtocolsOnANewHandle) {
  // The image and binding handles start out null because the install call is expected to fill them
  // in.
  EFI_DRIVER_BINDING_PROTOCOL Binding = {NoSupport, NoSupport, NoStop, 1, nullptr, nullptr};
  EFI_COMPONENT_NAME2_PROTOCOL Name2 = {nullptr, nullptr, (CHAR8 *)"en"};
  EFI_HANDLE Image = hostfw::FirmwareImageHandle();
  ASSERT_EQ(InstallDriverModelProtocols(Image, gST, &Binding, nullptr, nullptr, &Name2), EFI_SUCCESS);
  EXPECT_EQ(Binding.ImageHandle, Image);
  ASSERT_NE(Binding.DriverBindingHandle, nullptr);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Binding.DriverBindingHandle, &gEfiComponentName2ProtocolGuid, &Found), EFI_SUCCESS);
  // No ComponentName instance was passed, so that protocol must be missing from the handle
  // although ComponentName2 is there.
  EXPECT_EQ(gBS->HandleProtocol(Binding.DriverBindingHandle, &gEfiComponentNameProtocolGuid, &Found), EFI_UNSUPPORTED);
}

TEST_F(VariableHelperTest, TestChildHandleLooksForChildOpens) {
  static int Bus;
  EFI_GUID BusGuid = {9, 9, 9, {9}};
  EFI_HANDLE Controller = nullptr, Child = nullptr, Agent = hostfw::FirmwareImageHandle();
  gBS->InstallProtocolInterface(&Controller, &BusGuid, EFI_NATIVE_INTERFACE, &Bus);
  // The child needs some protocol to get a handle at all; the GUID is merely a convenient one that
  // differs from BusGuid.
  gBS->InstallProtocolInterface(&Child, &gEfiGlobalVariableGuid, EFI_NATIVE_INTERFACE, &Bus);
  EXPECT_EQ(TestChildHandle(Controller, Child, &BusGuid), EFI_UNSUPPORTED);
  VOID *Opened = nullptr;
  // Records Child as a child controller using BusGuid on Controller, which is the relation
  // TestChildHandle looks for.
  gBS->OpenProtocol(Controller, &BusGuid, &Opened, Agent, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  EXPECT_EQ(TestChildHandle(Controller, Child, &BusGuid), EFI_SUCCESS);
  EXPECT_EQ(TestChildHandle(Controller, Controller, &BusGuid), EFI_UNSUPPORTED);
  // Catches a helper that forgets to free pool memory obtained during the query.
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
}

}  // namespace
