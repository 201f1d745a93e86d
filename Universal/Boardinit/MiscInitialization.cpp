/** @file
  Chipset set-up: the A20 gate, the CPU HOB, the power-management I/O base
  and, on Q35, the root complex block and the PCI Express window.
**/
#include "Boardinit.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/PciLib.h>

#define FAST_A20_PORT  0x92
#define FAST_A20_GATE  0x02

/// The power-management function of each chipset and how its I/O base is set.
typedef struct {
  UINT16    DeviceId;
  UINT8     Device;
  UINT8     Function;
  UINT32    BaseAndMask;
  UINT32    BaseOrValue;
  UINT8     EnableRegister;
  UINT8     EnableBit;
} POWER_MANAGEMENT_FUNCTION;

#define PM_BASE_REGISTER  0x40

static CONST POWER_MANAGEMENT_FUNCTION  mPowerManagementFunctions[] = {
  { INTEL_82441_DEVICE_ID,   0x01, 3, 0xFFFF003F, 0xB000, 0x80, 0x01 },
  { INTEL_Q35_MCH_DEVICE_ID, 0x1F, 0, 0xFFFF007F, 0x0600, 0x44, 0x80 },
};

static CONST POWER_MANAGEMENT_FUNCTION *
PowerManagementFunctionOf (
  UINT16  DeviceId
  )
{
  for (UINTN Index = 0; Index < ARRAY_SIZE (mPowerManagementFunctions); Index++) {
    if (mPowerManagementFunctions[Index].DeviceId == DeviceId) {
      return &mPowerManagementFunctions[Index];
    }
  }

  return nullptr;
}

///
/// Sets the I/O base and enables it, unless the hypervisor or earlier
/// firmware already did.
///
static VOID
EnablePowerManagementIo (
  CONST POWER_MANAGEMENT_FUNCTION  *Pm
  )
{
  UINTN  EnableAddress = PCI_LIB_ADDRESS (0, Pm->Device, Pm->Function, Pm->EnableRegister);

  if ((PciRead8 (EnableAddress) & Pm->EnableBit) != 0) {
    return;
  }

  PciAndThenOr32 (PCI_LIB_ADDRESS (0, Pm->Device, Pm->Function, PM_BASE_REGISTER), Pm->BaseAndMask, Pm->BaseOrValue);
  PciOr8 (PCI_LIB_ADDRESS (0, Pm->Device, Pm->Function, 4), 0x01);   // I/O space
  PciOr8 (EnableAddress, Pm->EnableBit);
}

///
/// Q35: the root complex register block at 0xFED1C000 and the 256 MB PCI
/// Express configuration window at 0x80000000, both enabled.
///
static VOID
ProgramQ35Windows (
  VOID
  )
{
  PciWrite32 (PCI_LIB_ADDRESS (0, 0x1F, 0, 0xF0), 0xFED1C001);
  // ProgramPciExpressBar: disabled first, so the window is never enabled
  // at a half-written address.
  PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x60), 0);
  PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x64), 0);
  PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x60), 0x80000001);
}

VOID
MiscInitialization (
  VOID
  )
{
  IoOr8 (FAST_A20_PORT, FAST_A20_GATE);
  BuildCpuHob (mPhysMemAddressWidth, 16);

  CONST POWER_MANAGEMENT_FUNCTION  *Pm = PowerManagementFunctionOf (mHostBridgeDevId);

  if (Pm == nullptr) {
    DEBUG ((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "MiscInitialization", mHostBridgeDevId));
    ASSERT (FALSE);
    return;
  }

  RETURN_STATUS  Status = PcdSet16 (PcdHostBridgeDeviceId, mHostBridgeDevId);

  ASSERT_RETURN_ERROR (Status);
  EnablePowerManagementIo (Pm);

  if (mHostBridgeDevId == INTEL_Q35_MCH_DEVICE_ID) {
    ProgramQ35Windows ();
  }
}
