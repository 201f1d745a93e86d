// The protocol of the tests' reader image: the PCD library of an image of
// its own, member for member.
#pragma once

#include <Uefi.h>

#define KNOB_READER_PROTOCOL_GUID \
  { 0x3F1A9C52, 0x8B4E, 0x4D07, { 0x9A, 0x61, 0x2C, 0x5D, 0x7E, 0x90, 0x13, 0xB4 } }

struct KNOB_READER_PROTOCOL {
  UINT8(EFIAPI *Get8)(UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(UINTN TokenNumber);
  RETURN_STATUS(EFIAPI *Set16)(UINTN TokenNumber, UINT16 Value);
  RETURN_STATUS(EFIAPI *Set32)(UINTN TokenNumber, UINT32 Value);
  RETURN_STATUS(EFIAPI *Set64)(UINTN TokenNumber, UINT64 Value);
};
