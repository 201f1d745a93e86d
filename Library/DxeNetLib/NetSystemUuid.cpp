/** @file
  The system UUID from the SMBIOS system-information structure (type 1).
**/
#include <Library/NetLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiLib.h>

// Configuration-table GUIDs of the SMBIOS 3.0 and the older entry point.
static EFI_GUID  mSmbios3TableGuid = { 0xF2FD1544, 0x9794, 0x4A2C, { 0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94 } };
static EFI_GUID  mSmbiosTableGuid  = { 0xEB9D2D31, 0x2D88, 0x11D3, { 0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } };

#define SMBIOS_TYPE_SYSTEM_INFORMATION  1
#define SMBIOS_SYSTEM_UUID_OFFSET       8
#define SMBIOS_SYSTEM_MIN_LENGTH        0x19
#define SMBIOS_HEADER_LENGTH            4

/// Finds the structure table: [*Start, *End).
static BOOLEAN
FindSmbiosTable (
  CONST UINT8  **Start,
  CONST UINT8  **End
  )
{
  VOID  *EntryPoint = nullptr;
  if (!EFI_ERROR (GetConfigurationTable (&mSmbios3TableGuid, &EntryPoint)) && (EntryPoint != nullptr)) {
    CONST UINT8  *Entry = static_cast<CONST UINT8 *>(EntryPoint);
    *Start = reinterpret_cast<CONST UINT8 *>((UINTN) ReadUnaligned64 (reinterpret_cast<CONST UINT64 *>(Entry + 16)));
    *End   = *Start + ReadUnaligned32 (reinterpret_cast<CONST UINT32 *>(Entry + 12));
    return TRUE;
  }

  if (!EFI_ERROR (GetConfigurationTable (&mSmbiosTableGuid, &EntryPoint)) && (EntryPoint != nullptr)) {
    CONST UINT8  *Entry = static_cast<CONST UINT8 *>(EntryPoint);
    *Start = reinterpret_cast<CONST UINT8 *>((UINTN) ReadUnaligned32 (reinterpret_cast<CONST UINT32 *>(Entry + 24)));
    *End   = *Start + ReadUnaligned16 (reinterpret_cast<CONST UINT16 *>(Entry + 22));
    return TRUE;
  }

  return FALSE;
}

extern "C" EFI_STATUS
EFIAPI
NetReadSystemUuid (
  EFI_GUID  *SystemGuid
  )
{
  CONST UINT8  *Record;
  CONST UINT8  *End;
  if ((SystemGuid == NULL) || !FindSmbiosTable (&Record, &End)) {
    return EFI_NOT_FOUND;
  }

  // Every step stays inside the table: a formatted area that claims to be
  // shorter than its header or longer than the table ends the walk.
  while ((UINTN) (End - Record) >= SMBIOS_HEADER_LENGTH) {
    UINT8  Type   = Record[0];
    UINT8  Length = Record[1];
    if ((Length < SMBIOS_HEADER_LENGTH) || (Length > (UINTN) (End - Record))) {
      return EFI_NOT_FOUND;
    }

    if (Type == SMBIOS_TYPE_SYSTEM_INFORMATION) {
      if (Length < SMBIOS_SYSTEM_MIN_LENGTH) {
        return EFI_NOT_FOUND;
      }

      CopyMem (SystemGuid, Record + SMBIOS_SYSTEM_UUID_OFFSET, sizeof (EFI_GUID));
      return EFI_SUCCESS;
    }

    CONST UINT8  *Strings = Record + Length;
    while (((End - Strings) >= 2) && !((Strings[0] == 0) && (Strings[1] == 0))) {
      Strings++;
    }

    Record = Strings + 2;
    if (Record > End) {
      break;
    }
  }

  return EFI_NOT_FOUND;
}
