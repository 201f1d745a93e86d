/** @file
  PCI configuration access for both host bridges: the PCI Express window on
  Q35, the 0xCF8/0xCFC ports on i440FX, chosen once by the constructor.
**/
#include <Library/PciAccessLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PciCf8Lib.h>

namespace {
// Sends each configuration access either to the memory-mapped window or to the ports, according to
// this one flag. The constructor sets it from the host bridge's device ID, which it reads through
// the PCD library, and it must run before the first access, as the flag selects the ports until
// then. Reads and writes test the flag themselves, while the combined operations are built on them
// and so follow the same choice.
BOOLEAN  mPciAccessUsesPciExpress = FALSE;

// The window spans 256 buses of 1 MiB each.
#define ASSERT_INVALID_PCI_EXPRESS_ADDRESS(A)  ASSERT (((A) & ~0xfffffff) == 0)

// Turns a configuration address into a memory address by adding the window's base. Bus 1, device
// 2, function 0, register 4 is 0x110004, for instance, and lands that far above the base.
UINTN
PciExpressAddress (
  IN UINTN  Address
  )
{
  // The argument's name becomes part of the assertion text, which a test matches, so renaming the
  // parameter changes that message.
  ASSERT_INVALID_PCI_EXPRESS_ADDRESS (Address);
  return (UINTN)FixedPcdGet64 (PcdPciExpressBaseAddress) + Address;
}
}

extern "C" {
EFI_STATUS
EFIAPI
PciAccessLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // An ID other than that of Q35 selects the ports.
  mPciAccessUsesPciExpress = (BOOLEAN)(PcdGet16 (PcdHostBridgeDeviceId) == PCI_ACCESS_Q35_HOST_BRIDGE_ID);
  return EFI_SUCCESS;
}

UINT8 EFIAPI PciAccessRead8 (UINTN Address)
{
  return mPciAccessUsesPciExpress ? MmioRead8 (PciExpressAddress (Address)) : PciCf8Read8 (Address);
}

UINT16 EFIAPI PciAccessRead16 (UINTN Address)
{
  return mPciAccessUsesPciExpress ? MmioRead16 (PciExpressAddress (Address)) : PciCf8Read16 (Address);
}

UINT32 EFIAPI PciAccessRead32 (UINTN Address)
{
  return mPciAccessUsesPciExpress ? MmioRead32 (PciExpressAddress (Address)) : PciCf8Read32 (Address);
}

UINT8 EFIAPI PciAccessWrite8 (UINTN Address, UINT8 Value)
{
  return mPciAccessUsesPciExpress ? MmioWrite8 (PciExpressAddress (Address), Value) : PciCf8Write8 (Address, Value);
}

UINT16 EFIAPI PciAccessWrite16 (UINTN Address, UINT16 Value)
{
  return mPciAccessUsesPciExpress ? MmioWrite16 (PciExpressAddress (Address), Value) : PciCf8Write16 (Address, Value);
}

UINT32 EFIAPI PciAccessWrite32 (UINTN Address, UINT32 Value)
{
  return mPciAccessUsesPciExpress ? MmioWrite32 (PciExpressAddress (Address), Value) : PciCf8Write32 (Address, Value);
}

// Reads, masks, sets bits and writes back, as two separate bus accesses. The AND comes first, so a
// bit given in OrData ends up set whatever AndData says: 0x5A with AndData 0xF0 and OrData 0x0F
// becomes 0x5F.
UINT8 EFIAPI PciAccessAndThenOr8 (UINTN Address, UINT8 AndData, UINT8 OrData)
{
  // The operands are promoted to int, hence the cast back to the register's width.
  return PciAccessWrite8 (Address, (UINT8)((PciAccessRead8 (Address) & AndData) | OrData));
}

UINT16 EFIAPI PciAccessAndThenOr16 (UINTN Address, UINT16 AndData, UINT16 OrData)
{
  return PciAccessWrite16 (Address, (UINT16)((PciAccessRead16 (Address) & AndData) | OrData));
}

UINT32 EFIAPI PciAccessAndThenOr32 (UINTN Address, UINT32 AndData, UINT32 OrData)
{
  return PciAccessWrite32 (Address, (PciAccessRead32 (Address) & AndData) | OrData);
}

// An AND mask of all ones keeps every bit that was read, so only the OR has an effect.
UINT8 EFIAPI PciAccessOr8 (UINTN Address, UINT8 OrData) { return PciAccessAndThenOr8 (Address, 0xFF, OrData); }
UINT16 EFIAPI PciAccessOr16 (UINTN Address, UINT16 OrData) { return PciAccessAndThenOr16 (Address, 0xFFFF, OrData); }
UINT32 EFIAPI PciAccessOr32 (UINTN Address, UINT32 OrData) { return PciAccessAndThenOr32 (Address, MAX_UINT32, OrData); }
// ORing with 0 changes nothing, so only the mask has an effect.
UINT8 EFIAPI PciAccessAnd8 (UINTN Address, UINT8 AndData) { return PciAccessAndThenOr8 (Address, AndData, 0); }
UINT16 EFIAPI PciAccessAnd16 (UINTN Address, UINT16 AndData) { return PciAccessAndThenOr16 (Address, AndData, 0); }
UINT32 EFIAPI PciAccessAnd32 (UINTN Address, UINT32 AndData) { return PciAccessAndThenOr32 (Address, AndData, 0); }
}
