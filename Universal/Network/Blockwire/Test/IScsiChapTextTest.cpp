// Binary values as text: the hex text the initiator sends, and the hex and
// base64 forms read from the target, with malformed and oversized values.
#include "../IScsiChap.h"
#include "BlockwireTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Drives the CHAP text converters through fixed tables and checks the status, the size reported
// and the bytes around the result. The size argument works both ways: it goes in as the capacity
// and comes back as the size produced or needed. The hex and the combined hex/base64 decoders have
// the same signature, so one helper takes either as a function pointer; decimal values have a loop
// of their own.
TEST(IScsiChapTextTest, BinToHexTextWritesPrefixedUpperCaseAndReportsTheNeededSize) {
  const uint8_t Response[16] = {0x00, 0x9A, 0xFF, 0x10, 0xAB, 0xCD, 0xEF, 0x01,
                                0x23, 0x45, 0x67, 0x89, 0x0A, 0xB0, 0xC0, 0xDE};
  char Text[40];
  uint32_t Size = sizeof(Text);
  ASSERT_EQ(IScsiBinToHexText(Response, 16, Text, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 35u);
  EXPECT_STREQ(Text, "0x009AFF10ABCDEF0123456789" "0AB0C0DE");
  EXPECT_EQ(strlen(Text), 34u);

  // The text needs 2 prefix characters, 32 digits and a terminator, 35 in all, so 34 is exactly
  // one short. The '#' fill shows that a refused call leaves the start of the buffer alone.
  Size = 34;
  memset(Text, '#', sizeof(Text));
  EXPECT_EQ(IScsiBinToHexText(Response, 16, Text, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 35u);
  EXPECT_EQ(Text[0], '#');

  Size = sizeof(Text);
  EXPECT_EQ(IScsiBinToHexText(nullptr, 16, Text, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IScsiBinToHexText(Response, 0, Text, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IScsiBinToHexText(Response, 16, nullptr, &Size), EFI_INVALID_PARAMETER);
}

struct DecodeCase {
  const char *Text;
  EFI_STATUS Status;
  Bytes Expected;  // the bytes stored when the text is accepted
  uint32_t Length;  // reported length
};

// Capacity 4 throughout; a canary byte follows the buffer.
void ExpectDecodes(EFI_STATUS (EFIAPI *Decode)(UINT8 *, UINT32 *, CONST CHAR8 *), const DecodeCase &Case) {
  uint8_t Buffer[5];
  memset(Buffer, 0xEE, sizeof(Buffer));
  uint32_t Length = 4;
  EXPECT_EQ(Decode(Buffer, &Length, Case.Text), Case.Status) << Case.Text;
  EXPECT_EQ(Buffer[4], 0xEE) << Case.Text << ": written beyond the capacity";
  // A refused text has no meaningful length, so the length is compared only on success and when
  // the buffer is too small, where it is the size needed.
  if (Case.Status == EFI_SUCCESS || Case.Status == EFI_BUFFER_TOO_SMALL) {
    EXPECT_EQ(Length, Case.Length) << Case.Text;
  }
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ(Bytes(Buffer, Buffer + Length), Case.Expected) << Case.Text;
  }
}

TEST(IScsiChapTextTest, HexTextToBinPairsDigitsAndRefusesMalformedOrOversizedText) {
  // Digits pair from the left: "0xABC" gives 0xAB and then a lone C as 0x0C. The prefix is
  // optional here, and "DEADBEEF" fills the capacity of 4 exactly, while the five bytes of
  // "0x0102030405" are one too many.
  const DecodeCase Cases[] = {
      {"0xAB", EFI_SUCCESS, {0xAB}, 1},
      {"0xABC", EFI_SUCCESS, {0xAB, 0x0C}, 2},  // an odd last digit is a byte of its own
      {"0Xab0c", EFI_SUCCESS, {0xAB, 0x0C}, 2},
      {"DEADBEEF", EFI_SUCCESS, {0xDE, 0xAD, 0xBE, 0xEF}, 4},
      {"0x", EFI_SUCCESS, {}, 0},
      {"0x0102030405", EFI_BUFFER_TOO_SMALL, {}, 5},
      {"0xAG", EFI_INVALID_PARAMETER, {}, 0},
      {"0xAB C", EFI_INVALID_PARAMETER, {}, 0},
      {"0x-1", EFI_INVALID_PARAMETER, {}, 0},
  };
  for (const auto &Case : Cases) {
    ExpectDecodes(IScsiHexTextToBin, Case);
  }
}

TEST(IScsiChapTextTest, BinaryTextAcceptsHexAndBase64AndRefusesEverythingElse) {
  // Each base64 character carries six bits: "AAEC" is 0, 0, 4, 2, which regroups to 00 01 02.
  // "AAECAwQ=" is two groups less one pad, 2 * 3 - 1 = 5 bytes, one over the capacity. "ABCD"
  // would pass as bare hex in the other decoder, but here the prefix selects the encoding and so
  // is required.
  const DecodeCase Cases[] = {
      {"0x0A0b", EFI_SUCCESS, {0x0A, 0x0B}, 2},
      {"0bAAEC", EFI_SUCCESS, {0x00, 0x01, 0x02}, 3},
      {"0BAAEC", EFI_SUCCESS, {0x00, 0x01, 0x02}, 3},
      {"0b3q2+7w==", EFI_SUCCESS, {0xDE, 0xAD, 0xBE, 0xEF}, 4},
      {"0b/w==", EFI_SUCCESS, {0xFF}, 1},
      {"0bAAE=", EFI_SUCCESS, {0x00, 0x01}, 2},
      {"0bAAECAwQ=", EFI_BUFFER_TOO_SMALL, {}, 5},
      {"0b", EFI_SUCCESS, {}, 0},
      {"0bAAE", EFI_INVALID_PARAMETER, {}, 0},       // not a whole group
      {"0bA===", EFI_INVALID_PARAMETER, {}, 0},      // pad too early
      {"0bAA=A", EFI_INVALID_PARAMETER, {}, 0},      // data after the pad
      {"0bAA==AAAA", EFI_INVALID_PARAMETER, {}, 0},  // a group after the pad
      {"0bAA*A", EFI_INVALID_PARAMETER, {}, 0},
      {"ABCD", EFI_INVALID_PARAMETER, {}, 0},        // no prefix
      {"", EFI_INVALID_PARAMETER, {}, 0},
      {"5", EFI_INVALID_PARAMETER, {}, 0},
  };
  for (const auto &Case : Cases) {
    ExpectDecodes(IScsiBinaryTextToBin, Case);
  }
}

TEST(IScsiChapTextTest, DecimalValuesAreDigitsOnlyWithinTheirLimit) {
  struct {
    const char *Text;
    uint32_t Max;
    EFI_STATUS Status;
    uint32_t Value;
  } Cases[] = {
      {"0", 255, EFI_SUCCESS, 0},        {"255", 255, EFI_SUCCESS, 255},
      {"0007", 255, EFI_SUCCESS, 7},     {"256", 255, EFI_INVALID_PARAMETER, 0},
      {"", 255, EFI_INVALID_PARAMETER, 0}, {"12a", 255, EFI_INVALID_PARAMETER, 0},
      {" 5", 255, EFI_INVALID_PARAMETER, 0}, {"-1", 255, EFI_INVALID_PARAMETER, 0},
      {"0x10", 255, EFI_INVALID_PARAMETER, 0}, {"65535", 65535, EFI_SUCCESS, 65535},
      {"99999999999999999999999", 0xFFFFFFFF, EFI_INVALID_PARAMETER, 0},
  };
  for (const auto &Case : Cases) {
    // The preset differs from every expected value, so a success that stores nothing is noticed.
    // The long run of nines exceeds even 64 bits and must be refused, not wrapped into range.
    uint32_t Value = 0xDEAD;
    EXPECT_EQ(IScsiDecimalTextToValue(Case.Text, Case.Max, &Value), Case.Status) << Case.Text;
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Value, Case.Value) << Case.Text;
    }
  }
}

}  // namespace
