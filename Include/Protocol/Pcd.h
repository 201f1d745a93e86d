/** @file
  The token-number PCD protocol of the PCD DXE driver: the members of the
  token-number PCD PPI, in the same order (DXE images call them by place).
**/
#ifndef QUIL_PROTOCOL_PCD_H_
#define QUIL_PROTOCOL_PCD_H_

#include <Ppi/Pcd.h>

#define PCD_PROTOCOL_GUID \
  { 0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 } }

typedef PCD_PPI_CALLBACK  PCD_PROTOCOL_CALLBACK;
typedef TokenPcdPpi           TokenPcdProtocol;

inline EFI_GUID gPcdProtocolGuid = PCD_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_PCD_H_
