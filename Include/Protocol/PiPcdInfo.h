/** @file
  EFI_GET_PCD_INFO_PROTOCOL: type, size and name of a PCD (PI).
**/
#ifndef QUIL_PROTOCOL_PI_PCD_INFO_H_
#define QUIL_PROTOCOL_PI_PCD_INFO_H_

#include <Ppi/PiPcdInfo.h>

#define EFI_GET_PCD_INFO_PROTOCOL_GUID \
  { 0xFD0F4478, 0x0EFD, 0x461D, { 0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E } }

typedef EFI_GET_PCD_INFO_PPI  EFI_GET_PCD_INFO_PROTOCOL;

inline EFI_GUID gEfiGetPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_PI_PCD_INFO_H_
