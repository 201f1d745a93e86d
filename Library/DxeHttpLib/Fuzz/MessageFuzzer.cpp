// Fuzz target: any bytes as a response's status and headers and its body
// cut into pieces, through the header lookup and the body parser.
//
// Input: byte 0 chooses the method and status code, byte 1 the piece
// sizes; then "Name:Value" header lines up to an empty line; the rest is
// the body. Every piece lies in an exactly-sized heap block. The parser may
// not hand on more bytes than it was fed, nor data after the completion.
#include <Library/HttpLib.h>
#include <Sim/Fuzz.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HttpFuzzSupport.h"

namespace {

struct Received {
  size_t Bytes = 0;
  int Completions = 0;
};

EFI_STATUS EFIAPI Collect(HTTP_BODY_PARSE_EVENT Event, CHAR8 *, UINTN Length, VOID *Context) {
  Received *Into = static_cast<Received *>(Context);
  if (Event == BodyParseEventOnComplete) {
    Into->Completions++;
  } else if (Into->Completions != 0 || Length == 0) {
    std::abort();
  } else {
    Into->Bytes += Length;
  }
  return EFI_SUCCESS;
}

const EFI_HTTP_STATUS_CODE kCodes[] = {HTTP_STATUS_200_OK, HTTP_STATUS_100_CONTINUE, HTTP_STATUS_204_NO_CONTENT,
                                       HTTP_STATUS_304_NOT_MODIFIED, HTTP_STATUS_404_NOT_FOUND};

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return 0;
  }
  httpfuzz::NoPoolLeft Check;
  const std::string Text(reinterpret_cast<const char *>(Data + 2), Size - 2);
  size_t BodyAt = Text.find("\n\n");
  std::string HeaderText = Text.substr(0, BodyAt);
  std::string Body = BodyAt == std::string::npos ? "" : Text.substr(BodyAt + 2);

  std::vector<std::string> Names, Values;
  for (size_t Start = 0; Start <= HeaderText.size() && !HeaderText.empty();) {
    size_t End = HeaderText.find('\n', Start);
    std::string Line = HeaderText.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    size_t Colon = Line.find(':');
    Names.push_back(Colon == std::string::npos ? Line : Line.substr(0, Colon));
    Values.push_back(Colon == std::string::npos ? "" : Line.substr(Colon + 1));
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  std::vector<EFI_HTTP_HEADER> Headers;
  for (size_t Index = 0; Index < Names.size(); Index++) {
    Headers.push_back({Names[Index].data(), Values[Index].data()});
  }
  for (const char *Name : {"Content-Length", "Transfer-Encoding", "content-type"}) {
    HttpHeaderLookup(Headers.size(), Headers.data(), Name);
  }

  EFI_HTTP_METHOD Method = (Data[0] & 0x80) ? HttpMethodHead : HttpMethodGet;
  Received Got;
  BodyParserState *Parser = nullptr;
  if (EFI_ERROR(BodyParserNew(Method, kCodes[(Data[0] & 0x7F) % 5], Headers.size(), Headers.data(), Collect, &Got, &Parser))) {
    return 0;
  }
  size_t Piece = 1 + Data[1] % 61;
  for (size_t At = 0; At < Body.size(); At += Piece) {
    size_t Length = Body.size() - At < Piece ? Body.size() - At : Piece;
    std::unique_ptr<CHAR8[]> Bytes(new CHAR8[Length]);
    std::memcpy(Bytes.get(), Body.data() + At, Length);
    if (EFI_ERROR(BodyParserFeed(Parser, Length, Bytes.get()))) {
      break;
    }
  }
  // The connection may close after what arrived.
  if ((Data[1] & 0x80) != 0) {
    BodyParserConnectionClosed(Parser);
  }
  UINTN Length = 0;
  BodyParserLength(Parser, &Length);
  BodyParserDone(Parser);
  // A message without a body reports its completion at every feed.
  bool Bodyless = Parser->IgnoreBody;
  BodyParserFree(Parser);
  if (Got.Bytes > Body.size() || (Got.Completions > 1 && !Bodyless)) {
    std::abort();
  }
  return 0;
}
