/** @file
  The protocols the toy images and their tests share: a bus the toy driver
  binds to, and the child it creates on it.
**/
#ifndef QUIL_TESTS_DXE_TOY_PROTOCOLS_H_
#define QUIL_TESTS_DXE_TOY_PROTOCOLS_H_

#include <Uefi.h>

#define TOY_BUS_PROTOCOL_GUID \
  { 0x8A43D41C, 0x2B7E, 0x4E51, { 0x9C, 0x3D, 0x11, 0x52, 0x6B, 0x7A, 0x90, 0x01 } }

#define TOY_CHILD_PROTOCOL_GUID \
  { 0x8A43D41C, 0x2B7E, 0x4E51, { 0x9C, 0x3D, 0x11, 0x52, 0x6B, 0x7A, 0x90, 0x02 } }

/// What a bus offers: how many children the driver should make.
typedef struct {
  UINT32    ChildCount;
} TOY_BUS_PROTOCOL;

/// A child: its index under the bus.
typedef struct {
  UINT32    Signature;
  UINT32    Index;
} TOY_CHILD_PROTOCOL;

#define TOY_CHILD_SIGNATURE  SIGNATURE_32 ('t', 'o', 'y', 'c')

inline EFI_GUID gToyBusProtocolGuid   = TOY_BUS_PROTOCOL_GUID;
inline EFI_GUID gToyChildProtocolGuid = TOY_CHILD_PROTOCOL_GUID;

#endif // QUIL_TESTS_DXE_TOY_PROTOCOLS_H_
