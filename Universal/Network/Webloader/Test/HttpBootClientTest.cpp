// The HTTP boot client against nginx on loopback, through the HTTP
// stand-in: HEAD then GET of the project's EFI application, bodies framed
// by chunks or by the connection's close, the cache that spares a second
// GET, error responses, a server that never answers, and responses that
// do not fit the buffer the size answer asked for.
#include "NginxPeer.h"
#include "WebloaderTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace {

// One server serves the whole suite, so its request counts run on from test to test.
nginxpeer::Server *gServer = nullptr;
// The expected bytes of every BootTarget.efi path.
std::vector<unsigned char> gTarget;
// The expected bytes of every large.efi path.
std::vector<unsigned char> gLarge;

// Runs the client of the base fixture against the shared server. The files are written once for
// the suite, and the tests only read them.
class HttpBootClientTest : public WebloaderTest {
 protected:
  static void SetUpTestSuite() {
    gTarget = nginxpeer::ReadFile(BOOT_TARGET_PE);
    ASSERT_GT(gTarget.size(), 1024u) << BOOT_TARGET_PE << " is needed: run scripts/build.sh first";
    // The fixed seed gives the same bytes in each run. Their irregular pattern lets a lost,
    // repeated or misplaced piece show up in the comparisons.
    std::mt19937 Random(21);
    // The size is 3146505 bytes. The odd 777 bytes keep the end of the body off any power-of-two
    // boundary.
    gLarge.resize(3 * 1024 * 1024 + 777);
    for (auto &Byte : gLarge) {
      Byte = (unsigned char)Random();
    }
    gServer = new nginxpeer::Server;
    std::string Error;
    ASSERT_TRUE(gServer->Start("127.0.0.1", &Error)) << Error;
    // The tests expect the same contents under /chunked/ and /closed/, where only the framing of
    // the body differs.
    nginxpeer::WriteFile(gServer->Root() + "/BootTarget.efi", gTarget);
    nginxpeer::WriteFile(gServer->Root() + "/large.efi", gLarge);
    nginxpeer::WriteFile(gServer->Root() + "/grown.efi", gTarget);
  }
  static void TearDownTestSuite() {
    delete gServer;
    gServer = nullptr;
  }

  void SetUp() override {
    WebloaderTest::SetUp();
    // The pointer is still null if the suite's set-up stopped before creating the server. Failing
    // here keeps the test body from using it in Url.
    ASSERT_NE(gServer, nullptr);
  }

  std::string Url(const std::string &Path) { return gServer->Base() + Path; }
};

TEST_F(HttpBootClientTest, HeadThenGetDownloadTheEfiApplication) {
  UseUri(Url("/BootTarget.efi"));
  std::vector<uint8_t> None;
  UINTN Size = 0;
  HttpBootImageKind Kind;
  // The first argument true asks by HEAD, as the request counts below confirm.
  // EFI_BUFFER_TOO_SMALL is the expected answer to a size query and comes with the size filled in.
  ASSERT_EQ(Fetch(true, None, &Size, &Kind), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, gTarget.size());
  EXPECT_EQ(Kind, (HttpBootImageKind)HTTP_BOOT_IMAGE_EFI);

  std::vector<uint8_t> Image(Size);
  ASSERT_EQ(Fetch(false, Image, &Size, &Kind), EFI_SUCCESS);
  EXPECT_EQ(Size, gTarget.size());
  EXPECT_EQ(nginxpeer::Sha256(std::vector<unsigned char>(Image.begin(), Image.end())), nginxpeer::Sha256(gTarget));
  EXPECT_EQ(gServer->Requests("HEAD /BootTarget.efi"), 1u);
  EXPECT_EQ(gServer->Requests("GET /BootTarget.efi"), 1u);

  // Both requests carry the three headers in order, and nothing else; the
  // GET used the connection the HEAD opened.
  std::vector<std::string> Sent = httpstandin::SentRequests();
  ASSERT_EQ(Sent.size(), 2u);
  EXPECT_EQ(Sent[0], "HEAD /BootTarget.efi HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
                     "User-Agent: UefiHttpBoot/1.0\r\n\r\n");
  // The first 28 characters are exactly the request line.
  EXPECT_EQ(Sent[1].substr(0, 28), "GET /BootTarget.efi HTTP/1.1");
  EXPECT_EQ(httpstandin::Stats().Connections, 1u);
}

TEST_F(HttpBootClientTest, BodiesWithoutContentLengthAreCachedAndServedWithoutASecondGet) {
  struct {
    const char *What;
    std::string Path;
    uint32_t PieceSize;
  } Cases[] = {
      {"chunked", "/chunked/large.efi", 0},
      {"chunked, in small pieces", "/chunked/BootTarget.efi", 333},
      {"ended by close", "/closed/large.efi", 0},
  };
  for (const auto &Case : Cases) {
    const std::vector<unsigned char> &File = Case.Path.find("large") != std::string::npos ? gLarge : gTarget;
    // Set for each case, so the 333-byte pieces do not carry over to the next one. Pieces that
    // small can split a chunk's size line or its data between two receives.
    httpstandin::Configure().ReceivePieceSize = Case.PieceSize;
    // An empty cache at the start means the body has to come from the server once in every case.
    HttpBootDropCache(Private.get());
    UseUri(Url(Case.Path));
    // Other tests fetch some of the same paths from the shared server, so only the increase can be
    // checked.
    size_t GetsBefore = gServer->Requests("GET " + Case.Path);

    // HEAD cannot tell the size: the driver then asks by GET without a buffer.
    std::vector<uint8_t> None;
    UINTN Size = 0;
    HttpBootImageKind Kind;
    EXPECT_EQ(Fetch(true, None, &Size, &Kind), EFI_NOT_READY) << Case.What;
    // Without a length header the size is known only after the whole body has arrived. This GET
    // therefore receives everything, and the body is kept for the next call.
    ASSERT_EQ(Fetch(false, None, &Size, &Kind), EFI_BUFFER_TOO_SMALL) << Case.What;
    ASSERT_EQ(Size, File.size()) << Case.What;

    std::vector<uint8_t> Image(Size);
    ASSERT_EQ(Fetch(false, Image, &Size, &Kind), EFI_SUCCESS) << Case.What;
    EXPECT_EQ(Size, File.size()) << Case.What;
    EXPECT_TRUE(std::equal(Image.begin(), Image.end(), File.begin())) << Case.What;
    EXPECT_EQ(Kind, (HttpBootImageKind)HTTP_BOOT_IMAGE_EFI) << Case.What;
    // Two fetches but one more GET: the second fetch was served from the cache.
    EXPECT_EQ(gServer->Requests("GET " + Case.Path), GetsBefore + 1) << Case.What << "\n" << gServer->AccessLog();
  }
}

TEST_F(HttpBootClientTest, BodiesWithoutContentLengthGoStraightIntoABuffer) {
  for (const char *Path : {"/chunked/large.efi", "/closed/large.efi"}) {
    UseUri(Url(Path));
    // The buffer is 16 bytes larger than the body and filled with 0xEE, so the last byte shows
    // whether anything was written beyond the body.
    std::vector<uint8_t> Image(gLarge.size() + 16, 0xEE);
    UINTN Size;
    HttpBootImageKind Kind;
    ASSERT_EQ(Fetch(false, Image, &Size, &Kind), EFI_SUCCESS) << Path;
    EXPECT_EQ(Size, gLarge.size()) << Path;
    EXPECT_TRUE(std::equal(gLarge.begin(), gLarge.end(), Image.begin())) << Path;
    EXPECT_EQ(Image.back(), 0xEE) << Path;
    EXPECT_TRUE(IsListEmpty(&Private->CacheList)) << "only a size query fills the cache";
  }
}

TEST_F(HttpBootClientTest, ABodyLongerThanTheBufferIsNeverWrittenPastIt) {
  // A chunked body that outgrows the buffer is cut at its end and answered
  // with its true length; a Content-Length above the buffer is refused
  // before a byte is received.
  for (const char *Path : {"/chunked/large.efi", "/large.efi"}) {
    UseUri(Url(Path));
    // Only 4096 of the 4160 bytes are declared to the client. The other 64 hold 0xEE and would
    // reveal a write past the declared size.
    std::vector<uint8_t> Image(4096 + 64, 0xEE);
    UINTN Size = 4096;
    HttpBootImageKind Kind;
    // HttpBootFetch is called directly here and needs the HTTP I/O open, so it is opened unless
    // that has already happened.
    if (!Private->HttpCreated) {
      ASSERT_EQ(HttpBootOpenHttpIo(Private.get()), EFI_SUCCESS);
    }
    EXPECT_EQ(HttpBootFetch(Private.get(), FALSE, &Size, Image.data(), &Kind), EFI_BUFFER_TOO_SMALL) << Path;
    // The full 3146505 bytes are reported although only 4096 could be stored, so a caller can
    // allocate the right size and try again.
    EXPECT_EQ(Size, gLarge.size()) << Path;
    EXPECT_TRUE(std::all_of(Image.begin() + 4096, Image.end(), [](uint8_t Byte) { return Byte == 0xEE; })) << Path;
  }
}

TEST_F(HttpBootClientTest, NotFoundPrintsItsStatusLineAndFails) {
  UseUri(Url("/missing.efi"));
  std::vector<uint8_t> None;
  UINTN Size;
  HttpBootImageKind Kind;
  // Remembers where the transcript ends, so that only the output of the next fetch is compared.
  size_t Before = hostfw::ConsoleTranscript().size();
  EXPECT_EQ(Fetch(true, None, &Size, &Kind), EFI_HTTP_ERROR);
  // The console turns the line feed of the format into CR LF; the table's text goes out as it is.
  EXPECT_EQ(hostfw::ConsoleTranscript().substr(Before), "\r\n\n  Client Error: 404 Not Found");
  EXPECT_EQ(Fetch(false, None, &Size, &Kind), EFI_HTTP_ERROR);
  // The body of an error page must not be kept as if it were an image.
  EXPECT_TRUE(IsListEmpty(&Private->CacheList));
}

TEST_F(HttpBootClientTest, AServerThatNeverAnswersTimesOut) {
  int Listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  // The port is still zero here, so the system picks a free one, which getsockname reads back
  // below.
  ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0);
  // Nothing ever calls accept. The system still completes the connection from the backlog, so the
  // client connects and sends, and only the response is missing.
  ASSERT_EQ(listen(Listener, 4), 0);
  getsockname(Listener, reinterpret_cast<sockaddr *>(&Address), &Length);

  UseUri("http://127.0.0.1:" + std::to_string(ntohs(Address.sin_port)) + "/stalled.efi");
  std::vector<uint8_t> None;
  UINTN Size;
  HttpBootImageKind Kind;
  uint64_t Start = hostfw::NowNs();
  EXPECT_EQ(Fetch(true, None, &Size, &Kind), EFI_TIMEOUT);
  // The client has to give up after 5 seconds, given here in nanoseconds, with at most one second
  // on top.
  EXPECT_GE(hostfw::NowNs() - Start, 5000000000ull);
  EXPECT_LT(hostfw::NowNs() - Start, 6000000000ull);
  close(Listener);
}

TEST_F(HttpBootClientTest, ControlCharactersNeverReachTheRequest) {
  // Decoded, the first host would end its header line and begin another, and the second would
  // contain a NUL. Both URIs must be refused as invalid.
  for (const char *Uri : {"http://127.0.0.1%0d%0aX-Injected:%201/a.efi", "http://host%00name/a.efi"}) {
    UseUri(Uri);
    std::vector<uint8_t> None;
    UINTN Size;
    HttpBootImageKind Kind;
    EXPECT_EQ(Fetch(true, None, &Size, &Kind), EFI_INVALID_PARAMETER) << Uri;
  }
  // The refusal comes before any request is sent, not after an answer.
  EXPECT_TRUE(httpstandin::SentRequests().empty());
}

TEST_F(HttpBootClientTest, ARequestToAnotherServerOpensAnotherConnection) {
  UseUri(Url("/BootTarget.efi"));
  std::vector<uint8_t> None;
  UINTN Size;
  HttpBootImageKind Kind;
  ASSERT_EQ(Fetch(true, None, &Size, &Kind), EFI_BUFFER_TOO_SMALL);
  UseUri("http://localhost:" + std::to_string(gServer->Port()) + "/BootTarget.efi");
  ASSERT_EQ(Fetch(true, None, &Size, &Kind), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(httpstandin::Stats().Connections, 2u);
  // The latest request has to name the new host, not the one the first connection was opened for.
  EXPECT_NE(httpstandin::SentRequests().back().find("\r\nHost: localhost\r\n"), std::string::npos);
}

}  // namespace
