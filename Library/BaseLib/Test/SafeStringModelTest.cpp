// The bounded copies and appends against a model that follows their rule
// table word for word (measure the source within DestMax or the room left,
// then cut it to Length; measure the destination before anything else), on
// random destinations, sources, sizes and lengths. The library measures less
// than the model; the statuses, the rule that fails and the bytes written
// must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <Library/BaseLibCore.h>
#include <Library/PcdLib.h>

#include "../BaseLibInternals.h"
#include "RecordingDebugLib.h"

namespace {

// What a call did: its status, the assertion that failed (empty for none),
// and the whole memory it could have written.
template <typename CharT>
struct Outcome {
  RETURN_STATUS Status;
  std::string Failed;
  std::vector<CharT> Memory;
  bool operator==(const Outcome&) const = default;
};

template <typename CharT>
struct Texts;

template <>
struct Texts<CHAR16> {
  static constexpr UINTN kLimit = FixedPcdGet32(PcdMaximumUnicodeStringLength);
  static constexpr const char* kDestMax = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
  static constexpr const char* kLength = "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
  static constexpr const char* kOverlap = "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)";
};

template <>
struct Texts<CHAR8> {
  static constexpr UINTN kLimit = FixedPcdGet32(PcdMaximumAsciiStringLength);
  static constexpr const char* kDestMax = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
  static constexpr const char* kLength = "(Length <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
  static constexpr const char* kOverlap = "InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1)";
};

template <typename CharT>
UINTN ModelLength(const CharT* String, UINTN MaxSize) {
  UINTN Length = 0;
  while (String != nullptr && Length < MaxSize && String[Length] != 0) Length++;
  return Length;
}

template <typename CharT>
bool ModelOverlap(const CharT* Destination, UINTN DestMax, const CharT* Source, UINTN SourceSize) {
  const UINTN Base1 = (UINTN)Destination, Size1 = DestMax * sizeof(CharT);
  const UINTN Base2 = (UINTN)Source, Size2 = SourceSize * sizeof(CharT);
  return (Base2 <= Base1 && Base1 < Base2 + Size2) || (Base1 <= Base2 && Base2 < Base1 + Size1);
}

// The rule table of the copies and appends; Length is empty for the forms
// without one. Returns the status and the failed rule's text.
template <typename CharT>
std::pair<RETURN_STATUS, std::string> Model(bool Append, CharT* Destination, UINTN DestMax, const CharT* Source,
                                            std::optional<UINTN> Length) {
  using T = Texts<CharT>;
  const UINTN DestLen = Append ? ModelLength(Destination, DestMax) : 0;
  if (Destination == nullptr) return {RETURN_INVALID_PARAMETER, "(Destination != ((void *) 0))"};
  if (Source == nullptr) return {RETURN_INVALID_PARAMETER, "(Source != ((void *) 0))"};
  if (DestMax > T::kLimit) return {RETURN_INVALID_PARAMETER, T::kDestMax};
  if (Length && *Length > T::kLimit) return {RETURN_INVALID_PARAMETER, T::kLength};
  if (DestMax == 0) return {RETURN_INVALID_PARAMETER, "(DestMax != 0)"};
  const UINTN Room = Append ? DestMax - DestLen : DestMax;
  if (Append && Room == 0) return {RETURN_BAD_BUFFER_SIZE, "(CopyLen != 0)"};
  UINTN SourceLen = ModelLength(Source, Room);
  if ((!Length || *Length >= Room) && !(Room > SourceLen)) {
    return {RETURN_BUFFER_TOO_SMALL, Append ? "(CopyLen > SourceLen)" : "(DestMax > SourceLen)"};
  }
  if (Length) SourceLen = std::min(SourceLen, *Length);
  if (ModelOverlap(Destination, DestMax, Source, SourceLen + 1)) return {RETURN_ACCESS_DENIED, T::kOverlap};
  std::copy(Source, Source + SourceLen, Destination + DestLen);
  Destination[DestLen + SourceLen] = 0;
  return {RETURN_SUCCESS, ""};
}

// One random call on a memory of 48 characters: the destination lies in its
// first 32, a separate source in its last 16, or the source inside the
// destination. Both regions end with a terminator, so that the model's
// measures stay inside; zeros are scattered elsewhere.
template <typename CharT>
struct RandomCall {
  std::vector<CharT> Memory = std::vector<CharT>(48);
  size_t DestinationAt = 0, SourceAt = 0;
  bool NullDestination = false, NullSource = false;
  UINTN DestMax = 0;
  std::optional<UINTN> Length;

  explicit RandomCall(std::mt19937& Random) {
    for (CharT& Char : Memory) Char = (Random() % 4 == 0) ? 0 : (CharT)('a' + Random() % 26);
    Memory[31] = 0;
    Memory[47] = 0;
    DestinationAt = Random() % 8;
    SourceAt = (Random() % 3 == 0) ? Random() % 32 : 32 + Random() % 16;
    NullDestination = Random() % 40 == 0;
    NullSource = Random() % 40 == 0;
    DestMax = (Random() % 30 == 0) ? Texts<CharT>::kLimit + 1 : Random() % (32 - DestinationAt + 1);
    const UINTN LengthKind = Random() % 10;
    if (LengthKind < 7) Length = Random() % 20;
    if (LengthKind == 7) Length = Texts<CharT>::kLimit + 1 - (Random() % 2);
  }
  CharT* Destination(std::vector<CharT>& In) const { return NullDestination ? nullptr : In.data() + DestinationAt; }
  const CharT* Source(std::vector<CharT>& In) const { return NullSource ? nullptr : In.data() + SourceAt; }
  std::string Describe() const {
    return "destination +" + std::to_string(DestinationAt) + (NullDestination ? " (NULL)" : "") + " source +" +
           std::to_string(SourceAt) + (NullSource ? " (NULL)" : "") + " DestMax " + std::to_string(DestMax) +
           " Length " + (Length ? std::to_string(*Length) : "none");
  }
};

template <typename CharT>
using Copy = RETURN_STATUS EFIAPI (CharT*, UINTN, const CharT*);
template <typename CharT>
using BoundedCopy = RETURN_STATUS EFIAPI (CharT*, UINTN, const CharT*, UINTN);

template <typename CharT>
void CompareWithModel(bool Append, Copy<CharT>* Whole, BoundedCopy<CharT>* Bounded) {
  std::mt19937 Random(Append ? 1102 : 1101);
  for (int Round = 0; Round < 20000; Round++) {
    RandomCall<CharT> Call(Random);
    SCOPED_TRACE(Call.Describe());

    std::vector<CharT> Expected = Call.Memory;
    auto [Status, Failed] = Model(Append, Call.Destination(Expected), Call.DestMax, Call.Source(Expected), Call.Length);
    const Outcome<CharT> Want{Status, Failed, Expected};

    std::vector<CharT> Actual = Call.Memory;
    gRecordedAssertions.clear();
    const RETURN_STATUS Got = Call.Length
        ? Bounded(Call.Destination(Actual), Call.DestMax, Call.Source(Actual), *Call.Length)
        : Whole(Call.Destination(Actual), Call.DestMax, Call.Source(Actual));
    ASSERT_LE(gRecordedAssertions.size(), 1u) << gRecordedAssertions.back();
    const Outcome<CharT> Have{Got, gRecordedAssertions.empty() ? "" : gRecordedAssertions[0], Actual};
    ASSERT_EQ(Have.Status, Want.Status);
    ASSERT_EQ(Have.Failed, Want.Failed);
    ASSERT_TRUE(Have == Want) << "the memory differs";
  }
}

TEST(BaseLibSafeStringModel, Ucs2Copies) { CompareWithModel<CHAR16>(false, SafeStrCpy, SafeStrnCpy); }
TEST(BaseLibSafeStringModel, Ucs2Appends) { CompareWithModel<CHAR16>(true, SafeStrCat, SafeStrnCat); }
TEST(BaseLibSafeStringModel, AsciiCopies) { CompareWithModel<CHAR8>(false, SafeAsciiStrCpy, SafeAsciiStrnCpy); }
TEST(BaseLibSafeStringModel, AsciiAppends) { CompareWithModel<CHAR8>(true, SafeAsciiStrCat, SafeAsciiStrnCat); }

}  // namespace
