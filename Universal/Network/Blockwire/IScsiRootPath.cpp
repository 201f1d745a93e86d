/** @file
  The DHCP root path of an iSCSI target (option 17, RFC 4173):
  "iscsi:" server ":" protocol ":" port ":" LUN ":" target name. The
  option comes from whoever answered the DHCP request, so every field is
  checked before any of them reaches the session's configuration.
**/
#include "IScsiTcpIo.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

enum RootPathField : UINTN { FieldServer, FieldProtocol, FieldPort, FieldLun, FieldName };

constexpr UINT32  mMaxPort = 0xFFFF;

/// The port field: decimal digits up to the first other character, at most 65535.
EFI_STATUS
ParsePort (CONST CHAR8 *Text, UINT16 *Port)
{
  if ((Text[0] < '0') || (Text[0] > '9')) {
    return EFI_INVALID_PARAMETER;
  }

  UINT32  Value = 0;
  for (UINTN Index = 0; (Text[Index] >= '0') && (Text[Index] <= '9'); Index++) {
    Value = Value * 10 + (UINT32) (Text[Index] - '0');
    if (Value > mMaxPort) {
      return EFI_INVALID_PARAMETER;
    }
  }

  *Port = (UINT16) Value;
  return EFI_SUCCESS;
}

/// Splits Text in place into the five fields; an empty field is NULL.
EFI_STATUS
SplitFields (CHAR8 *Text, CHAR8 *Fields[ISCSI_ROOT_PATH_FIELD_COUNT])
{
  CHAR8  *Next = Text;
  for (UINTN Field = 0; Field < ISCSI_ROOT_PATH_FIELD_COUNT; Field++) {
    CHAR8  *Start = Next;
    if (Field < FieldName) {
      while ((*Next != ':') && (*Next != '\0')) {
        Next++;
      }

      // The text ends before the name has begun.
      if (*Next == '\0') {
        return EFI_INVALID_PARAMETER;
      }

      *Next++ = '\0';
    }

    Fields[Field] = (*Start == '\0') ? nullptr : Start;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
ApplyFields (CHAR8 *Fields[ISCSI_ROOT_PATH_FIELD_COUNT], IScsiPortVariable *NvData)
{
  if ((Fields[FieldServer] == nullptr) || (Fields[FieldName] == nullptr) ||
      ((Fields[FieldProtocol] != nullptr) && (AsciiStrLen (Fields[FieldProtocol]) > 1)))
  {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS  Status = IScsiParseDottedQuad (Fields[FieldServer], NvData->TargetIp);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if ((Fields[FieldProtocol] != nullptr) && (Fields[FieldProtocol][0] != ISCSI_ROOT_PATH_TCP)) {
    return EFI_INVALID_PARAMETER;
  }

  if (Fields[FieldPort] == nullptr) {
    NvData->TargetPort = ISCSI_WELL_KNOWN_PORT;
  } else {
    UINT16  Port = 0;
    Status = ParsePort (Fields[FieldPort], &Port);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    NvData->TargetPort = Port;
  }

  if (Fields[FieldLun] == nullptr) {
    ZeroMem (NvData->BootLun, sizeof (NvData->BootLun));
  } else {
    Status = IScsiLunFromText (Fields[FieldLun], NvData->BootLun);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  CHAR8  *Name       = Fields[FieldName];
  UINTN  NameLength  = AsciiStrLen (Name);
  if (NameLength >= ISCSI_NAME_MAX_SIZE) {
    return EFI_INVALID_PARAMETER;
  }

  Status = IScsiIsNameValid (Name, NameLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  CopyMem (NvData->TargetName, Name, NameLength + 1);
  return EFI_SUCCESS;
}

} // namespace

extern "C" EFI_STATUS EFIAPI
IScsiParseRootPath (
  CONST CHAR8             *RootPath,
  UINT8                   Length,
  IScsiSessionConfigData  *ConfigData
  )
{
  if ((Length <= ISCSI_ROOT_PATH_ID_LEN) || (CompareMem (RootPath, ISCSI_ROOT_PATH_ID, ISCSI_ROOT_PATH_ID_LEN) != 0)) {
    return EFI_NOT_FOUND;
  }

  UINT32       TextLength = (UINT32) Length - ISCSI_ROOT_PATH_ID_LEN;
  CONST CHAR8  *Source    = RootPath + ISCSI_ROOT_PATH_ID_LEN;
  // A NUL inside the option would silently cut a field short.
  for (UINT32 Index = 0; Index < TextLength; Index++) {
    if (Source[Index] == '\0') {
      return EFI_INVALID_PARAMETER;
    }
  }

  CHAR8  *Text = (CHAR8 *) AllocatePool (TextLength + 1);
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (Text, Source, TextLength);
  Text[TextLength] = '\0';

  // The fields go into a copy: a root path that fails in a later field
  // leaves the configuration as it was.
  IScsiPortVariable  Parsed = ConfigData->NvData;
  CHAR8              *Fields[ISCSI_ROOT_PATH_FIELD_COUNT] = {};
  EFI_STATUS         Status = SplitFields (Text, Fields);
  if (!EFI_ERROR (Status)) {
    Status = ApplyFields (Fields, &Parsed);
  }

  if (!EFI_ERROR (Status)) {
    CopyMem (&ConfigData->NvData, &Parsed, sizeof (Parsed));
  }

  FreePool (Text);
  return Status;
}
