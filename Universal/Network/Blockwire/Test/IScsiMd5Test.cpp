// MD5 against the RFC 1321 test suite (whole and fed in pieces) and against
// hashlib's digests of generated messages around the block boundaries.
#include "../IScsiMd5.h"
#include "BlockwireTestSupport.h"
#include "ChapVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// The tests drive Md5Init, Md5Update and Md5Final in that order and compare digests as lower-case
// hex text, which a failing case prints readably. DigestInPieces does the feeding, so the same
// message can be given whole or cut anywhere, and the digest must not depend on the cuts.
struct Rfc1321Case {
  const char *Message;
  const char *Digest;
};

// The lengths run from 0 to 80. The 62-byte message is worth keeping: with the padding byte and
// the 8 length bytes it needs 71, so the padding spills into a second 64-byte block.
const Rfc1321Case kRfc1321Suite[] = {
  {"", "d41d8cd98f00b204e9800998ecf8427e"},
  {"a", "0cc175b9c0f1b6a831c399e269772661"},
  {"abc", "900150983cd24fb0d6963f7d28e17f72"},
  {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
  {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
  {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
   "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string LowerHex(const uint8_t *Digest) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (int Index = 0; Index < 16; Index++) {
    // High half first, so the byte 0xD4 becomes "d4".
    Text += Digits[Digest[Index] >> 4];
    Text += Digits[Digest[Index] & 0x0F];
  }
  return Text;
}

// The digest of Data fed in pieces whose sizes come from Sizes (cycled).
std::string DigestInPieces(const uint8_t *Data, size_t Length, const std::vector<size_t> &Sizes) {
  Md5State Ctx;
  EXPECT_EQ(Md5Init(&Ctx), EFI_SUCCESS);
  size_t Offset = 0;
  // Sizes needs at least one entry above zero, or Offset never reaches Length. Empty data skips
  // the loop, and Md5Final follows Md5Init directly.
  for (size_t Piece = 0; Offset < Length; Piece++) {
    // The last piece is cut to what is left: 8 bytes with size 3 go in as 3, 3 and 2.
    size_t Take = std::min(Sizes[Piece % Sizes.size()], Length - Offset);
    EXPECT_EQ(Md5Update(&Ctx, Data + Offset, Take), EFI_SUCCESS);
    Offset += Take;
  }
  uint8_t Digest[16];
  EXPECT_EQ(Md5Final(&Ctx, Digest), EFI_SUCCESS);
  return LowerHex(Digest);
}

TEST(IScsiMd5Test, ReproducesRfc1321SuiteWholeAndInPiecesOfEverySize) {
  for (const auto &Case : kRfc1321Suite) {
    const uint8_t *Data = (const uint8_t *)Case.Message;
    size_t Length = strlen(Case.Message);
    EXPECT_EQ(DigestInPieces(Data, Length, {Length ? Length : 1}), Case.Digest) << Case.Message;
    // Going up to 65 puts pieces just below, at and just above the 64-byte block.
    for (size_t Size = 1; Size <= 65; Size++) {
      EXPECT_EQ(DigestInPieces(Data, Length, {Size}), Case.Digest) << Case.Message << " in pieces of " << Size;
    }
  }
}

TEST(IScsiMd5Test, MatchesHashlibOnGeneratedMessagesFedInRandomPieces) {
  // A fixed seed, so a failing sequence of pieces comes back on the next run.
  std::mt19937 Random(1994);
  for (const auto &Vector : kMd5RandomVectors) {
    Bytes Message = MessageBytes(Vector.Length, Vector.Seed);
    std::string Expected = LowerHex(Vector.Digest);
    EXPECT_EQ(DigestInPieces(Message.data(), Message.size(), {Message.size() ? Message.size() : 1}), Expected)
        << "length " << Vector.Length;
    std::vector<size_t> Sizes;
    for (int Index = 0; Index < 7; Index++) {
      // 0 to 129, so one update can also cover more than two whole blocks.
      Sizes.push_back(Random() % 130);  // zero-length updates included
    }
    // Keeps the feeding moving even if all seven random sizes are 0.
    Sizes.push_back(1);
    EXPECT_EQ(DigestInPieces(Message.data(), Message.size(), Sizes), Expected) << "length " << Vector.Length;
  }
}

TEST(IScsiMd5Test, FinalClearsTheContextAndUpdateRefusesAFailedContext) {
  Md5State Ctx;
  Md5Init(&Ctx);
  Md5Update(&Ctx, "secret material", 15);
  uint8_t Digest[16];
  ASSERT_EQ(Md5Final(&Ctx, Digest), EFI_SUCCESS);
  Md5State Zero;
  memset(&Zero, 0, sizeof(Zero));
  // The status is the one field that is not cleared: it marks the context as spent, so it is
  // copied before the bytes are compared.
  Zero.Status = Ctx.Status;
  EXPECT_EQ(memcmp(&Ctx, &Zero, sizeof(Ctx)), 0) << "message bytes stay in a spent context";

  // A spent context is refused until it is set up again, instead of giving
  // the digest of a zeroed state with success.
  uint8_t Again[16];
  // The pattern shows at both ends of the buffer that a refused Md5Final writes no digest.
  memset(Again, 0xA5, sizeof(Again));
  EXPECT_EQ(Md5Update(&Ctx, "more", 4), EFI_NOT_STARTED);
  EXPECT_EQ(Md5Final(&Ctx, Again), EFI_NOT_STARTED);
  EXPECT_EQ(Again[0], 0xA5);
  EXPECT_EQ(Again[15], 0xA5);
  Md5Init(&Ctx);
  Md5Update(&Ctx, "secret material", 15);
  ASSERT_EQ(Md5Final(&Ctx, Again), EFI_SUCCESS);
  EXPECT_EQ(memcmp(Again, Digest, 16), 0);

  Md5Init(&Ctx);
  // Set by hand to stand for an earlier failure. Both calls must hand back this very status, and
  // the refused update must not count its byte.
  Ctx.Status = EFI_DEVICE_ERROR;
  EXPECT_EQ(Md5Update(&Ctx, "a", 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(Ctx.Length, 0u);
  EXPECT_EQ(Md5Final(&Ctx, Digest), EFI_DEVICE_ERROR);
}

}  // namespace
