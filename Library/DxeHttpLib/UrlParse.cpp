// Splitting a URL into scheme, authority, path, query and fragment, and the
// authority into user information, host and port, with two character state
// machines (RFC 3986 generic syntax).
#include "HttpLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr UINT32 NoField = HTTP_URI_FIELD_MAX;

// The field a character belongs to, by the state it leads to.
constexpr UINT32 mUrlFieldOfState[UrlInvalid] = {
  NoField,                    // start
  HTTP_URI_FIELD_SCHEME,      // scheme
  NoField, NoField, NoField,  // ":", ":/", "://"
  HTTP_URI_FIELD_AUTHORITY,   // authority
  HTTP_URI_FIELD_AUTHORITY,   // "@" inside the authority
  HTTP_URI_FIELD_PATH,
  NoField,                    // "?"
  HTTP_URI_FIELD_QUERY,
  NoField,                    // "#"
  HTTP_URI_FIELD_FRAGMENT,
  HTTP_URI_FIELD_USERINFO,
  NoField,                    // "@" before the host
  HTTP_URI_FIELD_HOST,
  HTTP_URI_FIELD_HOST,        // bracketed IPv6 host, brackets included
  NoField,                    // ":" before the port
  HTTP_URI_FIELD_PORT,
};

BOOLEAN IsForbiddenUrlChar (CHAR8 Char) {
  return Char == ' ' || Char == '\r' || Char == '\n';
}

// What follows the authority, shared by the states that can end it.
UINT32 StepAfterAuthorityChar (CHAR8 Char) {
  switch (Char) {
    case '/': return UrlPathState;
    case '?': return UrlQueryMark;
    case '#': return UrlFragmentMark;
    default:  return UrlAuthority;
  }
}

// Counts one character into its field: the same field as the previous counted
// character grows, another field starts at this character.
struct FieldTally {
  UrlParts  *Parts;
  UINT32    Previous = NoField;

  void Count (UINT32 Field, UINT32 Index) {
    if (Field == NoField) {
      return;
    }
    UrlFieldSpan &Span = Parts->FieldData[Field];
    if (Field == Previous) {
      Span.Length++;
    } else {
      Parts->FieldBitMap = (UINT16)(Parts->FieldBitMap | (1u << Field));
      Span.Offset = Index;
      Span.Length = 1;
      Previous = Field;
    }
  }
};

}  // namespace

UINT32 UrlCharStep (CHAR8 Char, UINT32 State) {
  if (IsForbiddenUrlChar (Char)) {
    return UrlInvalid;
  }
  switch (State) {
    case UrlStart:            return (Char == '*' || Char == '/') ? UrlPathState : UrlScheme;
    case UrlScheme:           return Char == ':' ? UrlSchemeColon : UrlScheme;
    case UrlSchemeColon:      return Char == '/' ? UrlAfterColonSlash : UrlSchemeColon;
    case UrlAfterColonSlash:  return Char == '/' ? UrlAfterDoubleSlash : UrlAfterColonSlash;
    case UrlAfterDoubleSlash:
    case UrlAuthority:        return Char == '@' ? UrlAuthorityAt : StepAfterAuthorityChar (Char);
    case UrlAuthorityAt:      return Char == '@' ? UrlInvalid : StepAfterAuthorityChar (Char);
    case UrlPathState:        return Char == '?' ? UrlQueryMark : Char == '#' ? UrlFragmentMark : UrlPathState;
    case UrlQueryMark:
    case UrlQuery:            return Char == '#' ? UrlFragmentMark : UrlQuery;
    case UrlFragmentMark:
    case UrlFragment:         return UrlFragment;
    default:                  return UrlInvalid;
  }
}

// A second "@" in the authority (in front of the host or inside it) makes the
// URL invalid: "@" cannot appear unencoded in a host, so the text is not one
// user-information/host pair.
UINT32 UrlAuthorityCharStep (CHAR8 Char, UINT32 State, BOOLEAN *ClosingBracketSeen) {
  if (IsForbiddenUrlChar (Char)) {
    return UrlInvalid;
  }
  switch (State) {
    case UrlUserInfo:
      return Char == '@' ? UrlHostAt : UrlUserInfo;
    case UrlHostAt:
    case UrlHost:
      return Char == '[' ? UrlIp6Host : Char == ':' ? UrlPortColon : Char == '@' ? UrlInvalid : UrlHost;
    case UrlIp6Host:
      if (Char == ']') {
        *ClosingBracketSeen = TRUE;
      } else if (Char == ':' && *ClosingBracketSeen) {
        return UrlPortColon;
      }
      return UrlIp6Host;
    case UrlPortColon:
    case UrlPortState:
      return UrlPortState;
    default:
      return UrlInvalid;
  }
}

EFI_STATUS UrlSplitAuthority (CONST CHAR8 *Url, BOOLEAN AtSignSeen, UrlParts *Parts) {
  CONST UrlFieldSpan &Authority = Parts->FieldData[HTTP_URI_FIELD_AUTHORITY];
  UINT32             State = AtSignSeen ? UrlUserInfo : UrlHost;
  BOOLEAN            ClosingBracketSeen = FALSE;
  FieldTally         Tally{Parts};

  for (UINT32 Index = Authority.Offset; Index - Authority.Offset < Authority.Length; Index++) {
    State = UrlAuthorityCharStep (Url[Index], State, &ClosingBracketSeen);
    if (State == UrlInvalid) {
      return EFI_INVALID_PARAMETER;
    }
    Tally.Count (mUrlFieldOfState[State], Index);
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI UrlParse (CONST CHAR8 *Url, UINT32 Length, BOOLEAN IsConnectMethod, UrlParts **Parts) {
  if (Url == NULL || Length == 0 || Parts == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UrlParts *Parsed = (UrlParts *)AllocateZeroPool (sizeof (UrlParts));
  if (Parsed == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINT32     State = IsConnectMethod ? UrlAuthority : UrlStart;
  BOOLEAN    AtSignSeen = FALSE;
  FieldTally Tally{Parsed};
  for (UINT32 Index = 0; Index < Length; Index++) {
    State = UrlCharStep (Url[Index], State);
    if (State == UrlInvalid) {
      FreePool (Parsed);
      return EFI_INVALID_PARAMETER;
    }
    AtSignSeen = (BOOLEAN)(AtSignSeen || State == UrlAuthorityAt);
    Tally.Count (mUrlFieldOfState[State], Index);
  }

  if ((Parsed->FieldBitMap & (1u << HTTP_URI_FIELD_AUTHORITY)) != 0 &&
      EFI_ERROR (UrlSplitAuthority (Url, AtSignSeen, Parsed))) {
    FreePool (Parsed);
    return EFI_INVALID_PARAMETER;
  }
  *Parts = Parsed;
  return EFI_SUCCESS;
}

extern "C" VOID EFIAPI UrlFree (UrlParts *Parts) {
  if (Parts != nullptr) {
    FreePool (Parts);
  }
}
