/** @file
  IPv4 options: the validity walk over an option area, and the options a
  fragment carries (every option of the first fragment, only those with the
  copy bit in the others).
**/
#include "Inetcore.h"

#include <Library/BaseMemoryLib.h>

extern "C" {

#define IP4_OPTION_EOP        0
#define IP4_OPTION_NOP        1
#define IP4_OPTION_RR         7
#define IP4_OPTION_LSRR       0x83
#define IP4_OPTION_SSRR       0x89
#define IP4_OPTION_COPY_MASK  0x80

BOOLEAN
Ip4OptionsValid (
  CONST UINT8  *Options,
  UINT32       Length,
  BOOLEAN      Received
  )
{
  UINT32  Cur = 0;

  while (Cur < Length) {
    UINT8  Type = Options[Cur];
    if (Type == IP4_OPTION_EOP) {
      return TRUE;
    }

    if (Type == IP4_OPTION_NOP) {
      Cur++;
      continue;
    }

    // Every other option has a length byte, and it must lie inside the
    // area as well as the option it describes.
    if (Length - Cur < 2) {
      return FALSE;
    }

    UINT8  Len = Options[Cur + 1];
    if ((Len > Length - Cur) || (Len < 2)) {
      return FALSE;
    }

    if ((Type == IP4_OPTION_RR) || (Type == IP4_OPTION_LSRR) || (Type == IP4_OPTION_SSRR)) {
      if ((Len < 3) || ((Len - 3) % 4 != 0)) {
        return FALSE;
      }

      UINT8  Point = Options[Cur + 2];
      if ((Point > Len + 1) || (Point % 4 != 0)) {
        return FALSE;
      }

      // A source route received must have been completed; one to be sent
      // must start at its first address.
      if ((Type == IP4_OPTION_LSRR) || (Type == IP4_OPTION_SSRR)) {
        if (Received && (Point != Len + 1)) {
          return FALSE;
        }

        if (!Received && (Point != 4)) {
          return FALSE;
        }
      }
    }

    Cur += Len;
  }

  return TRUE;
}

EFI_STATUS
Ip4OptionsForFragment (
  CONST UINT8  *Options,
  UINT32       Length,
  BOOLEAN      FirstFragment,
  UINT8        *Buffer,
  UINT32       *BufferLength
  )
{
  UINT8   OptBuf[IP4_MAX_OPTION_LEN];
  UINT32  Count = 0;
  UINT32  Cur   = 0;

  if (Length > IP4_MAX_OPTION_LEN) {
    return EFI_INVALID_PARAMETER;
  }

  while (Cur < Length) {
    UINT8  Type = Options[Cur];
    if (Type == IP4_OPTION_NOP) {
      OptBuf[Count++] = IP4_OPTION_NOP;
      Cur++;
      continue;
    }

    if (Type == IP4_OPTION_EOP) {
      break;
    }

    // The options were checked when they came in; a length that would
    // leave the area ends the copy all the same.
    UINT32  Len = (Length - Cur >= 2) ? Options[Cur + 1] : 0;
    if ((Len < 2) || (Len > Length - Cur)) {
      break;
    }

    if (FirstFragment || ((Type & IP4_OPTION_COPY_MASK) != 0)) {
      CopyMem (OptBuf + Count, Options + Cur, Len);
      Count += Len;
    }

    Cur += Len;
  }

  if (Count == 0) {
    *BufferLength = 0;
    return EFI_SUCCESS;
  }

  if (Count % 4 != 0) {
    OptBuf[Count++] = IP4_OPTION_EOP;
  }

  UINT32  Len = ALIGN_VALUE (Count, 4);
  if ((Buffer == nullptr) || (*BufferLength < Len)) {
    *BufferLength = Len;
    return EFI_BUFFER_TOO_SMALL;
  }

  ZeroMem (Buffer, Len);
  CopyMem (Buffer, OptBuf, Count);
  *BufferLength = Len;
  return EFI_SUCCESS;
}

}
