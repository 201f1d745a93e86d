/** @file
  The token-number PCD information protocol of the PCD DXE driver.
**/
#ifndef QUIL_PROTOCOL_PCD_INFO_H_
#define QUIL_PROTOCOL_PCD_INFO_H_

#include <Ppi/PcdInfo.h>

#define TOKEN_PCD_INFO_PROTOCOL_GUID \
  { 0x5BE40F57, 0xFA68, 0x4610, { 0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65 } }

typedef TokenPcdInfoPpi  TokenPcdInfoProtocol;

inline EFI_GUID TokenPcdInfoProtocolGuid = TOKEN_PCD_INFO_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_PCD_INFO_H_
