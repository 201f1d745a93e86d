// A stand-in of the token-number PCD protocol for tests: values by token in
// a map, the members this library calls in their places.
#pragma once

#include <Uefi.h>

#include <map>

namespace fakepcd {

inline std::map<UINTN, UINT64> gValues;
inline int gCalls;

inline EFI_GUID gGuid = {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

inline UINT64 Value(UINTN Token) {
  ++gCalls;
  return gValues[Token];
}

inline UINT16 EFIAPI Get16(UINTN Token) { return (UINT16)Value(Token); }
inline UINT32 EFIAPI Get32(UINTN Token) { return (UINT32)Value(Token); }
inline BOOLEAN EFIAPI GetBool(UINTN Token) { return Value(Token) != 0; }
inline EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 V) {
  ++gCalls;
  gValues[Token] = V;
  return EFI_SUCCESS;
}

struct Protocol {
  void *Members[32] = {};
  Protocol() {
    Members[2] = (void *)Get16;
    Members[3] = (void *)Get32;
    Members[6] = (void *)GetBool;
    Members[17] = (void *)Set32;
  }
};

inline Protocol gProtocol;

inline void Install(EFI_BOOT_SERVICES *Bs) {
  EFI_HANDLE Handle = nullptr;
  Bs->InstallProtocolInterface(&Handle, &gGuid, EFI_NATIVE_INTERFACE, &gProtocol);
}

}  // namespace fakepcd
