/** @file
  Where the start-up code of MpFuncs.S lies in the image.
**/
#include "../MpLib.h"

extern "C" {
// Fills the caller's address map from assembly labels, of which only the addresses matter: each
// size is the byte distance between two labels.
extern UINT8  ApRendezvousCode[];
extern UINT8  ApLongModeEntry[];
extern UINT8  ApParkCode[];
extern UINT8  ApParkCodeEnd[];
extern UINT8  ApRendezvousCodeEnd[];

VOID EFIAPI
GetApCodeMap (
  MP_ASSEMBLY_ADDRESS_MAP  *AddressMap
  )
{
  AddressMap->RendezvousFunnelAddress = ApRendezvousCode;
  // Relative to the start of the block, so it also holds for a copy at another address.
  AddressMap->ModeEntryOffset         = (UINTN)(ApLongModeEntry - ApRendezvousCode);
  AddressMap->RendezvousFunnelSize    = (UINTN)(ApRendezvousCodeEnd - ApRendezvousCode);
  AddressMap->ParkingCodeAddress      = ApParkCode;
  AddressMap->ParkingCodeSize         = (UINTN)(ApParkCodeEnd - ApParkCode);
}
}
