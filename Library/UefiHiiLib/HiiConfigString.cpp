/** @file
  Configuration strings: building and comparing headers ("GUID=", "&NAME=",
  "&PATH=" in lower-case hexadecimal) and turning a store's bytes into a
  response through the routing protocol.
**/
#include "HiiLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

// Builds configuration headers, compares them with received ones, and asks the routing protocol to
// express a block of bytes as a configuration string. The small writers each return the position
// after their output, so BuildConfigHeader chains them through one buffer and terminates it at the
// end. Digits are written in upper case from this table and lowered in one pass by
// LowerConfigHexDigits. ConfigHeaderMatches builds the header it expects and compares it segment
// by segment, and ExtractBufferStore uses a built header to request a whole store.
constexpr CHAR16  mUpperHexDigits[] = u"0123456789ABCDEF";

///
/// Writes Count bytes as two hexadecimal digits each, in memory order.
///
CHAR16 *
WriteHexBytes (
  CHAR16       *Out,
  CONST UINT8  *Bytes,
  UINTN        Count
  )
{
  // The byte 0x3A becomes "3A". With a Count of 0 the pointer is not read, which lets
  // BuildConfigHeader pass a null path.
  for (UINTN Index = 0; Index < Count; Index++) {
    *Out++ = mUpperHexDigits[Bytes[Index] >> 4];
    *Out++ = mUpperHexDigits[Bytes[Index] & 0x0F];
  }

  return Out;
}

///
/// Writes each character as four hexadecimal digits, most significant first.
///
CHAR16 *
WriteHexCharacters (
  CHAR16        *Out,
  CONST CHAR16  *Text,
  UINTN         Count
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    // The character u'A' (0x0041) becomes "0041". Shift has to be signed, because the loop ends
    // when it drops from 0 to -4.
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      *Out++ = mUpperHexDigits[(Text[Index] >> Shift) & 0x0F];
    }
  }

  return Out;
}

// Copies Text without its terminator, so the next writer continues right behind it.
CHAR16 *
WriteText (
  CHAR16        *Out,
  CONST CHAR16  *Text
  )
{
  while (*Text != 0) {
    *Out++ = *Text++;
  }

  return Out;
}

}  // namespace

// Works in place and returns the same pointer. Only letters between a '=' and the next '&' change:
// "GUID=AB&NAME=" becomes "GUID=ab&NAME=", with the key names left in capitals.
extern "C" EFI_STRING EFIAPI
LowerConfigHexDigits (
  EFI_STRING  ConfigString
  )
{
  BOOLEAN  InValue = FALSE;

  ASSERT (ConfigString != NULL);
  for (CHAR16 *Cursor = ConfigString; *Cursor != 0; Cursor++) {
    if (*Cursor == u'=') {
      InValue = TRUE;
    } else if (*Cursor == u'&') {
      InValue = FALSE;
    } else if (InValue && (*Cursor >= u'A') && (*Cursor <= u'F')) {
      *Cursor = (CHAR16)(*Cursor - u'A' + u'a');
    }
  }

  return ConfigString;
}

// The result is a pool buffer the caller frees. A null Guid, Name or DriverHandle leaves that
// value empty but keeps its key, while a handle without a device path yields null.
extern "C" EFI_STRING EFIAPI
BuildConfigHeader (
  CONST EFI_GUID  *Guid,
  CONST CHAR16    *Name,
  EFI_HANDLE      DriverHandle
  )
{
  UINTN                     NameLength = (Name == nullptr) ? 0 : StrLen (Name);
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath = nullptr;
  UINTN                     PathSize    = 0;

  if (DriverHandle != nullptr) {
    DevicePath = DevicePathFromHandle (DriverHandle);
    if (DevicePath == nullptr) {
      return nullptr;
    }

    // A 20-byte path takes 40 digits, so with a name of 4 characters the buffer below holds 16 +
    // 40 + 50 = 106 characters.
    PathSize = GetDevicePathSize (DevicePath);
  }

  //
  // "GUID=" 32 digits "&NAME=" 4 per character "&PATH=" 2 per byte, and the
  // terminator: 50 characters besides the name and the path.
  //
  EFI_STRING  Header = static_cast<EFI_STRING>(AllocateZeroPool ((4 * NameLength + 2 * PathSize + 50) * sizeof (CHAR16)));
  if (Header == nullptr) {
    return nullptr;
  }

  CHAR16  *Out = WriteText (Header, u"GUID=");
  if (Guid != nullptr) {
    // The bytes go out in memory order, so on a little-endian machine a first field of 0x12345678
    // reads "78563412".
    Out = WriteHexBytes (Out, reinterpret_cast<CONST UINT8 *>(Guid), sizeof (EFI_GUID));
  }

  Out  = WriteText (Out, u"&NAME=");
  Out  = WriteHexCharacters (Out, Name, NameLength);
  Out  = WriteText (Out, u"&PATH=");
  Out  = WriteHexBytes (Out, reinterpret_cast<CONST UINT8 *>(DevicePath), PathSize);
  *Out = 0;
  return LowerConfigHexDigits (Header);
}

// Compares the stretch from the start marker up to the stop marker, using the first occurrence in
// each string. A marker absent from either string counts as a mismatch.
extern "C" BOOLEAN EFIAPI
MatchConfigSegment (
  CONST EFI_STRING  FirstString,
  CONST EFI_STRING  SecondString,
  CONST EFI_STRING  StartSearchString,
  CONST EFI_STRING  StopSearchString
  )
{
  CONST CHAR16  *FirstStart  = StrStr (FirstString, StartSearchString);
  CONST CHAR16  *SecondStart = StrStr (SecondString, StartSearchString);

  if ((FirstStart == nullptr) || (SecondStart == nullptr)) {
    return FALSE;
  }

  // The stop marker is sought behind the start marker, so an earlier occurrence cannot end the
  // segment.
  UINTN         StartLength = StrLen (StartSearchString);
  CONST CHAR16  *FirstStop  = StrStr (FirstStart + StartLength, StopSearchString);
  CONST CHAR16  *SecondStop = StrStr (SecondStart + StartLength, StopSearchString);
  if ((FirstStop == nullptr) || (SecondStop == nullptr)) {
    return FALSE;
  }

  // The length includes the start marker but not the stop marker: "GUID=" and 32 digits make 37
  // characters, compared as 74 bytes.
  UINTN  Length = (UINTN)(FirstStop - FirstStart);
  if (Length != (UINTN)(SecondStop - SecondStart)) {
    return FALSE;
  }

  return (BOOLEAN)(CompareMem (FirstStart, SecondStart, Length * sizeof (CHAR16)) == 0);
}

// A null Guid or Name is left out of the comparison, and with both null any header matches. The
// path is not compared, and running out of memory counts as a mismatch.
extern "C" BOOLEAN EFIAPI
ConfigHeaderMatches (
  CONST EFI_STRING  ConfigHeader,
  CONST EFI_GUID    *Guid,
  CONST CHAR16      *Name
  )
{
  if ((Guid == nullptr) && (Name == nullptr)) {
    return TRUE;
  }

  // Without a handle the path value is empty, but "&PATH=" is still written and serves as the stop
  // marker for the name.
  EFI_STRING  Expected = BuildConfigHeader (Guid, Name, nullptr);
  if (Expected == nullptr) {
    return FALSE;
  }

  BOOLEAN  Matches = TRUE;
  if (Guid != nullptr) {
    Matches = MatchConfigSegment (ConfigHeader, Expected, const_cast<EFI_STRING>(u"GUID="), const_cast<EFI_STRING>(u"&NAME="));
  }

  if (Matches && (Name != nullptr)) {
    Matches = MatchConfigSegment (ConfigHeader, Expected, const_cast<EFI_STRING>(u"&NAME="), const_cast<EFI_STRING>(u"&PATH="));
  }

  FreePool (Expected);
  return Matches;
}

// Returns null when the conversion fails and drops the progress position, so callers that need it
// must use ExtractBufferStore.
extern "C" EFI_STRING EFIAPI
BlockToConfigString (
  CONST EFI_STRING  ConfigRequest,
  CONST UINT8       *Block,
  UINTN             BlockSize
  )
{
  EFI_STRING  Config   = nullptr;
  EFI_STRING  Progress = nullptr;

  ASSERT (ConfigRequest != NULL);
  ASSERT (Block != NULL);
  EFI_STATUS  Status = gHiiConfigRouting->BlockToConfig (gHiiConfigRouting, ConfigRequest, Block, BlockSize, &Config, &Progress);
  return EFI_ERROR (Status) ? nullptr : Config;
}

extern "C" EFI_STATUS EFIAPI
ExtractBufferStore (
  CONST EFI_STRING  Request,
  CONST EFI_GUID    *Guid,
  CONST CHAR16      *Name,
  EFI_HANDLE        DriverHandle,
  CONST UINT8       *Block,
  UINTN             BlockSize,
  EFI_STRING        *Progress,
  EFI_STRING        *Results
  )
{
  // A request with "OFFSET" names its own ranges and is passed on unchanged. A null or header-only
  // request is replaced below by one that covers the whole block.
  if ((Request != nullptr) && (StrStr (Request, u"OFFSET") != nullptr)) {
    return gHiiConfigRouting->BlockToConfig (gHiiConfigRouting, Request, Block, BlockSize, Results, Progress);
  }

  EFI_STRING  Header = BuildConfigHeader (Guid, Name, DriverHandle);
  if (Header == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // "&OFFSET=0&WIDTH=" has 16 characters and the width 16 digits, which gives the 32; the 1 is the
  // terminator.
  UINTN       Size  = (StrLen (Header) + 32 + 1) * sizeof (CHAR16);
  EFI_STRING  Whole = static_cast<EFI_STRING>(AllocateZeroPool (Size));
  if (Whole == nullptr) {
    FreePool (Header);
    return EFI_OUT_OF_RESOURCES;
  }

  // A BlockSize of 72 is written as "0000000000000048". The cast keeps the argument 64 bits wide,
  // as the L in the format requires, even where UINTN is 32 bits.
  UnicodeBufferPrint (Whole, Size, u"%s&OFFSET=0&WIDTH=%016LX", Header, (UINT64)BlockSize);
  FreePool (Header);
  EFI_STATUS  Status = gHiiConfigRouting->BlockToConfig (gHiiConfigRouting, Whole, Block, BlockSize, Results, Progress);
  // The routing protocol leaves Progress pointing into Whole, which is freed here, so it is
  // replaced by the end of the caller's own Request, or null.
  FreePool (Whole);
  *Progress = (Request == nullptr) ? nullptr : Request + StrLen (Request);
  return Status;
}
