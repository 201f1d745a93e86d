/** @file
  EFI_PCD_PROTOCOL: PCDs by token-space GUID and token number (PI); its
  members have the signatures and the order of EFI_PEI_PCD_PPI's.
**/
#ifndef QUIL_PROTOCOL_PI_PCD_H_
#define QUIL_PROTOCOL_PI_PCD_H_

#include <Ppi/PiPcd.h>

#define EFI_PCD_PROTOCOL_GUID \
  { 0x13A3F0F6, 0x264A, 0x3EF0, { 0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34 } }

typedef EFI_PEI_PCD_PPI_CALLBACK  EFI_PCD_PROTOCOL_CALLBACK;
typedef EFI_PEI_PCD_PPI           EFI_PCD_PROTOCOL;

inline EFI_GUID gEfiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_PI_PCD_H_
