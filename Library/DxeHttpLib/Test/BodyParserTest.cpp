// The message-body parser: identity and chunked bodies fed in pieces.
#include "HttpLibTestSupport.h"

#include <random>
#include <utility>
#include <vector>

namespace {

// What the callback received.
struct Received {
  // Pieces are appended in order of arrival, so the result can be compared without regard to how
  // the wire was cut.
  std::string Body;
  int Completions = 0;
  // Stays true once set, so a single late piece cannot be hidden by later events.
  bool DataAfterCompletion = false;
  // The status Collect returns to the parser; an error here simulates a callback that fails.
  EFI_STATUS Answer = EFI_SUCCESS;
};

// Context is the fixture's Got. The event is recorded before Answer is returned, so bytes handed
// to a failing callback still show up in Body.
EFI_STATUS EFIAPI Collect(HTTP_BODY_PARSE_EVENT Event, CHAR8 *Data, UINTN Length, VOID *Context) {
  Received *Into = static_cast<Received *>(Context);
  if (Event == BodyParseEventOnComplete) {
    Into->Completions++;
    EXPECT_EQ(Length, 0u);
  } else {
    Into->DataAfterCompletion |= Into->Completions != 0;
    EXPECT_GT(Length, 0u);
    Into->Body.append(Data, Length);
  }
  return Into->Answer;
}

class BodyParserTest : public HttpLibraryTest {
 protected:
  void TearDown() override {
    // The parser is a pool block, so it is released before the base fixture is torn down. Freeing
    // null is allowed, which covers tests whose last creation was refused.
    BodyParserFree(Parser);
    HttpLibraryTest::TearDown();
  }

  // Headers given as name/value pairs; the strings live in the fixture.
  EFI_STATUS Create(std::vector<std::pair<std::string, std::string>> Pairs, EFI_HTTP_METHOD Method = HttpMethodGet,
                    EFI_HTTP_STATUS_CODE Code = HTTP_STATUS_200_OK) {
    // EFI_HTTP_HEADER holds bare pointers, so the strings must rest in the fixture before their
    // addresses are taken below.
    HeaderText = std::move(Pairs);
    Headers.clear();
    for (auto &[Name, Value] : HeaderText) {
      Headers.push_back({Name.data(), Value.data()});
    }
    // Lets a test call Create repeatedly without leaking the previous parser. The pointer is
    // cleared as well, so a refused creation leaves null and TearDown does not free the old block
    // again.
    BodyParserFree(Parser);
    Parser = nullptr;
    // This also resets Answer to success, so a test that wants a failing callback must set it
    // after Create.
    Got = Received{};
    return BodyParserNew(Method, Code, Headers.size(), Headers.data(), Collect, &Got, &Parser);
  }

  EFI_STATUS Feed(const std::string &Piece) {
    std::string Copy = Piece;  // a buffer of exactly the piece, so ASan sees any read past it
    std::vector<CHAR8> Exact(Copy.begin(), Copy.end());
    return BodyParserFeed(Parser, Exact.size(), Exact.data());
  }

  // Feeds Wire in pieces whose lengths come from Cut; stops at the first error.
  EFI_STATUS FeedInPieces(const std::string &Wire, const std::vector<size_t> &Cuts) {
    size_t Start = 0;
    for (size_t Cut : Cuts) {
      EFI_STATUS Status = Feed(Wire.substr(Start, Cut));
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Start += Cut;
    }
    // The remainder goes out as one piece, so an empty Cuts feeds the whole wire at once. Nothing
    // is fed when no bytes remain, because the parser refuses a length of 0.
    return Start < Wire.size() ? Feed(Wire.substr(Start)) : EFI_SUCCESS;
  }

  // Gives either the length or the error as text, so one comparison covers both. Clearing the top
  // bit, which marks EFI errors, turns EFI_NOT_READY into "status 6".
  std::string Length() {
    UINTN Value = 0;
    EFI_STATUS Status = BodyParserLength(Parser, &Value);
    return EFI_ERROR(Status) ? "status " + std::to_string(Status & ~MAX_BIT) : std::to_string(Value);
  }

  std::vector<std::pair<std::string, std::string>> HeaderText;
  std::vector<EFI_HTTP_HEADER> Headers;
  BodyParserState *Parser = nullptr;
  Received Got;
};

const std::vector<std::pair<std::string, std::string>> kChunked = {{"Transfer-Encoding", "chunked"}};

TEST_F(BodyParserTest, OneChunkThenLastChunk) {
  // The second wire adds an extension and two trailer lines, which the parser skips up to their
  // CR. The LF after a trailer line is read by the same state as the one after a size line; the
  // chunk size is still 0 there, so the parser returns to waiting for another trailer or the final
  // CRLF.
  const char *Wires[] = {"5\r\nhello\r\n0\r\n\r\n", "5;name=v\r\nhello\r\n0\r\nExpires: never\r\nX: y\r\n\r\n"};
  for (const char *Wire : Wires) {
    ASSERT_EQ(Create(kChunked), EFI_SUCCESS);
    EXPECT_EQ(Feed(Wire), EFI_SUCCESS) << Wire;
    EXPECT_TRUE(BodyParserDone(Parser)) << Wire;
    EXPECT_EQ(Got.Body, "hello");
    EXPECT_EQ(Got.Completions, 1);
    EXPECT_EQ(Length(), "5");
  }
}

// A reference encoder: chunks of random sizes, some with extensions, and
// sometimes trailer lines; the body comes back whole however the wire is cut.
TEST_F(BodyParserTest, ChunkedBodyInAnySplitMatchesTheReference) {
  // The fixed seed makes the rounds repeatable, so the round number in a failure message can be
  // used to reproduce it.
  std::mt19937 Random(20261221);
  for (int Round = 0; Round < 40; Round++) {
    std::string Body, Wire;
    // Zero chunks is a valid draw: the wire then holds just the last chunk and the body is empty.
    int Chunks = (int)(Random() % 6);
    for (int Chunk = 0; Chunk < Chunks; Chunk++) {
      // At least 1, since a chunk of size 0 would be read as the last chunk and end the body
      // early.
      size_t Size = 1 + Random() % 300;
      std::string Data;
      for (size_t I = 0; I < Size; I++) {
        Data += (char)(Random() % 256);  // CR, LF and NUL bytes inside data are only data
      }
      char Line[32];
      snprintf(Line, sizeof Line, Random() % 2 ? "%zx" : "%zX", Size);
      Wire += std::string(Random() % 3 == 0 ? "000" : "") + Line + (Random() % 4 == 0 ? ";ext=\"a b\"" : "") + "\r\n";
      Wire += Data + "\r\n";
      Body += Data;
    }
    Wire += "0\r\n";
    if (Random() % 2) {
      Wire += "Trailer-One: 1\r\nTrailer-Two: two\r\n";
    }
    Wire += "\r\n";

    // Single bytes split the size digits and every CRLF pair, so the parser has to carry its whole
    // state from one feed to the next.
    std::vector<size_t> ByteByByte(Wire.size(), 1);
    std::vector<size_t> RandomCuts;
    for (size_t Left = Wire.size(); Left > 0;) {
      // Between 1 and 64 bytes but no more than what is left, so the cuts add up to exactly the
      // wire's size and none is empty.
      size_t Cut = 1 + Random() % std::min<size_t>(Left, 64);
      RandomCuts.push_back(Cut);
      Left -= Cut;
    }
    for (const auto &Cuts : {std::vector<size_t>{}, ByteByByte, RandomCuts}) {
      ASSERT_EQ(Create(kChunked), EFI_SUCCESS);
      ASSERT_EQ(FeedInPieces(Wire, Cuts), EFI_SUCCESS) << "round " << Round;
      EXPECT_TRUE(BodyParserDone(Parser));
      EXPECT_EQ(Got.Body, Body);
      EXPECT_EQ(Got.Completions, 1);
      EXPECT_EQ(Length(), std::to_string(Body.size()));
    }
  }
}

TEST_F(BodyParserTest, ChunkedLengthIsKnownOnlyAfterTheLastChunk) {
  // A Content-Length beside chunked coding does not frame the body.
  auto Headers = kChunked;
  Headers.push_back({"Content-Length", "100"});
  ASSERT_EQ(Create(Headers), EFI_SUCCESS);
  ASSERT_EQ(Feed("3\r\nabc\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Length(), "status 6");  // EFI_NOT_READY
  EXPECT_FALSE(BodyParserDone(Parser));
  ASSERT_EQ(Feed("0\r\n"), EFI_SUCCESS);
  // The length grows with the data taken, here to 3, and becomes valid at the LF of the zero size
  // line, one CRLF before the body is complete.
  EXPECT_EQ(Length(), "3");
  EXPECT_FALSE(BodyParserDone(Parser));  // the final CRLF is still to come
  // The feed loop stops at completion, so the bytes behind the final LF are left unread and are
  // not an error.
  ASSERT_EQ(Feed("\r\nextra bytes"), EFI_SUCCESS);
  EXPECT_TRUE(BodyParserDone(Parser));
  EXPECT_EQ(Got.Body, "abc");
}

TEST_F(BodyParserTest, ChunkSizes) {
  // Leading zeros do not count toward the limit; a size that cannot be held is refused.
  ASSERT_EQ(Create(kChunked), EFI_SUCCESS);
  // While the value is 0, another zero digit leaves it at 0, so the overflow check never triggers
  // on the leading zeros.
  EXPECT_EQ(Feed("00000000000000000000000000000002\r\nhi\r\n0\r\n\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Got.Body, "hi");

  ASSERT_EQ(Create(kChunked), EFI_SUCCESS);
  // The check looks at the value before a digit is added. Before the last F it is
  // 0x00FFFFFFFFFFFFFF, within the limit, so the digit is taken. The two data bytes are delivered
  // although the chunk is far from full.
  EXPECT_EQ(Feed("0FFFFFFFFFFFFFFF\r\nab"), EFI_SUCCESS);  // the largest size this rule accepts
  EXPECT_EQ(Got.Body, "ab");

  // Fifteen F digits give 0x0FFFFFFFFFFFFFFF, one above the limit, so the sixteenth is refused. In
  // the second case the value is 0x1000000000000000 when the seventeenth digit arrives.
  const char *TooLarge[] = {"FFFFFFFFFFFFFFFF\r\n", "10000000000000000\r\n", "123456789abcdef01234\r\n"};
  for (const char *Wire : TooLarge) {
    ASSERT_EQ(Create(kChunked), EFI_SUCCESS);
    EXPECT_EQ(Feed(Wire), EFI_INVALID_PARAMETER) << Wire;
    // The first failure reports its own status; later feeds find the error state, read nothing and
    // answer EFI_ABORTED.
    EXPECT_EQ(Feed("0\r\n\r\n"), EFI_ABORTED) << "the parser stays failed";
    EXPECT_FALSE(BodyParserDone(Parser));
  }
}

TEST_F(BodyParserTest, ChunkFramingErrorsAbort) {
  const char *Cases[] = {
      "\r\n",                        // a size line without digits
      ";ext\r\n",
      "G\r\n",
      "5 \r\n",                      // blank behind the size
      "5\nhello\r\n",                // LF without CR
      "5\r\nhelloX\r\n",             // data longer than the size
      "5\r\nhello\r\r",
      "0\r\n\rX",                    // the final CR not followed by LF
      "0\r\nTrailer: x\rX",
  };
  for (const char *Wire : Cases) {
    ASSERT_EQ(Create(kChunked), EFI_SUCCESS);
    // A framing error sets the error state while the step itself still succeeds; BodyParserFeed
    // then turns that state into EFI_ABORTED. A size that is too large answers
    // EFI_INVALID_PARAMETER instead.
    EXPECT_EQ(Feed(Wire), EFI_ABORTED) << Wire;
    EXPECT_EQ(Feed("0\r\n\r\n"), EFI_ABORTED) << Wire;
    EXPECT_EQ(Got.Completions, 0) << Wire;
  }
}

TEST_F(BodyParserTest, IdentityBodyWithContentLength) {
  // Covers the lower-case name and the blanks around the number as well, both of which the header
  // code accepts.
  ASSERT_EQ(Create({{"content-length", " 11 "}}), EFI_SUCCESS);
  EXPECT_EQ(Length(), "11");
  ASSERT_EQ(Feed("hello"), EFI_SUCCESS);
  EXPECT_FALSE(BodyParserDone(Parser));
  // Five of eleven bytes have arrived, so six more, " world", are taken and the rest of the piece
  // is dropped.
  ASSERT_EQ(Feed(" world and more"), EFI_SUCCESS);
  EXPECT_TRUE(BodyParserDone(Parser));
  ASSERT_EQ(Feed("ignored"), EFI_SUCCESS);
  EXPECT_EQ(Got.Body, "hello world");
  EXPECT_EQ(Got.Completions, 1);
  EXPECT_FALSE(Got.DataAfterCompletion);

  // A coding other than chunked leaves the framing to Content-Length, so the chunk syntax is plain
  // data and the body is its first two bytes.
  ASSERT_EQ(Create({{"Transfer-Encoding", "IDENTITY"}, {"Content-Length", "2"}}), EFI_SUCCESS);
  ASSERT_EQ(Feed("5\r\nhello"), EFI_SUCCESS);
  EXPECT_EQ(Got.Body, "5\r");
}

TEST_F(BodyParserTest, IdentityBodyWithoutLengthRunsToTheClose) {
  // With neither a length nor chunks the parser takes whatever arrives and cannot tell the end by
  // itself.
  ASSERT_EQ(Create({{"Content-Type", "application/efi"}}), EFI_SUCCESS);
  ASSERT_EQ(Feed("data"), EFI_SUCCESS);
  ASSERT_EQ(Feed(" and more"), EFI_SUCCESS);
  EXPECT_FALSE(BodyParserDone(Parser));
  EXPECT_EQ(Length(), "status 6");
  ASSERT_EQ(BodyParserConnectionClosed(Parser), EFI_SUCCESS);
  EXPECT_TRUE(BodyParserDone(Parser));
  EXPECT_EQ(Got.Body, "data and more");
  EXPECT_EQ(Got.Completions, 1);
  // The close fixes the length at what was received: 4 + 9 bytes.
  EXPECT_EQ(Length(), "13");
  ASSERT_EQ(Feed("late"), EFI_SUCCESS);
  EXPECT_FALSE(Got.DataAfterCompletion);

  // Closed before a single byte: an empty body.
  ASSERT_EQ(Create({}), EFI_SUCCESS);
  ASSERT_EQ(BodyParserConnectionClosed(Parser), EFI_SUCCESS);
  // No feed has moved the parser out of its start state, and a close in that state sets the length
  // to 0.
  EXPECT_EQ(Length(), "0");
  EXPECT_EQ(Got.Completions, 1);
}

TEST_F(BodyParserTest, ACloseCutsShortABodyFramedOtherwise) {
  // A close is an error unless the framing already shows the body to be whole. The second case has
  // all its data, but without the zero-size chunk the end is not known.
  struct {
    const char *What;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Sent;
    EFI_STATUS Expected;
  } Cases[] = {
      {"chunked, inside a chunk", kChunked, "5\r\nhel", EFI_ABORTED},
      {"chunked, before the last chunk", kChunked, "5\r\nhello\r\n", EFI_ABORTED},
      {"Content-Length not reached", {{"Content-Length", "10"}}, "hello", EFI_ABORTED},
      {"Content-Length reached", {{"Content-Length", "5"}}, "hello", EFI_SUCCESS},
      {"chunked, complete", kChunked, "5\r\nhello\r\n0\r\n\r\n", EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    ASSERT_EQ(Create(Case.Headers), EFI_SUCCESS) << Case.What;
    ASSERT_EQ(Feed(Case.Sent), EFI_SUCCESS) << Case.What;
    EXPECT_EQ(BodyParserConnectionClosed(Parser), Case.Expected) << Case.What;
    EXPECT_EQ(BodyParserDone(Parser), Case.Expected == EFI_SUCCESS) << Case.What;
    // For a body already complete the close returns early without calling the callback again, so
    // the count stays at 1.
    EXPECT_EQ(Got.Completions, Case.Expected == EFI_SUCCESS ? 1 : 0) << Case.What;
  }
  EXPECT_EQ(BodyParserConnectionClosed(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BodyParserTest, MessagesWithoutBody) {
  struct Case {
    EFI_HTTP_METHOD Method;
    EFI_HTTP_STATUS_CODE Code;
  } Cases[] = {{HttpMethodHead, HTTP_STATUS_200_OK},
               {HttpMethodGet, HTTP_STATUS_100_CONTINUE},
               {HttpMethodGet, HTTP_STATUS_101_SWITCHING_PROTOCOLS},
               {HttpMethodGet, HTTP_STATUS_204_NO_CONTENT},
               {HttpMethodGet, HTTP_STATUS_304_NOT_MODIFIED}};
  for (const Case &C : Cases) {
    // For these messages Content-Length is read even though a chunked coding is present, because
    // it describes the entity and frames nothing.
    ASSERT_EQ(Create({{"Content-Length", "4096"}, {"Transfer-Encoding", "chunked"}}, C.Method, C.Code), EFI_SUCCESS);
    EXPECT_TRUE(BodyParserDone(Parser)) << "complete at creation";
    EXPECT_EQ(Length(), "4096") << "the entity size of a HEAD answer";
    ASSERT_EQ(Feed("5\r\nhello\r\n"), EFI_SUCCESS);
    EXPECT_EQ(Got.Body, "");
    // Creation sets the complete state without calling the callback; the first feed reports the
    // completion and discards its bytes.
    EXPECT_EQ(Got.Completions, 1);
  }
  // The counter-case: an ordinary GET answer without headers still expects a body.
  ASSERT_EQ(Create({}, HttpMethodGet, HTTP_STATUS_200_OK), EFI_SUCCESS);
  EXPECT_FALSE(BodyParserDone(Parser));
}

TEST_F(BodyParserTest, MalformedContentLengthIsRefused) {
  // The values fail for lack of a leading digit, for text left behind the number, or for size: the
  // last one is 2^64, one more than a 64-bit UINTN holds.
  const char *Values[] = {"", "abc", "12x", "-1", "1 2", "99999999999999999999999", "18446744073709551616"};
  for (const char *Value : Values) {
    EXPECT_EQ(Create({{"Content-Length", Value}}), EFI_INVALID_PARAMETER) << Value;
    // Create cleared the pointer, and a refused creation returns before it writes a new one.
    EXPECT_EQ(Parser, nullptr);
  }
  ASSERT_EQ(Create({{"Content-Length", "18446744073709551615"}}), EFI_SUCCESS);
  EXPECT_EQ(Length(), "18446744073709551615");
}

// Only a final "chunked" coding frames the body by chunks; the same wire
// read as an identity body of Content-Length 6 gives its first six bytes.
TEST_F(BodyParserTest, OnlyAFinalChunkedCodingMeansChunks) {
  const struct {
    std::vector<std::string> Codings;  // one Transfer-Encoding header each
    bool Chunked;
  } Cases[] = {
      {{"chunked"}, true},
      {{"Chunked"}, true},
      {{"gzip, chunked"}, true},
      {{"gzip ,\tchunked\t"}, true},
      {{"chunked,"}, true},  // an empty element is no coding
      {{"gzip"}, false},
      {{"chunked, gzip"}, false},
      {{"identity"}, false},
      {{"chunkedx"}, false},
      {{"x-chunked"}, false},
      {{"gzip", "chunked"}, true},  // two headers make one list
      {{"chunked", "gzip"}, false},
  };
  for (const auto &Case : Cases) {
    std::vector<std::pair<std::string, std::string>> Pairs = {{"Content-Length", "6"}};
    for (const std::string &Coding : Case.Codings) {
      // The headers keep their order, because the last non-empty element over all of them decides
      // the framing.
      Pairs.push_back({"Transfer-Encoding", Coding});
    }
    ASSERT_EQ(Create(Pairs), EFI_SUCCESS);
    EXPECT_EQ(Feed("5\r\nhello\r\n0\r\n\r\n"), EFI_SUCCESS);
    // Both framings finish on this wire: the identity body after six bytes, the chunked one at the
    // final LF.
    EXPECT_TRUE(BodyParserDone(Parser));
    EXPECT_EQ(Got.Body, Case.Chunked ? "hello" : "5\r\nhel") << testing::PrintToString(Case.Codings);
  }
}

TEST_F(BodyParserTest, DuplicateContentLengthsMustAgree) {
  // The values are compared as numbers after blanks are skipped, so "3" and " 3" agree.
  ASSERT_EQ(Create({{"Content-Length", "3"}, {"Content-Type", "text/plain"}, {"content-length", " 3"}}), EFI_SUCCESS);
  EXPECT_EQ(Length(), "3");
  // The second entry is refused because "03x" is malformed, not because it differs. In the third,
  // two equal values do not excuse a later 30.
  const std::vector<std::pair<std::string, std::string>> Refused[] = {
      {{"Content-Length", "3"}, {"Content-Length", "4"}},
      {{"Content-Length", "3"}, {"Content-Length", "03x"}},
      {{"Content-Length", "3"}, {"Content-Length", "3"}, {"Content-Length", "30"}},
  };
  for (const auto &Pairs : Refused) {
    EXPECT_EQ(Create(Pairs), EFI_INVALID_PARAMETER) << Pairs.back().second;
    EXPECT_EQ(Parser, nullptr);
  }
  // Chunks frame the body, so lengths beside them are not read.
  ASSERT_EQ(Create({{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}, {"Content-Length", "4"}}), EFI_SUCCESS);
}

TEST_F(BodyParserTest, CallbackFailureEndsTheFeed) {
  ASSERT_EQ(Create(kChunked), EFI_SUCCESS);
  Got.Answer = EFI_DEVICE_ERROR;
  // The callback's status comes back from the feed unchanged, and the CRLF behind the data is not
  // read.
  EXPECT_EQ(Feed("3\r\nabc\r\n"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Got.Body, "abc");

  ASSERT_EQ(Create({{"Content-Length", "3"}}), EFI_SUCCESS);
  Got.Answer = EFI_OUT_OF_RESOURCES;
  // The failure is returned before the bytes are counted, so the body is not completed although
  // all three were handed over.
  EXPECT_EQ(Feed("abc"), EFI_OUT_OF_RESOURCES);
}

TEST_F(BodyParserTest, Arguments) {
  EFI_HTTP_HEADER *NoHeaders = nullptr;
  BodyParserState *Made = nullptr;
  // A null header array is refused only when the count is not zero; the allocation case below
  // passes null with a count of 0 and gets as far as the allocation.
  EXPECT_EQ(BodyParserNew(HttpMethodGet, HTTP_STATUS_200_OK, 1, NoHeaders, Collect, &Got, &Made),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BodyParserNew(HttpMethodGet, HTTP_STATUS_200_OK, 0, NoHeaders, Collect, &Got, nullptr),
            EFI_INVALID_PARAMETER);
  hostfw::FailAllocations(0);
  EXPECT_EQ(BodyParserNew(HttpMethodGet, HTTP_STATUS_200_OK, 0, NoHeaders, Collect, &Got, &Made),
            EFI_OUT_OF_RESOURCES);
  // Must come before the next Create, which needs the pool again.
  hostfw::StopFailingAllocations();

  ASSERT_EQ(Create({}), EFI_SUCCESS);
  CHAR8 Byte = 'x';
  EXPECT_EQ(BodyParserFeed(nullptr, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BodyParserFeed(Parser, 1, NULL), EFI_INVALID_PARAMETER);
  // An empty feed is an error rather than a no-op, so callers must skip empty pieces.
  EXPECT_EQ(BodyParserFeed(Parser, 0, &Byte), EFI_INVALID_PARAMETER);
  UINTN Value;
  EXPECT_EQ(BodyParserLength(nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BodyParserLength(Parser, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(BodyParserDone(nullptr));
}

}  // namespace
