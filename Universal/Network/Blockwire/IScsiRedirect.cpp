/** @file
  A login redirection: the target answers with one or more "TargetAddress"
  values (RFC 7143 13.8: domain name or address, an optional ":port", an
  optional ",portal group tag"). The first value that is a dotted-quad
  address with a usable port becomes the session's target; the stored
  configuration is left as it is.
**/
#include "IScsiSession.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

constexpr UINT32  mMaxPort = 0xFFFF;

BOOLEAN
IsDigit (CHAR8 Char)
{
  return (BOOLEAN) ((Char >= '0') && (Char <= '9'));
}

/// The port after ':': digits only, up to ',' or the end, at most 65535.
BOOLEAN
ParsePort (CONST CHAR8 *Text, UINT16 *Port)
{
  UINT32  Value = 0;
  UINTN   Index = 0;
  for ( ; IsDigit (Text[Index]); Index++) {
    Value = Value * 10 + (UINT32) (Text[Index] - '0');
    if (Value > mMaxPort) {
      return FALSE;
    }
  }

  if ((Index == 0) || ((Text[Index] != '\0') && (Text[Index] != ','))) {
    return FALSE;
  }

  *Port = (UINT16) Value;
  return TRUE;
}

/// One "TargetAddress" value (changed in place); FALSE when it cannot be used.
BOOLEAN
ParseTargetAddress (CHAR8 *Value, UINT8 *Address, UINT16 *Port)
{
  if (!IsDigit (Value[0])) {
    return FALSE;
  }

  CHAR8  *End = Value;
  while ((*End != '\0') && (*End != ':') && (*End != ',')) {
    End++;
  }

  // Without a port the well-known port serves, also when a portal group tag follows.
  *Port = ISCSI_WELL_KNOWN_PORT;
  if ((*End == ':') && !ParsePort (End + 1, Port)) {
    return FALSE;
  }

  *End = '\0';
  return (BOOLEAN) !EFI_ERROR (IScsiParseDottedQuad (Value, Address));
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiApplyRedirect (
  IScsiSessionRecord  *Session,
  CHAR8               *Data,
  UINT32              Length
  )
{
  LIST_ENTRY  *Keys = IScsiSplitKeys (Data, Length);
  if (Keys == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = EFI_NOT_FOUND;
  for (CHAR8 *Value = IScsiTakeKeyValue (Keys, ISCSI_KEY_TARGET_ADDRESS); Value != nullptr;
       Value = IScsiTakeKeyValue (Keys, ISCSI_KEY_TARGET_ADDRESS))
  {
    UINT8   Address[4];
    UINT16  Port = 0;
    if (ParseTargetAddress (Value, Address, &Port)) {
      IScsiPortVariable  *NvData = &Session->ConfigData.NvData;
      CopyMem (NvData->TargetIp, Address, sizeof (Address));
      NvData->TargetPort = Port;
      DEBUG ((DEBUG_INFO, "iSCSI: redirected to %d.%d.%d.%d port %d\n", Address[0], Address[1], Address[2],
              Address[3], Port));
      Status = EFI_SUCCESS;
      break;
    }
  }

  IScsiFreeKeyList (Keys);
  return Status;
}
