/** @file
  Character classes used by the string comparisons and conversions.
**/
#include "BaseLibInternals.h"

namespace {

// Changes only 'a' to 'z'; every other character, accented letters included, comes back as it was.
template <typename CharT>
constexpr CharT
ToUpper (
  CharT  Char
  )
{
  return (Char >= 'a' && Char <= 'z') ? (CharT)(Char - ('a' - 'A')) : Char;
}

template <typename CharT>
constexpr BOOLEAN
IsHexDigit (
  CharT  Char
  )
{
  return (Char >= '0' && Char <= '9') || (Char >= 'A' && Char <= 'F') || (Char >= 'a' && Char <= 'f');
}

// Subtracting 55 turns 'F' (70) into 15. Nothing here rejects other characters: 'G' would give 16,
// so test with IsHexDigit first.
template <typename CharT>
constexpr UINTN
HexCharToUintn (
  CharT  Char
  )
{
  if (Char >= '0' && Char <= '9') {
    return (UINTN)(Char - '0');
  }

  // Callers pass hexadecimal digits only: 'A' and 'a' both give 10.
  return (UINTN)(ToUpper (Char) - 55);
}

} // namespace

// This and the wrappers below give the templates C linkage, one per character width, so both
// string kinds follow the same rules.
extern "C" CHAR16 EFIAPI
InternalCharToUpper (
  CHAR16  Char
  )
{
  return ToUpper (Char);
}

extern "C" CHAR8 EFIAPI
InternalAsciiCharToUpper (
  CHAR8  Chr
  )
{
  return ToUpper (Chr);
}

extern "C" BOOLEAN EFIAPI
InternalIsHexDigit (
  CHAR16  Char
  )
{
  return IsHexDigit (Char);
}

extern "C" BOOLEAN EFIAPI
InternalAsciiIsHexDigit (
  CHAR8  Char
  )
{
  return IsHexDigit (Char);
}

extern "C" UINTN EFIAPI
InternalHexCharToUintn (
  CHAR16  Char
  )
{
  return HexCharToUintn (Char);
}

extern "C" UINTN EFIAPI
InternalAsciiHexCharToUintn (
  CHAR8  Char
  )
{
  return HexCharToUintn (Char);
}
