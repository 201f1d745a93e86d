// Header lookup and the header facts the body parser needs, with the
// character helpers they share.
#include "HttpLibInternal.h"

#include <Library/BaseLib.h>

namespace {

BOOLEAN AsciiEqualNoCase (CONST CHAR8 *First, CONST CHAR8 *Second) {
  for (; *First != '\0' && HttpCharToUpper (*First) == HttpCharToUpper (*Second); First++, Second++) {
  }
  return (BOOLEAN)(HttpCharToUpper (*First) == HttpCharToUpper (*Second));
}

BOOLEAN IsBlank (CHAR8 Char) {
  return (BOOLEAN)(Char == ' ' || Char == '\t');
}

}  // namespace

CHAR8 HttpCharToUpper (CHAR8 Char) {
  return (Char >= 'a' && Char <= 'z') ? (CHAR8)(Char - 'a' + 'A') : Char;
}

BOOLEAN HttpIsHexDigit (CHAR8 Char) {
  CHAR8 Upper = HttpCharToUpper (Char);
  return (BOOLEAN)((Char >= '0' && Char <= '9') || (Upper >= 'A' && Upper <= 'F'));
}

UINTN HttpHexDigitValue (CHAR8 Char) {
  return (Char >= '0' && Char <= '9') ? (UINTN)(Char - '0') : (UINTN)(HttpCharToUpper (Char) - 55);
}

// Headers with no name are skipped: the list comes from a server's response.
extern "C" EFI_HTTP_HEADER * EFIAPI HttpHeaderLookup (UINTN HeaderCount, EFI_HTTP_HEADER *Headers,
                                                     CONST CHAR8 *FieldName) {
  if (HeaderCount == 0 || Headers == nullptr || FieldName == NULL) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < HeaderCount; Index++) {
    if (Headers[Index].FieldName != nullptr && AsciiEqualNoCase (Headers[Index].FieldName, FieldName)) {
      return &Headers[Index];
    }
  }
  return nullptr;
}

BOOLEAN HttpBodyless (EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode) {
  return (BOOLEAN)(Method == HttpMethodHead || StatusCode == HTTP_STATUS_100_CONTINUE ||
                   StatusCode == HTTP_STATUS_101_SWITCHING_PROTOCOLS || StatusCode == HTTP_STATUS_204_NO_CONTENT ||
                   StatusCode == HTTP_STATUS_304_NOT_MODIFIED);
}

BOOLEAN HttpUsesChunks (UINTN HeaderCount, EFI_HTTP_HEADER *Headers) {
  EFI_HTTP_HEADER *Coding = HttpHeaderLookup (HeaderCount, Headers, "Transfer-Encoding");
  return (BOOLEAN)(Coding != nullptr && Coding->FieldValue != nullptr &&
                   !AsciiEqualNoCase (Coding->FieldValue, "identity"));
}

// The value is 1*DIGIT, optionally followed by blanks. A value without
// digits, with anything else behind them, or too large for UINTN is refused:
// it comes from the server, and a guessed length would cut or overrun the body.
EFI_STATUS HttpContentLengthValue (UINTN HeaderCount, EFI_HTTP_HEADER *Headers, UINTN *ContentLength) {
  EFI_HTTP_HEADER *Header = HttpHeaderLookup (HeaderCount, Headers, "Content-Length");
  if (Header == nullptr || Header->FieldValue == nullptr) {
    return EFI_NOT_FOUND;
  }
  CONST CHAR8 *Text = Header->FieldValue;
  while (IsBlank (*Text)) {
    Text++;
  }
  if (*Text < '0' || *Text > '9') {
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 *End = nullptr;
  if (AsciiStrDecimalToUintnS (Text, &End, ContentLength) != RETURN_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  while (IsBlank (*End)) {
    End++;
  }
  return *End == '\0' ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
