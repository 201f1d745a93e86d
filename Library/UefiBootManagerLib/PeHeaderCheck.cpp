/** @file
  Whether a file that a load option leads to is a PE/COFF image of the
  subsystem the option's type needs (drivers for Driver options,
  applications for the others). The file's bytes are outside input.
**/
#include "InternalBootManagerLib.h"

#include <Library/BaseLib.h>

namespace {

constexpr UINTN   mBmDosHeaderSize      = 64;
constexpr UINTN   mBmNewHeaderOffsetAt  = 60;
constexpr UINT16  mBmDosSignature       = 0x5A4D;      // "MZ"
constexpr UINT32  mBmPeSignature        = 0x00004550;  // "PE\0\0"
constexpr UINTN   mBmPeHeadersSize      = 264;         // signature, file and PE32+ optional header
constexpr UINTN   mBmMachineAt          = 4;
constexpr UINTN   mBmMagicAt            = 24;
constexpr UINTN   mBmSubsystemAt        = 92;
constexpr UINT16  mBmMachineX64         = 0x8664;
constexpr UINT16  mBmMachineEbc         = 0x0EBC;
constexpr UINT16  mBmMagicPe32          = 0x10B;
constexpr UINT16  mBmMagicPe32Plus      = 0x20B;
constexpr UINT16  mBmSubsystemApp       = 10;
constexpr UINT16  mBmSubsystemBsDriver  = 11;
constexpr UINT16  mBmSubsystemRtDriver  = 12;

UINT16
BmRead16 (
  CONST UINT8  *Bytes,
  UINTN        Offset
  )
{
  return ReadUnaligned16 ((CONST UINT16 *) (Bytes + Offset));
}

BOOLEAN
BmSubsystemFitsType (
  LoadOptionType  OptionType,
  UINT16          Subsystem
  )
{
  if (OptionType == LoadOptionTypeDriver) {
    return (Subsystem == mBmSubsystemBsDriver) || (Subsystem == mBmSubsystemRtDriver);
  }

  return Subsystem == mBmSubsystemApp;
}

} // namespace

BOOLEAN
BmIsPeHeaderValidForType (
  IN LoadOptionType  OptionType,
  IN CONST VOID      *FileBuffer,
  IN UINTN           FileSize
  )
{
  CONST UINT8  *Bytes = static_cast<CONST UINT8 *>(FileBuffer);

  if ((Bytes == nullptr) || (FileSize < mBmDosHeaderSize) || (OptionType >= LoadOptionTypeMax)) {
    return FALSE;
  }

  UINTN  PeAt = ReadUnaligned32 ((CONST UINT32 *) (Bytes + mBmNewHeaderOffsetAt));
  if ((PeAt >= FileSize) || (BmRead16 (Bytes, 0) != mBmDosSignature) || (FileSize - PeAt < mBmPeHeadersSize)) {
    return FALSE;
  }

  CONST UINT8  *Pe      = Bytes + PeAt;
  UINT16       Magic    = BmRead16 (Pe, mBmMagicAt);
  UINT16       Machine  = BmRead16 (Pe, mBmMachineAt);
  return (ReadUnaligned32 ((CONST UINT32 *) Pe) == mBmPeSignature) &&
         ((Magic == mBmMagicPe32) || (Magic == mBmMagicPe32Plus)) &&
         ((Machine == mBmMachineX64) || (Machine == mBmMachineEbc)) &&
         BmSubsystemFitsType (OptionType, BmRead16 (Pe, mBmSubsystemAt));
}
