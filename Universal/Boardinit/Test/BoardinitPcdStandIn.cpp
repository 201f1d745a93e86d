// The PCD PEIM's part for the tests: tokens 1-14 with the database's
// defaults, each set counted.
#include "BoardinitBed.h"

#include <Library/PcdLib.h>

namespace boardinittest {

std::map<UINTN, UINT64> gTokens;
std::map<UINTN, unsigned> gTokenSets;

void ResetTokens() {
  // Replaces the whole map, so values from an earlier test vanish. The counts are cleared as well,
  // so the defaults do not count as sets.
  gTokens = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0x800000000ULL},
             {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 64}, {14, 50000}};
  gTokenSets.clear();
}

// An unknown token is refused before operator[] could create it. Setting a token to the value it
// already holds still raises its count.
static RETURN_STATUS Set(UINTN Token, UINT64 Value) {
  if (gTokens.count(Token) == 0) return RETURN_NOT_FOUND;
  gTokens[Token] = Value;
  gTokenSets[Token]++;
  return RETURN_SUCCESS;
}

}  // namespace boardinittest

using boardinittest::gTokens;

extern "C" {
// The getters throw std::out_of_range for an unknown token, and the narrower ones keep just the
// low bits: token 8's default, 0x800000000, reads as 0 through LibPcdGet32.
UINT8 EFIAPI LibPcdGet8(UINTN T) { return (UINT8)gTokens.at(T); }
UINT16 EFIAPI LibPcdGet16(UINTN T) { return (UINT16)gTokens.at(T); }
UINT32 EFIAPI LibPcdGet32(UINTN T) { return (UINT32)gTokens.at(T); }
UINT64 EFIAPI LibPcdGet64(UINTN T) { return gTokens.at(T); }
BOOLEAN EFIAPI LibPcdGetBool(UINTN T) { return (BOOLEAN)(gTokens.at(T) != 0); }
VOID* EFIAPI LibPcdGetPtr(UINTN) { return nullptr; }
RETURN_STATUS EFIAPI LibPcdSet8(UINTN T, UINT8 V) { return boardinittest::Set(T, V); }
RETURN_STATUS EFIAPI LibPcdSet16(UINTN T, UINT16 V) { return boardinittest::Set(T, V); }
RETURN_STATUS EFIAPI LibPcdSet32(UINTN T, UINT32 V) { return boardinittest::Set(T, V); }
RETURN_STATUS EFIAPI LibPcdSet64(UINTN T, UINT64 V) { return boardinittest::Set(T, V); }
RETURN_STATUS EFIAPI LibPcdSetBool(UINTN T, BOOLEAN V) { return boardinittest::Set(T, V ? 1 : 0); }
}
