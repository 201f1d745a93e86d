// The engine against the C library's snprintf on the conversions they share:
// d, u, x and strings with widths, zero fill, left alignment, '+', ' ' and
// precisions, over generated formats and values.
//
// Deliberate differences are kept out of the comparison or mapped:
//   - x prints upper-case digits: compared with the C library's %X;
//   - our X zero-fills to the width, so only x is generated;
//   - '+' and ' ' print a sign for x, where C ignores them: not generated for x;
//   - a precision pads text to its length, where C only cuts: text precisions
//     are never longer than the text;
//   - 'a' is ASCII text (C's s);
//   - '.' without digits leaves the precision at 1: a precision always has digits;
//   - without 'L' the engine takes the low 32 bits of the slot, so the upper
//     half of every 32-bit argument is filled with noise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// After the host library headers: Base.h defines NULL its own way.
#include <Base.h>
#include <Library/PrintLib.h>

namespace {

const char* const kTexts[] = {"", "a", "abc", "Quil firmware", "0123456789abcdefghij"};

struct Piece {
  std::string Ours;      // our conversion specification, e.g. "%-08Lx"
  std::string Expected;  // what the C library prints for it
  UINT64 Slot;           // our argument
};

class Generator {
 public:
  explicit Generator(uint32_t Seed) : Random_(Seed) {}

  unsigned Below(unsigned Limit) { return std::uniform_int_distribution<unsigned>(0, Limit - 1)(Random_); }
  bool Chance(unsigned Percent) { return Below(100) < Percent; }

  UINT64 Value64() {
    switch (Below(4)) {
      case 0: return Below(10);
      case 1: return std::uniform_int_distribution<UINT64>()(Random_) >> Below(64);
      case 2: return ~0ULL - Below(3);
      default: return 0x8000000000000000ULL + Below(3);
    }
  }

  Piece Conversion() {
    const char Kind = "duxa"[Below(4)];
    const bool Long = (Kind != 'a') && Chance(50);
    std::string Flags;
    if (Chance(30)) Flags += '-';
    if (Kind != 'a' && Chance(30)) Flags += '0';
    if ((Kind == 'd' || Kind == 'u') && Chance(25)) Flags += '+';
    if ((Kind == 'd' || Kind == 'u') && Chance(25)) Flags += ' ';
    std::string Width = Chance(60) ? std::to_string(1 + Below(24)) : "";

    Piece P;
    char Buffer[128];
    std::string Precision;
    if (Kind == 'a') {
      const char* Text = kTexts[Below(std::size(kTexts))];
      if (Chance(40)) Precision = "." + std::to_string(Below(std::strlen(Text) + 1));
      const std::string Spec = "%" + Flags + Width + Precision;
      std::snprintf(Buffer, sizeof(Buffer), (Spec + "s").c_str(), Text);
      P.Ours = Spec + "a";
      P.Slot = reinterpret_cast<UINTN>(Text);
    } else {
      if (Chance(30)) Precision = "." + std::to_string(Below(22));
      const std::string Spec = "%" + Flags + Width + Precision;
      const char CKind = (Kind == 'x') ? 'X' : Kind;
      const UINT64 Value = Value64();
      if (Long) {
        std::snprintf(Buffer, sizeof(Buffer), (Spec + "ll" + CKind).c_str(), static_cast<long long>(Value));
        P.Slot = Value;
      } else {
        std::snprintf(Buffer, sizeof(Buffer), (Spec + CKind).c_str(), static_cast<int>(static_cast<UINT32>(Value)));
        P.Slot = (static_cast<UINT64>(Random_()) << 32) | static_cast<UINT32>(Value);
      }
      P.Ours = Spec + (Long ? "L" : "") + Kind;
    }
    P.Expected = Buffer;
    return P;
  }

  Piece Literal() {
    static const char kCharacters[] = "abcXYZ019 .,:;-+*#()[]{}/";
    std::string Text;
    for (unsigned Count = 1 + Below(4); Count > 0; Count--) Text += kCharacters[Below(sizeof(kCharacters) - 1)];
    return {Text, Text, 0};
  }

 private:
  std::mt19937 Random_;
};

struct Generated {
  std::string Format;
  std::string Expected;
  std::vector<UINT64> Slots;  // always three, unused ones 0
};

Generated MakeFormat(Generator& G) {
  Generated Result;
  for (unsigned Index = 0; Index < 3; Index++) {
    if (G.Chance(50)) {
      const Piece L = G.Literal();
      Result.Format += L.Ours;
      Result.Expected += L.Expected;
    }
    const Piece C = G.Conversion();
    Result.Format += C.Ours;
    Result.Expected += C.Expected;
    Result.Slots.push_back(C.Slot);
  }
  return Result;
}

TEST(PrintDifferential, AgreesWithSnprintfOnTheSharedSubset) {
  Generator G(20261221);
  for (int Round = 0; Round < 20000; Round++) {
    const Generated F = MakeFormat(G);
    CHAR8 Buffer[512];
    const UINTN Written =
        AsciiBufferPrint(Buffer, sizeof(Buffer), F.Format.c_str(), F.Slots[0], F.Slots[1], F.Slots[2]);
    ASSERT_EQ(std::string(Buffer), F.Expected) << "format \"" << F.Format << "\"";
    ASSERT_EQ(Written, F.Expected.size());

    // The same text through the other output and format widths (the text
    // arguments stay ASCII), and cut by a small buffer.
    const std::u16string WideFormat(F.Format.begin(), F.Format.end());
    const std::u16string WideExpected(F.Expected.begin(), F.Expected.end());
    CHAR16 Wide[512];
    UnicodeBufferPrintAsciiFormat(Wide, sizeof(Wide), F.Format.c_str(), F.Slots[0], F.Slots[1], F.Slots[2]);
    ASSERT_EQ(std::u16string(Wide), WideExpected) << F.Format;
    UnicodeBufferPrint(Wide, sizeof(Wide), WideFormat.c_str(), F.Slots[0], F.Slots[1], F.Slots[2]);
    ASSERT_EQ(std::u16string(Wide), WideExpected) << F.Format;
    AsciiBufferPrintUnicodeFormat(Buffer, sizeof(Buffer), WideFormat.c_str(), F.Slots[0], F.Slots[1], F.Slots[2]);
    ASSERT_EQ(std::string(Buffer), F.Expected) << F.Format;

    const UINTN Small = 1 + G.Below(F.Expected.size() + 2);
    CHAR8 Cut[512];
    const UINTN CutWritten = AsciiBufferPrint(Cut, Small, F.Format.c_str(), F.Slots[0], F.Slots[1], F.Slots[2]);
    ASSERT_EQ(std::string(Cut), F.Expected.substr(0, Small - 1)) << F.Format << " in " << Small;
    ASSERT_EQ(CutWritten, std::min<size_t>(F.Expected.size(), Small - 1));
  }
}

}  // namespace
