/** @file
  Looking a file up by name in the device's directory.

  The directory is outside input: its count is bounded by the number of
  selectors a named item can have, and each entry's name is compared only
  within its 56 bytes, whether or not the device terminated it.
**/
#include <Library/BaseLib.h>
#include <Library/QemuFwCfgLib.h>

#include "QemuFwCfgLibInternal.h"

namespace {

/// An entry as read from the directory, with room for a terminating NUL
/// after the longest name the entry can hold.
struct DIRECTORY_ENTRY {
  UINT32    Size;
  UINT16    Select;
  UINT16    Reserved;
  CHAR8     Name[FW_CFG_FILE_NAME_SIZE + 1];
};

/// Reads the next entry of the selected directory, in the order the
/// device lays it out.
VOID
ReadDirectoryEntry (
  DIRECTORY_ENTRY  *Entry
  )
{
  Entry->Size = QemuFwCfgRead32 ();
  QemuFwCfgReadBytes (sizeof (Entry->Select), &Entry->Select);
  QemuFwCfgReadBytes (sizeof (Entry->Reserved), &Entry->Reserved);
  QemuFwCfgReadBytes (FW_CFG_FILE_NAME_SIZE, Entry->Name);
  Entry->Name[FW_CFG_FILE_NAME_SIZE] = '\0';
}

} // namespace

extern "C" RETURN_STATUS EFIAPI
QemuFwCfgFindFile (
  CONST CHAR8           *Name,
  FIRMWARE_CONFIG_ITEM  *Item,
  UINTN                 *Size
  )
{
  UINT32           Count;
  DIRECTORY_ENTRY  Entry;

  if (!QemuFwCfgIsAvailable ()) {
    return RETURN_UNSUPPORTED;
  }

  QemuFwCfgSelectItem (FW_CFG_ITEM_FILE_DIRECTORY);
  Count = ByteSwap32 (QemuFwCfgRead32 ());
  if (Count > FW_CFG_MAXIMUM_FILE_COUNT) {
    Count = FW_CFG_MAXIMUM_FILE_COUNT;
  }

  for (UINT32 Index = 0; Index < Count; Index++) {
    ReadDirectoryEntry (&Entry);
    if (AsciiStrCmp (Name, Entry.Name) == 0) {
      *Item = ByteSwap16 (Entry.Select);
      *Size = ByteSwap32 (Entry.Size);
      return RETURN_SUCCESS;
    }
  }

  return RETURN_NOT_FOUND;
}
