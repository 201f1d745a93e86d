/** @file
  Random number generator protocol: random bytes from the platform's entropy
  source.
**/
#ifndef QUIL_PROTOCOL_RNG_H_
#define QUIL_PROTOCOL_RNG_H_

#include <Uefi.h>

#define EFI_RNG_PROTOCOL_GUID \
  { 0x3152BCA5, 0xEADE, 0x433D, { 0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44 } }

typedef struct _EFI_RNG_PROTOCOL EFI_RNG_PROTOCOL;

typedef EFI_GUID EFI_RNG_ALGORITHM;

typedef EFI_STATUS (EFIAPI *EFI_RNG_GET_INFO)(
  EFI_RNG_PROTOCOL   *This,
  UINTN              *RNGAlgorithmListSize,
  EFI_RNG_ALGORITHM  *RNGAlgorithmList
  );
/// RNGAlgorithm NULL selects the driver's default algorithm.
typedef EFI_STATUS (EFIAPI *EFI_RNG_GET_RNG)(
  EFI_RNG_PROTOCOL   *This,
  EFI_RNG_ALGORITHM  *RNGAlgorithm,
  UINTN              RNGValueLength,
  UINT8              *RNGValue
  );

struct _EFI_RNG_PROTOCOL {
  EFI_RNG_GET_INFO    GetInfo;
  EFI_RNG_GET_RNG     GetRNG;
};
static_assert (sizeof (EFI_RNG_PROTOCOL) == 16, "UEFI layout");

inline EFI_GUID gEfiRngProtocolGuid = EFI_RNG_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_RNG_H_
