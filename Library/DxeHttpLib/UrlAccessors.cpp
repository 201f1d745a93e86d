// Percent-decoding and the accessors that hand out decoded URL fields.
#include "HttpLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>

namespace {

BOOLEAN HasField (CONST UrlParts *Parts, UINT32 Field) {
  return (BOOLEAN)((Parts->FieldBitMap & (1u << Field)) != 0);
}

// Control characters (0x00-0x1F and DEL), whether written literally or as
// escapes. A NUL would silently cut the C string the caller gets; CR and LF
// would end the request line or the Host header the text goes into and let
// the URL write headers of its own.
BOOLEAN HoldsControlCharacter (CONST CHAR8 *Text, UINT32 Length) {
  for (UINT32 Index = 0; Index < Length; Index++) {
    if ((UINT8)Text[Index] < 0x20 || (UINT8)Text[Index] == 0x7F) {
      return TRUE;
    }
  }
  return FALSE;
}

// A new NUL-terminated decoded copy of Length characters at Text; a copy
// that would hold a control character is refused.
EFI_STATUS DecodeToNewString (CONST CHAR8 *Text, UINT32 Length, CHAR8 **Decoded) {
  CHAR8 *Buffer = (CHAR8 *)AllocatePool ((UINTN)Length + 1);
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32     DecodedLength = 0;
  EFI_STATUS Status = UrlPercentDecode (Text, Length, Buffer, &DecodedLength);
  if (!EFI_ERROR (Status)) {
    Buffer[DecodedLength] = '\0';
    if (HoldsControlCharacter (Buffer, DecodedLength)) {
      Status = EFI_INVALID_PARAMETER;
    }
  }
  if (EFI_ERROR (Status)) {
    FreePool (Buffer);
    return Status;
  }
  *Decoded = Buffer;
  return EFI_SUCCESS;
}

// The decoded host or path; a missing field answers EFI_NOT_FOUND.
EFI_STATUS DecodeFoundField (CONST CHAR8 *Url, CONST UrlParts *Parts, UINT32 Field, CHAR8 **Decoded) {
  if (!HasField (Parts, Field)) {
    return EFI_NOT_FOUND;
  }
  CONST UrlFieldSpan &Span = Parts->FieldData[Field];
  return DecodeToNewString (Url + Span.Offset, Span.Length, Decoded);
}

// Decodes Length characters at Text into a temporary string and answers
// what Convert makes of it.
template <typename Converter>
EFI_STATUS ConvertDecoded (CONST CHAR8 *Text, UINT32 Length, Converter Convert) {
  CHAR8      *Decoded = nullptr;
  EFI_STATUS Status = DecodeToNewString (Text, Length, &Decoded);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Convert (Decoded);
  FreePool (Decoded);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI UrlPercentDecode (CONST CHAR8 *Text, UINT32 Length, CHAR8 *Result, UINT32 *ResultLength) {
  if (Length == 0 || Text == NULL || Result == NULL || ResultLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Written = 0;
  for (UINT32 Index = 0; Index < Length; Written++) {
    if (Text[Index] != '%') {
      Result[Written] = Text[Index++];
      continue;
    }
    if (Length - Index < 3 || !HttpIsHexDigit (Text[Index + 1]) || !HttpIsHexDigit (Text[Index + 2])) {
      return EFI_INVALID_PARAMETER;
    }
    Result[Written] = (CHAR8)(HttpHexDigitValue (Text[Index + 1]) * 16 + HttpHexDigitValue (Text[Index + 2]));
    Index += 3;
  }
  *ResultLength = Written;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI UrlHostName (CONST CHAR8 *Url, CONST UrlParts *Parts, CHAR8 **HostName) {
  if (Url == NULL || Parts == nullptr || HostName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return DecodeFoundField (Url, Parts, HTTP_URI_FIELD_HOST, HostName);
}

extern "C" EFI_STATUS EFIAPI UrlPath (CONST CHAR8 *Url, CONST UrlParts *Parts, CHAR8 **Path) {
  if (Url == NULL || Parts == nullptr || Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return DecodeFoundField (Url, Parts, HTTP_URI_FIELD_PATH, Path);
}

extern "C" EFI_STATUS EFIAPI UrlHostIp4 (CONST CHAR8 *Url, CONST UrlParts *Parts, EFI_IPv4_ADDRESS *Ip4Address) {
  if (Url == NULL || Parts == nullptr || Ip4Address == nullptr || !HasField (Parts, HTTP_URI_FIELD_HOST)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UrlFieldSpan &Span = Parts->FieldData[HTTP_URI_FIELD_HOST];
  return ConvertDecoded (Url + Span.Offset, Span.Length,
                         [Ip4Address](CHAR8 *Host) { return NetParseAsciiIp4 (Host, Ip4Address); });
}

extern "C" EFI_STATUS EFIAPI UrlHostIp6 (CONST CHAR8 *Url, CONST UrlParts *Parts, EFI_IPv6_ADDRESS *Ip6Address) {
  if (Url == NULL || Parts == nullptr || Ip6Address == nullptr || !HasField (Parts, HTTP_URI_FIELD_HOST)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UrlFieldSpan &Span = Parts->FieldData[HTTP_URI_FIELD_HOST];
  CONST CHAR8        *Host = Url + Span.Offset;
  if (Span.Length < 2 || Host[0] != '[' || Host[Span.Length - 1] != ']') {
    return EFI_INVALID_PARAMETER;
  }
  return ConvertDecoded (Host + 1, Span.Length - 2,
                         [Ip6Address](CHAR8 *Literal) { return NetParseAsciiIp6 (Literal, Ip6Address); });
}

// The leading decimal digits of the port text. A value above 65535 is not a
// port: it is refused rather than cut to 16 bits, which would connect to
// another port than the one written.
extern "C" EFI_STATUS EFIAPI UrlPort (CONST CHAR8 *Url, CONST UrlParts *Parts, UINT16 *Port) {
  if (Url == NULL || Parts == nullptr || Port == nullptr || !HasField (Parts, HTTP_URI_FIELD_PORT)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UrlFieldSpan &Span = Parts->FieldData[HTTP_URI_FIELD_PORT];
  return ConvertDecoded (Url + Span.Offset, Span.Length, [Port](CHAR8 *Text) {
    UINTN Value = 0;
    if (AsciiStrDecimalToUintnS (Text, nullptr, &Value) != RETURN_SUCCESS || Value > MAX_UINT16) {
      return EFI_INVALID_PARAMETER;
    }
    *Port = (UINT16)Value;
    return EFI_SUCCESS;
  });
}
