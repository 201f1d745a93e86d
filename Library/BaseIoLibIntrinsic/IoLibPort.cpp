/** @file
  I/O-port access.
**/
#include <Arch/HardwareSeam.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include "IoLibInternal.h"

extern "C" {

UINT8 EFIAPI IoRead8 (UINTN Port)
{
  // I/O port numbers are 16 bits wide, so the cast drops the higher bits of Port: 0x10070 would
  // reach port 0x70.
  return ArchIoRead8 ((UINT16)Port);
}

UINT16 EFIAPI IoRead16 (UINTN Port)
{
  ASSERT ((Port & 1) == 0);
  return ArchIoRead16 ((UINT16)Port);
}

UINT32 EFIAPI IoRead32 (UINTN Port)
{
  ASSERT ((Port & 3) == 0);
  return ArchIoRead32 ((UINT16)Port);
}

UINT8 EFIAPI IoWrite8 (UINTN Port, UINT8 Value)
{
  ArchIoWrite8 ((UINT16)Port, Value);
  // Hands back the caller's value without reading the port again. The read-modify-write routines
  // below pass this on as their own result.
  return Value;
}

UINT16 EFIAPI IoWrite16 (UINTN Port, UINT16 Value)
{
  ASSERT ((Port & 1) == 0);
  ArchIoWrite16 ((UINT16)Port, Value);
  return Value;
}

UINT32 EFIAPI IoWrite32 (UINTN Port, UINT32 Value)
{
  ASSERT ((Port & 3) == 0);
  ArchIoWrite32 ((UINT16)Port, Value);
  return Value;
}

// Goes through IoRead8 and IoWrite8, so the port sees one read and then one write. Bits that read
// as 1 are written back as 1, which matters for registers where writing 1 has an effect.
UINT8 EFIAPI IoOr8 (UINTN Port, UINT8 OrData) { return ReadAndThenOrWrite<UINT8> (Port, MAX_UINT8, OrData, IoRead8, IoWrite8); }
UINT16 EFIAPI IoOr16 (UINTN Port, UINT16 OrData) { return ReadAndThenOrWrite<UINT16> (Port, MAX_UINT16, OrData, IoRead16, IoWrite16); }
UINT32 EFIAPI IoOr32 (UINTN Port, UINT32 OrData) { return ReadAndThenOrWrite<UINT32> (Port, MAX_UINT32, OrData, IoRead32, IoWrite32); }
UINT8 EFIAPI IoAnd8 (UINTN Port, UINT8 AndData) { return ReadAndThenOrWrite<UINT8> (Port, AndData, 0, IoRead8, IoWrite8); }
UINT16 EFIAPI IoAnd16 (UINTN Port, UINT16 AndData) { return ReadAndThenOrWrite<UINT16> (Port, AndData, 0, IoRead16, IoWrite16); }
UINT32 EFIAPI IoAnd32 (UINTN Port, UINT32 AndData) { return ReadAndThenOrWrite<UINT32> (Port, AndData, 0, IoRead32, IoWrite32); }

// The AND comes first, so a bit set in OrData ends up set even when AndData clears it. With 0x0F
// read, AndData 0xF0 and OrData 0x01 write 0x01.
UINT8 EFIAPI IoAndThenOr8 (UINTN Port, UINT8 AndData, UINT8 OrData)
{
  return ReadAndThenOrWrite<UINT8> (Port, AndData, OrData, IoRead8, IoWrite8);
}

UINT16 EFIAPI IoAndThenOr16 (UINTN Port, UINT16 AndData, UINT16 OrData)
{
  return ReadAndThenOrWrite<UINT16> (Port, AndData, OrData, IoRead16, IoWrite16);
}

UINT32 EFIAPI IoAndThenOr32 (UINTN Port, UINT32 AndData, UINT32 OrData)
{
  return ReadAndThenOrWrite<UINT32> (Port, AndData, OrData, IoRead32, IoWrite32);
}

} // extern "C"
