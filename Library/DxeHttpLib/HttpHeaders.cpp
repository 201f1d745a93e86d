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

BOOLEAN EqualNoCase (CONST CHAR8 *First, CONST CHAR8 *Second, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (HttpCharToUpper (First[Index]) != HttpCharToUpper (Second[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// The last non-empty element of the comma-separated List, without the
// blanks around it; *Element and *Length stay as they were when List has none.
VOID LastListElement (CONST CHAR8 *List, CONST CHAR8 **Element, UINTN *Length) {
  for (CONST CHAR8 *Start = List;; Start++) {
    CONST CHAR8 *End = Start;
    while (*End != ',' && *End != '\0') {
      End++;
    }
    CONST CHAR8 *Last = End;
    while (Start < Last && IsBlank (*Start)) {
      Start++;
    }
    while (Last > Start && IsBlank (Last[-1])) {
      Last--;
    }
    if (Last != Start) {
      *Element = Start;
      *Length = (UINTN)(Last - Start);
    }
    if (*End == '\0') {
      return;
    }
    Start = End;
  }
}

BOOLEAN NamedHeaderWithValue (CONST EFI_HTTP_HEADER *Header, CONST CHAR8 *FieldName) {
  return (BOOLEAN)(Header->FieldName != nullptr && Header->FieldValue != nullptr &&
                   AsciiEqualNoCase (Header->FieldName, FieldName));
}

BOOLEAN ParseContentLength (CONST CHAR8 *Text, UINTN *Value) {
  while (IsBlank (*Text)) {
    Text++;
  }
  if (*Text < '0' || *Text > '9') {
    return FALSE;
  }
  CHAR8 *End = nullptr;
  if (AsciiStrDecimalToUintnS (Text, &End, Value) != RETURN_SUCCESS) {
    return FALSE;
  }
  while (IsBlank (*End)) {
    End++;
  }
  return (BOOLEAN)(*End == '\0');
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

// The last element of the last Transfer-Encoding header is the final coding
// (several headers of one name make one comma-separated list). Only a final
// "chunked" frames the body by chunks: chunked applied under another coding
// does not tell where the body ends.
BOOLEAN HttpUsesChunks (UINTN HeaderCount, EFI_HTTP_HEADER *Headers) {
  CONST CHAR8 *FinalCoding = nullptr;
  UINTN        FinalLength = 0;
  for (UINTN Index = 0; Index < HeaderCount; Index++) {
    if (NamedHeaderWithValue (&Headers[Index], "Transfer-Encoding")) {
      LastListElement (Headers[Index].FieldValue, &FinalCoding, &FinalLength);
    }
  }
  CONST CHAR8 Chunked[] = "chunked";
  return (BOOLEAN)(FinalLength == sizeof (Chunked) - 1 && EqualNoCase (FinalCoding, Chunked, FinalLength));
}

// Every Content-Length header counts: one whose value is not 1*DIGIT
// (blanks around it allowed) or too large for UINTN, or two with different
// values, is refused. The length comes from the server, and a guessed one
// would cut or overrun the body.
EFI_STATUS HttpContentLengthValue (UINTN HeaderCount, EFI_HTTP_HEADER *Headers, UINTN *ContentLength) {
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < HeaderCount; Index++) {
    if (!NamedHeaderWithValue (&Headers[Index], "Content-Length")) {
      continue;
    }
    UINTN Value = 0;
    if (!ParseContentLength (Headers[Index].FieldValue, &Value) || (Found && Value != *ContentLength)) {
      return EFI_INVALID_PARAMETER;
    }
    *ContentLength = Value;
    Found = TRUE;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
