/** @file
  Settings the hypervisor passes as files: the sleep states it offers and
  boolean switches.
**/
#include <Library/QemuFwCfgLib.h>

namespace {

constexpr UINTN  mSystemStatesSize   = 6;   ///< one byte per state, S0 to S5
constexpr UINTN  mS3StateIndex       = 3;
constexpr UINT8  mStateOffered       = 0x80;
constexpr UINTN  mBooleanFileMaximum = 3;   ///< a letter, then "\n" or "\r\n"

/// The value a boolean file's first byte stands for.
struct BOOLEAN_SPELLING {
  CHAR8      Letter;
  BOOLEAN    Value;
};

constexpr BOOLEAN_SPELLING  mBooleanSpellings[] = {
  { '0', FALSE }, { 'n', FALSE }, { 'N', FALSE },
  { '1', TRUE  }, { 'y', TRUE  }, { 'Y', TRUE  },
};

/// TRUE when what follows the first byte is nothing, "\n" or "\r\n".
BOOLEAN
HasValidLineEnd (
  CONST CHAR8  *Text,
  UINTN        Size
  )
{
  switch (Size) {
    case 1:
      return TRUE;
    case 2:
      return Text[1] == '\n';
    case 3:
      return (Text[1] == '\r') && (Text[2] == '\n');
    default:
      return FALSE;
  }
}

} // namespace

extern "C" BOOLEAN EFIAPI
QemuFwCfgS3Enabled (
  VOID
  )
{
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 Size;
  UINT8                 States[mSystemStatesSize];

  if (RETURN_ERROR (QemuFwCfgFindFile ("etc/system-states", &Item, &Size)) || (Size != sizeof (States))) {
    return FALSE;
  }

  QemuFwCfgSelectItem (Item);
  QemuFwCfgReadBytes (sizeof (States), States);
  return (BOOLEAN)((States[mS3StateIndex] & mStateOffered) != 0);
}

extern "C" RETURN_STATUS EFIAPI
QemuFwCfgGetBoolean (
  CONST CHAR8  *Name,
  BOOLEAN      *Setting
  )
{
  RETURN_STATUS         Status;
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 Size;
  CHAR8                 Text[mBooleanFileMaximum];

  Status = QemuFwCfgFindFile (Name, &Item, &Size);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  if (Size > sizeof (Text)) {
    return RETURN_BAD_BUFFER_SIZE;
  }

  QemuFwCfgSelectItem (Item);
  QemuFwCfgReadBytes (Size, Text);
  if (!HasValidLineEnd (Text, Size)) {
    return RETURN_PROTOCOL_ERROR;
  }

  for (CONST BOOLEAN_SPELLING &Spelling : mBooleanSpellings) {
    if (Spelling.Letter == Text[0]) {
      *Setting = Spelling.Value;
      return RETURN_SUCCESS;
    }
  }

  return RETURN_PROTOCOL_ERROR;
}
