/** @file
  MD5 (RFC 1321): four rounds of sixteen steps over each 64-byte block, one
  auxiliary function per round taken from a table.
**/
#include "IScsiMd5.h"

#include <Library/BaseMemoryLib.h>

namespace {

typedef UINT32 (*MD5_ROUND_FUNCTION)(UINT32 X, UINT32 Y, UINT32 Z);

UINT32 Md5F (UINT32 X, UINT32 Y, UINT32 Z) { return (X & Y) | (~X & Z); }
UINT32 Md5G (UINT32 X, UINT32 Y, UINT32 Z) { return (X & Z) | (Y & ~Z); }
UINT32 Md5H (UINT32 X, UINT32 Y, UINT32 Z) { return X ^ Y ^ Z; }
UINT32 Md5I (UINT32 X, UINT32 Y, UINT32 Z) { return Y ^ (X | ~Z); }

constexpr MD5_ROUND_FUNCTION  mMd5RoundFunctions[4] = { Md5F, Md5G, Md5H, Md5I };

constexpr UINT32  mMd5InitialState[4] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476 };

/// The rotation counts: four per round, repeated over its sixteen steps.
constexpr UINT8  mMd5Shifts[4][4] = {
  { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 }
};

/// Per round: the first message word and the step between words (mod 16).
constexpr UINT8  mMd5WordStart[4] = { 0, 1, 5, 0 };
constexpr UINT8  mMd5WordStep[4]  = { 1, 5, 3, 7 };

/// T[i] = floor (2^32 * abs (sin (i + 1))).
constexpr UINT32  mMd5Sines[64] = {
  0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
  0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
  0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
  0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
  0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
  0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
  0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
  0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391
};

UINT32
RotateLeft32 (UINT32 Value, UINT32 Count)
{
  return (Value << Count) | (Value >> (32 - Count));
}

VOID
Md5TransformBlock (UINT32 State[4], CONST UINT8 Block[MD5_BLOCK_SIZE])
{
  UINT32  Words[16];
  for (UINTN Index = 0; Index < 16; Index++) {
    CONST UINT8  *Bytes = Block + 4 * Index;
    Words[Index] = (UINT32) Bytes[0] | ((UINT32) Bytes[1] << 8) | ((UINT32) Bytes[2] << 16) | ((UINT32) Bytes[3] << 24);
  }

  UINT32  A = State[0];
  UINT32  B = State[1];
  UINT32  C = State[2];
  UINT32  D = State[3];
  for (UINTN Round = 0; Round < 4; Round++) {
    MD5_ROUND_FUNCTION  Function = mMd5RoundFunctions[Round];
    for (UINTN Step = 0; Step < 16; Step++) {
      UINTN   Word  = (mMd5WordStart[Round] + mMd5WordStep[Round] * Step) % 16;
      UINT32  Mixed = A + Function (B, C, D) + Words[Word] + mMd5Sines[16 * Round + Step];
      A = D;
      D = C;
      C = B;
      B = B + RotateLeft32 (Mixed, mMd5Shifts[Round][Step % 4]);
    }
  }

  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  // The words may hold key material (a CHAP secret): leave none on the stack.
  ZeroMem (Words, sizeof (Words));
}

} // namespace

extern "C" EFI_STATUS EFIAPI
Md5Init (
  Md5State  *Md5Ctx
  )
{
  ZeroMem (Md5Ctx, sizeof (*Md5Ctx));
  CopyMem (Md5Ctx->State, mMd5InitialState, sizeof (Md5Ctx->State));
  Md5Ctx->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI
Md5Update (
  Md5State    *Md5Ctx,
  CONST VOID  *Data,
  UINTN       DataLen
  )
{
  if (EFI_ERROR (Md5Ctx->Status)) {
    return Md5Ctx->Status;
  }

  CONST UINT8  *Bytes    = (CONST UINT8 *) Data;
  UINTN        Remaining = DataLen;
  while (Remaining > 0) {
    UINTN  Take = MD5_BLOCK_SIZE - Md5Ctx->Count;
    if (Take > Remaining) {
      Take = Remaining;
    }

    CopyMem (Md5Ctx->Buffer + Md5Ctx->Count, Bytes, Take);
    Md5Ctx->Count += Take;
    Bytes         += Take;
    Remaining     -= Take;
    if (Md5Ctx->Count == MD5_BLOCK_SIZE) {
      Md5TransformBlock (Md5Ctx->State, Md5Ctx->Buffer);
      Md5Ctx->Count = 0;
    }
  }

  Md5Ctx->Length += DataLen;
  return EFI_SUCCESS;
}

namespace {

VOID
Md5AppendPad (Md5State *Md5Ctx)
{
  UINT64  BitLength = Md5Ctx->Length * 8;
  UINT8   Pad[MD5_BLOCK_SIZE + 8] = { 0x80 };
  UINTN   PadLength = (Md5Ctx->Count < 56) ? (56 - Md5Ctx->Count) : (120 - Md5Ctx->Count);
  for (UINTN Index = 0; Index < 8; Index++) {
    Pad[PadLength + Index] = (UINT8) (BitLength >> (8 * Index));
  }

  Md5Update (Md5Ctx, Pad, PadLength + 8);
}

} // namespace

extern "C" EFI_STATUS EFIAPI
Md5Final (
  Md5State  *Md5Ctx,
  UINT8     *HashVal
  )
{
  if (Md5Ctx->Status == EFI_SUCCESS) {
    Md5AppendPad (Md5Ctx);
    Md5Ctx->Status = EFI_ALREADY_STARTED;
  }

  if (Md5Ctx->Status != EFI_ALREADY_STARTED) {
    return Md5Ctx->Status;
  }

  for (UINTN Index = 0; Index < MD5_DIGEST_SIZE; Index++) {
    HashVal[Index] = (UINT8) (Md5Ctx->State[Index / 4] >> (8 * (Index % 4)));
  }

  // The buffer held message bytes (the secret among them): nothing stays.
  // A spent context refuses further use until Md5Init, so that a digest
  // taken from it can never be a wrong one reported as a success.
  ZeroMem (Md5Ctx, sizeof (*Md5Ctx));
  Md5Ctx->Status = EFI_NOT_STARTED;
  return EFI_SUCCESS;
}
