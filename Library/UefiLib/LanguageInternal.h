/** @file
  Walking language lists: ISO 639-2 runs of 3-letter codes, and RFC 4646
  tags separated by ';'.
**/
#ifndef QUIL_UEFI_LIB_LANGUAGE_INTERNAL_H_
#define QUIL_UEFI_LIB_LANGUAGE_INTERNAL_H_

#include <Uefi.h>

namespace UefiLibLanguage {

/// Characters of the tag at Text (up to ';' or the end).
UINTN TagLength (CONST CHAR8 *Text);

/// Length of the next code of a supported list at *Cursor, after stepping
/// over ';' separators in RFC mode (an ISO code is 3 characters, fewer at a
/// truncated end); 0 at the end of the list. *Cursor is left on the code.
UINTN NextCode (CONST CHAR8 **Cursor, BOOLEAN Iso639Language);

/// TRUE when the supported list holds Language: in ISO mode a code equal to
/// its first three characters; in RFC mode a tag equal to the whole of it
/// (WholeLanguage) or to its prefix of the tag's length.
BOOLEAN IsSupported (CONST CHAR8 *Supported, CONST CHAR8 *Language, BOOLEAN Iso639Language, BOOLEAN WholeLanguage);

}  // namespace UefiLibLanguage

#endif // QUIL_UEFI_LIB_LANGUAGE_INTERNAL_H_
