/** @file
  HOBs of the PCD PEIM: the live PEI database and its set-callback slots.
**/
#ifndef QUIL_GUID_PCD_DATABASE_HOB_GUID_H_
#define QUIL_GUID_PCD_DATABASE_HOB_GUID_H_

#include <Uefi/UefiBaseType.h>

///
/// Data: the PEI database image (Length bytes) followed by its
/// UninitDataBaseSize zero bytes; every PEI read and write acts on it, and
/// the DXE driver keeps using it in place.
///
#define PEI_PCD_DATABASE_HOB_GUID \
  { 0xEA296D92, 0x0B69, 0x423C, { 0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68 } }

///
/// Data: PEI_PCD_CALLBACK_SLOTS_PER_TOKEN function pointers per PEI token,
/// token t's slots first at (t - 1) x 64 bytes. Also the PCD PEIM's file name.
///
#define KNOBSEED_CALLBACK_HOB_GUID \
  { 0x9B3ADA4F, 0xAE56, 0x4C24, { 0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50 } }

#define PEI_PCD_CALLBACK_SLOTS_PER_TOKEN  8

inline EFI_GUID PeiPcdDatabaseHobGuid = PEI_PCD_DATABASE_HOB_GUID;
inline EFI_GUID KnobseedCallbackHobGuid = KNOBSEED_CALLBACK_HOB_GUID;

#endif // QUIL_GUID_PCD_DATABASE_HOB_GUID_H_
