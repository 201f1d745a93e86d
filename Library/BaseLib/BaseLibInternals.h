/** @file
  Helpers shared by the base library's string, conversion and list routines.
  Several of them appear by name in assertion texts, so their names and
  argument spellings are part of the library's output.
**/
#ifndef QUIL_BASE_LIB_INTERNALS_H_
#define QUIL_BASE_LIB_INTERNALS_H_

#include <Base.h>
#include <Library/BaseLibCore.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

extern "C" {
//
// Character classes. Upper-casing touches a-z only.
//
CHAR16  EFIAPI InternalCharToUpper (CHAR16 Char);
CHAR8   EFIAPI InternalAsciiCharToUpper (CHAR8 Chr);
BOOLEAN EFIAPI InternalIsHexDigit (CHAR16 Char);
BOOLEAN EFIAPI InternalAsciiIsHexDigit (CHAR8 Char);
/// 0-9 give 0-9; any other character its upper-cased value minus 55.
UINTN   EFIAPI InternalHexCharToUintn (CHAR16 Char);
UINTN   EFIAPI InternalAsciiHexCharToUintn (CHAR8 Char);

//
// Overlap of two byte ranges, and the "no overlap" forms of the bounded
// string routines (sizes in characters).
//
BOOLEAN EFIAPI InternalSafeStringIsOverlap (VOID *Base1, UINTN Size1, VOID *Base2, UINTN Size2);
BOOLEAN EFIAPI InternalSafeStringNoStrOverlap (CHAR16 *Str1, UINTN Size1, CHAR16 *Str2, UINTN Size2);
BOOLEAN EFIAPI InternalSafeStringNoAsciiStrOverlap (CHAR8 *Str1, UINTN Size1, CHAR8 *Str2, UINTN Size2);

/// The node check every list operation runs under ASSERT.
BOOLEAN EFIAPI InternalBaseLibIsNodeInList (CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node, BOOLEAN VerifyNodeInList);
}

//
// The limits of the bounded string routines, spelled so that assertion texts
// show them in parentheses.
//
#define UNICODE_STRING_LIMIT  (FixedPcdGet32 (PcdMaximumUnicodeStringLength))
#define ASCII_STRING_LIMIT    (FixedPcdGet32 (PcdMaximumAsciiStringLength))

///
/// A rule of a bounded string routine: asserted, and when it is broken the
/// routine returns Status (so a caller sees the failure even when the
/// assertion does not stop the machine).
///
#define SAFE_STRING_CONSTRAINT_CHECK(Expression, Status) \
  do {                                                   \
    ASSERT (Expression);                                 \
    if (!(Expression)) {                                 \
      return Status;                                     \
    }                                                    \
  } while (FALSE)

///
/// Steps past the characters two strings share, stopping at the first
/// string's terminator, at a difference, or when one character of Length is
/// left (the comparison then looks at the characters reached).
///
template <typename CharT>
inline VOID
InternalSkipCommonPrefix (
  CONST CharT  *&FirstString,
  CONST CharT  *&SecondString,
  UINTN        Length
  )
{
  // A difference stops the walk first, so SecondString's terminator needs no test.
  while ((*FirstString != 0) && (*FirstString == *SecondString) && (Length > 1)) {
    FirstString++;
    SecondString++;
    Length--;
  }
}

///
/// Where the digits of a number text start: after blanks, tabs and leading
/// zeros and, for hexadecimal text, after an 'x' or 'X' that follows one of
/// those zeros. LeadingZeros tells whether any zero was skipped. An 'x'
/// without such a zero ends the conversion: the result is nullptr.
///
template <typename CharT>
inline CONST CharT *
InternalSkipNumberPrefix (
  CONST CharT  *String,
  BOOLEAN      Hexadecimal,
  BOOLEAN      &LeadingZeros
  )
{
  while ((*String == ' ') || (*String == '\t')) {
    String++;
  }

  LeadingZeros = FALSE;
  while (*String == '0') {
    LeadingZeros = TRUE;
    String++;
  }

  if (Hexadecimal && ((*String == 'x') || (*String == 'X'))) {
    // Only the zero of the text itself makes a prefix; the character before
    // the first one of the text is never looked at.
    if (!LeadingZeros) {
      return nullptr;
    }

    String++;
  }

  return String;
}

#endif // QUIL_BASE_LIB_INTERNALS_H_
