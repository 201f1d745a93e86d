/** @file
  PCI configuration access through ports 0xCF8/0xCFC.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciCf8Lib.h>

// Register offsets above 255 and bits above the bus cannot be reached through
// the port mechanism; Mask adds the alignment of the access width.
#define ASSERT_INVALID_PCI_ADDRESS(A, M)  ASSERT (((A) & (~0xffff0ff | (M))) == 0)

namespace {

constexpr UINTN kConfigAddressPort = 0xCF8;
constexpr UINTN kConfigDataPort = 0xCFC;

/// The port-0xCF8 value of a PCI library address: enable bit, bus, device,
/// function and the dword-aligned register.
constexpr UINT32
ConfigAddressOf (UINTN Address)
{
  return (UINT32)(((Address >> 4) & 0x00FFFF00) | (Address & 0xFC) | 0x80000000);
}

static_assert (ConfigAddressOf (PCI_LIB_ADDRESS (0, 0x1F, 0, 0x42)) == 0x8000F840, "bus/device/function/register");

/// Runs Access (data port) with the address of Address in port 0xCF8, with
/// interrupts disabled and the old port-0xCF8 value put back afterwards.
/// LaneMask picks the data port of the register's byte lane: 3 for bytes,
/// 2 for words, 0 for dwords.
template <typename AccessRoutine>
inline auto
AccessConfig (UINTN Address, UINTN LaneMask, AccessRoutine Access)
{
  BOOLEAN  InterruptState = DisableInterruptsSave ();
  UINT32   SavedAddress = IoRead32 (kConfigAddressPort);

  IoWrite32 (kConfigAddressPort, ConfigAddressOf (Address));
  auto Result = Access (kConfigDataPort + (Address & LaneMask));
  IoWrite32 (kConfigAddressPort, SavedAddress);
  RestoreInterruptState (InterruptState);
  return Result;
}

} // namespace

extern "C" {

//
// Bytes.
//
UINT8 EFIAPI PciCf8Read8 (UINTN Address)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return AccessConfig (Address, 3, [](UINTN Port) { return IoRead8 (Port); });
}

UINT8 EFIAPI PciCf8Write8 (UINTN Address, UINT8 Value)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return AccessConfig (Address, 3, [Value](UINTN Port) { return IoWrite8 (Port, Value); });
}

UINT8 EFIAPI PciCf8AndThenOr8 (UINTN Address, UINT8 AndData, UINT8 OrData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return AccessConfig (Address, 3, [AndData, OrData](UINTN Port) { return IoAndThenOr8 (Port, AndData, OrData); });
}

UINT8 EFIAPI PciCf8Or8 (UINTN Address, UINT8 OrData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return AccessConfig (Address, 3, [OrData](UINTN Port) { return IoOr8 (Port, OrData); });
}

UINT8 EFIAPI PciCf8And8 (UINTN Address, UINT8 AndData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 0);
  return AccessConfig (Address, 3, [AndData](UINTN Port) { return IoAnd8 (Port, AndData); });
}

//
// Words.
//
UINT16 EFIAPI PciCf8Read16 (UINTN Address)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return AccessConfig (Address, 2, [](UINTN Port) { return IoRead16 (Port); });
}

UINT16 EFIAPI PciCf8Write16 (UINTN Address, UINT16 Value)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return AccessConfig (Address, 2, [Value](UINTN Port) { return IoWrite16 (Port, Value); });
}

UINT16 EFIAPI PciCf8AndThenOr16 (UINTN Address, UINT16 AndData, UINT16 OrData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return AccessConfig (Address, 2, [AndData, OrData](UINTN Port) { return IoAndThenOr16 (Port, AndData, OrData); });
}

UINT16 EFIAPI PciCf8Or16 (UINTN Address, UINT16 OrData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return AccessConfig (Address, 2, [OrData](UINTN Port) { return IoOr16 (Port, OrData); });
}

UINT16 EFIAPI PciCf8And16 (UINTN Address, UINT16 AndData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 1);
  return AccessConfig (Address, 2, [AndData](UINTN Port) { return IoAnd16 (Port, AndData); });
}

//
// Dwords.
//
UINT32 EFIAPI PciCf8Read32 (UINTN Address)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return AccessConfig (Address, 0, [](UINTN Port) { return IoRead32 (Port); });
}

UINT32 EFIAPI PciCf8Write32 (UINTN Address, UINT32 Value)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return AccessConfig (Address, 0, [Value](UINTN Port) { return IoWrite32 (Port, Value); });
}

UINT32 EFIAPI PciCf8AndThenOr32 (UINTN Address, UINT32 AndData, UINT32 OrData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return AccessConfig (Address, 0, [AndData, OrData](UINTN Port) { return IoAndThenOr32 (Port, AndData, OrData); });
}

UINT32 EFIAPI PciCf8Or32 (UINTN Address, UINT32 OrData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return AccessConfig (Address, 0, [OrData](UINTN Port) { return IoOr32 (Port, OrData); });
}

UINT32 EFIAPI PciCf8And32 (UINTN Address, UINT32 AndData)
{
  ASSERT_INVALID_PCI_ADDRESS (Address, 3);
  return AccessConfig (Address, 0, [AndData](UINTN Port) { return IoAnd32 (Port, AndData); });
}

} // extern "C"
