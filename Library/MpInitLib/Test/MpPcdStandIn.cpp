// Tokens 13 and 14 of the PCD PEIM, for the tests.
#include <Library/PcdLib.h>

#include <map>

namespace {
std::map<UINTN, UINT64> gTokens;
}  // namespace

extern "C" {
UINT32 EFIAPI LibPcdGet32(UINTN Token) { return (UINT32)gTokens.at(Token); }
RETURN_STATUS EFIAPI LibPcdSet32(UINTN Token, UINT32 Value) {
  gTokens[Token] = Value;
  return RETURN_SUCCESS;
}
}
