// Internal routines of the HTTP library, shared by its units and its tests.
#pragma once

#include <Library/HttpLib.h>

// States of the two URL character machines: 0-11 walk the whole URL, 12-17
// walk the authority, 18 is the one invalid state.
enum UrlParseState : UINT32 {
  UrlStart,
  UrlScheme,
  UrlSchemeColon,
  UrlAfterColonSlash,
  UrlAfterDoubleSlash,
  UrlAuthority,
  UrlAuthorityAt,
  UrlPathState,
  UrlQueryMark,
  UrlQuery,
  UrlFragmentMark,
  UrlFragment,
  UrlUserInfo,
  UrlHostAt,
  UrlHost,
  UrlIp6Host,
  UrlPortColon,
  UrlPortState,
  UrlInvalid
};

// States of the body parser.
enum BodyParseState : UINT32 {
  BodyStart,
  BodyIdentity,
  BodyChunkStart,
  BodyChunkSize,
  BodyChunkSizeCr,
  BodyChunkExtension,
  BodyChunkData,
  BodyChunkDataEnd,
  BodyChunkDataCr,
  BodyTrailer,
  BodyLastChunk,
  BodyFinalCr,
  BodyComplete,
  BodyError
};

UINT32     UrlCharStep (CHAR8 Char, UINT32 State);
UINT32     UrlAuthorityCharStep (CHAR8 Char, UINT32 State, BOOLEAN *ClosingBracketSeen);
EFI_STATUS UrlSplitAuthority (CONST CHAR8 *Url, BOOLEAN AtSignSeen, UrlParts *Parts);

EFI_STATUS HttpContentLengthValue (UINTN HeaderCount, EFI_HTTP_HEADER *Headers, UINTN *ContentLength);
BOOLEAN    HttpUsesChunks (UINTN HeaderCount, EFI_HTTP_HEADER *Headers);
BOOLEAN    HttpBodyless (EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode);
CHAR8      HttpCharToUpper (CHAR8 Char);
BOOLEAN    HttpIsHexDigit (CHAR8 Char);
UINTN      HttpHexDigitValue (CHAR8 Char);
