/** @file
  Bounded string routines. Each checks its rules in a fixed order; the first
  broken rule is asserted and its status returned before anything is written,
  so the destination is untouched on every error. Rules shared by the UCS-2
  and ASCII forms are written once; the rules whose texts differ (limits,
  overlap, alignment) belong to the character kind.
**/
#include "BaseLibInternals.h"

extern "C" BOOLEAN EFIAPI
InternalSafeStringIsOverlap (
  VOID   *Base1,
  UINTN  Size1,
  VOID   *Base2,
  UINTN  Size2
  )
{
  CONST UINTN  First  = (UINTN)Base1;
  CONST UINTN  Second = (UINTN)Base2;

  // Differences rather than sums, so that a range at the top of the address
  // space does not wrap.
  return ((First >= Second) && (First - Second < Size2)) ||
         ((Second >= First) && (Second - First < Size1));
}

extern "C" BOOLEAN EFIAPI
InternalSafeStringNoStrOverlap (
  CHAR16  *Str1,
  UINTN   Size1,
  CHAR16  *Str2,
  UINTN   Size2
  )
{
  return !InternalSafeStringIsOverlap (Str1, Size1 * sizeof (CHAR16), Str2, Size2 * sizeof (CHAR16));
}

extern "C" BOOLEAN EFIAPI
InternalSafeStringNoAsciiStrOverlap (
  CHAR8  *Str1,
  UINTN  Size1,
  CHAR8  *Str2,
  UINTN  Size2
  )
{
  return !InternalSafeStringIsOverlap (Str1, Size1, Str2, Size2);
}

namespace {

template <typename CharT>
UINTN
BoundedLength (
  CONST CharT  *String,
  UINTN        MaxSize
  )
{
  if ((String == nullptr) || (MaxSize == 0)) {
    return 0;
  }

  UINTN  Length = 0;
  while ((Length < MaxSize) && (String[Length] != 0)) {
    Length++;
  }

  return Length;
}

} // namespace

extern "C" UINTN EFIAPI
SafeStrnLen (
  CONST CHAR16  *String,
  UINTN         MaxSize
  )
{
  ASSERT (((UINTN) String & BIT0) == 0);

  return BoundedLength (String, MaxSize);
}

extern "C" UINTN EFIAPI
SafeAsciiStrnLen (
  CONST CHAR8  *String,
  UINTN        MaxSize
  )
{
  return BoundedLength (String, MaxSize);
}

namespace {

//
// The rules of each character kind. Each member asserts its rule with the
// rule's own expression text and tells whether it holds.
//
struct UnicodeRules {
  typedef CHAR16 CHAR;

  static VOID
  CheckAlignment (
    CHAR16        *Destination,
    CONST CHAR16  *Source
    )
  {
    ASSERT (((UINTN) Destination & BIT0) == 0);
    ASSERT (((UINTN) Source & BIT0) == 0);
  }

  static UINTN
  LengthWithin (
    CONST CHAR16  *String,
    UINTN         MaxSize
    )
  {
    return SafeStrnLen (String, MaxSize);
  }

  static BOOLEAN
  DestMaxFits (
    UINTN  DestMax
    )
  {
    ASSERT ((DestMax <= UNICODE_STRING_LIMIT));
    return DestMax <= UNICODE_STRING_LIMIT;
  }

  static BOOLEAN
  LengthFits (
    UINTN  Length
    )
  {
    ASSERT ((Length <= UNICODE_STRING_LIMIT));
    return Length <= UNICODE_STRING_LIMIT;
  }

  static BOOLEAN
  NoOverlap (
    CHAR16        *Destination,
    UINTN         DestMax,
    CONST CHAR16  *Source,
    UINTN         SourceLen
    )
  {
    ASSERT (InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1));
    return InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1);
  }
};

struct AsciiRules {
  typedef CHAR8 CHAR;

  static VOID
  CheckAlignment (
    CHAR8        *Destination,
    CONST CHAR8  *Source
    )
  {
  }

  static UINTN
  LengthWithin (
    CONST CHAR8  *String,
    UINTN        MaxSize
    )
  {
    return SafeAsciiStrnLen (String, MaxSize);
  }

  static BOOLEAN
  DestMaxFits (
    UINTN  DestMax
    )
  {
    ASSERT ((DestMax <= ASCII_STRING_LIMIT));
    return DestMax <= ASCII_STRING_LIMIT;
  }

  static BOOLEAN
  LengthFits (
    UINTN  Length
    )
  {
    ASSERT ((Length <= ASCII_STRING_LIMIT));
    return Length <= ASCII_STRING_LIMIT;
  }

  static BOOLEAN
  NoOverlap (
    CHAR8        *Destination,
    UINTN        DestMax,
    CONST CHAR8  *Source,
    UINTN        SourceLen
    )
  {
    ASSERT (InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1));
    return InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1);
  }
};

template <typename CharT>
VOID
CopyCharacters (
  CharT        *Destination,
  CONST CharT  *Source,
  UINTN        Length
  )
{
  for (UINTN Index = 0; Index < Length; Index++) {
    Destination[Index] = Source[Index];
  }

  Destination[Length] = 0;
}

///
/// The rules every copy and append starts with: the pointers, the size limit
/// and a non-zero size (and the length limit when a length is given).
///
template <typename Rules>
RETURN_STATUS
CheckArguments (
  typename Rules::CHAR        *Destination,
  UINTN                       DestMax,
  CONST typename Rules::CHAR  *Source,
  CONST UINTN                 *Length
  )
{
  SAFE_STRING_CONSTRAINT_CHECK ((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK ((Source != NULL), RETURN_INVALID_PARAMETER);
  if (!Rules::DestMaxFits (DestMax)) {
    return RETURN_INVALID_PARAMETER;
  }

  if ((Length != nullptr) && !Rules::LengthFits (*Length)) {
    return RETURN_INVALID_PARAMETER;
  }

  SAFE_STRING_CONSTRAINT_CHECK ((DestMax != 0), RETURN_INVALID_PARAMETER);
  return RETURN_SUCCESS;
}

///
/// Copy of at most *Length characters (all of Source when Length is nullptr).
///
template <typename Rules>
RETURN_STATUS
SafeCopy (
  typename Rules::CHAR        *Destination,
  UINTN                       DestMax,
  CONST typename Rules::CHAR  *Source,
  CONST UINTN                 *Length
  )
{
  Rules::CheckAlignment (Destination, Source);
  RETURN_STATUS  Status = CheckArguments<Rules> (Destination, DestMax, Source, Length);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  // Never read more of Source than may be copied: a bounded source need not
  // be terminated. The result is the same as measuring within DestMax and
  // cutting to Length afterwards.
  UINTN  SourceLen = Rules::LengthWithin (Source, (Length == nullptr) ? DestMax : MIN (DestMax, *Length));
  if ((Length == nullptr) || (*Length >= DestMax)) {
    SAFE_STRING_CONSTRAINT_CHECK ((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  }

  if (!Rules::NoOverlap (Destination, DestMax, Source, SourceLen)) {
    return RETURN_ACCESS_DENIED;
  }

  CopyCharacters (Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

///
/// Append of at most *Length characters (all of Source when Length is nullptr).
///
template <typename Rules>
RETURN_STATUS
SafeAppend (
  typename Rules::CHAR        *Destination,
  UINTN                       DestMax,
  CONST typename Rules::CHAR  *Source,
  CONST UINTN                 *Length
  )
{
  Rules::CheckAlignment (Destination, Source);
  RETURN_STATUS  Status = CheckArguments<Rules> (Destination, DestMax, Source, Length);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  // Measured only once DestMax is known to be sane: a size over the limit
  // must not send the measure through memory the caller does not own. No
  // rule before this point depends on the length.
  UINTN  DestLen = Rules::LengthWithin (Destination, DestMax);
  UINTN  CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK ((CopyLen != 0), RETURN_BAD_BUFFER_SIZE);

  UINTN  SourceLen = Rules::LengthWithin (Source, (Length == nullptr) ? CopyLen : MIN (CopyLen, *Length));
  if ((Length == nullptr) || (*Length >= CopyLen)) {
    SAFE_STRING_CONSTRAINT_CHECK ((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  }

  if (!Rules::NoOverlap (Destination, DestMax, Source, SourceLen)) {
    return RETURN_ACCESS_DENIED;
  }

  CopyCharacters (Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

} // namespace

extern "C" RETURN_STATUS EFIAPI
SafeStrCpy (
  CHAR16        *Destination,
  UINTN         DestMax,
  CONST CHAR16  *Source
  )
{
  return SafeCopy<UnicodeRules> (Destination, DestMax, Source, nullptr);
}

extern "C" RETURN_STATUS EFIAPI
SafeStrnCpy (
  CHAR16        *Destination,
  UINTN         DestMax,
  CONST CHAR16  *Source,
  UINTN         Length
  )
{
  return SafeCopy<UnicodeRules> (Destination, DestMax, Source, &Length);
}

extern "C" RETURN_STATUS EFIAPI
SafeStrCat (
  CHAR16        *Destination,
  UINTN         DestMax,
  CONST CHAR16  *Source
  )
{
  return SafeAppend<UnicodeRules> (Destination, DestMax, Source, nullptr);
}

extern "C" RETURN_STATUS EFIAPI
SafeStrnCat (
  CHAR16        *Destination,
  UINTN         DestMax,
  CONST CHAR16  *Source,
  UINTN         Length
  )
{
  return SafeAppend<UnicodeRules> (Destination, DestMax, Source, &Length);
}

extern "C" RETURN_STATUS EFIAPI
SafeAsciiStrCpy (
  CHAR8        *Destination,
  UINTN        DestMax,
  CONST CHAR8  *Source
  )
{
  return SafeCopy<AsciiRules> (Destination, DestMax, Source, nullptr);
}

extern "C" RETURN_STATUS EFIAPI
SafeAsciiStrnCpy (
  CHAR8        *Destination,
  UINTN        DestMax,
  CONST CHAR8  *Source,
  UINTN        Length
  )
{
  return SafeCopy<AsciiRules> (Destination, DestMax, Source, &Length);
}

extern "C" RETURN_STATUS EFIAPI
SafeAsciiStrCat (
  CHAR8        *Destination,
  UINTN        DestMax,
  CONST CHAR8  *Source
  )
{
  return SafeAppend<AsciiRules> (Destination, DestMax, Source, nullptr);
}

extern "C" RETURN_STATUS EFIAPI
SafeAsciiStrnCat (
  CHAR8        *Destination,
  UINTN        DestMax,
  CONST CHAR8  *Source,
  UINTN        Length
  )
{
  return SafeAppend<AsciiRules> (Destination, DestMax, Source, &Length);
}
