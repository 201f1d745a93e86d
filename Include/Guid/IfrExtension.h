/** @file
  The IFR extension GUID and its extension opcodes (labels, banners, class and
  subclass). They live with the IFR definitions; this header is the name to
  include when only the GUID is wanted.
**/
#ifndef QUIL_GUID_IFR_EXTENSION_H_
#define QUIL_GUID_IFR_EXTENSION_H_

#include <Uefi/UefiInternalFormRepresentation.h>

#endif // QUIL_GUID_IFR_EXTENSION_H_
